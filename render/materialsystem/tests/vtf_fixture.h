// Hand-built VTF files for the tests, laid out from the file's header table (not by the project's writer).
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace vtftest {

struct Header {
    char signature[4] = {'V', 'T', 'F', 0};
    int32_t major = 7, minor = 1, headerSize = 64;
    uint16_t width = 4, height = 4;
    uint32_t flags = 0;
    uint16_t frames = 1, startFrame = 0;
    float reflectivity[3] = {0.25f, 0.5f, 0.75f};
    float bumpScale = 2.0f;
    int32_t format = 0;
    uint8_t mipCount = 3;
    int32_t lowResFormat = -1;
    uint8_t lowResWidth = 0, lowResHeight = 0;
};

inline void Put(std::vector<uint8_t>& out, size_t offset, const void* value, size_t size) {
    std::memcpy(out.data() + offset, value, size);  // the host is little-endian, as the file is
}

inline std::vector<uint8_t> Bytes(const Header& h) {
    std::vector<uint8_t> out(64, 0);
    Put(out, 0, h.signature, 4);
    Put(out, 4, &h.major, 4);
    Put(out, 8, &h.minor, 4);
    Put(out, 12, &h.headerSize, 4);
    Put(out, 16, &h.width, 2);
    Put(out, 18, &h.height, 2);
    Put(out, 20, &h.flags, 4);
    Put(out, 24, &h.frames, 2);
    Put(out, 26, &h.startFrame, 2);
    Put(out, 32, h.reflectivity, 12);
    Put(out, 48, &h.bumpScale, 4);
    Put(out, 52, &h.format, 4);
    Put(out, 56, &h.mipCount, 1);
    Put(out, 57, &h.lowResFormat, 4);
    Put(out, 61, &h.lowResWidth, 1);
    Put(out, 62, &h.lowResHeight, 1);
    return out;
}

// A file: the header, then body bytes numbered 0, 1, 2, ... (mod 251) so each level's bytes are recognisable.
inline std::vector<uint8_t> File(const Header& h, size_t bodyBytes) {
    std::vector<uint8_t> out = Bytes(h);
    for (size_t i = 0; i < bodyBytes; ++i) out.push_back(uint8_t(i % 251));
    return out;
}

}  // namespace vtftest
