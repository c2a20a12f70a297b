// The launcher's file services on Windows-form paths (see platform/files.h for how a path is resolved).
//
// Attributes follow the Windows bits the launcher's code tests: read-only (no owner write bit), directory, and archive
// (every regular file). A symbolic link reports kAttrReparsePoint and is never followed: the folder routines, the zip
// writer and the copies skip it, a delete removes the link itself. Files this layer writes get mode 0644 (0444 when
// read-only); the launcher's own programs ("Brackwind.exe", "BrackwindNew.exe", "Oribane.exe", any case) written into a
// folder named "bin" get 0755. Setuid, setgid and sticky bits are never set. All functions are thread-safe.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

namespace lplat {

inline constexpr uint32_t kAttrReadOnly = 0x01;
inline constexpr uint32_t kAttrDirectory = 0x10;
inline constexpr uint32_t kAttrArchive = 0x20;
inline constexpr uint32_t kAttrNormal = 0x80;
inline constexpr uint32_t kAttrReparsePoint = 0x400;  // a symbolic link
inline constexpr uint32_t kInvalidAttributes = 0xFFFFFFFFu;

// The attributes of a path (the link itself for a symbolic link); kInvalidAttributes when it does not exist.
uint32_t GetAttributes(std::string_view path);

// Applies the read-only bit of attrs to an existing file or folder (other bits are ignored; kAttrNormal clears
// read-only). False when the path does not exist, is a symbolic link or cannot be changed.
bool SetAttributes(std::string_view path, uint32_t attrs);

// The mode a file written at path gets: 0755 for the launcher's programs in a "bin" folder, else 0644; without the
// write bits when readOnly.
uint32_t FileModeFor(std::string_view path, bool readOnly);

bool IsDirectory(std::string_view path);  // an existing folder, not a link to one
bool IsFile(std::string_view path);       // an existing regular file, not a link to one

// Last-write time in seconds since 1970 (the link itself for a symbolic link). False when the path does not exist.
bool GetLastWriteTime(std::string_view path, int64_t& seconds);
// Sets the last-write time, keeping the last-access time; a symbolic link is changed itself, never its target.
bool SetLastWriteTime(std::string_view path, int64_t seconds);

// DOS date and time (date in the high 16 bits, time in the low; years 1980 to 2107, seconds in steps of 2).
// Converted as local time in the process's time zone (TZ). DosFromTime gives 0 for a time outside the DOS range;
// TimeFromDos gives false for a value whose fields are not a date (month 0, day 0...).
uint32_t DosFromTime(int64_t seconds);
bool TimeFromDos(uint32_t dosDateTime, int64_t& seconds);

// One listed name (see ListFolder).
struct FolderEntry {
    std::string name;  // in the code page
    uint32_t attrs = 0;
    int64_t size = 0;
    int64_t mtime = 0;
    bool IsDirectory() const { return (attrs & kAttrDirectory) != 0; }
    bool IsLink() const { return (attrs & kAttrReparsePoint) != 0; }
};
// Lists folder\pattern ("*.*" or "" for every name) as Windows lists names ("." and ".." left out), links reported
// with kAttrReparsePoint. False when the folder does not exist.
bool ListFolder(std::string_view folder, std::string_view pattern, std::vector<FolderEntry>& entries);

// A folder opened for opening its files by the names ListFolder gave (OpenListedFile): the descriptor (close-on-exec,
// the caller closes it), or -1.
int OpenFolder(std::string_view folder);
// Opens a listed name of an open folder for reading, never through a symbolic link: the descriptor (close-on-exec, the
// caller closes it), or -1 (also for a name that does not convert as a path would).
int OpenListedFile(int folderFd, const std::string& name);

// Copies a regular file over target (a read-only target is refused, as on Windows), keeping the source's last-write
// time and read-only bit; the new file's mode follows FileModeFor. Refuses a source or target that is a symbolic link.
// The data is written to a temporary file beside the target first, so a failed copy leaves the old target whole.
bool CopyFileKeepTime(std::string_view source, std::string_view target);

// Atomically puts from in place of to (replacing it), durable across a crash: from is flushed to disk, renamed over
// to, and the folder is flushed. Both must be in one file system.
bool ReplaceFileDurable(std::string_view from, std::string_view to);

// Flushes the folder that holds path, so a file created, renamed or deleted there stays so across a crash.
bool SyncParentFolder(std::string_view path);

// Deletes a file or a symbolic link (never its target).
bool DeleteFilePath(std::string_view path);

// Opens a file for reading only when no other descriptor holds it open for writing (the nearest Linux match for
// Windows' exclusive sharing: a read lease). Returns the descriptor (close-on-exec) or -1. Where a lease cannot be
// taken for want of rights or file-system support, the file is opened all the same.
int OpenReadExclusive(std::string_view path);

// Space of the file system that holds path, in KiB: total = f_blocks, free = f_bavail (what an unprivileged writer may
// still use). Returns the free KiB; -1 on failure, with the outputs untouched.
int64_t GetDiskSpaceKB(std::string_view path, uint64_t& totalKB, uint64_t& freeKB);

}  // namespace lplat
