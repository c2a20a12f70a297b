// Attributes, times, listings, copies and disk space on Windows-form paths.
#include "launcher/platform_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/strtools.h"
#include "platform/codepage.h"
#include "platform/files.h"

namespace lplat {
namespace {

// An empty path is refused before the conversion, so the functions built on this fail on it
// without touching the disk.
bool Native(std::string_view path, std::string& native) {
    return !path.empty() && plat::ToNativePath(path, native);
}

bool LStat(std::string_view path, struct stat& st) {
    std::string native;
    return Native(path, native) && lstat(native.c_str(), &st) == 0;
}

uint32_t AttributesOf(const struct stat& st) {
    // A link gets this bit alone, even when it points to a folder. A caller that looks for
    // kAttrDirectory therefore does not walk into it.
    if (S_ISLNK(st.st_mode)) return kAttrReparsePoint;
    uint32_t attrs = S_ISDIR(st.st_mode) ? kAttrDirectory : kAttrArchive;
    // Only the owner's write bit counts: mode 0444 is read-only, 0644 is not.
    if ((st.st_mode & S_IWUSR) == 0) attrs |= kAttrReadOnly;
    return attrs;
}

// The last component and the one before it of a Windows-form path, double-byte aware.
void LastTwoComponents(std::string_view path, std::string_view& folder, std::string_view& leaf) {
    size_t last = std::string_view::npos;
    size_t before = std::string_view::npos;
    for (size_t i = 0; i < path.size();) {
        if (path[i] == '\\' || path[i] == '/') {
            // A separator in the last position is not recorded, so "a\bin\" yields the folder "a"
            // and the leaf "bin" rather than an empty leaf. The loop further down cuts the
            // separator left on the leaf.
            if (i + 1 < path.size()) {
                before = last;
                last = i;
            }
            ++i;
        } else {
            i += (plat::IsLeadByte(static_cast<unsigned char>(path[i])) && i + 1 < path.size()) ? 2 : 1;
        }
    }
    size_t leafStart = last == std::string_view::npos ? 0 : last + 1;
    leaf = path.substr(leafStart);
    while (!leaf.empty() && (leaf.back() == '\\' || leaf.back() == '/')) leaf.remove_suffix(1);
    if (last == std::string_view::npos) {
        folder = {};
        return;
    }
    size_t folderStart = before == std::string_view::npos ? 0 : before + 1;
    folder = path.substr(folderStart, last - folderStart);
}

bool IsAscii(std::string_view text) {
    for (unsigned char c : text) {
        if (c >= 0x80) return false;
    }
    return true;
}

bool EqualNoCase(std::string_view a, const char* b) {
    // The lengths are compared first because StrNICmp looks at no more than a.size() bytes;
    // without that, "bi" would equal "bin".
    return a.size() == std::strlen(b) && StrNICmp(a.data(), b, int(a.size())) == 0;
}

// On Linux a rename or a new name is sure to survive a power loss only after the folder that holds
// it is synced. A file system that answers EINVAL cannot sync folders, which counts as success. A
// path without a slash syncs ".", and one such as "/a" syncs "/".
bool SyncFolderOf(const std::string& native) {
    size_t slash = native.rfind('/');
    std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : native.substr(0, slash));
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL;
    close(fd);
    return ok;
}

}  // namespace

uint32_t GetAttributes(std::string_view path) {
    struct stat st;
    if (!LStat(path, st)) return kInvalidAttributes;
    return AttributesOf(st);
}

// The mode comes from the path text alone, and the file need not exist. The three program names
// get 0755 only directly below a folder called bin, with ASCII case ignored; other paths get 0644.
// Read-only takes out the write bits, giving 0555 or 0444.
uint32_t FileModeFor(std::string_view path, bool readOnly) {
    std::string_view folder;
    std::string_view leaf;
    LastTwoComponents(path, folder, leaf);
    bool program = EqualNoCase(folder, "bin") &&
                   (EqualNoCase(leaf, "Brackwind.exe") || EqualNoCase(leaf, "BrackwindNew.exe") ||
                    EqualNoCase(leaf, "Oribane.exe"));
    uint32_t mode = program ? 0755 : 0644;
    return readOnly ? (mode & ~0222u) : mode;
}

bool SetAttributes(std::string_view path, uint32_t attrs) {
    std::string native;
    struct stat st;
    // chmod follows links, so a link is refused here; otherwise the mode of the file it points to
    // would change.
    if (!Native(path, native) || lstat(native.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return false;
    // kAttrNormal wins when both bits are given.
    bool readOnly = (attrs & kAttrReadOnly) != 0 && (attrs & kAttrNormal) == 0;
    mode_t mode = st.st_mode & 0777;  // never keeps setuid, setgid or sticky
    // Setting read-only clears three write bits, but lifting it gives back only the owner's: 0666
    // becomes 0444 and then 0644.
    mode = readOnly ? (mode & ~mode_t(0222)) : (mode | S_IWUSR);
    // The comparison takes in the setuid, setgid and sticky bits, so a file that has one of them
    // still reaches chmod and loses it.
    if (mode == (st.st_mode & 07777)) return true;
    return chmod(native.c_str(), mode) == 0;
}

bool IsDirectory(std::string_view path) {
    struct stat st;
    return LStat(path, st) && S_ISDIR(st.st_mode);
}

bool IsFile(std::string_view path) {
    struct stat st;
    // LStat does not follow links, so a link to a regular file is no file here, just as a link to
    // a folder is no directory above.
    return LStat(path, st) && S_ISREG(st.st_mode);
}

bool GetLastWriteTime(std::string_view path, int64_t& seconds) {
    struct stat st;
    if (!LStat(path, st)) return false;
    seconds = int64_t(st.st_mtim.tv_sec);
    return true;
}

bool SetLastWriteTime(std::string_view path, int64_t seconds) {
    std::string native;
    if (!Native(path, native)) return false;
    timespec times[2];
    times[0].tv_sec = 0;
    // UTIME_OMIT leaves the access time as it is, and AT_SYMLINK_NOFOLLOW below stamps a link
    // itself instead of its target.
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = time_t(seconds);
    times[1].tv_nsec = 0;
    return utimensat(AT_FDCWD, native.c_str(), times, AT_SYMLINK_NOFOLLOW) == 0;
}

uint32_t DosFromTime(int64_t seconds) {
    time_t t = time_t(seconds);
    struct tm local;
    if (!localtime_r(&t, &local)) return 0;
    int year = local.tm_year + 1900;
    // The year has seven bits counted from 1980, so 2107 is the last that fits. Zero reports a
    // time that cannot be expressed.
    if (year < 1980 || year > 2107) return 0;
    uint32_t date = uint32_t(((year - 1980) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // Seconds are stored halved to fit five bits, so an odd second is lost: 13:45:31 packs to
    // 0x6DAF and reads back as 13:45:30.
    uint32_t tod = uint32_t((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return (date << 16) | tod;
}

bool TimeFromDos(uint32_t dosDateTime, int64_t& seconds) {
    uint32_t date = dosDateTime >> 16;
    uint32_t tod = dosDateTime & 0xFFFF;
    struct tm local = {};
    // tm_year counts from 1900 and the packed year from 1980, hence the 80. Months are 1 to 12 in
    // the packed form and 0 to 11 in tm.
    local.tm_year = int((date >> 9) & 0x7F) + 80;
    local.tm_mon = int((date >> 5) & 0x0F) - 1;
    local.tm_mday = int(date & 0x1F);
    local.tm_hour = int((tod >> 11) & 0x1F);
    local.tm_min = int((tod >> 5) & 0x3F);
    local.tm_sec = int(tod & 0x1F) * 2;
    // The bit fields can hold more than a clock shows, such as hour 31, minute 63 or second 62.
    // mktime would carry these over into another time, so they are refused first.
    if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday == 0 || local.tm_hour > 23 || local.tm_min > 59 ||
        local.tm_sec > 59) {
        return false;
    }
    local.tm_isdst = -1;  // whatever daylight saving time held at that date
    time_t t = mktime(&local);
    // A result of -1 can only mean failure here, since the packed years start at 1980 and that
    // value stands for the last second of 1969.
    if (t == time_t(-1)) return false;
    seconds = int64_t(t);
    return true;
}

bool ListFolder(std::string_view folder, std::string_view pattern, std::vector<FolderEntry>& entries) {
    entries.clear();
    std::string full(folder);
    if (!full.empty() && full.back() != '\\' && full.back() != '/') full += '\\';
    full += pattern.empty() ? std::string_view("*.*") : pattern;
    std::vector<plat::DirEntry> listed;
    if (!plat::ListDirectory(full, listed)) return false;
    std::string native;
    std::string base(folder);
    // An empty folder means the current one. The native form made here serves both the type pass
    // and the lstat calls below.
    if (!Native(base.empty() ? std::string_view(".") : std::string_view(base), native)) return false;
    if (native.empty() || native.back() != '/') native += '/';
    // The listing follows no link but reports one as a plain entry. The folder's own entry types tell the links (and
    // the entries of a file system that gives no types) in one pass: only those are looked at again.
    std::vector<std::string> untyped;  // UTF-8 names, sorted
    // Stays false when the folder cannot be opened for the type pass; each listed entry is then
    // looked at with lstat.
    bool typed = false;
    if (DIR* dir = opendir(native.c_str())) {
        typed = true;
        while (const dirent* d = readdir(dir)) {
            if (d->d_type == DT_LNK || d->d_type == DT_UNKNOWN) untyped.emplace_back(d->d_name);
        }
        closedir(dir);
        // The binary_search below needs this order.
        std::sort(untyped.begin(), untyped.end());
    }
    for (plat::DirEntry& item : listed) {
        if (item.name == "." || item.name == "..") continue;
        FolderEntry entry;
        // An entry whose stat failed in the listing has no time: it is looked at again as well.
        bool again = !typed || item.mtime == 0;
        std::string onDisk;
        if (again || !untyped.empty()) {
            // The listing holds code page names and untyped holds UTF-8 ones, so they can be
            // compared only after conversion. An ASCII name is the same in both and skips it.
            onDisk = IsAscii(item.name) ? item.name : plat::MbToUtf8(item.name);
            again = again || std::binary_search(untyped.begin(), untyped.end(), onDisk);
        }
        if (again) {
            struct stat st;
            // An entry that lstat cannot find, for instance because it was deleted since the
            // listing, is left out without failing the whole call.
            if (lstat((native + onDisk).c_str(), &st) != 0) continue;
            entry.attrs = AttributesOf(st);
            entry.size = S_ISREG(st.st_mode) ? int64_t(st.st_size) : 0;
            entry.mtime = int64_t(st.st_mtim.tv_sec);
        } else {
            // Links were sent through the branch above, so the reparse bit is not needed here.
            entry.attrs = (item.isDirectory ? kAttrDirectory : kAttrArchive) | (item.readOnly ? kAttrReadOnly : 0);
            entry.size = item.isDirectory ? 0 : item.size;
            entry.mtime = item.mtime;
        }
        // The name is moved out last because the tests above still read it.
        entry.name = std::move(item.name);
        entries.push_back(std::move(entry));
    }
    return true;
}

// The caller owns the descriptor and must close it; -1 means failure. It is meant to be handed to
// OpenListedFile.
int OpenFolder(std::string_view folder) {
    std::string native;
    if (!Native(folder, native)) return -1;
    return open(native.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

int OpenListedFile(int folderFd, const std::string& name) {
    if (folderFd < 0 || name.empty()) return -1;
    std::string onDisk = name;
    if (!IsAscii(name)) {
        // As a path is converted: a name that does not survive the round trip through the code page names no file.
        onDisk = plat::MbToUtf8(name);
        if (plat::Utf8ToMb(onDisk) != name) return -1;
    }
    // Opening relative to the descriptor spares resolving the folder's path again for each file,
    // and it stays with the same folder even if that is renamed meanwhile. O_NOFOLLOW makes a name
    // that is a link fail.
    return openat(folderFd, onDisk.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
}

// The bytes go into a temporary file next to the target, which is renamed over it as the last
// step. A copy that fails halfway thus leaves the old target whole. The temporary file must share
// the target's folder because rename does not work across file systems.
bool CopyFileKeepTime(std::string_view source, std::string_view target) {
    std::string from;
    std::string to;
    if (!Native(source, from) || !Native(target, to)) return false;
    int in = open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) return false;
    struct stat st;
    if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(in);
        return false;
    }
    struct stat old;
    // A missing target makes lstat fail and passes. Because a read-only one is refused,
    // ApplyPackage clears that attribute on BrackwindNew.exe before it copies the launcher.
    if (lstat(to.c_str(), &old) == 0 && (!S_ISREG(old.st_mode) || (old.st_mode & S_IWUSR) == 0)) {
        close(in);  // a read-only, link or folder target is not overwritten
        return false;
    }
    std::string temp = to + ".copy-XXXXXX";
    int out = mkostemp(temp.data(), O_CLOEXEC);
    if (out < 0) {
        close(in);
        return false;
    }
    bool ok = true;
    for (;;) {
        // Null offsets make the kernel advance both file positions with the bytes copied. The loop
        // can therefore simply call again until 0 marks the end, and the buffer copy below can
        // take over in the middle of a file.
        ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
        if (n == 0) break;
        if (n > 0) continue;
        if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
            ok = false;
            break;
        }
        // No in-kernel copy between these file systems: copy through a buffer from where it stopped.
        char buffer[65536];
        for (;;) {
            ssize_t r = read(in, buffer, sizeof buffer);
            if (r == 0) break;
            if (r < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            // write may accept fewer bytes than asked, so the rest of the buffer is offered again
            // from done.
            for (ssize_t done = 0; done < r;) {
                ssize_t w = write(out, buffer + done, size_t(r - done));
                if (w < 0 && errno == EINTR) continue;
                if (w <= 0) {
                    ok = false;
                    break;
                }
                done += w;
            }
            if (!ok) break;
        }
        break;
    }
    close(in);
    bool readOnly = (st.st_mode & S_IWUSR) == 0;
    timespec times[2] = {st.st_atim, st.st_mtim};
    times[0].tv_nsec = UTIME_OMIT;
    // mkostemp creates the file with mode 0600, so the final mode is set here, chosen by the
    // target's name and not by the source's program bits. The time is set after the last write,
    // since writing would change it again.
    ok = ok && fchmod(out, mode_t(FileModeFor(target, readOnly))) == 0 && futimens(out, times) == 0;
    // close stands first so that it runs even when ok is already false. Its result counts because
    // some file systems report a failed write only then.
    ok = close(out) == 0 && ok;
    if (ok) ok = std::rename(temp.c_str(), to.c_str()) == 0;
    if (!ok) {
        unlink(temp.c_str());
        return false;
    }
    return true;
}

// The order matters: the contents are synced before the replace, so that after a crash the
// target's name does not lead to a file whose data never reached the disk. The folder is synced
// last to keep the new name. False does not prove that nothing changed, since the last sync can
// fail after the replace is done.
bool ReplaceFileDurable(std::string_view from, std::string_view to) {
    std::string native;
    std::string targetNative;
    if (!Native(from, native) || !Native(to, targetNative)) return false;
    int fd = open(native.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    bool synced = fsync(fd) == 0;
    close(fd);
    if (!synced || !plat::ReplaceFile(from, to)) return false;
    return SyncFolderOf(targetNative);
}

bool SyncParentFolder(std::string_view path) {
    std::string native;
    return Native(path, native) && SyncFolderOf(native);
}

bool DeleteFilePath(std::string_view path) {
    return plat::DeleteFile(path);
}

int OpenReadExclusive(std::string_view path) {
    std::string native;
    if (!Native(path, native)) return -1;
    int fd = open(native.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    // Linux grants a read lease only while nobody has the file open for writing, which makes it a
    // probe. The lease is given back at once, so the answer holds for that moment and later
    // writers are not kept out.
    if (fcntl(fd, F_SETLEASE, F_RDLCK) == 0) {
        fcntl(fd, F_SETLEASE, F_UNLCK);
        return fd;
    }
    if (errno == EAGAIN || errno == EBUSY) {  // someone holds it open for writing
        close(fd);
        return -1;
    }
    return fd;  // no right to a lease here (not the owner), or no support: the probe cannot answer
}

int64_t GetDiskSpaceKB(std::string_view path, uint64_t& totalKB, uint64_t& freeKB) {
    std::string native;
    struct statvfs vfs;
    if (!Native(path, native) || statvfs(native.c_str(), &vfs) != 0) return -1;
    // statvfs counts blocks in units of f_frsize; f_bsize stands in when that is zero.
    uint64_t unit = vfs.f_frsize ? uint64_t(vfs.f_frsize) : uint64_t(vfs.f_bsize);
    totalKB = uint64_t(vfs.f_blocks) * unit / 1024;
    // f_bavail leaves out the blocks reserved for the superuser, so this is what an ordinary
    // process can use. Multiplying before dividing keeps small units from vanishing: 3 blocks of
    // 512 bytes give 1 KB, not 0.
    freeKB = uint64_t(vfs.f_bavail) * unit / 1024;
    return int64_t(freeKB);
}

}  // namespace lplat
