// StdioFileSystem, the file system's only concrete form: the stream and directory primitives on the platform layer's
// streams (Windows path semantics and text mode), stat and directory listing, and the reserved slots.
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "filesystem_internal.h"
#include "platform/files.h"

namespace {

// One operating-system directory search: the sorted listing and the next entry to hand out.
struct DirSearch {
    std::vector<plat::DirEntry> entries;
    size_t next = 0;
};

// Fills found data from the next listed entry whose name fits the record; false when none is left.
bool NextEntry(DirSearch& search, FS_FIND_DATA* pFindData) {
    while (search.next < search.entries.size()) {
        const plat::DirEntry& entry = search.entries[search.next++];
        // A name that the record cannot hold whole is not reported rather than reported cut.
        if (entry.name.size() >= sizeof(pFindData->cFileName)) continue;
        pFindData->dwFileAttributes = (entry.isDirectory ? 0x10u : 0u) | (entry.readOnly ? 0x01u : 0u);
        pFindData->nFileSize = entry.size;
        pFindData->nWriteTime = uint32_t(entry.mtime);
        memcpy(pFindData->cFileName, entry.name.c_str(), entry.name.size() + 1);
        return true;
    }
    return false;
}

}  // namespace

// The binary stream this thread opened for reading last and what its open's stat said, until it is stat'ed or closed.
thread_local FILE* t_JustOpened = nullptr;
thread_local FS_STAT t_JustOpenedStat{};

class StdioFileSystem final : public CBaseFileSystem {
public:
    StdioFileSystem() { FileSystemAccess::UsePlatformStreams(*this); }
    void Reserved1(int32_t) override {}
    void Reserved3(int32_t) override {}
    void Reserved4(int32_t) override {}
    int Reserved5() override { return 0; }
    int Reserved6(int32_t, int32_t) override { return 0; }
    int Reserved7(int32_t) override { return 0; }
    int Reserved8() override { return 0; }
    int Reserved9() override { return 0; }
    void Reserved10(int32_t) override {}
    void Reserved11(int32_t, int32_t) override {}
    void Reserved12(int32_t) override {}
    void Reserved13() override {}
    bool Reserved14(int32_t) override { return true; }

    int SetVBuf(FileHandle_t file, char* pBuffer, int mode, size_t size) override {
        if (!file) {
            Warning(-1, "FS:  Tried to SetVBuf NULL file handle!\n");
            return 0;
        }
        FILE* stream = FileSystemAccess::Stream(file);
        if (!stream) {
            Warning(-1, "FS:  Tried to SetVBuf NULL file pointer inside valid file handle!\n");
            return 0;
        }
        return setvbuf(stream, pBuffer, mode, size);
    }

    void GetName(char* pName, int maxChars) override {
        if (!pName || maxChars <= 0) return;
        strncpy(pName, "Stdio", size_t(maxChars));
        pName[maxChars - 1] = '\0';  // always terminated, also below 6 bytes
    }

protected:
    FILE* StreamOpen(const char* pFileName, const char* pOptions) override {
        t_JustOpened = nullptr;  // the record only ever tells of the stream opened last
        if (!OpenMode(pOptions).binaryRead) return plat::FOpen(pFileName, pOptions);
        // The open's own stat answers the handle's first stat.
        plat::StatInfo info;
        FILE* stream = plat::FOpenForReading(pFileName, pOptions, info);
        t_JustOpened = stream;
        t_JustOpenedStat = FS_STAT{info.mode, info.size, uint32_t(info.mtime)};
        return stream;
    }
    void StreamClose(FILE* stream) override {
        if (stream == t_JustOpened) t_JustOpened = nullptr;
        fclose(stream);
    }
    int StreamSeek(FILE* stream, int64_t offset, int origin) override { return fseeko(stream, off_t(offset), origin); }
    int64_t StreamTell(FILE* stream) override { return ftello(stream); }
    int StreamEof(FILE* stream) override { return feof(stream); }
    size_t StreamRead(void* pOutput, size_t elementSize, size_t count, FILE* stream) override {
        return fread(pOutput, elementSize, count, stream);
    }
    size_t StreamWrite(const void* pInput, size_t elementSize, size_t count, FILE* stream) override {
        return fwrite(pInput, elementSize, count, stream);
    }
    int StreamPrintV(FILE* stream, const char* pFormat, va_list args) override {
        return vfprintf(stream, pFormat, args);
    }
    int StreamError(FILE* stream) override { return ferror(stream); }
    void StreamFlush(FILE* stream) override { fflush(stream); }
    char* StreamGets(char* pOutput, int maxChars, FILE* stream) override { return fgets(pOutput, maxChars, stream); }
    int PathStat(const char* pPath, FS_STAT* pStat) override {
        plat::StatInfo info;
        if (!pPath || !plat::Stat(pPath, info)) return -1;
        pStat->mode = info.mode;
        pStat->size = info.size;
        pStat->mtime = uint32_t(info.mtime);
        return 0;
    }
    int StreamStat(FILE* stream, FS_STAT* pStat) override {
        if (stream && stream == t_JustOpened) {
            t_JustOpened = nullptr;
            *pStat = t_JustOpenedStat;
            return 0;
        }
        // Text streams are cookie streams without a descriptor of their own: they answer through PathStat.
        const int fd = fileno(stream);
        struct stat st;
        if (fd < 0 || fstat(fd, &st) != 0) return -1;
        pStat->mode = ((st.st_mode & S_IWUSR) ? plat::kStatWrite : 0u) | (S_ISDIR(st.st_mode) ? plat::kStatDirectory : 0u);
        pStat->size = int64_t(st.st_size);
        pStat->mtime = uint32_t(st.st_mtim.tv_sec);
        return 0;
    }
    FS_OS_SEARCH DirFindFirst(const char* pWildCard, FS_FIND_DATA* pFindData) override {
        auto* search = new DirSearch;
        if (!plat::ListDirectory(pWildCard, search->entries) || !NextEntry(*search, pFindData)) {
            delete search;
            return nullptr;
        }
        return search;
    }
    bool DirFindNext(FS_OS_SEARCH search, FS_FIND_DATA* pFindData) override {
        return search && NextEntry(*static_cast<DirSearch*>(search), pFindData);
    }
    bool DirFindClose(FS_OS_SEARCH search) override {
        delete static_cast<DirSearch*>(search);
        return search != nullptr;
    }
};

CBaseFileSystem& FileSystem() {
    static StdioFileSystem s_FileSystem;
    return s_FileSystem;
}
