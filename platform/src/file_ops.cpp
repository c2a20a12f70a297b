// Stat, folders, delete, rename and the read-only attribute on Windows-form paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "path_resolver.h"
#include "platform/files.h"

namespace plat {
namespace {

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/') return folder + name;
    return folder + '/' + name;
}

// Renames without ever replacing a target. Where the file system has no RENAME_NOREPLACE, a hard link (which refuses
// an existing target) and the removal of the old name do the same for files.
bool RenameNoReplace(const std::string& from, const std::string& to) {
    if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return false;
    if (link(from.c_str(), to.c_str()) != 0) return false;
    if (unlink(from.c_str()) != 0) {
        int saved = errno;
        unlink(to.c_str());
        errno = saved;
        return false;
    }
    return true;
}

}  // namespace

bool Stat(std::string_view winPath, StatInfo& info) {
    detail::ResolvedPath path;
    if (!detail::ResolvePath(winPath, path)) return false;
    struct stat st;
    if (lstat(path.native.c_str(), &st) != 0) return false;
    info = StatInfo();
    if (st.st_mode & S_IWUSR) info.mode |= kStatWrite;
    if (S_ISDIR(st.st_mode)) info.mode |= kStatDirectory;
    info.size = int64_t(st.st_size);
    info.mtime = int64_t(st.st_mtim.tv_sec);
    info.atime = int64_t(st.st_atim.tv_sec);
    info.ctime = int64_t(st.st_ctim.tv_sec);
    return true;
}

bool MakeDirectory(std::string_view winPath) {
    detail::ResolvedPath path;
    if (!detail::ResolvePath(winPath, path)) return false;
    if (mkdir(path.native.c_str(), 0777) != 0) return false;
    detail::NoteCreated(path.folder, path.leaf);
    return true;
}

bool RemoveDirectory(std::string_view winPath) {
    detail::ResolvedPath path;
    if (!detail::ResolvePath(winPath, path)) return false;
    detail::ForgetFolder(path.native);  // its inode may be reused by a folder made later
    if (rmdir(path.native.c_str()) != 0) return false;
    detail::ForgetFolder(path.folder);
    return true;
}

bool DeleteFile(std::string_view winPath) {
    detail::ResolvedPath path;
    if (!detail::ResolvePath(winPath, path)) return false;
    if (unlink(path.native.c_str()) != 0) return false;
    detail::ForgetFolder(path.folder);
    return true;
}

bool RenameFile(std::string_view fromWinPath, std::string_view toWinPath) {
    detail::ResolvedPath from;
    detail::ResolvedPath to;
    if (!detail::ResolvePath(fromWinPath, from) || !detail::ResolvePath(toWinPath, to)) return false;
    std::string target = to.native;
    std::string targetLeaf = to.leaf;
    if (to.native == from.native && to.leaf != to.givenLeaf && !to.leaf.empty()) {
        // A change of case only: the target resolved to the file itself, which Windows renames to the new spelling.
        target = Join(to.folder, to.givenLeaf);
        targetLeaf = to.givenLeaf;
    }
    if (!RenameNoReplace(from.native, target)) return false;
    detail::ForgetFolder(from.folder);
    detail::NoteCreated(to.folder, targetLeaf);
    return true;
}

bool ReplaceFile(std::string_view fromWinPath, std::string_view toWinPath) {
    detail::ResolvedPath from;
    detail::ResolvedPath to;
    if (!detail::ResolvePath(fromWinPath, from) || !detail::ResolvePath(toWinPath, to)) return false;
    if (std::rename(from.native.c_str(), to.native.c_str()) != 0) return false;
    detail::ForgetFolder(from.folder);
    detail::NoteCreated(to.folder, to.leaf);
    return true;
}

bool SetReadOnly(std::string_view winPath, bool readOnly) {
    detail::ResolvedPath path;
    if (!detail::ResolvePath(winPath, path)) return false;
    struct stat st;
    if (stat(path.native.c_str(), &st) != 0) return false;
    mode_t mode = st.st_mode & 07777;
    mode = readOnly ? (mode & ~mode_t(S_IWUSR)) : (mode | S_IWUSR);
    return chmod(path.native.c_str(), mode) == 0;
}

}  // namespace plat
