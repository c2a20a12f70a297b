// The library's uniform generator, the installed stream and the Gaussian generator.
#include "engine/random.h"

#include <cmath>
#include <cstdlib>

namespace {

constexpr int32_t kMultiplier = 16807;
constexpr int32_t kModulus = 2147483647;  // 2^31 - 1
constexpr int32_t kQuotient = 127773;     // kModulus / kMultiplier (Schrage's method)
constexpr int32_t kRemainder = 2836;      // kModulus % kMultiplier
constexpr int kTableSize = 32;
constexpr int32_t kTableDivisor = 1 + (kModulus - 1) / kTableSize;  // 2^26
constexpr int kWarmUp = 8;
constexpr double kFloatScale = 1.0 / kModulus;
constexpr float kLargestFraction = 1.0f - 1.0f / 8388608.0f;  // 1 - 2^-23, the float below 1

// One step of the minimal-standard generator, exact in 32 bits: state = 16807 * state mod (2^31 - 1).
int32_t Step(int32_t state) {
    const int32_t k = state / kQuotient;
    state = kMultiplier * (state - k * kQuotient) - kRemainder * k;
    return state < 0 ? state + kModulus : state;
}

UniformRandomStream g_DefaultStream;
IUniformRandomStream* g_pStream = &g_DefaultStream;

struct GaussianState {
    bool hasSaved = false;
    float saved = 0.0f;
} g_Gaussian;

}  // namespace

UniformRandomStream::UniformRandomStream() = default;

void UniformRandomStream::Seed(int seed) {
    // -|seed| as the generator wants it, reduced modulo 2^31 - 1: |INT_MIN| does not fit an int, and a state that is
    // a multiple of the modulus would make the generator give 0 for ever. Other seeds are unchanged.
    const int64_t magnitude = std::llabs(static_cast<int64_t>(seed)) % kModulus;
    m_State = -static_cast<int32_t>(magnitude);
    m_Last = 0;
}

int32_t UniformRandomStream::Draw() {
    if (m_State <= 0 || m_Last == 0) {
        m_State = -m_State < 1 ? 1 : -m_State;
        // Warm-up steps first, then the last kTableSize steps fill the table from its last entry down to its first.
        for (int j = kTableSize + kWarmUp - 1; j >= 0; --j) {
            m_State = Step(m_State);
            if (j < kTableSize) m_Table[j] = m_State;
        }
        m_Last = m_Table[0];
    }
    m_State = Step(m_State);
    const int j = m_Last / kTableDivisor;
    m_Last = m_Table[j];
    m_Table[j] = m_State;
    return m_Last;
}

float UniformRandomStream::RandomFloat(float low, float high) {
    const double f = Draw() * kFloatScale;
    const float fraction = f > kLargestFraction ? kLargestFraction : static_cast<float>(f);
    return low + (high - low) * fraction;
}

int UniformRandomStream::RandomInt(int low, int high) {
    // Sizes and offsets are unsigned 32-bit: high - low + 1 does not fit an int for wide ranges.
    const uint32_t n = static_cast<uint32_t>(high) - static_cast<uint32_t>(low) + 1u;
    if (n <= 1 || n - 1 > static_cast<uint32_t>(kModulus)) return low;

    uint32_t offset;
    if (n <= (1u << 30)) {
        const uint32_t limit = static_cast<uint32_t>(kModulus) - static_cast<uint32_t>((1ull << 31) % n);
        uint32_t value;
        do {
            value = static_cast<uint32_t>(Draw());
        } while (value > limit);
        offset = value % n;
    } else {
        // One draw covers 2^31 - 2 values, fewer than such a range holds (the lowest results would never come):
        // two draws make one number below (2^31 - 2)^2, rejected at and above the largest multiple of n.
        constexpr uint64_t kSpan = kModulus - 1;
        constexpr uint64_t kBound = kSpan * kSpan;
        const uint64_t accepted = kBound - kBound % n;
        uint64_t value;
        do {
            const uint64_t high32 = static_cast<uint64_t>(Draw()) - 1;
            value = high32 * kSpan + (static_cast<uint64_t>(Draw()) - 1);
        } while (value >= accepted);
        offset = static_cast<uint32_t>(value % n);
    }
    return static_cast<int>(static_cast<uint32_t>(low) + offset);
}

void InstallUniformRandomStream(IUniformRandomStream* stream) {
    g_pStream = stream != nullptr ? stream : &g_DefaultStream;
}

void RandomSeed(int seed) {
    g_pStream->Seed(seed);
}

float RandomFloat(float low, float high) {
    return g_pStream->RandomFloat(low, high);
}

int RandomInt(int low, int high) {
    return g_pStream->RandomInt(low, high);
}

float RandomGaussianFloat(float mean, float standardDeviation) {
    if (g_Gaussian.hasSaved) {
        g_Gaussian.hasSaved = false;
        return mean + standardDeviation * g_Gaussian.saved;
    }
    float a, b, r;
    do {
        a = 2.0f * g_pStream->RandomFloat(0.0f, 1.0f) - 1.0f;
        b = 2.0f * g_pStream->RandomFloat(0.0f, 1.0f) - 1.0f;
        r = a * a + b * b;
    } while (r > 1.0f || r == 0.0f);
    const float fac = static_cast<float>(std::sqrt(-2.0 * std::log(static_cast<double>(r)) / r));
    g_Gaussian.saved = a * fac;
    g_Gaussian.hasSaved = true;
    return mean + standardDeviation * b * fac;
}
