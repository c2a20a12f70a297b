// The byte buffer: storage, positions, binary values and text output. The text scan lives in utlbuffer_scan.cpp.
#include "engine/utlbuffer.h"

#include <algorithm>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "engine/memalloc.h"

namespace {

// Keeps a block of bytes with separate get and put positions and moves values through it as raw
// memory or, with TEXT_BUFFER set, as formatted text. Puts ask MakeRoom for space, which checks,
// grows and zero-fills the block; binary typed gets ask CheckGet, and text gets go through Scanf.
// An overflow sets a bit in m_Error, after which both checks refuse, so a caller can run a series
// of typed calls and test for an error once at the end. A grow size of kExternal marks memory that
// belongs to the caller and is neither grown nor freed here.
constexpr int64_t kMaxCapacity = std::numeric_limits<int32_t>::max();
constexpr int kWorkArea = 2048;  // the formatting area of Printf

}  // namespace

// A negative grow size is taken as 0, which makes MakeRoom double the capacity instead of adding
// steps. Without an initial size, the first put allocates.
CUtlBuffer::CUtlBuffer(int growSize, int initSize, bool text)
    : m_pMemory(nullptr),
      m_nCapacity(0),
      m_nGrowSize(growSize < 0 ? 0 : growSize),
      m_nGet(0),
      m_nPut(0),
      m_Error(0),
      m_Flags(text ? TEXT_BUFFER : 0) {
    if (initSize > 0) {
        Reallocate(initSize, 0, 0);
    }
}

// Works in the caller's block, which must outlive its use here. The const is cast away and the put
// position starts at 0, so a put overwrites the data from its start; a buffer over constant data
// may only be read.
CUtlBuffer::CUtlBuffer(const void* data, int size, bool text)
    : m_pMemory(static_cast<unsigned char*>(const_cast<void*>(data))),
      m_nCapacity(size < 0 ? 0 : size),
      m_nGrowSize(kExternal),
      m_nGet(0),
      m_nPut(0),
      m_Error(0),
      m_Flags(text ? TEXT_BUFFER : 0) {}

CUtlBuffer::~CUtlBuffer() {
    FreeOwnedMemory();
}

CUtlBuffer& CUtlBuffer::operator=(const CUtlBuffer& other) {
    if (this != &other) {
        // The block this buffer owned would otherwise be lost.
        if (m_pMemory != other.m_pMemory) {
            FreeOwnedMemory();
        }
        m_pMemory = other.m_pMemory;
        m_nCapacity = other.m_nCapacity;
        m_nGrowSize = other.m_nGrowSize;
        m_nGet = other.m_nGet;
        m_nPut = other.m_nPut;
        m_Error = other.m_Error;
        m_Flags = other.m_Flags;
    }
    return *this;
}

CUtlBuffer::CUtlBuffer(CUtlBuffer&& other) noexcept
    : m_pMemory(other.m_pMemory),
      m_nCapacity(other.m_nCapacity),
      m_nGrowSize(other.m_nGrowSize),
      m_nGet(other.m_nGet),
      m_nPut(other.m_nPut),
      m_Error(other.m_Error),
      m_Flags(other.m_Flags) {
    // Only the new buffer may refer to the block from here on, or both destructors would release
    // it.
    other.m_pMemory = nullptr;
    other.m_nCapacity = 0;
    other.m_nGrowSize = 0;
    other.m_nGet = other.m_nPut = 0;
    other.m_Error = 0;
}

CUtlBuffer& CUtlBuffer::operator=(CUtlBuffer&& other) noexcept {
    if (this != &other) {
        FreeOwnedMemory();
        *this = static_cast<const CUtlBuffer&>(other);
        // Until these lines run, both buffers point at the same block; clearing the source leaves
        // one owner.
        other.m_pMemory = nullptr;
        other.m_nCapacity = 0;
        other.m_nGrowSize = 0;
        other.m_nGet = other.m_nPut = 0;
        other.m_Error = 0;
    }
    return *this;
}

void CUtlBuffer::FreeOwnedMemory() {
    if (!IsExternallyAllocated()) {
        LockedFree(m_pMemory);
        m_pMemory = nullptr;
        m_nCapacity = 0;
    }
}

// The new bytes are zero-filled, except [writeBegin, writeEnd), which the caller fills at once.
bool CUtlBuffer::Reallocate(int64_t capacity, int64_t writeBegin, int64_t writeEnd) {
    void* block = m_pMemory ? LockedRealloc(m_pMemory, static_cast<size_t>(capacity))
                            : LockedAlloc(static_cast<size_t>(capacity));
    if (block == nullptr) {
        return false;  // the old block stays valid and in use
    }
    m_pMemory = static_cast<unsigned char*>(block);
    const auto zero = [this](int64_t begin, int64_t end) {
        if (end > begin) std::memset(m_pMemory + begin, 0, static_cast<size_t>(end - begin));
    };
    const int64_t old = m_nCapacity;
    // Example: growing from 32 to 64 bytes for a write to [40, 50) clears 32 to 40 here and 50 to
    // 64 below. With both bounds 0 this call clears nothing and the next one clears 32 to 64.
    zero(old, std::min(capacity, std::max(old, writeBegin)));
    zero(std::max(old, writeEnd), capacity);
    m_nCapacity = static_cast<int32_t>(capacity);
    return true;
}

void CUtlBuffer::SetExternalBuffer(void* data, int size, bool text) {
    // The owned block goes first, so data must not point into it.
    FreeOwnedMemory();
    m_pMemory = static_cast<unsigned char*>(data);
    m_nCapacity = size < 0 ? 0 : size;
    m_nGrowSize = kExternal;
    m_nGet = m_nPut = 0;
    m_Flags = text ? TEXT_BUFFER : 0;
}

// Grows to exactly n bytes, without MakeRoom's steps. An external block stays as it is and raises
// no error here, even when smaller than n; the put that lacks the room reports it.
void CUtlBuffer::EnsureCapacity(int n) {
    if (IsExternallyAllocated() || m_nCapacity >= n) {
        return;
    }
    if (!Reallocate(n, 0, 0)) {
        m_Error |= PUT_OVERFLOW;
    }
}

void CUtlBuffer::Clear() {
    FreeOwnedMemory();
}

// Sets the position without a range check; the next CheckGet or scan refuses one that lies outside
// the block. SEEK_TAIL counts back from the capacity, not from the last byte put: offset 4 in a
// 32-byte block gives 28.
void CUtlBuffer::SeekGet(SeekType_t type, int offset) {
    switch (type) {
        case SEEK_HEAD:
            m_nGet = offset;
            break;
        case SEEK_CURRENT:
            m_nGet += offset;
            break;
        case SEEK_TAIL:
            m_nGet = m_nCapacity - offset;
            break;
    }
}

// The position may pass the capacity of an owned block: the next put grows the block over the gap,
// and Reallocate zeroes the new bytes in it.
void CUtlBuffer::SeekPut(SeekType_t type, int offset) {
    switch (type) {
        case SEEK_HEAD:
            m_nPut = offset;
            break;
        case SEEK_CURRENT:
            m_nPut += offset;
            break;
        case SEEK_TAIL:
            m_nPut = m_nCapacity - offset;
            break;
    }
}

// Tests nothing itself, so the caller must first have had true from CheckGet(n).
void CUtlBuffer::Get(void* dst, int n) {
    if (n > 0) {
        std::memcpy(dst, m_pMemory + m_nGet, static_cast<size_t>(n));
    }
    m_nGet += n;
}

// When room is refused, nothing is copied and the put position stays.
void CUtlBuffer::Put(const void* src, int n) {
    if (MakeRoom(n, true) && n > 0) {
        std::memcpy(m_pMemory + m_nPut, src, static_cast<size_t>(n));
        m_nPut += n;
    }
}

void CUtlBuffer::SetTextMode(bool text) {
    if (text) {
        m_Flags |= TEXT_BUFFER;
    } else {
        m_Flags &= static_cast<uint8_t>(~TEXT_BUFFER);
    }
}

// Positions and sizes are added in 64 bits: a length taken from a packet must not wrap the test.
bool CUtlBuffer::CheckGet(int n) {
    if (m_Error != 0) {
        return false;
    }
    // The readable end is the capacity, not the put position. With the position at 10 and n at
    // 2147483647, the 64-bit sum 2147483657 fails the test, where a 32-bit sum could have turned
    // negative and passed.
    if (n < 0 || m_nGet < 0 || int64_t{m_nGet} + n > m_nCapacity) {
        m_Error |= GET_OVERFLOW;
        return false;
    }
    return true;
}

bool CUtlBuffer::CheckPut(int n) {
    // Nothing is promised to be written, so all new bytes are zeroed. Growing may move the block,
    // which ends the use of earlier pointers into it.
    return MakeRoom(n, false);
}

// With filling set, the caller must write all n bytes at the put position straight away, since
// they are left uncleared when the block grows.
bool CUtlBuffer::MakeRoom(int n, bool filling) {
    if (m_Error != 0) {
        return false;
    }
    if (n < 0 || m_nPut < 0) {
        m_Error |= PUT_OVERFLOW;
        return false;
    }
    const int64_t needed = int64_t{m_nPut} + n;
    if (needed <= m_nCapacity) {
        return true;
    }
    if (IsExternallyAllocated() || needed > kMaxCapacity) {
        m_Error |= PUT_OVERFLOW;
        return false;
    }
    // The grow steps, taken at once: the capacity is the one the steps reach, with a single re-allocation.
    int64_t capacity = m_nCapacity == 0 ? 32 : m_nCapacity;
    if (capacity < needed && m_nGrowSize > 0) {
        // Rounds the shortfall up to whole steps: from 32 to a needed 100 with steps of 16, 68
        // missing bytes take 5 steps, giving 112.
        capacity += (needed - capacity + m_nGrowSize - 1) / m_nGrowSize * m_nGrowSize;
    }
    // Reached with work to do only when the grow size is 0: from 32, a needed 100 gives 64, then
    // 128.
    while (capacity < needed) {
        capacity *= 2;
    }
    if (capacity > kMaxCapacity) {
        capacity = kMaxCapacity;  // a doubling stepped past the limit although the bytes fit below it
    }
    if (!Reallocate(capacity, filling ? m_nPut : 0, filling ? needed : 0)) {
        m_Error |= PUT_OVERFLOW;
        return false;
    }
    return true;
}

template <class T>
T CUtlBuffer::GetBinary() {
    // Stays zero when the check fails, and the get position then does not move.
    T value{};
    if (CheckGet(sizeof(T))) {
        // Copied bytewise because the position need not be aligned for T.
        std::memcpy(&value, m_pMemory + m_nGet, sizeof(T));
        m_nGet += static_cast<int32_t>(sizeof(T));
    }
    return value;
}

template <class T>
void CUtlBuffer::PutBinary(T value) {
    if (MakeRoom(sizeof(T), true)) {
        std::memcpy(m_pMemory + m_nPut, &value, sizeof(T));
        m_nPut += static_cast<int32_t>(sizeof(T));
    }
}

// The 64-bit readers live with the text scan.
template int64_t CUtlBuffer::GetBinary<int64_t>();
// The template's body is in this source file, so GetInt64 and GetDouble in the scan source need
// these instantiations to link.
template double CUtlBuffer::GetBinary<double>();

char CUtlBuffer::GetChar() {
    if (!IsText()) {
        return GetBinary<char>();
    }
    char c = 0;
    // Takes the next byte as it is, white space included.
    Scanf("%c", &c);
    return c;
}

// Text mode reads a decimal number, not a character, and keeps its low 8 bits: "65" gives 65 and
// "300" gives 44.
unsigned char CUtlBuffer::GetUnsignedChar() {
    if (!IsText()) {
        return GetBinary<unsigned char>();
    }
    unsigned int u = 0;
    Scanf("%u", &u);
    return static_cast<unsigned char>(u);
}

short CUtlBuffer::GetShort() {
    if (!IsText()) {
        return GetBinary<short>();
    }
    int i = 0;
    Scanf("%d", &i);
    // The scan saturates at the range of int, and the cast then keeps the low 16 bits: 70000
    // becomes 4464.
    return static_cast<short>(i);
}

unsigned short CUtlBuffer::GetUnsignedShort() {
    if (!IsText()) {
        return GetBinary<unsigned short>();
    }
    unsigned int u = 0;
    Scanf("%u", &u);
    return static_cast<unsigned short>(u);
}

int CUtlBuffer::GetInt() {
    if (!IsText()) {
        return GetBinary<int>();
    }
    int i = 0;
    Scanf("%d", &i);
    return i;
}

int CUtlBuffer::GetIntHex() {
    if (!IsText()) {
        return GetBinary<int>();
    }
    // Scanned as unsigned so that all 32 bits are usable: "ffffffff" gives -1.
    unsigned int u = 0;
    Scanf("%x", &u);
    return static_cast<int>(u);
}

unsigned int CUtlBuffer::GetUnsignedInt() {
    if (!IsText()) {
        return GetBinary<unsigned int>();
    }
    unsigned int u = 0;
    Scanf("%u", &u);
    return u;
}

float CUtlBuffer::GetFloat() {
    if (!IsText()) {
        return GetBinary<float>();
    }
    float f = 0.0f;
    Scanf("%f", &f);
    return f;
}

void CUtlBuffer::PutChar(char c) {
    if (IsText()) {
        Printf("%c", c);
    } else {
        PutBinary(c);
    }
}

void CUtlBuffer::PutUnsignedChar(unsigned char c) {
    if (IsText()) {
        Printf("%u", unsigned{c});
    } else {
        PutBinary(c);
    }
}

// Text output adds no separator: putting 1 and then 2 leaves "12", so the caller must write white
// space between numbers that are to be read back.
void CUtlBuffer::PutShort(short s) {
    if (IsText()) {
        Printf("%d", int{s});
    } else {
        PutBinary(s);
    }
}

void CUtlBuffer::PutUnsignedShort(unsigned short s) {
    if (IsText()) {
        Printf("%u", unsigned{s});
    } else {
        PutBinary(s);
    }
}

void CUtlBuffer::PutInt(int i) {
    if (IsText()) {
        Printf("%d", i);
    } else {
        PutBinary(i);
    }
}

void CUtlBuffer::PutUnsignedInt(unsigned int u) {
    if (IsText()) {
        Printf("%u", u);
    } else {
        PutBinary(u);
    }
}

void CUtlBuffer::PutInt64(int64_t i) {
    if (IsText()) {
        Printf("%" PRId64, i);
    } else {
        PutBinary(i);
    }
}

// "%f" without the locale: six decimals, the value in double precision.
void CUtlBuffer::PutReal(double value) {
    char text[400];  // the largest double has 309 integer digits
    // Sign, 309 digits, point and six decimals make 317 characters at most, so the conversion
    // cannot run out of room.
    const std::to_chars_result r = std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 6);
    PutText(text, static_cast<int>(r.ptr - text));
}

void CUtlBuffer::PutFloat(float f) {
    if (IsText()) {
        PutReal(f);
    } else {
        PutBinary(f);
    }
}

void CUtlBuffer::PutDouble(double d) {
    if (IsText()) {
        PutReal(d);
    } else {
        PutBinary(d);
    }
}

// Writes length characters, and a NUL after them in binary mode; all or nothing.
void CUtlBuffer::PutText(const char* text, int length) {
    // The NUL is part of the room asked for: "abc" takes 4 bytes in binary mode and 3 in text
    // mode.
    const int total = IsText() ? length : length + 1;
    if (!MakeRoom(total, true) || total == 0) {
        return;
    }
    std::memcpy(m_pMemory + m_nPut, text, static_cast<size_t>(length));
    if (!IsText()) {
        m_pMemory[m_nPut + length] = '\0';
    }
    m_nPut += total;
}

void CUtlBuffer::PutString(const char* s) {
    if (s == nullptr) {
        // A null string is written as an empty one: a lone NUL in binary mode, nothing in text
        // mode.
        s = "";
    }
    const size_t length = std::strlen(s);
    // A length equal to the limit is refused too, because PutText's length + 1 would overflow an
    // int.
    if (length >= static_cast<size_t>(kMaxCapacity)) {
        m_Error |= PUT_OVERFLOW;
        return;
    }
    PutText(s, static_cast<int>(length));
}

void CUtlBuffer::Printf(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    VaPrintf(fmt, args);
    va_end(args);
}

void CUtlBuffer::VaPrintf(const char* fmt, va_list args) {
    char area[kWorkArea];
    va_list again;
    // The first vsnprintf uses up args, so a second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(area, sizeof(area), fmt, args);
    if (length < 0) {
        va_end(again);
        return;
    }
    // The measured length leaves out the NUL: 2047 characters still fit the area, while 2048 would
    // have been cut.
    if (length < kWorkArea) {
        va_end(again);
        PutText(area, length);
        return;
    }
    // Longer than the work area: format once more into a block of the measured size and write the text whole.
    std::unique_ptr<char[]> text(new char[static_cast<size_t>(length) + 1]);
    std::vsnprintf(text.get(), static_cast<size_t>(length) + 1, fmt, again);
    va_end(again);
    PutText(text.get(), length);
}
