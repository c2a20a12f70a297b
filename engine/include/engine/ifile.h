// IFile, the Engine library's abstract file, and CFileStdio, its implementation over the file system (FileSystem()):
// an object holding one file-system handle and forwarding each operation to it. Also the whole-file functions.
//
// Copies of a CFileStdio share one open file: it is closed when the last object holding it closes or is destroyed.
// Not thread-safe (the file system is used from one thread at a time).
#pragma once

#include <cstdarg>

#include "engine/baseobj.h"
#include "engine/engine_api.h"
#include "engine/filesystem.h"
#include "engine/spew.h"

class ENGINE_API IFile : public IBaseObj {
    DECLARE_CLASS_RECORD(IFile)

public:
    IFile() = default;
    IFile(const IFile&) {}                                  // copies nothing
    IFile& operator=(const IFile&) { return *this; }        // copies nothing
    ~IFile() override;

    // Opens through the file system (name, C fopen mode, path identifier or nullptr); 1 when a file opened, else 0.
    // Wide texts are converted to the code page; a text that does not convert into 255 bytes fails the open.
    virtual int Open(const char16_t* pName, const char16_t* pMode, const char16_t* pPathID) = 0;
    virtual int Open(const char* pName, const char* pMode, const char* pPathID) = 0;
    virtual void Close() = 0;
    virtual int Read(void* pBuffer, unsigned size) = 0;          // bytes read
    virtual int Write(const void* pBuffer, unsigned size) = 0;   // bytes written
    virtual void Seek(int offset, int origin) = 0;               // origin 0 start, 1 current, other end
    virtual char* ReadLine(char* pBuffer, unsigned size) = 0;    // the line, or nullptr at the end
    virtual unsigned GetLength() = 0;                            // the size recorded at open
    // Formatted input (C scanf rules) from the file: the fields assigned, or EOF (-1) at the end or without a file.
    __attribute__((format(scanf, 2, 3))) virtual int ScanF(const char* pFormat, ...) = 0;
};

class ENGINE_API CFileStdio : public IFile {
    DECLARE_CLASS_RECORD(CFileStdio)

public:
    CFileStdio();
    CFileStdio(const CFileStdio& other);             // shares the other's open file
    CFileStdio& operator=(const CFileStdio& other);  // drops its own file, then shares the other's
    ~CFileStdio() override;                          // drops its file (closed when no other copy holds it)

    // An object that already holds a file drops it first.
    int Open(const char16_t* pName, const char16_t* pMode, const char16_t* pPathID) override;
    int Open(const char* pName, const char* pMode, const char* pPathID) override;
    // Drops this object's hold on its file (nothing when it holds none).
    void Close() override;
    int Read(void* pBuffer, unsigned size) override;
    int Write(const void* pBuffer, unsigned size) override;
    void Seek(int offset, int origin) override;
    char* ReadLine(char* pBuffer, unsigned size) override;
    unsigned GetLength() override;
    __attribute__((format(scanf, 2, 3))) int ScanF(const char* pFormat, ...) override;
    // Formatted output (C printf rules) to the file: the C library's result; -1 without a file or on a pack entry
    // (read-only).
    SPEW_PRINTF(2, 3) virtual int PrintF(const char* pFormat, ...);

    // The file-system handle, nullptr while no file is open. It belongs to this object and its copies.
    FileHandle_t GetHandle() const;

private:
    struct SharedHandle;
    SharedHandle* m_pShared = nullptr;
};

// Reads the whole file (mode "rb", the file system's read order) into a buffer of the Engine library's heap; release
// it with ReleaseFileBuffer. *pLength (when given) receives the bytes read. nullptr for a missing file (*pLength
// untouched), an empty one (*pLength 0), a failed allocation or a read that returned nothing. No terminator is added.
ENGINE_API void* LoadFileToBuffer(const char* pName, const char* pPathID, unsigned* pLength);
ENGINE_API void* LoadFileToBuffer(const char16_t* pName, const char16_t* pPathID, unsigned* pLength);
// Frees a buffer of LoadFileToBuffer; nullptr is allowed.
ENGINE_API void ReleaseFileBuffer(void* pBuffer);
// Writes length bytes to the file (mode "wb": a relative name goes under the write path of the identifier). A failed
// open or a short write is reported as a file-system warning.
ENGINE_API void SaveBufferToFile(const void* pBuffer, const char* pName, const char* pPathID, unsigned length);
// The size of the file (mode "rb"), 0 when it does not open.
ENGINE_API int GetFileLength(const char* pName, const char* pPathID);
ENGINE_API int GetFileLength(const char16_t* pName, const char16_t* pPathID);
