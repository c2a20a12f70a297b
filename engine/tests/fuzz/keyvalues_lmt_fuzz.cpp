// libFuzzer target for the key-value Lmt reader and writer: build with clang and -DORIBANE_FUZZ=ON.
#include <cstdint>

#include "fuzz_target.h"
#include "keyvalues_fuzz_shared.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AbortOnFault(kvfuzz::FuzzLmtOnce(data, size));
    return 0;
}
