// Internal to the launcher: Windows-form path texts, double-byte aware (a GBK trail byte 0x5C is not a separator).
#pragma once

#include <string>
#include <string_view>

namespace lpath {

bool IsSeparator(char c);
// Position of the last separator, or npos.
size_t LastSeparator(std::string_view path);
// Every '/' turned into '\'.
std::string ToBackslashes(std::string_view path);
// Trailing white space cut, then trailing separators.
std::string_view TrimTrail(std::string_view text);
// Trimmed (TrimTrail), then leading white space and leading backslashes cut.
std::string CleanEntryName(std::string_view name);
// The part after the last separator (the name and extension).
std::string_view FileNamePart(std::string_view path);
// folder + '\' + name (no doubled separator).
std::string Join(std::string_view folder, std::string_view name);
// A full path: a relative path is put after the current folder. Separators become '\'.
std::string FullPath(std::string_view path);
bool IsAbsolute(std::string_view path);
// The text with ASCII capitals lowered, the trail bytes of double-byte characters left alone: a key for comparing
// names with ASCII case ignored.
std::string FoldCase(std::string_view text);
// Whether path begins with the folder (ASCII case ignored) at a component boundary.
bool StartsWithFolder(std::string_view path, std::string_view folder);
// Whether the name may become a file below an extraction folder: not empty, not absolute, no ':' (drive letters), no
// ".." component, no NUL, shorter than limit bytes.
bool IsSafeRelativeName(std::string_view name, size_t limit);

}  // namespace lpath
