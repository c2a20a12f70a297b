// CUtlBuffer: a growable byte buffer with separate get and put positions, read and written either as raw
// little-endian binary values or as formatted text.
//
// Storage is either owned (from LockedAlloc/LockedRealloc, freed with LockedFree by the Engine library) or external
// memory lent by the caller (grow size -1), which the buffer never grows or frees. The readable end of the buffer is
// its capacity, not the put position: a buffer over n external bytes reads positions 0 to n without any put. Callers
// that hold received data measure what is available with TellPut() - TellGet(). Owned memory that the buffer grows
// is zero-filled, so the bytes between the put position and the capacity read as 0.
//
// Errors are sticky bits: PUT_OVERFLOW when a write did not fit, GET_OVERFLOW when a checked read ran past the
// readable end. Once a bit is set every checked read and every write fails without touching the buffer; only
// construction clears the bits.
//
// Lives once, in libEngine.so. Not thread-safe: one thread at a time per buffer.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "engine/engine_api.h"
#include "engine/spew.h"

class ENGINE_API CUtlBuffer {
public:
    enum SeekType_t {
        SEEK_HEAD = 0,     // from the start
        SEEK_CURRENT = 1,  // from the current position
        SEEK_TAIL = 2,     // back from the end of the capacity
    };

    enum ErrorFlags_t : uint8_t {
        PUT_OVERFLOW = 0x1,
        GET_OVERFLOW = 0x2,
    };

    enum BufferFlags_t : uint8_t {
        TEXT_BUFFER = 0x1,
    };

    // Owned memory. growSize 0 doubles the capacity when it grows, n > 0 adds n bytes per step (a negative value
    // counts as 0). initSize > 0 bytes are allocated (zero-filled) at once. get = put = 0, no error bits.
    explicit CUtlBuffer(int growSize = 0, int initSize = 0, bool text = false);

    // Wraps size bytes of external memory (a negative size counts as 0). The put position stays at 0: writes go over
    // the lent bytes from the start. The caller keeps the memory valid for the buffer's life; a buffer over memory
    // that must not change is only read from.
    CUtlBuffer(const void* data, int size, bool text);

    // Frees owned memory; external memory is left alone.
    ~CUtlBuffer();

    // Copies the fields as they are, so both buffers refer to the same memory. Memory this buffer owned before is
    // freed first. Copy only buffers over external memory: the copy of an owning buffer would free its block a
    // second time. Move owning buffers instead.
    CUtlBuffer& operator=(const CUtlBuffer& other);
    CUtlBuffer(const CUtlBuffer&) = delete;

    // Take over the other buffer's memory, positions and bits; the other is left empty (no memory, capacity 0,
    // positions 0, no bits) and owns nothing.
    CUtlBuffer(CUtlBuffer&& other) noexcept;
    CUtlBuffer& operator=(CUtlBuffer&& other) noexcept;

    // Frees owned memory, then wraps size bytes of external memory: get = put = 0, the text flag as given and every
    // other flag cleared. The error bits are kept.
    void SetExternalBuffer(void* data, int size, bool text);

    // Re-allocates owned memory to exactly n bytes when the capacity is below n (the new bytes zero-filled);
    // nothing for external memory or a large enough capacity. When the memory cannot be had, the old block is kept
    // and PUT_OVERFLOW is set (the out-of-memory handler has been called).
    void EnsureCapacity(int n);

    // Frees owned memory and sets the capacity to 0 (external memory is left alone). The positions and error bits
    // keep their values: set both positions with SeekGet/SeekPut before the buffer is used again.
    void Clear();

    // Positions, capacity and memory.
    int TellGet() const { return m_nGet; }
    int TellPut() const { return m_nPut; }
    int Size() const { return m_nCapacity; }
    void* Base() { return m_pMemory; }
    const void* Base() const { return m_pMemory; }

    // Move a position: SEEK_HEAD sets it to offset, SEEK_CURRENT adds offset, SEEK_TAIL sets it to capacity - offset;
    // any other type does nothing. There is no range test; the checked reads and writes refuse positions outside
    // the memory.
    void SeekGet(SeekType_t type, int offset);
    void SeekPut(SeekType_t type, int offset);

    // Pointers to memory + get + offset and memory + put + offset. No range test and no growth: a caller that
    // writes through PeekPut calls EnsureCapacity first.
    void* PeekGet(int offset = 0) { return m_pMemory + m_nGet + offset; }
    const void* PeekGet(int offset = 0) const { return m_pMemory + m_nGet + offset; }
    void* PeekPut(int offset = 0) { return m_pMemory + m_nPut + offset; }

    // Copies n bytes from the get position and advances it. No range test and no error bits: the caller checks
    // the bytes available first (TellPut() - TellGet(), or CheckGet).
    void Get(void* dst, int n);

    // Copies n bytes to the put position and advances it when CheckPut(n) succeeds; writes nothing otherwise.
    void Put(const void* src, int n);

    bool IsText() const { return (m_Flags & TEXT_BUFFER) != 0; }
    void SetTextMode(bool text);
    bool IsValid() const { return m_Error == 0; }
    uint8_t GetErrorFlags() const { return m_Error; }

    // True when n bytes can be read at the get position (get >= 0 and get + n <= capacity). False when an error bit
    // is set; otherwise a failed test (also a negative n) sets GET_OVERFLOW.
    bool CheckGet(int n);

    // True when n bytes fit at the put position, growing owned memory by its grow steps (0 -> 32 bytes, then + grow
    // size or doubled; one re-allocation to the final step). False when an error bit is set; otherwise external
    // memory that is too small, a negative n or position, a capacity that would pass INT32_MAX or memory that
    // cannot be had sets PUT_OVERFLOW (the old memory and contents are kept).
    bool CheckPut(int n);

    // Typed values. Binary mode reads or writes the raw little-endian value of the type's width; a read that fails
    // CheckGet returns 0 without moving the get position, a write that fails CheckPut writes nothing. Text mode reads
    // through Scanf ("%c", "%u", "%d", "%x" for GetIntHex, "%f"; 0 when the conversion fails, narrow types take the
    // low bits of the scanned number) and writes through Printf ("%c", "%u", "%d", PRId64, and "%f" in double
    // precision with six decimals for both real types). Text reads of a 64-bit integer parse a signed decimal
    // number, text reads of reals a decimal real number (no hexadecimal, "inf" or "nan" forms); leading white space
    // is skipped by every numeric text read.
    char GetChar();
    unsigned char GetUnsignedChar();
    short GetShort();
    unsigned short GetUnsignedShort();
    int GetInt();
    int GetIntHex();
    unsigned int GetUnsignedInt();
    int64_t GetInt64();
    float GetFloat();
    double GetDouble();

    void PutChar(char c);
    void PutUnsignedChar(unsigned char c);
    void PutShort(short s);
    void PutUnsignedShort(unsigned short s);
    void PutInt(int i);
    void PutUnsignedInt(unsigned int u);
    void PutInt64(int64_t i);
    void PutFloat(float f);
    void PutDouble(double d);

    // Writes the characters of s (nullptr counts as ""); binary mode also writes the terminating NUL. Nothing is
    // written when CheckPut fails.
    void PutString(const char* s);

    // Reads a string into dst, which holds maxLen bytes (0: no limit; the caller then guarantees room). With an
    // error bit set dst becomes "". Binary mode: the string at the get position up to its NUL, which must lie
    // before the capacity; the get position advances past the whole string and its NUL even when the copy was cut to
    // maxLen - 1 characters. Without a NUL before the capacity, GET_OVERFLOW is set, the bytes up to the capacity are
    // copied (cut to maxLen - 1) and the get position goes to the capacity. Text mode: white space is skipped, then
    // one word is taken up to white space, a NUL or the capacity; at most maxLen - 1 characters are stored and the
    // rest of the word skipped; the get position ends on the character that stopped the word. dst is always
    // NUL-terminated (a negative maxLen stores only the NUL).
    void GetString(char* dst, int maxLen = 0);

    // Formats like printf and writes the text like PutString (binary mode adds the NUL). A text longer than the
    // 2,048-byte work area is measured and written whole. A format error writes nothing.
    void Printf(const char* fmt, ...) SPEW_PRINTF(2, 3);
    void VaPrintf(const char* fmt, va_list args);

    // The buffer's own scan, text mode only (binary mode and a buffer with an error bit return 0 at once). Returns
    // the number of conversions made. Walking the format: before each format character, a get position at the
    // capacity sets GET_OVERFLOW and ends the scan; a blank skips white space; "%c" (char*) takes the next byte;
    // "%d" and "%i" (int*, signed decimal), "%u" (unsigned int*, decimal) and "%x" (unsigned int*, hexadecimal with
    // an optional "0x") skip white space and convert, saturating at their 32-bit range; "%f" (float*) converts a
    // decimal real; a conversion that finds no number ends the scan uncounted and leaves the get position; "%s"
    // (char*) reads a word as text GetString does, unbounded, and "%Ns" with a width N stores at most N characters
    // and a NUL (N + 1 bytes), skipping the rest of the word: give a width for every "%s" over data from outside.
    // Any other conversion, or '%' at the end of the format, ends the scan. Any other format byte must equal the next
    // buffer byte, which is skipped; format bytes of 128 and above never match. No conversion reads past the
    // capacity.
    int Scanf(const char* fmt, ...) __attribute__((format(scanf, 2, 3)));
    int VaScanf(const char* fmt, va_list args);

    // Text mode without error bits: advances the get position past white space (bytes 9-13 and 32), stopping at the
    // capacity.
    void EatWhiteSpace();

private:
    static constexpr int32_t kExternal = -1;

    bool IsExternallyAllocated() const { return m_nGrowSize == kExternal; }
    void FreeOwnedMemory();
    // Owned memory to exactly capacity bytes; the new bytes are zero-filled except [writeBegin, writeEnd).
    bool Reallocate(int64_t capacity, int64_t writeBegin, int64_t writeEnd);
    // CheckPut; filling = the caller writes the n bytes at once, so they need no zero-fill.
    bool MakeRoom(int n, bool filling);
    template <class T>
    T GetBinary();
    template <class T>
    void PutBinary(T value);
    void PutReal(double value);
    void PutText(const char* text, int length);

    // The byte storage, laid out as a CUtlGrowMemory of bytes.
    unsigned char* m_pMemory;
    int32_t m_nCapacity;
    int32_t m_nGrowSize;  // 0 double, n > 0 add n, -1 external
    int32_t m_nGet;
    int32_t m_nPut;
    uint8_t m_Error;
    uint8_t m_Flags;
};
