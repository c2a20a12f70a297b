// Quaternions.
#include "mathlib/quaternion.h"

#include <algorithm>
#include <cmath>

#include "mathinternal.h"
#include "mathlib/mathlib.h"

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

void AlignQuaternion(const Quaternion& p, const Quaternion& q, Quaternion& out) {
    Ext minus = 0, plus = 0;
    for (int i = 0; i < 4; ++i) {
        const Ext a = p.Data()[i], b = q.Data()[i];
        minus += (a - b) * (a - b);
        plus += (a + b) * (a + b);
    }
    if (minus > plus) {
        out = Quaternion(-q.x, -q.y, -q.z, -q.w);
    } else if (&out != &q) {
        out = q;
    }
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

void SlerpQuaternionNoAlign(const Quaternion& p, const Quaternion& q, float t, Quaternion& out) {
    const float c = QuaternionDot(p, q);
    const float threshold = 1e-6f;
    if (c + 1.0f > threshold) {
        // The weights in double: as exact as float results need, and several times cheaper than the x87 and
        // long double functions on this per-bone path.
        double wp, wq;
        if (1.0f - c > threshold) {
            // sin ω = √(1 − c²) (ω in [0, π]), and sin((1 − t)·ω) = sin ω·cos tω − c·sin tω: one arc cosine,
            // one sine-and-cosine and a square root in place of an arc cosine and three sines.
            const double cd = c;
            const double omega = std::acos(cd);
            double st, ct;
            ::sincos(t * omega, &st, &ct);
            wq = st / std::sqrt(1.0 - cd * cd);
            wp = ct - cd * wq;
        } else {
            wp = 1.0 - t;
            wq = t;
        }
        for (int i = 0; i < 4; ++i) {
            out.Data()[i] = float(wp * p.Data()[i] + wq * q.Data()[i]);
        }
        return;
    }
    // Nearly opposite: blend toward the perpendicular quaternion (the w component stays q.z).
    out = Quaternion(-q.y, q.x, -q.w, q.z);
    const Ext halfPi = 1.5707963267948966L;
    const Ext sp = ExtSin((1.0L - t) * halfPi), sq = ExtSin(t * halfPi);
    for (int i = 0; i < 3; ++i) {
        out.Data()[i] = float(sp * p.Data()[i] + sq * out.Data()[i]);
    }
}

void SlerpQuaternion(const Quaternion& p, const Quaternion& q, float t, Quaternion& out) {
    Quaternion aligned;
    AlignQuaternion(p, q, aligned);
    SlerpQuaternionNoAlign(p, aligned, t, out);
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
