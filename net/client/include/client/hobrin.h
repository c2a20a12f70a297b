// Hobrin's library-wide C exports.
#pragma once

#include "client/hobrin_api.h"

extern "C" {

// The memory-report entry point; does nothing.
HOBRIN_API void MemReport_Hobrin();

}  // extern "C"
