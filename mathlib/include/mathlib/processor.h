// Processor detection: what the x86 processor can do (CPUID), how many processors there are, one timing value and the
// vendor text, kept in one record per library that compiles the math library in.
//
// Thread safety: none. The first GetProcessorInfo call must finish before another thread asks; the library set-up
// makes that call on the loading thread.
#pragma once

#include <cstdint>

// Feature bits of ProcessorInfo::features. Bit 7 is never set.
enum ProcessorFeature : uint8_t {
    PROCESSOR_RDTSC = 0x01,
    PROCESSOR_CMOV = 0x02,
    PROCESSOR_FCMOV = 0x04,  // CPUID 1 EDX bit 16 (on current processors that bit means PAT)
    PROCESSOR_SSE = 0x08,
    PROCESSOR_SSE2 = 0x10,
    PROCESSOR_3DNOW = 0x20,
    PROCESSOR_MMX = 0x40,
};

// The processor record. All zero until the first GetProcessorInfo call; size then holds sizeof(ProcessorInfo), which
// marks the record as filled.
struct ProcessorInfo {
    int32_t size;
    uint8_t features;            // ProcessorFeature bits
    uint8_t logicalProcessors;   // logical processors per package × physical processors, at most 255
    uint8_t physicalProcessors;  // operating-system processor count ÷ logical processors per package, at most 255
    int64_t clock;               // MeasureClockSpeed(): about 1000 everywhere, not a frequency
    const char* vendor;          // the shared vendor buffer (GetProcessorVendorId)
};

// Runs CPUID with EAX = function and EDX = 0 (ECX is not set: only functions that ignore it are asked). True with the
// four registers stored; false when the instruction is not available (then the outputs mean nothing).
bool CallCpuid(uint32_t function, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx);

// Feature tests, each a CPUID query of its own; a failed query answers false. Has3DNow asks function 0x80000001 only
// when function 0x80000000 reports more than 0x80000000 as its highest extended function.
bool HasRDTSC();
bool HasCMOV();
bool HasFCMOV();
bool HasSSE();
bool HasSSE2();
bool Has3DNow();
bool HasMMX();

// Rewrites and returns the library's 13-byte vendor buffer: the 12 characters of CPUID function 0 (EBX, EDX, ECX) or
// "Generic_x86" without CPUID, zero-terminated.
const char* GetProcessorVendorId();

// True only for an Intel processor of the hyper-threading families (family 0xF or an extended family) whose CPUID 1
// EDX bit 28 is set.
bool HasHyperThreading();

// 1 without hyper-threading; else CPUID 1 EBX bits 16-23 (1 when that query fails). May be 0 on a faulty processor.
uint8_t GetLogicalProcessorsPerPackage();

// Four times the milliseconds that the multimedia timer moves while the fine counter moves by a quarter of a second:
// about 1000 on every machine. Spins for a quarter of a second.
int64_t MeasureClockSpeed();

// The library's processor record, filled on the first call (which spins for a quarter of a second) and only returned
// afterwards. Never null; the caller must not change it.
const ProcessorInfo* GetProcessorInfo();

// Test seam: what the record is filled from. A null member takes the real source (the processor, sysconf and
// MeasureClockSpeed). Setting a probe (or null for the real one) empties the record, so the next GetProcessorInfo
// fills it anew. The probe must outlive its use.
struct ProcessorProbe {
    bool (*cpuid)(uint32_t function, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx);
    uint32_t (*processorCount)();
    int64_t (*clock)();
};
void SetProcessorProbeForTesting(const ProcessorProbe* probe);
