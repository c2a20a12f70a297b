// The parameter codec. Compiled into Sprell and into Hobrin (and into test programs): each copy logs to its own log.
//
// Both directions walk the format two characters at a time; only the letter after the first character counts. The
// reader never looks past the bytes the packet says it has (and never past the 2072-byte record), also on the
// type-mismatch path; texts are bounded by their destination.
#include <cstring>

#include "common/packet.h"
#include "engine/spew.h"

namespace {

using packet_codec::PacketArg;
using packet_codec::PacketOut;

// "参数类型不匹配！正确类型(%d) 消息参数(%d)" (parameter type mismatch! correct type (%d), message parameter (%d))
constexpr char kTypeMismatch[] =
    "\xB2\xCE\xCA\xFD\xC0\xE0\xD0\xCD\xB2\xBB\xC6\xA5\xC5\xE4\xA3\xA1\xD5\xFD\xC8\xB7\xC0\xE0\xD0\xCD(%d) "
    "\xCF\xFB\xCF\xA2\xB2\xCE\xCA\xFD(%d)";

// A letter's type byte and value width (texts: 0, their width is their length); 0 for an unknown letter.
struct LetterInfo {
    // The byte written ahead of each value in the packet, from 1 to 7. It also indexes the table
    // in OutKind.
    uint8_t m_Type;
    uint8_t m_Width;
};

// Letters that share a type byte are interchangeable between writer and reader: what "%d" wrote
// can be read with "%i". The format's closing 0 also yields type 0, which is how a lone last
// character gets skipped.
LetterInfo Letter(char c) {
    switch (c) {
        case 'b':
        case 'c': return {1, 1};
        case 'w': return {2, 2};
        case 'd':
        case 'i': return {3, 4};
        case 'l': return {4, 8};
        case 'f': return {5, 4};
        case 's': return {6, 0};
        case 't': return {7, 0};
        default: return {0, 0};
    }
}

// The out-value kind a letter fills.
PacketOut::Kind OutKind(uint8_t type) {
    // The order must follow the type bytes given by Letter, since the type is used directly as the
    // index.
    static constexpr PacketOut::Kind kKinds[] = {PacketOut::kNone,  PacketOut::kByte,  PacketOut::kWord,
                                                 PacketOut::kDword, PacketOut::kQword, PacketOut::kFloat,
                                                 PacketOut::kText,  PacketOut::kWideText};
    return kKinds[type];
}

// Appends without checking bounds itself. The caller must ask Fits for the whole parameter before
// writing its first byte.
class CParamWriter {
public:
    explicit CParamWriter(uint8_t* out) : m_pOut(out) {}
    bool Fits(size_t n) const { return m_Used + n <= static_cast<size_t>(kMaxPacketParams); }
    void Byte(uint8_t v) { m_pOut[m_Used++] = v; }
    // Writes the low byte first whatever the host's byte order: 0x1234 with width 2 becomes 34 12.
    void Le(uint64_t v, int width) {
        for (int i = 0; i < width; ++i) Byte(static_cast<uint8_t>(v >> (8 * i)));
    }
    void Bytes(const void* data, size_t n) {
        memcpy(m_pOut + m_Used, data, n);
        m_Used += n;
    }
    size_t Used() const { return m_Used; }

private:
    uint8_t* m_pOut;
    size_t m_Used = 0;
};

uint64_t ReadLe(const uint8_t* p, int width) {
    uint64_t v = 0;
    // Each byte is widened to 64 bits before the shift; as a plain int it could not be shifted by
    // up to 56 bits.
    for (int i = 0; i < width; ++i) v |= uint64_t{p[i]} << (8 * i);
    return v;
}

}  // namespace

// On failure the size field stays 0, though some parameters may already be in the output buffer.
// Arguments beyond those the format asks for are ignored.
int _PacketParamSimplePrint(uint8_t* out, const char* format, const PacketArg* args, size_t count,
                            uint16_t* sizeField, int command) {
    *sizeField = 0;
    CParamWriter w(out);
    size_t next = 0;
    for (const char* p = format ? format : ""; *p != 0;) {
        const char letter = p[1];
        const LetterInfo info = Letter(letter);
        if (info.m_Type == 0) {
            // Advancing one character finds the next pair again. In "%x%d" the pairs "%x" and "x%"
            // are skipped, then "%d" is taken.
            ++p;
            continue;
        }
        p += 2;
        const PacketArg* arg = next < count ? &args[next] : nullptr;
        const int index = static_cast<int>(next++);
        // Any integer argument suits types 1 to 4 and is cut to the letter's width when written:
        // 300 given to "%b" is stored as 44.
        const bool wantsInt = info.m_Type <= 4;
        const bool fits = arg && ((wantsInt && arg->m_Kind == PacketArg::kInt) ||
                                  (info.m_Type == 5 && arg->m_Kind == PacketArg::kFloat) ||
                                  (info.m_Type == 6 && arg->m_Kind == PacketArg::kText) ||
                                  (info.m_Type == 7 && arg->m_Kind == PacketArg::kWideText));
        if (!fits) {
            SpewLog("SetParam %d: argument %d does not fit '%c'", command, index + 1, letter);
            return 0;
        }
        // Counts the type byte, the value and a text's terminator. The text "abc" needs 1 + 3 + 1
        // = 5 bytes, and two wide characters need 1 + 4 + 2 = 7.
        size_t size = 1 + info.m_Width;
        if (info.m_Type == 6) size = 2 + arg->m_Length;
        if (info.m_Type == 7) size = 3 + 2 * arg->m_Length;
        if (!w.Fits(size)) {
            SpewLog("SetParam %d: the parameters do not fit in one packet", command);
            return 0;
        }
        // The reader ends a text at its first 0, so an embedded one would make it take the
        // remaining bytes for the next parameter.
        if (info.m_Type == 6 && memchr(arg->m_pText, 0, arg->m_Length) != nullptr) {
            SpewLog("SetParam %d: argument %d holds a 0 byte", command, index + 1);
            return 0;
        }
        w.Byte(info.m_Type);
        switch (info.m_Type) {
            case 5: {
                uint32_t bits;
                // Copies the float's bit pattern; a cast would convert the number to an integer
                // instead.
                memcpy(&bits, &arg->m_Float, 4);
                w.Le(bits, 4);
                break;
            }
            case 6:
                w.Bytes(arg->m_pText, arg->m_Length);
                w.Byte(0);
                break;
            case 7: {
                const char16_t* text = static_cast<const char16_t*>(arg->m_pText);
                for (size_t i = 0; i < arg->m_Length; ++i) {
                    if (text[i] == 0) {
                        SpewLog("SetParam %d: argument %d holds a 0 unit", command, index + 1);
                        return 0;
                    }
                    w.Le(text[i], 2);
                }
                w.Le(0, 2);
                break;
            }
            default:
                w.Le(static_cast<uint64_t>(arg->m_Int), info.m_Width);
                break;
        }
    }
    *sizeField = static_cast<uint16_t>(w.Used());
    return 1;
}

// Returns the bytes consumed even when it stops early; complete tells whether each value was read
// whole. Out-values filled before a stop keep their new contents, and later ones are left
// untouched.
size_t _PacketParamSimpleScan(const uint8_t* in, size_t available, int command, const char* format,
                              const PacketOut* outs, size_t count, bool* complete) {
    *complete = true;
    size_t consumed = 0;
    size_t next = 0;
    for (const char* p = format ? format : ""; *p != 0;) {
        const char letter = p[1];
        const LetterInfo info = Letter(letter);
        if (info.m_Type == 0) {
            // Unlike the writer, the reader logs each skipped character, so a separator between
            // parameters costs a log line on every read.
            SpewLog("_PacketParamSimpleScan %d", command);
            ++p;
            continue;
        }
        p += 2;
        const PacketOut* out = next < count ? &outs[next] : nullptr;
        const int index = static_cast<int>(next++);
        // Checked before anything is stored, because the letter decides how many bytes go through
        // m_pValue.
        if (!out || out->m_Kind != OutKind(info.m_Type)) {
            SpewLog("GetParam %d: out-value %d does not fit '%c'", command, index + 1, letter);
            *complete = false;
            return consumed;
        }
        // With at least the type byte present, the subtraction for room below cannot wrap.
        if (consumed + 1 > available) {
            *complete = false;
            return consumed;
        }
        const uint8_t type = in[consumed];
        // A wrong type is only logged, and the value is still read the way the format says. If the
        // widths differ, the reading falls out of step, which the room checks here or the size
        // comparison in GetParamList can catch.
        if (type != info.m_Type) SpewLog(kTypeMismatch, info.m_Type, type);
        const uint8_t* value = in + consumed + 1;
        const size_t room = available - consumed - 1;
        size_t size = info.m_Width;
        if (info.m_Type == 6) {
            const void* end = memchr(value, 0, room);
            if (end == nullptr) {
                *complete = false;
                return consumed;
            }
            const size_t length = static_cast<const uint8_t*>(end) - value;
            size = length + 1;
            char* dst = static_cast<char*>(out->m_pValue);
            if (out->m_Capacity == 0) {
                *complete = false;
            } else {
                // A text too long is cut and terminated, and the read counts as incomplete:
                // "hello" into a capacity of 4 gives "hel". The full length is still consumed, so
                // the following parameters stay aligned.
                const size_t copy = length < out->m_Capacity ? length : out->m_Capacity - 1;
                memcpy(dst, value, copy);
                dst[copy] = 0;
                if (copy < length) *complete = false;
            }
        } else if (info.m_Type == 7) {
            size_t units = 0;
            while (2 * units + 2 <= room && (value[2 * units] | value[2 * units + 1]) != 0) ++units;
            // Tells a found terminator from running out of bytes. With room 5 and two nonzero
            // units, the terminator would need 6 bytes, so the text is unterminated and the read
            // stops.
            if (2 * units + 2 > room) {
                *complete = false;
                return consumed;
            }
            size = 2 * units + 2;
            char16_t* dst = static_cast<char16_t*>(out->m_pValue);
            if (out->m_Capacity == 0) {
                *complete = false;
            } else {
                const size_t copy = units < out->m_Capacity ? units : out->m_Capacity - 1;
                // Units are assembled from bytes because the text may start at an odd address.
                for (size_t i = 0; i < copy; ++i) dst[i] = static_cast<char16_t>(ReadLe(value + 2 * i, 2));
                dst[copy] = 0;
                if (copy < units) *complete = false;
            }
        } else {
            if (size > room) {
                *complete = false;
                return consumed;
            }
            const uint64_t v = ReadLe(value, info.m_Width);
            switch (info.m_Width) {
                case 1: *static_cast<uint8_t*>(out->m_pValue) = static_cast<uint8_t>(v); break;
                case 2: *static_cast<uint16_t*>(out->m_pValue) = static_cast<uint16_t>(v); break;
                case 4: {
                    const uint32_t bits = static_cast<uint32_t>(v);
                    memcpy(out->m_pValue, &bits, 4);  // an int32, uint32 or float out-value alike
                    break;
                }
                default: *static_cast<uint64_t*>(out->m_pValue) = v; break;
            }
        }
        consumed += 1 + size;
    }
    return consumed;
}

// The header must be the start of a whole PACKET_COMMAND, as the parameters are written behind it.
// A failure leaves the pack size at 0, so a half-written packet is not given a usable length.
int SetParamList(PACK_HEADER* header, uint16_t command, const char* format, const PacketArg* args, size_t count) {
    header->SetCommand(command);
    PACKET_COMMAND* record = reinterpret_cast<PACKET_COMMAND*>(header);
    uint16_t size = 0;
    if (!_PacketParamSimplePrint(record->m_Params, format, args, count, &size, command)) {
        header->SetPackSize(0);
        return 0;
    }
    header->SetPackSize(static_cast<uint16_t>(size + kPackHeaderSize));
    return 1;
}

int GetParamList(const PACK_HEADER* packet, const char* format, const PacketOut* outs, size_t count) {
    const size_t packSize = packet->PackSize();
    const size_t limit = packSize < static_cast<size_t>(kMaxPacketSize) ? packSize : kMaxPacketSize;
    // A pack size smaller than the header gives 0 available bytes instead of wrapping to a huge
    // count.
    const size_t available = limit > static_cast<size_t>(kPackHeaderSize) ? limit - kPackHeaderSize : 0;
    const uint8_t* params = reinterpret_cast<const uint8_t*>(packet) + kPackHeaderSize;
    bool complete = true;
    const size_t consumed = _PacketParamSimpleScan(params, available, packet->Command(), format, outs, count,
                                                   &complete);
    // The format must account for the whole packet: leftover bytes fail just as missing ones do.
    // One "%d" consumes 5 bytes, so the pack size must be exactly kPackHeaderSize + 5. Out-values
    // may already have been changed when 0 is returned.
    if (!complete || static_cast<uint16_t>(consumed + kPackHeaderSize) != packet->PackSize()) {
        SpewLog("GetParam %d %s", packet->Command(), format ? format : "");
        return 0;
    }
    return 1;
}
