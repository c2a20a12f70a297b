/*
 * Lays out and recognises ICMP echo packets without touching a socket. BuildEchoRequest writes the
 * send time into the payload, and MatchEchoReply reads it back from the echo, so the caller needs
 * no table of requests sent.
 */
#include "icmp_echo.h"

#include <cstring>

namespace hobrin {

namespace {

uint16_t Load16(const uint8_t* p) {
    uint16_t v;
    std::memcpy(&v, p, sizeof v);  // the machine's order, as the checksum and the two numbers are kept
    return v;
}

uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

uint16_t InternetChecksum(const uint8_t* bytes, size_t size) {
    uint32_t sum = 0;
    size_t i = 0;
    for (; i + 1 < size; i += 2) sum += Load16(bytes + i);
    if (i < size) sum += bytes[i];
    // Two folds are needed as the first can carry again: 0x2FFFE gives 0x10000, then 0x10001,
    // whose low half 1 is complemented to 0xFFFE.
    sum = (sum >> 16) + (sum & 0xFFFF);
    sum += sum >> 16;
    return static_cast<uint16_t>(~sum);
}

void BuildEchoRequest(uint8_t* out, uint16_t number, uint32_t stamp) {
    out[0] = 8;
    out[1] = 0;
    // The checksum field must be zero while the sum is taken.
    out[2] = out[3] = 0;
    std::memcpy(out + 4, &number, 2);
    std::memcpy(out + 6, &number, 2);
    out[8] = 0;
    for (int i = 0; i < 4; ++i) out[9 + i] = static_cast<uint8_t>(stamp >> (8 * i));
    for (int i = 0; i < 32; ++i) out[13 + i] = static_cast<uint8_t>(32 + i);
    const uint16_t checksum = InternetChecksum(out, kEchoRequestSize);
    std::memcpy(out + 2, &checksum, 2);
}

bool MatchEchoReply(const uint8_t* datagram, size_t size, bool raw, uint16_t number, uint32_t* stamp) {
    const uint8_t* icmp = datagram;
    if (raw) {
        if (size < 20 || (datagram[0] >> 4) != 4) return false;
        // The low nibble counts 4-byte words: 0x45 gives 5 * 4 = 20 bytes.
        const size_t headerSize = size_t{datagram[0] & 0x0Fu} * 4;
        if (headerSize < 20 || headerSize > size) return false;
        icmp += headerSize;
        size -= headerSize;
    }
    if (size < 13 || icmp[0] != 0 || icmp[1] != 0) return false;
    if (Load16(icmp + 6) != number) return false;
    if (raw && Load16(icmp + 4) != number) return false;
    *stamp = LoadLE32(icmp + 9);
    return true;
}

}  // namespace hobrin
