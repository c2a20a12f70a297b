#include "studioservices.h"

namespace {

IMaterialSystem* g_pServicesMaterialSystem = nullptr;
IStudioHardware* g_pServicesHardware = nullptr;

}  // namespace

void SetStudioServices(IMaterialSystem* materialSystem, IStudioHardware* hardware) {
    g_pServicesMaterialSystem = materialSystem;
    g_pServicesHardware = hardware;
}

IMaterialSystem* StudioServicesMaterialSystem() {
    return g_pServicesMaterialSystem;
}

IStudioHardware* StudioServicesHardware() {
    return g_pServicesHardware;
}
