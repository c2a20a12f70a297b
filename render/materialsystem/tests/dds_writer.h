// Writes S3TC blocks into a DDS file (the container the reference decoders read): a 128-byte header with a FourCC
// pixel format, then the blocks of one image without mips.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "image_test_tools.h"

namespace imagetest {

inline void WriteDds(const std::string& path, int width, int height, const char fourCC[4], const uint8_t* blocks,
                     size_t bytes) {
    std::vector<uint8_t> file(128, 0);
    auto put = [&](size_t offset, uint32_t v) { std::memcpy(file.data() + offset, &v, 4); };
    std::memcpy(file.data(), "DDS ", 4);
    put(4, 124);
    put(8, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);  // caps, height, width, pixel format, linear size
    put(12, uint32_t(height));
    put(16, uint32_t(width));
    put(20, uint32_t(bytes));
    put(76, 32);
    put(80, 0x4);  // FourCC
    std::memcpy(file.data() + 84, fourCC, 4);
    put(108, 0x1000);  // texture
    file.insert(file.end(), blocks, blocks + bytes);
    WriteFile(path, file.data(), file.size());
}

}  // namespace imagetest
