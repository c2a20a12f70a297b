// One fuzz step for GetParam, shared by the libFuzzer target and the bounded random-input test: the input is a format
// choice followed by a packet; the packet lies in a heap block of exactly its bytes, so any read past it is caught by
// the address sanitizer.
#pragma once

#include <cstring>
#include <memory>

#include "common/packet.h"

inline int FuzzGetParamOnce(const uint8_t* data, size_t size) {
    if (size < 1 + sizeof(PACK_HEADER)) return 0;
    const int choice = data[0] % 8;
    ++data;
    --size;
    auto packet = std::make_unique<uint8_t[]>(size);
    memcpy(packet.get(), data, size);
    // The packet says how long it is; the reader must never trust more than the bytes that are there.
    PACK_HEADER* h = reinterpret_cast<PACK_HEADER*>(packet.get());
    if (h->PackSize() > size) h->SetPackSize(static_cast<uint16_t>(size));
    uint8_t b = 0;
    uint16_t w = 0;
    int32_t d[5] = {};
    int64_t l = 0;
    float f = 0;
    char s1[8], s2[300];
    char16_t t1[4], t2[64];
    switch (choice) {
        case 0: return GetParam(h, "%d", &d[0]);
        case 1: return GetParam(h, "%s", s1);
        case 2: return GetParam(h, "%t", t1);
        case 3: return GetParam(h, "%b%w%d%l%f", &b, &w, &d[0], &l, &f);
        case 4: return GetParam(h, "%s%t%s", s2, t2, s1);
        case 5: return GetParam(h, "%d%d%d%d%d%w%s%s", &d[0], &d[1], &d[2], &d[3], &d[4], &w, s1, s2);
        case 6: return GetParam(h, "%x%d%", &d[0]);
        default: return GetParam(h, "%l%s%t%b", &l, s2, t2, &b);
    }
}
