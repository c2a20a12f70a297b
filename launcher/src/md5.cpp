// MD5 as RFC 1321 defines it, and the digests of buffers and files.
//
// Files are read in 64 KiB blocks, so any size is digested with a small, fixed buffer.
#include "launcher/md5.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/files.h"

namespace {

// n must lie between 1 and 31, since a shift by 32 is undefined. The steps below use 4 to 23.
inline uint32_t Rotate(uint32_t x, int n) {
    return (x << n) | (x >> (32 - n));
}

// Builds the word byte by byte, so neither the host's byte order nor the pointer's alignment
// matters. The bytes 01 02 03 04 give 0x04030201.
inline uint32_t LoadLE(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

inline void StoreLE(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

// One step of each round: a += f(b, c, d) + x + t; a = (a <<< s) + b. The message word and the constant are added
// first and the round function last, so only the function's own operations wait for b, the value the step before
// computed. In the second round the function's two halves have no bit in common and are added one after the other,
// which keeps the wait for b to one operation.
#define MD5_STEP_F(a, b, c, d, x, t, s) \
    (a) += (x) + uint32_t(t);           \
    (a) += (d) ^ ((b) & ((c) ^ (d)));   \
    (a) = Rotate((a), (s)) + (b)
// Like the other step macros, this expands to several statements and names its arguments more than
// once. Use it as a statement of its own with plain variables, never as the body of an if without
// braces.
#define MD5_STEP_G(a, b, c, d, x, t, s) \
    (a) += (x) + uint32_t(t);           \
    (a) += (c) & ~(d);                  \
    (a) += (b) & (d);                   \
    (a) = Rotate((a), (s)) + (b)
// The inner parentheses matter for speed only: c ^ d can be computed before b is ready.
#define MD5_STEP_H(a, b, c, d, x, t, s) \
    (a) += (x) + uint32_t(t);           \
    (a) += (b) ^ ((c) ^ (d));           \
    (a) = Rotate((a), (s)) + (b)
#define MD5_STEP_I(a, b, c, d, x, t, s) \
    (a) += (x) + uint32_t(t);           \
    (a) += (c) ^ ((b) | ~(d));          \
    (a) = Rotate((a), (s)) + (b)

// Runs the block transform over count consecutive 64-byte blocks.
void Transform(uint32_t state[4], const uint8_t* data, size_t count) {
    uint32_t a = state[0];
    uint32_t b = state[1];
    uint32_t c = state[2];
    uint32_t d = state[3];
    for (; count; --count, data += 64) {
        uint32_t x[16];
        for (int i = 0; i < 16; ++i) x[i] = LoadLE(data + 4 * i);
        // The state before this block is kept, because it is added back after the 64 steps.
        const uint32_t aa = a, bb = b, cc = c, dd = d;

        // The registers move one place with each step, so the one just computed is passed as b to
        // the next. After four steps each has been updated once and the order is a, b, c, d again.
        // In this round the message words are taken in sequence.
        MD5_STEP_F(a, b, c, d, x[0], 0xd76aa478, 7);
        MD5_STEP_F(d, a, b, c, x[1], 0xe8c7b756, 12);
        MD5_STEP_F(c, d, a, b, x[2], 0x242070db, 17);
        MD5_STEP_F(b, c, d, a, x[3], 0xc1bdceee, 22);
        MD5_STEP_F(a, b, c, d, x[4], 0xf57c0faf, 7);
        MD5_STEP_F(d, a, b, c, x[5], 0x4787c62a, 12);
        MD5_STEP_F(c, d, a, b, x[6], 0xa8304613, 17);
        MD5_STEP_F(b, c, d, a, x[7], 0xfd469501, 22);
        MD5_STEP_F(a, b, c, d, x[8], 0x698098d8, 7);
        MD5_STEP_F(d, a, b, c, x[9], 0x8b44f7af, 12);
        MD5_STEP_F(c, d, a, b, x[10], 0xffff5bb1, 17);
        MD5_STEP_F(b, c, d, a, x[11], 0x895cd7be, 22);
        MD5_STEP_F(a, b, c, d, x[12], 0x6b901122, 7);
        MD5_STEP_F(d, a, b, c, x[13], 0xfd987193, 12);
        MD5_STEP_F(c, d, a, b, x[14], 0xa679438e, 17);
        MD5_STEP_F(b, c, d, a, x[15], 0x49b40821, 22);

        // The word index now advances by 5 modulo 16, starting at 1: 1, 6, 11, 0 and so on.
        MD5_STEP_G(a, b, c, d, x[1], 0xf61e2562, 5);
        MD5_STEP_G(d, a, b, c, x[6], 0xc040b340, 9);
        MD5_STEP_G(c, d, a, b, x[11], 0x265e5a51, 14);
        MD5_STEP_G(b, c, d, a, x[0], 0xe9b6c7aa, 20);
        MD5_STEP_G(a, b, c, d, x[5], 0xd62f105d, 5);
        MD5_STEP_G(d, a, b, c, x[10], 0x02441453, 9);
        MD5_STEP_G(c, d, a, b, x[15], 0xd8a1e681, 14);
        MD5_STEP_G(b, c, d, a, x[4], 0xe7d3fbc8, 20);
        MD5_STEP_G(a, b, c, d, x[9], 0x21e1cde6, 5);
        MD5_STEP_G(d, a, b, c, x[14], 0xc33707d6, 9);
        MD5_STEP_G(c, d, a, b, x[3], 0xf4d50d87, 14);
        MD5_STEP_G(b, c, d, a, x[8], 0x455a14ed, 20);
        MD5_STEP_G(a, b, c, d, x[13], 0xa9e3e905, 5);
        MD5_STEP_G(d, a, b, c, x[2], 0xfcefa3f8, 9);
        MD5_STEP_G(c, d, a, b, x[7], 0x676f02d9, 14);
        MD5_STEP_G(b, c, d, a, x[12], 0x8d2a4c8a, 20);

        // Here the index starts at 5 and advances by 3 modulo 16: 5, 8, 11, 14, 1.
        MD5_STEP_H(a, b, c, d, x[5], 0xfffa3942, 4);
        MD5_STEP_H(d, a, b, c, x[8], 0x8771f681, 11);
        MD5_STEP_H(c, d, a, b, x[11], 0x6d9d6122, 16);
        MD5_STEP_H(b, c, d, a, x[14], 0xfde5380c, 23);
        MD5_STEP_H(a, b, c, d, x[1], 0xa4beea44, 4);
        MD5_STEP_H(d, a, b, c, x[4], 0x4bdecfa9, 11);
        MD5_STEP_H(c, d, a, b, x[7], 0xf6bb4b60, 16);
        MD5_STEP_H(b, c, d, a, x[10], 0xbebfbc70, 23);
        MD5_STEP_H(a, b, c, d, x[13], 0x289b7ec6, 4);
        MD5_STEP_H(d, a, b, c, x[0], 0xeaa127fa, 11);
        MD5_STEP_H(c, d, a, b, x[3], 0xd4ef3085, 16);
        MD5_STEP_H(b, c, d, a, x[6], 0x04881d05, 23);
        MD5_STEP_H(a, b, c, d, x[9], 0xd9d4d039, 4);
        MD5_STEP_H(d, a, b, c, x[12], 0xe6db99e5, 11);
        MD5_STEP_H(c, d, a, b, x[15], 0x1fa27cf8, 16);
        MD5_STEP_H(b, c, d, a, x[2], 0xc4ac5665, 23);

        // The last round starts at 0 and advances by 7 modulo 16: 0, 7, 14, 5.
        MD5_STEP_I(a, b, c, d, x[0], 0xf4292244, 6);
        MD5_STEP_I(d, a, b, c, x[7], 0x432aff97, 10);
        MD5_STEP_I(c, d, a, b, x[14], 0xab9423a7, 15);
        MD5_STEP_I(b, c, d, a, x[5], 0xfc93a039, 21);
        MD5_STEP_I(a, b, c, d, x[12], 0x655b59c3, 6);
        MD5_STEP_I(d, a, b, c, x[3], 0x8f0ccc92, 10);
        MD5_STEP_I(c, d, a, b, x[10], 0xffeff47d, 15);
        MD5_STEP_I(b, c, d, a, x[1], 0x85845dd1, 21);
        MD5_STEP_I(a, b, c, d, x[8], 0x6fa87e4f, 6);
        MD5_STEP_I(d, a, b, c, x[15], 0xfe2ce6e0, 10);
        MD5_STEP_I(c, d, a, b, x[6], 0xa3014314, 15);
        MD5_STEP_I(b, c, d, a, x[13], 0x4e0811a1, 21);
        MD5_STEP_I(a, b, c, d, x[4], 0xf7537e82, 6);
        MD5_STEP_I(d, a, b, c, x[11], 0xbd3af235, 10);
        MD5_STEP_I(c, d, a, b, x[2], 0x2ad7d2bb, 15);
        MD5_STEP_I(b, c, d, a, x[9], 0xeb86d391, 21);

        // The sums are the starting state of the next block, so blocks must be processed in the
        // order of the message.
        a += aa;
        b += bb;
        c += cc;
        d += dd;
    }
    state[0] = a;
    state[1] = b;
    state[2] = c;
    state[3] = d;
}

constexpr char kHexDigits[] = "0123456789abcdef";

// text needs room for 33 characters: 32 digits, high half of each byte first, and the terminator.
void WriteHex(const uint8_t digest[kMD5DigestLength], char* text) {
    for (int i = 0; i < kMD5DigestLength; ++i) {
        text[2 * i] = kHexDigits[digest[i] >> 4];
        text[2 * i + 1] = kHexDigits[digest[i] & 15];
    }
    text[32] = '\0';
}

}  // namespace

// Must run before the first MD5Update. The buffer may stay unset, because a bit count of zero says
// that it holds nothing.
void MD5Init(MD5Context* context) {
    context->state[0] = 0x67452301;
    context->state[1] = 0xefcdab89;
    context->state[2] = 0x98badcfe;
    context->state[3] = 0x10325476;
    context->bits[0] = 0;
    context->bits[1] = 0;
}

// The input may be split over calls in any way without changing the digest. Fewer than 64 bytes
// wait in the context's buffer between calls, and how many is derived from the bit count rather
// than stored.
void MD5Update(MD5Context* context, const void* bytes, size_t length) {
    const uint8_t* input = static_cast<const uint8_t*>(bytes);
    uint64_t bits = (uint64_t(context->bits[1]) << 32) | context->bits[0];
    // The count before this call gives the bytes waiting. After 100 bytes it is 800 bits, so 36
    // are in the buffer and there is room for 28.
    size_t used = size_t(bits >> 3) & 63;
    bits += uint64_t(length) << 3;
    context->bits[0] = uint32_t(bits);
    context->bits[1] = uint32_t(bits >> 32);

    if (used) {
        size_t room = 64 - used;
        // When length equals room the block is full, so that case must go on to the transform and
        // not return here.
        if (length < room) {
            std::memcpy(context->buffer + used, input, length);
            return;
        }
        std::memcpy(context->buffer + used, input, room);
        Transform(context->state, context->buffer, 1);
        input += room;
        length -= room;
    }
    // Whole blocks are transformed straight from the caller's memory. With 200 bytes left, three
    // blocks take 192 and 8 remain for the buffer.
    if (length >= 64) {
        Transform(context->state, input, length / 64);
        input += length & ~size_t(63);
        length &= 63;
    }
    std::memcpy(context->buffer, input, length);
}

// Pads the message to 8 bytes short of a block boundary, appends the bit length and writes the
// state out in little-endian order.
void MD5Final(uint8_t digest[kMD5DigestLength], MD5Context* context) {
    uint8_t lengthBytes[8];
    // The length must be saved before the padding goes in, because MD5Update counts the padding
    // too.
    StoreLE(lengthBytes, context->bits[0]);
    StoreLE(lengthBytes + 4, context->bits[1]);
    size_t used = size_t(context->bits[0] >> 3) & 63;
    static const uint8_t kPadding[64] = {0x80};
    // With 3 bytes waiting, 53 of padding reach 56 and the length completes the block. With 60
    // waiting the length no longer fits, so 60 more reach 120 and a second block is completed. The
    // longest padding is 64 bytes, for 56 waiting, which is just the size of kPadding.
    MD5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
    MD5Update(context, lengthBytes, 8);
    for (int i = 0; i < 4; ++i) StoreLE(digest + 4 * i, context->state[i]);
    // The context is cleared and needs MD5Init before it can be used again.
    std::memset(context, 0, sizeof *context);
}

// The result points into a buffer of the calling thread and is overwritten by that thread's next
// call. Copy it if two digests are needed at once.
const char* DigestToHex(const uint8_t digest[kMD5DigestLength]) {
    thread_local char text[64];
    std::memset(text, 0, sizeof text);
    WriteHex(digest, text);
    return text;
}

void BufferDigest(const void* bytes, size_t length, char text[kMD5TextLength]) {
    MD5Context context;
    MD5Init(&context);
    MD5Update(&context, bytes, length);
    uint8_t digest[kMD5DigestLength];
    MD5Final(digest, &context);
    WriteHex(digest, text);
}

// Digests from the descriptor's current position to the end and leaves it open for the caller. A
// negative sizeHint means the size is unknown. text is written only on success.
bool DescriptorDigest(int fd, char text[kMD5TextLength], int64_t sizeHint) {
    // Static storage keeps the 64 KiB off the stack, and thread_local lets threads digest at the
    // same time. The size is 1024 whole MD5 blocks, so full reads need no copying through the
    // context's buffer.
    alignas(64) static thread_local uint8_t block[65536];
    // Read-ahead is only worth asking for when more than one read is to come.
    if (sizeHint < 0 || sizeHint >= int64_t(sizeof block)) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    MD5Context context;
    MD5Init(&context);
    for (;;) {
        ssize_t n = read(fd, block, sizeof block);
        if (n == 0) break;
        if (n < 0) {
            // A signal arrived before any data was read, so nothing is lost by trying again.
            if (errno == EINTR) continue;
            return false;  // a folder, or a read error: not digested
        }
        MD5Update(&context, block, size_t(n));
    }
    uint8_t digest[kMD5DigestLength];
    MD5Final(digest, &context);
    WriteHex(digest, text);
    return true;
}

// An empty path, one that cannot be converted and a file that cannot be opened all give false and
// leave text untouched.
bool FileDigest(std::string_view path, char text[kMD5TextLength]) {
    std::string native;
    if (path.empty() || !plat::ToNativePath(path, native)) return false;
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = DescriptorDigest(fd, text);
    close(fd);
    return ok;
}

// Folds only the letters A to Z, whatever the locale, so "D41D" equals "d41d". Texts of different
// length are unequal, and two empty ones are equal.
bool DigestTextEqual(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i] >= 'A' && a[i] <= 'Z' ? char(a[i] + 32) : a[i];
        char y = b[i] >= 'A' && b[i] <= 'Z' ? char(b[i] + 32) : b[i];
        if (x != y) return false;
    }
    return true;
}
