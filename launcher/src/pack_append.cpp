// Appending a work folder to a ".dat" pack so that a crash, a kill or a full disk never leaves a pack the game cannot
// mount.
//
// minizip's add mode writes the new entries over the old central directory and writes the whole directory anew at
// the close. The old directory and end record are therefore read aside first and written, with the old length, to a
// journal beside the pack ("<pack>.journal"), flushed to disk before the first byte of the pack changes. On a failure
// the pack is cut back to the old directory's offset and they are written back, which gives the old file byte for
// byte; a process killed in the middle leaves the journal, and the next open for append (or the update run's start)
// does the same from it. The journal is removed only once the new pack is on disk.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>
#include <zlib.h>

#include <set>
#include <string>
#include <vector>

#include "engine/spew.h"
#include "launcher/patch_apply.h"
#include "launcher/platform_files.h"
#include "launcher/repair.h"
#include "launcher/updater.h"
#include "launcher/zip_writer.h"
#include "path_text.h"
#include "positioned_read.h"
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
    if (ok) ok = lzip::PreadExact(fd, end, sizeof end, st.st_size - kEndRecordSize);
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
        ok = lzip::PreadExact(fd, tail.bytes.data(), tail.bytes.size(), off_t(tail.directoryOffset));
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

// The folder entries (directory attribute) of a pack's central directory, names with ASCII case folded.
std::set<std::string> FolderEntries(const PackTail& tail) {
    std::set<std::string> names;
    const auto* p = reinterpret_cast<const unsigned char*>(tail.bytes.data());
    const size_t directoryEnd = size_t(tail.directorySize);
    for (size_t at = 0; at + 46 <= directoryEnd && Le32(p + at) == 0x02014B50;) {
        const size_t nameLength = Le16(p + at + 28);
        const size_t next = at + 46 + nameLength + Le16(p + at + 30) + Le16(p + at + 32);
        if (next > directoryEnd) break;
        if (Le32(p + at + 38) & lplat::kAttrDirectory) {
            names.insert(lpath::FoldCase(std::string_view(tail.bytes).substr(at + 46, nameLength)));
        }
        at = next;
    }
    return names;
}

void CountFolder(const std::string& folder, const std::string& name, const std::set<std::string>& skipped,
                 Expected& expected) {
    if (!skipped.count(lpath::FoldCase(name))) CountEntry(expected, name.size(), 0);
    std::vector<lplat::FolderEntry> entries;
    if (!lplat::ListFolder(folder, "*.*", entries)) return;
    for (const lplat::FolderEntry& entry : entries) {
        if (entry.name.empty() || entry.name[0] == '.' || entry.IsLink()) continue;
        std::string childName = name + '\\' + entry.name;
        if (entry.IsDirectory()) {
            CountFolder(lpath::Join(folder, entry.name), childName, skipped, expected);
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

// ---- The journal: "ORBJNL1" and a NUL, then the pack's existence (1 byte), its old length and the offset of its old
// directory (8 bytes each, little-endian), the length of the saved tail (8 bytes), the tail, and the CRC-32 of all
// that (4 bytes). A journal that is short or whose CRC does not match was cut while it was written: the pack had not
// been touched yet.
constexpr char kJournalMagic[8] = {'O', 'R', 'B', 'J', 'N', 'L', '1', '\0'};
constexpr size_t kJournalHeader = sizeof kJournalMagic + 1 + 3 * 8;

std::string JournalPath(const std::string& packPath) {
    return packPath + ".journal";
}

void PutLe64(std::string& out, uint64_t value) {
    for (int i = 0; i < 8; ++i) out += char((value >> (8 * i)) & 0xFF);
}
uint64_t Le64(const unsigned char* p) {
    uint64_t value = 0;
    for (int i = 7; i >= 0; --i) value = (value << 8) | p[i];
    return value;
}

bool WriteJournal(const std::string& packPath, const PackTail& tail) {
    std::string bytes(kJournalMagic, sizeof kJournalMagic);
    bytes += char(tail.exists ? 1 : 0);
    PutLe64(bytes, tail.size);
    PutLe64(bytes, tail.directoryOffset);
    PutLe64(bytes, tail.bytes.size());
    bytes += tail.bytes;
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(bytes.data()), uInt(bytes.size()));
    for (int i = 0; i < 4; ++i) bytes += char((crc >> (8 * i)) & 0xFF);
    std::string native;
    if (!plat::ToNativePath(JournalPath(packPath), native)) return false;
    int fd = open(native.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return false;
    bool ok = WriteAll(fd, bytes.data(), bytes.size(), 0) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) ok = lplat::SyncParentFolder(JournalPath(packPath));
    if (!ok) lplat::DeleteFilePath(JournalPath(packPath));
    return ok;
}

// Reads a journal back; false (with tail untouched) when it is incomplete.
bool ReadJournal(const std::string& native, PackTail& tail) {
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st;
    std::string bytes;
    bool ok = fstat(fd, &st) == 0 && st.st_size >= off_t(kJournalHeader + 4) && uint64_t(st.st_size) <= kMaxPackBytes;
    if (ok) {
        bytes.resize(size_t(st.st_size));
        ok = lzip::PreadExact(fd, bytes.data(), bytes.size(), 0);
    }
    close(fd);
    if (!ok || bytes.compare(0, sizeof kJournalMagic, kJournalMagic, sizeof kJournalMagic) != 0) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t body = bytes.size() - 4;
    if (crc32(0L, p, uInt(body)) != Le32(p + body)) return false;
    const uint64_t tailLength = Le64(p + sizeof kJournalMagic + 17);
    if (kJournalHeader + tailLength != body) return false;
    tail.exists = p[sizeof kJournalMagic] != 0;
    tail.size = Le64(p + sizeof kJournalMagic + 1);
    tail.directoryOffset = Le64(p + sizeof kJournalMagic + 9);
    tail.bytes.assign(bytes, kJournalHeader, size_t(tailLength));
    return tail.directoryOffset + tail.bytes.size() == tail.size;
}

// Removes the journal once the pack it guards is on disk; the folder is flushed so the removal is too.
bool RemoveJournal(const std::string& packPath) {
    return lplat::DeleteFilePath(JournalPath(packPath)) && lplat::SyncParentFolder(JournalPath(packPath));
}

bool SyncFile(const std::string& native) {
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

// Puts the pack back from a journal an interrupted append left behind. True when there was none or the pack is back
// as it was; false when the journal could not be applied (it stays for the next try).
bool RestoreFromJournal(const std::string& packPath) {
    const std::string journal = JournalPath(packPath);
    if (!lplat::IsFile(journal)) return true;
    std::string native;
    std::string packNative;
    if (!plat::ToNativePath(journal, native) || !plat::ToNativePath(packPath, packNative)) return false;
    PackTail tail;
    if (!ReadJournal(native, tail)) {
        // Cut while it was written, so before the pack changed.
        SpewLog("Removed the incomplete journal %s; %s was not changed\n", journal.c_str(), packPath.c_str());
        return RemoveJournal(packPath);
    }
    if (!RestorePack(packPath, packNative, tail)) {
        SpewLog("Cannot restore %s from the journal %s of an interrupted append\n", packPath.c_str(), journal.c_str());
        return false;
    }
    SpewLog("Restored %s to its state before an interrupted append (%s)\n", packPath.c_str(), journal.c_str());
    return RemoveJournal(packPath);
}

}  // namespace

void RestoreInterruptedAppends() {
    for (const PackFolder& pack : g_PackFolders) RestoreFromJournal(PackPathOf(lpath::ToBackslashes(pack.workFolder)));
}

bool PacksReadBack(std::string& broken) {
    for (const PackFolder& pack : g_PackFolders) {
        const std::string packPath = PackPathOf(lpath::ToBackslashes(pack.workFolder));
        if (!lplat::IsFile(packPath)) continue;
        std::string native;
        PackTail tail;
        bool ok = plat::ToNativePath(packPath, native) && ReadPackTail(native, tail);
        unzFile archive = ok ? unzOpen64(native.c_str()) : nullptr;
        ok = archive != nullptr;
        if (ok) {
            int rc = unzGoToFirstFile(archive);
            for (; rc == UNZ_OK; rc = unzGoToNextFile(archive)) {
                if (unzOpenCurrentFile(archive) != UNZ_OK) break;  // no local header where the directory says
                unzCloseCurrentFile(archive);
            }
            ok = rc == UNZ_END_OF_LIST_OF_FILE;
            unzClose(archive);
        }
        if (!ok) {
            broken = packPath;
            return false;
        }
    }
    return true;
}

PackAppendResult AppendFolderToPack(const std::string& packPath, const std::string& workFolder, bool checkSpace) {
    std::string native;
    if (!plat::ToNativePath(packPath, native)) return PackAppendResult::kCannotOpen;
    if (!RestoreFromJournal(packPath)) return PackAppendResult::kCannotOpen;
    PackTail tail;
    if (lplat::IsFile(packPath) && !ReadPackTail(native, tail)) {
        SpewLog("%s is no valid pack (its end record is not where the game reads it)\n", packPath.c_str());
        return PackAppendResult::kCannotOpen;
    }
    std::string folder(lpath::TrimTrail(lpath::ToBackslashes(workFolder)));
    // Folder entries the pack already holds are not added again.
    const std::set<std::string> folders = FolderEntries(tail);
    Expected expected;
    CountFolder(folder, std::string(lpath::FileNamePart(folder)), folders, expected);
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

    if (!WriteJournal(packPath, tail)) {
        SpewLog("Cannot write the journal %s before appending to %s\n", JournalPath(packPath).c_str(),
                packPath.c_str());
        return PackAppendResult::kCannotAdd;
    }
    CZipWriter writer;
    writer.SkipFolderEntries(folders);
    if (!writer.Open(packPath.c_str(), nullptr, true)) {
        if (!tail.exists) lplat::DeleteFilePath(packPath);
        RemoveJournal(packPath);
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
        if (RestorePack(packPath, native, tail)) {
            RemoveJournal(packPath);
        } else {
            SpewLog("Restoring %s after a failed append failed too\n", packPath.c_str());
        }
        return PackAppendResult::kCannotAdd;
    }
    RemoveJournal(packPath);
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
