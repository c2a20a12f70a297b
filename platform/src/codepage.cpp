// Code-page conversions over glibc iconv.
//
// iconv descriptors carry conversion state and may not be shared between threads, so each thread keeps a small cache
// of its own, keyed by the pair of encoding names. The current code page is an interned, never-freed record reached
// through an atomic pointer, so a reader never sees a name that is being replaced. The double-byte pages known by name
// also get a decoding table, built from iconv on the first conversion from the page, that decodes valid text without
// iconv (codepage_table.h).
#include "platform/codepage.h"

#include "codepage_table.h"
#include "platform/threadslot.h"

#include <iconv.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <mutex>
#include <string>

namespace plat {

namespace {

constexpr const char* kDefaultCodePage = "CP936";
constexpr const char* kWide = "UTF-16LE";
constexpr const char* kUtf8 = "UTF-8";
constexpr const char* kProbe = "UTF-32LE";  // one character per four bytes: used to measure a character

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

struct CodePageInfo {
    explicit CodePageInfo(const char* page);

    std::string name;
    std::array<bool, 256> lead{};
    bool tabled = false;  // a page with a decoding table
    // The table once built (never freed: conversions on other threads may be using it); NoTable() when iconv could
    // not give one.
    mutable std::atomic<const codepage::DecodeTable*> table{nullptr};
};

using codepage::EqualNoCase;

// Lead bytes of the double-byte pages we know by name; any other page is probed through iconv: a byte that is an
// incomplete sequence on its own starts a multi-byte character.
void FillLeadBytes(CodePageInfo& info) {
    const char* n = info.name.c_str();
    auto range = [&info](int lo, int hi) {
        for (int c = lo; c <= hi; ++c) info.lead[size_t(c)] = true;
    };
    if (EqualNoCase(n, "CP936") || EqualNoCase(n, "GBK") || EqualNoCase(n, "CP949") || EqualNoCase(n, "CP950")) {
        range(0x81, 0xFE);
        return;
    }
    if (EqualNoCase(n, "CP932")) {
        range(0x81, 0x9F);
        range(0xE0, 0xFC);
        return;
    }
    iconv_t cd = iconv_open(kProbe, n);
    if (cd == kNoDescriptor) return;
    for (int c = 0; c < 256; ++c) {
        const char in = char(c);
        char out[16];
        const codepage::AloneResult r = codepage::ConvertAlone(cd, &in, 1, out, sizeof(out));
        if (!r.whole && r.err == EINVAL) info.lead[size_t(c)] = true;
    }
    iconv_close(cd);
}

CodePageInfo::CodePageInfo(const char* page) : name(page), tabled(codepage::HasDecodeTable(page)) {
    FillLeadBytes(*this);
}

std::mutex& InfoLock() {
    static std::mutex s;
    return s;
}

// Every code page ever set stays here, so pointers handed out by GetCodePage stay valid.
std::deque<CodePageInfo>& KnownPages() {
    static std::deque<CodePageInfo> s;
    return s;
}

const CodePageInfo& DefaultInfo() {
    static const CodePageInfo s(kDefaultCodePage);
    return s;
}

std::atomic<const CodePageInfo*> g_current{nullptr};

const CodePageInfo& Current() {
    const CodePageInfo* p = g_current.load(std::memory_order_acquire);
    return p ? *p : DefaultInfo();
}

const codepage::DecodeTable& NoTable() {
    static const codepage::DecodeTable s{};
    return s;
}

// The page's decoding table, built on first use (once per page and process: under a millisecond of iconv calls);
// nullptr for a page without one.
const codepage::DecodeTable* TableOf(const CodePageInfo& page) {
    if (!page.tabled) return nullptr;
    const codepage::DecodeTable* table = page.table.load(std::memory_order_acquire);
    if (table == nullptr) {
        static std::mutex s_BuildLock;
        std::lock_guard<std::mutex> lock(s_BuildLock);
        table = page.table.load(std::memory_order_relaxed);
        if (table == nullptr) {
            table = codepage::BuildDecodeTable(page.name.c_str());
            if (table == nullptr) table = &NoTable();
            page.table.store(table, std::memory_order_release);
        }
    }
    return table == &NoTable() ? nullptr : table;
}

// One cached descriptor and the replacement character in its target encoding. The names come from the constants above
// or from a page's record, which live as long as the process, so their pointers find the entry before any compare.
struct Converter {
    const char* fromKey = nullptr;
    const char* toKey = nullptr;
    std::string from;
    std::string to;
    iconv_t cd = kNoDescriptor;
    bool clean = true;  // in its initial state: every conversion ends with the call that resets it
    char question[8] = {'?'};  // '?' in the target encoding
    size_t questionSize = 1;
};

class ThreadConverters {
public:
    ThreadConverters() = default;
    ~ThreadConverters() {
        for (Converter& c : m_list) iconv_close(c.cd);
    }
    ThreadConverters(const ThreadConverters&) = delete;
    ThreadConverters& operator=(const ThreadConverters&) = delete;

    // nullptr when iconv does not know the pair. The entry stays valid until kMaxCached other pairs have been asked
    // for since: the list is kept in order of use and the least recently used pair is the one closed.
    Converter* Get(const char* from, const char* to) {
        if (!m_list.empty() && m_list.front().fromKey == from && m_list.front().toKey == to) return &m_list.front();
        auto found = m_list.end();
        for (auto it = m_list.begin(); it != m_list.end() && found == m_list.end(); ++it) {
            if (it->fromKey == from && it->toKey == to) found = it;
        }
        for (auto it = m_list.begin(); it != m_list.end() && found == m_list.end(); ++it) {
            if (it->from == from && it->to == to) found = it;
        }
        if (found != m_list.end()) {
            m_list.splice(m_list.begin(), m_list, found);
            return &m_list.front();
        }
        iconv_t cd = iconv_open(to, from);
        if (cd == kNoDescriptor) return nullptr;
        if (m_list.size() >= kMaxCached) {
            iconv_close(m_list.back().cd);
            m_list.pop_back();
        }
        m_list.emplace_front();
        Converter& c = m_list.front();
        c.fromKey = from;
        c.toKey = to;
        c.from = from;
        c.to = to;
        c.cd = cd;
        const std::string question = QuestionMark(to);
        c.questionSize = std::min(question.size(), sizeof(c.question));
        std::memcpy(c.question, question.data(), c.questionSize);
        return &c;
    }

private:
    static constexpr size_t kMaxCached = 8;

    static std::string QuestionMark(const char* to) {
        std::string result = "?";
        iconv_t cd = iconv_open(to, kUtf8);
        if (cd == kNoDescriptor) return result;
        char in = '?';
        char out[16];
        char* pin = &in;
        size_t inLeft = 1;
        char* pout = out;
        size_t outLeft = sizeof(out);
        if (iconv(cd, &pin, &inLeft, &pout, &outLeft) != size_t(-1)) result.assign(out, sizeof(out) - outLeft);
        iconv_close(cd);
        return result;
    }

    std::list<Converter> m_list;
};

// The calling thread's converters; nullptr once the library's statics are gone (a conversion can still come from a
// static destructor, a detach hook writing its log at unload or exit), when a call-local cache serves.
ThreadConverters* ThreadCache() {
    static plat::ThreadSlot<ThreadConverters> s_Slot;
    return s_Slot.Get();
}

// Length in bytes of the one valid character at the start of [in, in + len) in the encoding `from`; 0 when the bytes
// there are not a valid character of it.
size_t CharLength(ThreadConverters& converters, const char* from, const char* in, size_t len) {
    Converter* probe = converters.Get(from, kProbe);
    if (!probe) return 0;
    if (!probe->clean) iconv(probe->cd, nullptr, nullptr, nullptr, nullptr);
    probe->clean = false;
    char out[4];
    char* pin = const_cast<char*>(in);
    size_t inLeft = len;
    char* pout = out;
    size_t outLeft = sizeof(out);
    iconv(probe->cd, &pin, &inLeft, &pout, &outLeft);
    iconv(probe->cd, nullptr, nullptr, nullptr, nullptr);
    probe->clean = true;
    return outLeft == 0 ? len - inLeft : 0;
}

// Converts len bytes at in from `from` to `to` into out (a std::string or std::u16string). A character the target
// cannot represent, and a sequence that is invalid in the source, each become one '?'; an incomplete sequence at the
// end becomes one '?'. unit is the source's code-unit size, the step taken over an invalid sequence; capBytes the room
// first made for the result (it grows when that is short).
template <typename Out>
Out Convert(const char* from, const char* to, const char* in, size_t len, size_t unit, size_t capBytes) {
    Out out;
    if (len == 0) return out;
    ThreadConverters lateCache;
    ThreadConverters* cached = ThreadCache();
    ThreadConverters& converters = cached != nullptr ? *cached : lateCache;
    Converter* conv = converters.Get(from, to);
    if (!conv) return out;
    using Char = typename Out::value_type;
    const iconv_t cd = conv->cd;
    // The replacement is kept here, apart from the cache that the probe's look-ups below go through.
    char question[sizeof(conv->question)];
    const size_t questionSize = conv->questionSize;
    std::memcpy(question, conv->question, questionSize);
    // A conversion cut short (no memory for the result) leaves the descriptor in whatever state it had reached.
    if (!conv->clean) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    conv->clean = false;

    capBytes += sizeof(Char) - 1;
    capBytes -= capBytes % sizeof(Char);
    out.resize(capBytes / sizeof(Char));
    size_t used = 0;
    auto grow = [&](size_t need) {
        if (capBytes - used >= need) return;
        capBytes = std::max(capBytes * 2, used + need + 16);
        capBytes += (sizeof(Char) - capBytes % sizeof(Char)) % sizeof(Char);
        out.resize(capBytes / sizeof(Char));
    };

    char* pin = const_cast<char*>(in);
    size_t inLeft = len;
    while (inLeft > 0) {
        char* pout = reinterpret_cast<char*>(out.data()) + used;
        size_t outLeft = capBytes - used;
        size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
        int err = errno;
        used = capBytes - outLeft;
        if (r != size_t(-1)) break;
        if (err == E2BIG) {
            grow(capBytes);
            continue;
        }
        if (err != EILSEQ && err != EINVAL) break;
        grow(questionSize);
        std::memcpy(reinterpret_cast<char*>(out.data()) + used, question, questionSize);
        used += questionSize;
        if (err == EINVAL) break;  // a character cut off at the end of the input
        // EILSEQ: either the source bytes are invalid (step one code unit) or the character has no form in the
        // target (step over the whole character).
        size_t skip = CharLength(converters, from, pin, inLeft);
        if (skip == 0) skip = unit;
        if (skip > inLeft) skip = inLeft;
        pin += skip;
        inLeft -= skip;
    }
    // One more call writes any shift sequence a stateful target needs to end with, and resets the descriptor.
    for (;;) {
        char* pout = reinterpret_cast<char*>(out.data()) + used;
        size_t outLeft = capBytes - used;
        size_t r = iconv(cd, nullptr, nullptr, &pout, &outLeft);
        int err = errno;
        used = capBytes - outLeft;
        if (r == size_t(-1) && err == E2BIG) {
            grow(capBytes);
            continue;
        }
        break;
    }
    conv->clean = true;
    out.resize(used / sizeof(Char));
    return out;
}

// Results of up to this many bytes of input are decoded on the stack and then copied out at their exact size.
constexpr size_t kStackInput = 512;

// The text decoded by the table into a result of its exact size when it is short; empty with decoded false when the
// table leaves it to iconv.
template <typename Out, size_t kPerByte, typename Decode>
Out ByTable(const codepage::DecodeTable& table, std::string_view text, bool& decoded, Decode decode) {
    using Char = typename Out::value_type;
    if (text.size() <= kStackInput) {
        Char units[kStackInput * kPerByte];
        const size_t n = decode(table, text.data(), text.size(), units);
        decoded = n != codepage::kNotDecoded;
        return decoded ? Out(units, n) : Out();
    }
    Out out;
    out.resize(text.size() * kPerByte);
    const size_t n = decode(table, text.data(), text.size(), out.data());
    decoded = n != codepage::kNotDecoded;
    if (!decoded) return Out();
    out.resize(n);
    if (out.capacity() / 2 > n) out.shrink_to_fit();
    return out;
}

template <typename Out>
Out FromPageByIconv(const CodePageInfo& page, std::string_view text, const char* to) {
    return Convert<Out>(page.name.c_str(), to, text.data(), text.size(), 1, text.size() * 2 + 16);
}

// Text in the current page converted to `to`: by the page's table where it decodes the text, else through iconv.
template <typename Out, size_t kPerByte, typename Decode>
Out FromPage(std::string_view text, const char* to, Decode decode) {
    const CodePageInfo& page = Current();
    if (text.empty()) return Out();
    if (const codepage::DecodeTable* table = TableOf(page)) {
        bool decoded;
        Out out = ByTable<Out, kPerByte>(*table, text, decoded, decode);
        if (decoded) return out;
    }
    return FromPageByIconv<Out>(page, text, to);
}

}  // namespace

bool SetCodePage(const char* name) {
    if (!name || !*name) return false;
    iconv_t a = iconv_open(kWide, name);
    if (a == kNoDescriptor) return false;
    iconv_close(a);
    iconv_t b = iconv_open(name, kWide);
    if (b == kNoDescriptor) return false;
    iconv_close(b);

    std::lock_guard<std::mutex> lock(InfoLock());
    for (const CodePageInfo& info : KnownPages()) {
        if (info.name == name) {
            g_current.store(&info, std::memory_order_release);
            return true;
        }
    }
    KnownPages().emplace_back(name);
    g_current.store(&KnownPages().back(), std::memory_order_release);
    return true;
}

const char* GetCodePage() {
    return Current().name.c_str();
}

bool IsLeadByte(unsigned char c) {
    return Current().lead[c];
}

std::u16string MbToWide(std::string_view text) {
    return FromPage<std::u16string, 1>(text, kWide, codepage::DecodeToWide);
}

std::string WideToMb(std::u16string_view text) {
    const size_t bytes = text.size() * sizeof(char16_t);
    return Convert<std::string>(kWide, Current().name.c_str(), reinterpret_cast<const char*>(text.data()), bytes,
                                sizeof(char16_t), bytes + 16);
}

std::string MbToUtf8(std::string_view text) {
    return FromPage<std::string, 3>(text, kUtf8, codepage::DecodeToUtf8);
}

std::string Utf8ToMb(std::string_view text) {
    return Convert<std::string>(kUtf8, Current().name.c_str(), text.data(), text.size(), 1, text.size() + 16);
}

std::string WideToUtf8(std::u16string_view text) {
    const size_t bytes = text.size() * sizeof(char16_t);
    return Convert<std::string>(kWide, kUtf8, reinterpret_cast<const char*>(text.data()), bytes, sizeof(char16_t),
                                bytes * 3 / 2 + 16);
}

std::u16string Utf8ToWide(std::string_view text) {
    return Convert<std::u16string>(kUtf8, kWide, text.data(), text.size(), 1, text.size() * 2 + 16);
}

namespace codepage {

std::u16string MbToWideByIconv(std::string_view text) {
    return FromPageByIconv<std::u16string>(Current(), text, kWide);
}

std::string MbToUtf8ByIconv(std::string_view text) {
    return FromPageByIconv<std::string>(Current(), text, kUtf8);
}

}  // namespace codepage

}  // namespace plat
