// Windows-form paths to native ones: separators, roots, drive mappings, code page, and names resolved without ASCII
// case against what is on disk.
//
// Case matching is done on the UTF-8 form of each component. ASCII bytes keep their values through the conversion and
// every byte of a converted double-byte character is 0x80 or above, so folding the UTF-8 form's ASCII letters is the
// same as folding the code-page form double-byte aware (a GBK trail byte 'A'..'Z' stays as it is), without converting
// every name of a folder back into the code page.
//
// The names of each folder come from the name cache (name_cache.cpp).
#include "path_resolver.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <utility>
#include <vector>

#include "name_cache.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace plat {
namespace {

std::mutex& DriveLock() {
    static std::mutex lock;
    return lock;
}
std::string g_driveFolders[26];

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    if (folder.back() == '/') return folder + name;
    return folder + '/' + name;
}

bool IsAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Code page -> UTF-8; false when the text does not survive the round trip (an unknown or cut character).
bool ComponentToUtf8(const std::string& component, std::string& utf8) {
    if (IsAscii(component)) {
        utf8 = component;
        return true;
    }
    utf8 = MbToUtf8(component);
    return Utf8ToMb(utf8) == component;
}

}  // namespace

void SetDriveMapping(char letter, const std::string& nativeFolder) {
    unsigned char c = static_cast<unsigned char>(letter) | 0x20;
    if (c < 'a' || c > 'z') return;
    std::lock_guard<std::mutex> guard(DriveLock());
    g_driveFolders[c - 'a'] = nativeFolder;
}

bool ToNativePath(std::string_view winPath, std::string& nativePath) {
    detail::ResolvedPath resolved;
    if (!detail::ResolvePath(winPath, resolved)) return false;
    nativePath = std::move(resolved.native);
    return true;
}

namespace detail {

namespace {

struct SplitPath {
    std::string root;                     // "", "/" or a mapped drive's folder ending in '/'
    std::vector<std::string> components;  // UTF-8, empty ones dropped
    bool trailingSeparator = false;
    std::string exact;  // root and components joined as given
};

bool Split(std::string_view winPath, SplitPath& split) {
    std::string& root = split.root;
    size_t pos = 0;
    if (winPath.size() >= 2 && winPath[1] == ':') {
        unsigned char letter = static_cast<unsigned char>(winPath[0]) | 0x20;
        if (letter < 'a' || letter > 'z') {
            errno = ENOENT;
            return false;
        }
        {
            std::lock_guard<std::mutex> guard(DriveLock());
            root = g_driveFolders[letter - 'a'];
        }
        if (root.empty()) {
            errno = ENOENT;
            return false;
        }
        pos = 2;  // "c:name" and "c:\\name" both start at the mapped folder
        if (root.back() != '/') root += '/';
    } else if (!winPath.empty() && (winPath[0] == '\\' || winPath[0] == '/')) {
        root.push_back('/');  // root is empty here
    }

    // Split double-byte aware: a trail byte 0x5C after a lead byte belongs to its character.
    std::vector<std::string>& components = split.components;
    std::string current;
    bool& trailingSeparator = split.trailingSeparator;
    while (pos < winPath.size()) {
        unsigned char c = static_cast<unsigned char>(winPath[pos]);
        if (c >= 0x80 && IsLeadByte(c) && pos + 1 < winPath.size()) {
            current.append(winPath.substr(pos, 2));
            pos += 2;
            trailingSeparator = false;
            continue;
        }
        ++pos;
        if (c == '\\' || c == '/') {
            if (!current.empty()) components.push_back(std::move(current));
            current.clear();
            trailingSeparator = true;
        } else {
            current.push_back(char(c));
            trailingSeparator = false;
        }
    }
    if (!current.empty()) components.push_back(std::move(current));

    for (std::string& component : components) {
        std::string utf8;
        if (!ComponentToUtf8(component, utf8)) {
            errno = EILSEQ;
            return false;
        }
        component = std::move(utf8);
    }

    split.exact = root;
    for (const std::string& component : components) split.exact = Join(split.exact, component);
    return true;
}

}  // namespace

namespace {

// The native path of a Windows-form path spelled as given, as Split and Join would give it.
bool SpelledAsGiven(std::string_view winPath, std::string& nativePath) {
    // An ASCII path needs no conversion: separators become '/', runs of them one, after the mapped drive's folder.
    nativePath.clear();
    {
        std::string_view rest = winPath;
        if (rest.size() >= 2 && rest[1] == ':') {
            const unsigned char letter = static_cast<unsigned char>(rest[0]) | 0x20;
            if (letter >= 'a' && letter <= 'z') {
                std::lock_guard<std::mutex> guard(DriveLock());
                nativePath.reserve(g_driveFolders[letter - 'a'].size() + winPath.size() + 1);
                nativePath = g_driveFolders[letter - 'a'];
            }
            if (nativePath.empty()) {
                errno = ENOENT;
                return false;
            }
            if (nativePath.back() != '/') nativePath += '/';
            rest.remove_prefix(2);
        }
        const size_t base = nativePath.size();
        nativePath.append(rest);
        char* out = nativePath.data();
        const size_t size = nativePath.size();
        unsigned char any = 0;
        for (size_t i = base; i < size; ++i) {
            const char c = out[i];
            any |= static_cast<unsigned char>(c);
            out[i] = c == '\\' ? '/' : c;
        }
        if (nativePath.find("//", base > 0 ? base - 1 : 0) != std::string::npos) {
            size_t length = base;
            for (size_t i = base; i < nativePath.size(); ++i) {
                if (out[i] == '/' && length > 0 && out[length - 1] == '/') continue;
                out[length++] = out[i];
            }
            nativePath.resize(length);
        }
        if (any < 0x80) return true;
    }
    SplitPath split;
    if (!Split(winPath, split)) return false;
    nativePath = std::move(split.exact);
    if (split.trailingSeparator && !split.components.empty()) nativePath += '/';
    return true;
}

}  // namespace

bool ExactNativePath(std::string_view winPath, std::string& nativePath, bool& unproven) {
    unproven = false;
    return SpelledAsGiven(winPath, nativePath) && ApplyKnownSpelling(nativePath, unproven);
}

bool ResolvePath(std::string_view winPath, ResolvedPath& out, bool exactMissing) {
    PathLookupBatch batch;  // one catch-up for all components
    out = ResolvedPath();
    SplitPath split;
    if (!Split(winPath, split)) return false;
    const std::string& root = split.root;
    const std::vector<std::string>& components = split.components;
    const std::string& exact = split.exact;
    const bool trailingSeparator = split.trailingSeparator;
    // The whole path spelled exactly as given is the common case: one call decides it.
    struct stat st;
    bool resolveEach = !components.empty() && (exactMissing || lstat(exact.c_str(), &st) != 0);

    std::string path = root;
    bool missing = false;
    struct stat folderStat;
    bool haveFolderStat = false;
    size_t first = 0;
    bool asGiven = true;  // every component so far spelled as given: the path so far is the exact one's start
    if (resolveEach && components.size() > 1) {
        // Most often only the last component is not spelled as on disk (or does not exist): when the folder exists as
        // spelled, each of its components does too, and only the leaf needs a case-insensitive look-up.
        std::string parent = root;
        for (size_t i = 0; i + 1 < components.size(); ++i) parent = Join(parent, components[i]);
        if (stat(parent.empty() ? "." : parent.c_str(), &folderStat) == 0 && S_ISDIR(folderStat.st_mode)) {
            path = std::move(parent);
            haveFolderStat = true;
            first = components.size() - 1;
        }
    }
    for (size_t i = first; i < components.size(); ++i) {
        const std::string& component = components[i];
        bool last = i + 1 == components.size();
        if (last) out.folder = path.empty() ? std::string(".") : path;
        if (component == "." || component == "..") {
            path = Join(path, component);
            haveFolderStat = false;
            continue;
        }
        std::string name = component;
        if (resolveEach && !missing) {
            const std::string folder = path.empty() ? std::string(".") : path;
            if (!haveFolderStat) haveFolderStat = stat(folder.c_str(), &folderStat) == 0;
            // The folder's names, read once and kept while its change time stays, answer first.
            bool several = false;
            std::string onDisk;
            if (haveFolderStat && S_ISDIR(folderStat.st_mode)) {
                onDisk = FindCaseVariant(folder, folderStat, component, several);
            }
            // With the folder found as spelled, the leaf's exact spelling is the whole path, already known missing.
            const bool exactKnownMissing = last && asGiven;
            if ((onDisk.empty() || several) && onDisk != component && !exactKnownMissing) {
                // Not among the names read (a folder that cannot be listed, or one changed within a step of its time
                // stamp), or one of several variants: the spelling given wins when it exists.
                if (lstat(Join(path, component).c_str(), &st) == 0) onDisk = component;
            }
            if (onDisk.empty()) {
                missing = true;  // this and every later component keep the spelling given
            } else {
                if (onDisk != component) asGiven = false;
                name = std::move(onDisk);
                if (!last) {
                    // The next component's folder.
                    const std::string next = Join(path, name);
                    haveFolderStat = stat(next.c_str(), &folderStat) == 0 || lstat(next.c_str(), &folderStat) == 0;
                }
            }
        }
        path = Join(path, name);
        if (last) {
            out.leaf = name;
            out.givenLeaf = component;
        }
    }
    if (components.empty()) out.folder = root.empty() ? std::string(".") : root;
    if (trailingSeparator && !components.empty()) path += '/';
    out.native = std::move(path);
    return true;
}

}  // namespace detail
}  // namespace plat
