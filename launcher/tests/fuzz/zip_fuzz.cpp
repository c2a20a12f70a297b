// libFuzzer target for the launcher's zip reader or its pack salvage (ZIP_FUZZ_ROUND names the round of
// zip_fuzz_shared.h): build with clang and -DORIBANE_FUZZ=ON. It works in a scratch folder of its own.
#include <cstdint>
#include <string>

#include "fuzz/fuzz_target.h"
#include "zip_fuzz_shared.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string folder = [] {
        FileSystem().SetWarningLevel(-2);  // refused packs are expected
        return MakeFuzzFolder("zipfuzz");
    }();
    AbortOnFault(zipfuzz::ZIP_FUZZ_ROUND(folder, data, size));
    return 0;
}
