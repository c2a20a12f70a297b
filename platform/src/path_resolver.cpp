// Windows-form paths to native ones: separators, roots, drive mappings, code page, and names resolved without ASCII
// case against what is on disk.
//
// Case matching is done on the UTF-8 form of each component. ASCII bytes keep their values through the conversion and
// every byte of a converted double-byte character is 0x80 or above, so folding the UTF-8 form's ASCII letters is the
// same as folding the code-page form double-byte aware (a GBK trail byte 'A'..'Z' stays as it is), without converting
// every name of a folder back into the code page.
//
// The cache holds, per folder, its names keyed by their lower-cased form. A folder is identified by device and inode
// (so "a/../b", a relative and an absolute spelling share one entry) and the entry also remembers the folder's change
// time: a folder changed since it was read is read again. When a folder holds several case variants of one name and
// none is spelled exactly as asked, the one that sorts first by plain byte order wins ("DATA" before "Data" before
// "data"), the first of them in Windows listing order.
#include "path_resolver.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/codepage.h"
#include "platform/files.h"

namespace plat {
namespace {

std::mutex& DriveLock() {
    static std::mutex lock;
    return lock;
}
std::string g_driveFolders[26];

std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    return out;
}

constexpr char kSingle = 1, kSeveral = 2;

uint64_t HashLower(std::string_view lower) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : lower) h = (h ^ c) * 1099511628211ull;
    return h;
}

// A folder's names keyed by their lower-cased form, packed for folders of thousands of names: each name is stored
// once in `text` as a byte telling whether the folder holds several case variants of it (kSeveral) or one, its
// lower-cased form, NUL, the name as on disk (the first variant by byte order), NUL; `slots` is an open-addressing
// index of those records (offset + 1, 0 for an empty slot), a power of two of slots at most half in use.
struct FolderNames {
    timespec changed{};
    std::string text;
    std::vector<uint32_t> slots;
    size_t count = 0;

    // The record whose lower-cased form is lower, or the empty slot where it would go.
    uint32_t& Slot(std::string_view lower) {
        const size_t mask = slots.size() - 1;
        for (size_t i = HashLower(lower) & mask;; i = (i + 1) & mask) {
            uint32_t& slot = slots[i];
            if (slot == 0 || std::string_view(text.data() + slot) == lower) return slot;
        }
    }
    // The name on disk whose lower-cased form is lower, or empty; several tells that other variants exist.
    std::string Find(std::string_view lower, bool& several) {
        several = false;
        if (slots.empty()) return {};
        const uint32_t slot = Slot(lower);
        if (slot == 0) return {};
        several = text[slot - 1] == kSeveral;
        return std::string(text.data() + slot + lower.size() + 1);
    }
    void Grow() {
        std::vector<uint32_t> old(slots.size() < 64 ? 64 : 2 * slots.size(), 0);
        old.swap(slots);
        for (uint32_t record : old) {
            if (record != 0) Slot(std::string_view(text.data() + record)) = record;
        }
    }
};

struct PathCache {
    std::mutex lock;
    std::map<std::pair<dev_t, ino_t>, FolderNames> folders;
};
PathCache& Cache() {
    static PathCache cache;
    return cache;
}

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// Adds a name, keeping the variant that sorts first when the folder holds several.
void AddName(FolderNames& names, std::string_view name) {
    if (2 * (names.count + 1) > names.slots.size()) names.Grow();
    std::string lower = LowerAscii(name);
    uint32_t& slot = names.Slot(lower);
    if (slot != 0) {
        // Case variants have the same length: the stored one is replaced in place when the new one sorts first.
        char* stored = names.text.data() + slot + lower.size() + 1;
        if (name == std::string_view(stored, name.size())) return;  // the same name again (a noted creation)
        names.text[slot - 1] = kSeveral;
        if (name < std::string_view(stored, name.size())) name.copy(stored, name.size());
        return;
    }
    if (names.text.size() + 2 * name.size() + 3 >= UINT32_MAX) return;  // beyond what an offset holds
    slot = uint32_t(names.text.size() + 1);
    names.text.push_back(kSingle);
    names.text.append(lower).push_back('\0');
    names.text.append(name).push_back('\0');
    ++names.count;
}

bool ReadFolder(const std::string& folder, FolderNames& names) {
    DIR* dir = opendir(folder.c_str());
    if (!dir) return false;
    names.text.clear();
    names.slots.clear();
    names.count = 0;
    while (dirent* entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        AddName(names, name);
    }
    closedir(dir);
    return true;
}

// The name on disk that matches `name` ignoring ASCII case in the folder `folder` (whose stat is `folderStat`), or
// empty when there is none; several tells that the folder holds more than one variant (the first by byte order is
// returned).
std::string FindCaseVariant(const std::string& folder, const struct stat& folderStat, const std::string& name,
                            bool& several) {
    several = false;
    PathCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto key = std::make_pair(folderStat.st_dev, folderStat.st_ino);
    auto it = cache.folders.find(key);
    if (it == cache.folders.end() || !SameTime(it->second.changed, folderStat.st_ctim)) {
        FolderNames names;
        names.changed = folderStat.st_ctim;
        if (!ReadFolder(folder, names)) {
            if (it != cache.folders.end()) cache.folders.erase(it);
            return {};
        }
        it = cache.folders.insert_or_assign(key, std::move(names)).first;
    }
    return it->second.Find(LowerAscii(name), several);
}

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

void FlushPathCache() {
    PathCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.folders.clear();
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

bool ExactNativePath(std::string_view winPath, std::string& nativePath) {
    // An ASCII path without a drive needs no conversion: separators become '/', runs of them one (as the split and
    // join below give).
    if (IsAscii(winPath) && !(winPath.size() >= 2 && winPath[1] == ':')) {
        nativePath.clear();
        nativePath.reserve(winPath.size());
        for (char c : winPath) {
            if (c == '\\') c = '/';
            if (c == '/' && !nativePath.empty() && nativePath.back() == '/') continue;
            nativePath.push_back(c);
        }
        return true;
    }
    SplitPath split;
    if (!Split(winPath, split)) return false;
    nativePath = std::move(split.exact);
    if (split.trailingSeparator && !split.components.empty()) nativePath += '/';
    return true;
}

bool ResolvePath(std::string_view winPath, ResolvedPath& out, bool exactMissing) {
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
            const bool exactKnownMissing = first > 0 && i == first;
            if ((onDisk.empty() || several) && onDisk != component && !exactKnownMissing) {
                // Not among the names read (a folder that cannot be listed, or one changed within a step of its time
                // stamp), or one of several variants: the spelling given wins when it exists.
                if (lstat(Join(path, component).c_str(), &st) == 0) onDisk = component;
            }
            if (onDisk.empty()) {
                missing = true;  // this and every later component keep the spelling given
            } else {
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

void NoteCreated(const std::string& folder, const std::string& leaf) {
    if (leaf.empty()) return;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return;
    PathCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.folders.find(std::make_pair(st.st_dev, st.st_ino));
    if (it == cache.folders.end()) return;
    AddName(it->second, leaf);
    it->second.changed = st.st_ctim;
}

void ForgetFolder(const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return;
    PathCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.folders.erase(std::make_pair(st.st_dev, st.st_ino));
}

}  // namespace detail
}  // namespace plat
