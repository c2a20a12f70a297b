// libFuzzer target for the byte buffer's text scan and GetString: build with clang and -DORIBANE_FUZZ=ON.
#include <cstdint>

#include "fuzz_target.h"
#include "utlbuffer_scan_fuzz_shared.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AbortOnFault(scanfuzz::FuzzScanBytesOnce(data, size));
    return 0;
}
