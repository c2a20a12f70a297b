/*
 * Converts a model's choice of body parts and skins between a text of names and a compact byte
 * buffer, and expands the buffer into a list of layers. SetBodySkin takes the text, has
 * CodeBodySkin pack it into m_Coded, then has SetCodedBodySkin check that buffer and fill the
 * layers. Going the other way, SetCodedBodySkin accepts foreign bytes and empties the text, which
 * GetBodySkin rebuilds when next asked. The buffer is a count byte followed by records of two
 * possible sizes, so its readers walk it from the start.
 */
#include "models/bodyskin.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "studioanim.h"

namespace {

// The group name is the first four characters of the ten-character sub-model name, not a separate
// part of the token.
constexpr int kGroupNameLength = 4;
constexpr int kSubModelNameLength = 10;
constexpr int kFieldLength = 4;
// The lowest and highest values that "%4d" can print in four characters.
constexpr int kFieldMin = -999;
constexpr int kFieldMax = 9999;

// Thousandths of a decimal value as one four-character field.
int Thousandths(double value) {
    // 1.5 becomes 1500 and 0.0004 becomes 0, as fractions are cut off. 12.0 is held at 9999 and
    // -2.0 at -999.
    const double t = value * 1000.0;
    if (!(t > kFieldMin)) {  // NaN too
        return t != t ? 0 : kFieldMin;
    }
    return t < kFieldMax ? int(t) : kFieldMax;
}

// Pads with spaces on the left, so 25 is stored as two spaces and "25", which atoi skips on
// reading. No terminator is stored. Values must lie within kFieldMin and kFieldMax or digits are
// cut off.
void WriteField(char* at, int value) {
    char text[kFieldLength + 1];
    std::snprintf(text, sizeof text, "%4d", value);
    std::memcpy(at, text, kFieldLength);
}

// atoi of exactly four characters (the fields are not terminated).
int ReadField(const char* at) {
    char text[kFieldLength + 1];
    std::memcpy(text, at, kFieldLength);
    text[kFieldLength] = '\0';
    return std::atoi(text);
}

// One entry of the coded buffer: three id bytes, then a, then b and c only when a is not 0.
struct Record {
    int group, subModel, skin;
    int a, b, c;  // thousandths
};

// The record at offset of a buffer of length bytes; its size, or 0 when it does not fit.
int ReadRecord(const char* coded, int offset, int length, Record& r) {
    if (offset + CBodySkin::kPlainRecordSize > length) {
        return 0;
    }
    // Read as unsigned so that ids from 128 to 255 do not come back negative.
    const auto* u = reinterpret_cast<const unsigned char*>(coded + offset);
    r.group = u[0];
    r.subModel = u[1];
    r.skin = u[2];
    r.a = ReadField(coded + offset + 3);
    r.b = r.c = 0;
    // A zero here marks the short form: what follows belongs to the next record, so b and c must
    // not be read.
    if (r.a == 0) {
        return CBodySkin::kPlainRecordSize;
    }
    if (offset + CBodySkin::kScrollRecordSize > length) {
        return 0;
    }
    r.b = ReadField(coded + offset + 7);
    r.c = ReadField(coded + offset + 11);
    return CBodySkin::kScrollRecordSize;
}

// Appends r at offset when it fits in the coded buffer; the new offset, or offset when it does not fit.
int WriteRecord(char* coded, int offset, const Record& r) {
    // Must make the same choice as ReadRecord, or each later record would be read from the wrong
    // offset.
    const int size = r.a != 0 ? CBodySkin::kScrollRecordSize : CBodySkin::kPlainRecordSize;
    if (offset + size > CBodySkin::kCodedSize) {
        return offset;
    }
    char* at = coded + offset;
    at[0] = char(r.group);
    at[1] = char(r.subModel);
    at[2] = char(r.skin);
    WriteField(at + 3, r.a);
    if (r.a != 0) {
        WriteField(at + 7, r.b);
        WriteField(at + 11, r.c);
    }
    return offset + size;
}

// The total length of a checked buffer (count, then records), or 0 when the count is not positive or a record does
// not fit length.
int CheckedLength(const char* coded, int length) {
    if (coded == nullptr || length < 1) {
        return 0;
    }
    // Read as signed, so a first byte above 127 counts as negative and is refused. Loops over
    // m_Coded[0] rely on this check having passed.
    const int count = static_cast<signed char>(coded[0]);
    if (count <= 0) {
        return 0;
    }
    int offset = 1;
    for (int i = 0; i < count; ++i) {
        Record r;
        const int size = ReadRecord(coded, offset, length, r);
        if (size == 0) {
            return 0;
        }
        offset += size;
    }
    return offset;
}

// Parses one token of the text into r (group, sub-model name, skin, numbers); false when it is skipped.
bool ParseToken(const char* token, int length, const studiohdr_t* hdr, Record& r, char* subModelName) {
    // A token is a ten-character name, an optional skin digit and up to three numbers. For
    // "head_part12~1.5~0.25" the group is "head", the sub-model "head_part1", the skin 2, and the
    // numbers 1500, 250 and 0. The caller fills in r.subModel.
    int nameLength = 0;
    while (nameLength < length && token[nameLength] != '~') {
        ++nameLength;
    }
    // Also what keeps the fixed-length copies below inside the token.
    if (nameLength != kSubModelNameLength && nameLength != kSubModelNameLength + 1) {
        return false;
    }
    char groupName[kGroupNameLength + 1];
    std::memcpy(groupName, token, kGroupNameLength);
    groupName[kGroupNameLength] = '\0';
    r.group = StudioFindBodygroupByName(hdr, groupName);
    if (r.group < 0) {
        return false;
    }
    std::memcpy(subModelName, token, kSubModelNameLength);
    subModelName[kSubModelNameLength] = '\0';
    const char skinChar = nameLength > kSubModelNameLength ? token[kSubModelNameLength] : '0';
    r.skin = std::isdigit(static_cast<unsigned char>(skinChar)) ? skinChar - '0' : 0;

    // The numbers after '~', as written; missing ones are 0.
    double values[3] = {0, 0, 0};
    int at = nameLength;
    for (double& v : values) {
        if (at >= length || token[at] != '~') {
            break;
        }
        ++at;
        char number[32];
        int n = 0;
        // Characters beyond the 31 that fit are skipped but still consumed, so the next '~' is
        // found.
        while (at < length && token[at] != '~') {
            if (n + 1 < int(sizeof number)) number[n++] = token[at];
            ++at;
        }
        number[n] = '\0';
        v = std::strtod(number, nullptr);
    }
    r.a = Thousandths(values[0]);
    // A record with a equal to 0 has no room for b and c, so they are dropped here as well.
    r.b = r.a != 0 ? Thousandths(values[1]) : 0;
    r.c = r.a != 0 ? Thousandths(values[2]) : 0;
    return true;
}

}  // namespace

bool CBodySkin::SetBodySkin(const char* text, int resolveSubModels, const studiohdr_t* hdr,
                            CUtlVector<SubBodyGroup_t>& layers) {
    if (text == nullptr) {
        // An empty text makes CodeBodySkin write one default record for each body group.
        m_szText[0] = '\0';
    } else if (text != m_szText) {
        std::strncpy(m_szText, text, kTextSize - 1);
        m_szText[kTextSize - 1] = '\0';
    }
    // Must run before the layers are replaced: with resolveSubModels at 0 it takes the sub-models
    // from the old layers.
    CodeBodySkin(resolveSubModels, hdr, layers);
    // Passing the member buffer itself makes the callee keep the text just set.
    return SetCodedBodySkin(m_Coded, kCodedSize, layers);
}

const char* CBodySkin::GetBodySkin(const studiohdr_t* hdr) {
    if (m_szText[0] == '\0') {
        DecodeBodySkin(hdr);
    }
    return m_szText;
}

void CBodySkin::CodeBodySkin(int resolveSubModels, const studiohdr_t* hdr, const CUtlVector<SubBodyGroup_t>& layers) {
    // Built aside and copied over whole, so no bytes of an older, longer coding remain behind the
    // new records.
    char coded[kCodedSize] = {};
    int count = 0;
    int offset = 1;
    auto add = [&](const Record& r) {
        if (count >= kMaxRecords) return;
        const int next = WriteRecord(coded, offset, r);
        // An unchanged offset means the record did not fit. It is not counted, but a shorter one
        // after it may still go in.
        if (next != offset) {
            offset = next;
            ++count;
        }
    };
    if (m_szText[0] == '\0') {
        for (int g = 0; g < StudioGetNumBodyGroups(hdr); ++g) {
            add({g, 0, 0, 0, 0, 0});
        }
    } else {
        const char* p = m_szText;
        while (*p != '\0') {
            while (*p == '*') ++p;
            const char* token = p;
            while (*p != '\0' && *p != '*') ++p;
            Record r;
            char subModelName[kSubModelNameLength + 1];
            // An empty token arises only from '*' characters at the end of the text, where the
            // outer loop then stops.
            if (p == token || !ParseToken(token, int(p - token), hdr, r, subModelName)) {
                continue;
            }
            if (resolveSubModels != 0) {
                r.subModel = StudioFindBodygroupPartByName(hdr, r.group, subModelName);
                if (r.subModel < 0) continue;
            } else {
                r.subModel = 0;
                // Searched from the tail, so the last layer of a group wins; a group without a
                // layer keeps sub-model 0.
                for (int i = layers.Count() - 1; i >= 0; --i) {
                    if (layers[i].bodyGroup == r.group) {
                        r.subModel = layers[i].subModel;
                        break;
                    }
                }
            }
            // One byte each: a group or sub-model beyond 255 cannot be coded.
            if (r.group > 255 || r.subModel < 0 || r.subModel > 255) continue;
            add(r);
        }
    }
    coded[0] = char(count);
    std::memcpy(m_Coded, coded, kCodedSize);
}

void CBodySkin::DecodeBodySkin(const studiohdr_t* hdr) {
    char text[kTextSize] = {};
    int used = 0;
    const int length = CheckedLength(m_Coded, kCodedSize);
    int offset = 1;
    for (int i = 0; length > 0 && i < m_Coded[0]; ++i) {
        Record r;
        offset += ReadRecord(m_Coded, offset, kCodedSize, r);
        const char* name = StudioGetBodygroupPartName(hdr, r.group, r.subModel);
        // Two characters for "**" except before the first name, plus one for the skin digit: a
        // ten-character name takes 11, and 13 when it is not the first.
        const int need = (i > 0 ? 2 : 0) + int(std::strlen(name)) + 1;
        // Stops before a name that would be cut short, keeping one byte for the terminator.
        if (used + need > kTextSize - 1) {
            break;
        }
        used += std::snprintf(text + used, size_t(kTextSize - used), "%s%s0", i > 0 ? "**" : "", name);
    }
    std::memcpy(m_szText, text, kTextSize);
}

// Nothing is changed until the whole buffer has passed the check, so on false the text, the coding
// and the layers are as before.
bool CBodySkin::SetCodedBodySkin(const char* coded, int length, CUtlVector<SubBodyGroup_t>& layers) {
    if (length > kCodedSize) {
        length = kCodedSize;
    }
    const int total = CheckedLength(coded, length);
    if (total == 0) {
        return false;
    }
    if (coded != m_Coded) {
        std::memset(m_Coded, 0, kCodedSize);
        std::memcpy(m_Coded, coded, size_t(total));
        // The old text no longer describes the new bytes; emptying it makes GetBodySkin decode
        // them.
        m_szText[0] = '\0';
    }
    layers.RemoveAll();
    int offset = 1;
    for (int i = 0; i < m_Coded[0]; ++i) {
        Record r;
        offset += ReadRecord(m_Coded, offset, total, r);
        SubBodyGroup_t layer;
        layer.subModel = r.subModel;
        layer.bodyGroup = r.group;
        layer.skin = r.skin;
        // Back from thousandths: 1500 becomes 1.5.
        layer.scrollOn = float(r.a) * 0.001f;
        layer.uSpeed = float(r.b) * 0.001f;
        layer.vSpeed = float(r.c) * 0.001f;
        layers.AddToTail(layer);
    }
    return true;
}

int CBodySkin::GetCodedBodySkinBufferLen() const {
    return CheckedLength(m_Coded, kCodedSize);
}

int CBodySkin::GetCodedBodySkinBuffer(void* dst, int len) const {
    const int length = GetCodedBodySkinBufferLen();
    // All or nothing: a destination that is too small gets no bytes. The result is also 0 when
    // there is no valid coding.
    if (dst == nullptr || len <= 0 || len < length) {
        return 0;
    }
    std::memcpy(dst, m_Coded, size_t(length));
    return length;
}

void CBodySkin::Clear() {
    m_szText[0] = '\0';
    // A zero count fails CheckedLength, so a cleared object reports a buffer length of 0.
    std::memset(m_Coded, 0, kCodedSize);
}
