// IXMLParser's files: loading a UTF-16LE file with its byte-order mark, and saving through a temporary file that then
// replaces the target, so that a failed save leaves the old file as it was.
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>

#include "engine/filesystem.h"
#include "engine/ifile.h"
#include "engine/memalloc.h"
#include "engine/smallblock.h"
#include "engine/strtools.h"
#include "engine/xmlparser.h"
#include "engine/xmltree.h"
#include "platform/files.h"

namespace {

constexpr unsigned char kMark[2] = {0xFF, 0xFE};

// Converts a wide name into a 256-byte area; false when it does not fit (never an empty name in its place). A missing
// path identifier stays missing.
bool Narrow(const char16_t* wide, char (&narrow)[256], const char*& out) {
    out = nullptr;
    if (!wide) return true;
    if (!WideCharToChar(wide, narrow, sizeof(narrow))) return false;
    out = narrow;
    return true;
}

bool IsAbsolute(const std::string& name) {
    return name.find(':') != std::string::npos || name[0] == '/' || name[0] == '\\';
}

// Writes the whole block to the file through the file system; false on a short write or a stream error.
bool WriteAll(CFileStdio& file, const void* data, size_t bytes) {
    const auto* p = static_cast<const unsigned char*>(data);
    while (bytes > 0) {
        const unsigned piece = bytes > (1u << 30) ? (1u << 30) : unsigned(bytes);
        const int written = file.Write(p, piece);
        if (written <= 0) return false;
        p += written;
        bytes -= size_t(written);
    }
    return true;
}

// The file-system path (Windows form) of a file just written under name: an absolute name is its own path, a relative
// one lies in the folder search path that the file system wrote it to (found by the name, which is unique).
bool WrittenPath(const std::string& name, std::string& path) {
    if (IsAbsolute(name)) {
        path = name;
        return true;
    }
    CBaseFileSystem& fs = FileSystem();
    const int length = fs.GetLocalPathLength(name.c_str());
    if (length > 0) {
        std::string local(size_t(length) + 1, '\0');
        if (fs.GetLocalPath(name.c_str(), local.data(), local.size())) {
            path = local.c_str();
            return true;
        }
    }
    // Without a folder search path the file system writes relative to the current folder.
    plat::StatInfo info;
    path = ".\\" + name;
    return plat::Stat(path, info);
}

}  // namespace

bool IXMLParser::Load(const char* name, const char* pathID) {
    if (!name) return false;
    CFileStdio file;
    if (!file.Open(name, "rb", pathID)) return false;
    unsigned char mark[2] = {0, 0};
    if (file.Read(mark, 2) != 2 || mark[0] != kMark[0] || mark[1] != kMark[1]) return false;
    const unsigned length = file.GetLength();
    if (length < 2) return false;
    // The text after the mark, with a terminator where an odd last byte would be (that byte is dropped).
    auto* block = static_cast<char16_t*>(LockedAlloc(length + 1));
    if (!block) return false;
    const unsigned want = length - 2;
    const int got = want > 0 ? file.Read(block, want) : 0;
    if (got < 0 || unsigned(got) != want) {
        LockedFree(block);
        return false;
    }
    block[want / 2] = 0;
    LoadFromBuffer(block);
    LockedFree(block);
    return true;
}

bool IXMLParser::Load(const char16_t* name, const char16_t* pathID) {
    char narrowName[256], narrowID[256];
    const char* n = nullptr;
    const char* id = nullptr;
    if (!name || !Narrow(name, narrowName, n) || !Narrow(pathID, narrowID, id)) return false;
    return Load(n, id);
}

bool IXMLParser::Save(const char* name, const char* pathID) {
    if (!name || !name[0] || !m_pElement) return false;
    // The text comes first: nothing to write leaves the target untouched.
    int length = 0;
    char16_t* text = XMLCreateString(m_pElement, true, &length);
    if (!text || length == 0) {
        SmallBlockFree(text);
        return false;
    }
    static std::atomic<unsigned> s_Serial{0};
    const std::string target = name;
    const std::string temporary =
        target + ".~" + std::to_string(getpid()) + "-" + std::to_string(s_Serial.fetch_add(1)) + ".tmp";

    CFileStdio file;
    const bool opened = file.Open(temporary.c_str(), "wb", pathID) != 0;
    bool ok = opened;
    if (opened) {
        ok = WriteAll(file, kMark, sizeof(kMark)) && WriteAll(file, text, size_t(length) * sizeof(char16_t));
        FileHandle_t handle = file.GetHandle();
        if (ok && handle) {
            FileSystem().Flush(handle);
            ok = FileSystem().IsOk(handle);
        }
        file.Close();
    }
    SmallBlockFree(text);
    if (!ok) {
        if (opened) FileSystem().RemoveFile(temporary.c_str(), pathID);
        return false;
    }
    std::string written;
    if (!WrittenPath(temporary, written)) return false;
    // The target lies beside the temporary file.
    const std::string destination = written.substr(0, written.size() - (temporary.size() - target.size()));
    if (!plat::ReplaceFile(written, destination)) {
        plat::DeleteFile(written);
        return false;
    }
    return true;
}

bool IXMLParser::Save(const char16_t* name, const char16_t* pathID) {
    char narrowName[256], narrowID[256];
    const char* n = nullptr;
    const char* id = nullptr;
    if (!name || !Narrow(name, narrowName, n) || !Narrow(pathID, narrowID, id)) return false;
    return Save(n, id);
}
