// Internal to the math library: sine and cosine (two angles at a time) and arc cosine in double precision in SSE2
// registers, for the builders that round them to single (angles to rotations and quaternions) and for the slerp
// weights. Within a few double ulps of the exact values, so their single roundings are those of the exact values but
// for values within about 10⁻¹⁵ of a rounding boundary.
#pragma once

#include <emmintrin.h>

#include <cmath>

// The routines are forced inline: each is a chain of a few dozen instructions that a call would break up.
namespace trigdouble {

// The routines' constants as pairs of doubles, one a lane. Not const, and with linkage, on purpose: GCC materialises a
// constant vector whose two lanes are equal as a scalar load and a shuffle at every use; read from memory, each
// constant is an operand of the arithmetic itself (the compiler cannot tell here that no other file writes them).
struct alignas(16) Pair {
    double lane[2];
};
inline __m128d Load(const Pair& p) {
    return _mm_load_pd(p.lane);
}

enum : int {
    kOne,
    kHalf,
    kSign,       // −0.0: the sign bit
    kShift,      // 1.5 × 2^52: adding it rounds to an integer, left in the low bits
    kTwoOverPi,  // 2/π
    kHalfPi1,    // π/2 in three parts, the first two of 32 bits
    kHalfPi2,
    kHalfPi3,
    kPairLimit,  // 2^20, the largest angle SinCosPair takes
    kNearLow,    // the range of SinNearHalfTurn
    kNearHigh,
    kConstantCount
};
inline Pair kConstants[kConstantCount] = {
    {{1.0, 1.0}},
    {{0.5, 0.5}},
    {{-0.0, -0.0}},
    {{6755399441055744.0, 6755399441055744.0}},
    {{0.6366197723675814, 0.6366197723675814}},
    {{1.5707963267341256, 1.5707963267341256}},
    {{6.077100506303966e-11, 6.077100506303966e-11}},
    {{2.0222662487959506e-21, 2.0222662487959506e-21}},
    {{1048576.0, 1048576.0}},
    {{-0.1, -0.1}},
    {{3.241592653589793, 3.241592653589793}},
};

// Taylor coefficients of (sin r − r) / r³ and of (cos r − 1 + r²/2) / r⁴ in powers of r², for |r| ≤ π/4: the first
// terms left out are below 5·10⁻¹⁷.
inline Pair kSinTaylor[7] = {
    {{-0.16666666666666666, -0.16666666666666666}},     {{0.008333333333333333, 0.008333333333333333}},
    {{-0.0001984126984126984, -0.0001984126984126984}}, {{2.7557319223985893e-06, 2.7557319223985893e-06}},
    {{-2.505210838544172e-08, -2.505210838544172e-08}}, {{1.6059043836821613e-10, 1.6059043836821613e-10}},
    {{-7.647163731819816e-13, -7.647163731819816e-13}},
};
inline Pair kCosTaylor[7] = {
    {{0.041666666666666664, 0.041666666666666664}},   {{-0.001388888888888889, -0.001388888888888889}},
    {{2.48015873015873e-05, 2.48015873015873e-05}},   {{-2.755731922398589e-07, -2.755731922398589e-07}},
    {{2.08767569878681e-09, 2.08767569878681e-09}},   {{-1.1470745597729725e-11, -1.1470745597729725e-11}},
    {{4.779477332387385e-14, 4.779477332387385e-14}},
};
// cos √w fitted on [0, 2.7916] (error below 1.2·10⁻¹⁷), degree 8.
inline Pair kCosFit[9] = {
    {{1.0, 1.0}},
    {{-0.49999999999999933, -0.49999999999999933}},
    {{0.041666666666660086, 0.041666666666660086}},
    {{-0.0013888888888646735, -0.0013888888888646735}},
    {{2.480158725694369e-05, 2.480158725694369e-05}},
    {{-2.755731459879196e-07, -2.755731459879196e-07}},
    {{2.0876475320041754e-09, 2.0876475320041754e-09}},
    {{-1.1460735352973562e-11, -1.1460735352973562e-11}},
    {{4.5870066564141745e-14, 4.5870066564141745e-14}},
};
// asin(z) / z as a polynomial in w = z², fitted on [0, 1/4] (error below 3·10⁻¹⁷), degree 12: terms 0 to 6 in lane
// 0, terms 7 to 12 in lane 1, so that both halves are evaluated at once.
inline Pair kArcSineFit[7] = {
    {{1.0, 0.01388484282640208}},
    {{0.16666666666664942, 0.012170138592391726}},
    {{0.07500000000385201, 0.0065293020047365695}},
    {{0.044642856805998936, 0.019513468251252167}},
    {{0.03038195969768514, -0.016187392271599134}},
    {{0.022371749733164054, 0.03187962140081284}},
    {{0.01735977964134998, 0.0}},
};
inline Pair kPi = {{3.141592653589793, 3.141592653589793}};
inline Pair kHalfPi = {{1.5707963267948966, 1.5707963267948966}};

inline __m128d Constant(int i) {
    return Load(kConstants[i]);
}

// a[0] + a[1]·w + … + a[6]·w⁶ in each lane, given w, w² and w⁴, in pairs of terms (Estrin's scheme), which keeps
// the chain of dependent steps short.
__attribute__((always_inline)) inline __m128d Poly6(__m128d w, __m128d w2, __m128d w4, const Pair* a) {
    const __m128d p01 = _mm_add_pd(Load(a[0]), _mm_mul_pd(Load(a[1]), w));
    const __m128d p23 = _mm_add_pd(Load(a[2]), _mm_mul_pd(Load(a[3]), w));
    const __m128d p45 = _mm_add_pd(Load(a[4]), _mm_mul_pd(Load(a[5]), w));
    const __m128d p456 = _mm_add_pd(p45, _mm_mul_pd(Load(a[6]), w2));
    return _mm_add_pd(_mm_add_pd(p01, _mm_mul_pd(p23, w2)), _mm_mul_pd(p456, w4));
}

}  // namespace trigdouble

struct SinCosPairResult {
    __m128d sin, cos;
};

// True when both lanes of x are within ±2^20, the angles (radians) SinCosPair takes (false for NaN): beyond, and for
// infinities and NaN, callers use the library functions.
inline bool SinCosPairInRange(__m128d x) {
    using namespace trigdouble;
    const __m128d magnitude = _mm_andnot_pd(Constant(kSign), x);
    return _mm_movemask_pd(_mm_cmple_pd(magnitude, Constant(kPairLimit))) == 3;
}

// Sine and cosine of both lanes of x, each within ±2^20.
__attribute__((always_inline)) inline SinCosPairResult SinCosPair(__m128d x) {
    using namespace trigdouble;
    // n = x × 2/π rounded to the nearest integer, which the shift leaves in the low bits of t; r = x − n·π/2 with π/2
    // in three parts (the first two of 32 bits, so their products with n below 2^21 are exact).
    const __m128d t = _mm_add_pd(_mm_mul_pd(x, Constant(kTwoOverPi)), Constant(kShift));
    const __m128d n = _mm_sub_pd(t, Constant(kShift));
    __m128d r = _mm_sub_pd(x, _mm_mul_pd(n, Constant(kHalfPi1)));
    r = _mm_sub_pd(r, _mm_mul_pd(n, Constant(kHalfPi2)));
    r = _mm_sub_pd(r, _mm_mul_pd(n, Constant(kHalfPi3)));
    const __m128d r2 = _mm_mul_pd(r, r), r4 = _mm_mul_pd(r2, r2), r8 = _mm_mul_pd(r4, r4);
    const __m128d s = _mm_add_pd(r, _mm_mul_pd(_mm_mul_pd(r, r2), Poly6(r2, r4, r8, kSinTaylor)));
    const __m128d c = _mm_add_pd(_mm_sub_pd(Constant(kOne), _mm_mul_pd(Constant(kHalf), r2)),
                                 _mm_mul_pd(r4, Poly6(r2, r4, r8, kCosTaylor)));
    // Quadrant n mod 4: odd quadrants swap sine and cosine; the sine is negative for n & 2, the cosine for (n + 1) & 2.
    const __m128i q = _mm_castpd_si128(t);
    const __m128i odd32 = _mm_cmpeq_epi32(_mm_and_si128(q, _mm_set1_epi32(1)), _mm_set1_epi32(1));
    const __m128d odd = _mm_castsi128_pd(_mm_shuffle_epi32(odd32, _MM_SHUFFLE(2, 2, 0, 0)));
    const __m128d sign = Constant(kSign);
    const __m128d sinSign = _mm_and_pd(_mm_castsi128_pd(_mm_slli_epi64(q, 62)), sign);
    const __m128d cosSign =
        _mm_and_pd(_mm_castsi128_pd(_mm_slli_epi64(_mm_add_epi64(q, _mm_set_epi64x(1, 1)), 62)), sign);
    SinCosPairResult out;
    out.sin = _mm_xor_pd(_mm_or_pd(_mm_and_pd(odd, c), _mm_andnot_pd(odd, s)), sinSign);
    out.cos = _mm_xor_pd(_mm_or_pd(_mm_and_pd(odd, s), _mm_andnot_pd(odd, c)), cosSign);
    return out;
}

// True when both lanes of x are within [−0.1, π + 0.1], the angles SinNearHalfTurn takes (the slerp's).
inline bool SinNearHalfTurnInRange(__m128d x) {
    using namespace trigdouble;
    const __m128d inside = _mm_and_pd(_mm_cmpge_pd(x, Constant(kNearLow)), _mm_cmple_pd(x, Constant(kNearHigh)));
    return _mm_movemask_pd(inside) == 3;
}

// Sines of both lanes of x within [−0.1, π + 0.1]: cos(x − π/2) as a polynomial in (x − π/2)², without a quadrant
// reduction. Absolute error below 4·10⁻¹⁶.
__attribute__((always_inline)) inline __m128d SinNearHalfTurn(__m128d x) {
    using namespace trigdouble;
    const __m128d y = _mm_sub_pd(_mm_sub_pd(x, Constant(kHalfPi1)), Constant(kHalfPi2));
    const __m128d w = _mm_mul_pd(y, y), w2 = _mm_mul_pd(w, w), w4 = _mm_mul_pd(w2, w2);
    const __m128d low = Poly6(w, w2, w4, kCosFit);
    const __m128d high = _mm_add_pd(Load(kCosFit[7]), _mm_mul_pd(Load(kCosFit[8]), w));
    return _mm_add_pd(low, _mm_mul_pd(high, _mm_mul_pd(_mm_mul_pd(w, w2), w4)));
}

// The arc cosine of c in [−1, 1], without branches: π/2 − asin(c) for |c| ≤ 0.5, else from the half angle,
// 2·asin(√((1 − |c|) / 2)), or π less that for negative c. asin(z) = z·P(z²), so each case is base + m·P with
// (base, m) = (π/2, −c), (0, 2z) or (π, −2z), chosen beside the polynomial.
// `magnitude` is |c|, given apart so that a caller that knows it before c's sign starts the polynomial sooner.
__attribute__((always_inline)) inline double ArcCosine(double c, double magnitudeOfC) {
    using namespace trigdouble;
    const __m128d x = _mm_set_sd(c);
    const __m128d magnitude = _mm_set_sd(magnitudeOfC);
    const __m128d half = Constant(kHalf);
    const __m128d far = _mm_cmpgt_sd(magnitude, half);  // all ones when |c| > 0.5
    const __m128d halfAngle = _mm_mul_sd(_mm_sub_sd(Constant(kOne), magnitude), half);
    const __m128d w = _mm_or_pd(_mm_and_pd(far, halfAngle), _mm_andnot_pd(far, _mm_mul_sd(x, x)));
    // P = (terms 0 to 6) + w⁷ × (terms 7 to 12), the two parts in the two lanes.
    const __m128d ww = _mm_unpacklo_pd(w, w), w2 = _mm_mul_pd(ww, ww), w4 = _mm_mul_pd(w2, w2);
    const __m128d w7 = _mm_mul_sd(_mm_mul_sd(w, w2), w4);
    const __m128d parts = Poly6(ww, w2, w4, kArcSineFit);
    const __m128d p = _mm_add_sd(parts, _mm_mul_sd(_mm_unpackhi_pd(parts, parts), w7));
    // The sign bit of c, for −2z and π.
    const __m128d negative = _mm_and_pd(x, Constant(kSign));
    const __m128d root = _mm_sqrt_sd(halfAngle, halfAngle);
    const __m128d farM = _mm_xor_pd(_mm_add_sd(root, root), negative);
    const __m128d farBase = _mm_and_pd(_mm_cmplt_sd(x, _mm_setzero_pd()), Load(kPi));
    const __m128d m = _mm_or_pd(_mm_and_pd(far, farM), _mm_andnot_pd(far, _mm_xor_pd(x, Constant(kSign))));
    const __m128d base = _mm_or_pd(_mm_and_pd(far, farBase), _mm_andnot_pd(far, Load(kHalfPi)));
    return _mm_cvtsd_f64(_mm_add_sd(base, _mm_mul_sd(m, p)));
}
