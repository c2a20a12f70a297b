// The sector source file (text): counts, vertices, lines, sectors and three flag lists, read with formatted scanning
// so any white space between numbers is accepted. Numbers are decimal only ("inf", "nan" and "0x10" are not).
#include "sector_source.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "engine/ifile.h"

namespace route {

namespace {

constexpr int kMaxLinesPerSector = 65535;

// A decimal real: [sign] digits [. digits] [e [sign] digits], at least one digit before the exponent.
bool ParseDecimal(const char* text, float& out) {
    const char* p = text;
    if (*p == '+' || *p == '-') ++p;
    int digits = 0;
    while (*p >= '0' && *p <= '9') ++p, ++digits;
    if (*p == '.') {
        ++p;
        while (*p >= '0' && *p <= '9') ++p, ++digits;
    }
    if (digits == 0) return false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') ++p;
        if (!(*p >= '0' && *p <= '9')) return false;
        while (*p >= '0' && *p <= '9') ++p;
    }
    if (*p != '\0') return false;
    const char* begin = text[0] == '+' ? text + 1 : text;
    auto [end, ec] = std::from_chars(begin, p, out);
    return ec == std::errc() && end == p && std::isfinite(out);
}

bool ReadReal(IFile& file, float& out) {
    char token[64];
    if (file.ScanF("%63s", token) != 1) return false;
    return ParseDecimal(token, out);
}

bool ReadInt(IFile& file, int& out) { return file.ScanF("%d", &out) == 1; }

}  // namespace

bool ReadSectorSource(IFile& file, RawSourceMap& m, std::string& error) {
    auto fail = [&](const std::string& what) {
        error = what;
        return false;
    };
    int V = 0, L = 0, S = 0;
    if (!ReadInt(file, V) || !ReadInt(file, L) || !ReadInt(file, S)) return fail("missing counts");
    if (V < 0 || L < 0 || S < 0) return fail("negative count");
    for (int i = 0; i < V; ++i) {
        RawVertex v{0, 0, 0, -1};
        if (!ReadReal(file, v.x) || !ReadReal(file, v.y) || !ReadReal(file, v.z))
            return fail("vertex " + std::to_string(i) + " is not three numbers");
        m.vertices.push_back(v);
    }
    for (int i = 0; i < L; ++i) {
        RawLine l{0, 0, 1};
        if (!ReadInt(file, l.v1) || !ReadInt(file, l.v2)) return fail("line " + std::to_string(i) + " is not two indices");
        if (l.v1 < 0 || l.v1 >= V || l.v2 < 0 || l.v2 >= V)
            return fail("line " + std::to_string(i) + " names a vertex that does not exist");
        m.lines.push_back(l);
    }
    for (int i = 0; i < S; ++i) {
        RawSector s;
        int n = 0;
        if (file.ScanF("%d %d,", &s.kind, &n) != 2) return fail("sector " + std::to_string(i) + " has no kind and count");
        if (n < 0 || n > kMaxLinesPerSector) return fail("sector " + std::to_string(i) + " has a bad line count");
        for (int k = 0; k < n; ++k) {
            int line = 0;
            if (!ReadInt(file, line)) return fail("sector " + std::to_string(i) + " lists too few lines");
            if (line < 0 || line >= L) return fail("sector " + std::to_string(i) + " names a line that does not exist");
            s.lines.push_back(line);
        }
        m.sectors.push_back(std::move(s));
    }
    // The three lists; a missing list (the end of the text) reads as empty, a list cut short is malformed.
    for (auto& list : m.lists) {
        int count = 0;
        if (!ReadInt(file, count)) break;
        if (count < 0) return fail("negative flag list count");
        for (int k = 0; k < count; ++k) {
            int number = 0;
            if (!ReadInt(file, number)) return fail("flag list cut short");
            list.push_back(number);
        }
    }
    return true;
}

}  // namespace route
