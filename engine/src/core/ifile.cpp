// CFileStdio over the file system, and the whole-file functions.
#include "engine/ifile.h"

#include <cstdio>

#include "engine/memalloc.h"
#include "engine/strtools.h"
#include "filesystem_internal.h"

// Wraps a file system handle in an object whose copies share one open file, and builds the
// whole-file load, save and length calls on it. Copies point at one counted record, and the Close
// that drops the last share hands the handle back to the file system. Reads, writes and seeks go
// to FileSystem(), while ScanF and PrintF work on the C stream beneath the handle. The
// wide-character overloads narrow their texts into stack areas and call the char versions. The
// count is a plain int, so threads that copy or close sharing objects need outside locking.
DEFINE_CLASS_RECORD(IFile, IBaseObj);
DEFINE_CLASS_RECORD(CFileStdio, IFile);

IFile::~IFile() = default;

// One open file shared by copies of a CFileStdio; the last holder closes it.
struct CFileStdio::SharedHandle {
    FileHandle_t handle;
    // Open starts this at 1 and each copy adds one.
    int holders;
};

CFileStdio::CFileStdio() = default;

// The copy shares the handle itself, so a read or seek through one object moves the position for
// the other.
CFileStdio::CFileStdio(const CFileStdio& other) : IFile(other), m_pShared(other.m_pShared) {
    if (m_pShared) m_pShared->holders++;
}

CFileStdio& CFileStdio::operator=(const CFileStdio& other) {
    // Self-assignment must not reach Close, which would null the very pointer that is about to be
    // copied.
    if (this != &other && m_pShared != other.m_pShared) {
        Close();
        m_pShared = other.m_pShared;
        if (m_pShared) m_pShared->holders++;
    }
    return *this;
}

CFileStdio::~CFileStdio() {
    Close();
}

FileHandle_t CFileStdio::GetHandle() const {
    return m_pShared ? m_pShared->handle : nullptr;
}

// The current file is given up before the new one is tried, so a failed open leaves the object
// empty.
int CFileStdio::Open(const char* pName, const char* pMode, const char* pPathID) {
    Close();
    FileHandle_t handle = FileSystem().Open(pName, pMode, pPathID);
    if (!handle) return 0;
    m_pShared = new SharedHandle{handle, 1};
    return 1;
}

namespace {

// Converts a wide text into a 256-byte area; a null text stays null. False when it does not fit.
bool Narrow(const char16_t* text, char (&area)[256], const char*& result) {
    result = nullptr;
    if (!text) return true;
    if (!WideCharToChar(text, area, sizeof(area))) return false;
    // The result points into the caller's array and lives no longer than it.
    result = area;
    return true;
}

}  // namespace

int CFileStdio::Open(const char16_t* pName, const char16_t* pMode, const char16_t* pPathID) {
    char name[256], mode[256], pathID[256];
    const char *pN, *pM, *pP;
    if (!Narrow(pName, name, pN) || !Narrow(pMode, mode, pM) || !Narrow(pPathID, pathID, pP)) {
        // Keeps the rule of the char version: a failed open also lets go of the old file.
        Close();
        return 0;
    }
    return Open(pN, pM, pP);
}

void CFileStdio::Close() {
    if (!m_pShared) return;
    if (--m_pShared->holders == 0) {
        FileSystem().Close(m_pShared->handle);
        delete m_pShared;
    }
    // Cleared even while other holders keep the file open, so a second Close cannot take away
    // their share.
    m_pShared = nullptr;
}

int CFileStdio::Read(void* pBuffer, unsigned size) {
    return FileSystem().Read(pBuffer, int(size), GetHandle());
}

int CFileStdio::Write(const void* pBuffer, unsigned size) {
    return FileSystem().Write(pBuffer, int(size), GetHandle());
}

void CFileStdio::Seek(int offset, int origin) {
    FileSystem().Seek(GetHandle(), offset, origin);
}

char* CFileStdio::ReadLine(char* pBuffer, unsigned size) {
    return FileSystem().ReadLine(pBuffer, int(size), GetHandle());
}

unsigned CFileStdio::GetLength() {
    return unsigned(FileSystem().Size(GetHandle()));
}

int CFileStdio::ScanF(const char* pFormat, ...) {
    FILE* stream = FileSystemAccess::Stream(GetHandle());
    if (!stream) return EOF;
    va_list args;
    va_start(args, pFormat);
    // Held over both the scan and the reposition, so another thread's stdio call on this stream
    // cannot land between them.
    flockfile(stream);
    const int result = vfscanf(stream, pFormat, args);
    // A character that scanning pushed back lives in the stream; settle it into an entry's own position, which Read
    // uses directly.
    if (GetHandle()->isPackEntry) fseeko(stream, ftello(stream), SEEK_SET);
    funlockfile(stream);
    va_end(args);
    return result;
}

int CFileStdio::PrintF(const char* pFormat, ...) {
    FILE* stream = FileSystemAccess::Stream(GetHandle());
    if (!stream) return -1;
    va_list args;
    va_start(args, pFormat);
    const int result = vfprintf(stream, pFormat, args);
    va_end(args);
    return result;
}

// ---- Whole-file functions

void* LoadFileToBuffer(const char* pName, const char* pPathID, unsigned* pLength) {
    // The destructor closes the file on each return path below.
    CFileStdio file;
    if (!file.Open(pName, "rb", pPathID)) return nullptr;
    const int size = FileSystem().Size(file.GetHandle());
    // Set before the size test, so an empty file reports length 0 along with its null result.
    if (pLength) *pLength = unsigned(size > 0 ? size : 0);
    if (size < 1) return nullptr;
    void* buffer = LockedAlloc(size_t(size));
    if (!buffer) return nullptr;
    // The length tells what was really read: a file that shrank since it was opened gives fewer bytes.
    const int got = file.Read(buffer, unsigned(size));
    if (pLength) *pLength = unsigned(got > 0 ? got : 0);
    if (got <= 0) {
        LockedFree(buffer);
        return nullptr;
    }
    return buffer;
}

void* LoadFileToBuffer(const char16_t* pName, const char16_t* pPathID, unsigned* pLength) {
    char name[256], pathID[256];
    const char *pN, *pP;
    if (!Narrow(pName, name, pN) || !Narrow(pPathID, pathID, pP) || !pN) return nullptr;
    return LoadFileToBuffer(pN, pP, pLength);
}

// Null is accepted, so the result of a failed load can be passed in unchecked.
void ReleaseFileBuffer(void* pBuffer) {
    if (pBuffer) LockedFree(pBuffer);
}

void SaveBufferToFile(const void* pBuffer, const char* pName, const char* pPathID, unsigned length) {
    CFileStdio file;
    char text[512];
    if (!file.Open(pName, "wb", pPathID)) {
        snprintf(text, sizeof(text), "FS:  Unable to save %s: it cannot be opened for writing.\n", pName ? pName : "");
        FileSystemAccess::Warning(FileSystem(), text);
        return;
    }
    const int put = file.Write(pBuffer, length);
    // Buffered bytes that fail to reach the file show in the stream's error flag after the flush.
    FileSystem().Flush(file.GetHandle());
    // A negative count is tested by itself, because -1 cast to unsigned would equal a length of
    // 4294967295.
    if (put < 0 || unsigned(put) != length || !FileSystem().IsOk(file.GetHandle())) {
        snprintf(text, sizeof(text), "FS:  Short write saving %s: %d of %u bytes.\n", pName, put, length);
        FileSystemAccess::Warning(FileSystem(), text);
    }
}

// Gives 0 for a file that cannot be opened as well as for an empty one.
int GetFileLength(const char* pName, const char* pPathID) {
    CFileStdio file;
    if (!file.Open(pName, "rb", pPathID)) return 0;
    return int(file.GetLength());
}

int GetFileLength(const char16_t* pName, const char16_t* pPathID) {
    char name[256], pathID[256];
    const char *pN, *pP;
    if (!Narrow(pName, name, pN) || !Narrow(pPathID, pathID, pP) || !pN) return 0;
    return GetFileLength(pN, pP);
}
