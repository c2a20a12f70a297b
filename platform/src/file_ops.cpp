// Stat, folders, delete, rename and the read-only attribute on Windows-form paths.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "name_cache.h"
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

void ToStatInfo(const struct stat& st, StatInfo& info) {
    info = StatInfo();
    if (st.st_mode & S_IWUSR) info.mode |= kStatWrite;
    if (S_ISDIR(st.st_mode)) info.mode |= kStatDirectory;
    info.size = int64_t(st.st_size);
    info.mtime = int64_t(st.st_mtim.tv_sec);
    info.atime = int64_t(st.st_atim.tv_sec);
    info.ctime = int64_t(st.st_ctim.tv_sec);
}

// A binary read-only stream on a native path, refused for a folder as FOpen refuses one.
FILE* OpenBinaryRead(const char* native, StatInfo& opened) {
    FILE* stream = std::fopen(native, "rbe");
    if (!stream) return nullptr;
    struct stat st;
    const bool statFailed = fstat(fileno(stream), &st) != 0;
    if (statFailed || S_ISDIR(st.st_mode)) {
        const int saved = statFailed ? errno : EISDIR;
        std::fclose(stream);
        errno = saved;
        return nullptr;
    }
    ToStatInfo(st, opened);
    return stream;
}

bool IsBinaryReadMode(const char* mode) {
    if (!mode || mode[0] != 'r') return false;
    bool binary = false;
    for (const char* c = mode + 1; *c; ++c) {
        if (*c == '+') return false;
        binary |= *c == 'b';
    }
    return binary;
}

}  // namespace

bool Stat(std::string_view winPath, StatInfo& info) {
    detail::ResolvedPath path;
    if (!detail::ResolvePath(winPath, path)) return false;
    struct stat st;
    if (lstat(path.native.c_str(), &st) != 0) return false;
    ToStatInfo(st, info);
    return true;
}

FILE* FOpenForReading(std::string_view winPath, const char* mode, StatInfo& opened) {
    if (!IsBinaryReadMode(mode)) {
        errno = EINVAL;
        return nullptr;
    }
    // As FOpen: the spelling the cache knows (or the exact one) first, then the resolution.
    std::string first;
    FILE* stream = nullptr;
    const detail::FirstTry tried = detail::TryKnownSpelling(
        winPath, first, [&](const std::string& native) { return (stream = OpenBinaryRead(native.c_str(), opened)); });
    if (tried == detail::FirstTry::kOpened) return stream;
    if (tried == detail::FirstTry::kRefused) return nullptr;
    const int firstError = errno;
    if (firstError != ENOENT && firstError != ENOTDIR) return nullptr;
    detail::ResolvedPath path;
    if (!detail::ResolvePath(winPath, path, firstError == ENOENT)) return nullptr;
    if (path.native == first) {
        errno = firstError;
        return nullptr;
    }
    return OpenBinaryRead(path.native.c_str(), opened);
}

FILE* FOpenInFolders(SearchFolder* const* folders, size_t count, const SearchName& name, StatInfo& opened,
                     size_t& index) {
    char path[4096];
    detail::InFolder answer;
    index = detail::FindInSearchFolders(folders, count, name, path, sizeof(path), answer);
    if (index == count) {
        errno = ENOENT;
        return nullptr;
    }
    if (answer == detail::InFolder::kOpen) {
        if (FILE* stream = OpenBinaryRead(path, opened)) return stream;
        // The cache's answer did not hold: the changes are read and the name opened the ordinary way.
        detail::CatchUpNow();
    }
    return nullptr;
}

FILE* FOpenInFolder(SearchFolder& folder, const SearchName& name, StatInfo& opened, bool& ordinary) {
    SearchFolder* folders[1] = {&folder};
    size_t index = 0;
    FILE* stream = FOpenInFolders(folders, 1, name, opened, index);
    ordinary = !stream && index == 0;
    return stream;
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
