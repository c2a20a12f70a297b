// Quaternions: alignment, products, spherical and linear blends, and conversions to and from matrices, angles and
// axis-angle form. Operations that need a rotation expect unit length. out may be one of the inputs except for
// SlerpQuaternionNoAlign and SlerpQuaternion. Thread-safe on distinct values.
#pragma once

#include "mathlib/matrix3x4.h"
#include "mathlib/vector.h"
#include "mathlib/vmatrix.h"

// x, y, z the vector part, w the scalar part.
struct Quaternion {
    float x, y, z, w;

    Quaternion() = default;
    constexpr Quaternion(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
    float* Data() { return &x; }
    const float* Data() const { return &x; }
};

// Copies four floats (a quaternion, or a plane's normal and dist).
void CopyQuaternion(const Quaternion& src, Quaternion& dst);
void CopyQuaternion(const plane_t& src, plane_t& dst);
float QuaternionDot(const Quaternion& p, const Quaternion& q);
// −q when p − q is longer than p + q, else q: the one of q and −q on p's side.
void AlignQuaternion(const Quaternion& p, const Quaternion& q, Quaternion& out);
// out = p + AlignQuaternion(p, q).
void AddQuaternionAligned(const Quaternion& p, const Quaternion& q, Quaternion& out);
// Scales q to unit length and returns its length before; a zero quaternion returns 0 and stays.
float NormalizeQuaternion(Quaternion& q);
// out = p ⊗ AlignQuaternion(p, q) (Hamilton product).
void MultiplyQuaternion(const Quaternion& p, const Quaternion& q, Quaternion& out);
// The rotation angle of a unit quaternion scaled by factor (−1 gives the inverse rotation).
void ScaleQuaternion(const Quaternion& q, float factor, Quaternion& out);
// Spherical blend from p (t = 0) to q (t = 1); nearly equal inputs blend linearly. out must not be p or q.
void SlerpQuaternionNoAlign(const Quaternion& p, const Quaternion& q, float t, Quaternion& out);
// The same toward AlignQuaternion(p, q). out must not be p or q.
void SlerpQuaternion(const Quaternion& p, const Quaternion& q, float t, Quaternion& out);
// (1 − t)·p + t·q scaled to unit length (unless zero); the second aligns q first.
void BlendQuaternionNoAlign(const Quaternion& p, const Quaternion& q, float t, Quaternion& out);
void BlendQuaternion(const Quaternion& p, const Quaternion& q, float t, Quaternion& out);
// The rotation of q in the 3×3 of out (column 3 untouched) / and column 3 = position.
void QuaternionToMatrix3x4(const Quaternion& q, matrix3x4_t& out);
void QuaternionPositionToMatrix3x4(const Quaternion& q, const Vector& position, matrix3x4_t& out);
// From angles: RadianAngles (roll about x, pitch about y, yaw about z) / QAngle degrees.
void RadianAnglesToQuaternion(const RadianAngles& radians, Quaternion& out);
void AnglesToQuaternion(const QAngle& angles, Quaternion& out);
// To angles through the matrix of q.
void QuaternionToAngles(const Quaternion& q, QAngle& angles);
void QuaternionToRadianAngles(const Quaternion& q, RadianAngles& radians);
// q from the angles of m; position = column 3.
void Matrix3x4ToQuaternionAndPosition(const matrix3x4_t& m, Quaternion& q, Vector& position);
// The rotation by degrees about a unit axis.
void AxisAndAngleToQuaternion(const Vector& axis, float degrees, Quaternion& out);
// The axis (normalised; zero for no rotation) and angle in degrees (in (−180, 180]) of q.
void QuaternionToAxisAndAngle(const Quaternion& q, Vector& axis, float& degrees);
// The axis and angle of the rotation from the angles from to the angles to.
void AnglesDeltaAxisAndAngle(const QAngle& from, const QAngle& to, Vector& axis, float& degrees);
