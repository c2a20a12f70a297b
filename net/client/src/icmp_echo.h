// The ICMP echo request the ping sends and the check of a reply. Pure functions over bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hobrin {

inline constexpr int kEchoRequestSize = 45;
inline constexpr int kEchoReplyRead = 321;  // what one read of a reply takes at most

// The Internet checksum (RFC 1071) over size bytes: 16-bit words in the machine's order, a last odd byte as a 16-bit
// value, the carries folded twice, the sum complemented. Stored in the machine's order it checks out on the wire.
uint16_t InternetChecksum(const uint8_t* bytes, size_t size);

// Builds the 45-byte request: type 8, code 0, checksum, identifier and sequence (both the value given), 0, the
// millisecond stamp (4 bytes), then the bytes 32 to 63.
void BuildEchoRequest(uint8_t* out, uint16_t number, uint32_t stamp);

// Checks one datagram against the request number sent: an echo reply (type 0) with that sequence - and, from a raw
// socket, that identifier (a datagram socket's kernel puts its own identifier in) - holding at least the 13 bytes
// through the stamp. A raw datagram starts with the IPv4 header, whose length is taken from its first byte. On a
// match stores the echoed stamp and returns true.
bool MatchEchoReply(const uint8_t* datagram, size_t size, bool raw, uint16_t number, uint32_t* stamp);

}  // namespace hobrin
