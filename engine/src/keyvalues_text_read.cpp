// The key-value text reader: tokens, the top level with its includes, and section bodies.
#include <emmintrin.h>

#include <cstdint>
#include <cstring>
#include <new>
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
// Inlined into the reader where the address sanitizer is off (a sanitized caller cannot inline an unsanitized
// function).
#if defined(__SANITIZE_ADDRESS__)
#define KV_SCAN_INLINE
#else
#define KV_SCAN_INLINE __attribute__((always_inline)) inline
#endif

__attribute__((no_sanitize_address)) KV_SCAN_INLINE unsigned QuotedRunEnds(const unsigned char* b, __m128i backslash) {
    const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(b));
    const __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()),
                                                   _mm_cmpeq_epi8(v, _mm_set1_epi8('"'))),
                                      _mm_cmpeq_epi8(v, backslash));
    return static_cast<unsigned>(_mm_movemask_epi8(hits) | _mm_movemask_epi8(v));  // the sign bit: 0x80 and up
}

// Whether the n bytes from the 16-byte block of address on lie in its page (pages are 4 KB or a multiple of it): a
// read there cannot fault, whatever the text's own end.
__attribute__((always_inline)) inline bool InPage(uintptr_t address, unsigned n) {
    return (address & 4095) <= 4096 - n;
}

// The first byte at or after p that ends a quoted run (p's text is NUL-terminated), sixteen bytes at a time. The
// blocks are aligned, so none reaches into a page the text does not touch; the bytes of the last block past the NUL
// are read but never used, which the address sanitizer would take for an overflow.
__attribute__((no_sanitize_address)) KV_SCAN_INLINE const unsigned char* QuotedRunEnd(const unsigned char* p,
                                                                                      bool escapes) {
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

// The first byte at or after p that is not white space (bytes 1 to 32): the run is most often one to three bytes,
// found by one look at sixteen when they lie in p's page (read past the NUL as above), else byte by byte.
__attribute__((no_sanitize_address)) KV_SCAN_INLINE const unsigned char* SkipWhiteSpace(const unsigned char* p) {
    const uintptr_t address = reinterpret_cast<uintptr_t>(p);
    if (__builtin_expect(InPage(address, 16), 1)) {
        // White space is the byte minus one below 32 (unsigned): its minimum with 31 is itself.
        const __m128i less = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), _mm_set1_epi8(1));
        const unsigned other =
            ~static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(less, _mm_set1_epi8(31)), less))) &
            0xFFFFu;
        if (__builtin_expect(other != 0, 1)) return p + __builtin_ctz(other);
        p += 16;
    }
    while (static_cast<unsigned char>(*p - 1) < 32) ++p;
    return p;
}

// Sections nest at most this deep; deeper text ends the load (the reader keeps no recursion, but a tree deeper than
// this would only be a sign of garbage).
constexpr size_t kMaxSectionDepth = 256;

// A lead byte of the code page whose next byte is its trail byte (every code page's trail bytes are 0x40 and up):
// the pair is taken as it stands, so a trail byte is never an escape, a quote or a brace.
bool IsDoubleByte(const unsigned char* p) {
    return p[0] >= 0x80 && p[1] >= 0x40 && plat::IsLeadByte(p[0]);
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

// Inlined into the section reader, which calls it twice a key.
__attribute__((always_inline)) inline bool KeyValues::NextToken(const char** cursor, Token& token) {
    token.quoted = false;
    if (cursor == nullptr || *cursor == nullptr) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(*cursor);

    // White space (bytes 1 to 32) and "//" comments (the newline that ends a comment is consumed).
    for (;;) {
        p = SkipWhiteSpace(p);
        if (*p == '\0') {
            *cursor = reinterpret_cast<const char*>(p);
            return false;
        }
        if (p[0] != '/' || p[1] != '/') break;
        while (*p != '\0' && *p != '\n') ++p;
        if (*p == '\n') ++p;
    }

    const unsigned char* start = p;
    if (*p == '{' || *p == '}') {
        ++p;
    } else if (*p == '"') {
        token.quoted = true;
        const bool escapes = m_bHasEscapeSequences;
        ++start;
        p = start;
        for (;;) {
            p = QuotedRunEnd(p, escapes);
            if (*p == '"') break;
            if (*p == '\0') {
                DevSpewMessage(1, "KeyValues::ReadToken unexpected EOF in quoted string in file %s.\n",
                               kvload::CurrentFileName());
                *cursor = reinterpret_cast<const char*>(p);
                return false;
            }
            if (*p == '\\' && escapes) {
                // An escape changes the bytes: the token is made in the token area.
                *cursor = reinterpret_cast<const char*>(start - 1);
                bool quoted;
                const char* text = ReadTokenCopy(cursor, quoted);
                if (text == nullptr) return false;
                token.text = text;
                token.length = g_TokenLength;
                return true;
            }
            p += IsDoubleByte(p) ? 2 : 1;  // a byte 0x80 or above, with its trail byte when it leads a pair
        }
        token.text = reinterpret_cast<const char*>(start);
        token.length = static_cast<size_t>(p - start);
        *cursor = reinterpret_cast<const char*>(p + 1);
        return CheckTokenLength(cursor, token);
    } else {
        for (;;) {
            while (!kBareRunEnds.of[*p]) ++p;
            if (*p <= 32 || *p == '"' || *p == '{' || *p == '}') break;
            p += IsDoubleByte(p) ? 2 : 1;
        }
    }
    token.text = reinterpret_cast<const char*>(start);
    token.length = static_cast<size_t>(p - start);
    *cursor = reinterpret_cast<const char*>(p);
    return CheckTokenLength(cursor, token);
}

bool KeyValues::CheckTokenLength(const char** cursor, const Token& token) {
    if (token.length < static_cast<size_t>(kTokenSize)) return true;
    // Refused whole: a token cut to the area would name another key. The load ends here.
    DevSpewMessage(1, "KeyValues::ReadToken overflow (>%i) in file %s.\n", kTokenSize, kvload::CurrentFileName());
    *cursor = EndOfText(*cursor);
    return false;
}

const char* KeyValues::TokenText(const Token& token) {
    if (token.text != g_Token) {
        std::memcpy(g_Token, token.text, token.length);
        g_Token[token.length] = '\0';
        g_TokenLength = token.length;
    }
    return g_Token;
}

const char* KeyValues::ReadToken(const char** cursor, bool& quoted) {
    Token token;
    const bool found = NextToken(cursor, token);
    quoted = token.quoted;
    return found ? TokenText(token) : nullptr;
}

// The copying reader of a quoted token at *cursor (its opening quote): the token goes into the token area, escapes
// and all. Only tokens that hold an escape take this way; NextToken hands the others out in place.
const char* KeyValues::ReadTokenCopy(const char** cursor, bool& quoted) {
    quoted = false;
    const auto* p = reinterpret_cast<const unsigned char*>(*cursor);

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

namespace {

// The first and the last sizeof(Word) bytes of n (sizeof(Word) to 2 * sizeof(Word)) copied as two words.
template <class Word>
__attribute__((always_inline)) inline void CopyEnds(char* out, const char* text, size_t n) {
    Word a, b;
    std::memcpy(&a, text, sizeof(Word));
    std::memcpy(&b, text + n - sizeof(Word), sizeof(Word));
    std::memcpy(out, &a, sizeof(Word));
    std::memcpy(out + n - sizeof(Word), &b, sizeof(Word));
}

// Copies length bytes (at most 31) from text to out with a few word moves that read and write only those bytes,
// instead of a call of the library's copy for a length it cannot know.
__attribute__((always_inline)) inline void CopyShort(char* out, const char* text, size_t length) {
    if (length >= 16) {
        CopyEnds<__m128i>(out, text, length);
    } else if (length >= 8) {
        CopyEnds<uint64_t>(out, text, length);
    } else if (length >= 4) {
        CopyEnds<uint32_t>(out, text, length);
    } else if (length > 0) {
        out[0] = text[0];
        out[length / 2] = text[length / 2];
        out[length - 1] = text[length - 1];
    }
}

// The plain forms most numbers of a file take, classified in one pass: an optional '-', digits, and for a real a
// '.' with digits after it, up to the end of the text. An integer of up to 9 digits, or a real of up to 15 digits
// (exact as a double, and one division by an exact power of ten rounds it correctly), gets its value here; the
// result is then what the integer and real conversions give. False for any other text, which the conversions
// classify.
constexpr double kTenths[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
__attribute__((always_inline)) inline bool PlainNumber(const char* text, int& type, int32_t& integer, float& real) {
    const char* p = text;
    const bool negative = *p == '-';
    p += negative;
    uint64_t digits = 0;
    const char* first = p;
    while (static_cast<unsigned char>(*p - '0') < 10) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
    const size_t whole = static_cast<size_t>(p - first);
    if (*p == '\0') {
        if (whole == 0 || whole > 9) return false;
        integer = negative ? -static_cast<int32_t>(digits) : static_cast<int32_t>(digits);
        type = KeyValues::TYPE_INT;
        return true;
    }
    if (*p != '.') return false;
    const char* fraction = ++p;
    while (static_cast<unsigned char>(*p - '0') < 10) digits = digits * 10 + static_cast<unsigned>(*p++ - '0');
    const size_t decimals = static_cast<size_t>(p - fraction);
    if (*p != '\0' || whole + decimals == 0 || whole + decimals > 15) return false;
    double value = static_cast<double>(digits) / kTenths[decimals];
    if (negative) value = -value;
    real = static_cast<float>(value);  // within the float range: at most 15 digits
    type = KeyValues::TYPE_FLOAT;
    return true;
}

}  // namespace

__attribute__((always_inline)) inline KeyValues::KeyValues(int keySymbol, bool escapes, KeyValues* linkedFrom)
    : m_iKeyName(keySymbol),
      m_iDataType(TYPE_NONE),
      m_bHasEscapeSequences(escapes),
      m_TextPlace(kNoText),
      m_pValue(nullptr),
      m_pPeer(nullptr),
      m_pSub(nullptr),
      m_pLinkedFrom(linkedFrom),
      m_pRare(nullptr) {}

__attribute__((always_inline)) inline void KeyValues::SetValueFromText(const char* text, size_t length) {
    if (length < kInlineText) {
        CopyShort(m_InlineText, text, length);
        m_InlineText[length] = '\0';
        m_TextPlace = kTextInline;
        text = m_InlineText;
    } else {
        SetStringValue(text, length);
        text = Text();  // the node's own copy, terminated
    }
    // Only a text that starts with white space, a sign, a point or a digit can be a number; most values are names.
    const unsigned char first = static_cast<unsigned char>(*text);
    if (first == '\0' ||
        !(kvnum::IsSpace(first) || first == '+' || first == '-' || first == '.' || (first >= '0' && first <= '9'))) {
        m_iDataType = TYPE_STRING;
        return;
    }
    {
        int type;
        int32_t integer;
        float real;
        if (PlainNumber(text, type, integer, real)) {
            if (type == TYPE_INT) {
                m_iValue = integer;
            } else {
                m_flValue = real;
            }
            m_iDataType = type;
            return;
        }
    }
    // The real conversion is made only when the text is a float: the end of its form decides that.
    const char* intEnd;
    const int32_t integer = kvnum::ParseInt(text, &intEnd);
    if (*intEnd == '\0' && intEnd > text) {
        // The whole text is an integer; the real form cannot reach further.
        m_iValue = integer;
        m_iDataType = TYPE_INT;
        return;
    }
    const char* realEnd = kvnum::RealEnd(text);
    if (*realEnd == '\0' && realEnd > intEnd) {
        m_flValue = kvnum::ToFloat(kvnum::ParseReal(text, &realEnd));
        m_iDataType = TYPE_FLOAT;
    } else {
        m_iDataType = TYPE_STRING;
    }
}

namespace {

// A bare token of one character c; the "#include" token (any case).
template <class Token>
bool IsBare(const Token& token, char c) {
    return !token.quoted && token.length == 1 && token.text[0] == c;
}

template <class Token>
bool IsInclude(const Token& token) {
    return token.length == 8 && StrNICmp(token.text, "#include", 8) == 0;
}

}  // namespace

// A load takes a node per key: the blocks come from the pool kBatch at a time, and those not used go back at the end
// of the load. One stock serves the whole load, so the nodes are taken in the order the pool's list holds them (the
// order a tree freed before gave them back in), and a tree lies in memory in the order it is read and walked.
class KeyValues::NodeStock {
public:
    // runs: where the blocks handed out are recorded (nullptr: nowhere), as runs of the node pool's blocks.
    explicit NodeStock(std::vector<MemoryPoolRun>* runs = nullptr) : m_pRuns(runs) {}
    NodeStock(const NodeStock&) = delete;
    NodeStock& operator=(const NodeStock&) = delete;
    // The blocks not handed out go back as runs where they lie one after another, on top of the pool's runs, so
    // that the next load takes them in address order and its nodes lie in as few runs as this one's.
    ~NodeStock() {
        if (m_Next == m_Count) return;
        MemoryPoolRun runs[kBatch];
        size_t count = 0;
        const size_t size = BlockSize();
        for (int i = m_Next; i < m_Count; ++i) {
            char* block = static_cast<char*>(m_Blocks[i]);
            if (count > 0 && static_cast<char*>(runs[count - 1].first) + size_t(runs[count - 1].count) * size == block) {
                ++runs[count - 1].count;
            } else {
                runs[count++] = {block, 1};
            }
        }
        kvsys::GiveNodeRuns(runs, count);
    }

    // A block for one node; out of memory is a fatal error.
    __attribute__((always_inline)) void* Take() {
        if (m_Next == m_Count && !Refill()) return nullptr;
        return m_Blocks[m_Next++];
    }
    // Records the blocks handed out so far and stops recording.
    void EndRuns() {
        Record();
        m_pRuns = nullptr;
    }
    // The number of blocks handed out.
    size_t Handed() const { return m_Handed + size_t(m_Next); }

private:
    bool Refill() {
        Record();
        m_Handed += size_t(m_Next);
        m_Count = kvsys::TakeNodes(m_Blocks, kBatch);
        m_Next = 0;
        m_Recorded = 0;
        if (m_Count > 0) return true;
        SpewError("KeyValues: out of memory for a node of %d bytes\n", int(sizeof(KeyValues)));
        return false;
    }
    // The blocks handed out since the last record, appended to the runs (a block right after the last run's end
    // lengthens it).
    void Record() {
        if (m_pRuns == nullptr || m_Recorded >= m_Next) return;
        std::vector<MemoryPoolRun>& runs = *m_pRuns;
        if (runs.empty()) runs.push_back({m_Blocks[m_Recorded], 0});
        const size_t size = BlockSize();
        // The last run is lengthened in registers and written back when another starts.
        char* first = static_cast<char*>(runs.back().first);
        int count = runs.back().count;
        char* end = first + size_t(count) * size;
        for (; m_Recorded < m_Next; ++m_Recorded) {
            char* block = static_cast<char*>(m_Blocks[m_Recorded]);
            if (block == end) {
                ++count;
            } else {
                runs.back().count = count;
                runs.push_back({block, 1});
                count = 1;
            }
            end = block + size;
        }
        runs.back().count = count;
    }

    static constexpr int kBatch = 128;
    void* m_Blocks[kBatch];
    int m_Count = 0;
    int m_Next = 0;
    int m_Recorded = 0;
    size_t m_Handed = 0;
    // The pool's block size, asked once blocks were taken (so the pool exists).
    size_t BlockSize() {
        if (m_BlockSize == 0) m_BlockSize = size_t(kvsys::NodePool().BlockSize());
        return m_BlockSize;
    }

    std::vector<MemoryPoolRun>* m_pRuns;
    size_t m_BlockSize = 0;
};

bool KeyValues::LoadFromBuffer(const char* resourceName, const char* buffer, IBaseFileSystem* fs, const char* pathID) {
    LazyMutexLock lock(kvload::LoadLock());
    if (resourceName == nullptr) resourceName = "";
    // The reader names this node and links new nodes without the link functions.
    kvsys::TreesChanged();
    CUtlVector<KeyValues*> includedKeys;
    KeyValues* previous = nullptr;
    const char* cursor = buffer;
    // A node without children or peers keeps the blocks of its load, so that they can go back whole (see
    // KeepLoadedNodes).
    auto* loaded = m_pSub == nullptr && m_pPeer == nullptr ? new (std::nothrow) LoadedNodes : nullptr;
    NodeStock stock(loaded ? &loaded->m_Runs : nullptr);
    bool heapTexts = false;
    for (;;) {
        Token token;
        if (!NextToken(&cursor, token) || token.length == 0) break;

        if (IsInclude(token)) {
            if (!NextToken(&cursor, token) || token.length == 0) {
                DevSpewMessage1("KeyValues::LoadFromBuffer: #include is NULL in file %s\n", resourceName);
            } else {
                const std::string includeName(token.text, token.length);  // the included load reads other tokens
                ParseIncludedKeys(resourceName, includeName.c_str(), fs, pathID, includedKeys);
            }
            continue;
        }

        KeyValues* current = this;
        if (previous == nullptr) {
            m_iKeyName = kvsys::TopLevelKeySymbol(token.text, token.length);
        } else {
            current = ::new (stock.Take()) KeyValues(NoNameTag{});
            current->m_iKeyName = kvsys::TopLevelKeySymbol(token.text, token.length);
            current->m_bHasEscapeSequences = m_bHasEscapeSequences;
            // Inserted after the previous top-level key; peers this node had before stay after the loaded ones.
            KeyValues* rest = previous->m_pPeer;
            previous->LinkPeer(current);
            current->LinkPeer(rest);
        }
        if (NextToken(&cursor, token) && IsBare(token, '{')) {
            heapTexts |= current->ReadBody(&cursor, stock);
        } else {
            DevSpewMessage(1, "KeyValues::LoadFromBuffer: missing { in %s\n", resourceName);
        }
        previous = current;
    }
    AppendIncludedKeys(includedKeys);
    kvsys::TreesChanged();
    if (loaded != nullptr) {
        // Only a load that made every node of the tree and no heap text: included trees are loads of their own, and
        // a heap text must be freed by a walk. A small load gains little.
        stock.EndRuns();
        if (includedKeys.Count() == 0 && !heapTexts && stock.Handed() >= kKeepLoadedAfter) {
            loaded->m_Epoch = kvsys::SeenEpoch();
            KeepLoadedNodes(loaded);
        } else {
            delete loaded;
        }
    }
    return true;
}

__attribute__((always_inline)) inline KeyValues* KeyValues::CreateKeyFromToken(const Token& name, KeyValues* last,
                                                                             NodeStock& stock) {
    const int symbol = kvsys::KeySymbolInline(name.text, name.length);
    if (symbol < 0) return nullptr;  // the key-name table is full (logged by the table)
    void* memory = stock.Take();
    KeyValues* child = ::new (memory) KeyValues(symbol, m_bHasEscapeSequences, last ? last : this);
    if (last) {
        last->m_pPeer = child;
    } else {
        m_pSub = child;
    }
    return child;
}

void KeyValues::RecursiveLoadFromBuffer(const char* /*resourceName*/, const char** cursor) {
    kvsys::TreesChanged();  // the reader links new nodes without the link functions
    NodeStock stock;
    ReadBody(cursor, stock);
}

bool KeyValues::ReadBody(const char** cursor, NodeStock& stock) {
    // Sections are read with a stack of open bodies instead of recursion; structural errors end a body silently.
    struct Body {
        KeyValues* node;
        KeyValues* last;  // its last child, so appending costs nothing
    };
    KeyValues* last = m_pSub;
    while (last && last->m_pPeer) last = last->m_pPeer;
    Body inlineBodies[16];
    std::vector<Body> deeper;  // bodies past the 16th level
    size_t depth = 0;
    auto top = [&]() -> Body& { return depth <= 16 ? inlineBodies[depth - 1] : deeper[depth - 17]; };
    auto push = [&](Body body) {
        if (depth < 16) {
            inlineBodies[depth] = body;
        } else {
            deeper.push_back(body);
        }
        ++depth;
    };
    auto pop = [&] {
        if (depth > 16) deeper.pop_back();
        --depth;
    };
    push({this, last});
    bool heapTexts = false;
    while (depth > 0) {
        Body& body = top();
        Token token;
        if (!body.node->NextToken(cursor, token) || token.length == 0 || IsBare(token, '}')) {
            pop();
            continue;
        }
        KeyValues* child = body.node->CreateKeyFromToken(token, body.last, stock);
        if (child == nullptr) {
            // The key-name table is full: nothing more can be stored, so the load ends here.
            *cursor = EndOfText(*cursor);
            return heapTexts;
        }
        body.last = child;

        const bool value = child->NextToken(cursor, token);
        if (!value || IsBare(token, '}')) {
            pop();
        } else if (IsBare(token, '{')) {
            if (depth >= kMaxSectionDepth) {
                *cursor = EndOfText(*cursor);
                return heapTexts;
            }
            push({child, nullptr});
        } else {
            heapTexts |= token.length >= kInlineText;
            child->SetValueFromText(token.text, token.length);
        }
    }
    return heapTexts;
}

void KeyValues::AppendIncludedKeys(CUtlVector<KeyValues*>& includedKeys) {
    if (includedKeys.Count() == 0) return;
    KeyValues* last = this;
    for (KeyValues* root : includedKeys) {
        while (last->m_pPeer) last = last->m_pPeer;
        last->LinkPeer(root);
    }
}
