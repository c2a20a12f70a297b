// Clocks. All are monotonic (CLOCK_MONOTONIC) and thread-safe.
#pragma once

#include <cstdint>

namespace plat {

// Milliseconds since an arbitrary start, 64-bit: never wraps.
uint64_t TimeMs64();

// The fine counter: nanoseconds since an arbitrary start, and its frequency (ticks per second, 10^9).
uint64_t PerfCounter();
uint64_t PerfFrequency();

}  // namespace plat

// The multimedia timer: milliseconds, the low 32 bits of plat::TimeMs64 (wraps after 49.7 days, as on Windows).
uint32_t timeGetTime();
