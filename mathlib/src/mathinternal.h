// Internal to the math library (and its tests and benchmarks): the routine variants behind MathFunctionTable, the one
// float-to-integer conversion and the extended-precision primitives.
#pragma once

#include <emmintrin.h>

#include <climits>
#include <cmath>
#include <cstdint>

#include "mathlib/vector.h"

// Truncating conversion to int32. Values outside the int32 range and NaN give INT_MIN (the x86 "integer
// indefinite"), so no conversion in the library is undefined.
inline int32_t TruncateToInt32(long double v) {
    if (!(v > -2147483649.0L && v < 2147483648.0L)) {
        return INT_MIN;
    }
    return int32_t(v);
}
inline int32_t TruncateToInt32(double v) {
    if (!(v > -2147483649.0 && v < 2147483648.0)) {
        return INT_MIN;
    }
    return int32_t(v);
}
// The float form stays in SSE registers (the polynomial routines use it on every call).
inline int32_t TruncateToInt32(float v) {
    if (!(v >= -2147483648.0f && v < 2147483648.0f)) {
        return INT_MIN;
    }
    return int32_t(v);
}

// The timing value from two multimedia-timer readings (modulo 2^32).
int64_t ClockValueFromTimerReadings(uint32_t first, uint32_t second);

// Extended-precision primitives: the x87 instructions on x86, the long double library functions elsewhere.
long double ExtSqrt(long double v);
long double ExtSin(long double v);
long double ExtCos(long double v);
void ExtSinCos(long double v, long double& s, long double& c);
long double ExtAtan2(long double y, long double x);
long double ExtLog(long double v);
// Sine and cosine of a float angle rounded to single, for the angle-to-rotation builders: computed in double, which
// gives the same single-precision values as the extended-precision instruction at a fraction of its cost.
void SinCosToSingle(float radians, float& s, float& c);
// The same for three angles at once, in SSE2 double lanes: the same single-precision values but for angles whose
// sine or cosine lies within about 10⁻¹⁵ of a rounding boundary.
void SinCos3ToSingle(const float radians[3], float sines[3], float cosines[3]);

// The forms of the hot routines that the library chooses between at load, by whether the processor has AVX2 and FMA
// (the AVX2 forms may only be called where it has both); the tests call each of them.
class VMatrix;
struct Quaternion;
namespace mathforms {
// InvertVMatrixGeneral. The AVX2 form does the same float operations, two 2×2 blocks at a time: the same results.
bool InvertGeneralSse2(const VMatrix& in, VMatrix& out);
__attribute__((target("avx2,fma"))) bool InvertGeneralAvx2(const VMatrix& in, VMatrix& out);
// SlerpQuaternion (align) and SlerpQuaternionNoAlign: the same source in both encodings, the same results.
template <bool align>
void SlerpSse2(const Quaternion& p, const Quaternion& q, float t, Quaternion& out);
template <bool align>
__attribute__((target("avx2,fma"))) void SlerpAvx2(const Quaternion& p, const Quaternion& q, float t,
                                                   Quaternion& out);
}  // namespace mathforms
// True where the processor has AVX2 and FMA (asked once, at load).
extern const bool kHasAvx2Fma;

// One complete set of routines for the eight slots, in slot order.
struct MathRoutineSet {
    float (*sqrt)(float);
    float (*reciprocalSqrt)(float);
    float (*reciprocalSqrtFast)(float);
    float (*normalizeVector)(Vector&);
    void (*normalizeVectorFast)(Vector&);
    float (*inverseSquaredLength)(const Vector&);
    void (*sinCos)(float, float*, float*);
    float (*cos)(float);
};

namespace mathroutines {

// x87: exact square roots, extended-precision normalisation, the processor's sine and cosine instructions.
float SqrtX87(float x);
float ReciprocalSqrtX87(float x);
float NormalizeVectorX87(Vector& v);
void NormalizeVectorFastX87(Vector& v);
float InverseSquaredLengthX87(const Vector& v);
void SinCosX87(float radians, float* sine, float* cosine);
float CosX87(float radians);

// 3DNow, reproduced in plain code: the estimates carry the documented precision of pfrsqrt (15-bit significand,
// relative error at most 2^-15) and pfrcp (14 bits, at most 2^-14).
float ReciprocalSqrtEstimate3DNow(float x);
float ReciprocalEstimate3DNow(float x);
float Sqrt3DNow(float x);
float ReciprocalSqrt3DNow(float x);
float NormalizeVector3DNow(Vector& v);
void NormalizeVectorFast3DNow(Vector& v);
float InverseSquaredLength3DNow(const Vector& v);

// SSE: sqrtss, rsqrtss and rcpss estimates, the single-precision polynomial sine and cosine.
float SqrtSSE(float x);
float ReciprocalSqrtSSE(float x);
float ReciprocalSqrtFastSSE(float x);
void NormalizeVectorFastSSE(Vector& v);
float InverseSquaredLengthSSE(const Vector& v);
void SinCosSSE(float radians, float* sine, float* cosine);
float CosSSE(float radians);

// SSE2: the same polynomial with integer mask arithmetic, bit-equal to the SSE routines.
void SinCosSSE2(float radians, float* sine, float* cosine);
float CosSSE2(float radians);

// Whole tables as InitMathLibrary installs them for one instruction set (3DNow keeps x87 sine and cosine; SSE keeps
// the x87 normalisation in slot 3; SSE2 is SSE with the SSE2 sine and cosine).
extern const MathRoutineSet kX87;
extern const MathRoutineSet k3DNow;
extern const MathRoutineSet kSSE;
extern const MathRoutineSet kSSE2;

}  // namespace mathroutines

// The rotation of angles (degrees) in the 3×3 of rows of four floats (VMatrix and matrix3x4_t rows): columns forward,
// left, up; the angles × 0.017453292, sines and cosines rounded to single.
void AnglesToRotationRows(const QAngle& angles, float (*rows)[4]);
// The angles (degrees, by 57.29578) of the rotation in the 3×3 of rows of four floats.
void RotationRowsToAngles(const float (*rows)[4], QAngle& angles);

// Two floats at p widened to a pair of doubles (a float × float product is exact in double).
inline __m128d WidenPair(const float* p) {
    return _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}

// out = a × b on rows of four floats: `count` rows of a, `n` rows of b; each entry Σ a[i][k] × b[k][j] over k < n in
// double (a float × float product is exact there) in that order, rounded once, with a[i][3] then added to column 3
// when `translate` (the affine 3×4 product). Each row of b is widened to two pairs of doubles once, a row of out is
// broadcast products added in order, two entries at a time. Every input is read before out is written, so out may
// be a or b.
template <int count, int n, bool translate>
inline void MultiplyRows(const float (*a)[4], const float (*b)[4], float (*out)[4]) {
    __m128d lo[n], hi[n];
#pragma GCC unroll 4
    for (int k = 0; k < n; ++k) {
        lo[k] = WidenPair(b[k]);
        hi[k] = WidenPair(b[k] + 2);
    }
    __m128d rows[count][2];
#pragma GCC unroll 4
    for (int i = 0; i < count; ++i) {
        const __m128d r01 = WidenPair(a[i]), r23 = WidenPair(a[i] + 2);
        const __m128d f[4] = {_mm_unpacklo_pd(r01, r01), _mm_unpackhi_pd(r01, r01), _mm_unpacklo_pd(r23, r23),
                              _mm_unpackhi_pd(r23, r23)};
        __m128d sumLo = _mm_mul_pd(f[0], lo[0]), sumHi = _mm_mul_pd(f[0], hi[0]);
#pragma GCC unroll 4
        for (int k = 1; k < n; ++k) {
            sumLo = _mm_add_pd(sumLo, _mm_mul_pd(f[k], lo[k]));
            sumHi = _mm_add_pd(sumHi, _mm_mul_pd(f[k], hi[k]));
        }
        if (translate) {
            // (−0, a[i][3]) onto (column 2, column 3): −0 leaves every value of column 2 as it is, −0 too.
            sumHi = _mm_add_pd(sumHi, _mm_unpacklo_pd(_mm_set_sd(-0.0), _mm_set_sd(a[i][3])));
        }
        rows[i][0] = sumLo;
        rows[i][1] = sumHi;
    }
#pragma GCC unroll 4
    for (int i = 0; i < count; ++i) {
        _mm_storeu_ps(out[i], _mm_movelh_ps(_mm_cvtpd_ps(rows[i][0]), _mm_cvtpd_ps(rows[i][1])));
    }
}
