// The file system's search paths: path identifiers and their "//ID/" prefix, adding and removing search paths, the
// write path, start-up and shut-down with the environment keys, the warning output and the small questions that need
// no file.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "engine/commandline.h"
#include "engine/strtools.h"
#include "filesystem_internal.h"
#include "platform/codepage.h"
#include "platform/debugout.h"

namespace {

// Trying the range first spares ASCII text the code-page query. The cast matters where char is
// signed, since such a byte would otherwise compare as negative.
bool IsLead(char c) {
    // No ASCII byte is a lead byte in any code page.
    return static_cast<unsigned char>(c) >= 0x80 && plat::IsLeadByte(static_cast<unsigned char>(c));
}

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The folder-creating script that the "fs_log" copy script runs on each folder.
constexpr const char* kMakeDirsScript = "makedirs.pl";

}  // namespace

// ---- Text helpers

namespace fs_text {

void Lower(std::string& text) {
    StrLower(text.data());
}

void ReplaceSeparator(std::string& text, char from, char to) {
    ReplaceSeparator(text.data(), text.data() + text.size(), from, to);
}

// In a double-byte code page the second byte of a character can have the code of '\\' (0x5C, as in
// Shift-JIS), so a blind replace could corrupt a name. The length never changes, which lets
// callers pass part of a larger buffer.
void ReplaceSeparator(char* begin, char* end, char from, char to) {
    // Most paths are ASCII, where every byte is a character of its own.
    unsigned char any = 0;
    // The OR of all bytes stays below 0x80 only if no byte has its high bit set, so one test
    // afterwards settles the whole range.
    for (const char* c = begin; c < end; ++c) any |= static_cast<unsigned char>(*c);
    if (any < 0x80) {
        std::replace(begin, end, from, to);
        return;
    }
    for (char* c = begin; c < end; ++c) {
        // Both bytes of a pair are stepped over unread. A lead byte at the very end has no partner
        // and counts as a single character, which keeps the scan inside the range.
        if (IsLead(*c) && c + 1 < end) {
            ++c;
            continue;
        }
        if (*c == from) *c = to;
    }
}

// The scan runs forwards because, seen from the end, a trail byte can't be told from a real
// separator. Returns npos if there is none; "a\\b/c" gives 3.
size_t LastSeparator(std::string_view text) {
    size_t last = std::string_view::npos;
    for (size_t i = 0; i < text.size(); ++i) {
        if (IsLead(text[i]) && i + 1 < text.size()) {
            ++i;
            continue;
        }
        if (IsSeparator(text[i])) last = i;
    }
    return last;
}

bool EndsWithSeparator(std::string_view text) {
    // Without the empty test, size() - 1 would wrap to npos and equal the npos that LastSeparator
    // returns, so an empty text would seem to end with a separator.
    return !text.empty() && LastSeparator(text) == text.size() - 1;
}

// Only the part after the joining '/' is folded, so packName must come in lower case. Pack "gfx"
// with name "\\Tex\\\\A.TGA" gives "gfx/tex/a.tga": the leading separator merges with the joining
// one.
void BuildPackKey(std::string& key, std::string_view packName, std::string_view name) {
    key.assign(packName);
    key += '/';
    const size_t nameStart = key.size();
    key.append(name);
    for (size_t i = nameStart; i < key.size(); ++i) {
        // The trail byte is skipped because it may have the code of a capital or of '\\', and
        // changing it would produce another character.
        if (IsLead(key[i]) && i + 1 < key.size()) {
            ++i;
            continue;
        }
        if (key[i] == '\\')
            key[i] = '/';
        else if (key[i] >= 'A' && key[i] <= 'Z')
            key[i] = char(key[i] + 32);
    }
    // Collapse every run of '/' (none can be a trail byte) into one.
    size_t out = 0;
    // Compacts in place: out never overtakes i, so no byte is overwritten before it has been read.
    for (size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '/' && out > 0 && key[out - 1] == '/') continue;
        key[out++] = key[i];
    }
    key.resize(out);
}

// Gives the same key as the string version without allocating for ASCII names. The view points
// into buffer, has no terminating zero and lasts only as long as the buffer. An empty view means
// the key did not fit; the size test uses the length before runs of separators collapse, so the
// loop needs no bounds checks.
std::string_view BuildPackKey(char* buffer, size_t capacity, std::string_view packName, std::string_view name) {
    // The pack's name holds no separator and is lower-cased already; an ASCII name is turned in one pass, eight bytes
    // at a time where they hold no separator.
    if (packName.size() + 1 + name.size() >= capacity) return {};
    char* out = buffer;
    packName.copy(out, packName.size());
    out += packName.size();
    *out++ = '/';
    // Each ASCII character as it goes into a key: '\\' turned into '/', capitals lower-cased.
    static constexpr auto kTurned = [] {
        std::array<char, 128> table{};
        // For example 'A' (65) maps to 'a' (97), and '\\' maps to '/'.
        for (int c = 0; c < 128; ++c) table[size_t(c)] = c == '\\' ? '/' : c >= 'A' && c <= 'Z' ? char(c + 32) : char(c);
        return table;
    }();
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    for (size_t i = 0; i < name.size(); ++i) {
        // Eight bytes without separators or code-page bytes at once.
        if (name.size() - i >= 8) {
            uint64_t word;
            std::memcpy(&word, name.data() + i, 8);
            // A '/' also sends the word to the byte loop, because it may follow another separator
            // and have to be dropped.
            if (!(word & kHigh) && !plat::WordHasByte(word, '\\') && !plat::WordHasByte(word, '/')) {
                word = plat::LowerAsciiWord(word);
                std::memcpy(out, &word, 8);
                out += 8;
                // Seven here and one from the loop header make up the eight bytes consumed.
                i += 7;
                continue;
            }
        }
        const char c = name[i];
        if (static_cast<unsigned char>(c) >= 0x80) {
            // A code-page name: the general rules.
            std::string key;
            // The key is rebuilt from the start and overwrites whatever the fast path has already
            // put in buffer.
            BuildPackKey(key, packName, name);
            if (key.size() >= capacity) return {};
            key.copy(buffer, key.size());
            return std::string_view(buffer, key.size());
        }
        const char turned = kTurned[static_cast<unsigned char>(c)];
        // out[-1] always exists, since the '/' after the pack name is written before the loop
        // starts.
        if (turned == '/' && out[-1] == '/') continue;
        *out++ = turned;
    }
    return std::string_view(buffer, size_t(out - buffer));
}

// The result points into buffer or, for a long path, into longPath, so both must outlive its use
// and stay unchanged. longPath is left alone when the buffer suffices.
const char* BuildFolderPath(char* buffer, size_t capacity, std::string& longPath, std::string_view folder,
                            const char* pName) {
    const std::string_view name(pName);
    // An absolute name stands by itself; the folder is dropped instead of being put in front of
    // it.
    if (IsAbsoluteName(name)) folder = {};
    const size_t size = folder.size() + name.size();
    char* path = buffer;
    // The terminating zero needs a byte too: with a capacity of 260, 259 characters still fit and
    // 260 go to longPath.
    if (size >= capacity) {
        longPath.resize(size);
        path = longPath.data();
    }
    folder.copy(path, folder.size());
    name.copy(path + folder.size(), name.size());
    path[size] = '\0';
    // The folder's separators are '\\' already; it ends where a character starts.
    ReplaceSeparator(path + folder.size(), path + size, '/', '\\');
    return path;
}

}  // namespace fs_text

// Built on the first call and shared by the whole process. Search paths hold only symbols, so
// their texts can be compared as symbols and are read back through this table.
CUtlSymbolTable& FileSystemNameTable() {
    static CUtlSymbolTable table(0, 32, true);
    return table;
}

PackFile::~PackFile() {
    if (stream) fclose(stream);
}

// ---- Construction

CBaseFileSystem::CBaseFileSystem() = default;
CBaseFileSystem::~CBaseFileSystem() = default;

// ---- Warnings

void CBaseFileSystem::Warning(int level, const char* pFormat, ...) {
    // Higher levels are less urgent. The calls at level -1 get through unless the threshold is set
    // below -1.
    if (level > m_nWarningLevel) return;
    char text[4096];
    va_list args;
    va_start(args, pFormat);
    // Longer messages are cut to 4095 characters plus the terminating zero.
    vsnprintf(text, sizeof(text), pFormat, args);
    va_end(args);
    fputs(text, stdout);
    // Standard output gets every message that passes the level test; beyond that it goes to the
    // callback or to the debug output, not both.
    if (m_pfnWarning)
        m_pfnWarning(text);
    else
        plat::DebugOutput(text);
}

void CBaseFileSystem::SetWarningFunc(FileSystemWarningFunc_t pfnWarning) {
    // Null removes the callback and sends warnings to the debug output again.
    m_pfnWarning = pfnWarning;
}

void CBaseFileSystem::SetWarningLevel(int32_t level) {
    m_nWarningLevel = level;
}

FS_STATISTICS* CBaseFileSystem::GetStatistics() {
    return &m_Stats;
}

// ---- Path identifiers

void CBaseFileSystem::SplitPathIDPrefix(const char*& pName, const char*& pPathID, std::string& idStorage) {
    // "//GAME/maps/a.bsp" splits into the identifier "GAME" and the name "maps/a.bsp". A name
    // without two leading separators is left as it is.
    if (!pName || !IsSeparator(pName[0]) || !IsSeparator(pName[1])) return;
    // On a conflict both arguments stay unchanged, so the explicit identifier stands and the name
    // keeps its prefix.
    if (pPathID) {
        Warning(-1, "FS:  Specified two path IDs (%s, %s).\n", pName, pPathID);
        return;
    }
    const char* id = pName + 2;
    const char* end = id;
    while (*end && !IsSeparator(*end)) end += (IsLead(*end) && end[1]) ? 2 : 1;
    idStorage.assign(id, size_t(end - id));
    // An empty identifier or one starting with '*' becomes null, which LookUpPathID takes as any
    // path. Otherwise pPathID points into idStorage, so the caller must keep that string alive and
    // unchanged while using it.
    pPathID = (idStorage.empty() || idStorage[0] == '*') ? nullptr : idStorage.c_str();
    // With no closing separator, as in "//GAME", the name becomes the empty string.
    pName = *end ? end + 1 : end;
}

// Null sets anyID and succeeds with an invalid symbol. A false result means no search path can
// match, so callers can stop there.
bool CBaseFileSystem::LookUpPathID(const char* pathID, bool& anyID, unsigned short& idSymbol) {
    anyID = pathID == nullptr;
    idSymbol = CUtlSymbol::kInvalid;
    if (anyID) return true;
    // The identifier found last answers without the name table (whose symbols stay for the life of the process).
    if (m_LastPathIDSymbol != CUtlSymbol::kInvalid && strcmp(pathID, m_LastPathID.c_str()) == 0) {
        idSymbol = m_LastPathIDSymbol;
        return true;
    }
    // Look-ups never add to the name table: an identifier it does not hold is carried by no search path.
    idSymbol = FileSystemNameTable().Find(pathID);
    // A miss is not remembered, because a later AddSearchPath may add this very identifier.
    if (idSymbol == CUtlSymbol::kInvalid) return false;
    m_LastPathID = pathID;
    m_LastPathIDSymbol = idSymbol;
    return true;
}

std::string CBaseFileSystem::FolderPath(const SEARCH_PATH& searchPath, const char* pName) const {
    std::string path;
    char buffer[fs_text::kFolderPathBuffer];
    // The conversion to std::string copies the characters before the local buffer goes out of
    // scope.
    return fs_text::BuildFolderPath(buffer, sizeof(buffer), path, FileSystemNameTable().String(searchPath.path), pName);
}

// ---- Search paths

bool CBaseFileSystem::AddSearchPath(const char* pPath, const char* pathID, int addType) {
    std::string lowered = pPath ? pPath : "";
    fs_text::Lower(lowered);
    std::string text;
    bool isPack = false;
    std::string packPath;
    if (!lowered.empty()) {
        // A pack takes precedence over a folder of the same name: for "c:\\game\\gfx" the file
        // "c:\\game\\gfx.dat" is looked for first, and if it exists the path's text is just "gfx".
        packPath = lowered + ".dat";
        FS_STAT st;
        if (PathStat(packPath.c_str(), &st) == 0) {
            isPack = true;
            std::string name = packPath.substr(fs_text::LastSeparator(packPath) + 1);
            // Cutting at the last dot removes only the added ".dat", so "gfx.v2.dat" gives
            // "gfx.v2".
            text = name.substr(0, name.rfind('.'));
        } else {
            text = lowered;
            fs_text::ReplaceSeparator(text, '/', '\\');
            // The closing separator lets a file name be appended directly, and RemoveSearchPath
            // builds the same form to find the entry.
            if (!fs_text::EndsWithSeparator(text)) text += '\\';
        }
    }

    CUtlSymbolTable& names = FileSystemNameTable();
    const CUtlSymbol textSymbol = names.AddString(text.c_str());
    const CUtlSymbol idSymbol = pathID ? names.AddString(pathID) : CUtlSymbol();
    if (!textSymbol.IsValid() || (pathID && !idSymbol.IsValid())) return false;  // the name table is full
    // A repeated pair of text and identifier succeeds without mounting or moving anything, even if
    // addType asks for the other end of the list.
    for (const auto& searchPath : m_SearchPaths)
        if (searchPath->path == textSymbol && searchPath->pathID == idSymbol) return true;

    int index;
    if (isPack) {
        // MountPack puts its own record into the list and returns its index; the names are filled
        // in below for packs and folders alike.
        index = MountPack(packPath.c_str(), addType);
        if (index < 0) return false;
    } else {
        auto record = std::make_unique<SEARCH_PATH>();
        record->folder = std::make_unique<plat::SearchFolder>(text);
        if (addType == PATH_ADD_TO_TAIL) {
            m_SearchPaths.push_back(std::move(record));
            index = int(m_SearchPaths.size()) - 1;
        } else {
            // Any addType other than PATH_ADD_TO_TAIL lands at the front, ahead of the existing
            // paths, and shifts their indices by one.
            m_SearchPaths.insert(m_SearchPaths.begin(), std::move(record));
            index = 0;
        }
    }
    SEARCH_PATH& added = *m_SearchPaths[size_t(index)];
    added.path = textSymbol;
    added.pathID = idSymbol;
    if (isPack) added.packName = text;
    return true;
}

// A null argument matches everything, so two nulls remove every path. Returns whether at least one
// entry went.
bool CBaseFileSystem::RemoveSearchPath(const char* pPath, const char* pathID) {
    CUtlSymbolTable& names = FileSystemNameTable();
    CUtlSymbol textSymbol;
    if (pPath) {
        std::string text = pPath;
        fs_text::Lower(text);
        fs_text::ReplaceSeparator(text, '/', '\\');
        if (!fs_text::EndsWithSeparator(text)) text += '\\';
        // Find, not AddString: a text the table lacks can't belong to a search path, and asking
        // must not make the table grow.
        textSymbol = names.Find(text.c_str());
        if (!textSymbol.IsValid()) return false;
    }
    CUtlSymbol idSymbol;
    if (pathID) {
        idSymbol = names.Find(pathID);
        if (!idSymbol.IsValid()) return false;
    }
    bool removed = false;
    // Going backwards, an erase moves only entries that were already visited, so none is skipped.
    for (size_t i = m_SearchPaths.size(); i-- > 0;) {
        const SEARCH_PATH& searchPath = *m_SearchPaths[i];
        if (pPath && !(searchPath.path == textSymbol)) continue;
        if (pathID && !(searchPath.pathID == idSymbol)) continue;
        m_SearchPaths.erase(m_SearchPaths.begin() + std::ptrdiff_t(i));
        removed = true;
    }
    return removed;
}

void CBaseFileSystem::RemoveAllSearchPaths() {
    m_SearchPaths.clear();
}

const char* CBaseFileSystem::GetLastSearchPath(const char* pathID) {
    bool anyID;
    unsigned short idSymbol;
    if (!LookUpPathID(pathID, anyID, idSymbol)) return nullptr;
    // Searches from the tail, so the result is the matching path that comes last in search order.
    // The returned text belongs to the name table and stays valid after the path is removed.
    for (size_t i = m_SearchPaths.size(); i-- > 0;)
        if (IsEligible(*m_SearchPaths[i], anyID, idSymbol))
            return FileSystemNameTable().String(m_SearchPaths[i]->path);
    return nullptr;
}

// ---- The write path

SEARCH_PATH* CBaseFileSystem::FindWriteSearchPath(const char* pathID) {
    // Packs are passed over, as files are written only to folders. An identifier without a folder
    // causes a warning and then falls back to the first folder of any identifier; null comes back
    // only if there is no folder at all.
    if (pathID) {
        bool anyID;
        unsigned short idSymbol;
        if (LookUpPathID(pathID, anyID, idSymbol))
            for (const auto& searchPath : m_SearchPaths)
                if (!searchPath->isPack && IsEligible(*searchPath, false, idSymbol)) return searchPath.get();
        Warning(-1, "Requested non-existent write path %s!\n", pathID);
    }
    for (const auto& searchPath : m_SearchPaths)
        if (!searchPath->isPack) return searchPath.get();
    return nullptr;
}

std::string CBaseFileSystem::ResolveWritePath(const char* pathID) {
    SEARCH_PATH* searchPath = FindWriteSearchPath(pathID);
    // With no folder to write to, files go to the current directory.
    return searchPath ? FileSystemNameTable().String(searchPath->path) : ".\\";
}

std::string CBaseFileSystem::BuildWritePath(const char* pName, const char* pathID) {
    // Folder texts already end in a separator, so "c:\\game\\" and "save/a.sav" give
    // "c:\\game\\save\\a.sav". A null name yields the folder alone.
    std::string path = ResolveWritePath(pathID) + (pName ? pName : "");
    fs_text::ReplaceSeparator(path, '/', '\\');
    return path;
}

// ---- Start-up and shut-down

bool CBaseFileSystem::Init() {
    // Only the variable's presence counts; an empty value switches debugging on as well.
    if (getenv("fs_debug")) m_bDebug = true;
    if (const char* logName = getenv("fs_log")) {
        m_pLogStream = StreamOpen(logName, "w");
        // A log that was asked for but can't be opened makes start-up fail, before any search path
        // is added.
        if (!m_pLogStream) return false;
    }
    ICommandLine& commandLine = CommandLine();
    if (commandLine.ParmCount() <= 0) return true;
    // The program path is kept whole, however long.
    std::string folder = commandLine.GetParm(0);
    const size_t cut = fs_text::LastSeparator(folder);
    if (cut != std::string::npos) folder.resize(cut);
    AddSearchPath(folder.c_str(), "EXECUTABLE_PATH", PATH_ADD_TO_TAIL);
    return true;
}

void CBaseFileSystem::Shutdown() {
    if (m_pLogStream) {
        StreamClose(m_pLogStream);
        // Cleared so that a second call doesn't close the stream again and ReportFolderOpen stops
        // writing to it.
        m_pLogStream = nullptr;
    }
    RemoveAllSearchPaths();
    // Slots may be empty or hold no system search; the open handles must be closed before the
    // records are dropped.
    for (auto& record : m_FindRecords)
        if (record && record->osSearch) DirFindClose(record->osSearch);
    m_FindRecords.clear();
}

void CBaseFileSystem::ReportFolderOpen(const char* pName, std::string_view path) {
    if (m_bDebug) {
        plat::DebugOutput("fs_debug: ");
        plat::DebugOutput(pName);
        plat::DebugOutput("\n");
    }
    // Debug output and the script are independent of each other; only the script needs the log
    // stream.
    if (!m_pLogStream) return;
    // A name that would break out of its quotes in the copy script is left out of it.
    for (unsigned char c : path) {
        if (c == '"' || c < 0x20 || c == 0x7F) {
            Warning(-1, "FS:  %s is not written to the fs_log script (quote or control character).\n", pName);
            return;
        }
    }
    // For "maps\\a.bsp" the script first creates "\\targetdir\\maps" and then copies the file,
    // since the copy needs its folder to exist.
    const size_t cut = fs_text::LastSeparator(path);
    const std::string folder(cut == std::string::npos ? std::string_view() : path.substr(0, cut));
    // A string_view need not end in a zero, which %s relies on, hence the copies.
    const std::string whole(path);
    fprintf(m_pLogStream, "perl %s \"\\targetdir\\%s\"\n", kMakeDirsScript, folder.c_str());
    fprintf(m_pLogStream, "copy \"\\srcdir\\%s\" \"\\targetdir\\%s\"\n", whole.c_str(), whole.c_str());
}

// ---- Questions that need no file

void CBaseFileSystem::FileTimeToString(char* pString, int maxChars, uint32_t fileTime) {
    if (!pString || maxChars <= 0) return;
    char text[64];
    const time_t t = time_t(fileTime);
    // ctime_r writes 26 bytes for a four-digit year, including a newline that stays in the result
    // if maxChars leaves room.
    if (!ctime_r(&t, text)) text[0] = '\0';
    strncpy(pString, text, size_t(maxChars));
    // strncpy writes no terminating zero when it cuts the text, so the last byte is set by hand.
    pString[maxChars - 1] = '\0';
}

// pDest must have room for the whole of pFullpath and its terminating zero, as no size is passed.
// With the search path "c:\\game\\", "C:/Game/Maps/A.bsp" gives "maps\\a.bsp". Without a match the
// result is false and pDest holds the full path as given.
bool CBaseFileSystem::FullPathToRelativePath(const char* pFullpath, char* pDest) {
    if (!pFullpath || !*pFullpath) {
        if (pDest) pDest[0] = '\0';
        return false;
    }
    strcpy(pDest, pFullpath);
    std::string working = pFullpath;
    fs_text::ReplaceSeparator(working, '/', '\\');
    fs_text::Lower(working);
    for (const auto& searchPath : m_SearchPaths) {
        if (searchPath->isPack) continue;
        std::string prefix = FileSystemNameTable().String(searchPath->path);
        fs_text::ReplaceSeparator(prefix, '/', '\\');
        fs_text::Lower(prefix);
        // The first match in search order wins, even if a later path is longer. The '\\' closing a
        // folder's text keeps "c:\\game\\" from matching "c:\\gamex\\a".
        if (working.compare(0, prefix.size(), prefix) == 0) {
            strcpy(pDest, working.c_str() + prefix.size());
            return true;
        }
    }
    return false;
}

bool CBaseFileSystem::GetCurrentDirectory(char* pDirectory, int maxlen) {
    if (!pDirectory || maxlen <= 0) return false;
    char native[4096];
    if (!getcwd(native, sizeof(native))) return false;
    // The conversion to the code page comes first, because the separator helpers walk the text by
    // that code page's lead bytes.
    std::string folder = plat::Utf8ToMb(native);
    fs_text::ReplaceSeparator(folder, '/', '\\');
    // One trailing separator goes, except the root's own.
    if (folder.size() > 1 && fs_text::EndsWithSeparator(folder)) folder.pop_back();
    // The terminating zero counts: seven characters need a maxlen of 8. A result that doesn't fit
    // is refused instead of cut, and pDirectory stays untouched.
    if (folder.size() + 1 > size_t(maxlen)) return false;
    memcpy(pDirectory, folder.c_str(), folder.size() + 1);
    return true;
}
