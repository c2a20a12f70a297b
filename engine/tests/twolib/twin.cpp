// A test library built twice (twin_a, twin_b): each copy compiles in the base support and starts its own log writer
// under its own name when loaded.
#include "engine/baseobj.h"
#include "engine/logwriter.h"
#include "engine/spew.h"
#include "platform/export.h"
#include "platform/module.h"

namespace {

void TwinAttach() {
    StartLogWriter(TWIN_LOG_NAME);
}
void TwinDetach() {
    StopLogWriter();
}
const plat::CLibraryEntry g_TwinEntry(TwinAttach, TwinDetach);

// A class of this library whose base record lives in the Engine library.
class CTwinObj : public IBaseObj {
    DECLARE_CLASS_RECORD(CTwinObj)
};
DEFINE_CLASS_RECORD(CTwinObj, IBaseObj);

}  // namespace

extern "C" {

PLAT_EXPORT void Twin_SetGroupLevel(const char* group, int level) {
    SetSpewGroupLevel(group, level);
}
PLAT_EXPORT bool Twin_IsGroupActive(const char* group, int level) {
    return IsSpewGroupActive(group, level);
}
PLAT_EXPORT void Twin_Log(const char* text) {
    SpewLog("%s", text);
}
PLAT_EXPORT const char* Twin_LogPath() {
    return GetLogFilePath();
}
PLAT_EXPORT IBaseObj* Twin_NewObject() {
    return new CTwinObj;
}
PLAT_EXPORT const CClass* Twin_Class() {
    return &CTwinObj::classCTwinObj;
}

}  // extern "C"
