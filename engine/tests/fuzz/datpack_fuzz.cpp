// libFuzzer target for the pack directory reader: build with clang and -DORIBANE_FUZZ=ON, then run
// build/<dir>/engine/tests/fuzz/engine_datpack_fuzz with a corpus of packs (Python's zipfile makes good seeds).
#include <cstdint>
#include <string>

#include "datpack_fuzz_shared.h"
#include "fuzz_target.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        FileSystem().SetWarningLevel(-2);  // refused packs are expected
        return MakeFuzzFolder("datpackfuzz");
    }();
    FuzzPackOnce(folder, data, size);
    return 0;
}
