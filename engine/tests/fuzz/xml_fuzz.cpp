// libFuzzer target for the XML parser and writer (the input is UTF-16LE): build with clang and -DORIBANE_FUZZ=ON.
#include <cstdint>

#include "fuzz_target.h"
#include "xml_fuzz_shared.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    AbortOnFault(xmlfuzz::FuzzXmlOnce(data, size));
    return 0;
}
