// The SSE and SSE2 routines. A Vector is read component by component (scalar loads), never by a 16-byte load, so no
// routine touches memory past its three floats.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <bit>
#include <cfloat>
#include <cstdint>

#include "mathinternal.h"

namespace {

// x in lane 0 of its own register, the other lanes left as they are: for the scalar instructions, which read lane 0
// alone. (_mm_set_ss clears the other lanes, which GCC does by a trip through an integer register.)
inline __m128 InLane0(float x) {
    __m128 v;
    asm("" : "=x"(v) : "0"(x));
    return v;
}

inline float RsqrtEstimate(float x) {
    return _mm_cvtss_f32(_mm_rsqrt_ss(InLane0(x)));
}
inline float RcpEstimate(float x) {
    return _mm_cvtss_f32(_mm_rcp_ss(InLane0(x)));
}

// One Newton step on an estimate r of 1/√d.
inline float Refine(float d, float r) {
    return 0.5f * r * (3.0f - d * r * r);
}

// The polynomial P(u) = u × (1.5707964 + w × (−0.6459641 + w × (0.079692625 + w × (−0.004681754)))), w = u².
constexpr float kC1 = 1.5707964f, kC3 = -0.6459641f, kC5 = 0.079692625f, kC7 = -0.004681754f;
constexpr float kTwoOverPi = 0.63661975f;

}  // namespace

// The polynomial's coefficients, the magnitude mask, 2/π and 1 in all four lanes. Not const, and with linkage, on purpose: GCC
// materialises a constant vector whose lanes are equal as a scalar load and a shuffle at every use; read from memory,
// each is an operand of the arithmetic itself (the compiler cannot tell here that no other file writes them).
namespace mathroutines::sselanes {
alignas(16) float g_Coefficients[4][4] = {
    {kC7, kC7, kC7, kC7}, {kC5, kC5, kC5, kC5}, {kC3, kC3, kC3, kC3}, {kC1, kC1, kC1, kC1}};
alignas(16) uint32_t g_Magnitude[4] = {0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF};
alignas(16) float g_TwoOverPi[4] = {kTwoOverPi, kTwoOverPi, kTwoOverPi, kTwoOverPi};
alignas(16) float g_One[4] = {1, 1, 1, 1};
}  // namespace mathroutines::sselanes

namespace {

using namespace mathroutines::sselanes;

inline float Poly(float u) {
    const float w = u * u;
    return u * (kC1 + w * (kC3 + w * (kC5 + w * kC7)));
}

// Quarter turns and the fraction within the quarter (at most 1). Angles whose count does not fit int32 get
// k = INT_MIN and f = 1 (see TruncateToInt32).
inline void Quarter(float q, int32_t& k, float& f) {
    k = TruncateToInt32(q);
    f = q - float(k);
    if (f > 1.0f) {
        f = 1.0f;
    }
}

// P on each lane, in the order of Poly (so each lane has its bits).
inline __m128 PolyPacked(__m128 u) {
    const __m128 w = _mm_mul_ps(u, u);
    __m128 p = _mm_add_ps(_mm_load_ps(g_Coefficients[1]), _mm_mul_ps(w, _mm_load_ps(g_Coefficients[0])));
    p = _mm_add_ps(_mm_load_ps(g_Coefficients[2]), _mm_mul_ps(w, p));
    p = _mm_add_ps(_mm_load_ps(g_Coefficients[3]), _mm_mul_ps(w, p));
    return _mm_mul_ps(u, p);
}

// |angle| × 2/π, or (|angle| + 1.5707964) × 2/π for the cosine alone, in every lane (from the angle broadcast by a
// shuffle, which keeps it in its register).
inline __m128 QuarterTurns(float radians, bool quarterAhead) {
    const __m128 magnitude =
        _mm_and_ps(_mm_set1_ps(radians), _mm_load_ps(reinterpret_cast<const float*>(g_Magnitude)));
    return _mm_mul_ps(quarterAhead ? _mm_add_ps(magnitude, _mm_load_ps(g_Coefficients[3])) : magnitude,
                      _mm_load_ps(g_TwoOverPi));
}

// The fraction within the quarter, q − k limited to 1 (so an angle whose count does not fit int32, k = INT_MIN, gets 1;
// a NaN stays NaN), given k as a float, lane by lane.
inline __m128 QuarterFraction(__m128 q, __m128 k) {
    return _mm_min_ps(_mm_load_ps(g_One), _mm_sub_ps(q, k));
}

}  // namespace

namespace mathroutines {

float SqrtSSE(float x) {
    return _mm_cvtss_f32(_mm_sqrt_ss(InLane0(x)));
}

float ReciprocalSqrtSSE(float x) {
    return Refine(x, RsqrtEstimate(x));
}

float ReciprocalSqrtFastSSE(float x) {
    return RsqrtEstimate(x);
}

void NormalizeVectorFastSSE(Vector& v) {
    const float d = v.x * v.x + v.y * v.y + v.z * v.z + FLT_EPSILON;
    const float r = Refine(d, RsqrtEstimate(d));
    v.x *= r;
    v.y *= r;
    v.z *= r;
}

float InverseSquaredLengthSSE(const Vector& v) {
    const float d = v.x * v.x + v.y * v.y + v.z * v.z;
    // A vector no longer than 1 gives exactly 1 (rcpss of 1 is only 0.99976 on some processors).
    return d > 1.0f ? RcpEstimate(d) : 1.0f;
}

// Quarter turns k by cvttss2si (INT_MIN out of range and for NaN, as TruncateToInt32), without a branch: P of f and
// of 1 − f side by side, the one that is the sine picked by bit 0 of k, the signs set in the integer registers.
void SinCosSSE(float radians, float* sine, float* cosine) {
    const __m128 q = QuarterTurns(radians, false);
    const int32_t k = _mm_cvttss_si32(q);
    const __m128 f = QuarterFraction(q, _mm_cvtsi32_ss(q, k));
    alignas(8) float values[2];  // P(f), P(1 − f)
    _mm_storel_pi(reinterpret_cast<__m64*>(values), PolyPacked(_mm_unpacklo_ps(f, _mm_sub_ps(_mm_load_ps(g_One), f))));
    const uint32_t n = uint32_t(k), odd = n & 1u;
    const uint32_t sineSign = ((uint32_t(radians < 0.0f) ^ (n >> 1)) & 1u) << 31;
    const uint32_t cosineSign = ((n + 1u) & 2u) << 30;
    *sine = std::bit_cast<float>(std::bit_cast<uint32_t>(values[odd]) ^ sineSign);
    *cosine = std::bit_cast<float>(std::bit_cast<uint32_t>(values[odd ^ 1u]) ^ cosineSign);
}

float CosSSE(float radians) {
    int32_t k;
    float f;
    Quarter((__builtin_fabsf(radians) + kC1) * kTwoOverPi, k, f);
    const float c = Poly((k & 1) ? 1.0f - f : f);
    return (k & 2) ? -c : c;
}

// SSE2: the same quarter in integer lanes (every lane alike), f and 1 − f side by side (swapped for odd k) through one
// polynomial, the signs from k and k + 1 by shifts; no branch and no trip through memory or the integer registers.
void SinCosSSE2(float radians, float* sine, float* cosine) {
    const __m128 q = QuarterTurns(radians, false);
    const __m128i k = _mm_cvttps_epi32(q);  // out of range or NaN: 0x80000000, as TruncateToInt32
    const __m128 f = QuarterFraction(q, _mm_cvtepi32_ps(k));
    const __m128 oneMinusF = _mm_sub_ps(_mm_load_ps(g_One), f);
    const __m128 odd = _mm_castsi128_ps(_mm_srai_epi32(_mm_slli_epi32(k, 31), 31));
    const __m128 args = _mm_or_ps(_mm_and_ps(odd, _mm_unpacklo_ps(oneMinusF, f)),
                                  _mm_andnot_ps(odd, _mm_unpacklo_ps(f, oneMinusF)));
    const __m128 p = PolyPacked(args);
    // Bit 1 of (k, k + 1) to bit 31, the sine's xor (angle < 0): the comparison, not the sign bit, so that −0 and NaN
    // take the same sign as in the SSE routine.
    const __m128i kAndNext = _mm_add_epi32(k, _mm_setr_epi32(0, 1, 0, 0));
    const __m128i negative = _mm_and_si128(_mm_castps_si128(_mm_cmplt_ps(_mm_set1_ps(radians), _mm_setzero_ps())),
                                           _mm_setr_epi32(INT32_MIN, 0, 0, 0));
    const __m128i signs = _mm_xor_si128(_mm_slli_epi32(_mm_srli_epi32(kAndNext, 1), 31), negative);
    const __m128 r = _mm_xor_ps(p, _mm_castsi128_ps(signs));
    *sine = _mm_cvtss_f32(r);
    *cosine = _mm_cvtss_f32(_mm_shuffle_ps(r, r, 1));
}

float CosSSE2(float radians) {
    const __m128 q = QuarterTurns(radians, true);
    const __m128i k = _mm_cvttps_epi32(q);
    const __m128 f = QuarterFraction(q, _mm_cvtepi32_ps(k));
    const __m128 odd = _mm_castsi128_ps(_mm_srai_epi32(_mm_slli_epi32(k, 31), 31));
    const __m128 arg = _mm_or_ps(_mm_and_ps(odd, _mm_sub_ps(_mm_load_ps(g_One), f)), _mm_andnot_ps(odd, f));
    return _mm_cvtss_f32(_mm_xor_ps(PolyPacked(arg), _mm_castsi128_ps(_mm_slli_epi32(_mm_srli_epi32(k, 1), 31))));
}

const MathRoutineSet kSSE = {SqrtSSE,
                             ReciprocalSqrtSSE,
                             ReciprocalSqrtFastSSE,
                             NormalizeVectorX87,
                             NormalizeVectorFastSSE,
                             InverseSquaredLengthSSE,
                             SinCosSSE,
                             CosSSE};
const MathRoutineSet kSSE2 = {SqrtSSE,
                              ReciprocalSqrtSSE,
                              ReciprocalSqrtFastSSE,
                              NormalizeVectorX87,
                              NormalizeVectorFastSSE,
                              InverseSquaredLengthSSE,
                              SinCosSSE2,
                              CosSSE2};

}  // namespace mathroutines
