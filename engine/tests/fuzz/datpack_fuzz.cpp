// libFuzzer target for the pack directory reader: build with clang and -DORIBANE_FUZZ=ON, then run
// build/<dir>/engine/tests/fuzz/engine_datpack_fuzz with a corpus of packs (Python's zipfile makes good seeds).
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "datpack_fuzz_shared.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        char pattern[] = "/tmp/datpackfuzzXXXXXX";
        if (!mkdtemp(pattern)) abort();
        FileSystem().SetWarningLevel(-2);  // refused packs are expected
        return std::string(pattern);
    }();
    FuzzPackOnce(folder, data, size);
    return 0;
}
