// Helpers shared by the tool library's source files.
#pragma once

#include <string>

namespace cmdlib_detail {

// The current folder as the system reports it ("/home/user/game"), or "" when it cannot be read.
std::string CurrentFolder();

// The C library's text for an error number.
std::string ErrorText(int error);

// The C library's atol with a 32-bit long: white space skipped, an optional sign, decimal digits; saturating.
int AtoL32(const char* text);

// The spew log file of SetSpewFunctionLogFile: writes the text and flushes (nothing when none is open); closes and
// forgets it.
void WriteSpewLog(const char* text);
void CloseSpewLog();

// The search for the Engine library's own file ("libEngine.so") from startFolder up through its parents; nothing
// calls it. 1 with the folder (ending in '/') in folder, else 0.
int FindEngineLibraryFolder(const char* startFolder, char* folder, int folderSize);

}  // namespace cmdlib_detail
