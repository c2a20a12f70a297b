// CZipReader: walks a zip archive's entries (on minizip) and extracts them into a folder with their dates and
// attributes.
//
// Paths are Windows-form texts in the code page. Entry names are reported with every '/' turned into '\\'. An entry
// is extracted only when its name is a safe relative name: not empty, not absolute, no ':' (drive letters), no ".."
// component, no NUL byte, shorter than the 259-byte name buffer; ExtractAll checks every name before it writes
// anything, so one refused name fails the whole archive. Extraction never creates a symbolic link (a link entry
// becomes a plain file holding its text), never writes through one, and never sets setuid, setgid, sticky or
// execute bits from an entry (see lplat::FileModeFor). A file's last-write time is the entry's DOS time taken as local
// time; it is read-only when the entry's DOS attributes say so, or its Unix mode has no owner write bit. An entry whose
// data fails its CRC check fails. One object is used by one thread at a time.
#pragma once

#include <cstdint>
#include <string>

struct ZipFileInfo {
    char name[260];  // '/' replaced by '\\'
    char comment[255];
    uint32_t versionMadeBy;
    uint32_t versionNeeded;
    uint32_t flags;
    uint32_t method;
    uint32_t dosDate;  // date in the high half, time in the low half
    uint32_t crc;
    uint64_t compressedSize;
    uint64_t uncompressedSize;
    uint32_t internalAttrs;
    uint32_t externalAttrs;
    bool folder;  // directory attribute 0x10, a Unix directory mode, or a name ending with a separator
};

class CZipReader {
public:
    explicit CZipReader(const char* archive = nullptr);  // opens the archive when a path is given
    virtual ~CZipReader();
    CZipReader(const CZipReader&) = delete;
    CZipReader& operator=(const CZipReader&) = delete;

    // Closes an open archive and opens archive (made a full path). The default folder becomes the archive's path
    // without its extension. True when open.
    bool Open(const char* archive);
    bool Close();  // true when the close succeeded (or nothing was open)
    bool IsOpen() const { return m_archive != nullptr; }

    int GetFileCount();  // 0 when none is open
    // Fills info for the current entry (cleared first). False when none is open, or the entry's name does not fit the
    // name buffer or holds a NUL byte.
    bool GetFileInfo(ZipFileInfo& info);
    // Without an extension: the first / next entry. With one: the first / next entry whose extension (without its
    // dot) equals it, ASCII case ignored.
    bool GotoFirstFile(const char* extension = nullptr);
    bool GotoNextFile(const char* extension = nullptr);
    bool GotoFile(int index);  // 0 to count - 1
    // The entry named name (separators '\\' or '/', ASCII case ignored); when not found and flat is set, the first
    // entry whose name and extension alone equal it.
    bool FindFile(const char* name, bool flat);

    // Extracts the current entry into folder (null: the default folder), created first; flat drops the entry's
    // folders. A failure leaves a partly written file in place.
    bool ExtractCurrent(const char* folder, bool flat);
    // Extracts every entry in archive order (an entry that occurs twice is written twice, the later last). False when
    // folder is null or cannot be created, the archive is empty, a name is refused, or an entry fails.
    bool ExtractAll(const char* folder, bool flat);
    bool ExtractAllToDefault(bool flat);
    bool GetFileInfoAt(int index, ZipFileInfo& info);
    bool ExtractFileAt(int index, const char* folder, bool flat);
    // Makes path the default folder (created) when it does not exist or is a folder; false otherwise.
    bool SetDefaultFolder(const char* path);
    const std::string& GetDefaultFolder() const { return m_defaultFolder; }

    static bool Unzip(const char* archive, const char* folder, bool flat);

    // Creates a folder and every missing folder above it (trailing blanks and separators ignored). False for an
    // empty path or when a component exists as a file.
    static bool CreateFolder(const char* path);
    // CreateFolder of the part before the last separator; false when there is none.
    static bool CreateFileFolder(const char* path);
    // Sets the file's last-write time to the DOS date and time taken as local time (the last-access time kept).
    static bool SetFileTimeFromDos(const char* path, uint32_t dosDateTime);

private:
    bool MatchesExtension(const char* extension);
    bool ExtractEntry(const std::string& base, bool flat, std::string& lastFolder);
    bool AllNamesSafe();

    void* m_archive = nullptr;  // minizip's unzFile
    std::string m_defaultFolder;
};
