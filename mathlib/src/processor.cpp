// Processor detection: CPUID feature bits, processor counts, the timing value and the vendor text.
#include "mathlib/processor.h"

#include <unistd.h>

#include <cstring>

#include "mathinternal.h"
#include "platform/clock.h"

namespace {

ProcessorInfo g_ProcessorInfo;  // zero until the first GetProcessorInfo call
// Twelve characters of vendor text and a terminating zero.
char g_Vendor[13];
// Not owned: the probe must outlive its use here. Null, or a null member, selects the real source.
const ProcessorProbe* g_Probe = nullptr;

// Returns false on processors of other architectures and leaves the outputs unwritten, so callers
// test the result before reading them.
bool RealCpuid(uint32_t function, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx) {
#if defined(__x86_64__) || defined(__i386__)
    uint32_t a, b, c, d;
    // ECX is left as it is: only functions that ignore it are asked.
    asm volatile("cpuid" : "=a"(a), "=b"(b), "=c"(c), "=d"(d) : "a"(function), "d"(0u));
    eax = a;
    ebx = b;
    ecx = c;
    edx = d;
    return true;
#else
    (void)function, (void)eax, (void)ebx, (void)ecx, (void)edx;
    return false;
#endif
}

uint32_t RealProcessorCount() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // sysconf returns −1 on failure, which counts as one processor.
    return n > 0 ? uint32_t(n) : 1u;
}

bool EdxBit(uint32_t function, int bit) {
    uint32_t a, b, c, d;
    if (!CallCpuid(function, a, b, c, d)) {
        return false;
    }
    return (d >> bit) & 1u;
}

uint8_t Saturate8(uint32_t v) {
    return v > 255 ? 255 : uint8_t(v);
}

}  // namespace

// The factor 4 scales a quarter of a second to a whole one. Readings of 0xFFFFFFF0 and 234 differ
// by 250 across the wrap and give 1000.
int64_t ClockValueFromTimerReadings(uint32_t first, uint32_t second) {
    // Subtracted modulo 2^32, so a wrap of the multimedia timer between the readings still gives the elapsed time.
    return int64_t(uint32_t(second - first)) * 4;
}

bool CallCpuid(uint32_t function, uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx) {
    if (g_Probe && g_Probe->cpuid) {
        return g_Probe->cpuid(function, eax, ebx, ecx, edx);
    }
    return RealCpuid(function, eax, ebx, ecx, edx);
}

bool HasRDTSC() {
    return EdxBit(1, 4);
}
bool HasCMOV() {
    return EdxBit(1, 15);
}
bool HasFCMOV() {
    return EdxBit(1, 16);
}
bool HasSSE() {
    return EdxBit(1, 25);
}
bool HasSSE2() {
    return EdxBit(1, 26);
}
bool HasMMX() {
    return EdxBit(1, 23);
}

bool Has3DNow() {
    uint32_t a, b, c, d;
    // Function 0x80000000 returns the highest extended function in EAX; 0x80000001 may be asked
    // only if that is larger.
    if (!CallCpuid(0x80000000u, a, b, c, d) || a <= 0x80000000u) {
        return false;
    }
    return EdxBit(0x80000001u, 31);
}

// The text sits in one shared buffer that each call rewrites. The registers hold it in the order
// EBX, EDX, ECX, and the clearing supplies the final zero in both branches.
const char* GetProcessorVendorId() {
    std::memset(g_Vendor, 0, sizeof(g_Vendor));
    uint32_t a, b, c, d;
    if (CallCpuid(0, a, b, c, d)) {
        std::memcpy(g_Vendor + 0, &b, 4);  // little-endian: low byte first
        std::memcpy(g_Vendor + 4, &d, 4);
        std::memcpy(g_Vendor + 8, &c, 4);
    } else {
        std::memcpy(g_Vendor, "Generic_x86", 11);
    }
    return g_Vendor;
}

bool HasHyperThreading() {
    uint32_t a0, b0, c0, d0, a1, b1, c1, d1;
    if (!CallCpuid(0, a0, b0, c0, d0) || !CallCpuid(1, a1, b1, c1, d1)) {
        return false;
    }
    // The flag below counts only for the vendor whose identification text these three values
    // match.
    if (b0 != 0x756E6547u || d0 != 0x49656E69u || c0 != 0x6C65746Eu) {
        return false;
    }
    // Passes a family field of 15 or any of bits 20 to 23. A signature of 0xF29 has family 15 and
    // passes; 0x6F6 has family 6 and fails.
    const bool family = ((a1 >> 8) & 0xFu) == 0xFu || (a1 & 0x00F00000u) != 0;
    return family && ((d1 >> 28) & 1u);
}

uint8_t GetLogicalProcessorsPerPackage() {
    if (!HasHyperThreading()) {
        return 1;
    }
    uint32_t a, b, c, d;
    if (!CallCpuid(1, a, b, c, d)) {
        return 1;
    }
    return uint8_t((b >> 16) & 0xFFu);
}

// Busy-waits for a quarter of a second on the performance counter and returns the multimedia
// timer's advance × 4. With a timer in milliseconds that is about 1000, whatever the processor's
// frequency.
int64_t MeasureClockSpeed() {
    const int64_t start = int64_t(plat::PerfCounter());
    const int64_t quarter = int64_t(plat::PerfFrequency()) >> 2;
    const uint32_t first = timeGetTime();
    while (int64_t(plat::PerfCounter()) - start < quarter) {
    }
    const uint32_t second = timeGetTime();
    return ClockValueFromTimerReadings(first, second);
}

const ProcessorInfo* GetProcessorInfo() {
    ProcessorInfo& pi = g_ProcessorInfo;
    // A filled-in size marks the cached result as present, so detection and its timing wait run
    // only on the first call.
    if (pi.size == int32_t(sizeof(ProcessorInfo))) {
        return &pi;
    }
    pi = ProcessorInfo{};
    pi.size = int32_t(sizeof(ProcessorInfo));
    pi.clock = (g_Probe && g_Probe->clock) ? g_Probe->clock() : MeasureClockSpeed();

    // A processor that claims hyper-threading with 0 logical processors per package counts as 1, so the division
    // below is defined.
    uint32_t perPackage = GetLogicalProcessorsPerPackage();
    if (perPackage == 0) {
        perPackage = 1;
    }
    const uint32_t count = (g_Probe && g_Probe->processorCount) ? g_Probe->processorCount() : RealProcessorCount();
    // Counts beyond what 8 bits hold saturate at 255 instead of wrapping.
    pi.physicalProcessors = Saturate8(count / perPackage);
    // With 8 processors and 2 per package this gives 4 physical and 8 logical. With 1 and 2 the
    // division gives 0, and the branch below sets both to 1.
    pi.logicalProcessors = Saturate8(perPackage * pi.physicalProcessors);
    if (pi.physicalProcessors == 0) {
        pi.physicalProcessors = 1;
        pi.logicalProcessors = 1;
    }

    auto setBit = [&pi](uint8_t bit, bool on) { pi.features = on ? (pi.features | bit) : (pi.features & ~bit); };
    setBit(PROCESSOR_RDTSC, HasRDTSC());
    setBit(PROCESSOR_CMOV, HasCMOV());
    setBit(PROCESSOR_FCMOV, HasFCMOV());
    setBit(PROCESSOR_MMX, HasMMX());
    setBit(PROCESSOR_SSE, HasSSE());
    setBit(PROCESSOR_SSE2, HasSSE2());
    setBit(PROCESSOR_3DNOW, Has3DNow());
    pi.vendor = GetProcessorVendorId();
    return &pi;
}

// Clearing the cache makes the next GetProcessorInfo detect again through the new probe. Pointers
// it returned earlier refer to the same object and read zeros until then.
void SetProcessorProbeForTesting(const ProcessorProbe* probe) {
    g_Probe = probe;
    g_ProcessorInfo = ProcessorInfo{};
}
