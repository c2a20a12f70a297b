// The plain C exports of Tolvane, the server core library. All are thread-safe.
#pragma once

#include "base/tolvane_api.h"

extern "C" {

// Stores one process-wide number (the fronts set 1 for the data server, 2 for the login server) and returns it.
// Nothing in the core reads it.
TOLVANE_API int SetServerType(int value);
TOLVANE_API int GetServerType();

// Formats one line (printf style, cut to 1023 bytes), adds "\n" and appends it to the file (a Windows-form path, text
// mode, so the line ends in CR LF). Nothing happens when the file cannot be opened.
TOLVANE_API void DebugFileOut(const char* fileName, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Writes the allocator's size-class report to Tolvane's log.
TOLVANE_API void ReportNetBaseMemory();

// The worker pool's counters: workers running a task now, thread records, queued tasks. Nothing in the kit starts
// the pool, so all three read 0 unless a host does.
TOLVANE_API int GetWorkPoolNum();
TOLVANE_API int GetCurPoolNum();
TOLVANE_API int GetTaskListNum();

// Whether Tolvane's crash report carries the stack dump (1, the default) or leaves it out (0): the dump holds whatever
// the faulting thread had on its stack, account data included.
TOLVANE_API void SetTolvaneCrashStackDump(int enabled);

}  // extern "C"
