// The Engine library's entry: starts the log writer when the library is loaded and stops it when it is unloaded.
#include "engine/engine_api.h"
#include "engine/logwriter.h"
#include "platform/module.h"

namespace {

void EngineAttach() {
    StartLogWriter("engine.log");
}

// Writes every queued line and joins the writer before the library is unmapped.
void EngineDetach() {
    StopLogWriter();
}

// The writer's state is made inside the attach hook, so it is destroyed after this object.
const plat::CLibraryEntry g_EngineEntry(EngineAttach, EngineDetach);

}  // namespace

extern "C" ENGINE_API void MemReport_Engine() {}
