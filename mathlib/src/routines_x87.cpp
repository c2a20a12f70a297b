// The x87 routines (the table's defaults), the 3DNow routines reproduced in plain code, and the extended-precision
// primitives the rest of the library computes with.
#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

#include "mathinternal.h"
#include "trig_double.h"

#if defined(__x86_64__) || defined(__i386__)
#define MATHLIB_X87 1
#endif

namespace {

// fsin, fcos and fsincos leave an operand of magnitude 2^63 or more unreduced (they would return it unchanged); such
// arguments go to the library's own reduction instead.
constexpr long double kX87TrigLimit = 9223372036854775808.0L;

}  // namespace

long double ExtSqrt(long double v) {
#ifdef MATHLIB_X87
    asm("fsqrt" : "+t"(v));
    return v;
#else
    return sqrtl(v);
#endif
}

long double ExtSin(long double v) {
#ifdef MATHLIB_X87
    if (fabsl(v) < kX87TrigLimit) {
        asm("fsin" : "+t"(v));
        return v;
    }
#endif
    return sinl(v);
}

long double ExtCos(long double v) {
#ifdef MATHLIB_X87
    if (fabsl(v) < kX87TrigLimit) {
        asm("fcos" : "+t"(v));
        return v;
    }
#endif
    return cosl(v);
}

void ExtSinCos(long double v, long double& s, long double& c) {
#ifdef MATHLIB_X87
    if (fabsl(v) < kX87TrigLimit) {
        long double sv, cv;
        asm("fsincos" : "=t"(cv), "=u"(sv) : "0"(v));
        s = sv;
        c = cv;
        return;
    }
#endif
    s = sinl(v);
    c = cosl(v);
}

long double ExtAtan2(long double y, long double x) {
#ifdef MATHLIB_X87
    long double r;
    asm("fpatan" : "=t"(r) : "0"(x), "u"(y) : "st(1)");
    return r;
#else
    return atan2l(y, x);
#endif
}

long double ExtLog(long double v) {
#ifdef MATHLIB_X87
    // log2(v) × ln 2 with the base-2 logarithm instruction.
    long double r;
    const long double ln2 = 0.693147180559945309417232121458176568L;
    asm("fyl2x" : "=t"(r) : "0"(v), "u"(ln2) : "st(1)");
    return r;
#else
    return logl(v);
#endif
}

void SinCosToSingle(float radians, float& s, float& c) {
    double ds, dc;
    ::sincos(double(radians), &ds, &dc);
    s = float(ds);
    c = float(dc);
}

void SinCos3ToSingle(const float radians[3], float sines[3], float cosines[3]) {
    const __m128d x01 = _mm_cvtps_pd(_mm_setr_ps(radians[0], radians[1], 0.0f, 0.0f));
    const __m128d x2 = _mm_set1_pd(radians[2]);
    if (!SinCosPairInRange(x01) || !SinCosPairInRange(x2)) {
        for (int i = 0; i < 3; ++i) {
            SinCosToSingle(radians[i], sines[i], cosines[i]);
        }
        return;
    }
    const SinCosPairResult a = SinCosPair(x01), b = SinCosPair(x2);
    alignas(16) float s[4], c[4];
    _mm_store_ps(s, _mm_movelh_ps(_mm_cvtpd_ps(a.sin), _mm_cvtpd_ps(b.sin)));
    _mm_store_ps(c, _mm_movelh_ps(_mm_cvtpd_ps(a.cos), _mm_cvtpd_ps(b.cos)));
    for (int i = 0; i < 3; ++i) {
        sines[i] = s[i];
        cosines[i] = c[i];
    }
}

namespace mathroutines {

float SqrtX87(float x) {
    return float(ExtSqrt(x));
}

float ReciprocalSqrtX87(float x) {
    return float(1.0L / ExtSqrt(x));
}

float NormalizeVectorX87(Vector& v) {
    const long double x = v.x, y = v.y, z = v.z;
    const long double length = ExtSqrt(x * x + y * y + z * z);
    // FLT_EPSILON keeps a zero vector zero instead of dividing by zero.
    const long double r = 1.0L / (length + FLT_EPSILON);
    v.x = float(x * r);
    v.y = float(y * r);
    v.z = float(z * r);
    return float(length);
}

void NormalizeVectorFastX87(Vector& v) {
    NormalizeVectorX87(v);
}

float InverseSquaredLengthX87(const Vector& v) {
    const long double x = v.x, y = v.y, z = v.z;
    const long double d = x * x + y * y + z * z;
    return d < 1.0L ? 1.0f : float(1.0L / d);
}

void SinCosX87(float radians, float* sine, float* cosine) {
    long double s, c;
    ExtSinCos(radians, s, c);
    *sine = float(s);
    *cosine = float(c);
}

float CosX87(float radians) {
    return float(ExtCos(radians));
}

namespace {

// The exact value (in double) with its significand rounded to the given number of bits (half away from zero, on the
// bit pattern: a carry moves into the exponent as it should). A zero source gives the largest float of its sign, as
// the 3DNow estimates do (they know no infinity).
float EstimateWithBits(double exact, float source, int bits) {
    if (source == 0.0f) {
        return std::signbit(source) ? -FLT_MAX : FLT_MAX;
    }
    if (!std::isfinite(exact)) {
        return float(exact);
    }
    const int drop = 53 - bits;  // fraction bits dropped: the double has 52 of them plus the implicit one
    uint64_t u = std::bit_cast<uint64_t>(exact);
    u = (u + (uint64_t(1) << (drop - 1))) & ~((uint64_t(1) << drop) - 1);
    return float(std::bit_cast<double>(u));
}

}  // namespace

// pfrsqrt works on the magnitude and gives the sign of its source.
float ReciprocalSqrtEstimate3DNow(float x) {
    const double mag = std::fabs(double(x));
    const float r = EstimateWithBits(1.0 / std::sqrt(mag), x, 15);
    return std::signbit(x) ? -std::fabs(r) : std::fabs(r);
}

float ReciprocalEstimate3DNow(float x) {
    return EstimateWithBits(1.0 / double(x), x, 14);
}

float Sqrt3DNow(float x) {
    return x * ReciprocalSqrtEstimate3DNow(x);
}

float ReciprocalSqrt3DNow(float x) {
    return 1.0f / (x * ReciprocalSqrtEstimate3DNow(x));
}

float NormalizeVector3DNow(Vector& v) {
    if (v.x == 0.0f && v.y == 0.0f && v.z == 0.0f) {
        return 0.0f;
    }
    const float d = v.x * v.x + v.y * v.y + v.z * v.z;
    const float r = ReciprocalSqrtEstimate3DNow(d);
    v.x *= r;
    v.y *= r;
    v.z *= r;
    return d * r;
}

void NormalizeVectorFast3DNow(Vector& v) {
    NormalizeVector3DNow(v);
}

float InverseSquaredLength3DNow(const Vector& v) {
    const float d = v.x * v.x + v.y * v.y + v.z * v.z;
    return ReciprocalEstimate3DNow(d > 1.0f ? d : 1.0f);
}

const MathRoutineSet kX87 = {SqrtX87,
                             ReciprocalSqrtX87,
                             ReciprocalSqrtX87,
                             NormalizeVectorX87,
                             NormalizeVectorFastX87,
                             InverseSquaredLengthX87,
                             SinCosX87,
                             CosX87};
const MathRoutineSet k3DNow = {Sqrt3DNow,
                               ReciprocalSqrt3DNow,
                               ReciprocalSqrt3DNow,
                               NormalizeVector3DNow,
                               NormalizeVectorFast3DNow,
                               InverseSquaredLength3DNow,
                               SinCosX87,
                               CosX87};

}  // namespace mathroutines
