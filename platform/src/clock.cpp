// Monotonic clocks.
#include "platform/clock.h"

#include <ctime>

namespace plat {

// Derives the millisecond and fine counters from one monotonic nanosecond reading, so they share
// an origin.
static uint64_t MonotonicNs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

uint64_t TimeMs64() {
    return MonotonicNs() / 1000000u;
}
uint64_t PerfCounter() {
    return MonotonicNs();
}
uint64_t PerfFrequency() {
    return 1000000000u;
}

}  // namespace plat

uint32_t timeGetTime() {
    // Unsigned 32-bit subtraction still gives the elapsed time across the wrap: 5 - 0xFFFFFFFB is
    // 10.
    return uint32_t(plat::TimeMs64());
}
