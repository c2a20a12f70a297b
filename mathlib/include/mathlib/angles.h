// Angles and directions: conversions between QAngle and direction vectors, and angle arithmetic in degrees (QAngle)
// and radians (the route search). All are pure and thread-safe, except that those using the routine table read it.
#pragma once

#include "mathlib/vector.h"

// forward = (cp·cy, cp·sy, −sp).
void AnglesToForward(const QAngle& angles, Vector& forward);
// forward, right and up of the angles; a null output is skipped.
void AnglesToDirectionVectors(const QAngle& angles, Vector* forward, Vector* right, Vector* up);
// The rows of the transposed basis: a = (f.x, r.x, u.x), b = (f.y, r.y, u.y), c = (f.z, r.z, u.z); null skipped.
void AnglesToTransposedBasis(const QAngle& angles, Vector* a, Vector* b, Vector* c);
// Pitch and yaw (degrees, each in [0, 360)) of a direction, roll 0. A vertical direction (x = y = 0) gives pitch 270
// when z > 0, else 90 (also for the zero vector).
void DirectionToAngles(const Vector& forward, QAngle& angles);
// The same with the square root through MathFunctionTable::Sqrt.
void DirectionToAnglesFast(const Vector& forward, QAngle& angles);
// Unit right and up vectors of a direction (normalised through MathFunctionTable::NormalizeVector). A vertical
// direction gives up = (−forward.z, 0, 0) and right = (0, −1, 0), the limit of the general case, so that right, up
// and forward stay at right angles.
void DirectionToRightUp(const Vector& forward, Vector& right, Vector& up);
// Turns in about +z by degrees; out may be in.
void RotateVectorAboutZ(const Vector& in, float degrees, Vector& out);
// atan2(a.y − b.y, a.x − b.x) in [0, 2π).
float PlanarHeading(const PlanarVector& a, const PlanarVector& b);
// dst = src moved by distance along the heading (radians) in the x-y plane, through MathFunctionTable::SinCos.
void OffsetByHeading(Vector& dst, const Vector& src, float radians, float distance);

// Degrees.
// A multiple of 360/65536 in [0, 360). Angles beyond the int32 range of a × 182.04445 give 0.
float QuantizeAngle(float a);
// Into [−180, 180]. Infinities and NaN come back unchanged.
float WrapAngle180(float a);
// a − b moved by one turn at most toward [−180, 180].
float AngleDeltaOnce(float a, float b);
// a − b wrapped: into [−180, 180) when a > b, otherwise into (−180, 180]. Infinities and NaN come back unchanged.
float AngleDelta(float a, float b);
// value moved toward target by at most speed.
float StepToward(float target, float value, float speed);
// Quantised value moved toward the quantised target the short way round by at most |speed|; not quantised again.
float StepAngleToward(float target, float value, float speed);

// Radians.
// Into (0, 6.2831855]: 0 gives 6.2831855. Infinities and NaN come back unchanged.
float WrapAngle2Pi(float a);
// Turns current toward target by at most step, the short way round, then wraps it into (0, 2π]; returns 1. Returns 0
// and leaves current when the two are within 0.01.
int RotateAngleToward(float target, float& current, float step);
