// 4×4 matrices.
#include "mathlib/vmatrix.h"

#include <immintrin.h>

#include <cmath>
#include <cstdint>
#include <utility>

#include "mathinternal.h"
#include "mathlib/mathlib.h"
#include "trig_double.h"

using Ext = double;

// Asked once, at load (the processor's features are set up first, as a static initialiser may run before them).
extern const bool kHasAvx2Fma = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}();

namespace {

constexpr Ext kDegToRadDouble = 0.017453292519943295;

// The same product on four-lane doubles, for processors with AVX2 and FMA. A float × float product is exact in
// double, so a fused multiply-add rounds each partial sum exactly as the separate multiply and add do: the results are
// bit for bit those of MultiplyRows. Each row of a is widened once; its first entry is broadcast from the register,
// the others, needed one multiply-add later each, by loads from a stored copy: a broadcast from memory takes no
// shuffle unit, which the widenings already keep busy. Every input is read before out is written.
__attribute__((target("avx2,fma"), always_inline)) inline __m128 ProductRowAvx2(__m256d row, const double* stored,
                                                                                __m256d b0, __m256d b1, __m256d b2,
                                                                                __m256d b3) {
    __m256d sum = _mm256_mul_pd(_mm256_broadcastsd_pd(_mm256_castpd256_pd128(row)), b0);
    sum = _mm256_fmadd_pd(_mm256_broadcast_sd(stored + 1), b1, sum);
    sum = _mm256_fmadd_pd(_mm256_broadcast_sd(stored + 2), b2, sum);
    sum = _mm256_fmadd_pd(_mm256_broadcast_sd(stored + 3), b3, sum);
    return _mm256_cvtpd_ps(sum);
}

__attribute__((target("avx2,fma"))) void ProductAvx2(const float (*a)[4], const float (*b)[4], float (*out)[4]) {
    alignas(32) double wide[4][4];
    __m256d rows[4];
#pragma GCC unroll 4
    for (int i = 0; i < 4; ++i) {
        rows[i] = _mm256_cvtps_pd(_mm_loadu_ps(a[i]));
        _mm256_store_pd(wide[i], rows[i]);
    }
    // Keeps the compiler from turning the broadcasts back into shuffles of the registers just stored.
    asm("" : "+m"(wide));
    const __m256d b0 = _mm256_cvtps_pd(_mm_loadu_ps(b[0])), b1 = _mm256_cvtps_pd(_mm_loadu_ps(b[1]));
    const __m256d b2 = _mm256_cvtps_pd(_mm_loadu_ps(b[2])), b3 = _mm256_cvtps_pd(_mm_loadu_ps(b[3]));
    const __m128 r0 = ProductRowAvx2(rows[0], wide[0], b0, b1, b2, b3);
    const __m128 r1 = ProductRowAvx2(rows[1], wide[1], b0, b1, b2, b3);
    const __m128 r2 = ProductRowAvx2(rows[2], wide[2], b0, b1, b2, b3);
    const __m128 r3 = ProductRowAvx2(rows[3], wide[3], b0, b1, b2, b3);
    _mm_storeu_ps(out[0], r0);
    _mm_storeu_ps(out[1], r1);
    _mm_storeu_ps(out[2], r2);
    _mm_storeu_ps(out[3], r3);
}

// out = a × b, each entry summed in double in the order k = 0 to 3 (out may be a or b).
void Product(const VMatrix& a, const VMatrix& b, VMatrix& out) {
    if (kHasAvx2Fma) {
        ProductAvx2(a.m, b.m, out.m);
    } else {
        MultiplyRows<4, 4, false>(a.m, b.m, out.m);
    }
}

// Per slot of a row of four, the mask that clears it and the 1 that sets it.
alignas(16) const uint32_t kClear[4][4] = {
    {0, ~0u, ~0u, ~0u}, {~0u, 0, ~0u, ~0u}, {~0u, ~0u, 0, ~0u}, {~0u, ~0u, ~0u, 0}};
alignas(16) const float kOne[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};

Vector Rotate3x3(const VMatrix& m, const Vector& v) {
    return Vector(float(Ext(m.m[0][0]) * v.x + Ext(m.m[0][1]) * v.y + Ext(m.m[0][2]) * v.z),
                  float(Ext(m.m[1][0]) * v.x + Ext(m.m[1][1]) * v.y + Ext(m.m[1][2]) * v.z),
                  float(Ext(m.m[2][0]) * v.x + Ext(m.m[2][1]) * v.y + Ext(m.m[2][2]) * v.z));
}

Ext Dot(const Vector& a, const Vector& b) {
    return Ext(a.x) * b.x + Ext(a.y) * b.y + Ext(a.z) * b.z;
}

// The rotation of angles too large (or not finite) for the pair form.
__attribute__((noinline)) void AnglesToRotationRowsSlow(const QAngle& angles, float (*r)[4]) {
    const float radians[3] = {angles.x * 0.017453292f, angles.y * 0.017453292f, angles.z * 0.017453292f};
    float fs[3], fc[3];
    SinCos3ToSingle(radians, fs, fc);
    const Ext sp = fs[0], cp = fc[0], sy = fs[1], cy = fc[1], sr = fs[2], cr = fc[2];
    r[0][0] = float(cp * cy);
    r[1][0] = float(cp * sy);
    r[2][0] = float(-sp);
    r[0][1] = float(sp * sr * cy - sy * cr);
    r[1][1] = float(sp * sr * sy + cy * cr);
    r[2][1] = float(sr * cp);
    r[0][2] = float(sp * cr * cy + sy * sr);
    r[1][2] = float(sp * cr * sy - cy * sr);
    r[2][2] = float(cr * cp);
}

}  // namespace

void AnglesToRotationRows(const QAngle& angles, float (*r)[4]) {
    // Pitch and yaw in one pair of lanes, roll in the other; the sines and cosines rounded to single, the products
    // in double, two entries of a column at a time.
    const __m128d pitchYaw = _mm_cvtps_pd(_mm_setr_ps(angles.x * 0.017453292f, angles.y * 0.017453292f, 0, 0));
    const __m128d roll = _mm_set1_pd(angles.z * 0.017453292f);
    if (!SinCosPairInRange(_mm_unpacklo_pd(pitchYaw, roll)) || !SinCosPairInRange(pitchYaw)) {
        AnglesToRotationRowsSlow(angles, r);
        return;
    }
    const SinCosPairResult py = SinCosPair(pitchYaw), rl = SinCosPair(roll);
    const __m128d s = _mm_cvtps_pd(_mm_cvtpd_ps(py.sin)), c = _mm_cvtps_pd(_mm_cvtpd_ps(py.cos));  // (sp, sy), (cp, cy)
    const __m128d sr = _mm_cvtps_pd(_mm_cvtpd_ps(rl.sin)), cr = _mm_cvtps_pd(_mm_cvtpd_ps(rl.cos));
    const __m128d cySy = _mm_unpackhi_pd(c, s);
    const __m128d minusSyCy = _mm_unpackhi_pd(_mm_xor_pd(s, _mm_set1_pd(-0.0)), c);
    const __m128d syMinusCy = _mm_unpackhi_pd(s, _mm_xor_pd(c, _mm_set1_pd(-0.0)));
    const __m128d sp = _mm_unpacklo_pd(s, s), cp = _mm_unpacklo_pd(c, c);
    const __m128d column0 = _mm_mul_pd(cp, cySy);
    const __m128d column1 = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(sp, sr), cySy), _mm_mul_pd(cr, minusSyCy));
    const __m128d column2 = _mm_add_pd(_mm_mul_pd(_mm_mul_pd(sp, cr), cySy), _mm_mul_pd(sr, syMinusCy));
    const __m128d row2 = _mm_mul_pd(cp, _mm_unpacklo_pd(sr, cr));
    alignas(16) float v[16];
    _mm_store_ps(v, _mm_cvtpd_ps(column0));
    _mm_store_ps(v + 4, _mm_cvtpd_ps(column1));
    _mm_store_ps(v + 8, _mm_cvtpd_ps(column2));
    _mm_store_ps(v + 12, _mm_cvtpd_ps(row2));
    r[0][0] = v[0];
    r[1][0] = v[1];
    r[2][0] = -float(_mm_cvtsd_f64(s));
    r[0][1] = v[4];
    r[1][1] = v[5];
    r[2][1] = v[12];
    r[0][2] = v[8];
    r[1][2] = v[9];
    r[2][2] = v[13];
}

void RotationRowsToAngles(const float (*r)[4], QAngle& angles) {
    const Ext toDegrees = 57.29578f;
    const Ext len = ExtSqrt(Ext(r[0][0]) * r[0][0] + Ext(r[1][0]) * r[1][0]);
    angles.x = float(ExtAtan2(-Ext(r[2][0]), len) * toDegrees);
    if (len > 0.001L) {
        angles.y = float(ExtAtan2(r[1][0], r[0][0]) * toDegrees);
        angles.z = float(ExtAtan2(r[2][1], r[2][2]) * toDegrees);
    } else {
        angles.y = float(ExtAtan2(-Ext(r[0][1]), r[1][1]) * toDegrees);
        angles.z = 0.0f;
    }
}

VMatrix::VMatrix(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13, float m20,
                 float m21, float m22, float m23, float m30, float m31, float m32, float m33) {
    Assign(m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, m30, m31, m32, m33);
}

void VMatrix::Assign(float m00, float m01, float m02, float m03, float m10, float m11, float m12, float m13, float m20,
                     float m21, float m22, float m23, float m30, float m31, float m32, float m33) {
    const float v[16] = {m00, m01, m02, m03, m10, m11, m12, m13, m20, m21, m22, m23, m30, m31, m32, m33};
    for (int i = 0; i < 16; ++i) {
        m[i / 4][i % 4] = v[i];
    }
}

void VMatrix::SetIdentity() {
    *this = IdentityVMatrix();
}

void VMatrix::GetBasisColumns(Vector& forward, Vector& left, Vector& up) const {
    forward = Column(0);
    left = Column(1);
    up = Column(2);
}

void VMatrix::SetBasisColumns(const Vector& forward, const Vector& left, const Vector& up) {
    SetColumn(0, forward);
    SetColumn(1, left);
    SetColumn(2, up);
}

Vector VMatrix::RotateVector(const Vector& in) const {
    return Rotate3x3(*this, in);
}

void VMatrix::Multiply(const VMatrix& other, VMatrix& out) const {
    MultiplyVMatrix(*this, other, out);
}

VMatrix VMatrix::operator*(const VMatrix& other) const {
    VMatrix out;
    Product(*this, other, out);
    return out;
}

void VMatrix::MapPlane(const plane_t& in, plane_t& out) const {
    const Vector normal = Rotate3x3(*this, in.normal);
    const Vector p = Rotate3x3(*this, in.normal * in.dist);
    const Vector moved(p.x + m[0][3], p.y + m[1][3], p.z + m[2][3]);
    out.dist = float(Dot(normal, moved));
    out.normal = normal;
}

plane_t VMatrix::operator*(const plane_t& plane) const {
    plane_t out;
    MapPlane(plane, out);
    return out;
}

void VMatrix::SetOriginAndAngles(const Vector& origin, const QAngle& angles) {
    AnglesToRotationRows(angles, m);
    SetColumn(3, origin);
    m[3][0] = m[3][1] = m[3][2] = 0.0f;
    m[3][3] = 1.0f;
}

Vector VMatrix::ColumnLengths() const {
    Vector r;
    for (int c = 0; c < 3; ++c) {
        const Vector col = Column(c);
        r[c] = MathFunctionTable::Sqrt(col.x * col.x + col.y * col.y + col.z * col.z);
    }
    return r;
}

VMatrix VMatrix::WithUnitColumns() const {
    VMatrix out;
    for (int c = 0; c < 3; ++c) {
        Vector col = Column(c);
        MathFunctionTable::NormalizeVector(col);
        out.SetColumn(c, col);
    }
    // The translation comes along, so the result is still the same placement with its scale taken out.
    out.SetColumn(3, Column(3));
    out.m[3][0] = out.m[3][1] = out.m[3][2] = 0.0f;
    out.m[3][3] = 1.0f;
    return out;
}

bool VMatrix::IsOrthonormal() const {
    Vector rows[3];
    for (int i = 0; i < 3; ++i) {
        rows[i] = Vector(m[i][0], m[i][1], m[i][2]);
        const float length = MathFunctionTable::Sqrt(DotProduct(rows[i], rows[i]));
        if (std::fabs(length - 1.0f) > 0.01f) {
            return false;
        }
    }
    const int pairs[3][2] = {{0, 1}, {0, 2}, {1, 2}};
    for (const auto& p : pairs) {
        if (std::fabs(DotProduct(rows[p[0]], rows[p[1]])) >= 0.01f) {
            return false;
        }
    }
    return true;
}

bool VMatrix::InvertGeneralInto(VMatrix& out) const {
    return InvertVMatrixGeneral(*this, out);
}

void VMatrix::InverseRigid(VMatrix& out) const {
    InvertVMatrixRigid(*this, out);
}

VMatrix VMatrix::InverseRigid() const {
    VMatrix out;
    InvertVMatrixRigid(*this, out);
    return out;
}

VMatrix VMatrix::ScaledColumns(const Vector& v) const {
    VMatrix out = *this;
    for (int i = 0; i < 4; ++i) {
        out.m[i][0] *= v.x;
        out.m[i][1] *= v.y;
        out.m[i][2] *= v.z;
    }
    out.m[3][3] = 1.0f;
    return out;
}

VMatrix VMatrix::Transposed() const {
    VMatrix out;
    TransposeVMatrix(*this, out);
    return out;
}

VMatrix VMatrix::Transposed3x3() const {
    VMatrix out = *this;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.m[i][j] = m[j][i];
        }
    }
    return out;
}

VMatrix IdentityVMatrix() {
    return VMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

VMatrix& SetIdentityVMatrix(VMatrix& m) {
    m = IdentityVMatrix();
    return m;
}

void CopyVMatrix(const VMatrix& src, VMatrix& dst) {
    if (&src != &dst) {
        dst = src;
    }
}

void TransposeVMatrix(const VMatrix& src, VMatrix& dst) {
    if (&src == &dst) {
        for (int i = 0; i < 4; ++i) {
            for (int j = i + 1; j < 4; ++j) {
                std::swap(dst.m[i][j], dst.m[j][i]);
            }
        }
        return;
    }
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            dst.m[i][j] = src.m[j][i];
        }
    }
}

void MultiplyVMatrix(const VMatrix& a, const VMatrix& b, VMatrix& out) {
    // Product reads both inputs whole before it writes out, so out may be either of them.
    Product(a, b, out);
}

void MultiplyVMatrixVector4(const VMatrix& m, const Vector4& in, Vector4& out) {
    const Vector4 v = in;
    for (int i = 0; i < 4; ++i) {
        out[i] = float(Ext(m.m[i][0]) * v.x + Ext(m.m[i][1]) * v.y + Ext(m.m[i][2]) * v.z + Ext(m.m[i][3]) * v.w);
    }
}

void MultiplyVMatrixVector3(const VMatrix& m, const Vector& in, Vector& out) {
    out = Rotate3x3(m, in);
}

void MultiplyVMatrixTransposeVector4(const VMatrix& m, const Vector4& in, Vector4& out) {
    const Vector4 v = in;
    for (int i = 0; i < 4; ++i) {
        out[i] = float(Ext(m.m[0][i]) * v.x + Ext(m.m[1][i]) * v.y + Ext(m.m[2][i]) * v.z + Ext(m.m[3][i]) * v.w);
    }
}

void MultiplyVMatrixTransposeVector3(const VMatrix& m, const Vector& in, Vector& out) {
    const Vector v = in;
    for (int i = 0; i < 3; ++i) {
        out[i] = float(Ext(m.m[0][i]) * v.x + Ext(m.m[1][i]) * v.y + Ext(m.m[2][i]) * v.z);
    }
}

void TransformPointProjective(const VMatrix& m, const Vector& in, Vector& out) {
    const Vector v = in;
    auto row = [&](int i) { return Ext(m.m[i][0]) * v.x + Ext(m.m[i][1]) * v.y + Ext(m.m[i][2]) * v.z + m.m[i][3]; };
    Ext w = row(3);
    if (w != 0) {
        w = 1.0L / w;
    }
    out = Vector(float(row(0) * w), float(row(1) * w), float(row(2) * w));
}

void TransformDirectionProjective(const VMatrix& m, const Vector& in, Vector& out) {
    const Vector v = in;
    const Ext w = Ext(m.m[3][0]) * v.x + Ext(m.m[3][1]) * v.y + Ext(m.m[3][2]) * v.z;
    if (w == 0) {
        out = Vector(0, 0, 0);
        return;
    }
    const Ext r = 1.0L / w;
    const Vector d = Rotate3x3(m, v);
    out = Vector(float(d.x * r), float(d.y * r), float(d.z * r));
}

void TransformPlaneByVMatrix(const VMatrix& m, const plane_t& in, plane_t& out) {
    const Vector normal = Rotate3x3(m, in.normal);
    const Vector t(m.m[0][3], m.m[1][3], m.m[2][3]);
    out.dist = float(Dot(normal, normal) * in.dist + Dot(normal, t));
    out.normal = normal;
}

void SetVMatrixColumn(VMatrix& m, int column, const Vector& v) {
    m.m[0][column] = v.x;
    m.m[1][column] = v.y;
    m.m[2][column] = v.z;
}

void BuildTranslationVMatrix(VMatrix& out, float x, float y, float z) {
    out = IdentityVMatrix();
    SetVMatrixColumn(out, 3, Vector(x, y, z));
}

void BuildTranslationVMatrixFromVector(VMatrix& out, const Vector& v) {
    BuildTranslationVMatrix(out, v.x, v.y, v.z);
}

void BuildScaleVMatrix(VMatrix& out, float x, float y, float z) {
    out = VMatrix(x, 0, 0, 0, 0, y, 0, 0, 0, 0, z, 0, 0, 0, 0, 1);
}

void BuildScaleVMatrixFromVector(VMatrix& out, const Vector& v) {
    BuildScaleVMatrix(out, v.x, v.y, v.z);
}

void BuildRotationZVMatrix(VMatrix& out, float degrees) {
    long double s, c;
    ExtSinCos(degrees * kDegToRadDouble, s, c);
    out = VMatrix(float(c), float(-s), 0, 0, float(s), float(c), 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
}

void BuildAxisRotationVMatrix(VMatrix& out, const Vector& axis, float degrees) {
    long double s, c;
    ExtSinCos(degrees * kDegToRadDouble, s, c);
    const Ext t = 1.0L - c, x = axis.x, y = axis.y, z = axis.z;
    out = VMatrix(float(t * x * x + c), float(t * x * y - s * z), float(t * x * z + s * y), 0,  //
                  float(t * x * y + s * z), float(t * y * y + c), float(t * y * z - s * x), 0,  //
                  float(t * x * z - s * y), float(t * y * z + s * x), float(t * z * z + c), 0,  //
                  0, 0, 0, 1);
}

void BuildRotationBetweenDirections(VMatrix& out, const Vector& from, const Vector& to) {
    const float d = float(Dot(from, to));
    if (d - 1.0f > -0.001f) {
        out = IdentityVMatrix();
        return;
    }
    Vector axis;
    float degrees;
    if (d + 1.0f < 0.001f) {
        // Opposite: turn half a turn about the axis of to's smallest component, made perpendicular to to.
        int smallest = 0;
        for (int i = 1; i < 3; ++i) {
            if (std::fabs(to[i]) < std::fabs(to[smallest])) {
                smallest = i;
            }
        }
        axis = Vector(0, 0, 0);
        axis[smallest] = 1.0f;
        const float along = float(Dot(axis, to));
        axis = Vector(axis.x - along * to.x, axis.y - along * to.y, axis.z - along * to.z);
        degrees = 180.0f;
    } else {
        CrossProduct(from, to, axis);
        degrees = float(acosl(d) * 180.0L * 0.3183098861837907L);
    }
    MathFunctionTable::NormalizeVector(axis);
    BuildAxisRotationVMatrix(out, axis, degrees);
}

VMatrix BuildReflectionVMatrix(const plane_t& plane) {
    const Vector n = plane.normal;
    VMatrix r = IdentityVMatrix();
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r.m[i][j] = float((i == j ? 1.0L : 0.0L) - 2.0L * n[i] * n[j]);
        }
    }
    // x ↦ R × (x − dist·n) + dist·n: the translation is dist·n − R × dist·n.
    const Vector p = n * plane.dist;
    const Vector rp = Rotate3x3(r, p);
    SetVMatrixColumn(r, 3, Vector(p.x - rp.x, p.y - rp.y, p.z - rp.z));
    return r;
}

void BuildPlanarProjectionVMatrix(VMatrix& out, const Vector& point, const plane_t& plane) {
    const Ext P[4] = {plane.normal.x, plane.normal.y, plane.normal.z, -Ext(plane.dist)};
    const Ext L[4] = {point.x, point.y, point.z, 1.0L};
    const Ext dot = Dot(plane.normal, point) - plane.dist;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            out.m[i][j] = float((i == j ? dot : 0.0L) - L[i] * P[j]);
        }
    }
}

void AnglesToVMatrix(const QAngle& angles, VMatrix& out) {
    out.SetOriginAndAngles(Vector(0, 0, 0), angles);
}

VMatrix VMatrixFromAngles(const QAngle& angles) {
    VMatrix out;
    AnglesToVMatrix(angles, out);
    return out;
}

VMatrix VMatrixFromOriginAndAngles(const Vector& origin, const QAngle& angles) {
    VMatrix out;
    out.SetOriginAndAngles(origin, angles);
    return out;
}

void VMatrixToAngles(const VMatrix& m, QAngle& angles) {
    RotationRowsToAngles(m.m, angles);
}

namespace {

// 2×2 matrices as (m00, m01, m10, m11).
// Lanes (a, b, c, d) of v, by the integer shuffle, which needs no copy of its source.
template <int a, int b, int c, int d>
inline __m128 Swizzle(__m128 v) {
    return _mm_castsi128_ps(_mm_shuffle_epi32(_mm_castps_si128(v), _MM_SHUFFLE(d, c, b, a)));
}
inline __m128 Mul2(__m128 p, __m128 q) {
    return _mm_add_ps(_mm_mul_ps(Swizzle<0, 0, 2, 2>(p), Swizzle<0, 1, 0, 1>(q)),
                      _mm_mul_ps(Swizzle<1, 1, 3, 3>(p), Swizzle<2, 3, 2, 3>(q)));
}
// adj(p) × q
inline __m128 AdjMul2(__m128 p, __m128 q) {
    return _mm_sub_ps(_mm_mul_ps(Swizzle<3, 3, 0, 0>(p), q),
                      _mm_mul_ps(Swizzle<1, 1, 2, 2>(p), Swizzle<2, 3, 0, 1>(q)));
}
// p × adj(q)
inline __m128 MulAdj2(__m128 p, __m128 q) {
    return _mm_sub_ps(_mm_mul_ps(p, Swizzle<3, 0, 3, 0>(q)),
                      _mm_mul_ps(Swizzle<1, 0, 3, 2>(p), Swizzle<2, 1, 2, 1>(q)));
}

// The tests below decide when the elimination of InvertVMatrixGeneral is certain to succeed, so that a faster exact
// form may give the inverse in its place. Whatever rows it chooses, the pivot the elimination takes at step j is at
// least 1 / (row j of |in⁻¹| summed), so an inverse small enough proves every pivot above 0.001 (here at least
// 0.0015); and a well conditioned matrix (condition number in the infinity norm at most 10⁴) keeps the elimination's
// float rounding inside the margin left: the pivots it computes are exact pivots of a matrix within about
// 10⁻⁴ × ‖in‖ of in (float rounding over a growth of at most 8), whose inverse's row sums are at most 1.3 times these.
// The inverse is adjugate / determinant: `rowSumA` and `rowSumAdjugate` bound the largest row sums of |in| and of
// |adjugate|, so no test waits for the division. NaN fails, and so does a determinant of 0 or one whose reciprocal
// would overflow.
inline bool EliminationCertain(float rowSumA, float rowSumAdjugate, float determinant) {
    const float d = std::fabs(determinant);
    const float condition = rowSumA * rowSumAdjugate;
    return rowSumAdjugate <= 666.0f * d && condition <= 10000.0f * d && condition > 0.5f * d;
}

// The largest magnitudes over four rows of each of two matrices: (of the first, of the second).
inline void LargestMagnitudes(__m128 a0, __m128 a1, __m128 a2, __m128 a3, __m128 b0, __m128 b1, __m128 b2, __m128 b3,
                              __m128 mask, float& a, float& b) {
    const __m128 ma = _mm_and_ps(_mm_max_ps(_mm_max_ps(_mm_and_ps(a0, mask), _mm_and_ps(a1, mask)),
                                            _mm_max_ps(_mm_and_ps(a2, mask), _mm_and_ps(a3, mask))),
                                 mask);
    const __m128 mb = _mm_max_ps(_mm_max_ps(_mm_and_ps(b0, mask), _mm_and_ps(b1, mask)),
                                 _mm_max_ps(_mm_and_ps(b2, mask), _mm_and_ps(b3, mask)));
    __m128 both = _mm_max_ps(_mm_unpacklo_ps(ma, mb), _mm_unpackhi_ps(ma, mb));
    both = _mm_max_ps(both, _mm_movehl_ps(both, both));
    a = _mm_cvtss_f32(both);
    b = _mm_cvtss_f32(Swizzle<1, 1, 1, 1>(both));
}

// a × b in lanes 0 to 2; lane 3 is a3·b3 − a3·b3.
inline __m128 Cross(__m128 a, __m128 b) {
    const __m128 r = _mm_sub_ps(_mm_mul_ps(a, Swizzle<1, 2, 0, 3>(b)), _mm_mul_ps(Swizzle<1, 2, 0, 3>(a), b));
    return Swizzle<1, 2, 0, 3>(r);
}

// An affine matrix (bottom row (0, 0, 0, 1)): the rotation part R by its adjugate, the translation −R⁻¹ × t. Such a
// matrix keeps its bottom row through the elimination until the last step, whose pivot is then exactly 1, and the
// first three pivots are those of R alone, so the test looks at R and R⁻¹ only.
inline __attribute__((always_inline)) bool InvertAffineIfCertain(__m128 r0, __m128 r1, __m128 r2, VMatrix& out) {
    // The columns of adj(R), with 0 in lane 3 (for finite input).
    const __m128 c0 = Cross(r1, r2), c1 = Cross(r2, r0), c2 = Cross(r0, r1);
    __m128 det = _mm_mul_ps(r0, c0);
    det = _mm_add_ps(det, _mm_movehl_ps(det, det));
    det = _mm_add_ss(det, Swizzle<1, 1, 1, 1>(det));
    float a, b;
    const __m128 lanes3 = _mm_castsi128_ps(_mm_setr_epi32(0x7FFFFFFF, 0x7FFFFFFF, 0x7FFFFFFF, 0));
    LargestMagnitudes(r0, r1, r2, r2, c0, c1, c2, c2, lanes3, a, b);
    if (!EliminationCertain(3.0f * a, 3.0f * b, _mm_cvtss_f32(det))) {
        return false;
    }
    const __m128 scale = _mm_div_ps(_mm_set1_ps(1.0f), Swizzle<0, 0, 0, 0>(det));
    const __m128 i0 = _mm_mul_ps(c0, scale), i1 = _mm_mul_ps(c1, scale), i2 = _mm_mul_ps(c2, scale);
    const __m128 moved =
        _mm_add_ps(_mm_add_ps(_mm_mul_ps(i0, Swizzle<3, 3, 3, 3>(r0)), _mm_mul_ps(i1, Swizzle<3, 3, 3, 3>(r1))),
                   _mm_mul_ps(i2, Swizzle<3, 3, 3, 3>(r2)));
    const __m128 u = _mm_sub_ps(_mm_setzero_ps(), moved);
    // Rows of the inverse: (i0, i1, i2, u) transposed, then (0, 0, 0, 1).
    const __m128 t0 = _mm_unpacklo_ps(i0, i1), t1 = _mm_unpacklo_ps(i2, u);
    const __m128 t2 = _mm_unpackhi_ps(i0, i1), t3 = _mm_unpackhi_ps(i2, u);
    _mm_storeu_ps(out.m[0], _mm_movelh_ps(t0, t1));
    _mm_storeu_ps(out.m[1], _mm_movehl_ps(t1, t0));
    _mm_storeu_ps(out.m[2], _mm_movelh_ps(t2, t3));
    _mm_storeu_ps(out.m[3], _mm_setr_ps(0, 0, 0, 1));
    return true;
}

// (|A|, |B|, |C|, |D|) of the 2×2 blocks of rows r0 to r3, M = [A, B; C, D].
inline __m128 BlockDeterminants(__m128 r0, __m128 r1, __m128 r2, __m128 r3) {
    return _mm_sub_ps(
        _mm_mul_ps(_mm_shuffle_ps(r0, r2, _MM_SHUFFLE(2, 0, 2, 0)), _mm_shuffle_ps(r1, r3, _MM_SHUFFLE(3, 1, 3, 1))),
        _mm_mul_ps(_mm_shuffle_ps(r0, r2, _MM_SHUFFLE(3, 1, 3, 1)), _mm_shuffle_ps(r1, r3, _MM_SHUFFLE(2, 0, 2, 0))));
}

// Any other matrix by 2×2 blocks and their adjugates: with M = [A, B; C, D], the inverse is
// (1 / |M|) × [adj X, adj Y; adj Z, adj W], X = |D|A − B(D#C), W = |A|D − C(A#B), Y = |B|C − D(A#B)#,
// Z = |C|B − A(D#C)#, # the adjugate. Inline, so that a perspective matrix pays no second call.
inline __attribute__((always_inline)) bool InvertByBlocksIfCertain(__m128 r0, __m128 r1, __m128 r2, __m128 r3,
                                                                   VMatrix& out) {
    const __m128 a = _mm_movelh_ps(r0, r1), b = _mm_movehl_ps(r1, r0);
    const __m128 c = _mm_movelh_ps(r2, r3), d = _mm_movehl_ps(r3, r2);
    const __m128 det2 = BlockDeterminants(r0, r1, r2, r3);
    const __m128 detA = Swizzle<0, 0, 0, 0>(det2), detB = Swizzle<1, 1, 1, 1>(det2);
    const __m128 detC = Swizzle<2, 2, 2, 2>(det2), detD = Swizzle<3, 3, 3, 3>(det2);
    const __m128 dc = AdjMul2(d, c), ab = AdjMul2(a, b);
    const __m128 x = _mm_sub_ps(_mm_mul_ps(detD, a), Mul2(b, dc));
    const __m128 w = _mm_sub_ps(_mm_mul_ps(detA, d), Mul2(c, ab));
    const __m128 y = _mm_sub_ps(_mm_mul_ps(detB, c), MulAdj2(d, ab));
    const __m128 z = _mm_sub_ps(_mm_mul_ps(detC, b), MulAdj2(a, dc));
    // |M| = |A||D| + |B||C| − tr((A#B)(D#C))
    __m128 trace = _mm_mul_ps(ab, Swizzle<0, 2, 1, 3>(dc));
    trace = _mm_add_ps(trace, _mm_movehl_ps(trace, trace));
    trace = _mm_add_ss(trace, Swizzle<1, 1, 1, 1>(trace));
    const __m128 det = _mm_sub_ss(_mm_add_ss(_mm_mul_ss(detA, detD), _mm_mul_ss(detB, detC)), trace);
    float ma, mi;
    LargestMagnitudes(r0, r1, r2, r3, x, y, z, w, _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF)), ma, mi);
    if (!EliminationCertain(4.0f * ma, 4.0f * mi, _mm_cvtss_f32(det))) {
        return false;
    }
    const __m128 scale = _mm_div_ps(_mm_setr_ps(1, -1, -1, 1), Swizzle<0, 0, 0, 0>(det));
    const __m128 xs = _mm_mul_ps(x, scale), ys = _mm_mul_ps(y, scale);
    const __m128 zs = _mm_mul_ps(z, scale), ws = _mm_mul_ps(w, scale);
    _mm_storeu_ps(out.m[0], _mm_shuffle_ps(xs, ys, _MM_SHUFFLE(1, 3, 1, 3)));
    _mm_storeu_ps(out.m[1], _mm_shuffle_ps(xs, ys, _MM_SHUFFLE(0, 2, 0, 2)));
    _mm_storeu_ps(out.m[2], _mm_shuffle_ps(zs, ws, _MM_SHUFFLE(1, 3, 1, 3)));
    _mm_storeu_ps(out.m[3], _mm_shuffle_ps(zs, ws, _MM_SHUFFLE(0, 2, 0, 2)));
    return true;
}

// The same block form on pairs of 2×2 matrices, for processors with AVX2: each eight-lane step does, lane by lane, the
// float operations of two steps of InvertByBlocksIfCertain, so the results are bit for bit the same. The pairs are
// (d, a) × (c, b) for D#C and A#B, (x, w) and (y, z); the test looks at both matrices' largest magnitudes at once.
template <int a, int b, int c, int d>
__attribute__((target("avx2,fma"), always_inline)) inline __m256 Swizzle8(__m256 v) {
    return _mm256_permute_ps(v, _MM_SHUFFLE(d, c, b, a));
}
__attribute__((target("avx2,fma"), always_inline)) inline __m256 Pair(__m128 low, __m128 high) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1);
}

__attribute__((target("avx2,fma"), always_inline)) inline bool InvertByBlocksIfCertainAvx2(const VMatrix& in,
                                                                                          __m128 r0, __m128 r1,
                                                                                          __m128 r2, __m128 r3,
                                                                                          VMatrix& out) {
    const __m128 a = _mm_movelh_ps(r0, r1), b = _mm_movehl_ps(r1, r0);
    const __m128 c = _mm_movelh_ps(r2, r3), d = _mm_movehl_ps(r3, r2);
    const __m128 det2 = BlockDeterminants(r0, r1, r2, r3);
    const __m256 da = Pair(d, a), cb = Pair(c, b), bc = Pair(b, c), ad = Pair(a, d);
    // (D#C, A#B), as AdjMul2
    const __m256 dcab = _mm256_sub_ps(_mm256_mul_ps(Swizzle8<3, 3, 0, 0>(da), cb),
                                      _mm256_mul_ps(Swizzle8<1, 1, 2, 2>(da), Swizzle8<2, 3, 0, 1>(cb)));
    const __m256 abdc = _mm256_permute2f128_ps(dcab, dcab, 0x01);
    // (|D|, |A|) and (|B|, |C|), each across its half
    const __m256 det2x2 = _mm256_castps128_ps256(det2);
    const __m256 detsDA = _mm256_permutevar8x32_ps(det2x2, _mm256_setr_epi32(3, 3, 3, 3, 0, 0, 0, 0));
    const __m256 detsBC = _mm256_permutevar8x32_ps(det2x2, _mm256_setr_epi32(1, 1, 1, 1, 2, 2, 2, 2));
    // (x, w) = (|D|A − B(D#C), |A|D − C(A#B)), as Mul2
    const __m256 xw = _mm256_sub_ps(
        _mm256_mul_ps(detsDA, ad),
        _mm256_add_ps(_mm256_mul_ps(Swizzle8<0, 0, 2, 2>(bc), Swizzle8<0, 1, 0, 1>(dcab)),
                      _mm256_mul_ps(Swizzle8<1, 1, 3, 3>(bc), Swizzle8<2, 3, 2, 3>(dcab))));
    // (y, z) = (|B|C − D(A#B)#, |C|B − A(D#C)#), as MulAdj2
    const __m256 yz = _mm256_sub_ps(_mm256_mul_ps(detsBC, cb),
                                    _mm256_sub_ps(_mm256_mul_ps(da, Swizzle8<3, 0, 3, 0>(abdc)),
                                                  _mm256_mul_ps(Swizzle8<1, 0, 3, 2>(da), Swizzle8<2, 1, 2, 1>(abdc))));
    // |M| = |A||D| + |B||C| − tr((A#B)(D#C))
    const __m128 ab = _mm256_castps256_ps128(abdc), dc = _mm256_castps256_ps128(dcab);
    __m128 trace = _mm_mul_ps(ab, Swizzle<0, 2, 1, 3>(dc));
    trace = _mm_add_ps(trace, _mm_movehl_ps(trace, trace));
    trace = _mm_add_ss(trace, Swizzle<1, 1, 1, 1>(trace));
    // (|A||D|, |B||C|, ...), then their sum
    const __m128 products = _mm_mul_ps(det2, Swizzle<3, 2, 1, 0>(det2));
    const __m128 det = _mm_sub_ss(_mm_add_ss(products, _mm_movehdup_ps(products)), trace);
    // The largest magnitudes of in (lanes 0 to 3, then lane 0) and of the four blocks (lanes 4 to 7, then lane 4).
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7FFFFFFF));
    const __m256 r01 = _mm256_loadu_ps(in.m[0]), r23 = _mm256_loadu_ps(in.m[2]);
    const __m256 ofIn = _mm256_max_ps(_mm256_and_ps(r01, absMask), _mm256_and_ps(r23, absMask));
    const __m256 ofBlocks = _mm256_max_ps(_mm256_and_ps(xw, absMask), _mm256_and_ps(yz, absMask));
    __m256 largest =
        _mm256_max_ps(_mm256_blend_ps(ofIn, ofBlocks, 0xF0), _mm256_permute2f128_ps(ofIn, ofBlocks, 0x21));
    largest = _mm256_max_ps(largest, Swizzle8<2, 3, 0, 1>(largest));
    largest = _mm256_max_ps(largest, Swizzle8<1, 0, 3, 2>(largest));
    const float ma = _mm256_cvtss_f32(largest), mi = _mm_cvtss_f32(_mm256_extractf128_ps(largest, 1));
    if (!EliminationCertain(4.0f * ma, 4.0f * mi, _mm_cvtss_f32(det))) {
        return false;
    }
    const __m128 scale = _mm_div_ps(_mm_setr_ps(1, -1, -1, 1), Swizzle<0, 0, 0, 0>(det));
    const __m256 scale8 = Pair(scale, scale);
    const __m256 xws = _mm256_mul_ps(xw, scale8), yzs = _mm256_mul_ps(yz, scale8);
    // (x, z) and (y, w), so that one shuffle gives rows 0 and 2, another rows 1 and 3.
    const __m256 xz = _mm256_blend_ps(xws, yzs, 0xF0), yw = _mm256_blend_ps(yzs, xws, 0xF0);
    const __m256 rows02 = _mm256_shuffle_ps(xz, yw, _MM_SHUFFLE(1, 3, 1, 3));
    const __m256 rows13 = _mm256_shuffle_ps(xz, yw, _MM_SHUFFLE(0, 2, 0, 2));
    _mm_storeu_ps(out.m[0], _mm256_castps256_ps128(rows02));
    _mm_storeu_ps(out.m[1], _mm256_castps256_ps128(rows13));
    _mm_storeu_ps(out.m[2], _mm256_extractf128_ps(rows02, 1));
    _mm_storeu_ps(out.m[3], _mm256_extractf128_ps(rows13, 1));
    return true;
}

__attribute__((noinline)) bool InvertByElimination(const VMatrix& in, VMatrix& out) {
    // Gauss-Jordan on (in | identity) in float rows, kept in place in four rows of four: once column j is eliminated
    // it is known (1 in the pivot row, 0 elsewhere) and never read again, so its slot holds the column of the right
    // half that the step fills, the identity column of the pivot row. Entries of the right half that are still the
    // identity's are left implicit: they are exactly 0 or 1, and the steps would keep them so (x − f × 0 = x), so every
    // stored value is the one the full rows would hold. map[j] is the row chosen at step j; it is also the right-half
    // column of slot j.
    alignas(16) float m[4][4];
    for (int i = 0; i < 4; ++i) {
        _mm_store_ps(m[i], _mm_loadu_ps(in.m[i]));
    }
    int map[4] = {0, 1, 2, 3};
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 threshold = _mm_set1_ps(0.001f);
#pragma GCC unroll 4
    for (int j = 0; j < 4; ++j) {
        // The largest magnitude strictly above 0.001 among the mapped rows j to 3, the first in map order on a tie.
        // Column j of the rows in map order, with the slots before j at 0; NaN is never chosen (max keeps the other
        // operand, and NaN equals nothing).
        const __m128 c = _mm_setr_ps(j <= 0 ? m[map[0]][j] : 0.0f, j <= 1 ? m[map[1]][j] : 0.0f,
                                     j <= 2 ? m[map[2]][j] : 0.0f, m[map[3]][j]);
        const __m128 magnitude = _mm_and_ps(c, absMask);
        __m128 best = _mm_max_ps(magnitude, threshold);
        best = _mm_max_ps(best, Swizzle<1, 0, 3, 2>(best));
        best = _mm_max_ps(best, Swizzle<2, 3, 0, 1>(best));
        if (!(_mm_movemask_ps(_mm_cmpgt_ps(best, threshold)) & 1)) {
            return false;
        }
        const int chosen = __builtin_ctz(_mm_movemask_ps(_mm_cmpeq_ps(magnitude, best)) & (0xF << j));
        std::swap(map[j], map[chosen]);
        const int p = map[j];
        const __m128 scale = _mm_set1_ps(1.0f / m[p][j]);
        const __m128 clear = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(kClear[j])));
        const __m128 one = _mm_load_ps(kOne[j]);
        // The pivot row with the identity entry of its own column in slot j, scaled like the rest.
        const __m128 pivot = _mm_mul_ps(_mm_or_ps(_mm_and_ps(_mm_load_ps(m[p]), clear), one), scale);
        // Every row takes (its entry) × the pivot row off, with slot j cleared first: the right half's 0 in the pivot
        // row's identity column. The pivot row's own result is then replaced.
        for (int k = 0; k < 4; ++k) {
            const __m128 row = _mm_load_ps(m[k]);
            const __m128 f = _mm_set1_ps(m[k][j]);
            _mm_store_ps(m[k], _mm_sub_ps(_mm_and_ps(row, clear), _mm_mul_ps(f, pivot)));
        }
        _mm_store_ps(m[p], pivot);
    }
    // Row i of the inverse is the right half of row map[i]; slot s holds its column map[s].
    for (int i = 0; i < 4; ++i) {
        for (int s = 0; s < 4; ++s) {
            out.m[i][map[s]] = m[map[i]][s];
        }
    }
    return true;
}

}  // namespace

namespace mathforms {

// Every row is read before out is written: out may be in.
bool InvertGeneralSse2(const VMatrix& in, VMatrix& out) {
    const __m128 r0 = _mm_loadu_ps(in.m[0]), r1 = _mm_loadu_ps(in.m[1]);
    const __m128 r2 = _mm_loadu_ps(in.m[2]), r3 = _mm_loadu_ps(in.m[3]);
    const bool affine = _mm_movemask_ps(_mm_cmpeq_ps(r3, _mm_setr_ps(0, 0, 0, 1))) == 0xF;
    if (affine ? InvertAffineIfCertain(r0, r1, r2, out) : InvertByBlocksIfCertain(r0, r1, r2, r3, out)) {
        return true;
    }
    return InvertByElimination(in, out);
}

__attribute__((target("avx2,fma"))) bool InvertGeneralAvx2(const VMatrix& in, VMatrix& out) {
    const __m128 r0 = _mm_loadu_ps(in.m[0]), r1 = _mm_loadu_ps(in.m[1]);
    const __m128 r2 = _mm_loadu_ps(in.m[2]), r3 = _mm_loadu_ps(in.m[3]);
    const bool affine = _mm_movemask_ps(_mm_cmpeq_ps(r3, _mm_setr_ps(0, 0, 0, 1))) == 0xF;
    if (affine ? InvertAffineIfCertain(r0, r1, r2, out) : InvertByBlocksIfCertainAvx2(in, r0, r1, r2, r3, out)) {
        return true;
    }
    return InvertByElimination(in, out);
}

}  // namespace mathforms

bool InvertVMatrixGeneral(const VMatrix& in, VMatrix& out) {
    return kHasAvx2Fma ? mathforms::InvertGeneralAvx2(in, out) : mathforms::InvertGeneralSse2(in, out);
}

void InvertVMatrixRigid(const VMatrix& in, VMatrix& out) {
    const VMatrix src = in;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            out.m[i][j] = src.m[j][i];
        }
    }
    const Vector t(src.m[0][3], src.m[1][3], src.m[2][3]);
    for (int i = 0; i < 3; ++i) {
        out.m[i][3] = float(-(Ext(src.m[0][i]) * t.x + Ext(src.m[1][i]) * t.y + Ext(src.m[2][i]) * t.z));
    }
    out.m[3][0] = out.m[3][1] = out.m[3][2] = 0.0f;
    out.m[3][3] = 1.0f;
}

VMatrix& InvertTransposeVMatrix(const VMatrix& in, VMatrix& out) {
    VMatrix inverse;
    // A matrix that cannot be inverted leaves out as it was instead of filling it with unset values.
    if (InvertVMatrixGeneral(in, inverse)) {
        TransposeVMatrix(inverse, out);
    }
    return out;
}

bool IntersectThreePlanes(const plane_t& p1, const plane_t& p2, const plane_t& p3, Vector& point) {
    const VMatrix m(p1.normal.x, p1.normal.y, p1.normal.z, -p1.dist,  //
                    p2.normal.x, p2.normal.y, p2.normal.z, -p2.dist,  //
                    p3.normal.x, p3.normal.y, p3.normal.z, -p3.dist,  //
                    0, 0, 0, 1);
    VMatrix inverse;
    if (!InvertVMatrixGeneral(m, inverse)) {
        return false;
    }
    point = Vector(inverse.m[0][3], inverse.m[1][3], inverse.m[2][3]);
    return true;
}

void SwapFloats(float& a, float& b) {
    std::swap(a, b);
}
