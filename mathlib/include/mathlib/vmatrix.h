// 4×4 matrices: VMatrix, planes, and the builders, products, inverses and angle conversions on them.
//
// Storage is row by row, m[row][column]; a point is a column vector, p' = M × (x, y, z, 1); the translation is column
// 3; affine matrices have the bottom row (0, 0, 0, 1); M = A × B applies B first. Values are stored as floats and
// computed with double-precision intermediates (a product of two floats is exact there). Everything is thread-safe on
// distinct values (the operations that use the routine table only read it).
#pragma once

#include "mathlib/vector.h"

// The points x with normal · x = dist.
struct plane_t {
    Vector normal;
    float dist;
};

// A homogeneous point or plane for the 4-wide products.
struct Vector4 {
    float x, y, z, w;

    Vector4() = default;
    constexpr Vector4(float ax, float ay, float az, float aw) : x(ax), y(ay), z(az), w(aw) {}
    float& operator[](int i) { return (&x)[i]; }
    float operator[](int i) const { return (&x)[i]; }
};

class VMatrix {
public:
    float m[4][4];

    VMatrix() = default;  // values left unset, as for a plain float array
    VMatrix(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13, float m20,
            float m21, float m22, float m23, float m30, float m31, float m32, float m33);
    void Assign(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13, float m20,
                float m21, float m22, float m23, float m30, float m31, float m32, float m33);

    // Row i (0 to 3) as 4 floats.
    float* operator[](int i) { return m[i]; }
    const float* operator[](int i) const { return m[i]; }

    void SetIdentity();

    // Columns 0 to 3 over rows 0 to 2.
    Vector GetForwardColumn() const { return Column(0); }
    Vector GetLeftColumn() const { return Column(1); }
    Vector GetUpColumn() const { return Column(2); }
    Vector GetTranslationColumn() const { return Column(3); }
    void SetForwardColumn(const Vector& v) { SetColumn(0, v); }
    void SetLeftColumn(const Vector& v) { SetColumn(1, v); }
    void SetUpColumn(const Vector& v) { SetColumn(2, v); }
    void SetTranslationColumn(const Vector& v) { SetColumn(3, v); }
    void GetBasisColumns(Vector& forward, Vector& left, Vector& up) const;
    void SetBasisColumns(const Vector& forward, const Vector& left, const Vector& up);

    // The upper-left 3×3 × in.
    Vector RotateVector(const Vector& in) const;
    // out = this × other (out may be this or other).
    void Multiply(const VMatrix& other, VMatrix& out) const;
    VMatrix operator*(const VMatrix& other) const;
    // The plane moved by this matrix: normal' = 3×3 × normal, through the moved point normal × dist.
    void MapPlane(const plane_t& in, plane_t& out) const;
    plane_t operator*(const plane_t& plane) const;

    // The rotation of the angles in the 3×3, origin in column 3, bottom row (0, 0, 0, 1).
    void SetOriginAndAngles(const Vector& origin, const QAngle& angles);

    // Lengths of columns 0 to 2 over rows 0 to 2, through MathFunctionTable::Sqrt.
    Vector ColumnLengths() const;
    // Columns 0 to 2 normalised (MathFunctionTable::NormalizeVector), column 3 kept, bottom row (0, 0, 0, 1).
    VMatrix WithUnitColumns() const;
    // Rows 0 to 2 of unit length within 0.01 and pairwise dot products below 0.01.
    bool IsOrthonormal() const;

    // InvertVMatrixGeneral(*this, out).
    bool InvertGeneralInto(VMatrix& out) const;
    // InvertVMatrixRigid, into out or by value.
    void InverseRigid(VMatrix& out) const;
    VMatrix InverseRigid() const;

    // Columns 0 to 2 scaled by v.x, v.y, v.z in all four rows, column 3 kept, then m[3][3] = 1.
    VMatrix ScaledColumns(const Vector& v) const;
    VMatrix Transposed() const;
    // The upper-left 3×3 transposed; column 3 and row 3 kept.
    VMatrix Transposed3x3() const;

private:
    Vector Column(int c) const { return Vector(m[0][c], m[1][c], m[2][c]); }
    void SetColumn(int c, const Vector& v) {
        m[0][c] = v.x;
        m[1][c] = v.y;
        m[2][c] = v.z;
    }
};

VMatrix IdentityVMatrix();
VMatrix& SetIdentityVMatrix(VMatrix& m);
// Copies unless src and dst are the same.
void CopyVMatrix(const VMatrix& src, VMatrix& dst);
// dst = transpose of src; in place when they are the same.
void TransposeVMatrix(const VMatrix& src, VMatrix& dst);
// out = a × b; out may be a or b.
void MultiplyVMatrix(const VMatrix& a, const VMatrix& b, VMatrix& out);
// out = m × in (4 components) / upper 3×3 × in, and the same with the transpose; in may be out.
void MultiplyVMatrixVector4(const VMatrix& m, const Vector4& in, Vector4& out);
void MultiplyVMatrixVector3(const VMatrix& m, const Vector& in, Vector& out);
void MultiplyVMatrixTransposeVector4(const VMatrix& m, const Vector4& in, Vector4& out);
void MultiplyVMatrixTransposeVector3(const VMatrix& m, const Vector& in, Vector& out);
// out = rows 0-2 · (in, 1) × 1 / (row 3 · (in, 1)); a zero w gives (0, 0, 0). in may be out.
void TransformPointProjective(const VMatrix& m, const Vector& in, Vector& out);
// out = 3×3 × in / ((m[3][0], m[3][1], m[3][2]) · in); a zero w gives (0, 0, 0). in may be out.
void TransformDirectionProjective(const VMatrix& m, const Vector& in, Vector& out);
// normal' = 3×3 × normal, dist' = (normal' · normal') × dist + normal' · column 3.
void TransformPlaneByVMatrix(const VMatrix& m, const plane_t& in, plane_t& out);
// Rows 0 to 2 of the column (0 to 3) = v.
void SetVMatrixColumn(VMatrix& m, int column, const Vector& v);
void BuildTranslationVMatrix(VMatrix& out, float x, float y, float z);
void BuildTranslationVMatrixFromVector(VMatrix& out, const Vector& v);
void BuildScaleVMatrix(VMatrix& out, float x, float y, float z);
void BuildScaleVMatrixFromVector(VMatrix& out, const Vector& v);
// Rotation about +z by degrees.
void BuildRotationZVMatrix(VMatrix& out, float degrees);
// Counter-clockwise rotation by degrees about a unit axis, seen from the axis tip.
void BuildAxisRotationVMatrix(VMatrix& out, const Vector& axis, float degrees);
// The rotation that turns the unit direction from into the unit direction to (identity when they are equal, 180
// degrees about an axis perpendicular to to when they are opposite).
void BuildRotationBetweenDirections(VMatrix& out, const Vector& from, const Vector& to);
// The reflection in the plane (unit normal).
VMatrix BuildReflectionVMatrix(const plane_t& plane);
// The projection of points onto the plane along lines through point.
void BuildPlanarProjectionVMatrix(VMatrix& out, const Vector& point, const plane_t& plane);
void AnglesToVMatrix(const QAngle& angles, VMatrix& out);
VMatrix VMatrixFromAngles(const QAngle& angles);
VMatrix VMatrixFromOriginAndAngles(const Vector& origin, const QAngle& angles);
// The angles of the rotation in the 3×3 (pitch in [−90, 90]; yaw and roll in (−180, 180]). Looking straight up or
// down, roll is 0 and yaw takes the whole turn.
void VMatrixToAngles(const VMatrix& m, QAngle& angles);
// Gauss-Jordan with partial pivoting. False when a column has no pivot above 0.001 in magnitude; out is then left as
// it was. out may be in.
bool InvertVMatrixGeneral(const VMatrix& in, VMatrix& out);
// The inverse of a rotation and translation: 3×3 transposed, column 3 = −(3×3ᵀ × column 3), bottom (0, 0, 0, 1).
void InvertVMatrixRigid(const VMatrix& in, VMatrix& out);
// out = transpose(inverse(in)); when in cannot be inverted out is left as it was. Returns out.
VMatrix& InvertTransposeVMatrix(const VMatrix& in, VMatrix& out);
// The point on all three planes; false when they do not meet in one point (the solve fails).
bool IntersectThreePlanes(const plane_t& p1, const plane_t& p2, const plane_t& p3, Vector& point);
void SwapFloats(float& a, float& b);
