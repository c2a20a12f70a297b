// libFuzzer target for the binary sector file reader (see sector_file_round.h).
#include <cstddef>
#include <cstdint>

#include "engine/spew.h"
#include "sector_file_round.h"

namespace {
SpewResult Quiet(SpewType, const char*) { return SPEW_CONTINUE; }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    SetSpewFunction(&Quiet);
    RunSectorFileRound(data, size);
    return 0;
}
