// CZipReader on minizip.
#include "launcher/zip_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "engine/strtools.h"
#include "launcher/folders.h"
#include "launcher/platform_files.h"
#include "path_text.h"
#include "zip_file_io.h"
#include "platform/files.h"

namespace {

// Every name limit in the reader derives from this one: GetFileInfo takes names of up to 258
// bytes, one less than the 259 it asks minizip for, so that a cut-off name can be told from a
// whole one.
constexpr size_t kNameBuffer = 260;
constexpr size_t kBlockSize = 65536;
constexpr uint32_t kHostUnix = 3;

unzFile Archive(void* handle) {
    return static_cast<unzFile>(handle);
}

// The Unix mode an entry carries, or 0 when it was not made on Unix.
uint32_t UnixMode(const ZipFileInfo& info) {
    // The high byte of versionMadeBy names the host system, and a Unix host keeps the file mode in
    // the upper half of the external attributes. With versionMadeBy 0x0314 and attributes
    // 0x81A40000 the host is 3 and the result 0x81A4, a regular file with mode 0644.
    return (info.versionMadeBy >> 8) == kHostUnix ? (info.externalAttrs >> 16) : 0;
}

// The DOS read-only bit decides first, whatever host made the entry. Failing that, a Unix mode
// without the owner's write bit, such as 0444, counts as read-only; a mode of 0 means unknown and
// leaves the file writable.
bool EntryReadOnly(const ZipFileInfo& info) {
    if (info.externalAttrs & lplat::kAttrReadOnly) return true;
    uint32_t mode = UnixMode(info);
    return mode != 0 && (mode & S_IWUSR) == 0;
}

// The extension is given without its dot and compared with what follows the last dot of the leaf:
// "a.tar.gz" matches "gz" but not "tar.gz". The lengths must agree first, because StrNICmp is
// given only the length of the name's extension and would otherwise accept "vp" for "vpk".
bool ExtensionEquals(const char* name, const char* extension) {
    std::string_view leaf = lpath::FileNamePart(name);
    size_t dot = leaf.rfind('.');
    if (dot == std::string_view::npos) return false;
    std::string_view ext = leaf.substr(dot + 1);
    return ext.size() == std::strlen(extension) && StrNICmp(ext.data(), extension, int(ext.size())) == 0;
}

// write may take fewer bytes than asked, so the loop goes on from where it stopped and repeats a
// call that a signal interrupted. A result of 0 counts as failure, or the loop might never end.
bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length) {
        ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= size_t(n);
    }
    return true;
}

}  // namespace

CZipReader::CZipReader(const char* archive) {
    if (archive) Open(archive);
}

CZipReader::~CZipReader() {
    Close();
}

// A reader can be reused: the archive open before is closed first, even if the new one then fails
// to open.
bool CZipReader::Open(const char* archive) {
    Close();
    if (!archive || !*archive) return false;
    std::string full = lpath::FullPath(archive);
    std::string native;
    if (!plat::ToNativePath(full, native) || !lplat::IsFile(full)) return false;
    m_archive = lzip::OpenForReading(native);
    size_t sep = lpath::LastSeparator(full);
    size_t dot = full.rfind('.');
    // The default folder is the archive's path without its extension: "C:\maps\a.zip" gives
    // "C:\maps\a". A dot counts only after the last separator, so "C:\v1.2\maps" is kept whole.
    m_defaultFolder = (dot != std::string::npos && (sep == std::string::npos || dot > sep)) ? full.substr(0, dot) : full;
    return m_archive != nullptr;
}

// Closing a closed reader succeeds, so Open and the destructor can call this at any time. The
// result of unzCloseCurrentFile is ignored because it reports an error when no entry is open,
// which is the usual case here.
bool CZipReader::Close() {
    if (!m_archive) return true;
    unzCloseCurrentFile(Archive(m_archive));
    bool ok = unzClose(Archive(m_archive)) == UNZ_OK;
    m_archive = nullptr;
    return ok;
}

int CZipReader::GetFileCount() {
    if (!m_archive) return 0;
    unz_global_info64 global;
    if (unzGetGlobalInfo64(Archive(m_archive), &global) != UNZ_OK) return 0;
    // Clamped, since a zip64 archive can state more entries than an int holds and the cast could
    // turn negative.
    return global.number_entry > uint64_t(INT32_MAX) ? INT32_MAX : int(global.number_entry);
}

bool CZipReader::GetFileInfo(ZipFileInfo& info) {
    std::memset(&info, 0, sizeof info);
    if (!m_archive) return false;
    unz_file_info64 raw;
    // One byte short of the buffer, so the name is always terminated; a name that fills it is refused below.
    if (unzGetCurrentFileInfo64(Archive(m_archive), &raw, info.name, kNameBuffer - 1, nullptr, 0, info.comment,
                                sizeof info.comment - 1) != UNZ_OK) {
        return false;
    }
    info.name[kNameBuffer - 1] = '\0';
    info.comment[sizeof info.comment - 1] = '\0';
    // A stated size of 259 or more may mean a truncated name. A size that differs from strlen
    // means a zero byte inside the name, which would make the text seen here shorter than the name
    // stored in the archive.
    if (raw.size_filename >= kNameBuffer - 1 || std::strlen(info.name) != raw.size_filename) {
        std::memset(&info, 0, sizeof info);
        return false;
    }
    // Zip names use forward slashes, while FindFile and the path helpers here work with
    // backslashes. This has to come before the folder test below, which looks for a trailing
    // backslash.
    for (char* p = info.name; *p; ++p) {
        if (*p == '/') *p = '\\';
    }
    info.versionMadeBy = uint32_t(raw.version);
    info.versionNeeded = uint32_t(raw.version_needed);
    info.flags = uint32_t(raw.flag);
    info.method = uint32_t(raw.compression_method);
    info.dosDate = uint32_t(raw.dosDate);
    info.crc = uint32_t(raw.crc);
    info.compressedSize = raw.compressed_size;
    info.uncompressedSize = raw.uncompressed_size;
    info.internalAttrs = uint32_t(raw.internal_fa);
    info.externalAttrs = uint32_t(raw.external_fa);
    size_t length = std::strlen(info.name);
    // Archivers mark folders differently, so one sign of three is enough: the DOS attribute, the
    // Unix mode or a trailing separator. The length test keeps an empty name from being indexed at
    // -1.
    info.folder = (info.externalAttrs & lplat::kAttrDirectory) != 0 || S_ISDIR(UnixMode(info)) ||
                  (length && info.name[length - 1] == '\\');
    return true;
}

// An entry whose information cannot be read counts as no match, so a walk with an extension passes
// over it, while a walk without one still stops there.
bool CZipReader::MatchesExtension(const char* extension) {
    ZipFileInfo info;
    return GetFileInfo(info) && ExtensionEquals(info.name, extension);
}

bool CZipReader::GotoFirstFile(const char* extension) {
    if (!m_archive || unzGoToFirstFile(Archive(m_archive)) != UNZ_OK) return false;
    if (!extension || MatchesExtension(extension)) return true;
    return GotoNextFile(extension);
}

// Moves on from the current entry, so a filtered walk must pass the same extension on each call.
// False means the end of the directory or an error in it.
bool CZipReader::GotoNextFile(const char* extension) {
    if (!m_archive) return false;
    while (unzGoToNextFile(Archive(m_archive)) == UNZ_OK) {
        if (!extension || MatchesExtension(extension)) return true;
    }
    return false;
}

// minizip is walked entry by entry from the start, so the cost grows with the index; to visit a
// whole archive, use GotoFirstFile and GotoNextFile. Without an open archive the count is 0 and
// each index is refused.
bool CZipReader::GotoFile(int index) {
    if (index < 0 || index >= GetFileCount() || !GotoFirstFile()) return false;
    for (int i = 0; i < index; ++i) {
        if (!GotoNextFile()) return false;
    }
    return true;
}

// On success the entry found is the current one, ready for ExtractCurrent. The full names are all
// tried before any leaf: with "a\x.txt" stored ahead of "x.txt", a flat search for "x.txt" finds
// the second.
bool CZipReader::FindFile(const char* name, bool flat) {
    if (!m_archive || !name) return false;
    std::string wanted = lpath::ToBackslashes(name);
    ZipFileInfo info;
    for (bool more = GotoFirstFile(); more; more = GotoNextFile()) {
        if (GetFileInfo(info) && StrICmpAscii(info.name, wanted.c_str()) == 0) return true;
    }
    if (!flat) return false;
    for (bool more = GotoFirstFile(); more; more = GotoNextFile()) {
        if (!GetFileInfo(info)) continue;
        std::string leaf(lpath::FileNamePart(info.name));
        if (StrICmpAscii(leaf.c_str(), wanted.c_str()) == 0) return true;
    }
    return false;
}

// A null folder means the default folder. The base is created here because ExtractEntry expects it
// to exist.
bool CZipReader::ExtractCurrent(const char* folder, bool flat) {
    if (!m_archive) return false;
    std::string base = folder ? lpath::ToBackslashes(folder) : m_defaultFolder;
    if (!CreateFolder(base.c_str())) return false;
    std::string lastFolder;
    return ExtractEntry(base, flat, lastFolder);
}

// The current entry into base (which exists). lastFolder is the folder of the previous file written, known to
// exist, so a run of entries in one folder creates it once.
bool CZipReader::ExtractEntry(const std::string& base, bool flat, std::string& lastFolder) {
    ZipFileInfo info;
    // The name is checked before it is joined to base, since from here on it decides where on disk
    // the data goes.
    if (!GetFileInfo(info) || !lpath::IsSafeRelativeName(info.name, kNameBuffer - 1)) return false;
    if (info.folder) return CreateFolder(lpath::Join(base, info.name).c_str());

    // Flat drops the folders, so "a\x.txt" and "b\x.txt" share one target: the later entry
    // replaces the earlier file, or fails if that file was left read-only.
    std::string name = flat ? std::string(lpath::FileNamePart(info.name)) : std::string(info.name);
    if (name.empty()) return false;
    std::string target = lpath::Join(base, name);
    size_t sep = lpath::LastSeparator(target);
    std::string_view targetFolder = std::string_view(target).substr(0, sep == std::string::npos ? 0 : sep);
    if (targetFolder != lastFolder) {
        if (!CreateFileFolder(target.c_str())) return false;
        lastFolder = targetFolder;
    }
    std::string native;
    if (!plat::ToNativePath(target, native)) return false;
    // Most targets are new: one call creates them. Whatever is already there (a link too) is looked at first.
    int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno == EEXIST) {
        struct stat old;
        if (lstat(native.c_str(), &old) == 0 && (!S_ISREG(old.st_mode) || (old.st_mode & S_IWUSR) == 0)) {
            return false;  // a read-only file is not replaced; a link or folder never written through
        }
        // O_NOFOLLOW still matters after the lstat, as the path may have become a link in between.
        // O_TRUNC discards the old content at this point, before the entry has been read.
        fd = open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    }
    if (fd < 0) return false;
    if (unzOpenCurrentFile(Archive(m_archive)) != UNZ_OK) {
        close(fd);
        return false;
    }
    // One buffer per thread, reused from entry to entry so that each does not allocate 64 KiB
    // anew.
    thread_local std::vector<uint8_t> block(kBlockSize);
    bool ok = true;
    for (;;) {
        int n = unzReadCurrentFile(Archive(m_archive), block.data(), unsigned(block.size()));
        if (n == 0) break;
        // A negative count is a read or decompression error. Both failures leave the loop rather
        // than return, so that the entry and the descriptor are still closed below.
        if (n < 0 || !WriteAll(fd, block.data(), size_t(n))) {
            ok = false;
            break;
        }
    }
    // Closing the entry checks its CRC: damaged data is a failure, not a success.
    bool crcOk = unzCloseCurrentFile(Archive(m_archive)) == UNZ_OK;
    // Both results are needed: minizip compares the CRC only when the entry was read to its end,
    // so a write that failed halfway would not show in crcOk.
    ok = ok && crcOk;
    if (ok) {
        // The entry's time and attributes, set on the open file: its DOS time as local time, read-only as the entry
        // says, never a mode bit beyond what FileModeFor gives.
        int64_t seconds = 0;
        if (lplat::TimeFromDos(info.dosDate, seconds)) {
            // The access time is left alone and only the modification time set. This follows the
            // last write, which would otherwise move the time to now.
            timespec times[2] = {{0, UTIME_OMIT}, {time_t(seconds), 0}};
            futimens(fd, times);
        }
        ok = fchmod(fd, mode_t(lplat::FileModeFor(target, EntryReadOnly(info)))) == 0;
    }
    // close comes first so that it runs even when ok is false; it can also report a write error
    // that surfaced late.
    return close(fd) == 0 && ok;
}

// Lets ExtractAll refuse an archive before it writes any entry, even if the bad name is the last
// one. The walk moves the current entry, so the caller must go back to the first.
bool CZipReader::AllNamesSafe() {
    ZipFileInfo info;
    for (bool more = GotoFirstFile(); more; more = GotoNextFile()) {
        if (!GetFileInfo(info) || !lpath::IsSafeRelativeName(info.name, kNameBuffer - 1)) return false;
    }
    return true;
}

// An archive without entries is a failure. Extraction stops at the first entry that fails, and
// what was written before it stays on disk.
bool CZipReader::ExtractAll(const char* folder, bool flat) {
    if (!m_archive || !folder || !CreateFolder(folder)) return false;
    if (GetFileCount() == 0 || !AllNamesSafe() || !GotoFirstFile()) return false;
    const std::string base = lpath::ToBackslashes(folder);
    std::string lastFolder;
    do {
        if (!ExtractEntry(base, flat, lastFolder)) return false;
    } while (GotoNextFile());
    return true;
}

bool CZipReader::ExtractAllToDefault(bool flat) {
    return ExtractAll(m_defaultFolder.c_str(), flat);
}

bool CZipReader::GetFileInfoAt(int index, ZipFileInfo& info) {
    return GotoFile(index) && GetFileInfo(info);
}

bool CZipReader::ExtractFileAt(int index, const char* folder, bool flat) {
    return GotoFile(index) && ExtractCurrent(folder, flat);
}

// Call this after Open, which sets the default folder anew from the archive's path. A missing
// folder is created; a path that exists as something else is refused and the old default kept.
bool CZipReader::SetDefaultFolder(const char* path) {
    if (!path || !*path) return false;
    uint32_t attrs = lplat::GetAttributes(path);
    if (attrs != lplat::kInvalidAttributes && (attrs & lplat::kAttrDirectory) == 0) return false;
    m_defaultFolder = lpath::ToBackslashes(path);
    return CreateFolder(path);
}

bool CZipReader::Unzip(const char* archive, const char* folder, bool flat) {
    CZipReader reader;
    if (!reader.Open(archive)) return false;
    bool ok = reader.ExtractAll(folder, flat);
    return reader.Close() && ok;
}

bool CZipReader::CreateFolder(const char* path) {
    if (!path) return false;
    std::string_view trimmed = lpath::TrimTrail(path);
    if (trimmed.empty()) return false;
    return MakeFolderPath(trimmed);
}

// Creates what precedes the last separator: for "out\a\b.txt" that is "out\a". A bare file name
// has no folder part and gives false.
bool CZipReader::CreateFileFolder(const char* path) {
    if (!path) return false;
    std::string_view text = path;
    size_t sep = lpath::LastSeparator(text);
    if (sep == std::string_view::npos) return false;
    if (sep == 0) return true;  // a file in the root folder
    return CreateFolder(std::string(text.substr(0, sep)).c_str());
}

bool CZipReader::SetFileTimeFromDos(const char* path, uint32_t dosDateTime) {
    int64_t seconds = 0;
    return path && lplat::TimeFromDos(dosDateTime, seconds) && lplat::SetLastWriteTime(path, seconds);
}
