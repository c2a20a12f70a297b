// Name folding of the material system: ASCII letters lower-cased; the trail byte of a GBK double-byte character is
// left alone (it may look like an upper-case letter or a backslash).
#pragma once

#include <string>

// With foldSlashes, every "\\" also becomes "/".
std::string LowerCaseName(const char* name, bool foldSlashes = false);
