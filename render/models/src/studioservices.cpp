/*
 * Holds the material system, the hardware answers and the font source as process-wide pointers,
 * which setters replace and the studio code reads back.
 */
#include "studioservices.h"

namespace {

IMaterialSystem* g_pServicesMaterialSystem = nullptr;
IStudioHardware* g_pServicesHardware = nullptr;
StudioFontSource_t g_pFontSource = nullptr;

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

void SetStudioFontSource(StudioFontSource_t source) {
    g_pFontSource = source;
}

ID3DXFont* StudioFont(int font) {
    // The number is checked before the source is called, so a source only ever sees 0 or 1.
    if ((font != 0 && font != 1) || g_pFontSource == nullptr) {
        return nullptr;
    }
    return g_pFontSource(font);
}
