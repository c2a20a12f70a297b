// A faked processor for the tests: CPUID answers from a small table of leaves, a processor count and a clock value,
// installed through SetProcessorProbeForTesting. Records which functions were asked.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "mathlib/processor.h"

struct FakeLeaf {
    uint32_t function, eax, ebx, ecx, edx;
};

struct FakeCpu {
    std::vector<FakeLeaf> leaves;
    bool cpuidFaults = false;
    uint32_t processorCount = 4;
    int64_t clock = 1000;
};

namespace fakecpu {

inline const FakeCpu* g_Current = nullptr;
inline std::set<uint32_t> g_Asked;
inline int g_ClockCalls = 0;

inline bool Cpuid(uint32_t function, uint32_t& a, uint32_t& b, uint32_t& c, uint32_t& d) {
    g_Asked.insert(function);
    if (g_Current->cpuidFaults) {
        return false;
    }
    a = b = c = d = 0;
    for (const FakeLeaf& l : g_Current->leaves) {
        if (l.function == function) {
            a = l.eax, b = l.ebx, c = l.ecx, d = l.edx;
        }
    }
    return true;
}
inline uint32_t Count() {
    return g_Current->processorCount;
}
inline int64_t Clock() {
    ++g_ClockCalls;
    return g_Current->clock;
}
inline const ProcessorProbe kProbe = {Cpuid, Count, Clock};

// Installs cpu (which must outlive its use) and empties the processor record.
inline void Install(const FakeCpu& cpu) {
    g_Current = &cpu;
    g_Asked.clear();
    g_ClockCalls = 0;
    SetProcessorProbeForTesting(&kProbe);
}
inline void Uninstall() {
    SetProcessorProbeForTesting(nullptr);
}

// "GenuineIntel" in EBX, EDX, ECX.
constexpr uint32_t kIntelB = 0x756E6547, kIntelD = 0x49656E69, kIntelC = 0x6C65746E;
// "AuthenticAMD".
constexpr uint32_t kAmdB = 0x68747541, kAmdD = 0x69746E65, kAmdC = 0x444D4163;

// EDX bits of function 1 for a features byte, and the leaves that make a processor of those features.
inline uint32_t Edx1(uint8_t features) {
    uint32_t d = 0;
    if (features & PROCESSOR_RDTSC) d |= 1u << 4;
    if (features & PROCESSOR_CMOV) d |= 1u << 15;
    if (features & PROCESSOR_FCMOV) d |= 1u << 16;
    if (features & PROCESSOR_MMX) d |= 1u << 23;
    if (features & PROCESSOR_SSE) d |= 1u << 25;
    if (features & PROCESSOR_SSE2) d |= 1u << 26;
    return d;
}
inline FakeCpu WithFeatures(uint8_t features) {
    FakeCpu cpu;
    cpu.leaves = {{0, 1, kAmdB, kAmdC, kAmdD},
                  {1, 0x00600F12, 0, 0, Edx1(features)},
                  {0x80000000u, 0x80000001u, 0, 0, 0},
                  {0x80000001u, 0, 0, 0, (features & PROCESSOR_3DNOW) ? 0x80000000u : 0u}};
    return cpu;
}

}  // namespace fakecpu
