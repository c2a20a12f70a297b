// The launcher's process services: command lines split and joined by the Windows rules, starting a program, the
// inheritable handle to the own process that a child waits on, the "is the game running" check, and the
// single-instance lock. All functions are thread-safe.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace lplat {

// Splits a command text into arguments as Windows programs do: blanks and tabs separate arguments outside double
// quotes; a quote toggles quoting; 2n backslashes before a quote give n backslashes and a toggling quote, 2n+1 give
// n backslashes and a literal quote; "" inside quotes is a literal quote; other backslashes are literal.
std::vector<std::string> SplitCommandLine(std::string_view text);

// Joins arguments into one command text that SplitCommandLine gives back unchanged (quoting where needed).
std::string JoinCommandLine(const std::vector<std::string>& args);

// Starts the program named by the first argument of the command text (a Windows-form path, converted at the call),
// with every argument of the text. The child inherits the standard three descriptors and keepFd (>= 0; its
// close-on-exec flag is cleared for the child only); the launcher's other descriptors are close-on-exec. Returns the child's process id, or -1 (the program does not
// exist or cannot be run). The caller may wait for the child with waitpid.
pid_t Spawn(std::string_view commandText, int keepFd = -1);
// The same with several kept descriptors (negative ones are skipped) and entries ("NAME=value") added to the
// child's environment.
pid_t Spawn(std::string_view commandText, std::initializer_list<int> keepFds,
            const std::vector<std::string>& extraEnvironment);

// An inheritable handle to the own process: a pidfd that becomes readable when this process ends. Its decimal number
// goes on a child's command line. -1 when pidfds are not available. Each call opens a new one; the caller closes it.
int SelfHandle();

// True when pidfds work (the hand-over needs them).
bool SystemSupported();

// Waits until the process behind an inherited handle ends or timeoutMs passes (-1: forever). A number that is not an
// inherited pidfd (0, stdin, a stray descriptor, a non-number) returns at once. True when the process has ended or the
// number is no handle; false on time-out.
bool WaitProcessEnd(int handle, int timeoutMs = -1);

// True when a process whose name (its /proc comm or the file name of its program) equals name without regard to
// ASCII case is running, this process aside.
bool IsProcessRunning(std::string_view name);

// The single-instance lock: an abstract socket "\0brackwind/<uid>/<name>", close-on-exec, released when the process
// ends. The owner may be asked to come to the front by a second copy.
class CSingleInstance {
public:
    CSingleInstance() = default;
    ~CSingleInstance();
    CSingleInstance(const CSingleInstance&) = delete;
    CSingleInstance& operator=(const CSingleInstance&) = delete;

    // Takes the lock. False when another process holds it (then SignalOwner reaches that process).
    bool Acquire(std::string_view name);
    // Asks the owner of the name to come to the front. True when the request was delivered.
    static bool SignalOwner(std::string_view name);
    // The owner's side: waits up to timeoutMs for a request (0: only looks) and takes it. True when one came.
    bool TakeRaiseRequest(int timeoutMs);
    // The listening descriptor, for a main loop to watch (-1 when not owned).
    int Descriptor() const { return m_fd; }

private:
    int m_fd = -1;
};

}  // namespace lplat
