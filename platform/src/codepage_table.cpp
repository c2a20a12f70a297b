// Decoding tables of the double-byte code pages (see codepage_table.h).
#include "codepage_table.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace plat::codepage {

namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

bool IsSurrogate(char16_t u) {
    return u >= 0xD800 && u <= 0xDFFF;
}

// A unit the table may hold: one whole character of the BMP, and not the table's own mark.
bool Tabled(char16_t u) {
    return !IsSurrogate(u) && u != DecodeTable::kNone;
}

struct Descriptor {
    iconv_t cd;
    ~Descriptor() {
        if (cd != kNoDescriptor) iconv_close(cd);
    }
};

// The one unit iconv gives for [in, in + len) alone when it takes all of it and gives exactly one, else kNone.
char16_t UnitAlone(iconv_t cd, const char* in, size_t len) {
    char16_t out[4];
    const AloneResult r = ConvertAlone(cd, in, len, reinterpret_cast<char*>(out), sizeof(out));
    return r.whole && r.given == sizeof(char16_t) && Tabled(out[0]) ? out[0] : DecodeTable::kNone;
}

// The 256 pairs of one lead byte in as few iconv calls as there are refused pairs. False when iconv's answer cannot be
// split into one unit per pair (a pair giving two units, a stop inside a pair): the caller then converts pair by pair.
bool FillRowInBulk(iconv_t cd, unsigned char lead, char16_t* row) {
    char pairs[512];
    for (int t = 0; t < 256; ++t) {
        pairs[2 * t] = char(lead);
        pairs[2 * t + 1] = char(t);
    }
    char16_t units[1024];
    size_t at = 0;  // the pair iconv starts from
    while (at < 256) {
        char* pin = pairs + 2 * at;
        size_t inLeft = sizeof(pairs) - 2 * at;
        char* pout = reinterpret_cast<char*>(units);
        size_t outLeft = sizeof(units);
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
        const int err = errno;
        const size_t taken = sizeof(pairs) - 2 * at - inLeft;
        const size_t given = (sizeof(units) - outLeft) / sizeof(char16_t);
        if (taken % 2 != 0 || taken / 2 != given) return false;
        for (size_t k = 0; k < given; ++k) {
            if (IsSurrogate(units[k])) return false;
            row[at + k] = units[k];  // a U+FFFF from iconv stays a mark: such text goes to iconv
        }
        at += given;
        if (r != size_t(-1)) return at == 256;
        if (err != EILSEQ) return false;
        row[at++] = DecodeTable::kNone;  // the refused pair
    }
    return true;
}

std::atomic<size_t> g_built{0};
std::atomic<const DecodeTable*> g_tables{nullptr};  // every table built, newest first

}  // namespace

AloneResult ConvertAlone(iconv_t cd, const char* in, size_t len, char* out, size_t outSize) {
    char* pin = const_cast<char*>(in);
    size_t inLeft = len;
    char* pout = out;
    size_t outLeft = outSize;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    const size_t r = iconv(cd, &pin, &inLeft, &pout, &outLeft);
    const int err = errno;
    return {r != size_t(-1) && inLeft == 0, r == size_t(-1) ? err : 0, outSize - outLeft};
}

bool HasDecodeTable(const char* page) {
    for (const char* name : {"CP936", "GBK", "CP949", "CP950", "CP932"}) {
        if (EqualNoCase(page, name)) return true;
    }
    return false;
}

const DecodeTable* BuildDecodeTable(const char* page) {
    Descriptor d{iconv_open("UTF-16LE", page)};
    if (d.cd == kNoDescriptor) return nullptr;
    auto table = std::make_unique<DecodeTable>();
    // A byte iconv finds incomplete on its own leads a pair.
    uint16_t rows = 0;
    for (int b = 0; b < 256; ++b) {
        const char in = char(b);
        char16_t out[4];
        const AloneResult r = ConvertAlone(d.cd, &in, 1, reinterpret_cast<char*>(out), sizeof(out));
        table->single[b] = r.whole && r.given == sizeof(char16_t) && Tabled(out[0]) ? out[0] : DecodeTable::kNone;
        table->row[b] = !r.whole && r.err == EINVAL ? ++rows : 0;
    }
    table->asciiSame = true;
    for (int b = 0; b < 0x80; ++b) table->asciiSame = table->asciiSame && table->single[b] == char16_t(b);

    table->pairs.assign(size_t(rows) * 256, DecodeTable::kNone);
    for (int b = 0; b < 256; ++b) {
        if (table->row[b] == 0) continue;
        char16_t* row = table->pairs.data() + size_t(table->row[b] - 1) * 256;
        if (FillRowInBulk(d.cd, uint8_t(b), row)) continue;
        for (int t = 0; t < 256; ++t) {
            const char pair[2] = {char(b), char(t)};
            row[t] = UnitAlone(d.cd, pair, 2);
        }
    }
    g_built.fetch_add(1, std::memory_order_relaxed);
    table->next = g_tables.load(std::memory_order_relaxed);
    while (!g_tables.compare_exchange_weak(table->next, table.get(), std::memory_order_release)) {
    }
    return table.release();
}

size_t DecodeTablesBuilt() {
    return g_built.load(std::memory_order_relaxed);
}

namespace {

// Writes the ASCII run at in[i..] (bytes below 0x80) to out and moves i and o past it. Whole blocks of sixteen (SSE2) or
// eight bytes are written even where the run ends inside one: the units past its end are written over by what follows,
// and out has room for them since it holds as many units as the input has bytes (three times as many for UTF-8).
template <typename Char>
inline void CopyAsciiRun(const unsigned char* in, size_t len, size_t& i, Char* out, size_t& o) {
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    while (i + 16 <= len) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        if constexpr (sizeof(Char) == 2) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), _mm_unpacklo_epi8(bytes, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o + 8), _mm_unpackhi_epi8(bytes, zero));
        } else {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + o), bytes);
        }
        const unsigned high = unsigned(_mm_movemask_epi8(bytes));
        const unsigned n = high != 0 ? unsigned(__builtin_ctz(high)) : 16u;
        i += n;
        o += n;
        if (n != 16) return;
    }
#endif
    while (i + 8 <= len) {
        uint64_t word;
        std::memcpy(&word, in + i, 8);
        for (unsigned k = 0; k < 8; ++k) out[o + k] = Char(in[i + k]);
        const uint64_t high = word & 0x8080808080808080ull;
        const unsigned n = high != 0 ? unsigned(__builtin_ctzll(high)) / 8 : 8u;
        i += n;
        o += n;
        if (n != 8) return;
    }
    while (i < len && in[i] < 0x80) out[o++] = Char(in[i++]);
}

inline size_t PutUtf8(char16_t u, char* out) {
    if (u < 0x80) {
        out[0] = char(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = char(0xC0 | (u >> 6));
        out[1] = char(0x80 | (u & 0x3F));
        return 2;
    }
    out[0] = char(0xE0 | (u >> 12));
    out[1] = char(0x80 | ((u >> 6) & 0x3F));
    out[2] = char(0x80 | (u & 0x3F));
    return 3;
}

template <typename Char>
size_t Decode(const DecodeTable& table, const char* text, size_t len, Char* out) {
    const unsigned char* in = reinterpret_cast<const unsigned char*>(text);
    size_t i = 0;
    size_t o = 0;
    while (i < len) {
        const unsigned b = in[i];
        if (b < 0x80 && table.asciiSame) {
            CopyAsciiRun(in, len, i, out, o);
            continue;
        }
        char16_t u = table.single[b];
        if (u == DecodeTable::kNone) {
            const unsigned row = table.row[b];
            if (row == 0 || i + 1 == len) return kNotDecoded;
            u = table.pairs[(row - 1) * 256 + in[i + 1]];
            if (u == DecodeTable::kNone) return kNotDecoded;
            i += 2;
        } else {
            ++i;
        }
        if constexpr (sizeof(Char) == 2) {
            out[o++] = u;
        } else {
            o += PutUtf8(u, out + o);
        }
    }
    return o;
}

}  // namespace

size_t DecodeToWide(const DecodeTable& table, const char* in, size_t len, char16_t* out) {
    return Decode(table, in, len, out);
}

size_t DecodeToUtf8(const DecodeTable& table, const char* in, size_t len, char* out) {
    return Decode(table, in, len, out);
}

}  // namespace plat::codepage
