// Test helper: how many threads this process has, as /proc/self/task lists them.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

inline int ThreadCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

// The thread count once it is `expected`, or as it stands after `limitMs`. A joined thread can stay listed for a
// moment after its join returned (the kernel wakes the joiner before it removes the thread's entry), longer on a
// loaded machine, so a count taken right after a join or a release may be high by the threads just ended.
inline int ThreadCountSettledAt(int expected, int limitMs = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int count = ThreadCount();
    while (count != expected && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        count = ThreadCount();
    }
    return count;
}
