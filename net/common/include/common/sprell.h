// Sprell's library-wide C exports. Thread-safe.
#pragma once

#include "common/sprell_api.h"

extern "C" {

// The memory-report entry point; does nothing.
SPRELL_API void MemReport_Sprell();

// Whether Sprell's crash report carries the stack dump (1, the default) or leaves it out (0): the dump holds whatever
// the faulting thread had on its stack, account data included.
SPRELL_API void SetSprellCrashStackDump(int enabled);

}  // extern "C"
