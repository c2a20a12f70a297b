// The MD5 message digest (RFC 1321), its 32-digit text form and the digest of a whole file.
//
// The routines keep no shared state: any number of threads may digest at once, each with its own context.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

struct MD5Context {
    uint32_t state[4];
    uint32_t bits[2];  // message length in bits, low word first
    uint8_t buffer[64];
};

inline constexpr int kMD5DigestLength = 16;
inline constexpr int kMD5TextLength = 33;  // 32 digits and the terminator

void MD5Init(MD5Context* context);
// Adds length bytes; any length, in as many calls as wanted.
void MD5Update(MD5Context* context, const void* bytes, size_t length);
// Writes the 16-byte digest and wipes the context.
void MD5Final(uint8_t digest[kMD5DigestLength], MD5Context* context);

// The digest as 32 lower-case hexadecimal digits, two per byte in byte order. The text lives in a 64-byte buffer of
// the calling thread that the next call on that thread overwrites.
const char* DigestToHex(const uint8_t digest[kMD5DigestLength]);

// The MD5 of length bytes written as by DigestToHex into text (kMD5TextLength bytes).
void BufferDigest(const void* bytes, size_t length, char text[kMD5TextLength]);

// The MD5 of a file's content (a Windows-form path), read in 64 KiB blocks, of any size. True when the file was read
// whole; on failure text is not written (callers clear it first, so a file that cannot be read gives an empty text).
bool FileDigest(std::string_view path, char text[kMD5TextLength]);
// The same for an open descriptor, read from its offset to its end (the descriptor stays open). sizeHint: the size the
// caller expects, or -1; a file smaller than one block is not announced to the system as read sequentially.
bool DescriptorDigest(int fd, char text[kMD5TextLength], int64_t sizeHint = -1);

// Whether two digest texts are equal without regard to ASCII case (lists may hold upper-case digits).
bool DigestTextEqual(std::string_view a, std::string_view b);
