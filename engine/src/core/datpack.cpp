// ".dat" packs: zip archives of stored entries mounted as search paths. The reader takes the end record from the last
// 22 bytes (zip64 records when the end record's fields are saturated), walks the central directory by its byte size,
// checks every record and local header against the file, and maps each entry name to its data. Entries are served
// as raw bytes (compression is not undone) through streams of their own, bounded to the entry and reading with pread,
// so that open entries never disturb each other's positions and outlive the removal of their pack.
// Also the two exported checks CheckDatFile and RepairDatFile.
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "filesystem_internal.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace {

constexpr uint32_t kEndRecordSignature = 0x06054B50;
constexpr uint32_t kCentralRecordSignature = 0x02014B50;
constexpr uint32_t kLocalHeaderSignature = 0x04034B50;
constexpr uint32_t kZip64LocatorSignature = 0x07064B50;
constexpr uint32_t kZip64EndSignature = 0x06064B50;
// General-purpose flag bit 11: the entry's name is UTF-8 (Info-ZIP, Python's zipfile), not code-page bytes.
constexpr uint16_t kUtf8NameFlag = 0x0800;
constexpr int kEndRecordSize = 22;
constexpr int kCentralRecordSize = 46;
constexpr int kLocalHeaderSize = 30;
constexpr int kZip64LocatorSize = 20;
constexpr int kZip64EndSize = 56;

uint16_t Le16(const unsigned char* p) {
    return uint16_t(p[0] | (p[1] << 8));
}
uint32_t Le32(const unsigned char* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
uint64_t Le64(const unsigned char* p) {
    return uint64_t(Le32(p)) | (uint64_t(Le32(p + 4)) << 32);
}

// Reads exactly size bytes at offset; false on a short read or an error.
bool ReadAt(int fd, void* buffer, size_t size, int64_t offset) {
    auto* out = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        const ssize_t got = pread(fd, out, size, off_t(offset));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        out += got;
        size -= size_t(got);
        offset += got;
    }
    return true;
}

// A name stored as UTF-8, in the code page the program asks in. A name the code page cannot hold whole keeps its
// stored bytes: made into '?' it could stand for another name.
std::string Utf8NameToCodePage(std::string name) {
    std::string converted = plat::Utf8ToMb(name);
    if (plat::MbToUtf8(converted) != name) return name;
    return converted;
}

// ---- Entry streams

// Reads up to size bytes of the entry at position into buffer; -1 on an error.
ssize_t ReadEntryBytes(EntryCookie& entry, char* buffer, size_t size, int64_t position) {
    const size_t wanted = size_t(std::min<int64_t>(int64_t(size), entry.size - position));
    size_t done = 0;
    while (done < wanted) {
        const ssize_t got = pread(entry.pack->fd, buffer + done, wanted - done, off_t(entry.offset + position));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return done > 0 ? ssize_t(done) : -1;
        if (got == 0) break;  // the pack file shrank under us
        done += size_t(got);
        position += got;
    }
    return ssize_t(done);
}

// Copies what the read-ahead holds at the position (at most size bytes) and advances past it; the bytes copied.
size_t TakeAhead(EntryCookie& entry, char* buffer, size_t size) {
    if (entry.aheadLength == 0 || entry.position < entry.aheadStart ||
        entry.position >= entry.aheadStart + int64_t(entry.aheadLength))
        return 0;
    const size_t at = size_t(entry.position - entry.aheadStart);
    const size_t done = std::min(size, entry.aheadLength - at);
    memcpy(buffer, entry.ahead.get() + at, done);
    entry.position += int64_t(done);
    return done;
}

// The stream's read: stdio asks for a byte or a few at a time (the stream is unbuffered), so a small request fills the
// read-ahead, which the next ones are served from.
ssize_t EntryRead(void* cookie, char* buffer, size_t size) {
    auto& entry = *static_cast<EntryCookie*>(cookie);
    const size_t done = TakeAhead(entry, buffer, size);
    if (done == size || entry.position >= entry.size) return ssize_t(done);
    if (size - done >= EntryCookie::kAhead) {
        const ssize_t got = ReadEntryBytes(entry, buffer + done, size - done, entry.position);
        if (got < 0) return done > 0 ? ssize_t(done) : -1;
        entry.position += got;
        return ssize_t(done + size_t(got));
    }
    if (!entry.ahead) entry.ahead.reset(new char[EntryCookie::kAhead]);
    const ssize_t got = ReadEntryBytes(entry, entry.ahead.get(), EntryCookie::kAhead, entry.position);
    if (got < 0) return done > 0 ? ssize_t(done) : -1;
    entry.aheadStart = entry.position;
    entry.aheadLength = size_t(got);
    const size_t more = std::min(size - done, size_t(got));
    memcpy(buffer + done, entry.ahead.get(), more);
    entry.position += int64_t(more);
    return ssize_t(done + more);
}

int EntrySeek(void* cookie, off64_t* offset, int whence) {
    auto& entry = *static_cast<EntryCookie*>(cookie);
    SeekPackEntry(entry, int64_t(*offset), whence);
    *offset = entry.position;
    return 0;
}

// The reader belongs to the handle, which outlives its stream.
int EntryClose(void*) {
    return 0;
}

}  // namespace

int64_t ReadPackEntry(EntryCookie* reader, void* buffer, size_t size) {
    // A read through the handle goes from pread straight into the caller's buffer, after what the read-ahead of
    // earlier line reads still holds.
    EntryCookie& entry = *reader;
    auto* out = static_cast<char*>(buffer);
    const size_t done = TakeAhead(entry, out, size);
    if (done == size || entry.position >= entry.size) return int64_t(done);
    const ssize_t got = ReadEntryBytes(entry, out + done, size - done, entry.position);
    if (got < 0) return done > 0 ? int64_t(done) : -1;
    entry.position += got;
    return int64_t(done + size_t(got));
}

// Seeks stay inside the entry: a position before its start or past its end is held at the bound.
void SeekPackEntry(EntryCookie& entry, int64_t offset, int whence) {
    const int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? entry.position : entry.size;
    entry.position = std::clamp<int64_t>(base + offset, 0, entry.size);
}

FILE* PackEntryStream(OPEN_FILE& file) {
    if (file.stream) return file.stream;
    // No write function: a write through an entry fails, so an entry is read-only whatever the mode.
    cookie_io_functions_t functions{EntryRead, nullptr, EntrySeek, EntryClose};
    FILE* stream = fopencookie(&file.entry, "r", functions);
    if (!stream) return nullptr;
    setvbuf(stream, nullptr, _IONBF, 0);
    file.stream = stream;
    return stream;
}

// ---- Mounting

int CBaseFileSystem::MountPack(const char* pPackPath, int addType) {
    std::string path = pPackPath;
    fs_text::ReplaceSeparator(path, '/', '\\');
    FS_STAT st;
    if (PathStat(path.c_str(), &st) != 0) return -1;

    auto record = std::make_unique<SEARCH_PATH>();
    record->isPack = true;
    SEARCH_PATH* searchPath = record.get();
    if (addType == PATH_ADD_TO_TAIL)
        m_SearchPaths.push_back(std::move(record));
    else
        m_SearchPaths.insert(m_SearchPaths.begin(), std::move(record));
    // The time is asked of the search paths with the path as the caller wrote it: a path beginning with '/' is
    // absolute there, where its '\\' form would be taken relative to each folder.
    searchPath->packTime = GetFileTime(pPackPath, nullptr);

    auto pack = std::make_shared<PackFile>();
    pack->path = path;
    pack->stream = StreamOpen(path.c_str(), "rb");
    bool mounted = false;
    if (pack->stream) {
        pack->fd = fileno(pack->stream);
        StreamSeek(pack->stream, 0, SEEK_END);
        pack->length = StreamTell(pack->stream);
        StreamSeek(pack->stream, 0, SEEK_SET);
        searchPath->pack = pack;
        mounted = ReadPackDirectory(*searchPath, 0, pack->length);
    } else {
        Warning(-1, "FS:  Unable to open pack %s.\n", path.c_str());
    }

    // The record may have moved in the list only by our own insertion: find it again by address.
    auto it = std::find_if(m_SearchPaths.begin(), m_SearchPaths.end(),
                           [searchPath](const std::unique_ptr<SEARCH_PATH>& p) { return p.get() == searchPath; });
    if (!mounted) {
        m_SearchPaths.erase(it);
        return -1;
    }
    return int(it - m_SearchPaths.begin());
}

bool CBaseFileSystem::ReadPackDirectory(SEARCH_PATH& searchPath, int64_t base, int64_t length) {
    const int fd = searchPath.pack->fd;
    const std::string& packPath = searchPath.pack->path;
    auto refuse = [&](const char* reason) {
        Warning(-1, "FS:  Pack %s is refused: %s.\n", packPath.c_str(), reason);
        return false;
    };
    if (length < kEndRecordSize) return refuse("shorter than an end record");
    unsigned char end[kEndRecordSize];
    if (!ReadAt(fd, end, sizeof(end), base + length - kEndRecordSize) || Le32(end) != kEndRecordSignature)
        return refuse("no end-of-central-directory record in its last 22 bytes");

    const uint16_t count16 = Le16(end + 10);
    uint64_t directorySize = Le32(end + 12);
    uint64_t directoryOffset = Le32(end + 16);
    // The central directory must lie before the end record (or before the zip64 end record).
    uint64_t directoryLimit = uint64_t(length - kEndRecordSize);
    if (count16 == 0xFFFF || directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) {
        unsigned char locator[kZip64LocatorSize];
        if (length >= kEndRecordSize + kZip64LocatorSize &&
            ReadAt(fd, locator, sizeof(locator), base + length - kEndRecordSize - kZip64LocatorSize) &&
            Le32(locator) == kZip64LocatorSignature) {
            const uint64_t zip64End = Le64(locator + 8);
            unsigned char record[kZip64EndSize];
            if (zip64End > uint64_t(length) - kEndRecordSize - kZip64LocatorSize - kZip64EndSize ||
                !ReadAt(fd, record, sizeof(record), base + int64_t(zip64End)) || Le32(record) != kZip64EndSignature)
                return refuse("bad zip64 end record");
            directorySize = Le64(record + 40);
            directoryOffset = Le64(record + 48);
            directoryLimit = zip64End;
        } else if (directorySize == 0xFFFFFFFFu || directoryOffset == 0xFFFFFFFFu) {
            return refuse("zip64 fields without a zip64 end record");
        }
    }
    if (directorySize == 0) return refuse("empty central directory");
    if (directoryOffset > directoryLimit || directorySize > directoryLimit - directoryOffset)
        return refuse("central directory outside the file");

    struct Record {
        std::string name;
        uint64_t localHeader;
        uint64_t size;
    };
    std::vector<unsigned char> directory;
    std::vector<Record> records;
    try {
        directory.resize(size_t(directorySize));
        // A record takes at least 46 bytes: reserve for the most the directory can hold.
        records.reserve(size_t(directorySize / kCentralRecordSize));
    } catch (const std::bad_alloc&) {
        Warning(-1, "%s out of memory allocating directoryf for %i files", packPath.c_str(), int(count16));
        return false;
    }
    if (!ReadAt(fd, directory.data(), directory.size(), base + int64_t(directoryOffset)))
        return refuse("central directory cannot be read");

    // Walk the directory by its byte size: the 16-bit count is only a hint (long-lived packs pass 65,535 records).
    size_t at = 0;
    while (at < directory.size()) {
        const unsigned char* p = directory.data() + at;
        if (directory.size() - at < size_t(kCentralRecordSize) || Le32(p) != kCentralRecordSignature)
            return refuse("bad central-directory record");
        const size_t nameLength = Le16(p + 28);
        const size_t recordEnd = at + kCentralRecordSize + nameLength + Le16(p + 30) + Le16(p + 32);
        if (recordEnd > directory.size()) return refuse("central-directory record runs past the directory");
        Record record;
        record.name.assign(reinterpret_cast<const char*>(p + kCentralRecordSize), nameLength);
        if (Le16(p + 8) & kUtf8NameFlag) record.name = Utf8NameToCodePage(std::move(record.name));
        fs_text::Lower(record.name);
        fs_text::ReplaceSeparator(record.name, '\\', '/');
        record.size = Le32(p + 20);
        record.localHeader = Le32(p + 42);
        records.push_back(std::move(record));
        at = recordEnd;
    }

    PackEntryMap entries;
    entries.reserve(records.size());
    for (const Record& record : records) {
        unsigned char local[kLocalHeaderSize];
        if (record.localHeader + kLocalHeaderSize > directoryOffset ||
            !ReadAt(fd, local, sizeof(local), base + int64_t(record.localHeader)) ||
            Le32(local) != kLocalHeaderSignature)
            return refuse("bad local header");
        const uint64_t data = record.localHeader + kLocalHeaderSize + Le16(local + 26) + Le16(local + 28);
        if (data > directoryOffset || record.size > directoryOffset - data)
            return refuse("entry data outside the file");
        // A name listed again later (an entry appended anew) replaces the earlier one.
        entries.insert_or_assign(record.name, PACK_ENTRY{base + int64_t(data), int64_t(record.size)});
    }
    searchPath.entries = std::move(entries);
    searchPath.entryCount = int(records.size());
    return true;
}

// ---- Exported checks

int CheckDatFile(const char* pPath) {
    if (!pPath) return 0;
    FILE* stream = plat::FOpen(pPath, "rb");
    if (!stream) return 0;
    int result = 0;
    if (fseeko(stream, 0, SEEK_END) == 0) {
        const off_t length = ftello(stream);
        unsigned char end[kEndRecordSize];
        if (length >= kEndRecordSize && fseeko(stream, length - kEndRecordSize, SEEK_SET) == 0 &&
            fread(end, 1, sizeof(end), stream) >= 4 && Le32(end) == kEndRecordSignature)
            result = 1;
    }
    fclose(stream);
    return result;
}

namespace {

// The 58-byte dummy central-directory record that RepairDatFile appends.
constexpr unsigned char kDummyRecord[58] = {
    0x50, 0x4b, 0x01, 0x02, 0x14, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, '_',  '_',  'E',  'R',  'R',  'O',  'R',  '_',  'D',  'I',  'R',
    '_'};

// The highest offset o <= last whose four bytes are a central-directory or local-header signature, or -1. Reads the
// file backwards in blocks (the bytes are the same as one 22-byte read per offset would see).
int64_t LastHeaderSignature(FILE* stream, int64_t last) {
    constexpr int64_t kBlock = 65536;
    std::vector<unsigned char> buffer(size_t(kBlock + 3));
    int64_t high = last;
    while (high >= 0) {
        const int64_t low = std::max<int64_t>(0, high - kBlock + 1);
        const size_t want = size_t(high - low + 4);
        if (fseeko(stream, off_t(low), SEEK_SET) != 0 || fread(buffer.data(), 1, want, stream) != want) return -1;
        for (int64_t o = high; o >= low; --o) {
            const unsigned char* p = buffer.data() + (o - low);
            if (p[0] != 'P' || p[1] != 'K') continue;
            const uint32_t signature = Le32(p);
            if (signature == kCentralRecordSignature || signature == kLocalHeaderSignature) return o;
        }
        high = low - 1;
    }
    return -1;
}

}  // namespace

int RepairDatFile(const char* pPath) {
    if (!pPath) return 0;
    // "ab+" would create a missing file: a missing file is refused first and stays missing.
    plat::StatInfo info;
    if (!plat::Stat(pPath, info)) return 0;
    FILE* stream = plat::FOpen(pPath, "ab+");
    if (!stream) return 0;
    int result = 0;
    if (fseeko(stream, 0, SEEK_END) == 0) {
        const int64_t length = ftello(stream);
        const int64_t header = length >= kEndRecordSize ? LastHeaderSignature(stream, length - kEndRecordSize) : -1;
        if (header >= 0) {
            const int64_t count = std::min<int64_t>(71, (length - header + 57) / 58);
            for (int64_t i = 0; i < count; ++i) fwrite(kDummyRecord, 1, sizeof(kDummyRecord), stream);
            result = 1;
        }
    }
    fclose(stream);
    return result;
}
