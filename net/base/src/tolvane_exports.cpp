// Tolvane's plain C exports and its memory-report entry.
#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "base/tolvane.h"
#include "crashreport.h"
#include "engine/allocstats.h"
#include "platform/files.h"
#include "workpool.h"

namespace {
// Starts at 0 and is changed by SetServerType alone; the atomic lets one thread store it while
// others read.
std::atomic<int> g_ServerType{0};
}

extern "C" {

TOLVANE_API int SetServerType(int value) {
    g_ServerType.store(value);
    return value;
}

TOLVANE_API int GetServerType() {
    return g_ServerType.load();
}

// Cuts long text instead of failing. With 3000 characters, vsnprintf stores 1023 and returns 3000,
// so n becomes 1023; the newline overwrites the terminator at index 1023, and the new terminator
// takes 1024, the last element of the array.
TOLVANE_API void DebugFileOut(const char* fileName, const char* format, ...) {
    char line[1024 + 1];
    va_list args;
    va_start(args, format);
    int n = vsnprintf(line, 1024, format, args);
    va_end(args);
    if (n < 0) return;
    if (n > 1023) n = 1023;
    line[n] = '\n';
    line[n + 1] = 0;
    // The file is opened and closed within each call, so a line has left the process's own buffer
    // on return.
    FILE* file = plat::FOpen(fileName, "a");
    if (file == nullptr) return;
    fputs(line, file);
    fclose(file);
}

TOLVANE_API void ReportNetBaseMemory() {
    ReportPoolMode();
}

TOLVANE_API int GetWorkPoolNum() {
    return CWorkPool::Instance().BusyCount();
}

TOLVANE_API int GetCurPoolNum() {
    return CWorkPool::Instance().ThreadCount();
}

TOLVANE_API int GetTaskListNum() {
    return CWorkPool::Instance().TaskCount();
}

TOLVANE_API void SetTolvaneCrashStackDump(int enabled) {
    netcrash::SetStackDumpEnabled(enabled != 0);
}

TOLVANE_API void MemReport_Tolvane() {}

}  // extern "C"
