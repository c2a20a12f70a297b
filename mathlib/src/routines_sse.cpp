// The SSE and SSE2 routines. A Vector is read component by component (scalar loads), never by a 16-byte load, so no
// routine touches memory past its three floats.
#include <emmintrin.h>
#include <xmmintrin.h>

#include <cfloat>

#include "mathinternal.h"

namespace {

inline float RsqrtEstimate(float x) {
    return _mm_cvtss_f32(_mm_rsqrt_ss(_mm_set_ss(x)));
}
inline float RcpEstimate(float x) {
    return _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(x)));
}

// One Newton step on an estimate r of 1/√d.
inline float Refine(float d, float r) {
    return 0.5f * r * (3.0f - d * r * r);
}

// The polynomial P(u) = u × (1.5707964 + w × (−0.6459641 + w × (0.079692625 + w × (−0.004681754)))), w = u².
constexpr float kC1 = 1.5707964f, kC3 = -0.6459641f, kC5 = 0.079692625f, kC7 = -0.004681754f;
constexpr float kTwoOverPi = 0.63661975f;

inline float Poly(float u) {
    const float w = u * u;
    return u * (kC1 + w * (kC3 + w * (kC5 + w * kC7)));
}

inline __m128 PolyPacked(__m128 u) {
    const __m128 w = _mm_mul_ps(u, u);
    __m128 p = _mm_add_ps(_mm_set1_ps(kC5), _mm_mul_ps(w, _mm_set1_ps(kC7)));
    p = _mm_add_ps(_mm_set1_ps(kC3), _mm_mul_ps(w, p));
    p = _mm_add_ps(_mm_set1_ps(kC1), _mm_mul_ps(w, p));
    return _mm_mul_ps(u, p);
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

}  // namespace

namespace mathroutines {

float SqrtSSE(float x) {
    return _mm_cvtss_f32(_mm_sqrt_ss(_mm_set_ss(x)));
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

void SinCosSSE(float radians, float* sine, float* cosine) {
    int32_t k;
    float f;
    Quarter(__builtin_fabsf(radians) * kTwoOverPi, k, f);
    const bool odd = (k & 1) != 0;
    const float s = Poly(odd ? 1.0f - f : f);
    const float c = Poly(odd ? f : 1.0f - f);
    const bool sineNegative = (radians < 0.0f) != ((k & 2) != 0);
    const bool cosineNegative = ((uint32_t(k) + 1u) & 2u) != 0;
    *sine = sineNegative ? -s : s;
    *cosine = cosineNegative ? -c : c;
}

float CosSSE(float radians) {
    int32_t k;
    float f;
    Quarter((__builtin_fabsf(radians) + kC1) * kTwoOverPi, k, f);
    const float c = Poly((k & 1) ? 1.0f - f : f);
    return (k & 2) ? -c : c;
}

// SSE2: sine and cosine arguments side by side in lanes 0 and 1; choices and signs by integer masks on the bits.
void SinCosSSE2(float radians, float* sine, float* cosine) {
    const __m128i signBit = _mm_set1_epi32(INT32_MIN);
    const __m128 one = _mm_set_ss(1.0f);
    const __m128 a = _mm_set_ss(radians);
    const __m128 q = _mm_mul_ss(_mm_andnot_ps(_mm_castsi128_ps(signBit), a), _mm_set_ss(kTwoOverPi));
    const __m128i k = _mm_cvttps_epi32(q);  // out of range or NaN: 0x80000000, as TruncateToInt32
    __m128 f = _mm_sub_ss(q, _mm_cvtepi32_ps(k));
    f = _mm_min_ss(one, f);  // keeps a NaN in f, as the SSE routine does
    f = _mm_shuffle_ps(f, f, 0);
    const __m128 oneMinusF = _mm_sub_ps(_mm_set1_ps(1.0f), f);
    // odd: all ones when bit 0 of k is set.
    const __m128i kk = _mm_shuffle_epi32(k, 0);
    const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(kk, _mm_set1_epi32(1)), _mm_set1_epi32(1));
    // Lane 0 (sine): f when even, 1 − f when odd; lane 1 (cosine): the other one.
    const __m128i laneSwap = _mm_set_epi32(0, 0, -1, 0);
    const __m128i pickOneMinus = _mm_xor_si128(odd, laneSwap);
    const __m128 args = _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(pickOneMinus), oneMinusF),
                                  _mm_andnot_ps(_mm_castsi128_ps(pickOneMinus), f));
    const __m128 p = PolyPacked(args);
    // Sine sign: (angle < 0) xor bit 1 of k; cosine sign: bit 1 of k + 1; each moved to bit 31. The comparison, not
    // the sign bit, so that −0 and NaN take the same sign as in the SSE routine.
    const __m128i angleSign = _mm_and_si128(_mm_castps_si128(_mm_cmplt_ss(a, _mm_setzero_ps())), signBit);
    const __m128i sineSign = _mm_xor_si128(angleSign, _mm_slli_epi32(_mm_and_si128(k, _mm_set1_epi32(2)), 30));
    const __m128i kPlus1 = _mm_add_epi32(k, _mm_set1_epi32(1));
    const __m128i cosineSign = _mm_slli_epi32(_mm_and_si128(kPlus1, _mm_set1_epi32(2)), 30);
    const __m128i signs = _mm_unpacklo_epi32(sineSign, cosineSign);
    const __m128 r = _mm_xor_ps(p, _mm_castsi128_ps(signs));
    *sine = _mm_cvtss_f32(r);
    *cosine = _mm_cvtss_f32(_mm_shuffle_ps(r, r, 1));
}

float CosSSE2(float radians) {
    const __m128i signBit = _mm_set1_epi32(INT32_MIN);
    const __m128 a = _mm_set_ss(radians);
    const __m128 absA = _mm_andnot_ps(_mm_castsi128_ps(signBit), a);
    const __m128 q = _mm_mul_ss(_mm_add_ss(absA, _mm_set_ss(kC1)), _mm_set_ss(kTwoOverPi));
    const __m128i k = _mm_cvttps_epi32(q);
    __m128 f = _mm_sub_ss(q, _mm_cvtepi32_ps(k));
    f = _mm_min_ss(_mm_set_ss(1.0f), f);
    const __m128 oneMinusF = _mm_sub_ss(_mm_set_ss(1.0f), f);
    const __m128i odd = _mm_cmpeq_epi32(_mm_and_si128(k, _mm_set1_epi32(1)), _mm_set1_epi32(1));
    const __m128 arg = _mm_or_ps(_mm_and_ps(_mm_castsi128_ps(odd), oneMinusF), _mm_andnot_ps(_mm_castsi128_ps(odd), f));
    const __m128 p = PolyPacked(arg);
    const __m128i sign = _mm_slli_epi32(_mm_and_si128(k, _mm_set1_epi32(2)), 30);
    return _mm_cvtss_f32(_mm_xor_ps(p, _mm_castsi128_ps(sign)));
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
