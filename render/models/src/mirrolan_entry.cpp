// Mirrolan's library entry: the load groups in their order, then the log writer ("mirrolan.log") and the math library;
// on unload the log writer is stopped and joined before the library is unmapped.
#include "engine/logwriter.h"
#include "library_load.h"
#include "mathlib/mathlib.h"
#include "mirrolan_startup.h"
#include "models/mirrolan_api.h"
#include "platform/module.h"

namespace {

void MirrolanAttach() {
    RunMirrolanLoadGroups(JoinRendererParts);
    StartLogWriter("mirrolan.log");
    InitMathLibrary(2.2f, 2.2f, 0.0f, 2, true, true, true, true);
}

// Writes every queued line and joins the writer before the library is unmapped.
void MirrolanDetach() {
    StopLogWriter();
}

const plat::CLibraryEntry g_MirrolanEntry(MirrolanAttach, MirrolanDetach);

}  // namespace

extern "C" MIRROLAN_API void MemReport_Mirrolan() {}
