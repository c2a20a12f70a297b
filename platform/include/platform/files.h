// File primitives with Windows path semantics.
//
// Paths given here are in the system's Windows form and code page: '\\' or '/' separate components, a leading '\\' or
// '/' is absolute, a drive letter is refused unless mapped with SetDriveMapping, anything else is relative to the
// current folder. Each component is resolved without regard to ASCII case: the exact name first, then a
// case-insensitive match in its folder (cached; the cache is kept right by this layer's create, delete and rename, and
// by watching the cached folders for changes made by anyone else). An open in a watched folder takes the spelling the
// cache knows without a system call and lets the open prove it: when that open fails, the changes reported are read
// and the name looked up again; a name the cache knows missing is answered after reading the changes reported since
// the last read. So a name made or removed by another process is seen by the next open, except that a name made in
// the spelling asked for beside another spelling the cache knows is first seen once the changes are read (at a miss).
// A name that does not exist keeps the spelling given, so new files and folders are created as written. When a folder
// holds several case variants of a name and none is spelled exactly as asked, the first in plain byte order wins. Names
// are converted from the code page to UTF-8 after all separator and case work. Descriptors are close-on-exec. All
// functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace plat {

namespace detail {
struct SearchAccess;
}

// Maps a drive letter ('c') to a native folder ("/tmp/game"); an empty folder removes the mapping.
void SetDriveMapping(char letter, const std::string& nativeFolder);

// The native (UTF-8, '/') path that a Windows-form path resolves to. False when it cannot be mapped (an unmapped
// drive, a name that does not convert).
bool ToNativePath(std::string_view winPath, std::string& nativePath);

// Opens a stream with the C library's mode letters ("r", "w", "a", "r+", "w+", "a+", with 'b' or 't'). Without 'b'
// the stream is in Windows text mode: reading turns CR LF into LF, writing turns LF into CR LF. Refuses a directory.
// Text-mode positions (ftello/fseeko) are byte offsets in the file. A write-only text stream ("w", "a") is buffered
// like any stdio stream (its bytes reach the file at fflush, fclose, exit or a full buffer); a text stream that can
// read is unbuffered in stdio and hands each write to the file at once. Positions are 64-bit. nullptr on failure
// (errno set: EISDIR for a folder, EINVAL for a bad mode). The caller owns the stream and closes it with fclose.
FILE* FOpen(std::string_view winPath, const char* mode);

struct StatInfo;
// Opens a binary stream for reading only (a mode of 'r' and 'b' without '+') as FOpen does, and tells what the opened
// file's stat said at the open, sparing the caller a second one. nullptr on failure, errno set as FOpen sets it
// (EINVAL for any other mode).
FILE* FOpenForReading(std::string_view winPath, const char* mode, StatInfo& opened);

// A folder that many opens search, such as a search path: its Windows-form text is resolved to the native folder at
// the first open through it and kept while the watches of the name cache tell that the text still names that folder
// (a folder of the path moved or removed, or a folder made beside one, resolves it again). Opens through it then join
// only the name. Thread-safe.
class SearchFolder {
public:
    // The folder's text in Windows form, ending in a separator ("c:\\game\\data\\"), or empty for the current folder.
    explicit SearchFolder(std::string winFolder) : m_text(std::move(winFolder)) {}
    const std::string& Text() const { return m_text; }

private:
    friend struct detail::SearchAccess;
    std::string m_text;
    // The native folder it was resolved to (no trailing '/'), written and read under the name cache's lock.
    std::string m_native;
    uint64_t m_device = 0;
    uint64_t m_inode = 0;
    uint64_t m_generation = 0;  // of the cache's path index when resolved; 0 before
    const void* m_names = nullptr;  // the cache's entry for the folder, while no entry has gone since m_erasures
    uint64_t m_erasures = 0;
};

// A name prepared once for opens in several search folders: its native relative form and the look-up key of its
// first component. A name that is absolute, holds no plain relative form (".", "..", a trailing separator), is not
// pure ASCII or is longer than the buffer is opened the ordinary way.
class SearchName {
public:
    explicit SearchName(std::string_view winName);

private:
    friend struct detail::SearchAccess;
    static constexpr size_t kCapacity = 512;
    char m_native[kCapacity];  // UTF-8, '/' separators, runs of them one; m_size 0 when not usable
    char m_lower[kCapacity];   // the same, ASCII lower-cased
    size_t m_size = 0;
    size_t m_firstSize = 0;  // the first component's length
    uint64_t m_firstHash = 0;
};

// Opens the name in the folder for binary reading ("rb") as FOpenForReading opens the folder's text followed by the
// name's, when the name cache knows the answer: then no resolution of the folder and no system call but the open and
// its fstat, or one read of the changes reported when the cache knows the name missing (nullptr, errno ENOENT), none
// while the calling thread's poll of the change queue tells that nothing was queued since its last read. When
// the cache cannot tell (or its answer did not hold), nullptr with `ordinary` set: the caller opens the joined text
// with FOpenForReading.
FILE* FOpenInFolder(SearchFolder& folder, const SearchName& name, StatInfo& opened, bool& ordinary);

// Opens the name as FOpenInFolder does in each of the folders in turn until one opens it, with one look-up of the
// cache for all of them (one hold of its lock, the changes reported read at most once). The stream, with index set to
// the folder that opened it; nullptr with index = count (errno ENOENT) when the cache knows the name missing from every
// one; nullptr with index set to the first folder that the cache cannot answer for, or whose answer did not hold: the
// caller opens the joined text there with FOpenForReading and asks again from the next folder.
FILE* FOpenInFolders(SearchFolder* const* folders, size_t count, const SearchName& name, StatInfo& opened,
                     size_t& index);

// Attribute bits as the C library's stat reports them on Windows.
inline constexpr uint32_t kStatWrite = 0x80;  // owner may write (clear: read-only)
inline constexpr uint32_t kStatDirectory = 0x4000;

struct StatInfo {
    uint32_t mode = 0;  // kStatWrite | kStatDirectory bits
    int64_t size = 0;   // bytes
    int64_t mtime = 0;  // seconds since 1970
    int64_t atime = 0;
    int64_t ctime = 0;
};
// False when the path does not exist (symbolic links are not followed for the last component).
bool Stat(std::string_view winPath, StatInfo& info);

bool MakeDirectory(std::string_view winPath);    // false when it exists or cannot be made
bool RemoveDirectory(std::string_view winPath);  // an empty folder only
bool DeleteFile(std::string_view winPath);
// Renames; never replaces an existing target (false then, as on Windows).
bool RenameFile(std::string_view fromWinPath, std::string_view toWinPath);
// Renames, replacing an existing target atomically (for saves through a temporary file).
bool ReplaceFile(std::string_view fromWinPath, std::string_view toWinPath);
// Sets or clears the read-only attribute (the owner write bit).
bool SetReadOnly(std::string_view winPath, bool readOnly);

// Windows wildcard match: '*' any run, '?' one character, "*.*" matches every name; ASCII case ignored;
// double-byte aware.
bool WildcardMatch(std::string_view pattern, std::string_view name);

struct DirEntry {
    std::string name;  // in the code page, as stored on disk
    bool isDirectory = false;
    bool readOnly = false;
    int64_t size = 0;
    int64_t mtime = 0;
};
// Lists the folder part of winPattern ("Data\\*.txt"; a pattern without a folder lists the current folder) filtered by
// its last component, "." and ".." included when they match, sorted as Windows lists names ("." and ".." first, then
// ordinal on ASCII-upper-cased names, so '_' follows the letters; ties in plain byte order). Symbolic links are
// reported but not followed. False when the folder does not exist.
bool ListDirectory(std::string_view winPattern, std::vector<DirEntry>& entries);

// Forgets the names the case-insensitive resolution cache holds; they are read again on the next look-up. Changes
// made outside this layer are seen without it, in folders the system lets this layer watch.
void FlushPathCache();

// Groups the look-ups of one request on this thread (one name tried in several folders, the components of one path):
// the changes reported for the cached folders are read once, at the first look-up that needs them (a miss), instead of
// at each. Every change made before the batch began is seen by its look-ups as above; one made while it runs may or
// may not be, except that an open which fails to prove the cache's answer reads the changes again.
// Batches nest; the outermost one's start counts.
class PathLookupBatch {
public:
    PathLookupBatch();
    ~PathLookupBatch();
    PathLookupBatch(const PathLookupBatch&) = delete;
    PathLookupBatch& operator=(const PathLookupBatch&) = delete;
};

}  // namespace plat
