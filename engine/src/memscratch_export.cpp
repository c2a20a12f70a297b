// The Engine's exported release of its scratch block (the renderer calls it when it shuts its studio engine down).
#include "engine/engine_api.h"
#include "engine/scratch.h"

extern "C" ENGINE_API void MemScratchEngineRelease() {
    MemScratchRelease();
}
