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
    // Both clocks count the same time: over a sleep their differences agree to within a millisecond or two.
    const uint64_t ms0 = plat::TimeMs64(), ns0 = plat::PerfCounter();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const uint64_t ns1 = plat::PerfCounter(), ms1 = plat::TimeMs64();
    EXPECT_GE(ns1 - ns0, 50000000u);
    const int64_t drift = int64_t(ms1 - ms0) - int64_t((ns1 - ns0) / 1000000u);
    EXPECT_LE(drift, 2);
    EXPECT_GE(drift, -2);
}

TEST(Clock, TimeGetTimeIsTheLow32Bits) {
    const uint64_t before = plat::TimeMs64();
    const uint32_t t = timeGetTime();
    const uint64_t after = plat::TimeMs64();
    EXPECT_LE(uint32_t(t - uint32_t(before)), uint32_t(after - before));
}

}  // namespace
