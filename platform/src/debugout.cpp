// The debugger-output sink and the tracer check.
#include "platform/debugout.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace plat {

namespace {

// Debug text goes to the registered sink, or to stderr when none is set and ORIBANE_DEBUG exists;
// the tracer check separately reads procfs.
std::atomic<DebugSink> g_sink{nullptr};

std::mutex& StderrLock() {
    static std::mutex s;
    return s;
}

}  // namespace

void DebugOutput(const char* text) {
    if (!text) return;
    // One load serves both test and call, so a concurrent SetDebugSink(nullptr) cannot make this
    // call null.
    if (DebugSink sink = g_sink.load(std::memory_order_acquire)) {
        sink(text);
        return;
    }
    // Only presence counts: an empty value also enables output.
    if (!std::getenv("ORIBANE_DEBUG")) return;
    std::lock_guard<std::mutex> lock(StderrLock());
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void SetDebugSink(DebugSink sink) {
    g_sink.store(sink, std::memory_order_release);
}

bool IsDebuggerPresent() {
    FILE* f = std::fopen("/proc/self/status", "re");
    if (!f) return false;
    char line[256];
    long tracer = 0;
    while (std::fgets(line, sizeof(line), f)) {
        if (std::strncmp(line, "TracerPid:", 10) == 0) {
            // strtol skips the whitespace after the ten-character label: "TracerPid:\t42" gives
            // 42, and 0 means untraced.
            tracer = std::strtol(line + 10, nullptr, 10);
            break;
        }
    }
    std::fclose(f);
    return tracer != 0;
}

}  // namespace plat
