#include "platform/clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

TEST(Clock, MonotonicAndConsistent) {
    EXPECT_EQ(plat::PerfFrequency(), 1000000000u);
    uint64_t lastMs = plat::TimeMs64(), lastNs = plat::PerfCounter();
    for (int i = 0; i < 100000; ++i) {
        uint64_t ms = plat::TimeMs64(), ns = plat::PerfCounter();
        ASSERT_GE(ms, lastMs);
        ASSERT_GE(ns, lastNs);
        lastMs = ms;
        lastNs = ns;
    }
    // Both clocks count the same time. Each clock's span over a sleep is bracketed by the other's: the millisecond
    // readings lie between the outer pair of fine readings and around the inner pair, so the bracket holds however
    // long the thread is stalled between readings, while a clock of another rate or unit falls outside it.
    const uint64_t outer0 = plat::PerfCounter(), ms0 = plat::TimeMs64(), inner0 = plat::PerfCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t inner1 = plat::PerfCounter(), ms1 = plat::TimeMs64(), outer1 = plat::PerfCounter();
    EXPECT_GE(inner1 - inner0, 50000000u);
    // Whole milliseconds: each millisecond reading is cut down, so a span may lose or gain less than one.
    EXPECT_LE(ms1 - ms0, (outer1 - outer0) / 1000000u + 1);
    EXPECT_GE(ms1 - ms0 + 1, (inner1 - inner0) / 1000000u);
}

TEST(Clock, TimeGetTimeIsTheLow32Bits) {
    const uint64_t before = plat::TimeMs64();
    const uint32_t t = timeGetTime();
    const uint64_t after = plat::TimeMs64();
    EXPECT_LE(uint32_t(t - uint32_t(before)), uint32_t(after - before));
}

}  // namespace
