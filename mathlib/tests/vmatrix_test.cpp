// 4×4 matrices: the documented cases, and products, inverses, rotations, reflections and the three-plane solve
// against Eigen on random inputs.
#include "mathlib/vmatrix.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <Eigen/Geometry>
#include <cmath>
#include <cstring>
#include <random>

#include "../src/mathinternal.h"
#include "mathlib/angles.h"

namespace {

using Mat4 = Eigen::Matrix<double, 4, 4, Eigen::RowMajor>;

Mat4 ToEigen(const VMatrix& m) {
    Mat4 e;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) e(i, j) = m.m[i][j];
    return e;
}

double MaxDiff(const VMatrix& a, const Mat4& b) {
    return (ToEigen(a) - b).cwiseAbs().maxCoeff();
}

Eigen::Matrix3d EigenRotation(const QAngle& a) {
    const double d = M_PI / 180.0;
    return (Eigen::AngleAxisd(a.y * d, Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(a.x * d, Eigen::Vector3d::UnitY()) * Eigen::AngleAxisd(a.z * d, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

void ExpectVector(const Vector& v, float x, float y, float z, float tol = 1e-5f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

plane_t Plane(float x, float y, float z, float d) {
    return plane_t{Vector(x, y, z), d};
}

}  // namespace

TEST(VMatrix, AnglesRoundTripAndPoles) {
    QAngle a;
    VMatrixToAngles(VMatrixFromAngles(QAngle(30, 45, 10)), a);
    EXPECT_NEAR(a.x, 30, 1e-4);
    EXPECT_NEAR(a.y, 45, 1e-4);
    EXPECT_NEAR(a.z, 10, 1e-4);
    // Straight down: the length falls below 0.001, yaw takes yaw − roll and roll is 0.
    VMatrixToAngles(VMatrixFromAngles(QAngle(90, 40, 15)), a);
    EXPECT_NEAR(a.x, 90, 1e-2);
    EXPECT_NEAR(a.y, 25, 1e-2);
    EXPECT_EQ(a.z, 0.0f);

    std::mt19937 rng(1);
    std::uniform_real_distribution<float> pitch(-85, 85), other(-179, 179);
    for (int i = 0; i < 2000; ++i) {
        const QAngle in(pitch(rng), other(rng), other(rng));
        const VMatrix m = VMatrixFromOriginAndAngles(Vector(1, 2, 3), in);
        Mat4 expected = Mat4::Identity();
        expected.block<3, 3>(0, 0) = EigenRotation(in);
        expected.block<3, 1>(0, 3) = Eigen::Vector3d(1, 2, 3);
        ASSERT_LT(MaxDiff(m, expected), 2e-6);
        ASSERT_TRUE(m.IsOrthonormal());
        VMatrixToAngles(m, a);
        ASSERT_NEAR(a.x, in.x, 2e-3);
        ASSERT_NEAR(a.y, in.y, 2e-3);
        ASSERT_NEAR(a.z, in.z, 2e-3);
    }
}

TEST(VMatrix, ProductsAndInverseAgreeWithEigen) {
    std::mt19937 rng(2);
    std::uniform_real_distribution<float> d(-2, 2);
    int inverted = 0;
    for (int i = 0; i < 2000; ++i) {
        VMatrix a, b;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) a.m[r][c] = d(rng), b.m[r][c] = d(rng);
        const Mat4 ea = ToEigen(a), eb = ToEigen(b);
        ASSERT_LT(MaxDiff(a * b, ea * eb), 1e-5);
        VMatrix out, plain;
        MultiplyVMatrix(a, b, out);                    // the AVX2 form where the processor has it
        MultiplyRows<4, 4, false>(a.m, b.m, plain.m);  // the SSE2 form
        for (int r = 0; r < 4; ++r)                    // the sums in double over k = 0 to 3, rounded once
            for (int c = 0; c < 4; ++c) {
                const float sum = float(double(a.m[r][0]) * b.m[0][c] + double(a.m[r][1]) * b.m[1][c] +
                                        double(a.m[r][2]) * b.m[2][c] + double(a.m[r][3]) * b.m[3][c]);
                ASSERT_EQ(out.m[r][c], sum);
                ASSERT_EQ(plain.m[r][c], sum);
            }
        VMatrix aliased = a;
        MultiplyVMatrix(aliased, b, aliased);  // out is a
        EXPECT_TRUE((ToEigen(aliased)) == (ToEigen(out)));
        aliased = b;
        MultiplyVMatrix(a, aliased, aliased);  // out is b
        EXPECT_TRUE((ToEigen(aliased)) == (ToEigen(out)));

        // Well-conditioned matrices only: the inverse of a float matrix is good to the condition number.
        Eigen::JacobiSVD<Mat4> svd(ea);
        const double cond = svd.singularValues()(0) / svd.singularValues()(3);
        if (cond > 50) {
            continue;
        }
        VMatrix inv;
        ASSERT_TRUE(InvertVMatrixGeneral(a, inv));
        ++inverted;
        ASSERT_LT(MaxDiff(inv, ea.inverse()), 1e-5 * cond * (1 + ea.inverse().cwiseAbs().maxCoeff()));
        ASSERT_LT((ea * ToEigen(inv) - Mat4::Identity()).cwiseAbs().maxCoeff(), 1e-5 * cond);
        VMatrix it;
        InvertTransposeVMatrix(a, it);
        EXPECT_TRUE((ToEigen(it)) == (ToEigen(inv).transpose()));

        Vector4 v4(d(rng), d(rng), d(rng), d(rng)), o4;
        MultiplyVMatrixVector4(a, v4, o4);
        const Eigen::Vector4d e4 = ea * Eigen::Vector4d(v4.x, v4.y, v4.z, v4.w);
        EXPECT_NEAR(o4.w, e4.w(), 1e-5);
        const Eigen::Vector4d t4 = ea.transpose() * Eigen::Vector4d(v4.x, v4.y, v4.z, v4.w);
        MultiplyVMatrixTransposeVector4(a, v4, v4);  // in may be out
        EXPECT_NEAR(v4.x, t4.x(), 1e-5);
        EXPECT_NEAR(v4.w, t4.w(), 1e-5);
    }
    EXPECT_GT(inverted, 100);
}

TEST(VMatrix, InverseCases) {
    VMatrix out = IdentityVMatrix();
    out.m[0][1] = 42;  // a marker that a failed inverse must leave
    VMatrix small = IdentityVMatrix();
    for (int r = 0; r < 4; ++r) small.m[r][0] = 0.0005f;
    EXPECT_FALSE(InvertVMatrixGeneral(small, out));
    EXPECT_EQ(out.m[0][1], 42.0f);
    InvertTransposeVMatrix(small, out);  // leaves out as it was too
    EXPECT_EQ(out.m[0][1], 42.0f);

    ASSERT_TRUE(InvertVMatrixGeneral(IdentityVMatrix(), out));
    EXPECT_TRUE((ToEigen(out)) == (Mat4::Identity()));
    VMatrix t;
    BuildTranslationVMatrix(t, 3, -4, 5);
    ASSERT_TRUE(t.InvertGeneralInto(out));
    ExpectVector(out.GetTranslationColumn(), -3, 4, -5, 0);
    EXPECT_TRUE((ToEigen(out).block<3, 3>(0, 0)) == (Eigen::Matrix3d::Identity()));

    // Rigid inverse of a placement: the product is the identity.
    const VMatrix m = VMatrixFromOriginAndAngles(Vector(5, -6, 7), QAngle(20, 130, -40));
    EXPECT_LT(MaxDiff(m * m.InverseRigid(), Mat4::Identity()), 2e-6);
    VMatrix inPlace = m;
    InvertVMatrixRigid(inPlace, inPlace);
    EXPECT_TRUE((ToEigen(inPlace)) == (ToEigen(m.InverseRigid())));
}

namespace {

// The documented elimination, written out plainly: rows of 8 floats (in | identity) with a row map, the pivot the
// largest magnitude strictly above 0.001 (the first on a tie). Also reports the smallest pivot taken.
bool ReferenceInverse(const VMatrix& in, VMatrix& out, float* smallestPivot = nullptr) {
    float rows[4][8];
    int map[4] = {0, 1, 2, 3};
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) rows[i][j] = in.m[i][j], rows[i][4 + j] = i == j ? 1.0f : 0.0f;
    float smallest = INFINITY;
    for (int j = 0; j < 4; ++j) {
        int chosen = -1;
        float best = 0.001f;
        for (int k = j; k < 4; ++k) {
            const float v = std::fabs(rows[map[k]][j]);
            if (v > best) best = v, chosen = k;
        }
        if (chosen < 0) return false;
        smallest = std::min(smallest, best);
        std::swap(map[j], map[chosen]);
        float* p = rows[map[j]];
        const float r = 1.0f / p[j];
        for (int c = 0; c < 8; ++c) p[c] *= r;
        p[j] = 1.0f;
        for (int k = 0; k < 4; ++k) {
            if (k == j) continue;
            float* row = rows[map[k]];
            const float f = row[j];
            for (int c = 0; c < 8; ++c) row[c] -= f * p[c];
            row[j] = 0.0f;
        }
    }
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) out.m[i][j] = rows[map[i]][4 + j];
    if (smallestPivot) *smallestPivot = smallest;
    return true;
}

// Each form of the inverse that this processor runs gives the same outcome and the same bits as the SSE2 form (the
// AVX2 form does the same float operations, two blocks at a time), into a separate out and into the input itself.
void ExpectFormsAgree(const VMatrix& m) {
    VMatrix sse2 = IdentityVMatrix(), self = m;
    const bool ok = mathforms::InvertGeneralSse2(m, sse2);
    ASSERT_EQ(InvertVMatrixGeneral(self, self), ok);
    EXPECT_TRUE(std::memcmp(&self, ok ? &sse2 : &m, sizeof m) == 0);
    if (kHasAvx2Fma) {
        VMatrix avx2 = IdentityVMatrix();
        ASSERT_EQ(mathforms::InvertGeneralAvx2(m, avx2), ok);
        EXPECT_TRUE(std::memcmp(&avx2, &sse2, sizeof m) == 0);
    }
}

// Same outcome as the plain elimination; on success the same values within float rounding, NaN where it has NaN.
// Also into the input itself, and by every form.
void ExpectInverseAsReference(const VMatrix& m, const char* what) {
    SCOPED_TRACE(what);
    ExpectFormsAgree(m);
    VMatrix expected, got = IdentityVMatrix();
    got.m[0][1] = 42;
    const bool ok = ReferenceInverse(m, expected);
    ASSERT_EQ(InvertVMatrixGeneral(m, got), ok);
    VMatrix self = m;
    ASSERT_EQ(InvertVMatrixGeneral(self, self), ok);
    if (!ok) {
        EXPECT_EQ(got.m[0][1], 42.0f);  // left as it was
        EXPECT_TRUE(std::memcmp(&self, &m, sizeof m) == 0);
        return;
    }
    float scale = 1;
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            if (std::isfinite(expected.m[i][j])) scale = std::max(scale, std::fabs(expected.m[i][j]));
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            const float e = expected.m[i][j];
            for (const float g : {got.m[i][j], self.m[i][j]}) {
                if (std::isnan(e)) {
                    EXPECT_TRUE(std::isnan(g)) << i << "," << j;
                } else {
                    EXPECT_NEAR(g, e, 1e-3f * scale) << i << "," << j;
                }
            }
        }
    }
}

}  // namespace

// The inverse takes faster exact forms where the elimination is certain to succeed; which matrices fail, and the
// values, must stay those of the elimination, at and around the 0.001 pivot limit and on extreme values.
TEST(VMatrix, InverseFailsExactlyWhereTheEliminationFails) {
    const float inf = INFINITY, nan = NAN;
    struct Case {
        const char* what;
        VMatrix m;
    };
    const Case cases[] = {
        {"pivot 0.0009", VMatrix(0.0009f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
        {"pivot 0.001", VMatrix(0.001f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
        {"pivot just above 0.001", VMatrix(0.0010001f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
        {"last pivot 0.001", VMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.001f)},
        {"last pivot just above", VMatrix(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.0011f)},
        {"affine, scale 0.0011", VMatrix(0.0011f, 0, 0, 5, 0, 0.0011f, 0, 6, 0, 0, 0.0011f, 7, 0, 0, 0, 1)},
        {"affine, scale 0.0009", VMatrix(0.0009f, 0, 0, 5, 0, 0.0009f, 0, 6, 0, 0, 0.0009f, 7, 0, 0, 0, 1)},
        {"affine, far away", VMatrix(0, -1, 0, 30000, 1, 0, 0, -20000, 0, 0, 1, 500, 0, 0, 0, 1)},
        {"affine, rank 2", VMatrix(1, 2, 3, 1, 2, 4, 6, 2, 0, 1, 1, 3, 0, 0, 0, 1)},
        {"rank 3", VMatrix(1, 2, 3, 4, 2, 4, 6, 8, 0, 1, 1, 3, 5, 1, 0, 2)},
        {"zero", VMatrix(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0)},
        {"projection", VMatrix(1.5f, 0, 0, 0, 0, 2, 0, 0, 0, 0, -1.002f, -0.2002f, 0, 0, -1, 0)},
        {"huge", VMatrix(1e18f, 2e18f, 0, 0, -3e18f, 1e18f, 0, 0, 0, 0, 4e18f, 1e17f, 0, 0, 0, 1)},
        {"huge, projective", VMatrix(1e18f, 2e18f, 0, 0, -3e18f, 1e18f, 0, 0, 0, 0, 4e18f, 1e17f, 0, 0, 1e18f, 3)},
        {"tiny", VMatrix(1e-20f, 0, 0, 0, 0, 1e-20f, 0, 0, 0, 0, 1e-20f, 0, 0, 0, 0, 1)},
        {"infinity", VMatrix(inf, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
        {"infinity in the translation", VMatrix(1, 0, 0, inf, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
        {"NaN", VMatrix(1, 0, 0, 0, 0, nan, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
        {"NaN pivot candidate", VMatrix(nan, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1)},
    };
    for (const Case& c : cases) ExpectInverseAsReference(c.m, c.what);

    // Random matrices, affine and not, scaled so that their smallest pivot lies just below, at and above the limit.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-2, 2);
    for (int i = 0; i < 400; ++i) {
        VMatrix m;
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) m.m[r][c] = d(rng);
        if (i % 2) m.m[3][0] = m.m[3][1] = m.m[3][2] = 0, m.m[3][3] = 1;
        VMatrix unused;
        float smallest;
        if (!ReferenceInverse(m, unused, &smallest)) continue;
        for (const float k : {0.5f, 0.99f, 1.0f, 1.01f, 1.2f, 1.6f, 2.5f, 10.0f}) {
            VMatrix s = m;
            const float f = k * 0.001f / smallest;
            for (int r = 0; r < (i % 2 ? 3 : 4); ++r)
                for (int c = 0; c < (i % 2 ? 3 : 4); ++c) s.m[r][c] *= f;
            ExpectInverseAsReference(s, "scaled random");
        }
    }

    // Placements with a perspective bottom row, as a camera's matrices have, and plain random ones: every form gives
    // the same bits.
    std::uniform_real_distribution<float> deg(-180, 180), unit(0, 1);
    for (int i = 0; i < 2000; ++i) {
        VMatrix m = VMatrixFromOriginAndAngles(Vector(d(rng), d(rng), d(rng)), QAngle(deg(rng), deg(rng), deg(rng)));
        m.m[0][0] += 0.1f;
        m.m[3][0] = 0.05f * unit(rng), m.m[3][1] = 0.05f * unit(rng), m.m[3][2] = 0.5f + unit(rng);
        m.m[3][3] = 0.1f * unit(rng);
        if (i % 2) {
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c) m.m[r][c] = d(rng);
        }
        ExpectFormsAgree(m);
    }
}

TEST(VMatrix, Rotations) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1, 1), deg(-360, 360);
    for (int i = 0; i < 1000; ++i) {
        Eigen::Vector3d axis(d(rng), d(rng), d(rng));
        if (axis.norm() < 0.1) continue;
        axis.normalize();
        const float angle = deg(rng);
        VMatrix r;
        BuildAxisRotationVMatrix(r, Vector(float(axis.x()), float(axis.y()), float(axis.z())), angle);
        Mat4 expected = Mat4::Identity();
        expected.block<3, 3>(0, 0) = Eigen::AngleAxisd(angle * M_PI / 180, axis).toRotationMatrix();
        ASSERT_LT(MaxDiff(r, expected), 1e-6);

        // From one direction to another.
        Eigen::Vector3d from(d(rng), d(rng), d(rng)), to(d(rng), d(rng), d(rng));
        if (from.norm() < 0.1 || to.norm() < 0.1) continue;
        from.normalize(), to.normalize();
        const Vector f(float(from.x()), float(from.y()), float(from.z())),
            t(float(to.x()), float(to.y()), float(to.z()));
        BuildRotationBetweenDirections(r, f, t);
        const double cosine = from.dot(to);
        if (cosine > 0.999) {
            EXPECT_TRUE((ToEigen(r)) == (Mat4::Identity()));  // within 0.001 of equal: no turn
        } else if (cosine > -0.999) {
            ExpectVector(r.RotateVector(f), t.x, t.y, t.z, 2e-5f);
        }
        EXPECT_TRUE(r.IsOrthonormal());
    }
    VMatrix z;
    BuildRotationZVMatrix(z, 90);
    ExpectVector(z.RotateVector(Vector(1, 0, 0)), 0, 1, 0);

    VMatrix r;
    BuildRotationBetweenDirections(r, Vector(0, 0, 1), Vector(0, 0, 1));
    EXPECT_TRUE((ToEigen(r)) == (Mat4::Identity()));
    // Opposite: y and z of to tie at 0, the lower index (y) wins: 180 degrees about +y.
    BuildRotationBetweenDirections(r, Vector(1, 0, 0), Vector(-1, 0, 0));
    ExpectVector(r.RotateVector(Vector(1, 0, 0)), -1, 0, 0);
    ExpectVector(r.RotateVector(Vector(0, 0, 1)), 0, 0, -1);
    ExpectVector(r.RotateVector(Vector(0, 1, 0)), 0, 1, 0);
}

TEST(VMatrix, PlanesReflectionProjection) {
    // Reflection in z = 5.
    const VMatrix refl = BuildReflectionVMatrix(Plane(0, 0, 1, 5));
    Vector p;
    TransformPointProjective(refl, Vector(1, 2, 7), p);
    ExpectVector(p, 1, 2, 3);
    // A general plane against Eigen's Householder reflection.
    Eigen::Vector3d n(1, 2, -2);
    n.normalize();
    const VMatrix r2 = BuildReflectionVMatrix(Plane(float(n.x()), float(n.y()), float(n.z()), 3));
    const Eigen::Vector3d x(4, -1, 2);
    const Eigen::Vector3d expected = x - 2 * (n.dot(x) - 3) * n;
    TransformPointProjective(r2, Vector(4, -1, 2), p);
    ExpectVector(p, float(expected.x()), float(expected.y()), float(expected.z()));

    // Planar projection from a light at (0, 0, 10) onto z = 0: (1, 1, 5) lands at (2, 2, 0).
    VMatrix proj;
    BuildPlanarProjectionVMatrix(proj, Vector(0, 0, 10), Plane(0, 0, 1, 0));
    TransformPointProjective(proj, Vector(1, 1, 5), p);
    ExpectVector(p, 2, 2, 0);

    // A zero fourth row projects to (0, 0, 0); a zero w direction to (0, 0, 0).
    VMatrix zero = IdentityVMatrix();
    zero.m[3][3] = 0;
    TransformPointProjective(zero, Vector(1, 2, 3), p);
    ExpectVector(p, 0, 0, 0, 0);
    TransformDirectionProjective(IdentityVMatrix(), Vector(1, 2, 3), p);
    ExpectVector(p, 0, 0, 0, 0);

    // Moving planes: the moved plane holds the moved points.
    const VMatrix m = VMatrixFromOriginAndAngles(Vector(1, -2, 3), QAngle(10, 70, 30));
    const plane_t pl = Plane(0, 0.6f, 0.8f, 2);
    const plane_t moved = m * pl;
    plane_t byFree;
    TransformPlaneByVMatrix(m, pl, byFree);
    Vector onPlane(0.5f, 2 * 0.6f, 2 * 0.8f), movedPoint;
    TransformPointProjective(m, onPlane, movedPoint);
    EXPECT_NEAR(DotProduct(moved.normal, movedPoint), moved.dist, 1e-5);
    EXPECT_NEAR(DotProduct(byFree.normal, movedPoint), byFree.dist, 1e-5);  // unit normal: both formulas agree
}

TEST(VMatrix, ThreePlanes) {
    Vector p;
    ASSERT_TRUE(IntersectThreePlanes(Plane(1, 0, 0, 1), Plane(0, 1, 0, 2), Plane(0, 0, 1, 3), p));
    ExpectVector(p, 1, 2, 3);
    EXPECT_FALSE(IntersectThreePlanes(Plane(1, 0, 0, 1), Plane(1, 0, 0, 4), Plane(0, 0, 1, 3), p));
    std::mt19937 rng(4);
    std::uniform_real_distribution<float> d(-1, 1);
    for (int i = 0; i < 500; ++i) {
        Eigen::Matrix3d n;
        Eigen::Vector3d dist;
        plane_t planes[3];
        for (int k = 0; k < 3; ++k) {
            Eigen::Vector3d v(d(rng), d(rng), d(rng));
            v.normalize();
            n.row(k) = v;
            dist(k) = d(rng) * 5;
            planes[k] = Plane(float(v.x()), float(v.y()), float(v.z()), float(dist(k)));
        }
        if (std::fabs(n.determinant()) < 0.2) continue;
        ASSERT_TRUE(IntersectThreePlanes(planes[0], planes[1], planes[2], p));
        const Eigen::Vector3d x = n.colPivHouseholderQr().solve(dist);
        ExpectVector(p, float(x.x()), float(x.y()), float(x.z()), 1e-3f);
    }
}

TEST(VMatrix, Members) {
    VMatrix m = VMatrixFromOriginAndAngles(Vector(1, 2, 3), QAngle(0, 90, 0));
    Vector f, l, u;
    m.GetBasisColumns(f, l, u);
    ExpectVector(f, 0, 1, 0);
    ExpectVector(l, -1, 0, 0);
    ExpectVector(u, 0, 0, 1);
    Vector right;
    AnglesToDirectionVectors(QAngle(0, 90, 0), nullptr, &right, nullptr);
    ExpectVector(l, -right.x, -right.y, -right.z);

    VMatrix scale;
    BuildScaleVMatrix(scale, 2, 1, 1);
    EXPECT_FALSE(scale.IsOrthonormal());
    const VMatrix scaled = m.ScaledColumns(Vector(2, 3, 4));
    ExpectVector(scaled.ColumnLengths(), 2, 3, 4);
    const VMatrix unit = scaled.WithUnitColumns();
    EXPECT_TRUE(unit.IsOrthonormal());
    ExpectVector(unit.GetTranslationColumn(), 1, 2, 3, 0);  // kept, not left unset
    EXPECT_TRUE((ToEigen(m.Transposed())) == (ToEigen(m).transpose()));
    const VMatrix t3 = m.Transposed3x3();
    EXPECT_TRUE((ToEigen(t3).block<3, 3>(0, 0)) == (ToEigen(m).block<3, 3>(0, 0).transpose()));
    EXPECT_TRUE((ToEigen(t3).col(3)) == (ToEigen(m).col(3)));
    VMatrix inPlace = m;
    TransposeVMatrix(inPlace, inPlace);
    EXPECT_TRUE((ToEigen(inPlace)) == (ToEigen(m).transpose()));
    float a = 1, b = 2;
    SwapFloats(a, b);
    EXPECT_EQ(a, 2.0f);
}
