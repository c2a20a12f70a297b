// Splines and shaping curves.
#include "mathlib/splines.h"

#include <cmath>

#include "mathinternal.h"
#include "mathlib/mathlib.h"

namespace {

Vector Sub(const Vector& a, const Vector& b) {
    return Vector(a.x - b.x, a.y - b.y, a.z - b.z);
}

// Σ weight_i × p_i, per component in extended precision.
Vector Combine(const long double (&w)[4], const Vector* const (&p)[4]) {
    Vector r;
    for (int c = 0; c < 3; ++c) {
        long double s = 0;
        for (int i = 0; i < 4; ++i) {
            s += w[i] * (*p[i])[c];
        }
        r[c] = float(s);
    }
    // Returned by value, so a caller's output may be one of the control points: it is written only
    // after all of them are read.
    return r;
}

}  // namespace

// Runs from p2 at t = 0 to p3 at t = 1, where the weights are (0, 1, 0, 0) and (0, 0, 1, 0); p1
// and p4 only shape the tangents.
void CatmullRomSpline(const Vector& p1, const Vector& p2, const Vector& p3, const Vector& p4, float t, Vector& out) {
    const long double t2 = (long double)t * t, t3 = t2 * t;
    // 0.5 × ((−p1 + 3p2 − 3p3 + p4)t³ + (2p1 − 5p2 + 4p3 − p4)t² + (−p1 + p3)t) + p2, by control point.
    const long double w[4] = {0.5L * (-t3 + 2 * t2 - t), 0.5L * (3 * t3 - 5 * t2) + 1, 0.5L * (-3 * t3 + 4 * t2 + t),
                              0.5L * (t3 - t2)};
    out = Combine(w, {&p1, &p2, &p3, &p4});
}

// The derivative of CatmullRomSpline by t, not normalized. Its weights sum to 0, so moving all
// four points together leaves it unchanged.
void CatmullRomTangent(const Vector& p1, const Vector& p2, const Vector& p3, const Vector& p4, float t, Vector& out) {
    const long double t2 = (long double)t * t, tt = t;
    // 1.5(−p1 + 3p2 − 3p3 + p4)t² + (2p1 − 5p2 + 4p3 − p4)t + 0.5(p3 − p1).
    const long double w[4] = {-1.5L * t2 + 2 * tt - 0.5L, 4.5L * t2 - 5 * tt, -4.5L * t2 + 4 * tt + 0.5L,
                              1.5L * t2 - tt};
    out = Combine(w, {&p1, &p2, &p3, &p4});
}

// Moves the outer points along their own directions until each is as far from its neighbour as p2
// is from p3. With x of −10, 0 and 2 for p1 to p3, d = 2 and p1 is replaced by −2.
void CatmullRomSplineEqualTangents(const Vector& p1, const Vector& p2, const Vector& p3, const Vector& p4, float t,
                                   Vector& out) {
    const Vector span = Sub(p3, p2);
    const float d = MathFunctionTable::Sqrt(DotProduct(span, span));
    Vector u1 = Sub(p1, p2), u4 = Sub(p4, p3);
    MathFunctionTable::NormalizeVector(u1);
    MathFunctionTable::NormalizeVector(u4);
    Vector q1, q4;
    VectorMultiplyAdd(p2, d, u1, q1);
    VectorMultiplyAdd(p3, d, u4, q4);
    CatmullRomSpline(q1, p2, p3, q4, t, out);
}

void CatmullRomSplineEqualX(const Vector& p1, const Vector& p2, const Vector& p3, const Vector& p4, float t,
                            Vector& out) {
    // The outer points stay as given wherever the spacing below cannot be rescaled.
    Vector q1 = p1, q4 = p4;
    const float dx = p3.x - p2.x;
    // With dx = 0 the scale would be 0 and put the outer points on top of p2 and p3.
    if (dx != 0.0f) {
        if (p1.x != p2.x) {
            // Puts q1 exactly dx before p2 in x: for x of 0, 4 and 6 the factor is −0.5 and q1.x
            // is 2. With q4 spaced likewise, x advances linearly in t.
            VectorMultiplyAdd(p2, -(dx / (p2.x - p1.x)), Sub(p2, p1), q1);
        }
        if (p4.x != p3.x) {
            VectorMultiplyAdd(p3, dx / (p4.x - p3.x), Sub(p4, p3), q4);
        }
    }
    CatmullRomSpline(q1, p2, p3, q4, t, out);
}

namespace {

// Weights in the order start point, end point, start tangent, end tangent, which callers must
// match. At t = 0.5 they are 0.5, 0.5, 0.125 and −0.125.
void HermiteWeights(float t, long double (&w)[4]) {
    const long double t1 = t, t2 = t1 * t1, t3 = t2 * t1;
    w[0] = 2 * t3 - 3 * t2 + 1;
    w[1] = 3 * t2 - 2 * t3;
    w[2] = t3 - 2 * t2 + t1;
    w[3] = t3 - t2;
}

}  // namespace

void HermiteSpline(const Vector& p1, const Vector& p2, const Vector& d1, const Vector& d2, float t, Vector& out) {
    long double w[4];
    HermiteWeights(t, w);
    out = Combine(w, {&p1, &p2, &d1, &d2});
}

float HermiteScalar(float p1, float p2, float d1, float d2, float t) {
    long double w[4];
    HermiteWeights(t, w);
    return float(w[0] * p1 + w[1] * p2 + w[2] * d1 + w[3] * d2);
}

// Covers p1 to p2; p0 only sets the starting tangent. Both tangents are differences to the
// preceding point, so no point after p2 is needed.
void HermiteSplineThroughPoints(const Vector& p0, const Vector& p1, const Vector& p2, float t, Vector& out) {
    HermiteSpline(p1, p2, Sub(p1, p0), Sub(p2, p1), t, out);
}

float HermiteScalarThroughPoints(float p0, float p1, float p2, float t) {
    return HermiteScalar(p1, p2, p1 - p0, p2 - p1, t);
}

float BiasCurve(float x, float amount) {
    // −1.4427 is about 1 / ln 0.5, which makes the curve pass through amount at x = 0.5: for 0.25,
    // e is about 2 and 0.5² = 0.25.
    const float e = float(logl(amount) * -1.4427f);
    return float(powl(x, e));
}

float GainCurve(float x, float amount) {
    const float e = float(logl(1.0L - amount) * -1.4427f);
    // Two power curves mirrored about (0.5, 0.5), where both give 0.5. An amount of 0.75 makes e
    // about 2, so x = 0.25 gives 0.125.
    if (x < 0.5f) {
        return float(0.5L * powl(2.0L * x, e));
    }
    return float(1.0L - 0.5L * powl(2.0L - 2.0L * x, e));
}

float CosineEase(float x) {
    return float((1.0L - ExtCos(x * 3.141592653589793L)) * 0.5L);
}

// Two straight pieces meeting at (peak, 0.5): with peak 0.2, x = 0.1 gives 0.25 and x = 0.6 gives
// 0.75.
float ShiftPeak(float x, float peak) {
    if (x < peak) {
        return x / peak * 0.5f;
    }
    return (x - peak) * 0.5f / (1.0f - peak) + 0.5f;
}

// ShiftPeak must come first: it takes peak to 0.5, which the other two curves leave in place, so
// the result is one half at x = peak whatever the sharpness.
float TweakedCosineEase(float x, float peak, float sharpness) {
    return CosineEase(GainCurve(ShiftPeak(x, peak), sharpness));
}
