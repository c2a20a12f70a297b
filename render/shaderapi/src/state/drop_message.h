// The renderer's warning function (defined once for the whole library): every warning of the shadow state, the
// transition table and the program manager is passed to it and discarded.
#pragma once

#include "engine/spew.h"

void DropMessage(const char* format, ...) SPEW_PRINTF(1, 2);
