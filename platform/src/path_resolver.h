// Internal to the platform layer: Windows-form path resolution and its case cache, shared by the file primitives.
#pragma once

#include <string>
#include <string_view>

namespace plat::detail {

struct ResolvedPath {
    std::string native;  // the whole native path (UTF-8, '/')
    std::string folder;  // the native folder that holds the last component ("." for the current folder)
    std::string leaf;    // the last component as found on disk, or as given when missing; empty for a root, "." or ".."
    std::string givenLeaf;  // the last component as given, in UTF-8
};

// Resolves a Windows-form path (see files.h). False, errno set, when it cannot be mapped. exactMissing tells that the
// path spelled exactly as given was just found missing, so that no call asks again.
bool ResolvePath(std::string_view winPath, ResolvedPath& out, bool exactMissing = false);

// The native path that the first try of an open creating nothing takes, decided without a system call: spelled as
// given, or as the cache knows it on disk when only another spelling exists. False, errno set, when it cannot be
// mapped, and with ENOENT when the cache knows that nothing by that name exists (no open is needed then). unproven
// tells that the spelling came from the cache without reading the changes reported (see ApplyKnownSpelling).
bool ExactNativePath(std::string_view winPath, std::string& nativePath, bool& unproven);

// Reads the changes reported for the cached folders now, whatever the look-up batch has read.
void CatchUpNow();

enum class FirstTry {
    kOpened,   // open(nativePath) succeeded
    kFailed,   // it failed, errno set: resolve further when ENOENT or ENOTDIR
    kRefused,  // no open was made, errno set: the path cannot be mapped or the cache knows nothing by that name
};
// The first try of an open creating nothing: open (true when it opened; false, errno set, when not) is called with
// ExactNativePath's answer, and should that be a spelling of the cache which the open fails to prove, once more after
// the changes reported are read. nativePath ends as the path tried last.
template <class Open>
FirstTry TryKnownSpelling(std::string_view winPath, std::string& nativePath, Open&& open) {
    bool unproven = false;
    if (!ExactNativePath(winPath, nativePath, unproven)) return FirstTry::kRefused;
    if (open(nativePath)) return FirstTry::kOpened;
    if (!unproven) return FirstTry::kFailed;
    CatchUpNow();
    if (!ExactNativePath(winPath, nativePath, unproven)) return FirstTry::kRefused;
    return open(nativePath) ? FirstTry::kOpened : FirstTry::kFailed;
}

// Keep the case cache right after this layer changes a folder: a name created in it, or any other change (a delete or
// a rename away) that makes the folder's cached names unreliable.
void NoteCreated(const std::string& folder, const std::string& leaf);
void ForgetFolder(const std::string& folder);

}  // namespace plat::detail
