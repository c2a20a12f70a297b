// Windows-form path texts.
#include "path_text.h"

#include <unistd.h>

#include <cstring>

#include "engine/strtools.h"
#include "platform/codepage.h"

namespace lpath {
namespace {

// A lead byte that ends the text counts as one byte, so a loop that steps by this length lands
// exactly on size() and never jumps past it.
size_t CharLength(std::string_view text, size_t pos) {
    return (plat::IsLeadByte(static_cast<unsigned char>(text[pos])) && pos + 1 < text.size()) ? 2 : 1;
}

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

}  // namespace

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

size_t LastSeparator(std::string_view path) {
    size_t found = std::string_view::npos;
    // In the GBK bytes 81 5C 5C 61 the step from 0 goes to 2, so the separator found is the one at
    // 2 and not the trail byte at 1.
    for (size_t i = 0; i < path.size(); i += CharLength(path, i)) {
        if (IsSeparator(path[i])) found = i;
    }
    return found;
}

std::string ToBackslashes(std::string_view path) {
    std::string out(path);
    for (char& c : out) {
        if (c == '/') c = '\\';  // 0x2F is never a trail byte
    }
    return out;
}

std::string_view TrimTrail(std::string_view text) {
    while (!text.empty() && IsWhite(text.back())) text.remove_suffix(1);
    // A trail byte 0x5C of a double-byte character at the end is part of the name, not a separator.
    while (!text.empty() && IsSeparator(text.back())) {
        size_t last = std::string_view::npos;
        // Character starts can only be told by reading from the front. For the bytes 81 5C last
        // stays 0 while size() - 1 is 1, so the cut stops there.
        for (size_t i = 0; i < text.size(); i += CharLength(text, i)) last = i;
        if (last != text.size() - 1) break;
        text.remove_suffix(1);
    }
    return text;
}

std::string CleanEntryName(std::string_view name) {
    std::string_view text = TrimTrail(name);
    while (!text.empty() && IsWhite(text.front())) text.remove_prefix(1);
    while (!text.empty() && text.front() == '\\') text.remove_prefix(1);
    return std::string(text);
}

std::string_view FileNamePart(std::string_view path) {
    size_t sep = LastSeparator(path);
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string Join(std::string_view folder, std::string_view name) {
    std::string_view head = TrimTrail(folder);
    // TrimTrail cuts a lone "\" to nothing. Without its first byte put back, "\" joined with "a"
    // would give the relative "a" instead of "\a".
    if (head.empty() && !folder.empty() && IsSeparator(folder.front())) head = folder.substr(0, 1);  // the root itself
    while (!name.empty() && IsSeparator(name.front())) name.remove_prefix(1);
    std::string out;
    out.reserve(head.size() + 1 + name.size());
    out.append(head);
    if (!out.empty() && !IsSeparator(out.back())) out.push_back('\\');
    out.append(name);
    return out;
}

bool IsAbsolute(std::string_view path) {
    return !path.empty() && IsSeparator(path.front());
}

std::string FullPath(std::string_view path) {
    if (IsAbsolute(path)) return ToBackslashes(path);
    char cwd[4096];
    // With no current folder to be had, the path comes back still relative, with only its
    // separators changed.
    if (!getcwd(cwd, sizeof cwd)) return ToBackslashes(path);
    std::string_view relative = path;
    while (relative.size() >= 2 && relative[0] == '.' && IsSeparator(relative[1])) relative.remove_prefix(2);
    // getcwd gives UTF-8, while these path texts are in the double-byte code page, so the folder
    // is converted before the join.
    return ToBackslashes(Join(plat::Utf8ToMb(cwd), relative));
}

std::string FoldCase(std::string_view text) {
    std::string out(text);
    // GBK trail bytes can lie between 0x41 and 0x5A. Lowering one as if it were a capital would
    // turn the character into another.
    for (size_t i = 0; i < out.size(); i += CharLength(out, i)) {
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = char(out[i] - 'A' + 'a');
    }
    return out;
}

bool StartsWithFolder(std::string_view path, std::string_view folder) {
    folder = TrimTrail(folder);
    if (folder.empty()) return true;
    if (path.size() < folder.size() || StrNICmp(path.data(), folder.data(), int(folder.size())) != 0) return false;
    // The byte after the match decides: "database\x" does not start with the folder "data",
    // because path[4] is 'b'.
    return path.size() == folder.size() || IsSeparator(path[folder.size()]);
}

bool IsSafeRelativeName(std::string_view name, size_t limit) {
    if (name.empty() || name.size() >= limit || IsSeparator(name.front())) return false;
    if (std::memchr(name.data(), '\0', name.size()) || name.find(':') != std::string_view::npos) return false;
    size_t start = 0;
    // i runs up to size() itself so that the last component is tested like the others: for "a\.."
    // start is 2 and the test at i = 4 sees "..". Only an exact ".." is refused, so "..a" passes.
    for (size_t i = 0; i <= name.size();) {
        if (i == name.size() || IsSeparator(name[i])) {
            if (name.substr(start, i - start) == "..") return false;
            start = ++i;
        } else {
            i += CharLength(name, i);
        }
    }
    return true;
}

}  // namespace lpath
