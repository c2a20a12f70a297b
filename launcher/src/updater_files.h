// Internal to the launcher: small file helpers of the updater's configuration files.
#pragma once

#include <string>

// The whole content of a file (binary); false when it cannot be read.
bool ReadWholeFile(const std::string& path, std::string& bytes);
// Writes bytes to a temporary file beside path and replaces path with it atomically and durably (a read-only old file
// is replaced too). False when any step fails; the old file is then unchanged.
bool WriteFileAtomically(const std::string& path, const std::string& bytes);
// The whole trimmed content of ftpSel.cfg (a name with blanks is read whole); false when missing.
bool ReadSavedServerName(std::string& name);
