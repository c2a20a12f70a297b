// The file system: one process-wide object, returned by FileSystem(), through which the libraries open, read and write
// every file. A relative name is resolved against an ordered list of search paths; each search path is a folder on
// disk or a ".dat" pack (a zip archive of stored entries standing in for the folder of the same name) and may carry a
// path identifier ("GAME", "EXECUTABLE_PATH"...). A caller that names an identifier is served only from the search
// paths that carry it; a name may also carry one as a prefix ("//GAME/models/a.mdl"; "//*/..." means every search
// path). Identifiers match without regard to case.
//
// Paths keep their Windows form inside (lower-cased search-path texts with '\\' separators and a trailing '\\'); the
// platform layer maps them to native paths at each operating-system call.
//
// Warnings go to standard output and then to the warning callback (or the debugger output); each is issued at level -1
// and shown unless the warning level is set below -1. No warning stops the operation that issued it, which returns a
// neutral value.
//
// Thread safety: none. The file system is used from one thread at a time (the caller serialises). Handles of pack
// entries read through their own positions and stay usable after their pack is removed.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/engine_api.h"
#include "engine/spew.h"

// The record behind a file handle (opaque): made by Open, freed by Close.
struct OPEN_FILE;
typedef OPEN_FILE* FileHandle_t;
#define FILESYSTEM_INVALID_HANDLE (static_cast<FileHandle_t>(nullptr))

// A directory search: an index into the file system's searches, -1 when none.
typedef int FileFindHandle_t;
#define FILESYSTEM_INVALID_FIND_HANDLE (-1)

// Seek origins; any value other than 0 and 1 counts from the end.
enum FileSystemSeek_t { FILESYSTEM_SEEK_HEAD = 0, FILESYSTEM_SEEK_CURRENT = 1, FILESYSTEM_SEEK_TAIL = 2 };

// AddSearchPath's add type: 1 appends at the tail, any other value inserts at the head.
enum SearchPathAdd_t { PATH_ADD_TO_HEAD = 0, PATH_ADD_TO_TAIL = 1 };

// Receives each warning's text; its result is ignored.
typedef int (*FileSystemWarningFunc_t)(const char* text);

// Counters of handle traffic, all 0 at construction.
struct FS_STATISTICS {
    int32_t nReads;         // Read and ReadLine calls on valid handles
    int32_t nWrites;        // Write calls on valid handles
    int32_t nBytesRead;     // bytes returned by Read, lengths of the lines returned by ReadLine
    int32_t nBytesWritten;  // bytes written by Write
    int32_t nReserved;      // changed by no operation
};

// What PathStat reports of a path.
struct FS_STAT {
    uint32_t mode;   // 0x80: owner may write; 0x4000: a folder
    int64_t size;    // bytes
    uint32_t mtime;  // modification time, seconds since 1970
};

// One entry found by a directory search.
struct FS_FIND_DATA {
    uint32_t dwFileAttributes;  // 0x10: a folder; 0x01: read-only
    int64_t nFileSize;
    uint32_t nWriteTime;
    char cFileName[260];  // the name in the code page, terminated
};

// An operating-system directory search; nullptr when none.
typedef void* FS_OS_SEARCH;

// The face through which key-value files and other readers reach files (operations 1 to 13).
class ENGINE_API IBaseFileSystem {
public:
    // Opens a file: options is a C fopen mode. A mode with 'r' and without '+' reads (an unscoped read tries the name
    // as given first, then every search path; a scoped read only the identifier's); any other mode writes under the
    // write path of the identifier, unless the name is absolute. nullptr when nothing opened (no warning).
    virtual FileHandle_t Open(const char* pFileName, const char* pOptions, const char* pathID = nullptr) = 0;
    // Closes the file and frees the handle.
    virtual void Close(FileHandle_t file) = 0;
    // Bytes read into pOutput (at most size; a pack entry never reads past its end).
    virtual int Read(void* pOutput, int size, FileHandle_t file) = 0;
    // Bytes written (nothing on a pack entry).
    virtual int Write(const void* pInput, int size, FileHandle_t file) = 0;
    // Moves the position; a pack entry's position stays inside the entry.
    virtual void Seek(FileHandle_t file, int position, int origin) = 0;
    // The position (inside the entry for a pack entry).
    virtual int Tell(FileHandle_t file) = 0;
    // The size of a file in the search paths: the first answer above 0, else the last eligible search path's (-1 when
    // missing, 0 when empty), 0 when no search path is eligible. The name alone is never tried.
    virtual int Size(const char* pFileName, const char* pPathID = nullptr) = 0;
    // The size recorded when the file was opened.
    virtual int Size(FileHandle_t file) = 0;
    // The modification time of the first eligible search path's file (a pack entry: its pack's), 1 for a time of 0,
    // 0 when no search path has the file.
    virtual uint32_t GetFileTime(const char* pFileName, const char* pPathID = nullptr) = 0;
    virtual void Flush(FileHandle_t file) = 0;
    // Opens "rb", reads the whole file in 16,384-byte pieces and closes it; false when it cannot be opened.
    virtual bool ReadThrough(const char* pFileName, const char* pPathID = nullptr) = 0;
    virtual bool FileExists(const char* pFileName, const char* pPathID = nullptr) = 0;
    // True when the first existing path in an eligible folder search path may be written (packs are not consulted).
    virtual bool IsFileWritable(const char* pFileName, const char* pPathID = nullptr) = 0;

protected:
    ~IBaseFileSystem() = default;
};

// The whole interface of the file system (operations 14 to 54).
class ENGINE_API IFileSystemOps : public IBaseFileSystem {
public:
    // Removes every search path (mounted packs are released).
    virtual void RemoveAllSearchPaths() = 0;
    // Adds a folder, or the pack "<path>.dat" in its place when that file exists, under the identifier (nullptr: none).
    // The text is lower-cased with '\\' separators and a trailing '\\'. A search path of the same text and identifier
    // already present is a success that changes nothing. False when a pack exists but cannot be mounted (it is
    // refused with a warning and nothing is added) or the name table is full.
    virtual bool AddSearchPath(const char* pPath, const char* pathID, int addType) = 0;
    // Removes every search path whose text matches the normalised path (any, for nullptr) and whose identifier
    // matches (any, for nullptr). A pack is only removed by a call without a path. True when one was removed.
    virtual bool RemoveSearchPath(const char* pPath, const char* pathID) = 0;
    // The text of the last search path carrying the identifier (the last of all for nullptr); nullptr when none.
    // The text lives in the file system's name table for the life of the process.
    virtual const char* GetLastSearchPath(const char* pathID) = 0;
    // Deletes the file under the write path (warning "Unable to remove %s!\n" on failure).
    virtual void RemoveFile(const char* pRelativePath, const char* pathID) = 0;
    // Creates the folders of path under the write path; the last mkdir's result (0, or -1).
    virtual int CreateDirHierarchy(const char* pPath, const char* pathID) = 0;
    virtual bool IsDirectory(const char* pFileName, const char* pathID) = 0;
    // The ctime text of the time, copied into at most length bytes; the last byte is always 0.
    virtual void FileTimeToString(char* pString, int maxChars, uint32_t fileTime) = 0;
    // False when the stream's error flag is set.
    virtual bool IsOk(FileHandle_t file) = 0;
    virtual bool EndOfFile(FileHandle_t file) = 0;
    // Reads a line (fgets rules) of at most maxChars - 1 characters; nullptr at the end; "" for a refused handle.
    virtual char* ReadLine(char* pOutput, int maxChars, FileHandle_t file) = 0;
    SPEW_PRINTF(3, 4) virtual int FPrintf(FileHandle_t file, const char* pFormat, ...) = 0;
    // Starts a search over the folder search paths (never packs) with a Windows wildcard pattern; the first name
    // found, or nullptr (and *pHandle = -1). The name stays valid until the next call on the search.
    virtual const char* FindFirst(const char* pWildCard, FileFindHandle_t* pHandle) = 0;
    // The next name; a name that an earlier folder search path also holds is skipped. nullptr at the end.
    virtual const char* FindNext(FileFindHandle_t handle) = 0;
    virtual bool FindIsDirectory(FileFindHandle_t handle) = 0;
    // Ends a search; other searches keep their handles. Unknown handles are ignored.
    virtual void FindClose(FileFindHandle_t handle) = 0;
    virtual void Reserved1(int32_t) = 0;
    // The length of the first existing "<folder search path><name>", 0 when none.
    virtual int GetLocalPathLength(const char* pFileName) = 0;
    // Copies that path into pDest and returns pDest; nullptr when none. A path needing more than 260 bytes is refused
    // (nullptr and a warning): use the sized form for longer ones.
    virtual char* GetLocalPath(const char* pFileName, char* pDest) = 0;
    // Cuts the first folder search path that prefixes the full path (lower-cased, '\\') off it; false (destination =
    // the full path, or "" for an empty one) when none does. pDest must hold the full path.
    virtual bool FullPathToRelativePath(const char* pFullpath, char* pDest) = 0;
    // The current folder in Windows form ('\\'), without a trailing '\\' unless it is the root; false on failure.
    virtual bool GetCurrentDirectory(char* pDirectory, int maxlen) = 0;
    virtual void Reserved2() = 0;
    // nullptr restores the debugger output.
    virtual void SetWarningFunc(FileSystemWarningFunc_t pfnWarning) = 0;
    virtual void SetWarningLevel(int32_t level) = 0;
    // Renames under the write path of the identifier; never replaces an existing file (warning on failure).
    virtual void RenameFile(const char* pOldPath, const char* pNewPath, const char* pathID) = 0;
    virtual FS_STATISTICS* GetStatistics() = 0;
    virtual void Reserved3(int32_t) = 0;
    virtual void Reserved4(int32_t) = 0;
    virtual int Reserved5() = 0;
    virtual int Reserved6(int32_t, int32_t) = 0;
    virtual int Reserved7(int32_t) = 0;
    virtual int Reserved8() = 0;
    virtual int Reserved9() = 0;
    virtual void Reserved10(int32_t) = 0;
    virtual void Reserved11(int32_t, int32_t) = 0;
    virtual void Reserved12(int32_t) = 0;
    virtual void Reserved13() = 0;
    // setvbuf on the handle's stream; its result.
    virtual int SetVBuf(FileHandle_t file, char* pBuffer, int mode, size_t size) = 0;
    // "Stdio", cut to maxChars - 1 characters and always terminated.
    virtual void GetName(char* pName, int maxChars) = 0;
    virtual bool Reserved14(int32_t) = 0;
    virtual void Reserved15() = 0;

protected:
    ~IFileSystemOps() = default;
};

struct SEARCH_PATH;
struct FIND_RECORD;
struct PACK_ENTRY;
struct SEARCH_NAME;

// The file system. Its only concrete form is the object FileSystem() returns.
class ENGINE_API CBaseFileSystem : public IFileSystemOps {
public:
    FileHandle_t Open(const char* pFileName, const char* pOptions, const char* pathID = nullptr) override;
    void Close(FileHandle_t file) override;
    int Read(void* pOutput, int size, FileHandle_t file) override;
    int Write(const void* pInput, int size, FileHandle_t file) override;
    void Seek(FileHandle_t file, int position, int origin) override;
    int Tell(FileHandle_t file) override;
    int Size(const char* pFileName, const char* pPathID = nullptr) override;
    int Size(FileHandle_t file) override;
    uint32_t GetFileTime(const char* pFileName, const char* pPathID = nullptr) override;
    void Flush(FileHandle_t file) override;
    bool ReadThrough(const char* pFileName, const char* pPathID = nullptr) override;
    bool FileExists(const char* pFileName, const char* pPathID = nullptr) override;
    bool IsFileWritable(const char* pFileName, const char* pPathID = nullptr) override;

    void RemoveAllSearchPaths() override;
    bool AddSearchPath(const char* pPath, const char* pathID, int addType) override;
    bool RemoveSearchPath(const char* pPath, const char* pathID) override;
    const char* GetLastSearchPath(const char* pathID) override;
    void RemoveFile(const char* pRelativePath, const char* pathID) override;
    int CreateDirHierarchy(const char* pPath, const char* pathID) override;
    bool IsDirectory(const char* pFileName, const char* pathID) override;
    void FileTimeToString(char* pString, int maxChars, uint32_t fileTime) override;
    bool IsOk(FileHandle_t file) override;
    bool EndOfFile(FileHandle_t file) override;
    char* ReadLine(char* pOutput, int maxChars, FileHandle_t file) override;
    SPEW_PRINTF(3, 4) int FPrintf(FileHandle_t file, const char* pFormat, ...) override;
    const char* FindFirst(const char* pWildCard, FileFindHandle_t* pHandle) override;
    const char* FindNext(FileFindHandle_t handle) override;
    bool FindIsDirectory(FileFindHandle_t handle) override;
    void FindClose(FileFindHandle_t handle) override;
    void Reserved1(int32_t) override {}
    int GetLocalPathLength(const char* pFileName) override;
    char* GetLocalPath(const char* pFileName, char* pDest) override;
    bool FullPathToRelativePath(const char* pFullpath, char* pDest) override;
    bool GetCurrentDirectory(char* pDirectory, int maxlen) override;
    void Reserved2() override {}
    void SetWarningFunc(FileSystemWarningFunc_t pfnWarning) override;
    void SetWarningLevel(int32_t level) override;
    void RenameFile(const char* pOldPath, const char* pNewPath, const char* pathID) override;
    FS_STATISTICS* GetStatistics() override;
    void Reserved15() override {}

    // Reads "fs_debug" and "fs_log" from the environment (false when the "fs_log" file cannot be created) and adds the
    // program's folder (command-line word 0 up to its last separator) under "EXECUTABLE_PATH" at the tail.
    virtual bool Init();
    // Closes the "fs_log" stream, removes every search path and ends every directory search.
    virtual void Shutdown();

    // GetLocalPath into a destination of destSize bytes; nullptr (and a warning) when the path does not fit.
    char* GetLocalPath(const char* pFileName, char* pDest, size_t destSize);

protected:
    CBaseFileSystem();
    ~CBaseFileSystem();
    CBaseFileSystem(const CBaseFileSystem&) = delete;
    CBaseFileSystem& operator=(const CBaseFileSystem&) = delete;

    // The stream and directory primitives on which every operation rests.
    virtual FILE* StreamOpen(const char* pFileName, const char* pOptions) = 0;
    virtual void StreamClose(FILE* stream) = 0;
    virtual int StreamSeek(FILE* stream, int64_t offset, int origin) = 0;  // origin SEEK_SET, SEEK_CUR, SEEK_END
    virtual int64_t StreamTell(FILE* stream) = 0;
    virtual int StreamEof(FILE* stream) = 0;
    virtual size_t StreamRead(void* pOutput, size_t elementSize, size_t count, FILE* stream) = 0;
    virtual size_t StreamWrite(const void* pInput, size_t elementSize, size_t count, FILE* stream) = 0;
    virtual int StreamPrintV(FILE* stream, const char* pFormat, va_list args) = 0;
    virtual int StreamError(FILE* stream) = 0;
    virtual void StreamFlush(FILE* stream) = 0;
    virtual char* StreamGets(char* pOutput, int maxChars, FILE* stream) = 0;
    virtual int PathStat(const char* pPath, FS_STAT* pStat) = 0;  // 0, or -1 when the path does not exist
    virtual FS_OS_SEARCH DirFindFirst(const char* pWildCard, FS_FIND_DATA* pFindData) = 0;  // nullptr: nothing found
    virtual bool DirFindNext(FS_OS_SEARCH search, FS_FIND_DATA* pFindData) = 0;
    virtual bool DirFindClose(FS_OS_SEARCH search) = 0;
    // The PathStat answer for an open stream without a second look-up of its path; -1 when the stream cannot tell
    // (the caller then asks PathStat).
    virtual int StreamStat(FILE* stream, FS_STAT* pStat) = 0;

    // Formats the warning (4096 bytes) and sends it out when level <= the warning level.
    SPEW_PRINTF(3, 4) void Warning(int level, const char* pFormat, ...);

private:
    friend struct FileSystemAccess;

    // Steps of the operations, named after what they do.
    bool HandleUsable(FileHandle_t file, const char* operation, const char* nullHandlePrefix = "FS:  ");
    void SplitPathIDPrefix(const char*& pName, const char*& pPathID, std::string& idStorage);
    SEARCH_PATH* FindWriteSearchPath(const char* pathID);
    std::string ResolveWritePath(const char* pathID);
    std::string BuildWritePath(const char* pName, const char* pathID);
    bool IsEligible(const SEARCH_PATH& searchPath, bool anyID, unsigned short idSymbol) const;
    bool LookUpPathID(const char* pathID, bool& anyID, unsigned short& idSymbol);
    FileHandle_t OpenForReading(const char* pName, const char* pOptions, const char* pathID);
    FileHandle_t OpenForWriting(const char* pName, const char* pOptions, const char* pathID);
    // The first eligible search path's open; binaryRead: the options read in binary ("rb"), so that a relative name
    // may be opened through the platform layer's name cache in folders.
    FileHandle_t OpenInSearchPaths(const char* pName, const char* pOptions, bool anyID, unsigned short idSymbol,
                                   bool binaryRead);
    // The same from the search path at index first, a folder, on.
    FileHandle_t OpenFromFolders(size_t first, const char* pName, const char* pOptions, bool anyID,
                                 unsigned short idSymbol, bool binaryRead);
    // One search path's open: a pack's entry, or the folder's text joined with the name opened with StreamOpen.
    FileHandle_t OpenInSearchPath(SEARCH_PATH& searchPath, const char* pName, const char* pOptions);
    FileHandle_t NewDiskHandle(FILE* stream, const char* path);
    int SizeInSearchPath(SEARCH_PATH& searchPath, const char* pName);
    bool FolderStatHasBit(const char* pFileName, const char* pPathID, uint32_t bit);
    std::string FolderPath(const SEARCH_PATH& searchPath, const char* pName) const;
    void ReportFolderOpen(const char* pName, std::string_view path);
    bool FindNextMatch(FIND_RECORD& record);
    bool FoundInEarlierSearchPath(const std::string& pattern, const char* pName, int first, int last);
    FIND_RECORD* FindRecord(FileFindHandle_t handle);
    int MountPack(const char* pPackPath, int addType);
    bool ReadPackDirectory(SEARCH_PATH& searchPath, int64_t base, int64_t length);
    const PACK_ENTRY* FindPackEntry(SEARCH_PATH& searchPath, const char* pName);
    std::string m_LastPathID;                 // the path identifier looked up last that the name table holds
    unsigned short m_LastPathIDSymbol = 0xFFFF;  // its symbol; 0xFFFF (invalid) before the first

    std::vector<std::unique_ptr<FIND_RECORD>> m_FindRecords;  // a find handle is an index; closed slots are empty
    std::vector<std::unique_ptr<SEARCH_PATH>> m_SearchPaths;  // in search order
    FILE* m_pLogStream = nullptr;                             // the "fs_log" stream
    bool m_bDebug = false;                                    // "fs_debug" is set
    bool m_bPlatformStreams = false;  // the primitives are the platform layer's (see FileSystemAccess)
    FS_STATISTICS m_Stats{};
    int32_t m_nWarningLevel = 1;
    FileSystemWarningFunc_t m_pfnWarning = nullptr;
};

// The single file system object, made on the first call (Init is not called). It lives until the process ends.
ENGINE_API CBaseFileSystem& FileSystem();

// 1 when the file ends with a zip end-of-central-directory record (only its signature is compared), else 0 (also for
// a missing file or one shorter than 22 bytes).
ENGINE_API int CheckDatFile(const char* pPath);

// Appends dummy central-directory records ("__ERROR_DIR_", 58 bytes each, at most 71) covering the file's tail from its
// last central-directory or local-header signature; 1 when records were appended, 0 when the file cannot be opened,
// is shorter than 22 bytes or holds no such signature (nothing is written then). It writes no end record, so the file
// stays unmountable: this is not a repair of the pack's contents.
ENGINE_API int RepairDatFile(const char* pPath);
