// The wire format of every TCP stream of the network libraries: a 24-byte little-endian header, PACK_HEADER, followed
// by the command's parameters, each a type byte and a value, packed and unpacked with the command's format string.
//
// Header fields are read and written byte by byte in little-endian order, never by copying a struct. A packet is at
// most 2072 bytes (so its parameters take at most 2048); PACKET_COMMAND is the record holding one whole packet.
//
// The codec (SetParam, GetParam) is compiled into Sprell and into Hobrin, each copy logging to its own library's log;
// GetCmdFormat and GetPacketSize are exported by Sprell. The codec functions are thread-safe (they touch only the
// packet given).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/sprell_api.h"

inline constexpr int kPackHeaderSize = 24;
inline constexpr int kMaxPacketSize = 2072;
inline constexpr int kMaxPacketParams = kMaxPacketSize - kPackHeaderSize;

// The 24-byte header. Offsets: 0 route (u8), 1 command (u16), 3 reserved3 (u8), 4 reserved4 (u16), 6 reserved6 (u16),
// 8 netID (u32), 12 packSize (u16), 14 reserved14 (u16), 16 target (u32), 20 reserved20 (u32).
struct PACK_HEADER {
    uint8_t m_Bytes[kPackHeaderSize];

    // The route byte; its route code is the byte shifted right by one (the low bit means nothing). Senders store
    // code × 2.
    uint8_t Route() const { return m_Bytes[0]; }
    void SetRoute(uint8_t route) { m_Bytes[0] = route; }
    uint8_t RouteCode() const { return static_cast<uint8_t>(m_Bytes[0] >> 1); }

    uint16_t Command() const { return Get16(1); }
    void SetCommand(uint16_t v) { Put16(1, v); }
    uint8_t Reserved3() const { return m_Bytes[3]; }
    void SetReserved3(uint8_t v) { m_Bytes[3] = v; }
    uint16_t Reserved4() const { return Get16(4); }
    void SetReserved4(uint16_t v) { Put16(4, v); }
    uint16_t Reserved6() const { return Get16(6); }
    void SetReserved6(uint16_t v) { Put16(6, v); }
    // The client connection the packet concerns.
    uint32_t NetID() const { return Get32(8); }
    void SetNetID(uint32_t v) { Put32(8, v); }
    // Total size, header included: 24 + parameter bytes.
    uint16_t PackSize() const { return Get16(12); }
    void SetPackSize(uint16_t v) { Put16(12, v); }
    uint16_t Reserved14() const { return Get16(14); }
    void SetReserved14(uint16_t v) { Put16(14, v); }
    // The scene server index for route code 35.
    uint32_t Target() const { return Get32(16); }
    void SetTarget(uint32_t v) { Put32(16, v); }
    uint32_t Reserved20() const { return Get32(20); }
    void SetReserved20(uint32_t v) { Put32(20, v); }

private:
    uint16_t Get16(int at) const { return static_cast<uint16_t>(m_Bytes[at] | m_Bytes[at + 1] << 8); }
    uint32_t Get32(int at) const {
        return uint32_t{m_Bytes[at]} | uint32_t{m_Bytes[at + 1]} << 8 | uint32_t{m_Bytes[at + 2]} << 16 |
               uint32_t{m_Bytes[at + 3]} << 24;
    }
    void Put16(int at, uint16_t v) {
        m_Bytes[at] = static_cast<uint8_t>(v);
        m_Bytes[at + 1] = static_cast<uint8_t>(v >> 8);
    }
    void Put32(int at, uint32_t v) {
        for (int i = 0; i < 4; ++i) m_Bytes[at + i] = static_cast<uint8_t>(v >> (8 * i));
    }
};
static_assert(sizeof(PACK_HEADER) == kPackHeaderSize);

// One whole packet, header first.
struct PACKET_COMMAND {
    PACK_HEADER m_Header;
    uint8_t m_Params[kMaxPacketParams];
};
static_assert(sizeof(PACKET_COMMAND) == kMaxPacketSize);

// The header initialiser: route (0x46, code 35, by default; the login front uses 0x48), reserved4 0xFFFF, netID
// 0xFFFFFFFF, packSize 0, reserved14 0, target 0xFFFFFFFF, reserved20 0xFFFFFFFF. The two fields no receiver reads,
// reserved3 and reserved6, are written 0 so no leftover memory goes onto the wire. command is left as it was.
inline void InitPackHeader(PACK_HEADER* header, uint8_t route = 0x46) {
    header->SetRoute(route);
    header->SetReserved3(0);
    header->SetReserved4(0xFFFF);
    header->SetReserved6(0);
    header->SetNetID(0xFFFFFFFFu);
    header->SetPackSize(0);
    header->SetReserved14(0);
    header->SetTarget(0xFFFFFFFFu);
    header->SetReserved20(0xFFFFFFFFu);
}

// The format string of a command id ("%d%s%d%d": two-character items, only the letter after the first character
// counts), never null: "" when the id has no row. Thread-safe; the text is static.
SPRELL_API const char* GetCmdFormat(int id);

// packSize of the header, zero-extended.
SPRELL_API int GetPacketSize(const PACK_HEADER* header);

// Returns a packet record of Sprell's packet pool to it; nullptr is ignored. Thread-safe.
SPRELL_API void g_FreePacket(PACKET_COMMAND* packet);

// ---- The parameter codec --------------------------------------------------------------------------------------------
//
// Letters and what they carry on the wire (type byte, value):
//   b, c  1, one byte          SetParam: any integer (low 8 bits)    GetParam: uint8_t* / int8_t*
//   w     2, two bytes         any integer (low 16 bits)             uint16_t* / int16_t*
//   d, i  3, four bytes        any integer (low 32 bits)             int32_t* / uint32_t*
//   l     4, eight bytes       any integer                           int64_t* / uint64_t*
//   f     5, float bits        float or double                       float*
//   s     6, bytes + 0 byte    const char*, std::string(_view)       char array, or PacketText{buffer, capacity}
//   t     7, u16 units + 0     const char16_t*, std::u16string(_view) char16_t array, or PacketWideText{...}
// An unknown letter advances the walk by one character and takes no argument.

// A text out-value for GetParam: buffer with room for capacity characters, the terminator included.
struct PacketText {
    char* m_pBuffer;
    size_t m_Capacity;
};
struct PacketWideText {
    char16_t* m_pBuffer;
    size_t m_Capacity;
};

namespace packet_codec {

// One argument of SetParam, tagged with its kind.
struct PacketArg {
    enum Kind : uint8_t { kNone, kInt, kFloat, kText, kWideText };
    Kind m_Kind = kNone;
    int64_t m_Int = 0;
    float m_Float = 0;
    const void* m_pText = nullptr;
    size_t m_Length = 0;  // characters, without the terminator
};

// One out-value of GetParam.
struct PacketOut {
    enum Kind : uint8_t { kNone, kByte, kWord, kDword, kQword, kFloat, kText, kWideText };
    Kind m_Kind = kNone;
    void* m_pValue = nullptr;
    size_t m_Capacity = 0;  // characters, for texts
};

template <class T>
PacketArg MakeArg(T value)
    requires(std::is_integral_v<T> || std::is_enum_v<T>)
{
    PacketArg a;
    a.m_Kind = PacketArg::kInt;
    a.m_Int = static_cast<int64_t>(value);
    return a;
}
inline PacketArg MakeArg(double value) {
    PacketArg a;
    a.m_Kind = PacketArg::kFloat;
    a.m_Float = static_cast<float>(value);
    return a;
}
inline PacketArg MakeArg(std::string_view text) {
    PacketArg a;
    a.m_Kind = PacketArg::kText;
    a.m_pText = text.data();
    a.m_Length = text.size();
    return a;
}
inline PacketArg MakeArg(const char* text) {
    return text ? MakeArg(std::string_view(text)) : PacketArg{};
}
inline PacketArg MakeArg(const std::string& text) {
    return MakeArg(std::string_view(text));
}
inline PacketArg MakeArg(std::u16string_view text) {
    PacketArg a;
    a.m_Kind = PacketArg::kWideText;
    a.m_pText = text.data();
    a.m_Length = text.size();
    return a;
}
inline PacketArg MakeArg(const char16_t* text) {
    return text ? MakeArg(std::u16string_view(text)) : PacketArg{};
}
inline PacketArg MakeArg(const std::u16string& text) {
    return MakeArg(std::u16string_view(text));
}

inline PacketOut MakeOut(PacketOut::Kind kind, void* value, size_t capacity = 0) {
    PacketOut o;
    o.m_Kind = value ? kind : PacketOut::kNone;
    o.m_pValue = value;
    o.m_Capacity = capacity;
    return o;
}
inline PacketOut MakeOut(uint8_t* v) { return MakeOut(PacketOut::kByte, v); }
inline PacketOut MakeOut(int8_t* v) { return MakeOut(PacketOut::kByte, v); }
inline PacketOut MakeOut(uint16_t* v) { return MakeOut(PacketOut::kWord, v); }
inline PacketOut MakeOut(int16_t* v) { return MakeOut(PacketOut::kWord, v); }
inline PacketOut MakeOut(int32_t* v) { return MakeOut(PacketOut::kDword, v); }
inline PacketOut MakeOut(uint32_t* v) { return MakeOut(PacketOut::kDword, v); }
inline PacketOut MakeOut(int64_t* v) { return MakeOut(PacketOut::kQword, v); }
inline PacketOut MakeOut(uint64_t* v) { return MakeOut(PacketOut::kQword, v); }
inline PacketOut MakeOut(float* v) { return MakeOut(PacketOut::kFloat, v); }
inline PacketOut MakeOut(PacketText t) { return MakeOut(PacketOut::kText, t.m_pBuffer, t.m_Capacity); }
inline PacketOut MakeOut(PacketWideText t) { return MakeOut(PacketOut::kWideText, t.m_pBuffer, t.m_Capacity); }
template <size_t N>
PacketOut MakeOut(char (&buffer)[N]) {
    return MakeOut(PacketOut::kText, buffer, N);
}
template <size_t N>
PacketOut MakeOut(char16_t (&buffer)[N]) {
    return MakeOut(PacketOut::kWideText, buffer, N);
}

}  // namespace packet_codec

// The writer behind SetParam: writes the items of format with their arguments at out (room for 2048 bytes), counting
// every byte into *sizeField (set to 0 first). Returns 1, or 0 when an argument is missing or of the wrong kind or the
// parameters would pass 2048 bytes (one log line naming the command; nothing is written past the room).
int _PacketParamSimplePrint(uint8_t* out, const char* format, const packet_codec::PacketArg* args, size_t count,
                            uint16_t* sizeField, int command);

// The reader behind GetParam: reads the items of format from in (available bytes at most) into the out-values and
// returns the bytes consumed. *complete is cleared when the reading ended early (a value past the available bytes, a
// missing or unfit out-value) or a text did not fit its buffer (it is then cut and terminated). A type byte that
// differs from the letter's is logged and the value read with the letter's width; an unknown letter is logged.
size_t _PacketParamSimpleScan(const uint8_t* in, size_t available, int command, const char* format,
                              const packet_codec::PacketOut* outs, size_t count, bool* complete);

// Stores command, packs the arguments behind the header of the 2072-byte record as format says and sets packSize to
// 24 + the parameter bytes; no other header field changes. Returns 1; on refusal (see _PacketParamSimplePrint) 0 with
// packSize 0.
int SetParamList(PACK_HEADER* header, uint16_t command, const char* format, const packet_codec::PacketArg* args,
                 size_t count);

// Unpacks the parameters of packet (never reading past min(packSize, 2072)) into the out-values in format order.
// Returns 1 when 24 + the bytes consumed equals packSize and every item was read whole, else 0 with the line
// "GetParam %d %s" (command id, format) in the log. Out-values that were read are written in either case.
int GetParamList(const PACK_HEADER* packet, const char* format, const packet_codec::PacketOut* outs, size_t count);

template <class... Args>
int SetParam(PACK_HEADER* header, uint16_t command, const char* format, const Args&... args) {
    const packet_codec::PacketArg list[] = {packet_codec::MakeArg(args)..., packet_codec::PacketArg{}};
    return SetParamList(header, command, format, list, sizeof...(Args));
}

template <class... Outs>
int GetParam(const PACK_HEADER* packet, const char* format, Outs&&... outs) {
    const packet_codec::PacketOut list[] = {packet_codec::MakeOut(outs)..., packet_codec::PacketOut{}};
    return GetParamList(packet, format, list, sizeof...(Outs));
}
