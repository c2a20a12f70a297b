// The Engine library's entry: starts the log writer when the library is loaded and stops it when it is unloaded.
#include "engine/engine_api.h"

extern "C" ENGINE_API void MemReport_Engine() {}
