// The renderer's warning function: every warning of the shader API is passed to it and discarded (a test may listen
// through SetDropMessageListener). One definition serves the whole renderer library.
#pragma once

#include "engine/spew.h"

void DropMessage(const char* format, ...) SPEW_PRINTF(1, 2);
using DropMessageListener = void (*)(const char* text);
void SetDropMessageListener(DropMessageListener listener);
