// libFuzzer target for the framing rule: build with clang and -DORIBANE_FUZZ=ON.
#include "packetstream_shared.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzPacketStreamOnce(data, size);
    return 0;
}
