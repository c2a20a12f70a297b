// One round of the byte buffer's scan fuzzing, shared by the libFuzzer target and the bounded random test: a format
// made of pieces is scanned over a text held in a heap block of exactly its size (an empty text in a buffer with no
// memory at all), then one word is read with GetString. Every scan and string read stays inside the bytes (the
// sanitizers check) and the get position never passes the end. Returns what went wrong, or an empty text.
#pragma once

#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/utlbuffer.h"

namespace scanfuzz {

inline const char* const kPieces[] = {"%d", "%u", "%x", "%f", "%c", "%s", "%4s", " ",  ",",
                                      "x",  "%i", "%",  "%z", "\xc1", "%I64d", "%3c", "%%"};

inline std::string FuzzScanOnce(const std::string& format, const std::string& text, bool textMode) {
    std::unique_ptr<unsigned char[]> bytes(text.empty() ? nullptr : new unsigned char[text.size()]);
    if (!text.empty()) std::memcpy(bytes.get(), text.data(), text.size());
    CUtlBuffer buffer(bytes.get(), int(text.size()), textMode);
    // Every argument can take any conversion: a word of the whole text, a 64-bit number, a float.
    const size_t room = text.size() + 16;
    std::vector<std::vector<char>> args(6, std::vector<char>(room));
    buffer.Scanf(format.c_str(), args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data(),
                 args[5].data());
    if (buffer.TellGet() > int(text.size())) return "the scan passed the end";
    char word[8];
    buffer.GetString(word, sizeof(word));
    if (buffer.TellGet() > int(text.size())) return "GetString passed the end";
    if (std::strlen(word) >= sizeof(word)) return "GetString wrote past its room";
    return {};
}

// Bytes: the first gives the mode (bit 0: text) and the second the number of format pieces (up to 6, one argument each at most), each piece
// chosen by one byte; the rest is the text.
inline std::string FuzzScanBytesOnce(const uint8_t* data, size_t size) {
    if (size < 2) return {};
    const bool textMode = (data[0] & 1) != 0;
    size_t at = 2;
    std::string format;
    for (int n = data[1] % 7; n > 0 && at < size; --n) format += kPieces[data[at++] % std::size(kPieces)];
    return FuzzScanOnce(format, std::string(reinterpret_cast<const char*>(data + at), size - at), textMode);
}

}  // namespace scanfuzz
