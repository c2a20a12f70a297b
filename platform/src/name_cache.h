// Internal to the platform layer: the folder name cache that the path resolution asks, and that watches the folders
// it holds so that what it answers is current without a system call per look-up.
#pragma once

#include <sys/stat.h>

#include <string>

namespace plat::detail {

// The name on disk that matches `name` ignoring ASCII case in the folder `folder` (whose stat is `folderStat`), or
// empty when there is none; several tells that the folder holds more than one variant (the first by byte order is
// returned). Reads the folder when its cached names cannot be trusted.
std::string FindCaseVariant(const std::string& folder, const struct stat& folderStat, const std::string& name,
                            bool& several);

// For a native path spelled as given (see ExactNativePath): rewrites it to the spelling on disk when the cache knows
// only another spelling exists; false with ENOENT when the cache knows nothing by that name exists; true, the path
// left as it is, when the cache knows it exists as spelled or knows nothing.
bool ApplyKnownSpelling(std::string& nativePath);

}  // namespace plat::detail
