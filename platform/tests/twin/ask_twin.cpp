// A shared library with its own copy of the platform layer, for the test that scripted answers are shared by copies.
#include "platform/askuser.h"
#include "platform/export.h"

extern "C" PLAT_EXPORT int AskTwinAssert() {
    return static_cast<int>(plat::AskUser(plat::BoxButtons::AbortRetryIgnore, "Twin", "assert"));
}
