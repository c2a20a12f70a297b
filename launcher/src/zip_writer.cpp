// CZipWriter on minizip.
#include "launcher/zip_writer.h"

#include <unistd.h>
#include <zip.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <vector>

#include "engine/spew.h"
#include "launcher/platform_files.h"
#include "path_text.h"
#include "platform/files.h"

namespace {

constexpr size_t kNameLimit = 259;  // what CZipReader can read back
constexpr size_t kBlockSize = 65536;

zipFile Archive(void* handle) {
    return static_cast<zipFile>(handle);
}

// The DOS time of a source, local time; zero when it cannot be read.
uint32_t SourceDosTime(const std::string& path) {
    int64_t seconds = 0;
    return lplat::GetLastWriteTime(path, seconds) ? lplat::DosFromTime(seconds) : 0;
}

zip_fileinfo EntryInfo(uint32_t dosTime, uint32_t externalAttrs) {
    zip_fileinfo info;
    // The zeroed date fields matter too: together with the month below they make the date minizip
    // computes come out as 0.
    std::memset(&info, 0, sizeof info);
    info.dosDate = dosTime;
    // minizip builds the date from these fields when dosDate is 0; month "-1" makes that 0 as well.
    info.tmz_date.tm_mon = UINT_MAX;
    info.external_fa = externalAttrs;
    return info;
}

bool NameAllowed(const std::string& name) {
    return lpath::IsSafeRelativeName(name, kNameLimit);
}

}  // namespace

// A file opened for reading (or none, for AddBuffer).
struct CZipWriter::Source {
    // AddEntry reads from the descriptor if there is one, else from bytes; with neither it writes
    // an entry without data, as AddFolder needs for a folder. The descriptor is not owned here:
    // whoever opened it closes it.
    int fd = -1;
    const uint8_t* bytes = nullptr;
    size_t length = 0;
    uint32_t dosTime = 0;
};

CZipWriter::CZipWriter(const char* archive, const char* baseFolder, bool add) {
    if (archive) Open(archive, baseFolder, add);
}

// zipClose writes the central directory, without which the archive cannot be read. A failure here
// goes unreported, so a caller that needs the result must call Close.
CZipWriter::~CZipWriter() {
    if (m_archive) zipClose(Archive(m_archive), nullptr);
}

bool CZipWriter::Open(const char* archive, const char* baseFolder, bool add) {
    Close();
    // The counters are reset here and not in Close, so GetStats still answers for an archive that
    // has been closed.
    m_filesAdded = m_foldersAdded = 0;
    m_bytesAdded = 0;
    if (!archive || !*archive) return false;
    std::string full = lpath::FullPath(archive);
    std::string native;
    if (!plat::ToNativePath(full, native)) return false;
    bool exists = lplat::IsFile(full);
    // Adding to an archive that does not exist creates it; without add, an existing file is
    // overwritten.
    m_archive = zipOpen(native.c_str(), (add && exists) ? APPEND_STATUS_ADDINZIP : APPEND_STATUS_CREATE);
    // Null and empty differ: null takes the folder of the archive, "C:\out" for "C:\out\a.zip",
    // while an empty string means no base, and SourcePath then leaves relative paths as given.
    if (!baseFolder) {
        size_t sep = lpath::LastSeparator(full);
        m_baseFolder = sep == std::string::npos ? std::string() : full.substr(0, sep);
    } else {
        m_baseFolder = lpath::ToBackslashes(baseFolder);
    }
    m_baseFolder = std::string(lpath::TrimTrail(m_baseFolder));
    return m_archive != nullptr;
}

bool CZipWriter::Close() {
    bool ok = true;
    if (m_archive) ok = zipClose(Archive(m_archive), nullptr) == ZIP_OK;
    m_archive = nullptr;
    m_baseFolder.clear();
    return ok;
}

// Finds the file on disk, not its name in the archive. With the base "C:\game", ".\cfg\a.cfg"
// becomes "C:\game\cfg\a.cfg"; an absolute path is kept.
std::string CZipWriter::SourcePath(const char* path) const {
    std::string given = lpath::ToBackslashes(path);
    if (lpath::IsAbsolute(given) || m_baseFolder.empty()) return given;
    std::string_view relative = given;
    while (relative.size() >= 2 && relative[0] == '.' && relative[1] == '\\') relative.remove_prefix(2);
    return lpath::Join(m_baseFolder, relative);
}

// The name of an absolute source below the base folder: the rest of its path.
bool CZipWriter::NameInBase(const std::string& source, std::string& name) const {
    // For the base folder itself the rest is empty, which AddFolder takes as a folder that needs
    // no entry of its own.
    if (!lpath::StartsWithFolder(source, m_baseFolder)) return false;
    name = lpath::CleanEntryName(std::string_view(source).substr(lpath::TrimTrail(m_baseFolder).size()));
    return true;
}

// Writes one entry from start to end, for files, folders and buffers alike. The name must already
// be cleaned and checked by the caller. Method 0 stores the data uncompressed.
bool CZipWriter::AddEntry(const Source& source, const std::string& name, uint32_t externalAttrs, bool compress) {
    zip_fileinfo info = EntryInfo(source.dosTime, externalAttrs);
    int rc = zipOpenNewFileInZip(Archive(m_archive), name.c_str(), &info, nullptr, 0, nullptr, 0,
                                 GetEntryComment(name.c_str()), compress ? Z_DEFLATED : 0, Z_DEFAULT_COMPRESSION);
    if (rc != ZIP_OK) return false;
    bool ok = true;
    if (source.fd >= 0) {
        // Only entries read from a descriptor count as files; folders and buffers do not.
        ++m_filesAdded;
        std::vector<uint8_t> block(kBlockSize);
        for (;;) {
            ssize_t n = read(source.fd, block.data(), block.size());
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            m_bytesAdded += uint64_t(n);
            if (zipWriteInFileInZip(Archive(m_archive), block.data(), unsigned(n)) != ZIP_OK) {
                ok = false;
                break;
            }
        }
    } else if (source.bytes) {
        ok = zipWriteInFileInZip(Archive(m_archive), source.bytes, unsigned(source.length)) == ZIP_OK;
    }
    // The entry is closed even after a failure, because minizip must finish it before the next one
    // can be opened.
    return zipCloseFileInZip(Archive(m_archive)) == ZIP_OK && ok;
}

// Flat names the entry by its leaf alone. Otherwise an absolute path must lie below the base
// folder and is named by the rest, and a relative path is its own name once leading ".\" parts are
// gone.
bool CZipWriter::AddFile(const char* path, bool compress, bool flat) {
    if (!m_archive || !path) return false;
    std::string given = lpath::ToBackslashes(path);
    // A path that climbs out of the base folder has no name below it. Flat uses only the leaf, so
    // there it is allowed.
    if (!flat && given.rfind("..\\", 0) == 0) return false;
    std::string source = SourcePath(path);
    std::string name;
    if (flat) {
        name = lpath::CleanEntryName(lpath::FileNamePart(source));
    } else if (lpath::IsAbsolute(given)) {
        if (!NameInBase(source, name)) return false;
    } else {
        std::string_view relative = given;
        while (relative.size() >= 2 && relative[0] == '.' && relative[1] == '\\') relative.remove_prefix(2);
        name = lpath::CleanEntryName(relative);
    }
    uint32_t attrs = lplat::GetAttributes(source);
    if (attrs == lplat::kInvalidAttributes || (attrs & (lplat::kAttrDirectory | lplat::kAttrReparsePoint))) {
        // The invalid value is ruled out again so that a missing file is not logged as a link,
        // whatever bits that value has set.
        if (attrs & lplat::kAttrReparsePoint && attrs != lplat::kInvalidAttributes) {
            SpewLog("CZipWriter: skipped the symbolic link %s\n", source.c_str());
        }
        return false;
    }
    if (!NameAllowed(name)) return false;
    Source src;
    src.dosTime = SourceDosTime(source);
    src.fd = lplat::OpenReadExclusive(source);
    if (src.fd < 0) return false;
    // The read-only bit is dropped, so it will not make CZipReader leave the extracted file
    // read-only.
    bool ok = AddEntry(src, name, attrs & ~lplat::kAttrReadOnly, compress);
    close(src.fd);
    return ok;
}

// The base folder only helps to find the source here; the entry's name comes from folderInArchive
// and the leaf. "cfg\a.cfg" put into "backup" is named from "backup\a.cfg", and an empty folder
// puts it at the top of the archive. A colon, as in a drive letter, is refused.
bool CZipWriter::AddFileAs(const char* path, const char* folderInArchive, bool compress) {
    if (!m_archive || !path || !folderInArchive || std::strchr(folderInArchive, ':')) return false;
    std::string source = SourcePath(path);
    std::string folder = lpath::ToBackslashes(folderInArchive);
    std::string name = lpath::CleanEntryName(folder.empty() ? std::string(lpath::FileNamePart(source))
                                                            : lpath::Join(folder, lpath::FileNamePart(source)));
    uint32_t attrs = lplat::GetAttributes(source);
    if (attrs == lplat::kInvalidAttributes || (attrs & (lplat::kAttrDirectory | lplat::kAttrReparsePoint))) {
        return false;
    }
    if (!NameAllowed(name)) return false;
    Source src;
    src.dosTime = SourceDosTime(source);
    src.fd = lplat::OpenReadExclusive(source);
    if (src.fd < 0) return false;
    bool ok = AddEntry(src, name, attrs, compress);
    close(src.fd);
    return ok;
}

// Adds the folder's own entry, then its content by recursion. False means that the folder itself
// was refused; failures further down are not passed up, so true does not prove that everything was
// added.
bool CZipWriter::AddFolder(const char* path, bool compress, bool flat) {
    if (!m_archive || !path) return false;
    ++m_foldersAdded;
    std::string source = SourcePath(path);
    uint32_t attrs = lplat::GetAttributes(source);
    std::string name;
    if (flat) {
        name = lpath::CleanEntryName(lpath::FileNamePart(lpath::TrimTrail(source)));
    } else if (!NameInBase(source, name)) {
        return false;
    }
    if (attrs != lplat::kInvalidAttributes && (attrs & lplat::kAttrReparsePoint)) {
        SpewLog("CZipWriter: skipped the symbolic link %s\n", source.c_str());
        return false;
    }
    // m_skippedFolders holds names in folded case. A folder listed there gets no entry of its own,
    // but the walk below still goes through it.
    if (!name.empty() && NameAllowed(name) && !m_skippedFolders.count(lpath::FoldCase(name))) {
        // A folder entry that cannot be written is skipped; its content is still added.
        Source none;
        none.dosTime = SourceDosTime(source);
        AddEntry(none, name, attrs == lplat::kInvalidAttributes ? lplat::kAttrDirectory : attrs, compress);
    }
    std::vector<lplat::FolderEntry> entries;
    if (!lplat::ListFolder(source, "*.*", entries)) return true;
    // Children are built on the path as given, not on source, so a relative path stays relative
    // and each child is resolved and named by the same rules. An empty path stands for the base
    // folder, and its children are then bare names.
    std::string folder(lpath::TrimTrail(lpath::ToBackslashes(path)));
    for (const lplat::FolderEntry& entry : entries) {
        // This leaves out every name that starts with a dot, such as ".git", not just "." and
        // "..".
        if (entry.name.empty() || entry.name[0] == '.') continue;
        std::string child = folder.empty() ? entry.name : folder + '\\' + entry.name;
        if (entry.IsLink()) {
            SpewLog("CZipWriter: skipped the symbolic link %s\n", lpath::Join(source, entry.name).c_str());
        } else if (entry.IsDirectory()) {
            AddFolder(child.c_str(), compress, flat);
        } else {
            // The result is ignored so that one unreadable file does not end the walk.
            AddFile(child.c_str(), compress, flat);
        }
    }
    return true;
}

bool CZipWriter::AddBuffer(const void* bytes, uint32_t length, const char* entryName, bool compress) {
    // No bytes with a length of 0 is allowed and makes an empty entry.
    if (!m_archive || !entryName || std::strchr(entryName, ':') || (!bytes && length)) return false;
    std::string name = lpath::CleanEntryName(lpath::ToBackslashes(entryName));
    if (!NameAllowed(name)) return false;
    Source src;
    src.bytes = static_cast<const uint8_t*>(bytes);
    src.length = length;
    // Dated in coordinated universal time: the fields of gmtime, written as they are.
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    // DOS dates start in 1980, which is tm_year 80. With an earlier clock the time stays 0, since
    // the year field would turn negative.
    if (utc.tm_year >= 80) {
        // The date fills the upper 16 bits and the time the lower. For tm_year 100, tm_mon 2 and
        // day 5 the date is 20 << 9 | 3 << 5 | 5 = 10341. Seconds are kept in steps of two, so 10
        // and 11 both give 5.
        src.dosTime = uint32_t((((utc.tm_year - 80) << 9) | ((utc.tm_mon + 1) << 5) | utc.tm_mday) << 16) |
                      uint32_t((utc.tm_hour << 11) | (utc.tm_min << 5) | (utc.tm_sec / 2));
    }
    bool ok = AddEntry(src, name, lplat::kAttrNormal, compress);
    if (ok) m_bytesAdded += length;
    return ok;
}

void CZipWriter::GetStats(uint32_t& files, uint32_t& folders, uint64_t& bytes) const {
    files = m_filesAdded;
    folders = m_foldersAdded;
    bytes = m_bytesAdded;
}

// AddEntry asks this for each entry; null makes minizip write no comment.
const char* CZipWriter::GetEntryComment(const char*) {
    return nullptr;
}

// "C:\a\notes.txt" goes into "C:\a\notes.zip", replacing an archive already there. The base is the
// file's own folder, so the entry is named by the leaf alone.
bool CZipWriter::ZipFile(const char* path, bool compress) {
    if (!path || !*path) return false;
    std::string full = lpath::FullPath(path);
    size_t sep = lpath::LastSeparator(full);
    std::string folder = sep == std::string::npos ? std::string() : full.substr(0, sep);
    std::string_view leaf = lpath::FileNamePart(full);
    size_t dot = leaf.rfind('.');
    std::string archive = lpath::Join(folder, dot == std::string_view::npos ? leaf : leaf.substr(0, dot)) + ".zip";
    CZipWriter writer;
    if (!writer.Open(archive.c_str(), folder.c_str(), false)) return false;
    bool ok = writer.AddFile(full.c_str(), compress, false);
    // Close comes first so that the archive is finished even when adding failed; its result counts
    // because the directory is written there.
    return writer.Close() && ok;
}

// The archive lies beside the folder, "C:\maps.zip" for "C:\maps\", so it does not pack itself.
// The folder is its own base, so names start below it: "a.bsp", not "maps\a.bsp". An existing
// archive is added to, not replaced.
bool CZipWriter::ZipFolder(const char* path, bool compress, bool flat) {
    if (!path || !*path) return false;
    std::string folder(lpath::TrimTrail(lpath::FullPath(path)));
    std::string archive = folder + ".zip";
    CZipWriter writer;
    if (!writer.Open(archive.c_str(), folder.c_str(), true)) return false;
    bool ok = writer.AddFolder(folder.c_str(), compress, flat);
    return writer.Close() && ok;
}
