// Angles and directions, and angle arithmetic in degrees and radians.
#include "mathlib/angles.h"

#include <cmath>

#include "mathinternal.h"
#include "mathlib/mathlib.h"

namespace {

// Converts between Euler angles and direction vectors, and wraps, compares and steps angles.
// Angles in degrees become sines and cosines first, which are then combined into forward, right
// and up; the way back goes through one shared helper whose callers differ only in how they
// compute the horizontal length. The wrapping and stepping functions take plain floats, some in
// degrees and some in radians, so their units must be matched by the caller.
constexpr float kDegToRad = 0.017453292f;
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
// Beyond this magnitude one more turn added or taken away barely changes a float, so the wrapping loops would run
// for very long (or, for infinities, for ever): such values are reduced with fmod first.
constexpr float kWrapReduceLimit = 1.0e6f;

struct SinCosSet {
    float sp, cp, sy, cy, sr, cr;
};

void SinCosSingle(float degrees, float& s, float& c) {
    SinCosToSingle(degrees * kDegToRad, s, c);
}

SinCosSet AngleSinCos(const QAngle& a) {
    const float radians[3] = {a.x * kDegToRad, a.y * kDegToRad, a.z * kDegToRad};
    float s[3], c[3];
    SinCos3ToSingle(radians, s, c);
    return SinCosSet{s[0], c[0], s[1], c[1], s[2], c[2]};
}

// Roll turns about this axis and so does not appear; a positive pitch looks down, hence the minus
// on z.
Vector Forward(const SinCosSet& t) {
    return Vector(t.cp * t.cy, t.cp * t.sy, -t.sp);
}
Vector Right(const SinCosSet& t) {
    return Vector(-t.sr * t.sp * t.cy + t.cr * t.sy, -t.sr * t.sp * t.sy - t.cr * t.cy, -t.sr * t.cp);
}
Vector Up(const SinCosSet& t) {
    return Vector(t.cr * t.sp * t.cy + t.sr * t.sy, t.cr * t.sp * t.sy - t.sr * t.cy, t.cr * t.cp);
}

// Degrees from radians by × 180 × 1/π, moved into [0, 360).
float HeadingDegrees(long double radians) {
    long double d = radians * 180.0L * 0.3183098861837907L;
    if (d < 0) {
        d += 360.0L;
    }
    return float(d);
}

void DirectionToAnglesWith(const Vector& f, QAngle& angles, long double planar) {
    // Without a horizontal part there is no yaw, so it is set to 0. Straight up gives pitch 270;
    // straight down, or the zero vector, gives 90.
    if (f.y == 0.0f && f.x == 0.0f) {
        angles = QAngle(f.z > 0.0f ? 270.0f : 90.0f, 0.0f, 0.0f);
        return;
    }
    angles.y = HeadingDegrees(ExtAtan2(f.y, f.x));
    angles.x = HeadingDegrees(ExtAtan2(-static_cast<long double>(f.z), planar));
    angles.z = 0.0f;
}

// Reduces a value too large for the wrapping loops; infinities and NaN are left for the caller to return.
float ReduceForWrap(float a, float turn) {
    // fmod keeps the sign, so afterwards each wrapping loop needs at most one pass. It would turn
    // an infinity into NaN, so callers test for finite values first.
    return std::fabs(a) > kWrapReduceLimit ? std::fmod(a, turn) : a;
}

}  // namespace

float AbsDotProduct(const Vector& a, const Vector& b) {
    return std::fabs(a.x * b.x) + std::fabs(a.y * b.y) + std::fabs(a.z * b.z);
}

void AnglesToForward(const QAngle& angles, Vector& forward) {
    float sp, cp, sy, cy;
    SinCosSingle(angles.x, sp, cp);
    SinCosSingle(angles.y, sy, cy);
    forward = Vector(cp * cy, cp * sy, -sp);
}

void AnglesToDirectionVectors(const QAngle& angles, Vector* forward, Vector* right, Vector* up) {
    const SinCosSet t = AngleSinCos(angles);
    if (forward) {
        *forward = Forward(t);
    }
    if (right) {
        *right = Right(t);
    }
    if (up) {
        *up = Up(t);
    }
}

void AnglesToTransposedBasis(const QAngle& angles, Vector* a, Vector* b, Vector* c) {
    const SinCosSet t = AngleSinCos(angles);
    // The outputs are the x, y and z parts of these three, that is, the rows of the matrix with
    // forward, right and up as columns.
    const Vector f = Forward(t), r = Right(t), u = Up(t);
    if (a) {
        *a = Vector(f.x, r.x, u.x);
    }
    if (b) {
        *b = Vector(f.y, r.y, u.y);
    }
    if (c) {
        *c = Vector(f.z, r.z, u.z);
    }
}

void DirectionToAngles(const Vector& f, QAngle& angles) {
    const long double x = f.x, y = f.y;
    DirectionToAnglesWith(f, angles, ExtSqrt(x * x + y * y));
}

void DirectionToAnglesFast(const Vector& f, QAngle& angles) {
    DirectionToAnglesWith(f, angles, MathFunctionTable::Sqrt(f.x * f.x + f.y * f.y));
}

void DirectionToRightUp(const Vector& f, Vector& right, Vector& up) {
    if (f.x == 0.0f && f.y == 0.0f) {
        // (0, −1, 0) is the yaw-0 limit of the general case; (1, 0, 0) would be parallel to up.
        up = Vector(-f.z, 0.0f, 0.0f);
        right = Vector(0.0f, -1.0f, 0.0f);
        return;
    }
    // This is f × (0, 0, 1), and up is then right × f: f = (1, 0, 0) gives (0, −1, 0) and (0, 0,
    // 1). right is written before f is read again, so they must not be the same object.
    right = Vector(f.y, -f.x, 0.0f);
    MathFunctionTable::NormalizeVector(right);
    up = Vector(right.y * f.z - right.z * f.y, right.z * f.x - right.x * f.z, right.x * f.y - right.y * f.x);
    MathFunctionTable::NormalizeVector(up);
}

void RotateVectorAboutZ(const Vector& in, float degrees, Vector& out) {
    float s, c;
    SinCosSingle(degrees, s, c);
    const Vector r(c * in.x - s * in.y, c * in.y + s * in.x, in.z);
    out = r;
}

float PlanarHeading(const PlanarVector& a, const PlanarVector& b) {
    long double h = ExtAtan2(static_cast<long double>(a.y) - b.y, static_cast<long double>(a.x) - b.x);
    if (h < 0) {
        h += 6.283185307179586L;
    }
    return float(h);
}

void OffsetByHeading(Vector& dst, const Vector& src, float radians, float distance) {
    float s, c;
    MathFunctionTable::SinCos(radians, &s, &c);
    dst = Vector(src.x + c * distance, src.y + s * distance, src.z);
}

float QuantizeAngle(float a) {
    // Truncates to one of 65536 steps per turn; the mask brings negative counts into the same
    // turn: −90 gives −16384, masked to 49152, which returns 270. NaN and counts outside int32
    // become INT_MIN, whose low bits are zero, so they return 0.
    const int32_t n = TruncateToInt32(a * 182.04445f);
    return float(n & 0xFFFF) * 0.0054931640625f;
}

float WrapAngle180(float a) {
    if (!std::isfinite(a)) {
        return a;
    }
    a = ReduceForWrap(a, 360.0f);
    while (a > 180.0f) {
        a -= 360.0f;
    }
    while (a < -180.0f) {
        a += 360.0f;
    }
    return a;
}

// Corrects by one turn at most, so the result is within ±180 only when the plain difference is
// within ±540.
float AngleDeltaOnce(float a, float b) {
    const float d = a - b;
    if (d < -180.0f) {
        return d + 360.0f;
    }
    if (d > 180.0f) {
        return d - 360.0f;
    }
    return d;
}

float AngleDelta(float a, float b) {
    float d = a - b;
    if (!std::isfinite(d)) {
        return d;
    }
    d = ReduceForWrap(d, 360.0f);
    // The order of a and b decides the sign of an exact half turn: 270 and 90 give −180, 90 and
    // 270 give 180.
    if (a > b) {
        while (d >= 180.0f) {
            d -= 360.0f;
        }
    } else {
        while (d <= -180.0f) {
            d += 360.0f;
        }
    }
    return d;
}

float StepToward(float target, float value, float speed) {
    const float d = target - value;
    if (d > speed) {
        return value + speed;
    }
    if (d < -speed) {
        return value - speed;
    }
    return target;
}

float StepAngleToward(float target, float value, float speed) {
    const float t = QuantizeAngle(target);
    const float v = QuantizeAngle(value);
    speed = std::fabs(speed);
    float d = t - v;
    // Takes the shorter way round. The sum below is not wrapped again: from 315 to 45 with speed
    // 60, d goes from −270 to 90 and 375 is returned.
    if (d < -180.0f) {
        d += 360.0f;
    } else if (d > 180.0f) {
        d -= 360.0f;
    }
    if (d > speed) {
        return v + speed;
    }
    if (d < -speed) {
        return v - speed;
    }
    return t;
}

float WrapAngle2Pi(float a) {
    if (!std::isfinite(a)) {
        return a;
    }
    a = ReduceForWrap(a, kTwoPi);
    while (a >= kTwoPi) {
        a -= kTwoPi;
    }
    // Must follow the loop above, which can leave exactly 0: zero is moved up a full turn, so
    // results lie in (0, 2π].
    while (a <= 0.0f) {
        a += kTwoPi;
    }
    return a;
}

int RotateAngleToward(float target, float& current, float step) {
    if (std::fabs(double(target) - double(current)) < 0.01) {
        return 0;
    }
    float t = target;
    float d = std::fabs(t - current);
    if (d > kPi) {
        // More than half a turn apart, the short way crosses zero, so a value above π goes down
        // one turn: target 0.2 and current 6.1 become 0.2 and about −0.18, only 0.38 apart. The
        // wrap at the end brings current back into range.
        if (t > kPi) {
            t -= kTwoPi;
        }
        if (current > kPi) {
            current -= kTwoPi;
        }
        d = std::fabs(t - current);
    } else if (d == kPi) {
        current += step;
        current = WrapAngle2Pi(current);
        return 1;
    }
    if (d <= step) {
        current = t;
    } else {
        current = t > current ? current + step : current - step;
    }
    current = WrapAngle2Pi(current);
    return 1;
}
