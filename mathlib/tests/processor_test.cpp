// Processor detection: the record against /proc/cpuinfo on this machine, and every counting and feature rule on
// faked processors.
#include "mathlib/processor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "../src/mathinternal.h"
#include "fake_cpu.h"
#include "platform/clock.h"

namespace {

struct CpuInfoFile {
    std::set<std::string> flags;
    std::string vendor;
    int processors = 0;
};

CpuInfoFile ReadProcCpuinfo() {
    CpuInfoFile r;
    std::ifstream in("/proc/cpuinfo");
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) {
            continue;
        }
        std::string key = line.substr(0, colon);
        key.erase(key.find_last_not_of(" \t") + 1);
        const std::string value = colon + 2 <= line.size() ? line.substr(colon + 2) : "";
        if (key == "processor") {
            ++r.processors;
        } else if (key == "vendor_id" && r.vendor.empty()) {
            r.vendor = value;
        } else if (key == "flags" && r.flags.empty()) {
            std::istringstream words(value);
            for (std::string w; words >> w;) {
                r.flags.insert(w);
            }
        }
    }
    return r;
}

}  // namespace

TEST(ProcessorInfo, AgreesWithProcCpuinfo) {
    const CpuInfoFile cpu = ReadProcCpuinfo();
    ASSERT_GT(cpu.processors, 0);
    const ProcessorInfo* pi = GetProcessorInfo();
    ASSERT_EQ(pi->size, int32_t(sizeof(ProcessorInfo)));

    const struct {
        const char* flag;
        uint8_t bit;
    } map[] = {{"tsc", PROCESSOR_RDTSC}, {"cmov", PROCESSOR_CMOV},   {"pat", PROCESSOR_FCMOV}, {"sse", PROCESSOR_SSE},
               {"sse2", PROCESSOR_SSE2}, {"3dnow", PROCESSOR_3DNOW}, {"mmx", PROCESSOR_MMX}};
    for (const auto& m : map) {
        EXPECT_EQ((pi->features & m.bit) != 0, cpu.flags.count(m.flag) != 0) << m.flag;
    }
    EXPECT_EQ(pi->features & 0x80, 0);
    EXPECT_STREQ(pi->vendor, cpu.vendor.c_str());
    // No current processor passes the hyper-threading rule (family 0xF or an extended family), so both counts are
    // the operating system's.
    EXPECT_FALSE(HasHyperThreading());
    EXPECT_EQ(pi->physicalProcessors, std::min(cpu.processors, 255));
    EXPECT_EQ(pi->logicalProcessors, std::min(cpu.processors, 255));
    // A quarter second by two clocks that both run on CLOCK_MONOTONIC: 1000 give or take the millisecond timer's
    // resolution. The millisecond readings of a measurement lie between two readings taken around it, so a
    // measurement can never exceed four times that span, however busy the machine. A busy machine can stall the
    // thread inside a measurement, though, so the record is filled anew until one fill lands near 1000; a quiet
    // machine needs one.
    bool nearThousand = false;
    int64_t closest = pi->clock;
    for (int i = 0; i < 40 && !nearThousand; ++i) {
        SetProcessorProbeForTesting(nullptr);  // empties the record: the next call measures again
        const uint64_t before = plat::TimeMs64();
        pi = GetProcessorInfo();
        const uint64_t after = plat::TimeMs64();
        ASSERT_GT(pi->clock, 0);
        ASSERT_LE(uint64_t(pi->clock), 4 * (after - before));
        if (std::llabs(pi->clock - 1000) < std::llabs(closest - 1000)) {
            closest = pi->clock;
        }
        nearThousand = std::llabs(pi->clock - 1000) <= 8;
    }
    EXPECT_TRUE(nearThousand) << "closest of 40 measurements: " << closest;
    // The free function measures the same way.
    const uint64_t before = plat::TimeMs64();
    const int64_t again = MeasureClockSpeed();
    EXPECT_LE(uint64_t(again), 4 * (plat::TimeMs64() - before));
    EXPECT_GT(again, 0);
    EXPECT_EQ(GetProcessorInfo(), pi);
}

TEST(ProcessorInfo, ClockReadingsWrapModulo32Bits) {
    EXPECT_EQ(ClockValueFromTimerReadings(1000, 1250), 1000);
    EXPECT_EQ(ClockValueFromTimerReadings(0xFFFFFF80u, 0x0000007Au), 250 * 4);
}

TEST(ProcessorInfo, FakedProcessors) {
    using namespace fakecpu;
    constexpr uint32_t kAllEdx1 = (1u << 4) | (1u << 15) | (1u << 16) | (1u << 23) | (1u << 25) | (1u << 26);
    constexpr uint32_t kHt = 1u << 28;
    struct Case {
        const char* name;
        FakeCpu cpu;
        uint8_t features, logical, physical;
        const char* vendor;
        bool asks80000001;
    };
    const FakeLeaf intel0 = {0, 0x16, kIntelB, kIntelC, kIntelD};
    const FakeLeaf amd0 = {0, 0x10, kAmdB, kAmdC, kAmdD};
    auto intelHt = [&](uint32_t perPackage, uint32_t count, uint32_t eax1 = 0xF29) {
        return FakeCpu{{intel0, {1, eax1, perPackage << 16, 0, kAllEdx1 | kHt}, {0x80000000u, 0x80000008u, 0, 0, 0}},
                       false,
                       count,
                       1000};
    };
    const Case cases[] = {
        {"current Intel, family 6: the HT bit alone is not enough",
         {{intel0, {1, 0x000906EA, 16u << 16, 0, kAllEdx1 | kHt}, {0x80000000u, 0x80000008u, 0, 0, 0}}, false, 4, 1000},
         0x5F,
         4,
         4,
         "GenuineIntel",
         true},
        {"two per package, count 4", intelHt(2, 4), 0x5F, 4, 2, "GenuineIntel", true},
        {"two per package, count 3", intelHt(2, 3), 0x5F, 2, 1, "GenuineIntel", true},
        {"extended family bits count as hyper-threading family", intelHt(2, 4, 0x00100F29), 0x5F, 4, 2, "GenuineIntel",
         true},
        {"count below the per-package count", intelHt(4, 2), 0x5F, 1, 1, "GenuineIntel", true},
        {"per-package count 0 taken as 1", intelHt(0, 4), 0x5F, 4, 4, "GenuineIntel", true},
        {"one processor without hyper-threading",
         {{amd0, {1, 0xF29, 2u << 16, 0, kAllEdx1 | kHt}}, false, 1, 1000},
         0x5F,
         1,
         1,
         "AuthenticAMD",
         false},
        {"AMD with 3DNow",
         {{amd0, {1, 0x600, 0, 0, 0}, {0x80000000u, 0x80000001u, 0, 0, 0}, {0x80000001u, 0, 0, 0, 0x80000000u}},
          false,
          2,
          1000},
         0x20,
         2,
         2,
         "AuthenticAMD",
         true},
        {"highest extended function exactly 0x80000000: 0x80000001 never asked",
         {{amd0, {0x80000000u, 0x80000000u, 0, 0, 0}, {0x80000001u, 0, 0, 0, 0xFFFFFFFFu}}, false, 2, 1000},
         0x00,
         2,
         2,
         "AuthenticAMD",
         false},
        {"every EDX bit set: bit 7 stays clear",
         {{amd0,
           {1, 0x600, 0, 0, 0xFFFFFFFFu},
           {0x80000000u, 0x80000001u, 0, 0, 0},
           {0x80000001u, 0, 0, 0, 0xFFFFFFFFu}},
          false,
          2,
          1000},
         0x7F,
         2,
         2,
         "AuthenticAMD",
         true},
        {"counts above 255 saturate", {{amd0}, false, 1000, 1000}, 0x00, 255, 255, "AuthenticAMD", false},
        {"no CPUID", {{}, true, 6, 1000}, 0x00, 6, 6, "Generic_x86", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Install(c.cpu);
        const ProcessorInfo* pi = GetProcessorInfo();
        EXPECT_EQ(pi->size, int32_t(sizeof(ProcessorInfo)));
        EXPECT_EQ(pi->features, c.features);
        EXPECT_EQ(pi->logicalProcessors, c.logical);
        EXPECT_EQ(pi->physicalProcessors, c.physical);
        EXPECT_STREQ(pi->vendor, c.vendor);
        EXPECT_EQ(pi->clock, 1000);
        EXPECT_EQ(g_Asked.count(0x80000001u) != 0, c.asks80000001);
        // A second call returns the record as it is, without a new measurement.
        EXPECT_EQ(GetProcessorInfo(), pi);
        EXPECT_EQ(g_ClockCalls, 1);
    }
    Uninstall();
}
