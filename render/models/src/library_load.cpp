#include "library_load.h"

#include "engine/resourcemgr.h"
#include "modelrender.h"
#include "modelstore.h"
#include "paper.h"
#include "studioengine.h"

namespace {

MirrolanResourceTypes g_ResourceTypes;

}  // namespace

const MirrolanResourceTypes& MirrolanResTypes() {
    return g_ResourceTypes;
}

int TakeResourceType(ResUnitCreator_t creator) {
    const int number = CResourceMgr::IncreaseResType();
    if (creator != nullptr) {
        CResourceMgr::RegisterResConstruct(number, creator);
    }
    return number;
}

void RunMirrolanLoadGroups(void (*rendererGroup)()) {
    // Models, entities and 2-D assets, first group. The vesk animation units are not part of this library yet: their
    // number is taken so that the numbering stays that of the full library.
    g_ResourceTypes.vesk = TakeResourceType(nullptr);
    TheModelRender();
    g_ResourceTypes.studioModel = TakeResourceType(CreateStudioModelUnit);
    TheStudioEngine();
    // The renderer's parts (shader API, material system) and their hand-over to each other and to the studio code.
    if (rendererGroup != nullptr) {
        rendererGroup();
    }
    // Second group: the paper units of the image sequences.
    g_ResourceTypes.paper = TakeResourceType(CreatePaperUnit);
}
