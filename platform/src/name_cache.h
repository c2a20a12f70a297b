// Internal to the platform layer: the folder name cache that the path resolution asks, and that watches the folders
// it holds so that what it answers is current without a system call per look-up.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace plat {
class SearchFolder;
class SearchName;
}  // namespace plat

namespace plat::detail {

// The name on disk that matches `name` ignoring ASCII case in the folder `folder` (whose stat is `folderStat`), or
// empty when there is none; several tells that the folder holds more than one variant (the first by byte order is
// returned). Reads the folder when its cached names cannot be trusted.
std::string FindCaseVariant(const std::string& folder, const struct stat& folderStat, const std::string& name,
                            bool& several);

// For a native path spelled as given (see ExactNativePath): rewrites it to the spelling on disk when the cache knows
// only another spelling exists; false with ENOENT when the cache knows nothing by that name exists; true, the path
// left as it is, when the cache knows it exists as spelled or knows nothing. A spelling the cache knows on disk is
// given without reading the changes reported (the open that follows proves it); unproven then tells the caller to
// call CatchUpNow and ask again should that open fail. A miss is answered only from names caught up with the changes.
bool ApplyKnownSpelling(std::string& nativePath, bool& unproven);

// What the cache tells of a name in a search folder (see files.h).
enum class InFolder {
    kOpen,     // open `path` (the folder's native form joined with the name as the cache knows it on disk)
    kMissing,  // nothing by that name, caught up with the changes reported
    kUnknown,  // the cache cannot tell: open the ordinary way
};
// The first of the folders whose answer is not kMissing (its index, with the answer and, for kOpen, the path), or
// count when the cache knows the name missing from every one. The folders are asked under one hold of the cache's
// lock, and a miss reads the changes reported at most once for all of them.
size_t FindInSearchFolders(SearchFolder* const* folders, size_t count, const SearchName& name, char* path,
                           size_t capacity, InFolder& answer);

}  // namespace plat::detail
