// The tool library's file functions and the spew log file, over the file system. Every failure is an error report.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "cmdlib_internal.h"
#include "engine/cmdlib.h"
#include "engine/filesystem.h"

namespace {

// Invalid means that no log is open. WriteSpewLog and CloseSpewLog test for it, so both may be
// called at any time.
FileHandle_t g_SpewLogFile = FILESYSTEM_INVALID_HANDLE;

// The kept text buffer of CmdLib_FPrintf (1024 bytes at first, doubled until a text fits).
char* g_pPrintBuffer = nullptr;
size_t g_nPrintBufferSize = 0;

constexpr const char* kWriteOpenError = "Error opening %s! (Check for write enable)\n";

}  // namespace

// A name that starts with a base path is tried under each base path in order, with the rest of the
// name appended, and the first file that opens wins. Any other name is opened as given. After the
// error report an invalid handle can still be returned, so callers must check it, as LoadFile
// does.
FileHandle_t SafeOpenRead(const char* filename) {
    int baseLength = 0;
    if (CmdLib_HasBasePath(filename, baseLength)) {
        const char* rest = filename + baseLength;
        for (int i = 0; i < CmdLib_GetNumBasePaths(); ++i) {
            const std::string path = std::string(CmdLib_GetBasePath(i)) + rest;
            FileHandle_t file = FileSystem().Open(path.c_str(), "rb");
            if (file != FILESYSTEM_INVALID_HANDLE) return file;
        }
        SpewError("Error opening %s: %s", rest, cmdlib_detail::ErrorText(errno).c_str());
        return FILESYSTEM_INVALID_HANDLE;
    }
    FileHandle_t file = FileSystem().Open(filename, "rb");
    if (file == FILESYSTEM_INVALID_HANDLE) {
        SpewError("Error opening %s: %s", filename, cmdlib_detail::ErrorText(errno).c_str());
    }
    return file;
}

FileHandle_t SafeOpenWrite(const char* filename) {
    FileHandle_t file = FileSystem().Open(filename, "wb");
    if (file == FILESYSTEM_INVALID_HANDLE) {
        SpewError(kWriteOpenError, filename);
    }
    return file;
}

// A short read counts as a failure, so a file that ends before count bytes is reported too.
// Nothing is returned, and the caller cannot tell from the call how much of buffer was filled.
void SafeRead(FileHandle_t f, void* buffer, int count) {
    if (FileSystem().Read(buffer, count, f) != count) {
        SpewError("File read failure");
    }
}

void SafeWrite(FileHandle_t f, const void* buffer, int count) {
    if (FileSystem().Write(buffer, count, f) != count) {
        SpewError("File write failure");
    }
}

// Existence is tested by opening for reading, so a file that is there but cannot be opened counts
// as missing.
int FileExists(const char* filename) {
    FileHandle_t file = FileSystem().Open(filename, "rb");
    if (file == FILESYSTEM_INVALID_HANDLE) return 0;
    FileSystem().Close(file);
    return 1;
}

// Reads the whole file into a new malloc block, which the caller must release with free. A failure
// returns 0 and leaves *bufferptr untouched; an empty file also returns 0 but does set it, so a
// caller that must tell them apart sets the pointer to null first, as QCopyFile does.
int LoadFile(const char* filename, void** bufferptr) {
    FileHandle_t file = SafeOpenRead(filename);
    if (file == FILESYSTEM_INVALID_HANDLE) return 0;
    const int length = FileSystem().Size(file);
    // The extra byte holds the terminator written below, which lets text files be used as strings.
    // It is not part of the returned length, and it makes even an empty file a block of one byte.
    char* buffer = static_cast<char*>(std::malloc(static_cast<size_t>(length < 0 ? 0 : length) + 1));
    if (buffer == nullptr) {
        FileSystem().Close(file);
        SpewError("Error trying to allocate %d bytes.\n", length + 1);
        return 0;
    }
    const int read = length > 0 ? FileSystem().Read(buffer, length, file) : 0;
    if (read != (length < 0 ? 0 : length)) {
        // The block and the file are released before the report, so nothing stays held whatever
        // SpewError does.
        std::free(buffer);
        FileSystem().Close(file);
        SpewError("File read failure");
        return 0;
    }
    buffer[read] = '\0';
    FileSystem().Close(file);
    *bufferptr = buffer;
    return length;
}

void SaveFile(const char* filename, const void* buffer, int count) {
    FileHandle_t file = FileSystem().Open(filename, "wb");
    if (file == FILESYSTEM_INVALID_HANDLE) {
        SpewError(kWriteOpenError, filename);
        return;
    }
    const int written = FileSystem().Write(buffer, count, file);
    // Closed before the count is checked, so a failed write does not leave the file open.
    FileSystem().Close(file);
    if (written != count) {
        SpewError("File write failure");
    }
}

void QCopyFile(const char* from, const char* to) {
    void* buffer = nullptr;
    const int length = LoadFile(from, &buffer);
    // The pointer, not the length, shows whether loading worked, so empty files are copied as
    // well. Since the source is loaded in full first, one that cannot be read leaves the target
    // untouched.
    if (buffer == nullptr) return;
    CreatePath(to);
    SaveFile(to, buffer, length);
    std::free(buffer);
}

int Q_filelength(FileHandle_t f) {
    return FileSystem().Size(f);
}

// One byte per Read. Reading stops only when Read returns nothing: a byte 0xFF is data like any other.
char* CmdLib_FGets(char* buffer, int buflen, FileHandle_t file) {
    // No room for a character and a terminator: the result is buffer, not null, so a caller that
    // loops until null would never finish with such a size.
    if (buflen < 2) {
        if (buflen == 1) buffer[0] = '\0';
        return buffer;
    }
    int kept = 0;
    // The newline is kept, and a line longer than the buffer comes back in pieces: with buflen 4,
    // "abcde\n" is returned as "abc" and then "de\n".
    while (kept < buflen - 1) {
        char c;
        if (FileSystem().Read(&c, 1, file) != 1) break;
        buffer[kept++] = c;
        if (c == '\n') break;
    }
    // Null means that nothing was left to read. A last line without a newline is still returned,
    // and null follows on the next call.
    if (kept == 0) return nullptr;
    buffer[kept] = '\0';
    return buffer;
}

// Writes the formatted text only: no terminator follows it in the file.
void CmdLib_FPrintf(FileHandle_t file, const char* pFormat, ...) {
    if (g_pPrintBuffer == nullptr) {
        g_pPrintBuffer = static_cast<char*>(std::malloc(1024));
        g_nPrintBufferSize = g_pPrintBuffer ? 1024 : 0;
    }
    for (;;) {
        if (g_pPrintBuffer == nullptr) {
            SpewError("CmdLib_FPrintf: can't allocate space for text.");
            return;
        }
        va_list args;
        // Started anew on each pass, because vsnprintf uses up the argument list and the text may
        // have to be formatted again after the buffer grows.
        va_start(args, pFormat);
        const int length = std::vsnprintf(g_pPrintBuffer, g_nPrintBufferSize, pFormat, args);
        va_end(args);
        if (length < 0) return;  // a format the C library refuses writes nothing
        // Strictly less, since vsnprintf also needs a byte for the terminator. A text of 1024
        // bytes does not fit the first buffer; the size doubles to 2048 and the next pass writes
        // it.
        if (static_cast<size_t>(length) < g_nPrintBufferSize) {
            FileSystem().Write(g_pPrintBuffer, length, file);
            return;
        }
        size_t size = g_nPrintBufferSize;
        while (size <= static_cast<size_t>(length)) size *= 2;
        // The result goes to a local first: when realloc fails the old block is still valid, and
        // the buffer and its size keep matching for the next call.
        char* grown = static_cast<char*>(std::realloc(g_pPrintBuffer, size));
        if (grown == nullptr) {
            SpewError("CmdLib_FPrintf: can't allocate space for text.");
            return;
        }
        g_pPrintBuffer = grown;
        g_nPrintBufferSize = size;
    }
}

void SetSpewFunctionLogFile(const char* pFilename) {
    cmdlib_detail::CloseSpewLog();  // a second log file replaces the first
    // Append mode keeps what earlier runs logged; the blank lines written below set the new run
    // apart.
    g_SpewLogFile = FileSystem().Open(pFilename, "a");
    if (g_SpewLogFile == FILESYSTEM_INVALID_HANDLE) {
        SpewError("Can't create LogFile:\"%s\"\n", pFilename);
        return;
    }
    CmdLib_FPrintf(g_SpewLogFile, "\n\n\n");
}

namespace cmdlib_detail {

void WriteSpewLog(const char* text) {
    if (g_SpewLogFile != FILESYSTEM_INVALID_HANDLE) {
        // The text is passed as an argument, not as the format, so percent signs in a message are
        // written as they are.
        CmdLib_FPrintf(g_SpewLogFile, "%s", text);
        FileSystem().Flush(g_SpewLogFile);
    }
}

void CloseSpewLog() {
    if (g_SpewLogFile != FILESYSTEM_INVALID_HANDLE) {
        FileSystem().Close(g_SpewLogFile);
        // Resetting the handle makes a second close do nothing and stops later log writes from
        // using a closed file.
        g_SpewLogFile = FILESYSTEM_INVALID_HANDLE;
    }
}

// The search for the Engine library's own file, which nothing calls: from startFolder up through its parents, the
// first folder that holds "libEngine.so" goes to folder (with its trailing '/'). 1 when found, else 0.
int FindEngineLibraryFolder(const char* startFolder, char* folder, int folderSize) {
    std::string path = startFolder;
    if (path.empty() || (path.back() != '/' && path.back() != '\\')) path += '/';
    // The path and its terminator must fit current. The loop only shortens it from there, so this
    // one check covers all passes.
    if (path.size() >= static_cast<size_t>(kCmdLibMaxPath)) return 0;
    char current[kCmdLibMaxPath];
    std::memcpy(current, path.c_str(), path.size() + 1);
    do {
        if (FileExists((std::string(current) + "libEngine.so").c_str())) {
            // A folder that is found but does not fit with its terminator gives 0, the same as not
            // found, and the parents are not tried.
            if (std::strlen(current) >= static_cast<size_t>(folderSize)) return 0;
            std::strcpy(folder, current);
            return 1;
        }
    } while (StripLastDir(current));
    return 0;
}

}  // namespace cmdlib_detail
