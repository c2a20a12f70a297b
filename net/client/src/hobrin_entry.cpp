// Hobrin's library entry: its log writer runs from load to unload ("hobrin.log").
#include "client/hobrin.h"
#include "engine/logwriter.h"
#include "platform/module.h"

namespace {

void HobrinAttach() {
    StartLogWriter("hobrin.log");
}

void HobrinDetach() {
    StopLogWriter();
}

const plat::CLibraryEntry g_HobrinEntry(HobrinAttach, HobrinDetach);

}  // namespace

extern "C" HOBRIN_API void MemReport_Hobrin() {}
