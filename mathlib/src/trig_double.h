// Internal to the math library: sine and cosine (two angles at a time) and arc cosine in double precision in SSE2
// registers, for the builders that round them to single (angles to rotations and quaternions) and for the slerp
// weights. Within a few double ulps of the exact values, so their single roundings are those of the exact values but
// for values within about 10⁻¹⁵ of a rounding boundary.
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
    const __m128d s = _mm_add_pd(
        r, _mm_mul_pd(_mm_mul_pd(r, r2), Poly6(r2, r4, r8, -0.16666666666666666, 0.008333333333333333,
                                               -0.0001984126984126984, 2.7557319223985893e-06, -2.505210838544172e-08,
                                               1.6059043836821613e-10, -7.647163731819816e-13)));
    const __m128d c =
        _mm_add_pd(_mm_sub_pd(_mm_set1_pd(1.0), _mm_mul_pd(_mm_set1_pd(0.5), r2)),
                   _mm_mul_pd(r4, Poly6(r2, r4, r8, 0.041666666666666664, -0.001388888888888889, 2.48015873015873e-05,
                                        -2.755731922398589e-07, 2.08767569878681e-09, -1.1470745597729725e-11,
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

// Sines of both lanes of x within [−0.1, π + 0.1] (the slerp's angles): cos(x − π/2) by its Taylor series in
// (x − π/2)², without a quadrant reduction. Absolute error below 3·10⁻¹⁶.
constexpr double kSinNearHalfTurnLow = -0.1, kSinNearHalfTurnHigh = 3.241592653589793;
inline bool SinNearHalfTurnInRange(__m128d x) {
    const __m128d inside = _mm_and_pd(_mm_cmpge_pd(x, _mm_set1_pd(kSinNearHalfTurnLow)),
                                      _mm_cmple_pd(x, _mm_set1_pd(kSinNearHalfTurnHigh)));
    return _mm_movemask_pd(inside) == 3;
}
inline __m128d SinNearHalfTurn(__m128d x) {
    const __m128d y = _mm_sub_pd(_mm_sub_pd(x, _mm_set1_pd(1.5707963267341256)), _mm_set1_pd(6.077100506303966e-11));
    const __m128d w = _mm_mul_pd(y, y), w2 = _mm_mul_pd(w, w), w4 = _mm_mul_pd(w2, w2);
    const __m128d low = Poly6(w, w2, w4, 1.0, -0.5, 0.041666666666666664, -0.001388888888888889, 2.48015873015873e-05,
                              -2.755731922398589e-07, 2.08767569878681e-09);
    const __m128d p78 =
        _mm_add_pd(_mm_set1_pd(-1.1470745597729725e-11), _mm_mul_pd(_mm_set1_pd(4.779477332387385e-14), w));
    const __m128d p910 =
        _mm_add_pd(_mm_set1_pd(-1.5619206968586225e-16), _mm_mul_pd(_mm_set1_pd(4.110317623312165e-19), w));
    const __m128d high = _mm_add_pd(p78, _mm_mul_pd(p910, w2));  // terms 7 to 10, over w⁷
    const __m128d w7 = _mm_mul_pd(_mm_mul_pd(w, w2), w4);
    return _mm_add_pd(low, _mm_mul_pd(high, w7));
}

// The arc cosine of c in [−1, 1] (lane 0), without branches: π/2 − asin(c) for |c| ≤ 0.5, else from the half angle,
// 2·asin(√((1 − |c|) / 2)), or π less that for negative c. asin(z) = z·P(z²) with P of degree 12 fitted on
// z² ≤ 1/4 (error below 3·10⁻¹⁷).
inline double ArcCosine(double c) {
    const __m128d x = _mm_set_sd(c);
    const __m128d magnitude = _mm_andnot_pd(_mm_set_sd(-0.0), x);
    const __m128d half = _mm_set_sd(0.5);
    const __m128d far = _mm_cmpgt_sd(magnitude, half);  // all ones when |c| > 0.5
    const __m128d halfAngle = _mm_mul_sd(_mm_sub_sd(_mm_set_sd(1.0), magnitude), half);
    const __m128d w = _mm_or_pd(_mm_and_pd(far, halfAngle), _mm_andnot_pd(far, _mm_mul_sd(x, x)));
    const __m128d z = _mm_or_pd(_mm_and_pd(far, _mm_sqrt_sd(halfAngle, halfAngle)), _mm_andnot_pd(far, x));
    const __m128d w2 = _mm_mul_sd(w, w), w4 = _mm_mul_sd(w2, w2), w7 = _mm_mul_sd(_mm_mul_sd(w, w2), w4);
    const __m128d low = Poly6(w, w2, w4, 1.0, 0.16666666666664942, 0.07500000000385201, 0.044642856805998936,
                              0.03038195969768514, 0.022371749733164054, 0.01735977964134998);
    const __m128d high = Poly6(w, w2, w4, 0.01388484282640208, 0.012170138592391726, 0.0065293020047365695,
                               0.019513468251252167, -0.016187392271599134, 0.03187962140081284, 0.0);
    const __m128d asinZ = _mm_mul_sd(z, _mm_add_sd(low, _mm_mul_sd(high, w7)));
    // |c| > 0.5: 2·asin(z) for c > 0, π − 2·asin(z) for c < 0; else π/2 − asin(c).
    const __m128d twice = _mm_add_sd(asinZ, asinZ);
    const __m128d negative = _mm_cmplt_sd(x, _mm_setzero_pd());
    const __m128d farResult = _mm_or_pd(_mm_and_pd(negative, _mm_sub_sd(_mm_set_sd(3.141592653589793), twice)),
                                        _mm_andnot_pd(negative, twice));
    const __m128d nearResult = _mm_sub_sd(_mm_set_sd(1.5707963267948966), asinZ);
    return _mm_cvtsd_f64(_mm_or_pd(_mm_and_pd(far, farResult), _mm_andnot_pd(far, nearResult)));
}
