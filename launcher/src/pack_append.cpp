// Appending a work folder to a ".dat" pack so that a crash or a full disk never leaves a pack the game cannot mount.
//
// minizip's add mode writes the new entries over the old central directory and writes the whole directory anew at
// the close. The old directory and end record are therefore read aside first; on any failure the pack is cut back to
// the old directory's offset and they are written back, which gives the old file byte for byte.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

#include <string>
#include <vector>

#include "engine/spew.h"
#include "launcher/patch_apply.h"
#include "launcher/platform_files.h"
#include "launcher/updater.h"
#include "launcher/zip_writer.h"
#include "path_text.h"
#include "platform/files.h"

namespace {

constexpr int kEndRecordSize = 22;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr uint64_t kMaxEntries = 65535;        // the pack reader's 16-bit entry count
constexpr uint64_t kMaxPackBytes = 0x7FFFFFFF;  // its signed 32-bit offsets

uint32_t Le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint16_t Le16(const unsigned char* p) {
    return uint16_t(p[0] | (p[1] << 8));
}

bool ReadAll(int fd, void* buffer, size_t size, off_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        ssize_t got = pread(fd, out, size, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        size -= size_t(got);
        offset += got;
    }
    return true;
}

bool WriteAll(int fd, const void* buffer, size_t size, off_t offset) {
    auto* in = static_cast<const unsigned char*>(buffer);
    while (size > 0) {
        ssize_t put = pwrite(fd, in, size, offset);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        in += put;
        size -= size_t(put);
        offset += put;
    }
    return true;
}

// The state of a pack before the append.
struct PackTail {
    bool exists = false;
    uint64_t size = 0;
    uint64_t entries = 0;
    uint64_t directoryOffset = 0;
    uint64_t directorySize = 0;
    std::string bytes;  // the central directory and the end record
};

// Reads the tail of an existing pack: the end record must be the last 22 bytes and the directory must end there.
bool ReadPackTail(const std::string& native, PackTail& tail) {
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && st.st_size >= kEndRecordSize;
    unsigned char end[kEndRecordSize];
    if (ok) ok = ReadAll(fd, end, sizeof end, st.st_size - kEndRecordSize);
    if (ok) ok = Le32(end) == kEndSignature && Le16(end + 20) == 0;
    if (ok) {
        tail.size = uint64_t(st.st_size);
        tail.entries = Le16(end + 10);
        tail.directorySize = Le32(end + 12);
        tail.directoryOffset = Le32(end + 16);
        ok = tail.directoryOffset + tail.directorySize + kEndRecordSize == tail.size;
    }
    if (ok) {
        tail.bytes.resize(size_t(tail.size - tail.directoryOffset));
        ok = ReadAll(fd, tail.bytes.data(), tail.bytes.size(), off_t(tail.directoryOffset));
    }
    close(fd);
    tail.exists = ok;
    return ok;
}

// What the append will add: one entry per folder and file, as CZipWriter::AddFolder walks the tree.
struct Expected {
    uint64_t entries = 0;
    uint64_t localBytes = 0;      // local headers, names and data
    uint64_t directoryBytes = 0;  // central records and names
};

void CountEntry(Expected& expected, size_t nameLength, uint64_t dataSize) {
    ++expected.entries;
    expected.localBytes += 30 + nameLength + dataSize;
    expected.directoryBytes += 46 + nameLength;
}

void CountFolder(const std::string& folder, const std::string& name, Expected& expected) {
    CountEntry(expected, name.size(), 0);
    std::vector<lplat::FolderEntry> entries;
    if (!lplat::ListFolder(folder, "*.*", entries)) return;
    for (const lplat::FolderEntry& entry : entries) {
        if (entry.name.empty() || entry.name[0] == '.' || entry.IsLink()) continue;
        std::string childName = name + '\\' + entry.name;
        if (entry.IsDirectory()) {
            CountFolder(lpath::Join(folder, entry.name), childName, expected);
        } else {
            CountEntry(expected, childName.size(), uint64_t(entry.size));
        }
    }
}

// Puts the pack back as it was before the append (or deletes a pack the append created).
bool RestorePack(const std::string& packPath, const std::string& native, const PackTail& tail) {
    if (!tail.exists) return lplat::DeleteFilePath(packPath) || !lplat::IsFile(packPath);
    int fd = open(native.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    // Cut first: that frees the space the failed append took, so the old tail fits again on a full disk.
    bool ok = ftruncate(fd, off_t(tail.directoryOffset)) == 0 &&
              WriteAll(fd, tail.bytes.data(), tail.bytes.size(), off_t(tail.directoryOffset)) && fsync(fd) == 0;
    close(fd);
    return ok;
}

bool SyncFile(const std::string& native) {
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

}  // namespace

PackAppendResult AppendFolderToPack(const std::string& packPath, const std::string& workFolder, bool checkSpace) {
    std::string native;
    if (!plat::ToNativePath(packPath, native)) return PackAppendResult::kCannotOpen;
    PackTail tail;
    if (lplat::IsFile(packPath) && !ReadPackTail(native, tail)) {
        SpewLog("%s is no valid pack (its end record is not where the game reads it)\n", packPath.c_str());
        return PackAppendResult::kCannotOpen;
    }
    std::string folder(lpath::TrimTrail(lpath::ToBackslashes(workFolder)));
    Expected expected;
    CountFolder(folder, std::string(lpath::FileNamePart(folder)), expected);
    const uint64_t oldData = tail.exists ? tail.directoryOffset : 0;
    const uint64_t newSize =
        oldData + expected.localBytes + tail.directorySize + expected.directoryBytes + kEndRecordSize;
    if (tail.entries + expected.entries > kMaxEntries || newSize > kMaxPackBytes) {
        SpewLog("Appending %s to %s would pass the pack limits (65535 entries, 2 GB): %llu entries, %llu bytes\n",
                folder.c_str(), packPath.c_str(), static_cast<unsigned long long>(tail.entries + expected.entries),
                static_cast<unsigned long long>(newSize));
        return PackAppendResult::kCannotAdd;
    }
    if (checkSpace) {
        uint64_t totalKB = 0;
        uint64_t freeKB = 0;
        const uint64_t growthKB = (newSize - std::min(newSize, tail.size) + 1023) / 1024;
        std::string packFolder = packPath.substr(0, lpath::LastSeparator(packPath) + 1);
        if (lplat::GetDiskSpaceKB(packFolder, totalKB, freeKB) < 0 || freeKB <= growthKB) {
            SpewLog("Not enough space to append %s to %s: %llu KB needed, %llu KB free\n", folder.c_str(),
                    packPath.c_str(), static_cast<unsigned long long>(growthKB),
                    static_cast<unsigned long long>(freeKB));
            return PackAppendResult::kCannotAdd;
        }
    }

    CZipWriter writer;
    if (!writer.Open(packPath.c_str(), nullptr, true)) {
        if (!tail.exists) lplat::DeleteFilePath(packPath);
        return PackAppendResult::kCannotOpen;
    }
    bool ok = writer.AddFolder(workFolder.c_str(), false, false);
    ok = writer.Close() && ok;
    // The result must be exactly what was expected: a file whose data could not be written leaves a shorter pack
    // or a directory that does not end where the end record says.
    PackTail written;
    if (ok) ok = ReadPackTail(native, written) && written.size == newSize &&
                 written.entries == tail.entries + expected.entries;
    if (ok) ok = SyncFile(native);
    if (!ok) {
        if (!RestorePack(packPath, native, tail)) {
            SpewLog("Restoring %s after a failed append failed too\n", packPath.c_str());
        }
        return PackAppendResult::kCannotAdd;
    }
    return PackAppendResult::kOk;
}

int64_t PackageUnpackedKB(const std::string& packagePath) {
    std::string native;
    if (!plat::ToNativePath(packagePath, native)) return -1;
    unzFile archive = unzOpen64(native.c_str());
    if (!archive) return -1;
    uint64_t bytes = 0;
    for (int rc = unzGoToFirstFile(archive); rc == UNZ_OK; rc = unzGoToNextFile(archive)) {
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(archive, &info, nullptr, 0, nullptr, 0, nullptr, 0) != UNZ_OK) {
            unzClose(archive);
            return -1;
        }
        bytes += info.uncompressed_size;
    }
    unzClose(archive);
    return int64_t((bytes + 1023) / 1024);
}
