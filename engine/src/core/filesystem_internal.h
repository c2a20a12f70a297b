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
#include "../base/text_words.h"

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

// Entry names hashed eight bytes at a time.
struct PackKeyHash {
    using is_transparent = void;
    size_t operator()(std::string_view key) const {
        uint64_t h = key.size() * 0xC2B2AE3D27D4EB4Full;
        textwords::ForEachWord(key.data(), key.size(), [&h](uint64_t word) {
            h = (h ^ word) * 0x9E3779B97F4A7C15ull;
            h ^= h >> 29;
        });
        h *= 0xFF51AFD7ED558CCDull;
        return size_t(h ^ (h >> 32));
    }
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
    std::string packName;                       // a pack's name (the text of `path`), for its entries' keys
    int entryCount = 0;                         // central-directory records read
    PackEntryMap entries;
};

inline bool CBaseFileSystem::IsEligible(const SEARCH_PATH& searchPath, bool anyID, unsigned short idSymbol) const {
    return anyID || searchPath.pathID == CUtlSymbol(idSymbol);
}

// A requested name prepared once for the platform layer's opens in every folder search path.
struct SEARCH_NAME {
    explicit SEARCH_NAME(std::string_view name) : prepared(name) {}
    plat::SearchName prepared;
};

// The reader of a pack entry: its bytes in the pack, its own position and a small read-ahead for the byte-by-byte
// reads of lines and scanning through a stream. It lives in the entry's handle.
struct EntryCookie {
    std::shared_ptr<PackFile> pack;
    int64_t offset = 0;    // the entry's first byte in the pack
    int64_t size = 0;
    int64_t position = 0;  // 0..size: the next byte to deliver
    static constexpr size_t kAhead = 4096;
    std::unique_ptr<char[]> ahead;  // bytes [aheadStart, aheadStart + aheadLength) of the entry, made when needed
    int64_t aheadStart = 0;
    size_t aheadLength = 0;
};

struct OPEN_FILE {
    // A file's stream. A pack entry's is made over its reader only when an operation needs C stdio (lines, scanning,
    // printing, buffering); reads, seeks, positions and sizes use the reader directly.
    FILE* stream = nullptr;
    bool isPackEntry = false;
    int64_t start = 0;       // where the data begin in the underlying file (the entry's data offset)
    int64_t size = 0;        // size at open
    uint32_t time = 0;       // modification time (the pack's for an entry)
    EntryCookie entry;       // a pack entry's reader
};

struct FIND_RECORD {
    FS_FIND_DATA found{};
    int searchPathIndex = -1;
    std::string pattern;  // the caller's pattern with '\\' separators
    FS_OS_SEARCH osSearch = nullptr;
};

// What an open's mode letters ask for, read in one pass.
struct OpenMode {
    bool reads = false;       // an 'r' and no '+'
    bool binaryRead = false;  // that, beginning with 'r', with a 'b'
    explicit OpenMode(const char* pOptions) {
        bool r = false, b = false, plus = false;
        for (const char* c = pOptions; *c; ++c) {
            r |= *c == 'r';
            b |= *c == 'b';
            plus |= *c == '+';
        }
        reads = r && !plus;
        binaryRead = reads && pOptions[0] == 'r' && b;
    }
};

// Opens the profiler scope "CBaseFileSystem::<operation>" of the budget group "FileSystem" for the rest of the block.
#define FS_PROFILE_SCOPE(operation) ProfileScope profileScope_("CBaseFileSystem::" operation, 0, "FileSystem")

// The file system's own name table of search-path texts and identifiers (case-insensitive), made on first use.
CUtlSymbolTable& FileSystemNameTable();

// The stream of a pack entry's handle, made at the first call: read-only and unbuffered over the entry's reader
// (positions run from 0 to size and are held there, writes fail). nullptr when it cannot be made.
FILE* PackEntryStream(OPEN_FILE& file);
// Reads up to size bytes at the entry's position and advances it; the bytes read, or -1 on an error.
int64_t ReadPackEntry(EntryCookie* reader, void* buffer, size_t size);
// Moves the entry's position as fseeko would (SEEK_SET, SEEK_CUR, SEEK_END), held inside the entry.
void SeekPackEntry(EntryCookie& reader, int64_t offset, int whence);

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
// The same built in buffer when it fits (with room to spare: capacity bytes); the key, or an empty view when it does
// not fit.
std::string_view BuildPackKey(char* buffer, size_t capacity, std::string_view packName, std::string_view name);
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
    // The C stream of a handle (nullptr for none); a pack entry's is made now when it has none yet.
    static FILE* Stream(FileHandle_t file) {
        if (!file) return nullptr;
        return file->stream || !file->isPackEntry ? file->stream : PackEntryStream(*file);
    }
    // Tells that the primitives are the platform layer's streams (StdioFileSystem): a binary read in a folder search
    // path may then be opened by the platform layer directly, through the folder resolved once.
    static void UsePlatformStreams(CBaseFileSystem& fs) { fs.m_bPlatformStreams = true; }
};
