// Affine 3×4 matrices (bone and entity transforms) and the conversions between matrices, QAngle (degrees) and
// RadianAngles (radians).
//
// matrix3x4_t holds rows 0 to 2 of a VMatrix, row by row: R = the 3×3 part, t = column 3, a point maps to R × p + t.
// Values are stored as floats and computed with double-precision intermediates. Thread-safe on distinct values.
#pragma once

#include "mathlib/vector.h"

struct matrix3x4_t {
    float m[3][4];

    // Row i (0 to 2) as 4 floats.
    float* operator[](int i) { return m[i]; }
    const float* operator[](int i) const { return m[i]; }
};

// A 3×3 rotation, row by row (MultiplyRotations3x3 only).
struct matrix3x3_t {
    float m[3][3];
};

void SetIdentityMatrix3x4(matrix3x4_t& m);
void CopyMatrix3x4(const matrix3x4_t& src, matrix3x4_t& dst);
// Column 0 to 3 as a Vector.
void GetMatrix3x4Column(const matrix3x4_t& m, int column, Vector& out);
void SetMatrix3x4Column(const Vector& v, int column, matrix3x4_t& m);
// out = R × in + t / Rᵀ × (in − t) / R × in / Rᵀ × in. in may be out.
void TransformPoint3x4(const Vector& in, const matrix3x4_t& m, Vector& out);
void InverseTransformPoint3x4(const Vector& in, const matrix3x4_t& m, Vector& out);
void RotateVector3x4(const Vector& in, const matrix3x4_t& m, Vector& out);
void InverseRotateVector3x4(const Vector& in, const matrix3x4_t& m, Vector& out);
void TransformPointAndDirection3x4(const Vector& point, const Vector& direction, const matrix3x4_t& m, Vector& outPoint,
                                   Vector& outDirection);
// out = a × b as affine transforms (b applied first): R = Ra × Rb, t = Ra × tb + ta. out may be a or b.
void ConcatMatrix3x4(const matrix3x4_t& a, const matrix3x4_t& b, matrix3x4_t& out);
// out = a × b; out may be a or b.
void MultiplyRotations3x3(const matrix3x3_t& a, const matrix3x3_t& b, matrix3x3_t& out);
// The rigid inverse: R' = Rᵀ, t' = −(Rᵀ × t). out may be in.
void InvertMatrix3x4(const matrix3x4_t& in, matrix3x4_t& out);
// The rotation of the angles (columns forward, left, up), translation 0 or origin.
void AnglesToMatrix3x4(const QAngle& angles, matrix3x4_t& out);
void AnglesOriginToMatrix3x4(const QAngle& angles, const Vector& origin, matrix3x4_t& out);
// The transpose of that rotation, translation 0 or −(row i · origin) in row i.
void AnglesToInverseMatrix3x4(const QAngle& angles, matrix3x4_t& out);
void AnglesOriginToInverseMatrix3x4(const QAngle& angles, const Vector& origin, matrix3x4_t& out);
// The same from radians (pitch = r.y, yaw = r.z, roll = r.x, each × 57.29578).
void RadianAnglesToMatrix3x4(const RadianAngles& radians, matrix3x4_t& out);
void RadianAnglesToInverseMatrix3x4(const RadianAngles& radians, matrix3x4_t& out);
void RadianAnglesOriginToMatrix3x4(const RadianAngles& radians, const Vector& origin, matrix3x4_t& out);
// The angles of the rotation (as VMatrixToAngles); the radian forms give (roll, pitch, yaw) × 0.017453292.
void Matrix3x4ToAngles(const matrix3x4_t& m, QAngle& angles);
void Matrix3x4ToRadianAngles(const matrix3x4_t& m, RadianAngles& radians);
void Matrix3x4ToRadianAnglesAndPosition(const matrix3x4_t& m, RadianAngles& radians, Vector& position);
// out = angles of m × rotation(angles) / of inverse(m) × rotation(angles).
void TransformAngles(QAngle& out, const QAngle& angles, const matrix3x4_t& m);
void InverseTransformAngles(QAngle& out, const QAngle& angles, const matrix3x4_t& m);
// Columns forward, −right and up of a direction (right and up as DirectionToRightUp); column 3 is not written.
void ForwardToMatrix3x4(const Vector& forward, matrix3x4_t& out);
// The axis-aligned box around the moved box / the box moved by the inverse.
void TransformBounds3x4(const matrix3x4_t& m, const Vector& mins, const Vector& maxs, Vector& outMins, Vector& outMaxs);
void InverseTransformBounds3x4(const matrix3x4_t& m, const Vector& mins, const Vector& maxs, Vector& outMins,
                               Vector& outMaxs);
