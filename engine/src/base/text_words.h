// The words a text is hashed by, for the hash indexes of the symbol tables, of the key-value name cache and of the
// spew groups' level slots.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace textwords {

// Calls take(word) for the bytes text[0, length) as 64-bit words: eight bytes at a time, the last word overlapping
// the one before rather than reading past the text; 4 to 7 bytes as their first and last four, 1 to 3 as their first,
// middle and last byte; nothing for an empty text. Every byte is in some word, in its place or beside itself.
template <class Take>
inline void ForEachWord(const char* text, size_t length, Take take) {
    if (length >= 8) {
        size_t i = 0;
        uint64_t word;
        for (; i + 8 < length; i += 8) {
            std::memcpy(&word, text + i, 8);
            take(word);
        }
        std::memcpy(&word, text + length - 8, 8);
        take(word);
    } else if (length >= 4) {
        uint32_t first, last;
        std::memcpy(&first, text, 4);
        std::memcpy(&last, text + length - 4, 4);
        take((uint64_t{first} << 32) | last);
    } else if (length > 0) {
        const auto byte = [text](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(text[i])); };
        take((byte(0) << 16) | (byte(length / 2) << 8) | byte(length - 1));
    }
}

}  // namespace textwords
