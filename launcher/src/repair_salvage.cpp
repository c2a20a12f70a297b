// The salvage of a ".dat" pack whose zip directory is damaged (its end cut off, say): the local headers are walked
// from the start, every entry that can be trusted is copied with its header, name, extra field and data into
// "<pack>.tmp", a new central directory and end record are written after them, and the result replaces the pack.
//
// The walk stops at the first header that is not a stored entry it can copy: another signature, an empty name, a
// method other than stored, a data descriptor (sizes not in the header), compressed and uncompressed sizes that differ,
// or data that runs past the end of the file. Empty files (size 0, CRC 0) are dropped, except folder entries: a name
// ending with a separator, the pack's own folder entry, or a name that begins the folder of another entry. Kept folder
// entries get the directory attribute 0x10 in the rebuilt directory.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/spew.h"
#include "engine/strtools.h"
#include "launcher/platform_files.h"
#include "launcher/repair.h"
#include "launcher/updater.h"
#include "path_text.h"
#include "positioned_read.h"
#include "platform/files.h"

namespace {

constexpr uint32_t kLocalSignature = 0x04034B50;
constexpr uint32_t kCentralSignature = 0x02014B50;
constexpr uint32_t kEndSignature = 0x06054B50;
constexpr size_t kMaxEntries = 65535;      // the pack reader's 16-bit count
constexpr uint64_t kMaxOffset = 0x7FFFFFFF;  // and its signed 32-bit offsets

uint16_t Le16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}
uint32_t Le32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
void Put16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

struct Entry {
    unsigned char header[30];
    std::string name;
    uint64_t inOffset = 0;
    uint64_t length = 0;  // header, name, extra field and data
    uint32_t size = 0;
    uint32_t crc = 0;
};

bool WriteAll(int fd, const void* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = write(fd, static_cast<const char*>(data) + done, size - done);
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

bool CopyRange(int in, int out, uint64_t offset, uint64_t length) {
    static thread_local char block[1 << 16];
    while (length > 0) {
        size_t take = size_t(std::min<uint64_t>(length, sizeof block));
        if (!lzip::PreadExact(in, block, take, offset) || !WriteAll(out, block, take)) return false;
        offset += take;
        length -= take;
    }
    return true;
}

// The entries the walk can trust, in file order.
std::vector<Entry> WalkLocalHeaders(int fd, uint64_t fileSize) {
    std::vector<Entry> entries;
    uint64_t offset = 0;
    while (entries.size() < kMaxEntries) {
        Entry e;
        if (offset + 30 > fileSize || !lzip::PreadExact(fd, e.header, 30, offset)) break;
        const unsigned char* h = e.header;
        const uint16_t nameLength = Le16(h + 26);
        const uint16_t extraLength = Le16(h + 28);
        e.crc = Le32(h + 14);
        e.size = Le32(h + 22);
        if (Le32(h) != kLocalSignature || nameLength == 0) break;
        if (Le16(h + 8) != 0 || (Le16(h + 6) & 0x0008) || Le32(h + 18) != e.size) break;  // not a plain stored entry
        e.inOffset = offset;
        e.length = 30ull + nameLength + extraLength + e.size;
        if (offset + e.length > fileSize) break;  // cut off inside the entry
        e.name.resize(nameLength);
        if (!lzip::PreadExact(fd, e.name.data(), nameLength, offset + 30)) break;
        if (e.name.find('\0') != std::string::npos) break;
        entries.push_back(std::move(e));
        offset += entries.back().length;
    }
    return entries;
}

std::string LowerSlashes(std::string text) {
    text = lpath::ToBackslashes(text);
    StrLower(text.data());
    return text;
}

}  // namespace

bool SalvagePack(const std::string& packPath) {
    std::string native;
    if (!plat::ToNativePath(packPath, native)) return false;
    const int in = open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    const off_t end = lseek(in, 0, SEEK_END);
    const std::vector<Entry> entries = WalkLocalHeaders(in, end < 0 ? 0 : uint64_t(end));

    // Folders named by other entries, for the empty entries that are folder entries without a trailing separator.
    std::set<std::string> folders;
    for (const Entry& e : entries) {
        const std::string name = LowerSlashes(e.name);
        for (size_t i = lpath::LastSeparator(name); i != std::string::npos && i > 0; i = lpath::LastSeparator(name.substr(0, i))) {
            folders.insert(name.substr(0, i));
        }
    }
    std::string packName(lpath::FileNamePart(packPath));
    if (packName.size() > 4) packName.resize(packName.size() - 4);  // without ".dat"
    StrLower(packName.data());

    const std::string tempPath = packPath + ".tmp";
    DeleteFileForce(tempPath.c_str());
    std::string tempNative;
    const int out = plat::ToNativePath(tempPath, tempNative)
                        ? open(tempNative.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644)
                        : -1;
    if (out < 0) {
        close(in);
        return false;
    }
    std::string directory;
    uint64_t outOffset = 0;
    size_t kept = 0;
    bool ok = true;
    for (const Entry& e : entries) {
        const char last = e.name.back();
        const bool endsWithSeparator = last == '/' || last == '\\';
        const std::string lowered = LowerSlashes(e.name);
        const bool folder = endsWithSeparator || (e.size == 0 && e.crc == 0 &&
                                                  (lowered == packName || folders.count(lowered) > 0));
        if (e.size == 0 && e.crc == 0 && !folder) continue;  // an empty file
        if (outOffset + e.length > kMaxOffset) break;
        if (!CopyRange(in, out, e.inOffset, e.length)) {
            ok = false;
            break;
        }
        const unsigned char* h = e.header;
        Put32(directory, kCentralSignature);
        Put16(directory, 0);                  // made by: DOS
        Put16(directory, Le16(h + 4));        // version needed
        Put16(directory, Le16(h + 6));        // flags
        Put16(directory, Le16(h + 8));        // method
        Put16(directory, Le16(h + 10));       // time
        Put16(directory, Le16(h + 12));       // date
        Put32(directory, e.crc);
        Put32(directory, e.size);             // compressed = uncompressed: stored
        Put32(directory, e.size);
        Put16(directory, uint32_t(e.name.size()));
        Put16(directory, 0);                  // extra field (the local one is kept with the entry)
        Put16(directory, 0);                  // comment
        Put16(directory, 0);                  // disk
        Put16(directory, 0);                  // internal attributes
        Put32(directory, folder ? 0x10 : 0);  // external attributes
        Put32(directory, uint32_t(outOffset));
        directory += e.name;
        outOffset += e.length;
        ++kept;
    }
    close(in);
    std::string endRecord;
    Put32(endRecord, kEndSignature);
    Put16(endRecord, 0);
    Put16(endRecord, 0);
    Put16(endRecord, uint32_t(kept));
    Put16(endRecord, uint32_t(kept));
    Put32(endRecord, uint32_t(directory.size()));
    Put32(endRecord, uint32_t(outOffset));
    Put16(endRecord, 0);
    ok = ok && WriteAll(out, directory.data(), directory.size()) && WriteAll(out, endRecord.data(), endRecord.size());
    ok = close(out) == 0 && ok;
    if (ok && IsReadOnly(packPath.c_str())) SetReadOnly(packPath.c_str(), false);
    ok = ok && lplat::ReplaceFileDurable(tempPath, packPath);
    if (!ok) {
        SpewLog("The pack %s could not be salvaged\n", packPath.c_str());
        DeleteFileForce(tempPath.c_str());
    }
    return ok;
}
