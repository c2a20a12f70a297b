// The tool library's file functions and the spew log file, over the file system.
#include "cmdlib_internal.h"
#include "engine/cmdlib.h"

namespace cmdlib_detail {

void WriteSpewLog(const char* /*text*/) {}

void CloseSpewLog() {}

}  // namespace cmdlib_detail
