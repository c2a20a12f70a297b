// The crash report: guarded threads write one plain-text report, "errorlog.txt" beside the program, when they fault,
// and the process then ends with the signal (so a core dump is possible).
//
// This source is compiled into each library that guards threads (Tolvane, Sprell); every copy has its own once-only
// flag, its own guard state and its own signal handler. A handler writes a report only for a thread guarded by its own
// library and otherwise hands the signal to the handler it replaced, so two libraries share the process's signal table.
#pragma once

#include <csignal>
#include <cstdint>

namespace netcrash {

// Puts the calling thread under the guard for the object's lifetime: installs the library's handlers (once), gives the
// thread an alternate signal stack (so a stack overflow can be reported), records its stack bounds and the name the
// report shows ("CMainServer::WorkThread"). Guards nest: an inner guard shows its name until it ends, then the outer
// one's (the chat routing names itself around one call this way). Not copyable; construct and destroy on one thread.
class CCrashGuard {
public:
    explicit CCrashGuard(const char* threadName);
    ~CCrashGuard();
    CCrashGuard(const CCrashGuard&) = delete;
    CCrashGuard& operator=(const CCrashGuard&) = delete;

private:
    const char* m_pPreviousName;
    bool m_OwnsStack;
};

// Whether the report carries the stack dump (default on). The dump can hold whatever the thread had on its stack
// (account data included), so a host may switch it off. Thread-safe.
void SetStackDumpEnabled(bool enabled);

// Writes the report for a fault described by the signal and its context on the calling thread, under threadName,
// when this library has written none before (the once-only flag is taken even when the file cannot be opened).
// Async-signal-safe: no allocation, no stdio. Returns 0 (the fault goes on). For the handlers and for tests.
int ReportThreadException(int signal, const siginfo_t* info, const void* ucontext, const char* threadName);

// The name of the calling thread's innermost guard, nullptr when it runs unguarded.
const char* CurrentGuardName();

// The file the report is appended to: the program's folder + "errorlog.txt".
const char* ReportPath();

}  // namespace netcrash
