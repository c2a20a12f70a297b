// Geometric queries.
#include "mathlib/geometry.h"

#include <algorithm>

#include "mathinternal.h"
#include "mathlib/mathlib.h"

namespace {

// Answers distance, closest-point and side queries on planes, boxes, spheres, lines and segments.
// The box distance tests share one squared-gap sum. The line and segment queries build on each
// other: a parameter along a to b is found first, segments clamp it to [0, 1], the closest point
// follows from it, and the distance is measured to that point. The planar versions repeat the same
// chain in two dimensions.
constexpr float kDegenerateLine = 0.00001f;

Vector Sub(const Vector& a, const Vector& b) {
    return Vector(a.x - b.x, a.y - b.y, a.z - b.z);
}

// Per axis: the gap from the value to [lo, hi], 0 inside.
float Gap(float v, float lo, float hi) {
    return v < lo ? lo - v : (v > hi ? v - hi : 0.0f);
}

float SquaredGap(const Vector& mins, const Vector& maxs, const Vector& p) {
    float sum = 0;
    for (int i = 0; i < 3; ++i) {
        const float g = Gap(p[i], mins[i], maxs[i]);
        sum += g * g;
    }
    return sum;
}

}  // namespace

void PlanePoint(const plane_t& plane, Vector& out) {
    out = plane.normal * plane.dist;
}

void PlaneFromPoints(const Vector& p1, const Vector& p2, const Vector& p3, Vector& normal, float& dist) {
    // The normal points to the side from which p1, p2, p3 run counter-clockwise: (0, 0, 0), (1, 0,
    // 0), (0, 1, 0) give (0, 0, 1). The points must not lie on one line, where the cross product
    // is zero. dist is taken after normalising, so it is a true distance.
    CrossProduct(Sub(p2, p1), Sub(p3, p1), normal);
    MathFunctionTable::NormalizeVector(normal);
    dist = DotProduct(p1, normal);
}

int BoxPlaneSide(const Vector& mins, const Vector& maxs, const boxplane_t& plane) {
    // An axis-aligned plane needs only one coordinate, and its normal is not read. The result is 1
    // for in front, 2 for behind and 3 for both: a box from 0 to 10 gives 1 for dist 0, 2 for dist
    // 10 and 3 for dist 5.
    if (plane.type < 3) {
        if (plane.dist <= mins[plane.type]) {
            return 1;
        }
        if (plane.dist >= maxs[plane.type]) {
            return 2;
        }
        return 3;
    }
    float dist1 = 0, dist2 = 0;
    if (plane.signbits <= 7) {
        // The corner farthest along the normal, and the one opposite it, as the stored sign bits say.
        Vector near, far;
        for (int i = 0; i < 3; ++i) {
            // Bit i must be set exactly when normal[i] is negative, as NormalSignBits does. For
            // the normal (0.6, −0.8, 0) the far corner is then (maxs.x, mins.y, maxs.z).
            const bool negative = (plane.signbits >> i) & 1;
            far[i] = negative ? mins[i] : maxs[i];
            near[i] = negative ? maxs[i] : mins[i];
        }
        dist1 = DotProduct(plane.normal, far);
        dist2 = DotProduct(plane.normal, near);
    }
    int sides = 0;
    if (dist1 >= plane.dist) {
        sides = 1;
    }
    if (dist2 < plane.dist) {
        sides |= 2;
    }
    return sides;
}

void ResetBounds(Vector& mins, Vector& maxs) {
    // Starts inside out, so that the first point given to GrowBounds sets both ends. This works
    // for coordinates within ±99999.
    mins = Vector(99999, 99999, 99999);
    maxs = Vector(-99999, -99999, -99999);
}

void GrowBounds(const Vector& point, Vector& mins, Vector& maxs) {
    for (int i = 0; i < 3; ++i) {
        if (point[i] < mins[i]) {
            mins[i] = point[i];
        }
        // Not an else: the first point after a reset has to set both the minimum and the maximum.
        if (point[i] > maxs[i]) {
            maxs[i] = point[i];
        }
    }
}

bool SphereTouchesBox(const Vector& centre, float radius, const Vector& mins, const Vector& maxs) {
    // Compares squares to spare the root; exact contact counts as touching.
    return SquaredGap(mins, maxs, centre) <= radius * radius;
}

float DistanceToBox(const Vector& mins, const Vector& maxs, const Vector& point) {
    return MathFunctionTable::Sqrt(SquaredGap(mins, maxs, point));
}

void ClosestPointInBox(const Vector& mins, const Vector& maxs, const Vector& point, Vector& out) {
    for (int i = 0; i < 3; ++i) {
        // Plain comparisons: std::clamp is undefined for mins above maxs (empty bounds).
        out[i] = point[i] < mins[i] ? mins[i] : (point[i] > maxs[i] ? maxs[i] : point[i]);
    }
}

int RaySphereHits(const Vector& centre, float radius, const Vector& start, const Vector& direction, float& t1,
                  float& t2) {
    const Vector m = Sub(start, centre);
    const float b = 2.0f * DotProduct(m, direction);
    const float a = DotProduct(direction, direction);
    const float c = DotProduct(m, m) - radius * radius;
    const float disc = b * b - 4.0f * a * c;
    // A line that only grazes the sphere counts as a miss. A zero direction also ends here, with a
    // and b both 0, before the division by 2a. On a miss t1 and t2 are left as they were.
    if (disc <= 1e-6f) {
        return 0;
    }
    const float root = float(ExtSqrt(disc));
    // t1 is the far crossing and t2 the near one, in multiples of direction; both may be negative,
    // behind start. From (−3, 0, 0) along (1, 0, 0), a unit sphere at the origin gives t1 = 4 and
    // t2 = 2.
    t1 = (root - b) / (2.0f * a);
    t2 = (-b - root) / (2.0f * a);
    return 1;
}

float LineParameterOfPoint(const Vector& point, const Vector& a, const Vector& b, Vector& direction) {
    direction = Sub(b, a);
    const float squared = DotProduct(direction, direction);
    // When a and b nearly coincide the division would blow up; parameter 0 makes the callers
    // answer with a itself. direction is already set by then, as they still multiply by it.
    if (squared < kDegenerateLine) {
        return 0.0f;
    }
    return (DotProduct(direction, point) - DotProduct(direction, a)) / squared;
}

void ClosestPointOnLine(const Vector& point, const Vector& a, const Vector& b, Vector& closest, float* t) {
    Vector direction;
    const float s = LineParameterOfPoint(point, a, b, direction);
    if (t) {
        *t = s;
    }
    VectorMultiplyAdd(a, s, direction, closest);
}

float DistanceToLine(const Vector& point, const Vector& a, const Vector& b, float* t) {
    Vector closest;
    ClosestPointOnLine(point, a, b, closest, t);
    return LengthOfVector(Sub(point, closest));
}

void ClosestPointOnSegment(const Vector& point, const Vector& a, const Vector& b, Vector& closest, float* t) {
    Vector direction;
    // Beyond an end the nearest point is that end: 1.5 becomes 1, which gives b. The caller's t
    // receives the clamped value.
    const float s = std::clamp(LineParameterOfPoint(point, a, b, direction), 0.0f, 1.0f);
    if (t) {
        *t = s;
    }
    VectorMultiplyAdd(a, s, direction, closest);
}

float DistanceToSegment(const Vector& point, const Vector& a, const Vector& b, float* t) {
    Vector closest;
    ClosestPointOnSegment(point, a, b, closest, t);
    return LengthOfVector(Sub(point, closest));
}

float PlanarLineParameterOfPoint(const PlanarVector& point, const PlanarVector& a, const PlanarVector& b,
                                 PlanarVector& direction) {
    direction = b - a;
    const float squared = PlanarDotProduct(direction, direction);
    if (squared < kDegenerateLine) {
        return 0.0f;
    }
    // The projection of point − a onto the line, 0 at a and 1 at b: a = (0, 0), b = (10, 0) and
    // point (4, 3) give 40 / 100 = 0.4.
    return (PlanarDotProduct(direction, point) - PlanarDotProduct(direction, a)) / squared;
}

void PlanarClosestPointOnLine(const PlanarVector& point, const PlanarVector& a, const PlanarVector& b,
                              PlanarVector& closest, float* t) {
    PlanarVector direction;
    const float s = PlanarLineParameterOfPoint(point, a, b, direction);
    if (t) {
        *t = s;
    }
    closest.SetMultiplyAdd(a, direction, s);
}

float PlanarDistanceToLine(const PlanarVector& point, const PlanarVector& a, const PlanarVector& b, float* t) {
    PlanarVector closest;
    PlanarClosestPointOnLine(point, a, b, closest, t);
    return PlanarLength(point - closest);
}

void PlanarClosestPointOnSegment(const PlanarVector& point, const PlanarVector& a, const PlanarVector& b,
                                 PlanarVector& closest, float* t) {
    PlanarVector direction;
    const float s = std::clamp(PlanarLineParameterOfPoint(point, a, b, direction), 0.0f, 1.0f);
    if (t) {
        *t = s;
    }
    closest.SetMultiplyAdd(a, direction, s);
}

float PlanarDistanceToSegment(const PlanarVector& point, const PlanarVector& a, const PlanarVector& b, float* t) {
    PlanarVector closest;
    PlanarClosestPointOnSegment(point, a, b, closest, t);
    return PlanarLength(point - closest);
}
