// The binary "Lmt" form of a flat key-value tree: building its bytes and reading them back.
//
//   u16 n (1..1000) | n name bytes | u16 c (signed; <= 0: no entries) | c x entry
//   entry = u16 k (1..1000) | k key bytes | u8 type
//           type 1: u16 m (1..1000) | m text bytes      type 2: i32      type 3: IEEE-754 f32
// All little-endian; no header, version, alignment or terminators.
#include <cstring>
#include <string>

#include "engine/keyvalues.h"
#include "engine/lazymutex.h"
#include "engine/utlbuffer.h"
#include "keyvalues_internal.h"

namespace {

constexpr int kMaxLength = 1000;
constexpr int kMaxEntries = 32767;

void PutU16(std::string& out, int value) {
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void PutU32(std::string& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// A length-prefixed text; false when its length is outside 1 to 1,000.
bool PutText(std::string& out, const char* text) {
    const size_t length = std::strlen(text);
    if (length < 1 || length > kMaxLength) return false;
    PutU16(out, static_cast<int>(length));
    out.append(text, length);
    return true;
}

// Little-endian reads through the buffer's checked get: false, with nothing read, past the readable end.
bool GetBytes(CUtlBuffer& buffer, void* dst, int n) {
    if (!buffer.CheckGet(n)) return false;
    buffer.Get(dst, n);
    return true;
}

bool GetI16(CUtlBuffer& buffer, int& value) {
    unsigned char b[2];
    if (!GetBytes(buffer, b, 2)) return false;
    value = static_cast<int16_t>(static_cast<uint16_t>(b[0] | (b[1] << 8)));
    return true;
}

bool GetU32(CUtlBuffer& buffer, uint32_t& value) {
    unsigned char b[4];
    if (!GetBytes(buffer, b, 4)) return false;
    value = uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
    return true;
}

// A length-prefixed text of 1 to 1,000 bytes into text (kMaxLength + 1 bytes), terminated. One holding a NUL byte
// fails: the tree would keep it cut short, as another name or text (the writer never writes one).
bool GetText(CUtlBuffer& buffer, char* text) {
    int length;
    if (!GetI16(buffer, length) || length < 1 || length > kMaxLength) return false;
    if (!GetBytes(buffer, text, length) || std::memchr(text, 0, size_t(length)) != nullptr) return false;
    text[length] = '\0';
    return true;
}

}  // namespace

bool KeyValues::BuildLmt(std::string& out) {
    out.clear();
    // Only a flat tree has an Lmt form: its first child must be a leaf.
    if (m_pSub == nullptr || m_pSub->m_pSub != nullptr) return false;
    if (!PutText(out, GetName())) return false;
    int count = 0;
    for (KeyValues* k = m_pSub; k; k = k->m_pPeer) {
        if (k->m_pSub == nullptr && k->Text() && *k->Text()) ++count;
    }
    if (count > kMaxEntries) return false;  // the count is read as signed: more would load as nothing
    PutU16(out, count);
    for (KeyValues* k = m_pSub; k; k = k->m_pPeer) {
        if (k->m_pSub != nullptr || k->Text() == nullptr || *k->Text() == '\0') continue;
        if (!PutText(out, k->GetName())) return false;
        switch (k->m_iDataType) {
            case TYPE_INT:
                out += static_cast<char>(TYPE_INT);
                PutU32(out, static_cast<uint32_t>(k->m_iValue));
                break;
            case TYPE_FLOAT: {
                uint32_t bits;
                std::memcpy(&bits, &k->m_flValue, sizeof bits);
                out += static_cast<char>(TYPE_FLOAT);
                PutU32(out, bits);
                break;
            }
            default:
                // Strings, and keys of other types that still hold a text (SetPtr, SetColor and Clear keep it):
                // their text, as a string the reader takes back.
                out += static_cast<char>(TYPE_STRING);
                if (!PutText(out, k->Text())) return false;
                break;
        }
    }
    return true;
}

bool KeyValues::LoadFromLmtBuffer(CUtlBuffer& buffer) {
    LazyMutexLock lock(kvload::LoadLock());
    char text[kMaxLength + 1];
    if (!GetText(buffer, text)) return false;
    SetName(text);
    int count;
    if (!GetI16(buffer, count)) return false;
    KeyValues* last = m_pSub;
    while (last && last->m_pPeer) last = last->m_pPeer;
    for (int i = 0; i < count; ++i) {
        if (!GetText(buffer, text)) return false;
        KeyValues* child = CreateKeyAfter(text, last);
        if (child == nullptr) return false;  // the key-name table is full
        last = child;
        unsigned char type;
        if (!GetBytes(buffer, &type, 1)) return false;
        child->m_iDataType = type;
        switch (type) {
            case TYPE_STRING:
                if (!GetText(buffer, text)) return false;
                child->SetStringValue(text);
                break;
            case TYPE_INT:
            case TYPE_FLOAT: {
                // A value cut off by the end of the data fails the load rather than reading as 0.
                uint32_t bits;
                if (!GetU32(buffer, bits)) return false;
                std::memcpy(&child->m_iValue, &bits, sizeof bits);
                // The number also gets its text, as a number read from text has: every writer takes the keys that
                // hold a text, so a tree read here is written whole again.
                char number[kvnum::kFormatSize];
                if (type == TYPE_INT) {
                    kvnum::FormatInt(number, child->m_iValue);
                    child->SetStringValue(number);
                } else {
                    const std::string kept = kvnum::FloatText(nullptr, child->m_flValue);
                    if (kept.empty()) kvnum::FormatFloat(number, child->m_flValue);
                    child->SetStringValue(kept.empty() ? number : kept.c_str());
                }
                break;
            }
            default:
                return false;  // the child keeps the refused type
        }
    }
    return true;
}

bool KeyValues::LoadFromLmtBuffer(const void* data, int size) {
    CUtlBuffer buffer(data, size, false);
    return LoadFromLmtBuffer(buffer);
}
