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
// mapped, and with ENOENT when the cache knows that nothing by that name exists (no open is needed then).
bool ExactNativePath(std::string_view winPath, std::string& nativePath);

// Keep the case cache right after this layer changes a folder: a name created in it, or any other change (a delete or
// a rename away) that makes the folder's cached names unreliable.
void NoteCreated(const std::string& folder, const std::string& leaf);
void ForgetFolder(const std::string& folder);

}  // namespace plat::detail
