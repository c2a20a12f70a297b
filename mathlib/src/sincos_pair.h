// Internal to the math library: sine and cosine in double precision, two angles at a time in SSE2 registers, for the
// builders that round them to single (angles to rotations and quaternions) and for the slerp weights. Within a few
// double ulps of the exact values, so their single roundings are those of the exact values but for values within
// about 10⁻¹⁵ of a rounding boundary.
#pragma once

#include <emmintrin.h>

#include <cmath>

struct SinCosPairResult {
    __m128d sin, cos;
};

// Angles (radians) the pair form takes: beyond, and for infinities and NaN, callers use the library functions.
constexpr double kSinCosPairLimit = 1048576.0;  // 2^20

// True when both lanes of x are within ±kSinCosPairLimit (false for NaN).
inline bool SinCosPairInRange(__m128d x) {
    const __m128d magnitude = _mm_andnot_pd(_mm_set1_pd(-0.0), x);
    return _mm_movemask_pd(_mm_cmple_pd(magnitude, _mm_set1_pd(kSinCosPairLimit))) == 3;
}

// a0 + a1·w + … + a6·w⁶, given w, w² and w⁴.
inline __m128d Poly6(__m128d w, __m128d w2, __m128d w4, double a0, double a1, double a2, double a3, double a4,
                     double a5, double a6) {
    const __m128d p01 = _mm_add_pd(_mm_set1_pd(a0), _mm_mul_pd(_mm_set1_pd(a1), w));
    const __m128d p23 = _mm_add_pd(_mm_set1_pd(a2), _mm_mul_pd(_mm_set1_pd(a3), w));
    const __m128d p45 = _mm_add_pd(_mm_set1_pd(a4), _mm_mul_pd(_mm_set1_pd(a5), w));
    const __m128d p456 = _mm_add_pd(p45, _mm_mul_pd(_mm_set1_pd(a6), w2));
    return _mm_add_pd(_mm_add_pd(p01, _mm_mul_pd(p23, w2)), _mm_mul_pd(p456, w4));
}

// Sine and cosine of both lanes of x, each within ±kSinCosPairLimit.
inline SinCosPairResult SinCosPair(__m128d x) {
    // n = x × 2/π rounded to the nearest integer, which the shift leaves in the low bits of t; r = x − n·π/2 with π/2
    // in three parts (the first two of 32 bits, so their products with n below 2^21 are exact).
    const __m128d shift = _mm_set1_pd(6755399441055744.0);  // 1.5 × 2^52
    const __m128d t = _mm_add_pd(_mm_mul_pd(x, _mm_set1_pd(0.6366197723675814)), shift);
    const __m128d n = _mm_sub_pd(t, shift);
    __m128d r = _mm_sub_pd(x, _mm_mul_pd(n, _mm_set1_pd(1.5707963267341256)));
    r = _mm_sub_pd(r, _mm_mul_pd(n, _mm_set1_pd(6.077100506303966e-11)));
    r = _mm_sub_pd(r, _mm_mul_pd(n, _mm_set1_pd(2.0222662487959506e-21)));
    // Taylor series on |r| ≤ π/4 (the first terms left out are below 5·10⁻¹⁷), as polynomials of degree 6 in r²
    // evaluated in pairs of terms (Estrin's scheme), which keeps the chain of dependent steps short.
    const __m128d r2 = _mm_mul_pd(r, r), r4 = _mm_mul_pd(r2, r2), r8 = _mm_mul_pd(r4, r4);
    const __m128d s = _mm_add_pd(r, _mm_mul_pd(_mm_mul_pd(r, r2),
                                               Poly6(r2, r4, r8, -0.16666666666666666, 0.008333333333333333,
                                                     -0.0001984126984126984, 2.7557319223985893e-06,
                                                     -2.505210838544172e-08, 1.6059043836821613e-10,
                                                     -7.647163731819816e-13)));
    const __m128d c = _mm_add_pd(_mm_sub_pd(_mm_set1_pd(1.0), _mm_mul_pd(_mm_set1_pd(0.5), r2)),
                                 _mm_mul_pd(r4, Poly6(r2, r4, r8, 0.041666666666666664, -0.001388888888888889,
                                                      2.48015873015873e-05, -2.755731922398589e-07,
                                                      2.08767569878681e-09, -1.1470745597729725e-11,
                                                      4.779477332387385e-14)));
    // Quadrant n mod 4: odd quadrants swap sine and cosine; the sine is negative for n & 2, the cosine for (n + 1) & 2.
    const __m128i q = _mm_castpd_si128(t);
    const __m128i odd32 = _mm_cmpeq_epi32(_mm_and_si128(q, _mm_set1_epi32(1)), _mm_set1_epi32(1));
    const __m128d odd = _mm_castsi128_pd(_mm_shuffle_epi32(odd32, _MM_SHUFFLE(2, 2, 0, 0)));
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d sinSign = _mm_and_pd(_mm_castsi128_pd(_mm_slli_epi64(q, 62)), sign);
    const __m128d cosSign =
        _mm_and_pd(_mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(q, _mm_set_epi64x(1, 1)), 62)), sign);
    SinCosPairResult out;
    out.sin = _mm_xor_pd(_mm_or_pd(_mm_and_pd(odd, c), _mm_andnot_pd(odd, s)), sinSign);
    out.cos = _mm_xor_pd(_mm_or_pd(_mm_and_pd(odd, s), _mm_andnot_pd(odd, c)), cosSign);
    return out;
}
