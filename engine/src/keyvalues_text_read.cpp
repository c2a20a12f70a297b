// The key-value text reader: tokens, the top level with its includes, and section bodies.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/keyvalues.h"
#include "engine/lazymutex.h"
#include "engine/spew.h"
#include "engine/strtools.h"
#include "keyvalues_internal.h"
#include "platform/codepage.h"

namespace {

// The token area: the last token read, at most 1,023 bytes and a terminator. Used under the load lock only.
constexpr int kTokenSize = 1024;
char g_Token[kTokenSize];
size_t g_TokenLength = 0;  // of the token in g_Token

// The bytes that end a bare run (NUL, white space, '"', braces, and bytes 0x80 and up, which may lead a double-byte
// pair), so that a run of ordinary bytes costs one table look-up a byte.
struct BareRunEnds {
    bool of[256];
    constexpr BareRunEnds() : of() {
        for (int c = 0; c < 256; ++c) of[c] = c <= 32 || c == '"' || c == '{' || c == '}' || c >= 0x80;
    }
};
constexpr BareRunEnds kBareRunEnds;

// The bytes of the 16-byte block at b that end a quoted run, as a bit mask: NUL, '"', bytes 0x80 and up, and '\\'
// when escapes are on (backslash is then the backslash byte, else 0, which NUL already stands for).
__attribute__((no_sanitize_address)) inline unsigned QuotedRunEnds(const unsigned char* b, __m128i backslash) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                                      _mm_cmpeq_epi8(v, backslash));
    return static_cast<unsigned>(_mm_movemask_epi8(hits) | _mm_movemask_epi8(v));  // the sign bit: 0x80 and up
}

// The first byte at or after p that ends a quoted run (p's text is NUL-terminated), sixteen bytes at a time. The
// blocks are aligned, so none reaches into a page the text does not touch; the bytes of the last block past the NUL
// are read but never used, which the address sanitizer would take for an overflow.
__attribute__((no_sanitize_address)) const unsigned char* QuotedRunEnd(const unsigned char* p, bool escapes) {
    const __m128i backslash = _mm_set1_epi8(escapes ? '\\' : '\0');
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    const unsigned misalign = static_cast<unsigned>(address & 15);
    const auto* block = reinterpret_cast<const unsigned char*>(address - misalign);
    unsigned ends = QuotedRunEnds(block, backslash) & (0xFFFFu << misalign);
    while (ends == 0) {
        block += 16;
        ends = QuotedRunEnds(block, backslash);
    }
    return block + __builtin_ctz(ends);
}

// Sections nest at most this deep; deeper text ends the load (the reader keeps no recursion, but a tree deeper than
// this would only be a sign of garbage).
constexpr size_t kMaxSectionDepth = 256;

// A lead byte of the code page whose next byte is its trail byte (every code page's trail bytes are 0x40 and up):
// the pair is taken as it stands, so a trail byte is never an escape, a quote or a brace.
bool IsDoubleByte(const unsigned char* p) {
    return p[0] >= 0x80 && p[1] >= 0x40 && plat::IsLeadByte(p[0]);
}

bool IsBare(const char* token, bool quoted, char c) {
    return !quoted && token[0] == c && token[1] == '\0';
}

const char* EndOfText(const char* p) {
    return p + std::strlen(p);
}

}  // namespace

namespace kvload {

LazyMutex& LoadLock() {
    static LazyMutex s_Lock;
    return s_Lock;
}

namespace {
std::string& CurrentName() {
    static std::string s_Name = "unknown";
    return s_Name;
}
}  // namespace

const char* CurrentFileName() {
    return CurrentName().c_str();
}

void SetCurrentFileName(const char* name) {
    CurrentName() = name ? name : "";
}

}  // namespace kvload

const char* KeyValues::ReadToken(const char** cursor, bool& quoted) {
    quoted = false;
    if (cursor == nullptr || *cursor == nullptr) return nullptr;
    const auto* p = reinterpret_cast<const unsigned char*>(*cursor);

    // White space and "//" comments (the newline that ends a comment is consumed).
    for (;;) {
        while (*p >= 1 && *p <= 32) ++p;
        if (*p == '\0') {
            *cursor = reinterpret_cast<const char*>(p);
            return nullptr;
        }
        if (p[0] != '/' || p[1] != '/') break;
        while (*p != '\0' && *p != '\n') ++p;
        if (*p == '\n') ++p;
    }

    if (*p == '{' || *p == '}') {
        g_Token[0] = static_cast<char>(*p);
        g_Token[1] = '\0';
        g_TokenLength = 1;
        *cursor = reinterpret_cast<const char*>(p + 1);
        return g_Token;
    }

    int length = 0;
    bool overflow = false;
    auto put = [&](unsigned char c) {
        if (length < kTokenSize - 1) {
            g_Token[length++] = static_cast<char>(c);
        } else {
            overflow = true;
        }
    };
    // Copies a run of ordinary bytes at once.
    auto putRun = [&](const unsigned char* from, const unsigned char* to) {
        const int n = static_cast<int>(to - from);
        const int room = kTokenSize - 1 - length;
        if (n > room) overflow = true;
        const int take = n > room ? room : n;
        std::memcpy(g_Token + length, from, static_cast<size_t>(take));
        length += take;
    };
    const bool escapes = m_bHasEscapeSequences;
    if (*p == '"') {
        quoted = true;
        ++p;
        for (;;) {
            const unsigned char* run = p;
            p = QuotedRunEnd(p, escapes);
            putRun(run, p);
            const unsigned char c = *p;
            if (c == '\0') {
                DevSpewMessage(1, "KeyValues::ReadToken unexpected EOF in quoted string in file %s.\n",
                               kvload::CurrentFileName());
                *cursor = reinterpret_cast<const char*>(p);
                return nullptr;
            }
            if (c == '"') {
                ++p;
                break;
            }
            if (IsDoubleByte(p)) {
                put(p[0]);
                put(p[1]);
                p += 2;
                continue;
            }
            if (c != '\\' || !escapes) {
                put(c);
                ++p;
                continue;
            }
            const unsigned char e = p[1];
            switch (e) {
                case '\0':
                    DevSpewMessage(1, "KeyValues::ReadToken unexpected EOF after \\ in file %s.\n",
                                   kvload::CurrentFileName());
                    *cursor = reinterpret_cast<const char*>(p + 1);
                    return nullptr;
                case 'n':
                    put('\n');
                    break;
                case 't':
                    put('\t');
                    break;
                case '\\':
                case '"':
                    put(e);
                    break;
                default:
                    DevSpewMessage(1, "KeyValues::ReadToken illegal character after \\ in file %s.\n",
                                   kvload::CurrentFileName());
                    if (IsDoubleByte(p + 1)) {
                        put(e);
                        put(p[2]);
                        ++p;
                    } else {
                        put(e);
                    }
                    break;
            }
            p += 2;
        }
    } else {
        for (;;) {
            const unsigned char* run = p;
            while (!kBareRunEnds.of[*p]) ++p;
            putRun(run, p);
            if (*p <= 32 || *p == '"' || *p == '{' || *p == '}') break;
            if (IsDoubleByte(p)) {
                put(p[0]);
                put(p[1]);
                p += 2;
            } else {
                put(*p++);
            }
        }
    }
    if (overflow) {
        // Refused whole: a token cut to the area would name another key. The load ends here.
        DevSpewMessage(1, "KeyValues::ReadToken overflow (>%i) in file %s.\n", kTokenSize, kvload::CurrentFileName());
        *cursor = EndOfText(reinterpret_cast<const char*>(p));
        return nullptr;
    }
    g_Token[length] = '\0';
    g_TokenLength = static_cast<size_t>(length);
    *cursor = reinterpret_cast<const char*>(p);
    return g_Token;
}

void KeyValues::SetValueFromText(const char* text, size_t length) {
    SetStringValue(text, length);
    // The real conversion is made only when the text is a float: the end of its form decides that.
    const char* intEnd;
    const int32_t integer = kvnum::ParseInt(text, &intEnd);
    const char* realEnd = kvnum::RealEnd(text);
    m_pValue = nullptr;
    if (*text != '\0' && *realEnd == '\0' && realEnd > intEnd) {
        m_flValue = kvnum::ToFloat(kvnum::ParseReal(text, &realEnd));
        m_iDataType = TYPE_FLOAT;
    } else if (*text != '\0' && *intEnd == '\0' && intEnd > text) {
        m_iValue = integer;
        m_iDataType = TYPE_INT;
    } else {
        m_iDataType = TYPE_STRING;
    }
}

bool KeyValues::LoadFromBuffer(const char* resourceName, const char* buffer, IBaseFileSystem* fs, const char* pathID) {
    LazyMutexLock lock(kvload::LoadLock());
    if (resourceName == nullptr) resourceName = "";
    CUtlVector<KeyValues*> includedKeys;
    KeyValues* previous = nullptr;
    const char* cursor = buffer;
    for (;;) {
        bool quoted;
        const char* token = ReadToken(&cursor, quoted);
        if (token == nullptr || *token == '\0') break;

        if (StrICmp(token, "#include") == 0) {
            token = ReadToken(&cursor, quoted);
            if (token == nullptr || *token == '\0') {
                DevSpewMessage1("KeyValues::LoadFromBuffer: #include is NULL in file %s\n", resourceName);
            } else {
                const std::string includeName = token;  // the token area is reused by the included load
                ParseIncludedKeys(resourceName, includeName.c_str(), fs, pathID, includedKeys);
            }
            continue;
        }

        KeyValues* current = this;
        if (previous == nullptr) {
            SetName(token);
        } else {
            current = new KeyValues(token);
            current->m_bHasEscapeSequences = m_bHasEscapeSequences;
            // Inserted after the previous top-level key; peers this node had before stay after the loaded ones.
            KeyValues* rest = previous->m_pPeer;
            previous->LinkPeer(current);
            current->LinkPeer(rest);
        }
        token = ReadToken(&cursor, quoted);
        if (token != nullptr && IsBare(token, quoted, '{')) {
            current->RecursiveLoadFromBuffer(resourceName, &cursor);
        } else {
            DevSpewMessage(1, "KeyValues::LoadFromBuffer: missing { in %s\n", resourceName);
        }
        previous = current;
    }
    AppendIncludedKeys(includedKeys);
    return true;
}

void KeyValues::RecursiveLoadFromBuffer(const char* /*resourceName*/, const char** cursor) {
    // Sections are read with a stack of open bodies instead of recursion; structural errors end a body silently.
    struct Body {
        KeyValues* node;
        KeyValues* last;  // its last child, so appending costs nothing
    };
    KeyValues* last = m_pSub;
    while (last && last->m_pPeer) last = last->m_pPeer;
    std::vector<Body> open{{this, last}};
    while (!open.empty()) {
        Body& body = open.back();
        bool quoted;
        const char* token = body.node->ReadToken(cursor, quoted);
        if (token == nullptr || *token == '\0' || IsBare(token, quoted, '}')) {
            open.pop_back();
            continue;
        }
        KeyValues* child = body.node->CreateKeyAfter(token, body.last);
        if (child == nullptr) {
            // The key-name table is full: nothing more can be stored, so the load ends here.
            *cursor = EndOfText(*cursor);
            return;
        }
        body.last = child;

        token = child->ReadToken(cursor, quoted);
        if (token == nullptr || IsBare(token, quoted, '}')) {
            open.pop_back();
        } else if (IsBare(token, quoted, '{')) {
            if (open.size() >= kMaxSectionDepth) {
                *cursor = EndOfText(*cursor);
                return;
            }
            open.push_back({child, nullptr});
        } else {
            child->SetValueFromText(token, g_TokenLength);
        }
    }
}

void KeyValues::AppendIncludedKeys(CUtlVector<KeyValues*>& includedKeys) {
    if (includedKeys.Count() == 0) return;
    KeyValues* last = this;
    for (KeyValues* root : includedKeys) {
        while (last->m_pPeer) last = last->m_pPeer;
        last->LinkPeer(root);
    }
}
