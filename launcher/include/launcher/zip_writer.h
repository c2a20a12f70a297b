// CZipWriter: adds files, folders and memory buffers to a zip archive (on minizip), with entry names relative to a
// base folder.
//
// Paths are Windows-form texts in the code page; on this system a path is absolute when it begins with '\\' or '/',
// and every '/' of a given path is taken as '\\'. Entry names keep '\\' as their separator, as the game's packs
// expect. Entries carry the source's last-write time as a local DOS time, their Windows attributes (a folder 0x10, a
// file 0x20, without read-only except through AddFileAs), "version made by" 0 (DOS), no extra field and no comment.
// No passwords. Names that an extraction would refuse (empty, absolute, with ':', a ".." component, 259 bytes or
// more) are refused here as well. Symbolic links are never added (a folder's links are skipped with a log line).
// One object is used by one thread at a time; objects on different archives are independent.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class CZipWriter {
public:
    // Clears the fields; opens the archive with Open when a path is given.
    explicit CZipWriter(const char* archive = nullptr, const char* baseFolder = nullptr, bool add = false);
    virtual ~CZipWriter();  // closes an open archive (zipClose)
    CZipWriter(const CZipWriter&) = delete;
    CZipWriter& operator=(const CZipWriter&) = delete;

    // Closes an open archive and clears the counts; opens archive (made a full path) for adding to its entries when
    // add is set and the file exists, else creates it anew (an old file is replaced). The base folder becomes the
    // archive's own folder when baseFolder is null, baseFolder when it is not empty, and stays empty for "" (names
    // of relative paths are then the paths themselves); trailing blanks and separators are cut from it. True when
    // the archive is open.
    bool Open(const char* archive, const char* baseFolder, bool add);
    // Writes the central directory (no archive comment) and closes. True when that succeeded or nothing was open.
    bool Close();
    bool IsOpen() const { return m_archive != nullptr; }

    // One file entry. A relative path is below the base folder; an absolute path must lie in the base folder. flat
    // names the entry by the file's name and extension only; without it a path beginning with "..\\" is refused.
    // compress: deflate, else stored. False when no archive is open, the name is refused, the file cannot be opened
    // (also while another process holds it open for writing: no entry is started then), or a zip call fails.
    bool AddFile(const char* path, bool compress, bool flat);
    // A folder entry (no data, no trailing separator; none for the base folder itself) and then the folder's
    // content, recursively, in listing order; names beginning with '.' are skipped and the results of the content's
    // entries are not checked. False when no archive is open or the folder is outside the base folder.
    bool AddFolder(const char* path, bool compress, bool flat);
    // One file entry named folderInArchive + '\\' + the file's name and extension, keeping the read-only attribute.
    // Refused when folderInArchive contains ':'.
    bool AddFileAs(const char* path, const char* folderInArchive, bool compress);
    // One entry of length bytes from memory, dated now in coordinated universal time, attributes 0x80 (normal).
    bool AddBuffer(const void* bytes, uint32_t length, const char* entryName, bool compress);

    // Folder entries AddFolder does not write, as for an archive that already holds them (names as stored, with ASCII
    // capitals lowered); the folders' content is still added. Kept until changed.
    void SkipFolderEntries(std::set<std::string> foldedNames) { m_skippedFolders = std::move(foldedNames); }

    // Entries added since Open: files, folders, and the file bytes read into the archive.
    void GetStats(uint32_t& files, uint32_t& folders, uint64_t& bytes) const;
    // The comment of an entry; none (nullptr) here, so entries carry no comment.
    virtual const char* GetEntryComment(const char* entryName);

    // Creates <file without extension>.zip beside the file (an old one replaced) holding the one file.
    static bool ZipFile(const char* path, bool compress);
    // Adds a folder's content to <folder>.zip beside it (created when missing), names relative to the folder.
    static bool ZipFolder(const char* path, bool compress, bool flat);

private:
    struct Source;
    bool AddEntry(const Source& source, const std::string& name, uint32_t externalAttrs, bool compress);
    std::string SourcePath(const char* path) const;
    bool NameInBase(const std::string& source, std::string& name) const;

    void* m_archive = nullptr;  // minizip's zipFile
    std::string m_baseFolder;
    uint32_t m_filesAdded = 0;
    uint32_t m_foldersAdded = 0;
    uint64_t m_bytesAdded = 0;
    std::set<std::string> m_skippedFolders;
};
