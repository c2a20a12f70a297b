// Sprell's library entry: its log writer runs from load to unload ("sprell.log"; the fronts switch it to their own
// file names).
#include "common/sprell.h"
#include "crashreport.h"
#include "engine/logwriter.h"
#include "platform/module.h"

namespace {

void SprellAttach() {
    StartLogWriter("sprell.log");
}

void SprellDetach() {
    StopLogWriter();
}

const plat::CLibraryEntry g_SprellEntry(SprellAttach, SprellDetach);

}  // namespace

extern "C" {

SPRELL_API void MemReport_Sprell() {}

SPRELL_API void SetSprellCrashStackDump(int enabled) {
    netcrash::SetStackDumpEnabled(enabled != 0);
}

}  // extern "C"
