// The folder name cache behind the case-insensitive resolution: per folder, its names keyed by their lower-cased form.
//
// A folder is identified by device and inode (so "a/../b", a relative and an absolute spelling share one entry).
// A folder watched for changes (see below) is current until a change its names do not follow is reported; any other
// entry remembers the folder's change time, and a folder changed since it was read is read again. When a folder
// holds several case variants of one name and none is spelled exactly as asked, the one that sorts first by plain
// byte order wins ("DATA" before "Data" before "data"), the first of them in Windows listing order.
#include "name_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <pthread.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "path_resolver.h"
#include "quiet_ring.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace plat {
namespace {

constexpr char kSingle = 1, kSeveral = 2;

uint64_t HashLower(std::string_view lower) {
    uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (unsigned char c : lower) h = (h ^ c) * 1099511628211ull;
    return h;
}

constexpr size_t kMaxName = 255;  // the longest component a Linux file system stores

char LowerAsciiChar(char c) {
    return char(c | (unsigned(c - 'A') < 26u ? 0x20 : 0));
}

// A folder's names keyed by their lower-cased form. A folder is read into `read` as it comes ([length][name] records)
// and its first look-up scans them: most folders read for a look-up (a name asked in another case, a miss) are asked
// once. Its second look-up builds the index, packed for folders of thousands of names: each name is stored once in
// `text` as a byte telling whether the folder holds several case variants of it (kSeveral) or one, a byte of its
// length, its lower-cased form, NUL, the name as on disk (the first variant by byte order), NUL; `slots` is an
// open-addressing index of those records (the offset of the lower-cased form, 0 for an empty slot), a power of two of
// slots at most half in use. The look-ups are made under the cache's lock, which also guards the index they build.
struct FolderNames {
    timespec changed{};
    // Read while the folder was watched, and no change reported since that the names do not follow: the names are
    // then right up to the last catch-up with the watch's events, whatever the change time says.
    bool current = false;
    mutable std::string read;
    mutable size_t readCount = 0;
    mutable bool scanned = false;
    mutable bool indexed = false;
    mutable std::string text;
    mutable std::vector<uint32_t> slots;
    mutable size_t count = 0;

    // Adds names read from the folder as [length][name] records.
    void AddRead(std::string_view records, size_t names) {
        if (indexed) {
            for (size_t at = 0; at < records.size(); at += 1 + static_cast<unsigned char>(records[at]))
                AddIndexed(records.substr(at + 1, static_cast<unsigned char>(records[at])));
            return;
        }
        read.append(records);
        readCount += names;
    }
    // Adds a name, keeping the variant that sorts first when the folder holds several.
    void Add(std::string_view name) {
        if (name.empty() || name.size() > kMaxName) return;  // no such name on disk
        if (indexed) return AddIndexed(name);
        read.push_back(char(name.size()));
        read.append(name);
        ++readCount;
    }
    // The name on disk whose lower-cased form is lower (the first variant by byte order), or empty; several tells
    // that other variants exist.
    std::string_view FindLower(std::string_view lower, uint64_t hash, bool& several) const {
        several = false;
        if (!indexed) {
            if (!scanned) {
                scanned = true;
                return Scan(lower, several);
            }
            BuildIndex();
        }
        if (slots.empty()) return {};
        const uint32_t slot = slots[SlotOf(lower, hash)];
        if (slot == 0) return {};
        several = text[slot - 2] == kSeveral;
        return std::string_view(text.data() + slot + lower.size() + 1, lower.size());
    }
    // Whether an indexed folder holds the lower-cased name (in any spelling).
    bool HoldsIndexed(std::string_view lower, uint64_t hash) const {
        if (slots.empty()) return false;
        const uint32_t slot = slots[SlotOf(lower, hash)];
        return slot != 0;
    }
    // The same for a name in any case; false when the name is too long to be on disk at all.
    bool Find(std::string_view name, std::string_view& onDisk, bool& several) const {
        char lower[kMaxName];
        if (name.size() > kMaxName) return false;
        for (size_t i = 0; i < name.size(); ++i) lower[i] = LowerAsciiChar(name[i]);
        const std::string_view lowered(lower, name.size());
        onDisk = FindLower(lowered, HashLower(lowered), several);
        return true;
    }

private:
    std::string_view Scan(std::string_view lower, bool& several) const {
        std::string_view best;
        const size_t size = lower.size();
        // Most names of the right length differ from lower within their first eight bytes, compared at once.
        const size_t head = std::min<size_t>(size, 8);
        uint64_t lowerHead = 0;
        std::memcpy(&lowerHead, lower.data(), head);
        const uint64_t headMask = head == 8 ? ~uint64_t(0) : (uint64_t(1) << (8 * head)) - 1;
        for (size_t at = 0; at < read.size();) {
            const size_t length = static_cast<unsigned char>(read[at]);
            const char* name = read.data() + at + 1;
            at += 1 + length;
            if (length != size) continue;
            if (at + 8 <= read.size() + length) {  // eight bytes from the name's start lie inside `read`
                uint64_t nameHead;
                std::memcpy(&nameHead, name, 8);
                if ((LowerAsciiWord(nameHead) ^ lowerHead) & headMask) continue;
            }
            size_t i = 0;
            while (i < size && LowerAsciiChar(name[i]) == lower[i]) ++i;
            if (i < size) continue;
            const std::string_view variant(name, size);
            if (best.empty()) {
                best = variant;
            } else if (variant != best) {
                several = true;
                if (variant < best) best = variant;
            }
        }
        return best;
    }
    void BuildIndex() const {
        Rehash(std::max<size_t>(64, std::bit_ceil(2 * readCount + 2)));
        text.reserve(2 * read.size() + 2 * readCount);
        for (size_t at = 0; at < read.size();) {
            const size_t length = static_cast<unsigned char>(read[at]);
            AddIndexed(std::string_view(read.data() + at + 1, length));
            at += 1 + length;
        }
        std::string().swap(read);
        readCount = 0;
        indexed = true;
    }
    std::string_view LowerAt(uint32_t slot) const {
        return std::string_view(text.data() + slot, static_cast<unsigned char>(text[slot - 1]));
    }
    // The slot of the record whose lower-cased form is lower, or of the empty slot where it would go.
    size_t SlotOf(std::string_view lower, uint64_t hash) const {
        const size_t mask = slots.size() - 1;
        for (size_t i = hash & mask;; i = (i + 1) & mask) {
            const uint32_t slot = slots[i];
            if (slot == 0 || LowerAt(slot) == lower) return i;
        }
    }
    void Rehash(size_t size) const {
        std::vector<uint32_t> old(size, 0);
        old.swap(slots);
        for (uint32_t record : old) {
            if (record == 0) continue;
            const std::string_view lower = LowerAt(record);
            slots[SlotOf(lower, HashLower(lower))] = record;
        }
    }
    void AddIndexed(std::string_view name) const {
        if (2 * (count + 1) > slots.size()) Rehash(slots.size() < 64 ? 64 : 2 * slots.size());
        char lowerBytes[kMaxName];
        for (size_t i = 0; i < name.size(); ++i) lowerBytes[i] = LowerAsciiChar(name[i]);
        const std::string_view lower(lowerBytes, name.size());
        uint32_t& slot = slots[SlotOf(lower, HashLower(lower))];
        if (slot != 0) {
            // Case variants have the same length: the stored one is replaced in place when the new one sorts first.
            char* stored = text.data() + slot + lower.size() + 1;
            if (name == std::string_view(stored, name.size())) return;  // the same name again (a noted creation)
            text[slot - 2] = kSeveral;
            if (name < std::string_view(stored, name.size())) name.copy(stored, name.size());
            return;
        }
        if (text.size() + 2 * name.size() + 4 >= UINT32_MAX) return;  // beyond what an offset holds
        text.push_back(kSingle);
        text.push_back(char(name.size()));
        slot = uint32_t(text.size());
        text.append(lower).push_back('\0');
        text.append(name).push_back('\0');
        ++count;
    }
};

bool SameTime(const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

using FolderKey = std::pair<dev_t, ino_t>;

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// Folders are watched with inotify so that a look-up needs no system call to know its folder's names are current.
// A cached folder's watch reports the names made, removed and renamed in it; each folder above a cached one, up to
// '/', is watched for being moved or removed, which is what can change the folder an absolute path names (a folder
// that holds another cannot be removed or renamed over; the cached folder itself, which can when empty, reports
// that as a change of its attributes). Events are read without blocking at each catch-up (unless the thread's ring
// tells that none was queued, see quiet_ring.h), so a change made by any process before a look-up starts is always
// seen by it. A folder on a network or user-space file system, a watch the system refuses (the limit reached) or one that
// is lost (an overflowing queue, a folder removed or unmounted) leaves its folders to the change-time check.
// Not seen: a file system mounted over a folder of a cached path after the path was indexed.
constexpr uint32_t kFolderEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF | IN_DELETE_SELF | IN_ATTRIB;
constexpr uint32_t kAncestorEvents = IN_MOVE_SELF | IN_DELETE_SELF;
constexpr size_t kMaxWatches = 4096;  // per copy of this layer; the system's limit is shared by the user's processes

// What a watch descriptor stands for: the cached folder `key` (names), a folder above indexed paths, or both (the
// system hands out one descriptor per folder).
struct WatchRole {
    FolderKey key{};
    bool names = false;
};

// The folder that the last answer found its name in, by the folder's path as given and as on disk (of the
// same length), kept while the path index stays as it was: most opens name a folder of the one before, and comparing
// its path costs less than hashing it and its case variant. An answer from it is one the open must prove.
// A path none of whose folders is in the index is remembered too, until a path joins the index. Kept by the cache
// (under its lock), not per thread: thread-local storage is scarce in a library loaded at run time.
struct LastFolder {
    char given[256];
    char onDisk[256];
    size_t size = 0;
    FolderKey key{};
    bool unknown = false;  // no folder of the path in the index
    uint64_t generation = 0;
    uint64_t indexed = 0;
};
struct PathCache {
    std::mutex lock;
    std::map<FolderKey, FolderNames> folders;
    int notify = -1;  // the inotify descriptor; -1 before first use or when the system has none to give
    bool notifyTried = false;
    uint64_t notifyEpoch = 0;  // advances with each inotify descriptor made
    std::unordered_map<int, WatchRole> watches;
    std::map<FolderKey, int> watchOf;  // a cached folder's watch
    // Absolute folder paths (no "." or ".." component, no symbolic link, no trailing '/') whose folder and every
    // folder above are watched, to the folder they name: look-ups in them need no stat.
    std::unordered_map<std::string, FolderKey, StringHash, std::equal_to<>> paths;
    std::unordered_set<std::string, StringHash, std::equal_to<>> watchedAbove;  // folders above indexed paths
    // Advances whenever an indexed path may name another folder than before (the index forgotten), or a folder is
    // made in a watched one (it may be a spelling that a resolution would now prefer): search folders resolved
    // before resolve again.
    uint64_t generation = 1;
    // Advances whenever a path joins the index.
    uint64_t indexed = 0;
    // Advances whenever an entry of `folders` goes (a pointer to one kept elsewhere is then checked again).
    uint64_t erasures = 0;
    // Advances whenever cached names may have changed: events read, a name noted or a folder forgotten by this layer.
    uint64_t changes = 0;
    // The current folder as last stat'ed: a name it holds is tried without a stat (the open proves it, being made in
    // whatever folder is current by then), a miss is answered only after a stat that confirms the folder.
    FolderKey current{};
    bool haveCurrent = false;
    LastFolder last;
};
PathCache& Cache() {
    static PathCache cache;
    return cache;
}

// A forked child shares its parent's inotify queue: it drops its watches and starts again with its own.
std::atomic<bool> g_forked{false};
void NoteFork() {
    g_forked.store(true, std::memory_order_relaxed);
}

void ForgetPaths(PathCache& cache) {
    ++cache.generation;
    cache.paths.clear();
    cache.watchedAbove.clear();
}

void ForgetWatches(PathCache& cache) {
    if (cache.notify >= 0) close(cache.notify);
    cache.notify = -1;
    cache.notifyTried = false;
    cache.watches.clear();
    cache.watchOf.clear();
    ForgetPaths(cache);
    for (auto& [key, names] : cache.folders) names.current = false;
}

bool HaveNotify(PathCache& cache) {
    if (g_forked.exchange(false, std::memory_order_relaxed)) ForgetWatches(cache);
    if (!cache.notifyTried) {
        cache.notifyTried = true;
        cache.notify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        ++cache.notifyEpoch;
        static std::once_flag forkHandler;
        std::call_once(forkHandler, [] { pthread_atfork(nullptr, nullptr, NoteFork); });
    }
    return cache.notify >= 0;
}

void HandleEvent(PathCache& cache, const inotify_event& event) {
    if (event.mask & IN_Q_OVERFLOW) {
        for (auto& [key, names] : cache.folders) names.current = false;
        ForgetPaths(cache);
        return;
    }
    auto watch = cache.watches.find(event.wd);
    if (watch == cache.watches.end()) return;
    const WatchRole role = watch->second;
    auto folder = role.names ? cache.folders.find(role.key) : cache.folders.end();
    if (event.len > 0 && event.name[0] != '\0') {
        // A name in the folder: a new one joins the names, a removed one makes them unreliable.
        if ((event.mask & IN_ISDIR) && (event.mask & (IN_CREATE | IN_MOVED_TO))) ++cache.generation;
        if (folder == cache.folders.end() || !folder->second.current) return;
        if (event.mask & (IN_CREATE | IN_MOVED_TO))
            folder->second.Add(event.name);
        else if (event.mask & (IN_DELETE | IN_MOVED_FROM))
            folder->second.current = false;
        return;
    }
    // The folder itself moved, removed, changed or no longer watched: paths may name other folders now.
    ForgetPaths(cache);
    if ((event.mask & (IN_DELETE_SELF | IN_UNMOUNT | IN_IGNORED)) && folder != cache.folders.end())
        folder->second.current = false;
    if (event.mask & IN_IGNORED) {
        if (role.names) {
            auto of = cache.watchOf.find(role.key);
            if (of != cache.watchOf.end() && of->second == event.wd) cache.watchOf.erase(of);
        }
        cache.watches.erase(watch);
    }
}

// Reads every event queued so far, without blocking (the lock held). True when any was read, or when there is no
// watch to tell (the cached names may then have changed).
bool Drain(PathCache& cache) {
    if (g_forked.load(std::memory_order_relaxed)) HaveNotify(cache);
    if (cache.notify < 0) return true;
    const int savedErrno = errno;
    QuietRing* ring = ThreadQuietRing();
    if (ring && ring->Quiet(cache.notifyEpoch)) return false;
    bool any = false;
    alignas(inotify_event) char buffer[16384];
    for (;;) {
        const ssize_t got = read(cache.notify, buffer, sizeof(buffer));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        any = true;
        ++cache.changes;
        for (ssize_t at = 0; at < got;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            HandleEvent(cache, *event);
            at += ssize_t(sizeof(inotify_event) + event->len);
        }
        // A read stops at an empty queue or at an event that does not fit: with room left for the largest, the
        // queue was empty.
        if (size_t(got) + sizeof(inotify_event) + NAME_MAX + 1 <= sizeof(buffer)) break;
    }
    if (ring && cache.notify >= 0) ring->Arm(cache.notify, cache.notifyEpoch);
    errno = savedErrno;
    return any;
}

// Look-ups grouped by the caller catch up once: the first that needs current names reads the events.
// One thread-local record (one look-up of its address per function).
struct BatchState {
    int depth = 0;
    bool caughtUp = false;
};
thread_local BatchState t_batch;

// True when it read events now that may change an answer, false when there were none or its batch had caught up.
bool CatchUp(PathCache& cache) {
    BatchState& batch = t_batch;
    if (batch.depth > 0 && batch.caughtUp) return false;
    const bool changed = Drain(cache);
    if (batch.depth > 0) batch.caughtUp = true;
    return changed;
}

// Whether the file system holding the folder open as dirFd reports every change to a watch: one shared over the
// network or served by another process reports only the changes made through this machine's kernel, if any.
bool ReportsEveryChange(int dirFd) {
    struct statfs fs;
    if (fstatfs(dirFd, &fs) != 0) return false;
    switch (static_cast<uint32_t>(fs.f_type)) {
        case 0x6969u:      // NFS
        case 0x517Bu:      // SMB
        case 0xFF534D42u:  // CIFS
        case 0xFE534D42u:  // SMB2
        case 0x65735546u:  // FUSE
        case 0x01021997u:  // 9P
        case 0x00C36400u:  // Ceph
        case 0x5346414Fu:  // AFS
        case 0x73757245u:  // Coda
        case 0x7461636Fu:  // OCFS2
        case 0x01161970u:  // GFS2
            return false;
        default:
            return true;
    }
}

// The watch of the folder open as dirFd, whose inode is key: made through the descriptor, so that it is the folder
// read and not whatever its path names by now. -1 when it cannot be watched.
int WatchFolder(PathCache& cache, const FolderKey& key, int dirFd) {
    auto of = cache.watchOf.find(key);
    if (of != cache.watchOf.end()) return of->second;
    if (!HaveNotify(cache) || cache.watches.size() >= kMaxWatches || !ReportsEveryChange(dirFd)) return -1;
    char fdPath[40];
    std::snprintf(fdPath, sizeof(fdPath), "/proc/self/fd/%d", dirFd);
    const int wd = inotify_add_watch(cache.notify, fdPath, kFolderEvents | IN_ONLYDIR | IN_MASK_ADD);
    if (wd < 0) return -1;
    WatchRole& role = cache.watches[wd];
    role.key = key;
    role.names = true;
    cache.watchOf[key] = wd;
    return wd;
}

// A path is indexed only in its plain absolute form: every component a real name.
bool PlainAbsolute(std::string_view path) {
    if (path.empty() || path[0] != '/') return false;
    if (path == "/") return true;
    if (path.back() == '/') return false;
    for (size_t begin = 1; begin <= path.size();) {
        size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view component = path.substr(begin, end - begin);
        if (component.empty() || component == "." || component == "..") return false;
        begin = end + 1;
    }
    return true;
}

// Puts the cached folder `key`, watched as wd and read through `folder`, into the path index when that path is
// plain, free of symbolic links, and names that folder once every folder above it is watched.
void IndexPath(PathCache& cache, std::string_view folder, const FolderKey& key, int wd) {
    if (folder.size() > 1 && folder.back() == '/') folder.remove_suffix(1);
    if (!PlainAbsolute(folder) || cache.paths.count(folder)) return;
    for (size_t cut = 0; cut < folder.size(); cut = folder.find('/', cut + 1)) {
        const std::string above(cut == 0 ? std::string_view("/") : folder.substr(0, cut));
        if (cache.watchedAbove.count(above)) continue;
        if (cache.watches.size() >= kMaxWatches) return;
        // Not through a symbolic link: one would change what the path names without any of these folders moving.
        const int aboveWd =
            inotify_add_watch(cache.notify, above.c_str(), kAncestorEvents | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD);
        if (aboveWd < 0) return;
        cache.watches.try_emplace(aboveWd);
        cache.watchedAbove.insert(above);
        if (folder.find('/', cut + 1) == std::string_view::npos) break;
    }
    // The same folder gives the same descriptor: the path names the folder read.
    const std::string path(folder);
    if (inotify_add_watch(cache.notify, path.c_str(), kFolderEvents | IN_ONLYDIR | IN_DONT_FOLLOW | IN_MASK_ADD) != wd)
        return;
    if (cache.paths.emplace(path, key).second) ++cache.indexed;
}

// Reads the folder (whose stat is folderStat) into the cache, watched when the system allows (the lock held); the
// end of the map when it cannot be read, a stale entry dropped then.
std::map<FolderKey, FolderNames>::iterator Refresh(PathCache& cache, const std::string& folder,
                                                   const struct stat& folderStat) {
    const FolderKey key(folderStat.st_dev, folderStat.st_ino);
    ++cache.changes;  // the folder's names are read anew
    // Read with getdents64 on a descriptor of its own: one stat of it, where opendir would add another.
    const int fd = open(folder.c_str(), O_RDONLY | O_NONBLOCK | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        if (cache.folders.erase(key)) ++cache.erasures;
        return cache.folders.end();
    }
    // The watch comes before the reading, so that no change made after it is missed.
    struct stat opened;
    int wd = -1;
    const bool sameFolder = fstat(fd, &opened) == 0 && FolderKey(opened.st_dev, opened.st_ino) == key;
    if (sameFolder) wd = WatchFolder(cache, key, fd);
    FolderNames names;
    names.changed = folderStat.st_ctim;
    names.current = wd >= 0;
    // A folder's size tells roughly how many bytes its names take (about 20 each on most file systems).
    if (sameFolder) names.read.reserve(std::min<size_t>(size_t(opened.st_size), size_t(1) << 20));
    // Each batch of entries becomes [length][name] records in a second buffer (a record is shorter than its entry)
    // appended to the names at once.
    constexpr size_t kBuffer = 32768;
    std::unique_ptr<char[]> buffer(new char[2 * kBuffer]);
    char* const records = buffer.get() + kBuffer;
    for (;;) {
        const ssize_t got = getdents64(fd, buffer.get(), kBuffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        size_t size = 0;
        size_t count = 0;
        for (ssize_t at = 0; at < got;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer.get() + at);
            at += entry->d_reclen;
            // The name and its NUL are padded to eight bytes: its end lies in the record's last eight.
            const size_t room = entry->d_reclen - offsetof(dirent64, d_name);
            const size_t skip = room > 8 ? room - 8 : 0;
            const size_t length = skip + strnlen(entry->d_name + skip, room - skip);
            if (length == 0 || length > kMaxName) continue;
            if (entry->d_name[0] == '.' && (length == 1 || (length == 2 && entry->d_name[1] == '.'))) continue;
            records[size] = char(length);
            std::memcpy(records + size + 1, entry->d_name, length);
            size += 1 + length;
            ++count;
        }
        names.AddRead(std::string_view(records, size), count);
    }
    close(fd);
    auto it = cache.folders.insert_or_assign(key, std::move(names)).first;
    if (wd >= 0) IndexPath(cache, folder, key, wd);
    return it;
}

enum class Spelling { kUnknown, kExact, kOther, kMissing };

// A component already lower-cased and hashed by the caller.
struct Lowered {
    std::string_view lower;
    uint64_t hash = 0;
};

// What the current folders of the cache tell of native[begin, end) in the cached folder `folderKey` without any system
// call (the lock held): that it is on disk as spelled, on disk spelled otherwise (`out`, a buffer of native's size,
// then holds the whole path so spelled), not on disk, or nothing. Each folder after the first is found through the
// path index. `first`, when given, is the first component's look-up key.
Spelling SpellingFrom(PathCache& cache, FolderKey folderKey, std::string_view native, size_t begin, char* out,
                      const Lowered* first = nullptr, FolderKey* lastFolder = nullptr) {
    bool rewritten = false;
    if (lastFolder) *lastFolder = folderKey;
    for (;;) {
        auto folder = cache.folders.find(folderKey);
        if (folder == cache.folders.end() || !folder->second.current) return Spelling::kUnknown;
        size_t end = native.find('/', begin);
        if (end == std::string_view::npos) end = native.size();
        const std::string_view component = native.substr(begin, end - begin);
        if (component.empty() || component == "." || component == "..") return Spelling::kUnknown;
        std::string_view onDisk;
        bool several = false;
        if (first) {
            onDisk = folder->second.FindLower(first->lower, first->hash, several);
            first = nullptr;
        } else if (!folder->second.Find(component, onDisk, several)) {
            return Spelling::kUnknown;
        }
        if (onDisk.empty()) return Spelling::kMissing;
        if (onDisk != component) {
            if (several) return Spelling::kUnknown;  // the spelling given wins should it exist
            if (!rewritten) native.copy(out, native.size());
            rewritten = true;
            onDisk.copy(out + begin, onDisk.size());
        }
        if (end == native.size()) return rewritten ? Spelling::kOther : Spelling::kExact;
        auto indexed = cache.paths.find(std::string_view(rewritten ? out : native.data(), end));
        if (indexed == cache.paths.end()) return Spelling::kUnknown;
        folderKey = indexed->second;
        if (lastFolder) *lastFolder = folderKey;
        begin = end + 1;
    }
}


// The same for an absolute path, from the deepest of its folders in the path index.
Spelling CachedSpelling(PathCache& cache, std::string_view native, char* out) {
    if (native.size() < 2 || native[0] != '/' || native.back() == '/') return Spelling::kUnknown;
    const size_t leafCut = native.rfind('/');
    LastFolder& last = cache.last;
    if (leafCut > 0 && leafCut == last.size && last.generation == cache.generation &&
        std::memcmp(native.data(), last.given, leafCut) == 0) {
        if (last.unknown) {
            if (last.indexed == cache.indexed) return Spelling::kUnknown;
        } else {
            const Spelling spelling = SpellingFrom(cache, last.key, native, leafCut + 1, out);
            if (std::memcmp(last.given, last.onDisk, leafCut) == 0) return spelling;
            if (spelling != Spelling::kExact && spelling != Spelling::kOther) return spelling;
            if (spelling == Spelling::kExact) native.copy(out, native.size());
            std::memcpy(out, last.onDisk, leafCut);
            return Spelling::kOther;
        }
    }
    const auto remember = [&](const char* onDisk, FolderKey key, bool unknown) {
        if (leafCut == 0 || leafCut >= sizeof(last.given)) return;
        std::memcpy(last.given, native.data(), leafCut);
        if (onDisk) std::memcpy(last.onDisk, onDisk, leafCut);
        last.size = leafCut;
        last.key = key;
        last.unknown = unknown;
        last.generation = cache.generation;
        last.indexed = cache.indexed;
    };
    for (size_t cut = leafCut;;) {
        auto indexed = cache.paths.find(cut == 0 ? std::string_view("/") : native.substr(0, cut));
        if (indexed != cache.paths.end()) {
            FolderKey folder;
            const Spelling spelling = SpellingFrom(cache, indexed->second, native, cut + 1, out, nullptr, &folder);
            if (spelling == Spelling::kExact || spelling == Spelling::kOther)
                remember(spelling == Spelling::kOther ? out : native.data(), folder, false);
            return spelling;
        }
        if (cut == 0) {
            remember(nullptr, FolderKey(), true);
            return Spelling::kUnknown;
        }
        cut = native.rfind('/', cut - 1);
    }
}

// The longest native path the cache answers for without a system call; longer ones are resolved the ordinary way.
constexpr size_t kPathBuffer = 4096;

}  // namespace

void FlushPathCache() {
    PathCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    cache.folders.clear();  // the watches and the paths they keep true stay
    ++cache.erasures;
    ++cache.changes;
}

PathLookupBatch::PathLookupBatch() {
    BatchState& batch = t_batch;
    if (batch.depth++ == 0) batch.caughtUp = false;
}

PathLookupBatch::~PathLookupBatch() {
    --t_batch.depth;
}

namespace detail {

std::string FindCaseVariant(const std::string& folder, const struct stat& folderStat, const std::string& name,
                            bool& several) {
    several = false;
    PathCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    CatchUp(cache);
    const FolderKey key(folderStat.st_dev, folderStat.st_ino);
    auto it = cache.folders.find(key);
    if (it == cache.folders.end() || (!it->second.current && !SameTime(it->second.changed, folderStat.st_ctim))) {
        it = Refresh(cache, folder, folderStat);
        if (it == cache.folders.end()) return {};
    } else if (it->second.current) {
        auto of = cache.watchOf.find(key);
        if (of != cache.watchOf.end()) IndexPath(cache, folder, key, of->second);
    }
    std::string_view onDisk;
    if (!it->second.Find(name, onDisk, several)) return {};
    return std::string(onDisk);
}

bool ApplyKnownSpelling(std::string& nativePath, bool& unproven) {
    // The cache may know better without a system call. A name on disk (as spelled or otherwise) is given from what
    // the cache holds, for the open that follows proves it; a miss only from names caught up with every change
    // reported.
    unproven = false;
    if (nativePath.size() > kPathBuffer) return true;
    PathCache& cache = Cache();
    char resolved[kPathBuffer];
    Spelling spelling;
    std::unique_lock<std::mutex> guard(cache.lock, std::defer_lock);
    if (!nativePath.empty() && nativePath[0] != '/') {
        // A bare name in the current folder, tried among several places. The folder last known current answers a
        // name it holds; a miss needs the folder known now, there being no telling when the process changes its
        // current folder: by its path when that is in the path index (getcwd costs less than a stat), else by a stat.
        if (t_batch.depth == 0 || nativePath.find('/') != std::string::npos) return true;
        guard.lock();
        spelling = cache.haveCurrent ? SpellingFrom(cache, cache.current, nativePath, 0, resolved) : Spelling::kUnknown;
        if (spelling == Spelling::kExact || (spelling == Spelling::kUnknown && cache.haveCurrent)) return true;
        if (spelling != Spelling::kOther) {
            // A miss in the folder last known current (kMissing) stands when that is the current folder still and
            // the cached names have not changed since.
            const bool missedInCurrent = spelling == Spelling::kMissing;
            const FolderKey before = cache.current;
            const uint64_t changesBefore = cache.changes;
            guard.unlock();
            char herePath[kPathBuffer];
            const bool named = getcwd(herePath, sizeof(herePath)) != nullptr && herePath[0] == '/';
            guard.lock();
            CatchUp(cache);
            auto indexed = named ? cache.paths.find(std::string_view(herePath)) : cache.paths.end();
            if (indexed != cache.paths.end()) {
                cache.current = indexed->second;
                if (missedInCurrent && cache.changes == changesBefore && cache.haveCurrent && cache.current == before) {
                    errno = ENOENT;
                    return false;
                }
            } else {
                guard.unlock();
                struct stat here;
                if (stat(".", &here) != 0) return true;
                guard.lock();
                cache.current = FolderKey(here.st_dev, here.st_ino);
                // The folder's path joins the index when its names are watched (the index checks that the path
                // names that folder), so that the next miss needs no stat.
                auto folder = cache.folders.find(cache.current);
                auto of = cache.watchOf.find(cache.current);
                if (named && folder != cache.folders.end() && folder->second.current && of != cache.watchOf.end())
                    IndexPath(cache, herePath, cache.current, of->second);
            }
            cache.haveCurrent = true;
            spelling = SpellingFrom(cache, cache.current, nativePath, 0, resolved);
        } else {
            unproven = true;
        }
    } else {
        guard.lock();
        spelling = CachedSpelling(cache, nativePath, resolved);
        if (spelling == Spelling::kExact || spelling == Spelling::kUnknown) return true;
        if (spelling == Spelling::kMissing && CatchUp(cache)) spelling = CachedSpelling(cache, nativePath, resolved);
        else unproven = spelling == Spelling::kOther;
    }
    if (spelling == Spelling::kMissing) {
        errno = ENOENT;
        return false;
    }
    if (spelling == Spelling::kOther) nativePath.assign(resolved, nativePath.size());
    return true;
}

void CatchUpNow() {
    PathCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    Drain(cache);
    BatchState& batch = t_batch;
    if (batch.depth > 0) batch.caughtUp = true;
}

// ---- Search folders

struct SearchAccess {
    // Resolves the folder's text to the native folder and records it with the cache's generation of that moment;
    // false when the folder cannot be kept so (a relative or missing folder, one the system does not let the cache
    // watch, a change while it was resolved), recorded too, so that the next tries wait for the generation to move.
    static bool Bind(SearchFolder& folder) {
        PathCache& cache = Cache();
        uint64_t generation;
        {
            std::lock_guard<std::mutex> guard(cache.lock);
            generation = cache.generation;
            folder.m_inode = 0;
            folder.m_names = nullptr;
        }
        ResolvedPath resolved;
        if (!ResolvePath(folder.m_text, resolved) || resolved.native.empty() || resolved.native[0] != '/' ||
            resolved.native.back() != '/') {
            std::lock_guard<std::mutex> guard(cache.lock);
            folder.m_generation = generation;
            return false;
        }
        std::string native = std::move(resolved.native);
        if (native.size() > 1) native.pop_back();
        struct stat st;
        const bool isFolder = stat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        std::lock_guard<std::mutex> guard(cache.lock);
        folder.m_generation = generation;
        if (!isFolder) return false;
        const FolderKey key(st.st_dev, st.st_ino);
        // The folder's names, read now when they are not cached, and its path indexed: the watches then tell when
        // the text names another folder.
        auto it = cache.folders.find(key);
        if (it == cache.folders.end() || !it->second.current) {
            if (Refresh(cache, native, st) == cache.folders.end()) return false;
        } else if (auto of = cache.watchOf.find(key); of != cache.watchOf.end()) {
            IndexPath(cache, native, key, of->second);
        }
        auto indexed = cache.paths.find(std::string_view(native));
        if (indexed == cache.paths.end() || indexed->second != key || cache.generation != generation) return false;
        if (native.size() == 1) native.clear();  // the root: names join after its '/'
        folder.m_native = std::move(native);
        folder.m_device = uint64_t(key.first);
        folder.m_inode = uint64_t(key.second);
        return true;
    }

    // The answer for one folder, the cache's lock held by guard (Bind releases it a while). caughtUp: the changes
    // were read for this walk already, so a miss needs no second read.
    static InFolder FindLocked(std::unique_lock<std::mutex>& guard, PathCache& cache, SearchFolder& folder,
                               const SearchName& name, char* path, size_t capacity, bool& caughtUp) {
        if (folder.m_generation != cache.generation) {
            guard.unlock();
            Bind(folder);
            guard.lock();
        }
        if (folder.m_inode == 0 || folder.m_generation != cache.generation) return InFolder::kUnknown;
        const size_t base = folder.m_native.size() + 1;
        const size_t size = base + name.m_size;
        if (size >= capacity || size > kPathBuffer) return InFolder::kUnknown;
        const FolderKey key(dev_t(folder.m_device), ino_t(folder.m_inode));
        const Lowered first{std::string_view(name.m_lower, name.m_firstSize), name.m_firstHash};
        const auto join = [&](const char* spelled) {
            std::memcpy(path, folder.m_native.data(), base - 1);
            path[base - 1] = '/';
            std::memcpy(path + base, spelled, name.m_size);
            path[size] = '\0';
        };
        const auto catchUp = [&] {
            if (caughtUp) return false;
            caughtUp = true;
            return CatchUp(cache);
        };
        if (name.m_firstSize == name.m_size) {
            // A name without folders, the common case: answered from the folder's names, kept by pointer while no
            // entry of the cache goes.
            if (folder.m_erasures != cache.erasures || !folder.m_names) {
                auto it = cache.folders.find(key);
                folder.m_names = it == cache.folders.end() ? nullptr : &it->second;
                folder.m_erasures = cache.erasures;
            }
            const auto* names = static_cast<const FolderNames*>(folder.m_names);
            if (!names || !names->current) return InFolder::kUnknown;
            bool several = false;
            std::string_view onDisk = names->FindLower(first.lower, first.hash, several);
            if (onDisk.empty() && catchUp()) {
                if (folder.m_generation != cache.generation || folder.m_erasures != cache.erasures || !names->current)
                    return InFolder::kUnknown;
                onDisk = names->FindLower(first.lower, first.hash, several);
            }
            if (onDisk.empty()) return InFolder::kMissing;
            const std::string_view given(name.m_native, name.m_size);
            if (onDisk != given && several) return InFolder::kUnknown;  // the spelling given wins should it exist
            join(onDisk.data());
            return InFolder::kOpen;
        }
        join(name.m_native);
        return FindNested(cache, folder, key, path, size, base, first, catchUp);
    }

    // The answer for a name with folders, joined in path already (see FindLocked).
    template <class CatchUpOnce>
    [[gnu::noinline]] static InFolder FindNested(PathCache& cache, SearchFolder& folder, const FolderKey& key,
                                                 char* path, size_t size, size_t base, const Lowered& first,
                                                 CatchUpOnce& catchUp) {
        char resolved[kPathBuffer];
        Spelling spelling = SpellingFrom(cache, key, std::string_view(path, size), base, resolved, &first);
        if (spelling == Spelling::kMissing && catchUp()) {
            if (folder.m_generation != cache.generation) return InFolder::kUnknown;
            spelling = SpellingFrom(cache, key, std::string_view(path, size), base, resolved, &first);
        }
        switch (spelling) {
            case Spelling::kMissing:
                return InFolder::kMissing;
            case Spelling::kOther:
                std::memcpy(path, resolved, size);
                return InFolder::kOpen;
            case Spelling::kExact:
                return InFolder::kOpen;
            case Spelling::kUnknown:
                break;
        }
        return InFolder::kUnknown;
    }

    // The first folder whose answer is not a miss, under one hold of the lock and at most one read of the changes.
    static size_t FindFirst(SearchFolder* const* folders, size_t count, const SearchName& name, char* path,
                            size_t capacity, InFolder& answer) {
        answer = InFolder::kUnknown;
        if (name.m_size == 0) return 0;  // every folder: the ordinary way
        PathCache& cache = Cache();
        std::unique_lock<std::mutex> guard(cache.lock);
        // Within a batch that caught up already, no miss reads the changes again.
        const BatchState& batch = t_batch;
        bool caughtUp = batch.depth > 0 && batch.caughtUp;
        const bool simple = name.m_firstSize == name.m_size;
        const std::string_view lower(name.m_lower, name.m_size);
        for (size_t i = 0; i < count; ++i) {
            // The common miss first, without the full look-up: a name without folders that an indexed, current
            // folder bound as it is now does not hold, once the changes are read.
            if (simple && caughtUp) {
                const SearchFolder& folder = *folders[i];
                const auto* names = static_cast<const FolderNames*>(folder.m_names);
                if (folder.m_generation == cache.generation && folder.m_inode != 0 &&
                    folder.m_erasures == cache.erasures && names && names->current && names->indexed &&
                    !names->HoldsIndexed(lower, name.m_firstHash))
                    continue;
            }
            answer = FindLocked(guard, cache, *folders[i], name, path, capacity, caughtUp);
            if (answer != InFolder::kMissing) return i;
        }
        return count;
    }

    // A name of one component of ASCII bytes without ':' (most names asked in a folder), eight bytes at a time;
    // false, nothing prepared, for any other.
    static bool PreparePlain(SearchName& name, std::string_view winName) {
        constexpr uint64_t kHigh = 0x8080808080808080ull;
        const size_t size = winName.size();
        if (size > kMaxName) return false;
        // Whole words are stored (the buffers hold the name's last word whole); only the last one is read short.
        static_assert(SearchName::kCapacity >= kMaxName + 8);
        for (size_t at = 0; at < size; at += 8) {
            uint64_t word = 0;
            if (size - at >= 8)
                std::memcpy(&word, winName.data() + at, 8);
            else
                std::memcpy(&word, winName.data() + at, size - at);
            if ((word & kHigh) || WordHasByte(word, ':') || WordHasByte(word, '\\') || WordHasByte(word, '/'))
                return false;
            std::memcpy(name.m_native + at, &word, 8);
            word = LowerAsciiWord(word);
            std::memcpy(name.m_lower + at, &word, 8);
        }
        if (winName == "." || winName == "..") return true;  // a folder, never a file of the folder: m_size stays 0
        name.m_firstSize = size;
        name.m_firstHash = HashLower(std::string_view(name.m_lower, size));
        name.m_size = size;
        return true;
    }

    static void Prepare(SearchName& name, std::string_view winName) {
        name.m_size = 0;
        // An absolute name is no name in the folder; separators leading a relative one join the folder's.
        if (winName.empty() || winName[0] == '/' || winName.size() > SearchName::kCapacity) return;
        if (PreparePlain(name, winName)) return;
        // One pass: separators turned and runs of them made one, the first component's length and hash taken, and a
        // "." or ".." component (a folder, never a file of the folder) refused, as is a code-page name: those are
        // opened the ordinary way.
        size_t size = 0;
        size_t componentStart = 0;
        size_t firstSize = 0;
        uint64_t hash = 1469598103934665603ull;  // FNV-1a of the first component, as HashLower takes it
        const auto dotComponent = [&name](size_t begin, size_t end) {
            return name.m_native[begin] == '.' && (end - begin == 1 || (end - begin == 2 && name.m_native[begin + 1] == '.'));
        };
        for (const char c : winName) {
            if (static_cast<unsigned char>(c) >= 0x80 || c == ':') return;
            if (c == '\\' || c == '/') {
                if (size == componentStart) continue;  // a leading separator, or one of a run
                if (dotComponent(componentStart, size)) return;
                if (firstSize == 0) firstSize = size;
                name.m_native[size] = name.m_lower[size] = '/';
                componentStart = ++size;
                continue;
            }
            const char lower = char(c | (unsigned(c - 'A') < 26u ? 0x20 : 0));
            name.m_native[size] = c;
            name.m_lower[size] = lower;
            if (firstSize == 0) hash = (hash ^ static_cast<unsigned char>(lower)) * 1099511628211ull;
            ++size;
        }
        if (size == componentStart || dotComponent(componentStart, size)) return;  // empty, or ends in a separator
        if (firstSize == 0) firstSize = size;
        if (firstSize > kMaxName) return;
        name.m_firstSize = firstSize;
        name.m_firstHash = hash;
        name.m_size = size;
    }
};

size_t FindInSearchFolders(SearchFolder* const* folders, size_t count, const SearchName& name, char* path,
                           size_t capacity, InFolder& answer) {
    return SearchAccess::FindFirst(folders, count, name, path, capacity, answer);
}

void NoteCreated(const std::string& folder, const std::string& leaf) {
    if (leaf.empty()) return;
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return;
    PathCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    auto it = cache.folders.find(std::make_pair(st.st_dev, st.st_ino));
    if (it == cache.folders.end()) return;
    it->second.Add(leaf);
    it->second.changed = st.st_ctim;
    ++cache.changes;
}

void ForgetFolder(const std::string& folder) {
    struct stat st;
    if (stat(folder.c_str(), &st) != 0) return;
    PathCache& cache = Cache();
    std::lock_guard<std::mutex> guard(cache.lock);
    if (cache.folders.erase(std::make_pair(st.st_dev, st.st_ino))) ++cache.erasures;
    ++cache.changes;
}

}  // namespace detail

SearchName::SearchName(std::string_view winName) {
    detail::SearchAccess::Prepare(*this, winName);
}

}  // namespace plat
