// The file system's file operations: opening through the search paths or under the write path, the handle operations
// (also on windows onto pack entries), the questions about a file by name, and deleting, renaming and making folders.
#include <climits>
#include <cstdarg>
#include <cstring>
#include <optional>

#include "filesystem_internal.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace {

int StdioOrigin(int origin) {
    return origin == FILESYSTEM_SEEK_HEAD ? SEEK_SET : origin == FILESYSTEM_SEEK_CURRENT ? SEEK_CUR : SEEK_END;
}

// The counters are 32-bit and wrap, as they always did, without signed overflow.
void AddTo(int32_t& counter, uint64_t amount) {
    counter = int32_t(uint32_t(counter) + uint32_t(amount));
}

int ClampToInt(int64_t value) {
    return value > INT_MAX ? INT_MAX : value < INT_MIN ? INT_MIN : int(value);
}

}  // namespace

// ---- Opening

FileHandle_t CBaseFileSystem::Open(const char* pFileName, const char* pOptions, const char* pathID) {
    FS_PROFILE_SCOPE("Open");
    if (!pFileName || !pOptions) return nullptr;
    std::string idStorage;
    SplitPathIDPrefix(pFileName, pathID, idStorage);
    return OpenMode(pOptions).reads ? OpenForReading(pFileName, pOptions, pathID)
                                    : OpenForWriting(pFileName, pOptions, pathID);
}

FileHandle_t CBaseFileSystem::NewDiskHandle(FILE* stream, const char* path) {
    auto* file = new OPEN_FILE;
    file->stream = stream;
    FS_STAT st;
    if (StreamStat(stream, &st) == 0 || PathStat(path, &st) == 0) {
        file->size = st.size;
        file->time = st.mtime;
    } else {
        Warning(-1, "_stat on file %s which appeared to exist failed!!!\n", path);
    }
    return file;
}

FileHandle_t CBaseFileSystem::OpenForReading(const char* pName, const char* pOptions, const char* pathID) {
    // The name is tried in several folders: the platform's name cache answers each from one catch-up.
    std::optional<plat::PathLookupBatch> lookups;
    if (!pathID) {
        lookups.emplace();
        if (FILE* stream = StreamOpen(pName, pOptions)) return NewDiskHandle(stream, pName);
    }
    bool anyID;
    unsigned short idSymbol;
    if (!LookUpPathID(pathID, anyID, idSymbol)) return nullptr;
    return OpenInSearchPaths(pName, pOptions, anyID, idSymbol, OpenMode(pOptions).binaryRead);
}

FileHandle_t CBaseFileSystem::OpenInSearchPaths(const char* pName, const char* pOptions, bool anyID,
                                                unsigned short idSymbol, bool binaryRead) {
    // Packs answer from memory; the first folder search path hands the rest of the walk to OpenFromFolders, which
    // prepares what the platform layer's look-ups need.
    for (size_t i = 0; i < m_SearchPaths.size(); ++i) {
        SEARCH_PATH& searchPath = *m_SearchPaths[i];
        if (!IsEligible(searchPath, anyID, idSymbol)) continue;
        if (!searchPath.isPack) return OpenFromFolders(i, pName, pOptions, anyID, idSymbol, binaryRead);
        if (FileHandle_t file = OpenInSearchPath(searchPath, pName, pOptions)) return file;
    }
    return nullptr;
}

FileHandle_t CBaseFileSystem::OpenFromFolders(size_t first, const char* pName, const char* pOptions, bool anyID,
                                              unsigned short idSymbol, bool binaryRead) {
    // The folders' look-ups make one batch; a binary read of a relative name is prepared once for all of them.
    plat::PathLookupBatch lookups;
    const bool direct = binaryRead && m_bPlatformStreams && !fs_text::IsAbsoluteName(pName);
    const SEARCH_NAME name(direct ? pName : "");
    const size_t count = m_SearchPaths.size();
    for (size_t i = first; i < count;) {
        SEARCH_PATH& searchPath = *m_SearchPaths[i];
        if (!IsEligible(searchPath, anyID, idSymbol)) {
            ++i;
            continue;
        }
        if (!direct || searchPath.isPack) {
            if (FileHandle_t file = OpenInSearchPath(searchPath, pName, pOptions)) return file;
            ++i;
            continue;
        }
        // A run of eligible folders up to the next pack is asked of the platform layer's name cache at once, which
        // opens the name in the first that holds it while the cache knows the answer.
        constexpr size_t kRun = 16;
        plat::SearchFolder* folders[kRun];
        size_t indexes[kRun];
        size_t runSize = 0;
        size_t next = i;
        for (; next < count && runSize < kRun; ++next) {
            SEARCH_PATH& candidate = *m_SearchPaths[next];
            if (!IsEligible(candidate, anyID, idSymbol)) continue;
            if (candidate.isPack) break;
            folders[runSize] = candidate.folder.get();
            indexes[runSize++] = next;
        }
        plat::StatInfo info;
        size_t found = 0;
        if (FILE* stream = plat::FOpenInFolders(folders, runSize, name.prepared, info, found)) {
            // The candidate's text is built only for the fs_debug and fs_log reports.
            if (m_bDebug || m_pLogStream) {
                char buffer[fs_text::kFolderPathBuffer];
                std::string longPath;
                ReportFolderOpen(pName, fs_text::BuildFolderPath(buffer, sizeof(buffer), longPath,
                                                                 folders[found]->Text(), pName));
            }
            auto* file = new OPEN_FILE;
            file->stream = stream;
            file->size = info.size;
            file->time = uint32_t(info.mtime);
            return file;
        }
        if (found == runSize) {
            i = next;  // missing from every folder of the run
            continue;
        }
        // The cache cannot tell for this folder: the ordinary open there, then the folders after it.
        if (FileHandle_t file = OpenInSearchPath(*m_SearchPaths[indexes[found]], pName, pOptions)) return file;
        i = indexes[found] + 1;
    }
    return nullptr;
}

const PACK_ENTRY* CBaseFileSystem::FindPackEntry(SEARCH_PATH& searchPath, const char* pName) {
    // The key is built on the stack; only a name too long for it takes a string.
    char buffer[fs_text::kFolderPathBuffer];
    std::string_view key = fs_text::BuildPackKey(buffer, sizeof(buffer), searchPath.packName, pName);
    std::string longKey;
    if (key.empty()) {
        fs_text::BuildPackKey(longKey, searchPath.packName, pName);
        key = longKey;
    }
    auto found = searchPath.entries.find(key);
    return found == searchPath.entries.end() ? nullptr : &found->second;
}

FileHandle_t CBaseFileSystem::OpenInSearchPath(SEARCH_PATH& searchPath, const char* pName, const char* pOptions) {
    if (searchPath.isPack) {
        // An entry is always opened for reading, whatever the mode.
        const PACK_ENTRY* entry = FindPackEntry(searchPath, pName);
        if (!entry) return nullptr;
        // The handle is the entry's reader; its C stream is made only when an operation needs one.
        auto* file = new OPEN_FILE;
        file->entry.pack = searchPath.pack;
        file->entry.offset = entry->dataOffset;
        file->entry.size = entry->size;
        file->isPackEntry = true;
        file->start = entry->dataOffset;
        file->size = entry->size;
        file->time = searchPath.packTime;
        return file;
    }
    char buffer[fs_text::kFolderPathBuffer];
    std::string longPath;
    // A candidate's path is built on the stack: only the one that opens becomes a string.
    const char* candidate = fs_text::BuildFolderPath(buffer, sizeof(buffer), longPath, searchPath.folder->Text(), pName);
    FILE* stream = StreamOpen(candidate, pOptions);
    if (!stream) return nullptr;
    ReportFolderOpen(pName, candidate);
    return NewDiskHandle(stream, candidate);
}

FileHandle_t CBaseFileSystem::OpenForWriting(const char* pName, const char* pOptions, const char* pathID) {
    const bool absolute = strchr(pName, ':') || pName[0] == '/' || pName[0] == '\\';
    const std::string path = absolute ? std::string(pName) : BuildWritePath(pName, pathID);
    FILE* stream = StreamOpen(path.c_str(), pOptions);
    if (!stream) return nullptr;
    return NewDiskHandle(stream, path.c_str());
}

// ---- Handle operations

// Whether file is a handle with a stream; otherwise it warns, as every handle operation does, and the operation
// returns its neutral value. The Seek warning for a null handle has always been printed without the "FS:  " prefix.
bool CBaseFileSystem::HandleUsable(FileHandle_t file, const char* operation, const char* nullHandlePrefix) {
    if (!file) {
        Warning(-1, "%sTried to %s NULL file handle!\n", nullHandlePrefix, operation);
        return false;
    }
    if (!file->stream && !file->isPackEntry) {
        Warning(-1, "FS:  Tried to %s NULL file pointer inside valid file handle!\n", operation);
        return false;
    }
    return true;
}

void CBaseFileSystem::Close(FileHandle_t file) {
    FS_PROFILE_SCOPE("Close");
    if (!HandleUsable(file, "Close")) return;
    // An entry's stream, when it has one, is its own (its handle holds a reference to the pack), so closing it never
    // closes the pack.
    if (file->stream) StreamClose(file->stream);
    delete file;
}

int CBaseFileSystem::Read(void* pOutput, int size, FileHandle_t file) {
    FS_PROFILE_SCOPE("Read");
    if (!HandleUsable(file, "Read")) return 0;
    size_t got = 0;
    if (size > 0 && file->isPackEntry) {
        // An entry's stream is unbuffered: its reader is read directly, without stdio's byte-wise copying.
        const int64_t read = ReadPackEntry(&file->entry, pOutput, size_t(size));
        got = read > 0 ? size_t(read) : 0;
    } else if (size > 0) {
        got = StreamRead(pOutput, 1, size_t(size), file->stream);
    }
    AddTo(m_Stats.nReads, 1);
    AddTo(m_Stats.nBytesRead, got);
    return int(got);
}

int CBaseFileSystem::Write(const void* pInput, int size, FileHandle_t file) {
    FS_PROFILE_SCOPE("Write");
    if (!HandleUsable(file, "Write")) return 0;
    FILE* stream = FileSystemAccess::Stream(file);
    const size_t put = size > 0 && stream ? StreamWrite(pInput, 1, size_t(size), stream) : 0;
    AddTo(m_Stats.nWrites, 1);
    AddTo(m_Stats.nBytesWritten, put);
    return int(put);
}

void CBaseFileSystem::Seek(FileHandle_t file, int position, int origin) {
    FS_PROFILE_SCOPE("Seek");
    if (!HandleUsable(file, "Seek", "")) return;
    // An entry's position counts from the entry's first byte and is held inside the entry.
    if (!file->stream) return SeekPackEntry(file->entry, position, StdioOrigin(origin));
    StreamSeek(file->stream, position, StdioOrigin(origin));
}

int CBaseFileSystem::Tell(FileHandle_t file) {
    FS_PROFILE_SCOPE("Tell");
    if (!HandleUsable(file, "Tell")) return 0;
    if (!file->stream) return ClampToInt(file->entry.position);
    return ClampToInt(StreamTell(file->stream));
}

int CBaseFileSystem::Size(FileHandle_t file) {
    FS_PROFILE_SCOPE("Size");
    if (!HandleUsable(file, "Size")) return 0;
    return ClampToInt(file->size);
}

bool CBaseFileSystem::EndOfFile(FileHandle_t file) {
    if (!HandleUsable(file, "EndOfFile")) return true;
    if (file->isPackEntry) return (file->stream ? StreamTell(file->stream) : file->entry.position) >= file->size;
    return StreamEof(file->stream) != 0;
}

bool CBaseFileSystem::IsOk(FileHandle_t file) {
    if (!HandleUsable(file, "IsOk")) return false;
    return !file->stream || StreamError(file->stream) == 0;
}

void CBaseFileSystem::Flush(FileHandle_t file) {
    FS_PROFILE_SCOPE("Flush");
    if (!HandleUsable(file, "Flush")) return;
    if (file->stream) StreamFlush(file->stream);
}

char* CBaseFileSystem::ReadLine(char* pOutput, int maxChars, FileHandle_t file) {
    FS_PROFILE_SCOPE("ReadLine");
    static char s_Empty[1] = "";
    if (!HandleUsable(file, "ReadLine")) {
        s_Empty[0] = '\0';
        return s_Empty;
    }
    AddTo(m_Stats.nReads, 1);
    FILE* stream = FileSystemAccess::Stream(file);
    char* line = stream ? StreamGets(pOutput, maxChars, stream) : nullptr;
    if (line) AddTo(m_Stats.nBytesRead, strlen(line));
    return line;
}

int CBaseFileSystem::FPrintf(FileHandle_t file, const char* pFormat, ...) {
    FS_PROFILE_SCOPE("FPrintf");
    if (!HandleUsable(file, "FPrintf")) return 0;
    FILE* stream = FileSystemAccess::Stream(file);
    if (!stream) return -1;
    va_list args;
    va_start(args, pFormat);
    const int result = StreamPrintV(stream, pFormat, args);
    va_end(args);
    return result;
}

// ---- Questions about a file by name

int CBaseFileSystem::SizeInSearchPath(SEARCH_PATH& searchPath, const char* pName) {
    if (searchPath.isPack) {
        const PACK_ENTRY* entry = FindPackEntry(searchPath, pName);
        return entry ? ClampToInt(entry->size) : -1;
    }
    char buffer[fs_text::kFolderPathBuffer];
    std::string longPath;
    FS_STAT st;
    if (PathStat(fs_text::BuildFolderPath(buffer, sizeof(buffer), longPath, FileSystemNameTable().String(searchPath.path),
                                          pName),
                 &st) != 0)
        return -1;
    return ClampToInt(st.size);
}

int CBaseFileSystem::Size(const char* pFileName, const char* pPathID) {
    FS_PROFILE_SCOPE("Size");
    if (!pFileName || !*pFileName) {
        Warning(-1, "FS:  Tried to Size NULL filename!\n");
        return 0;
    }
    std::string idStorage;
    SplitPathIDPrefix(pFileName, pPathID, idStorage);
    bool anyID;
    unsigned short idSymbol;
    if (!LookUpPathID(pPathID, anyID, idSymbol)) return 0;
    int answer = 0;
    for (const auto& searchPath : m_SearchPaths) {
        if (!IsEligible(*searchPath, anyID, idSymbol)) continue;
        answer = SizeInSearchPath(*searchPath, pFileName);
        if (answer > 0) return answer;
    }
    return answer;
}

uint32_t CBaseFileSystem::GetFileTime(const char* pFileName, const char* pPathID) {
    FS_PROFILE_SCOPE("GetFileTime");
    if (!pFileName) return 0;
    std::string idStorage;
    SplitPathIDPrefix(pFileName, pPathID, idStorage);
    bool anyID;
    unsigned short idSymbol;
    if (!LookUpPathID(pPathID, anyID, idSymbol)) return 0;
    FileHandle_t file = OpenInSearchPaths(pFileName, "rb", anyID, idSymbol, true);
    if (!file) return 0;
    const uint32_t time = file->time;
    Close(file);
    return time ? time : 1;
}

bool CBaseFileSystem::FileExists(const char* pFileName, const char* pPathID) {
    FS_PROFILE_SCOPE("FileExists");
    if (!pFileName) return false;
    std::string idStorage;
    SplitPathIDPrefix(pFileName, pPathID, idStorage);
    bool anyID;
    unsigned short idSymbol;
    if (!LookUpPathID(pPathID, anyID, idSymbol)) return false;
    FileHandle_t file = OpenInSearchPaths(pFileName, "rb", anyID, idSymbol, true);
    if (!file) return false;
    Close(file);
    return true;
}

bool CBaseFileSystem::ReadThrough(const char* pFileName, const char* pPathID) {
    FileHandle_t file = Open(pFileName, "rb", pPathID);
    if (!file) return false;
    char piece[16384];
    while (Read(piece, sizeof(piece), file) > 0) {
    }
    Close(file);
    return true;
}

bool CBaseFileSystem::FolderStatHasBit(const char* pFileName, const char* pPathID, uint32_t bit) {
    if (!pFileName) return false;
    std::string idStorage;
    SplitPathIDPrefix(pFileName, pPathID, idStorage);
    bool anyID;
    unsigned short idSymbol;
    if (!LookUpPathID(pPathID, anyID, idSymbol)) return false;
    // An existing path without the bit does not stop the walk; packs are not consulted.
    for (const auto& searchPath : m_SearchPaths) {
        if (searchPath->isPack || !IsEligible(*searchPath, anyID, idSymbol)) continue;
        std::string path = FileSystemNameTable().String(searchPath->path);
        path += pFileName;
        FS_STAT st;
        if (PathStat(path.c_str(), &st) == 0 && (st.mode & bit)) return true;
    }
    return false;
}

bool CBaseFileSystem::IsFileWritable(const char* pFileName, const char* pPathID) {
    return FolderStatHasBit(pFileName, pPathID, plat::kStatWrite);
}

bool CBaseFileSystem::IsDirectory(const char* pFileName, const char* pPathID) {
    return FolderStatHasBit(pFileName, pPathID, plat::kStatDirectory);
}

// ---- Changing files under the write path

void CBaseFileSystem::RemoveFile(const char* pRelativePath, const char* pathID) {
    if (!pRelativePath) return;
    std::string idStorage;
    SplitPathIDPrefix(pRelativePath, pathID, idStorage);
    const std::string path = BuildWritePath(pRelativePath, pathID);
    if (!plat::DeleteFile(path)) Warning(-1, "Unable to remove %s!\n", path.c_str());
}

void CBaseFileSystem::RenameFile(const char* pOldPath, const char* pNewPath, const char* pathID) {
    if (!pOldPath || !pNewPath) return;
    const std::string from = BuildWritePath(pOldPath, pathID);
    const std::string to = BuildWritePath(pNewPath, pathID);
    // Never replaces an existing file, as on Windows.
    if (!plat::RenameFile(from, to)) Warning(-1, "Unable to rename %s to %s!\n", from.c_str(), to.c_str());
}

int CBaseFileSystem::CreateDirHierarchy(const char* pPath, const char* pathID) {
    if (!pPath) return -1;
    std::string idStorage;
    SplitPathIDPrefix(pPath, pathID, idStorage);
    const std::string path = BuildWritePath(pPath, pathID);
    for (size_t i = 0; i < path.size(); ++i) {
        if (plat::IsLeadByte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) {
            ++i;
            continue;
        }
        if (path[i] == '\\' && i > 0) plat::MakeDirectory(std::string_view(path).substr(0, i));
    }
    return plat::MakeDirectory(path) ? 0 : -1;
}

// ---- Local paths

int CBaseFileSystem::GetLocalPathLength(const char* pFileName) {
    if (!pFileName) return 0;
    for (const auto& searchPath : m_SearchPaths) {
        if (searchPath->isPack) continue;
        std::string path = FileSystemNameTable().String(searchPath->path);
        path += pFileName;
        FS_STAT st;
        if (PathStat(path.c_str(), &st) == 0) return int(path.size());
    }
    return 0;
}

char* CBaseFileSystem::GetLocalPath(const char* pFileName, char* pDest, size_t destSize) {
    if (!pFileName || !pDest) return nullptr;
    for (const auto& searchPath : m_SearchPaths) {
        if (searchPath->isPack) continue;
        std::string path = FileSystemNameTable().String(searchPath->path);
        path += pFileName;
        FS_STAT st;
        if (PathStat(path.c_str(), &st) != 0) continue;
        if (path.size() + 1 > destSize) {
            Warning(-1, "FS:  Local path of %s does not fit %d bytes.\n", pFileName, int(destSize));
            return nullptr;
        }
        memcpy(pDest, path.c_str(), path.size() + 1);
        return pDest;
    }
    return nullptr;
}

char* CBaseFileSystem::GetLocalPath(const char* pFileName, char* pDest) {
    // The caller's destination has no size: it is taken to hold a Windows path (260 bytes).
    return GetLocalPath(pFileName, pDest, 260);
}
