// Records of the file system shared by its source files: open files, search paths, packs and directory searches, and
// the text helpers that build search-path texts and pack keys.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/filesystem.h"
#include "engine/profiler.h"
#include "engine/utlsymbol.h"
#include "platform/files.h"

// A mounted pack's file, shared by its search path and by every entry handle opened from it, so that a handle
// outlives the removal of its pack.
struct PackFile {
    FILE* stream = nullptr;  // opened "rb"; entries read its descriptor with pread, never through its position
    int fd = -1;
    int64_t length = 0;
    std::string path;  // as mounted, for messages
    ~PackFile();
};

// One entry of a pack: where its bytes start in the pack file and how many there are.
struct PACK_ENTRY {
    int64_t dataOffset = 0;
    int64_t size = 0;
};

struct PackKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const { return std::hash<std::string_view>{}(key); }
};
// Entry names (lower-cased, '/') to entries. Keyed by the names themselves, outside the 16-bit name table, and looked
// up without adding anything.
using PackEntryMap = std::unordered_map<std::string, PACK_ENTRY, PackKeyHash, std::equal_to<>>;

struct SEARCH_PATH {
    CUtlSymbol path;                            // the folder text ("c:\\game\\data\\", or "") or the pack's name
    CUtlSymbol pathID;                          // invalid when added without an identifier
    bool isPack = false;
    uint32_t packTime = 0;                      // the pack file's modification time
    std::shared_ptr<PackFile> pack;             // the mounted pack's file
    std::unique_ptr<plat::SearchFolder> folder;  // a folder's text, resolved once for the opens through it
    int entryCount = 0;                         // central-directory records read
    PackEntryMap entries;
};

// A requested name prepared once for the platform layer's opens in every folder search path.
struct SEARCH_NAME {
    explicit SEARCH_NAME(std::string_view name) : prepared(name) {}
    plat::SearchName prepared;
};

// The reader behind a pack entry's stream (its cookie).
struct EntryCookie;

struct OPEN_FILE {
    FILE* stream = nullptr;  // a pack entry has a stream of its own, bounded to the entry
    bool isPackEntry = false;
    int64_t start = 0;       // where the data begin in the underlying file (the entry's data offset)
    int64_t size = 0;        // size at open
    uint32_t time = 0;       // modification time (the pack's for an entry)
    EntryCookie* reader = nullptr;  // a pack entry's reader, owned by its stream
};

struct FIND_RECORD {
    FS_FIND_DATA found{};
    int searchPathIndex = -1;
    std::string pattern;  // the caller's pattern with '\\' separators
    FS_OS_SEARCH osSearch = nullptr;
};

// Opens the profiler scope "CBaseFileSystem::<operation>" of the budget group "FileSystem" for the rest of the block.
#define FS_PROFILE_SCOPE(operation) ProfileScope profileScope_("CBaseFileSystem::" operation, 0, "FileSystem")

// The file system's own name table of search-path texts and identifiers (case-insensitive), made on first use.
CUtlSymbolTable& FileSystemNameTable();

// Opens a read-only, unbuffered stream over [offset, offset + size) of the pack: positions run from 0 to size and are
// held there, reads use pread (each stream has its own position), writes fail. *ppReader receives the reader, which
// ReadPackEntry reads from directly (the stream holds no bytes of its own). nullptr when the stream cannot be made.
FILE* OpenPackEntryStream(const std::shared_ptr<PackFile>& pack, int64_t offset, int64_t size, EntryCookie** ppReader);
// Reads up to size bytes at the entry's position and advances it; the bytes read, or -1 on an error.
int64_t ReadPackEntry(EntryCookie* reader, void* buffer, size_t size);

namespace fs_text {

// ASCII lower-casing, '\\' taken for no letter; the byte after a lead byte of the code page is left alone.
void Lower(std::string& text);
// Replaces every separator character `from` by `to` ('/' or '\\'), skipping trail bytes of double-byte characters.
void ReplaceSeparator(std::string& text, char from, char to);
// The same in the bytes [begin, end), which start with a character.
void ReplaceSeparator(char* begin, char* end, char from, char to);
// True when the text's last character is '\\' or '/' (a trail byte 0x5C is no separator).
bool EndsWithSeparator(std::string_view text);
// Position of the last '\\' or '/' character, or npos.
size_t LastSeparator(std::string_view text);
// A name taken as absolute in a folder search path: it holds ':' or begins with '/'.
inline bool IsAbsoluteName(std::string_view name) {
    return name.find(':') != std::string_view::npos || (!name.empty() && name[0] == '/');
}
// The key of a requested name in a pack: "<pack>/<name>" with '\\' turned into '/', lower-cased and "//" collapsed.
void BuildPackKey(std::string& key, std::string_view packName, std::string_view name);
// The Windows-form path of a name in a folder search path whose text is `folder` (separators already '\\'): the name
// itself when absolute, with only the name's separators turned. Built in `buffer` when it fits (with its NUL), else in
// `longPath`; returns the one used.
constexpr size_t kFolderPathBuffer = 512;
const char* BuildFolderPath(char* buffer, size_t capacity, std::string& longPath, std::string_view folder,
                            const char* pName);

}  // namespace fs_text

// What the pieces of the file system outside the class (packs, file objects) reach inside it.
struct FileSystemAccess {
    // Sends a warning through the file system's warning output.
    static void Warning(CBaseFileSystem& fs, const char* text) { fs.Warning(-1, "%s", text); }
    // The C stream of a handle (nullptr for none).
    static FILE* Stream(FileHandle_t file) { return file ? file->stream : nullptr; }
    // Tells that the primitives are the platform layer's streams (StdioFileSystem): a binary read in a folder search
    // path may then be opened by the platform layer directly, through the folder resolved once.
    static void UsePlatformStreams(CBaseFileSystem& fs) { fs.m_bPlatformStreams = true; }
};
