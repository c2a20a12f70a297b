// libFuzzer target for GetParam: build with clang and -DORIBANE_FUZZ=ON, run build/fuzz/.../net_getparam_fuzz.
#include "getparam_shared.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzGetParamOnce(data, size);
    return 0;
}
