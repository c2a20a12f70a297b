// nethost's entry: the command line, the event lines and the wait for the end of the run.
#include "nethost.h"

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace nethost {

// Walks the arguments in steps of two from first, so "--port 7000" is stored as "port" to "7000".
// A last name with no value fails the parse, and a name given twice keeps its later value.
bool CArgs::Parse(int argc, char** argv, int first) {
    for (int i = first; i < argc; i += 2) {
        if (strncmp(argv[i], "--", 2) != 0 || i + 1 >= argc) {
            fprintf(stderr, "nethost: expected --name value, got '%s'\n", argv[i]);
            return false;
        }
        m_Values[argv[i] + 2] = argv[i + 1];
    }
    return true;
}

std::string CArgs::Text(const std::string& name, const std::string& fallback) const {
    auto it = m_Values.find(name);
    return it == m_Values.end() ? fallback : it->second;
}

// Base 0 lets the text choose its base: "0x10" gives 16 and "010" gives 8. The fallback serves
// only an absent name; a value that is no number gives 0.
int64_t CArgs::Number(const std::string& name, int64_t fallback) const {
    auto it = m_Values.find(name);
    return it == m_Values.end() ? fallback : strtoll(it->second.c_str(), nullptr, 0);
}

void Emit(const char* format, ...) {
    static std::mutex mutex;
    char line[4096];
    va_list args;
    va_start(args, format);
    // Formatted before the lock is taken, so threads wait only for the output itself. Text beyond
    // 4095 characters is cut off.
    vsnprintf(line, sizeof(line), format, args);
    va_end(args);
    std::lock_guard<std::mutex> lock(mutex);
    // The libraries print to standard output too; an event line always starts on a line of its own.
    fprintf(stdout, "\n%s\n", line);
    fflush(stdout);
}

namespace {

volatile sig_atomic_t g_Stop = 0;

void OnSignal(int) {
    g_Stop = 1;
}

}  // namespace

void WaitForStop(const std::function<void(const std::string&)>& onLine) {
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);
    std::string pending;
    while (!g_Stop) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        // The 100 ms limit bounds how long a stop signal can go unseen when it lands between the
        // test of g_Stop and the poll. A poll broken off by a signal returns -1 and leads back to
        // that test.
        if (poll(&in, 1, 100) <= 0) continue;
        char buffer[256];
        const ssize_t n = read(STDIN_FILENO, buffer, sizeof(buffer));
        if (n <= 0) break;
        pending.append(buffer, static_cast<size_t>(n));
        size_t end;
        // One read can bring several lines or part of one; the unfinished rest stays in pending
        // for the next read, and is dropped if input ends first.
        while ((end = pending.find('\n')) != std::string::npos) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (onLine) onLine(line);
        }
    }
}

}  // namespace nethost

int main(int argc, char** argv) {
    struct Mode {
        const char* m_pName;
        int (*m_Run)(const nethost::CArgs&);
    };
    static const Mode modes[] = {
        {"peer", nethost::RunPeer},
        {"login", nethost::RunLogin},
        {"data", nethost::RunData},
        {"chat", nethost::RunChat},
        {"scene", nethost::RunScene},
        {"client", nethost::RunClient},
    };
    // Set before anything is printed, since a pipe would otherwise get full buffering.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc >= 2) {
        for (const Mode& mode : modes) {
            if (strcmp(argv[1], mode.m_pName) != 0) continue;
            nethost::CArgs args;
            if (!args.Parse(argc, argv, 2)) return 2;
            return mode.m_Run(args);
        }
    }
    fprintf(stderr, "usage: nethost <mode> [--name value]...; modes:");
    for (const Mode& mode : modes) fprintf(stderr, " %s", mode.m_pName);
    fprintf(stderr, "\n");
    return 2;
}
