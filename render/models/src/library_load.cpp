#include "library_load.h"

#include "engine/resourcemgr.h"
#include "modelrender.h"
#include "modelstore.h"
#include "paper.h"
#include "studioengine.h"
#include "veskunit.h"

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

int BuildResourceUnitNames(ResourceUnit& unit, _ResourceUnit_Info* info) {
    if (info == nullptr || info->name == nullptr) {
        return 0;
    }
    CUtlSymbolTable& table = CResourceMgr::GetNameTable();
    unit.m_Name = table.AddString(info->name);
    unit.m_PathID = info->pathID != nullptr ? table.AddString(info->pathID) : CUtlSymbol();
    unit.m_nLength = 0;
    return unit.m_Name.IsValid() ? 1 : 0;
}

void RunMirrolanLoadGroups(void (*rendererGroup)()) {
    // Models, entities and 2-D assets, first group.
    g_ResourceTypes.vesk = TakeResourceType(CreateVeskABIUnit);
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
