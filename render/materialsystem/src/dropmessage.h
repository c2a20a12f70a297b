// DropMessage: where the material system's warnings go. They are discarded; a test may install a listener that sees
// each formatted text.
#pragma once

#include "engine/spew.h"

void DropMessage(const char* format, ...) SPEW_PRINTF(1, 2);

// Installs the listener (nullptr removes it). Not thread-safe: install it before the code under test runs.
using DropMessageListener = void (*)(const char* text);
void SetDropMessageListener(DropMessageListener listener);
