// libFuzzer target for the key-value text reader and its buffer writer (both escape modes, chosen by the input's
// first byte): build with clang and -DORIBANE_FUZZ=ON.
#include <cstdint>

#include "fuzz_target.h"
#include "keyvalues_fuzz_shared.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 0) AbortOnFault(kvfuzz::FuzzTextOnce(data + 1, size - 1, (data[0] & 1) != 0));
    return 0;
}
