// libFuzzer target for the VTF reader: build with clang and -DORIBANE_FUZZ=ON, then run
// build/<dir>/render/materialsystem/render_materialsystem_vtf_fuzz with a corpus of small VTF files (the writer's
// output makes good seeds). An accepted file that does not survive the write-and-read round trip aborts.
#include <cstdlib>

#include "vtf_fuzz_round.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!vtffuzz::FuzzVtfOnce(data, size)) {
        std::abort();
    }
    return 0;
}
