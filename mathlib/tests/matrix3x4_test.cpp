// Affine 3×4 matrices, angle conversions and quaternions: round trips between angles, matrices and quaternions away
// from the poles, the documented pole and edge cases, and agreement with Eigen and GLM on random inputs.
#include "mathlib/matrix3x4.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <random>
#include <vector>

#include "mathlib/quaternion.h"

namespace {

Eigen::Matrix3d R(const matrix3x4_t& m) {
    Eigen::Matrix3d e;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) e(i, j) = m.m[i][j];
    return e;
}
Eigen::Vector3d T(const matrix3x4_t& m) {
    return {m.m[0][3], m.m[1][3], m.m[2][3]};
}
Eigen::Vector3d E(const Vector& v) {
    return {v.x, v.y, v.z};
}

Eigen::Matrix3d EigenRotation(double roll, double pitch, double yaw) {
    return (Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitZ()) * Eigen::AngleAxisd(pitch, Eigen::Vector3d::UnitY()) *
            Eigen::AngleAxisd(roll, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

// q and −q are the same rotation.
double QuaternionDistance(const Quaternion& q, const Eigen::Quaterniond& e) {
    const Eigen::Vector4d a(q.x, q.y, q.z, q.w), b = e.coeffs();
    return std::min((a - b).cwiseAbs().maxCoeff(), (a + b).cwiseAbs().maxCoeff());
}

bool SameMatrix(const matrix3x4_t& a, const matrix3x4_t& b) {
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j)
            if (a.m[i][j] != b.m[i][j]) return false;
    return true;
}

class RandomAngles {
public:
    explicit RandomAngles(unsigned seed) : m_Rng(seed) {}
    // Pitch kept away from the poles, where the angles of a matrix are not unique.
    QAngle Next() { return QAngle(m_Pitch(m_Rng), m_Other(m_Rng), m_Other(m_Rng)); }
    Vector Origin() { return Vector(m_Other(m_Rng) * 0.1f, m_Other(m_Rng) * 0.1f, m_Other(m_Rng) * 0.1f); }

private:
    std::mt19937 m_Rng;
    std::uniform_real_distribution<float> m_Pitch{-85, 85}, m_Other{-179, 179};
};

}  // namespace

TEST(Matrix3x4, AnglesMatricesAndQuaternionsRoundTrip) {
    QAngle a;
    matrix3x4_t m;
    AnglesToMatrix3x4(QAngle(30, 45, 10), m);
    Matrix3x4ToAngles(m, a);
    EXPECT_NEAR(a.x, 30, 1e-4);
    EXPECT_NEAR(a.y, 45, 1e-4);
    EXPECT_NEAR(a.z, 10, 1e-4);

    RandomAngles gen(1);
    const double d = M_PI / 180;
    for (int i = 0; i < 2000; ++i) {
        const QAngle in = gen.Next();
        AnglesToMatrix3x4(in, m);
        const Eigen::Matrix3d expected = EigenRotation(in.z * d, in.x * d, in.y * d);
        ASSERT_LT((R(m) - expected).cwiseAbs().maxCoeff(), 2e-6);
        Matrix3x4ToAngles(m, a);
        ASSERT_NEAR(a.x, in.x, 2e-3);
        ASSERT_NEAR(a.y, in.y, 2e-3);
        ASSERT_NEAR(a.z, in.z, 2e-3);

        // Quaternion of the same angles: Eigen's, and the same matrix.
        Quaternion q;
        AnglesToQuaternion(in, q);
        ASSERT_LT(QuaternionDistance(q, Eigen::Quaterniond(expected)), 2e-6);
        matrix3x4_t fromQ;
        QuaternionToMatrix3x4(q, fromQ);
        ASSERT_LT((R(fromQ) - expected).cwiseAbs().maxCoeff(), 4e-6);
        QAngle back;
        QuaternionToAngles(q, back);
        ASSERT_NEAR(back.y, in.y, 2e-3);

        // Radian forms.
        const RadianAngles r(in.z * float(d), in.x * float(d), in.y * float(d));
        RadianAnglesToQuaternion(r, q);
        ASSERT_LT(QuaternionDistance(q, Eigen::Quaterniond(expected)), 2e-6);
        matrix3x4_t fromR;
        RadianAnglesToMatrix3x4(r, fromR);
        ASSERT_LT((R(fromR) - expected).cwiseAbs().maxCoeff(), 4e-6);
        RadianAngles rb;
        QuaternionToRadianAngles(q, rb);
        ASSERT_NEAR(rb.z, r.z, 4e-5);
        Matrix3x4ToRadianAngles(fromR, rb);
        ASSERT_NEAR(rb.x, r.x, 4e-5);

        // Matrix → quaternion and position.
        const Vector origin = gen.Origin();
        AnglesOriginToMatrix3x4(in, origin, m);
        Vector pos;
        Matrix3x4ToQuaternionAndPosition(m, q, pos);
        ASSERT_LT(QuaternionDistance(q, Eigen::Quaterniond(expected)), 2e-5);
        ASSERT_TRUE(VectorsAreEqual(pos, origin));
    }
    // The radian form of a quarter yaw equals the degree form.
    matrix3x4_t a1, a2;
    RadianAnglesToMatrix3x4(RadianAngles(0, 0, float(M_PI / 2)), a1);
    AnglesToMatrix3x4(QAngle(0, 90, 0), a2);
    EXPECT_LT((R(a1) - R(a2)).cwiseAbs().maxCoeff(), 1e-6);
    // At the pole the angles come back as (90, yaw − roll, 0).
    AnglesToMatrix3x4(QAngle(90, 50, 20), m);
    Matrix3x4ToAngles(m, a);
    EXPECT_NEAR(a.x, 90, 1e-2);
    EXPECT_NEAR(a.y, 30, 1e-2);
    EXPECT_EQ(a.z, 0);
}

// The rotation of angles is the documented products (in double) of the sines and cosines rounded to single; those
// are taken here from the extended-precision library functions. The same bits for every angle, large, negative,
// beyond the range of any fast form, infinite or NaN.
TEST(Matrix3x4, AnglesToRotationAreTheDocumentedProductsBitForBit) {
    auto expected = [](const QAngle& a, float(*r)[4]) {
        const float radians[3] = {a.x * 0.017453292f, a.y * 0.017453292f, a.z * 0.017453292f};
        double s[3], c[3];
        for (int i = 0; i < 3; ++i) {
            s[i] = float(sinl(radians[i]));
            c[i] = float(cosl(radians[i]));
        }
        const double sp = s[0], cp = c[0], sy = s[1], cy = c[1], sr = s[2], cr = c[2];
        r[0][0] = float(cp * cy), r[1][0] = float(cp * sy), r[2][0] = float(-sp);
        r[0][1] = float(sp * sr * cy - sy * cr), r[1][1] = float(sp * sr * sy + cy * cr), r[2][1] = float(sr * cp);
        r[0][2] = float(sp * cr * cy + sy * sr), r[1][2] = float(sp * cr * sy - cy * sr), r[2][2] = float(cr * cp);
    };
    auto same = [](float a, float b) { return a == b || (std::isnan(a) && std::isnan(b)); };
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> small(-720, 720), large(-1e9f, 1e9f);
    std::vector<QAngle> angles = {QAngle(0, 0, 0),           QAngle(90, 180, -90),   QAngle(-0.0f, 360, 45),
                                  QAngle(6e7f, -6e7f, 1e8f), QAngle(INFINITY, 0, 0), QAngle(0, NAN, 10)};
    for (int i = 0; i < 100000; ++i) angles.emplace_back(small(rng), small(rng), small(rng));
    for (int i = 0; i < 1000; ++i) angles.emplace_back(large(rng), small(rng), large(rng));
    for (const QAngle& a : angles) {
        matrix3x4_t m;
        float e[3][4];
        AnglesToMatrix3x4(a, m);
        expected(a, e);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                ASSERT_TRUE(same(m.m[i][j], e[i][j])) << a.x << " " << a.y << " " << a.z << " [" << i << "][" << j
                                                      << "] " << m.m[i][j] << " != " << e[i][j];
        ASSERT_EQ(m.m[0][3], 0.0f);
    }
}

TEST(Matrix3x4, ConcatInverseAndTransforms) {
    RandomAngles gen(2);
    for (int i = 0; i < 1000; ++i) {
        matrix3x4_t a, b, out;
        AnglesOriginToMatrix3x4(gen.Next(), gen.Origin(), a);
        AnglesOriginToMatrix3x4(gen.Next(), gen.Origin(), b);
        ConcatMatrix3x4(a, b, out);
        ASSERT_LT((R(out) - R(a) * R(b)).cwiseAbs().maxCoeff(), 1e-6);
        ASSERT_LT((T(out) - (R(a) * T(b) + T(a))).cwiseAbs().maxCoeff(), 1e-5);
        // Each entry is the documented sum in double, rounded once: a·b over k = 0 to 2, then + a[i][3].
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) {
                const double sum =
                    double(a.m[r][0]) * b.m[0][c] + double(a.m[r][1]) * b.m[1][c] + double(a.m[r][2]) * b.m[2][c];
                ASSERT_EQ(out.m[r][c], float(c == 3 ? sum + a.m[r][3] : sum));
            }
        matrix3x4_t aliased = a;
        ConcatMatrix3x4(aliased, b, aliased);
        ASSERT_TRUE(SameMatrix(aliased, out));
        aliased = b;
        ConcatMatrix3x4(a, aliased, aliased);
        ASSERT_TRUE(SameMatrix(aliased, out));

        matrix3x4_t inv, id;
        InvertMatrix3x4(a, inv);
        ConcatMatrix3x4(a, inv, id);
        ASSERT_LT((R(id) - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-6);
        ASSERT_LT(T(id).cwiseAbs().maxCoeff(), 1e-5);
        matrix3x4_t inPlace = a;
        InvertMatrix3x4(inPlace, inPlace);
        ASSERT_TRUE(SameMatrix(inPlace, inv));

        Vector p(1, -2, 3), q, back;
        TransformPoint3x4(p, a, q);
        ASSERT_LT((E(q) - (R(a) * E(p) + T(a))).cwiseAbs().maxCoeff(), 1e-5);
        InverseTransformPoint3x4(q, a, back);
        ASSERT_LT((E(back) - E(p)).cwiseAbs().maxCoeff(), 1e-5);
        RotateVector3x4(p, a, q);
        InverseRotateVector3x4(q, a, back);
        ASSERT_LT((E(back) - E(p)).cwiseAbs().maxCoeff(), 1e-5);
        Vector op, od;
        TransformPointAndDirection3x4(p, p, a, op, od);
        ASSERT_TRUE(VectorsAreEqual(od, q));

        // The inverse builders agree with the rigid inverse.
        const QAngle ang = gen.Next();
        const Vector org = gen.Origin();
        matrix3x4_t fwd, builtInv, rigidInv;
        AnglesOriginToMatrix3x4(ang, org, fwd);
        AnglesOriginToInverseMatrix3x4(ang, org, builtInv);
        InvertMatrix3x4(fwd, rigidInv);
        ASSERT_LT((R(builtInv) - R(rigidInv)).cwiseAbs().maxCoeff(), 1e-6);
        ASSERT_LT((T(builtInv) - T(rigidInv)).cwiseAbs().maxCoeff(), 1e-5);

        // Angles moved by a matrix and back.
        QAngle moved, restored;
        TransformAngles(moved, ang, a);
        InverseTransformAngles(restored, moved, a);
        matrix3x4_t r1, r2;
        AnglesToMatrix3x4(ang, r1);
        AnglesToMatrix3x4(restored, r2);
        ASSERT_LT((R(r1) - R(r2)).cwiseAbs().maxCoeff(), 1e-4);
    }
    matrix3x3_t x{{{1, 2, 3}, {4, 5, 6}, {7, 8, 10}}}, y{{{0, 1, 0}, {-1, 0, 0}, {0, 0, 2}}}, xy, aliased = x;
    MultiplyRotations3x3(x, y, xy);
    MultiplyRotations3x3(aliased, y, aliased);  // out may be an input
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) EXPECT_EQ(aliased.m[i][j], xy.m[i][j]);
    EXPECT_EQ(xy.m[0][0], -2.0f);
}

TEST(Matrix3x4, BoundsAndForward) {
    // A quarter yaw swaps the x and y extents.
    matrix3x4_t m;
    AnglesOriginToMatrix3x4(QAngle(0, 90, 0), Vector(10, 0, 0), m);
    Vector mins, maxs;
    TransformBounds3x4(m, Vector(-1, -2, -3), Vector(1, 2, 3), mins, maxs);
    EXPECT_NEAR(mins.x, 8, 1e-5);
    EXPECT_NEAR(maxs.x, 12, 1e-5);
    EXPECT_NEAR(mins.y, -1, 1e-5);
    EXPECT_NEAR(maxs.y, 1, 1e-5);
    EXPECT_NEAR(maxs.z, 3, 1e-5);
    Vector imins, imaxs;
    InverseTransformBounds3x4(m, mins, maxs, imins, imaxs);
    EXPECT_NEAR(imins.y, -2, 1e-5);
    EXPECT_NEAR(imaxs.x, 1, 1e-5);

    // Forward to a basis: GLM's look-at view has rows side, up and −forward.
    RandomAngles gen(3);
    for (int i = 0; i < 500; ++i) {
        Vector f;
        const QAngle a = gen.Next();
        const float cp = std::cos(a.x * float(M_PI / 180)), sp = std::sin(a.x * float(M_PI / 180));
        f = Vector(cp * std::cos(a.y * float(M_PI / 180)), cp * std::sin(a.y * float(M_PI / 180)), -sp);
        matrix3x4_t b;
        b.m[0][3] = b.m[1][3] = b.m[2][3] = 7.0f;
        ForwardToMatrix3x4(f, b);
        EXPECT_EQ(b.m[1][3], 7.0f);  // column 3 not written
        const glm::mat4 view = glm::lookAt(glm::vec3(0), glm::vec3(f.x, f.y, f.z), glm::vec3(0, 0, 1));
        for (int r = 0; r < 3; ++r) {
            // glm is column-major: view[c][r]. Row 0 = side (our right = −column 1), row 1 = up, row 2 = −forward.
            ASSERT_NEAR(-b.m[r][1], view[r][0], 2e-5);
            ASSERT_NEAR(b.m[r][2], view[r][1], 2e-5);
            ASSERT_NEAR(b.m[r][0], -view[r][2], 2e-5);
        }
    }
    // Straight up: column 2 = (−1, 0, 0) and an orthonormal, right-handed basis.
    ForwardToMatrix3x4(Vector(0, 0, 1), m);
    EXPECT_TRUE(VectorsAreEqual(Vector(m.m[0][2], m.m[1][2], m.m[2][2]), Vector(-1, 0, 0)));
    EXPECT_LT((R(m).transpose() * R(m) - Eigen::Matrix3d::Identity()).norm(), 1e-7);
    EXPECT_NEAR(R(m).determinant(), 1.0, 1e-7);
}
