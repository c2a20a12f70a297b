// Mirrolan's library entry: its log writer runs from load to unload ("mirrolan.log").
#include "engine/logwriter.h"
#include "models/mirrolan_api.h"
#include "platform/module.h"

namespace {

void MirrolanAttach() {
    StartLogWriter("mirrolan.log");
}

// Writes every queued line and joins the writer before the library is unmapped.
void MirrolanDetach() {
    StopLogWriter();
}

const plat::CLibraryEntry g_MirrolanEntry(MirrolanAttach, MirrolanDetach);

}  // namespace

extern "C" MIRROLAN_API void MemReport_Mirrolan() {}
