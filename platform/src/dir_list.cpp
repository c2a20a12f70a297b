// Directory listing with Windows wildcards and Windows listing order.
//
// Names are compared as the NTFS directory order compares them: ordinal after ASCII letters are upper-cased (so '_'
// sorts after the letters); names equal but for case follow plain byte order. "." and ".." come first, as Windows
// returns them before any stored name (a name such as "-a" or "#a" would otherwise sort before "."). Double-byte
// characters are one character to '?' and are never case-folded. A name on disk that does not convert into the code
// page is listed with the converter's '?' in its place.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "path_resolver.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace plat {
namespace {

// Length in bytes of the character at `pos` (2 for a double-byte character, else 1).
size_t CharLength(std::string_view text, size_t pos) {
    return (IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) ? 2 : 1;
}

unsigned char UpperAscii(unsigned char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<unsigned char>(c - 32) : c;
}

// Whether the characters at a[ia] and b[ib] are one character ignoring ASCII case; both lengths are the given ones.
bool SameChar(std::string_view a, size_t ia, size_t la, std::string_view b, size_t ib, size_t lb) {
    if (la != lb) return false;
    if (la == 2) return a[ia] == b[ib] && a[ia + 1] == b[ib + 1];
    return UpperAscii(static_cast<unsigned char>(a[ia])) == UpperAscii(static_cast<unsigned char>(b[ib]));
}

// Windows order: "." and ".." first, then ordinal on upper-cased ASCII letters (trail bytes untouched), ties by plain
// bytes.
bool ListedBefore(const std::string& a, const std::string& b) {
    const bool aDots = a == "." || a == "..";
    const bool bDots = b == "." || b == "..";
    if (aDots || bDots) return aDots && (!bDots || a.size() < b.size());
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        size_t la = CharLength(a, i);
        size_t lb = CharLength(b, j);
        for (size_t k = 0; k < std::min(la, lb); ++k) {
            unsigned char ca = static_cast<unsigned char>(a[i + k]);
            unsigned char cb = static_cast<unsigned char>(b[j + k]);
            if (k == 0 && la == 1) ca = UpperAscii(ca);
            if (k == 0 && lb == 1) cb = UpperAscii(cb);
            if (ca != cb) return ca < cb;
        }
        if (la != lb) return la < lb;
        i += la;
        j += lb;
    }
    if (a.size() - i != b.size() - j) return a.size() - i < b.size() - j;
    return a < b;
}

}  // namespace

bool WildcardMatch(std::string_view pattern, std::string_view name) {
    if (pattern == "*.*") return true;
    // Greedy match that falls back to the last '*' seen; every step moves forward by whole characters.
    size_t p = 0;
    size_t n = 0;
    size_t starP = std::string_view::npos;
    size_t starN = 0;
    while (n < name.size()) {
        if (p < pattern.size()) {
            size_t lp = CharLength(pattern, p);
            size_t ln = CharLength(name, n);
            if (lp == 1 && pattern[p] == '*') {
                starP = ++p;
                starN = n;
                continue;
            }
            if ((lp == 1 && pattern[p] == '?') || SameChar(pattern, p, lp, name, n, ln)) {
                p += lp;
                n += ln;
                continue;
            }
        }
        if (starP == std::string_view::npos) return false;
        starN += CharLength(name, starN);
        n = starN;
        p = starP;
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool ListDirectory(std::string_view winPattern, std::vector<DirEntry>& entries) {
    entries.clear();
    // Split off the last component double-byte aware: a trail byte 0x5C is not a separator.
    size_t split = std::string_view::npos;
    for (size_t i = 0; i < winPattern.size(); i += CharLength(winPattern, i)) {
        if (winPattern[i] == '\\' || winPattern[i] == '/') split = i;
    }
    std::string_view folderPart =
        split == std::string_view::npos ? std::string_view() : winPattern.substr(0, split + 1);
    std::string_view filter = split == std::string_view::npos ? winPattern : winPattern.substr(split + 1);

    std::string folder = ".";
    if (!folderPart.empty()) {
        detail::ResolvedPath path;
        if (!detail::ResolvePath(folderPart, path)) return false;
        folder = path.native;
    }
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    int dirFd = dirfd(dir);
    while (dirent* entry = readdir(dir)) {
        std::string name = Utf8ToMb(entry->d_name);
        if (!WildcardMatch(filter, name)) continue;
        DirEntry out;
        struct stat st;
        if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            out.isDirectory = S_ISDIR(st.st_mode);
            out.readOnly = (st.st_mode & S_IWUSR) == 0;
            out.size = out.isDirectory ? 0 : int64_t(st.st_size);
            out.mtime = int64_t(st.st_mtim.tv_sec);
        }
        out.name = std::move(name);
        entries.push_back(std::move(out));
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const DirEntry& a, const DirEntry& b) { return ListedBefore(a.name, b.name); });
    return true;
}

}  // namespace plat
