// Affine 3×4 matrices and angle conversions.
#include "mathlib/matrix3x4.h"

#include <cmath>

#include "mathinternal.h"
#include "mathlib/angles.h"

using Ext = double;

namespace {

constexpr float kRadToDeg = 57.29578f;
constexpr float kDegToRad = 0.017453292f;

// Reads only the first three elements of the row; callers that want the translation add row[3]
// themselves. Products and sum are in double, rounded once by the caller.
Ext RowDot(const float* row, const Vector& v) {
    return Ext(row[0]) * v.x + Ext(row[1]) * v.y + Ext(row[2]) * v.z;
}
// Multiplies by the transpose of the 3×3 part, which is its inverse only for a pure rotation.
Ext ColumnDot(const matrix3x4_t& m, int c, const Vector& v) {
    return Ext(m.m[0][c]) * v.x + Ext(m.m[1][c]) * v.y + Ext(m.m[2][c]) * v.z;
}

// The two angle types order their axes differently: radians (x, y, z) become degrees (y, z, x).
// Matrix3x4ToRadianAngles applies the opposite order, so both must change together.
QAngle DegreesOf(const RadianAngles& r) {
    return QAngle(r.y * kRadToDeg, r.z * kRadToDeg, r.x * kRadToDeg);
}

// The two matrices must be distinct: in place, writing element [0][1] would destroy the value that
// [1][0] still needs. Column 3 of out is left as it was.
void Transpose3x3(const matrix3x4_t& in, matrix3x4_t& out) {
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.m[i][j] = in.m[j][i];
        }
    }
}

}  // namespace

void SetIdentityMatrix3x4(matrix3x4_t& m) {
    m = matrix3x4_t{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}};
}

void CopyMatrix3x4(const matrix3x4_t& src, matrix3x4_t& dst) {
    dst = src;
}

// Columns 0 to 2 are the rotated axes and column 3 is the translation. The index is not checked.
void GetMatrix3x4Column(const matrix3x4_t& m, int column, Vector& out) {
    out = Vector(m.m[0][column], m.m[1][column], m.m[2][column]);
}

void SetMatrix3x4Column(const Vector& v, int column, matrix3x4_t& m) {
    m.m[0][column] = v.x;
    m.m[1][column] = v.y;
    m.m[2][column] = v.z;
}

// The whole result is computed before out is written, so in and out may be the same vector.
void TransformPoint3x4(const Vector& in, const matrix3x4_t& m, Vector& out) {
    const Vector v = in;
    out = Vector(float(RowDot(m.m[0], v) + m.m[0][3]), float(RowDot(m.m[1], v) + m.m[1][3]),
                 float(RowDot(m.m[2], v) + m.m[2][3]));
}

// Removes the translation first, then multiplies by the transpose. This undoes TransformPoint3x4
// only if the 3×3 part is a pure rotation: with a uniform scale of 2, a point 1 goes to 2 and
// comes back as 4.
void InverseTransformPoint3x4(const Vector& in, const matrix3x4_t& m, Vector& out) {
    const Ext d[3] = {Ext(in.x) - m.m[0][3], Ext(in.y) - m.m[1][3], Ext(in.z) - m.m[2][3]};
    Vector r;
    for (int c = 0; c < 3; ++c) {
        r[c] = float(m.m[0][c] * d[0] + m.m[1][c] * d[1] + m.m[2][c] * d[2]);
    }
    out = r;
}

void RotateVector3x4(const Vector& in, const matrix3x4_t& m, Vector& out) {
    const Vector v = in;
    out = Vector(float(RowDot(m.m[0], v)), float(RowDot(m.m[1], v)), float(RowDot(m.m[2], v)));
}

void InverseRotateVector3x4(const Vector& in, const matrix3x4_t& m, Vector& out) {
    const Vector v = in;
    out = Vector(float(ColumnDot(m, 0, v)), float(ColumnDot(m, 1, v)), float(ColumnDot(m, 2, v)));
}

void TransformPointAndDirection3x4(const Vector& point, const Vector& direction, const matrix3x4_t& m, Vector& outPoint,
                                   Vector& outDirection) {
    // Copied because outPoint may be the same object as direction, and the first call would
    // overwrite it before it is rotated.
    const Vector d = direction;
    TransformPoint3x4(point, m, outPoint);
    RotateVector3x4(d, m, outDirection);
}

// The product applies b first and then a: a point sent through out lands where b followed by a
// would send it.
void ConcatMatrix3x4(const matrix3x4_t& a, const matrix3x4_t& b, matrix3x4_t& out) {
    // R = Ra × Rb, t = Ra × tb + ta, in double; out may be a or b.
    MultiplyRows<3, 3, true>(a.m, b.m, out.m);
}

void MultiplyRotations3x3(const matrix3x3_t& a, const matrix3x3_t& b, matrix3x3_t& out) {
    // Copies, so that out may be one of the inputs.
    const matrix3x3_t ca = a, cb = b;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.m[i][j] =
                float(Ext(ca.m[i][0]) * cb.m[0][j] + Ext(ca.m[i][1]) * cb.m[1][j] + Ext(ca.m[i][2]) * cb.m[2][j]);
        }
    }
}

// Inverts a rotation with translation as Rᵀ and −Rᵀt, so scale or shear is not undone. With no
// rotation, a translation of (1, 2, 3) becomes (−1, −2, −3).
void InvertMatrix3x4(const matrix3x4_t& in, matrix3x4_t& out) {
    // Transpose3x3 cannot work in place and the old translation is needed afterwards; the copy
    // lets out be the same matrix as in.
    const matrix3x4_t src = in;
    Transpose3x3(src, out);
    const Vector t(src.m[0][3], src.m[1][3], src.m[2][3]);
    for (int i = 0; i < 3; ++i) {
        out.m[i][3] = float(-ColumnDot(src, i, t));
    }
}

void AnglesToMatrix3x4(const QAngle& angles, matrix3x4_t& out) {
    AnglesToRotationRows(angles, out.m);
    out.m[0][3] = out.m[1][3] = out.m[2][3] = 0.0f;
}

void AnglesOriginToMatrix3x4(const QAngle& angles, const Vector& origin, matrix3x4_t& out) {
    AnglesToRotationRows(angles, out.m);
    SetMatrix3x4Column(origin, 3, out);
}

void AnglesToInverseMatrix3x4(const QAngle& angles, matrix3x4_t& out) {
    matrix3x4_t r;
    AnglesToRotationRows(angles, r.m);
    Transpose3x3(r, out);
    out.m[0][3] = out.m[1][3] = out.m[2][3] = 0.0f;
}

void AnglesOriginToInverseMatrix3x4(const QAngle& angles, const Vector& origin, matrix3x4_t& out) {
    AnglesToInverseMatrix3x4(angles, out);
    for (int i = 0; i < 3; ++i) {
        // The rows of out are already the transposed rotation, so a row product gives −Rᵀ ×
        // origin. RowDot ignores column 3, so filling it row by row disturbs nothing.
        out.m[i][3] = float(-RowDot(out.m[i], origin));
    }
}

void RadianAnglesToMatrix3x4(const RadianAngles& radians, matrix3x4_t& out) {
    AnglesToMatrix3x4(DegreesOf(radians), out);
}

void RadianAnglesToInverseMatrix3x4(const RadianAngles& radians, matrix3x4_t& out) {
    AnglesToInverseMatrix3x4(DegreesOf(radians), out);
}

void RadianAnglesOriginToMatrix3x4(const RadianAngles& radians, const Vector& origin, matrix3x4_t& out) {
    AnglesOriginToMatrix3x4(DegreesOf(radians), origin, out);
}

void Matrix3x4ToAngles(const matrix3x4_t& m, QAngle& angles) {
    RotationRowsToAngles(m.m, angles);
}

void Matrix3x4ToRadianAngles(const matrix3x4_t& m, RadianAngles& radians) {
    QAngle a;
    Matrix3x4ToAngles(m, a);
    // Degrees (x, y, z) become radians (z, x, y), the reverse of DegreesOf: 90 in a.z ends up as
    // about 1.5708 in radians.x.
    radians = RadianAngles(a.z * kDegToRad, a.x * kDegToRad, a.y * kDegToRad);
}

void Matrix3x4ToRadianAnglesAndPosition(const matrix3x4_t& m, RadianAngles& radians, Vector& position) {
    Matrix3x4ToRadianAngles(m, radians);
    GetMatrix3x4Column(m, 3, position);
}

// The rotation of m is applied after that of the angles. They are read before out is written, so
// the two may be the same object.
void TransformAngles(QAngle& out, const QAngle& angles, const matrix3x4_t& m) {
    matrix3x4_t r, product;
    AnglesToMatrix3x4(angles, r);
    ConcatMatrix3x4(m, r, product);
    Matrix3x4ToAngles(product, out);
}

// Undoes the orientation change of TransformAngles, provided that m has no scale, since
// InvertMatrix3x4 relies on the transpose.
void InverseTransformAngles(QAngle& out, const QAngle& angles, const matrix3x4_t& m) {
    matrix3x4_t inverse, r, product;
    InvertMatrix3x4(m, inverse);
    AnglesToMatrix3x4(angles, r);
    ConcatMatrix3x4(inverse, r, product);
    Matrix3x4ToAngles(product, out);
}

// Column 1 takes the negated right vector, that is, left. The forward vector is stored without
// normalisation, so it should have unit length, and column 3 is not written: the caller sets the
// translation.
void ForwardToMatrix3x4(const Vector& forward, matrix3x4_t& out) {
    Vector right, up;
    DirectionToRightUp(forward, right, up);
    SetMatrix3x4Column(forward, 0, out);
    SetMatrix3x4Column(-right, 1, out);
    SetMatrix3x4Column(up, 2, out);
}

namespace {

// Centre and extents of a box, each rounded to single.
void CentreExtents(const Vector& mins, const Vector& maxs, Vector& centre, Vector& extents) {
    centre = Vector((mins.x + maxs.x) * 0.5f, (mins.y + maxs.y) * 0.5f, (mins.z + maxs.z) * 0.5f);
    // Measured from the rounded centre rather than as half the size. A side from −1 to 3 has
    // centre 1 and extent 2.
    extents = Vector(maxs.x - centre.x, maxs.y - centre.y, maxs.z - centre.z);
}

}  // namespace

// Gives the axis-aligned box around the transformed box, not a tight fit to its contents. Inputs
// are fully read before the outputs are written, so a box may be transformed in place.
void TransformBounds3x4(const matrix3x4_t& m, const Vector& mins, const Vector& maxs, Vector& outMins,
                        Vector& outMaxs) {
    Vector centre, extents, c;
    CentreExtents(mins, maxs, centre, extents);
    TransformPoint3x4(centre, m, c);
    Vector e;
    for (int i = 0; i < 3; ++i) {
        // Absolute values give the farthest reach of the eight corners along axis i. Turning
        // extents (1, 1) by 45° in their plane gives about 1.414 on both axes.
        e[i] = float(fabsl(Ext(m.m[i][0]) * extents.x) + fabsl(Ext(m.m[i][1]) * extents.y) +
                     fabsl(Ext(m.m[i][2]) * extents.z));
    }
    outMins = Vector(c.x - e.x, c.y - e.y, c.z - e.z);
    outMaxs = Vector(c.x + e.x, c.y + e.y, c.z + e.z);
}

void InverseTransformBounds3x4(const matrix3x4_t& m, const Vector& mins, const Vector& maxs, Vector& outMins,
                               Vector& outMaxs) {
    Vector centre, extents, c;
    CentreExtents(mins, maxs, centre, extents);
    InverseTransformPoint3x4(centre, m, c);
    Vector e;
    for (int i = 0; i < 3; ++i) {
        // Row and column are swapped against TransformBounds3x4, which uses the transpose as the
        // inverse rotation and so needs a matrix without scale.
        e[i] = float(fabsl(Ext(m.m[0][i]) * extents.x) + fabsl(Ext(m.m[1][i]) * extents.y) +
                     fabsl(Ext(m.m[2][i]) * extents.z));
    }
    outMins = Vector(c.x - e.x, c.y - e.y, c.z - e.z);
    outMaxs = Vector(c.x + e.x, c.y + e.y, c.z + e.z);
}
