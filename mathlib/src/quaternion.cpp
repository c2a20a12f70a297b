// Quaternions.
#include "mathlib/quaternion.h"

#include <emmintrin.h>

#include <algorithm>
#include <cmath>

#include "mathinternal.h"
#include "mathlib/mathlib.h"
#include "trig_double.h"

using Ext = double;

namespace {

constexpr float kDegToRad = 0.017453292f;

Quaternion Scaled(const Quaternion& q, Ext s) {
    return Quaternion(float(q.x * s), float(q.y * s), float(q.z * s), float(q.w * s));
}

Ext Dot4(const Quaternion& p, const Quaternion& q) {
    return Ext(p.x) * q.x + Ext(p.y) * q.y + Ext(p.z) * q.z + Ext(p.w) * q.w;
}

}  // namespace

void CopyQuaternion(const Quaternion& src, Quaternion& dst) {
    dst = src;
}
void CopyQuaternion(const plane_t& src, plane_t& dst) {
    dst = src;
}

float QuaternionDot(const Quaternion& p, const Quaternion& q) {
    return float(Dot4(p, q));
}

namespace {

// The sign mask (−0.0 in both double lanes, or 0) that turns q into −q when |p − q|² > |p + q|² (both in double, two
// components at a time), without a branch: which one it is is as good as random on blended bones.
inline __m128d AlignSign(__m128d p01, __m128d p23, __m128d q01, __m128d q23) {
    const __m128d d01 = _mm_sub_pd(p01, q01), d23 = _mm_sub_pd(p23, q23);
    const __m128d s01 = _mm_add_pd(p01, q01), s23 = _mm_add_pd(p23, q23);
    const __m128d d = _mm_add_pd(_mm_mul_pd(d01, d01), _mm_mul_pd(d23, d23));
    const __m128d s = _mm_add_pd(_mm_mul_pd(s01, s01), _mm_mul_pd(s23, s23));
    // (minus, plus) = lane 0 + lane 1 of each
    const __m128d sums = _mm_add_pd(_mm_unpacklo_pd(d, s), _mm_unpackhi_pd(d, s));
    const __m128d flip = _mm_cmpgt_sd(sums, _mm_unpackhi_pd(sums, sums));
    return _mm_and_pd(_mm_unpacklo_pd(flip, flip), _mm_set1_pd(-0.0));
}

// The same mask for the four floats of a quaternion.
inline __m128 FloatSign(__m128d sign) {
    const __m128 s = _mm_castpd_ps(sign);
    return _mm_shuffle_ps(s, s, _MM_SHUFFLE(1, 1, 1, 1));
}

// A quaternion's components in double, (x, y) and (z, w).
inline void Widen(__m128 f, __m128d& lo, __m128d& hi) {
    lo = _mm_cvtps_pd(f);
    hi = _mm_cvtps_pd(_mm_movehl_ps(f, f));
}

}  // namespace

void AlignQuaternion(const Quaternion& p, const Quaternion& q, Quaternion& out) {
    const __m128 fp = _mm_loadu_ps(p.Data()), fq = _mm_loadu_ps(q.Data());
    __m128d p01, p23, q01, q23;
    Widen(fp, p01, p23);
    Widen(fq, q01, q23);
    // Stored whether flipped or not: out = q then writes q's own values.
    _mm_storeu_ps(out.Data(), _mm_xor_ps(fq, FloatSign(AlignSign(p01, p23, q01, q23))));
}

void AddQuaternionAligned(const Quaternion& p, const Quaternion& q, Quaternion& out) {
    Quaternion a;
    AlignQuaternion(p, q, a);
    out = Quaternion(p.x + a.x, p.y + a.y, p.z + a.z, p.w + a.w);
}

float NormalizeQuaternion(Quaternion& q) {
    const Ext squared = Dot4(q, q);
    if (squared == 0) {
        return 0.0f;
    }
    const Ext length = ExtSqrt(squared);
    q = Scaled(q, 1.0L / length);
    return float(length);
}

void MultiplyQuaternion(const Quaternion& p, const Quaternion& q, Quaternion& out) {
    Quaternion b;
    AlignQuaternion(p, q, b);
    const Ext px = p.x, py = p.y, pz = p.z, pw = p.w;
    out =
        Quaternion(float(pw * b.x + px * b.w + py * b.z - pz * b.y), float(pw * b.y - px * b.z + py * b.w + pz * b.x),
                   float(pw * b.z + px * b.y - py * b.x + pz * b.w), float(pw * b.w - px * b.x - py * b.y - pz * b.z));
}

void ScaleQuaternion(const Quaternion& q, float factor, Quaternion& out) {
    Ext r = ExtSqrt(Ext(q.x) * q.x + Ext(q.y) * q.y + Ext(q.z) * q.z);
    r = std::min(r, 1.0);
    const Ext s = ExtSin(asinl(r) * factor);
    const Ext k = s / (r + 1.1920929e-7f);
    Ext w = ExtSqrt(std::max(0.0, 1.0 - s * s));
    if (q.w < 0) {
        w = -w;
    }
    out = Quaternion(float(q.x * k), float(q.y * k), float(q.z * k), float(w));
}

namespace {

// The slerp of p and q × (1 or −1: `sign` is the mask that flips a double's sign, or 0). Flipping q flips c and the
// weight of q exactly, so neither waits for the alignment.
// The rare cases out of line, so that the common one saves no registers for their calls.
__attribute__((noinline)) void SlerpOpposite(const Quaternion& p, const Quaternion& q, float t, Quaternion& out) {
    out = Quaternion(-q.y, q.x, -q.w, q.z);
    const Ext halfPi = 1.5707963267948966L;
    const Ext sp = ExtSin((1.0L - t) * halfPi), sq = ExtSin(t * halfPi);
    for (int i = 0; i < 3; ++i) {
        out.Data()[i] = float(sp * p.Data()[i] + sq * out.Data()[i]);
    }
}
__attribute__((noinline)) __m128d SinesOfAnyAngles(__m128d angles) {
    return SinCosPair(angles).sin;
}

__attribute__((always_inline)) inline void Slerp(const Quaternion& p, __m128d p01, __m128d p23, __m128d q01, __m128d q23, __m128d sign, float t,
                  Quaternion& out) {
    // c = p · q in double, rounded to single. Its magnitude does not wait for the sign, and neither does the work that
    // needs only the magnitude (the arc cosine's polynomial and square root, 1 − c²).
    const __m128d products = _mm_add_pd(_mm_mul_pd(p01, q01), _mm_mul_pd(p23, q23));
    const __m128d dot = _mm_add_sd(products, _mm_unpackhi_pd(products, products));
    const double magnitude = std::fabs(double(float(_mm_cvtsd_f64(dot))));
    const float c = float(_mm_cvtsd_f64(_mm_xor_pd(dot, sign)));
    const float threshold = 1e-6f;
    if (c + 1.0f > threshold) {
        // The weights in double: as exact as float results need, and several times cheaper than the x87 and
        // long double functions on this per-bone path. sin ω = √(1 − c²) for ω in [0, π].
        __m128d weights;  // (wp, wq)
        if (1.0f - c > threshold) {
            const double cd = c;
            const double omega = ArcCosine(cd, magnitude);
            const __m128d sine = _mm_set_sd(1.0 - magnitude * magnitude);
            const double k = 1.0 / _mm_cvtsd_f64(_mm_sqrt_sd(sine, sine));
            const __m128d angles = _mm_set_pd(double(t) * omega, (1.0 - t) * omega);
            const __m128d sines = SinNearHalfTurnInRange(angles) ? SinNearHalfTurn(angles) : SinesOfAnyAngles(angles);
            weights = _mm_mul_pd(sines, _mm_set1_pd(k));
        } else {
            weights = _mm_set_pd(t, 1.0 - t);
        }
        const __m128d wp = _mm_unpacklo_pd(weights, weights);
        const __m128d wq = _mm_xor_pd(_mm_unpackhi_pd(weights, weights), sign);
        const __m128d r01 = _mm_add_pd(_mm_mul_pd(wp, p01), _mm_mul_pd(wq, q01));
        const __m128d r23 = _mm_add_pd(_mm_mul_pd(wp, p23), _mm_mul_pd(wq, q23));
        _mm_storeu_ps(out.Data(), _mm_movelh_ps(_mm_cvtpd_ps(r01), _mm_cvtpd_ps(r23)));
        return;
    }
    // Nearly opposite: blend toward the perpendicular quaternion (the w component stays q.z).
    alignas(16) float q[4];
    _mm_store_ps(q, _mm_movelh_ps(_mm_cvtpd_ps(_mm_xor_pd(q01, sign)), _mm_cvtpd_ps(_mm_xor_pd(q23, sign))));
    SlerpOpposite(p, Quaternion(q[0], q[1], q[2], q[3]), t, out);
}

// Both entries, aligning q or not, written once: each form below compiles them for its instruction set.
template <bool align>
__attribute__((always_inline)) inline void SlerpEntry(const Quaternion& p, const Quaternion& q, float t,
                                                      Quaternion& out) {
    __m128d p01, p23, q01, q23;
    Widen(_mm_loadu_ps(p.Data()), p01, p23);
    Widen(_mm_loadu_ps(q.Data()), q01, q23);
    Slerp(p, p01, p23, q01, q23, align ? AlignSign(p01, p23, q01, q23) : _mm_setzero_pd(), t, out);
}

}  // namespace

namespace mathforms {

// The same source in SSE2 and in AVX2 encoding: the three-operand forms need none of the register copies of the
// two-operand ones. No fused multiply-add is formed (the library is built without contraction), so both give the
// same bits.
template <bool align>
void SlerpSse2(const Quaternion& p, const Quaternion& q, float t, Quaternion& out) {
    SlerpEntry<align>(p, q, t, out);
}

template <bool align>
__attribute__((target("avx2,fma"))) void SlerpAvx2(const Quaternion& p, const Quaternion& q, float t,
                                                   Quaternion& out) {
    SlerpEntry<align>(p, q, t, out);
}

template void SlerpSse2<false>(const Quaternion&, const Quaternion&, float, Quaternion&);
template void SlerpSse2<true>(const Quaternion&, const Quaternion&, float, Quaternion&);
template void SlerpAvx2<false>(const Quaternion&, const Quaternion&, float, Quaternion&);
template void SlerpAvx2<true>(const Quaternion&, const Quaternion&, float, Quaternion&);

}  // namespace mathforms

void SlerpQuaternionNoAlign(const Quaternion& p, const Quaternion& q, float t, Quaternion& out) {
    if (kHasAvx2Fma) {
        mathforms::SlerpAvx2<false>(p, q, t, out);
    } else {
        mathforms::SlerpSse2<false>(p, q, t, out);
    }
}

void SlerpQuaternion(const Quaternion& p, const Quaternion& q, float t, Quaternion& out) {
    if (kHasAvx2Fma) {
        mathforms::SlerpAvx2<true>(p, q, t, out);
    } else {
        mathforms::SlerpSse2<true>(p, q, t, out);
    }
}

void BlendQuaternionNoAlign(const Quaternion& p, const Quaternion& q, float t, Quaternion& out) {
    const Ext sp = 1.0 - t;
    Quaternion r;
    for (int i = 0; i < 4; ++i) {
        r.Data()[i] = float(sp * p.Data()[i] + Ext(t) * q.Data()[i]);
    }
    NormalizeQuaternion(r);
    out = r;
}

void BlendQuaternion(const Quaternion& p, const Quaternion& q, float t, Quaternion& out) {
    Quaternion aligned;
    AlignQuaternion(p, q, aligned);
    BlendQuaternionNoAlign(p, aligned, t, out);
}

void QuaternionToMatrix3x4(const Quaternion& q, matrix3x4_t& m) {
    const Ext x = q.x, y = q.y, z = q.z, w = q.w;
    m.m[0][0] = float(1.0L - 2.0L * y * y - 2.0L * z * z);
    m.m[0][1] = float(2.0L * x * y - 2.0L * z * w);
    m.m[0][2] = float(2.0L * x * z + 2.0L * y * w);
    m.m[1][0] = float(2.0L * x * y + 2.0L * z * w);
    m.m[1][1] = float(1.0L - 2.0L * x * x - 2.0L * z * z);
    m.m[1][2] = float(2.0L * y * z - 2.0L * x * w);
    m.m[2][0] = float(2.0L * x * z - 2.0L * y * w);
    m.m[2][1] = float(2.0L * y * z + 2.0L * x * w);
    m.m[2][2] = float(1.0L - 2.0L * x * x - 2.0L * y * y);
}

void QuaternionPositionToMatrix3x4(const Quaternion& q, const Vector& position, matrix3x4_t& out) {
    QuaternionToMatrix3x4(q, out);
    SetMatrix3x4Column(position, 3, out);
}

void RadianAnglesToQuaternion(const RadianAngles& r, Quaternion& out) {
    const float halves[3] = {r.x * 0.5f, r.y * 0.5f, r.z * 0.5f};
    float fs[3], fc[3];
    SinCos3ToSingle(halves, fs, fc);
    const Ext sr = fs[0], cr = fc[0], sp = fs[1], cp = fc[1], sy = fs[2], cy = fc[2];
    out = Quaternion(float(sr * cp * cy - cr * sp * sy), float(cr * sp * cy + sr * cp * sy),
                     float(cr * cp * sy - sr * sp * cy), float(cr * cp * cy + sr * sp * sy));
}

void AnglesToQuaternion(const QAngle& a, Quaternion& out) {
    RadianAnglesToQuaternion(RadianAngles(a.z * kDegToRad, a.x * kDegToRad, a.y * kDegToRad), out);
}

void QuaternionToAngles(const Quaternion& q, QAngle& angles) {
    matrix3x4_t m;
    QuaternionToMatrix3x4(q, m);
    Matrix3x4ToAngles(m, angles);
}

void QuaternionToRadianAngles(const Quaternion& q, RadianAngles& radians) {
    QAngle a;
    QuaternionToAngles(q, a);
    radians = RadianAngles(a.z * kDegToRad, a.x * kDegToRad, a.y * kDegToRad);
}

void Matrix3x4ToQuaternionAndPosition(const matrix3x4_t& m, Quaternion& q, Vector& position) {
    RadianAngles r;
    Matrix3x4ToRadianAngles(m, r);
    RadianAnglesToQuaternion(r, q);
    GetMatrix3x4Column(m, 3, position);
}

void AxisAndAngleToQuaternion(const Vector& axis, float degrees, Quaternion& out) {
    const float h = degrees * kDegToRad * 0.5f;
    long double s, c;
    ExtSinCos(h, s, c);
    out = Quaternion(float(axis.x * s), float(axis.y * s), float(axis.z * s), float(c));
}

void QuaternionToAxisAndAngle(const Quaternion& q, Vector& axis, float& degrees) {
    // w outside [−1, 1] by rounding would make acos NaN.
    const Ext w = std::clamp(Ext(q.w), -1.0, 1.0);
    Ext d = 2.0L * acosl(w) * Ext(57.29578f);
    if (d > 180.0L) {
        d -= 360.0L;
    }
    degrees = float(d);
    axis = Vector(q.x, q.y, q.z);
    MathFunctionTable::NormalizeVector(axis);
}

void AnglesDeltaAxisAndAngle(const QAngle& from, const QAngle& to, Vector& axis, float& degrees) {
    Quaternion qf, qt, qi, q;
    AnglesToQuaternion(from, qf);
    AnglesToQuaternion(to, qt);
    ScaleQuaternion(qf, -1.0f, qi);
    MultiplyQuaternion(qi, qt, q);
    NormalizeQuaternion(q);
    QuaternionToAxisAndAngle(q, axis, degrees);
}
