// Wendrake's library entry: the library-wide route storage is made first, then the log writer runs from load to
// unload ("wendrake.log").
#include "engine/logwriter.h"
#include "platform/module.h"
#include "route/wendrake_api.h"
#include "route_internal.h"
#include "studio_seam.h"

namespace {

void WendrakeAttach() {
    route::RouteStorage();  // made before the entry, so destroyed after the writer has stopped
    route::SetScreenToGround(&route::StudioScreenToGround);
    StartLogWriter("wendrake.log");
}

// Writes every queued line and joins the writer before the library is unmapped.
void WendrakeDetach() { StopLogWriter(); }

const plat::CLibraryEntry g_WendrakeEntry(WendrakeAttach, WendrakeDetach);

}  // namespace

extern "C" WENDRAKE_API void MemReport_Wendrake() {}
