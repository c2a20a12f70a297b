// Cubic splines through control points and shaping curves on [0, 1]. Pure and thread-safe (the forms that normalise
// read the routine table). t is usually in [0, 1]; out is the last argument and may be an input.
#pragma once

#include "mathlib/vector.h"

// Uniform Catmull-Rom spline from p2 (t = 0) to p3 (t = 1), and its derivative.
void CatmullRomSpline(const Vector& p1, const Vector& p2, const Vector& p3, const Vector& p4, float t, Vector& out);
void CatmullRomTangent(const Vector& p1, const Vector& p2, const Vector& p3, const Vector& p4, float t, Vector& out);
// Catmull-Rom with p1 and p4 moved to the distance |p3 − p2| from p2 and p3 along their own directions.
void CatmullRomSplineEqualTangents(const Vector& p1, const Vector& p2, const Vector& p3, const Vector& p4, float t,
                                   Vector& out);
// Catmull-Rom with p1 and p4 moved along their lines so that their x spacing equals p3.x − p2.x.
void CatmullRomSplineEqualX(const Vector& p1, const Vector& p2, const Vector& p3, const Vector& p4, float t,
                            Vector& out);
// Cubic Hermite from p1 to p2 with tangents d1 and d2.
void HermiteSpline(const Vector& p1, const Vector& p2, const Vector& d1, const Vector& d2, float t, Vector& out);
float HermiteScalar(float p1, float p2, float d1, float d2, float t);
// Hermite from p1 to p2 with tangents p1 − p0 and p2 − p1.
void HermiteSplineThroughPoints(const Vector& p0, const Vector& p1, const Vector& p2, float t, Vector& out);
float HermiteScalarThroughPoints(float p0, float p1, float p2, float t);

// x^e with e = ln(amount) × −1.4427 (about log2(1 / amount)).
float BiasCurve(float x, float amount);
// The bias curve mirrored about 0.5 (e = ln(1 − amount) × −1.4427).
float GainCurve(float x, float amount);
// (1 − cos(πx)) / 2.
float CosineEase(float x);
// Maps [0, peak] to [0, 0.5] and [peak, 1] to [0.5, 1].
float ShiftPeak(float x, float peak);
// CosineEase(GainCurve(ShiftPeak(x, peak), sharpness)).
float TweakedCosineEase(float x, float peak, float sharpness);
