// Vectors, angles and scalar functions: the documented values as tables of cases, wrapping that ends on any input,
// and directions against Eigen's rotations.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <cfloat>
#include <climits>
#include <cmath>
#include <functional>
#include <random>

#include "mathlib/angles.h"
#include "mathlib/mathlib.h"
#include "mathlib/scalar.h"

namespace {

// Reference rotation built in double, so nearly all the measured error belongs to the float code
// under test. The factors read right to left on a column vector: roll (a.z) about x first, then
// pitch (a.x) about y, then yaw (a.y) about z. Columns 0, 1 and 2 are the turned forward, left and
// up axes. Positive pitch tips forward down: pitch 90 sends +x to −z.
Eigen::Matrix3d EigenRotation(const QAngle& a) {
    const double d = M_PI / 180.0;
    return (Eigen::AngleAxisd(a.y * d, Eigen::Vector3d::UnitZ()) *
            Eigen::AngleAxisd(a.x * d, Eigen::Vector3d::UnitY()) * Eigen::AngleAxisd(a.z * d, Eigen::Vector3d::UnitX()))
        .toRotationMatrix();
}

// The tolerance is absolute and applies to each component separately, not to the length of the
// difference.
void ExpectNear(const Vector& v, const Eigen::Vector3d& e, double tol) {
    EXPECT_NEAR(v.x, e.x(), tol);
    EXPECT_NEAR(v.y, e.y(), tol);
    EXPECT_NEAR(v.z, e.z(), tol);
}

Eigen::Vector3d E(const Vector& v) {
    return {v.x, v.y, v.z};
}

}  // namespace

TEST(Angles, DegreeFunctionsTable) {
    struct Case {
        const char* what;
        std::function<float()> f;
        float expected;
    };
    // Quantized results are whole steps of 360/65536 degrees: −1 becomes −182 steps, or 65354
    // after wrapping, which is 359.000244140625. StepAngleToward works on such values too: 359
    // counts as 65353 steps, 358.9947509765625, and one degree more gives 359.9947509765625.
    // AngleDeltaOnce takes off a single turn, so 350 − (−350) = 700 leaves 340, while AngleDelta
    // reduces fully to −20. At exactly half a turn AngleDelta flips the sign: 10 − 190 = −180 is
    // reported as 180.
    const Case cases[] = {
        {"QuantizeAngle(-1)", [] { return QuantizeAngle(-1); }, 359.000244140625f},
        {"QuantizeAngle(360)", [] { return QuantizeAngle(360); }, 0.0f},
        {"QuantizeAngle(-180)", [] { return QuantizeAngle(-180); }, 180.0f},
        {"QuantizeAngle(720.5)", [] { return QuantizeAngle(720.5f); }, 0.4998779296875f},
        {"QuantizeAngle(1e20): beyond int32", [] { return QuantizeAngle(1e20f); }, 0.0f},
        {"WrapAngle180(540)", [] { return WrapAngle180(540); }, 180.0f},
        {"WrapAngle180(-540)", [] { return WrapAngle180(-540); }, -180.0f},
        {"WrapAngle180(190)", [] { return WrapAngle180(190); }, -170.0f},
        {"WrapAngle180(10000170): reduced first", [] { return WrapAngle180(10000170.0f); }, 90.0f},
        {"AngleDeltaOnce(350, -350)", [] { return AngleDeltaOnce(350, -350); }, 340.0f},
        {"AngleDeltaOnce(10, 350)", [] { return AngleDeltaOnce(10, 350); }, 20.0f},
        {"AngleDelta(350, -350)", [] { return AngleDelta(350, -350); }, -20.0f},
        {"AngleDelta(10, 190)", [] { return AngleDelta(10, 190); }, 180.0f},
        {"AngleDelta(190, 10)", [] { return AngleDelta(190, 10); }, -180.0f},
        {"StepToward(10, 0, 3)", [] { return StepToward(10, 0, 3); }, 3.0f},
        {"StepToward(1, 0, 3)", [] { return StepToward(1, 0, 3); }, 1.0f},
        {"StepToward(-10, 0, 3)", [] { return StepToward(-10, 0, 3); }, -3.0f},
        {"StepAngleToward(90, 0, 10)", [] { return StepAngleToward(90, 0, 10); }, 10.0f},
        {"StepAngleToward(0, 90, 10)", [] { return StepAngleToward(0, 90, 10); }, 80.0f},
        {"StepAngleToward(1, 359, 5)", [] { return StepAngleToward(1, 359, 5); }, 0.999755859375f},
        {"StepAngleToward(1, 359, 1)", [] { return StepAngleToward(1, 359, 1); }, 359.9947509765625f},
        {"StepAngleToward(90, 0, -10): |speed|", [] { return StepAngleToward(90, 0, -10); }, 10.0f},
        {"WrapAngle2Pi(0)", [] { return WrapAngle2Pi(0); }, 6.2831855f},
        {"WrapAngle2Pi(6.2831855)", [] { return WrapAngle2Pi(6.2831855f); }, 6.2831855f},
        {"WrapAngle2Pi(-0.1)", [] { return WrapAngle2Pi(-0.1f); }, 6.1831856f},
        {"WrapAngle2Pi(7)", [] { return WrapAngle2Pi(7.0f); }, 7.0f - 6.2831855f},
        {"PlanarHeading((0,-1), (0,0))",
         [] {
             // The heading runs from the second point to the first: straight down the y axis is
             // −π/2, lifted by a turn to 3π/2.
             return PlanarHeading({0, -1}, {0, 0});
         },
         4.712389f},
        {"PlanarHeading((1,0), (0,0))",
         [] {
             // A heading of zero stays 0, unlike WrapAngle2Pi(0), which reports a full turn.
             return PlanarHeading({1, 0}, {0, 0});
         },
         0.0f},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(c.f(), c.expected) << c.what;
    }
}

TEST(Angles, WrappingEndsOnInfinitiesNaNAndHugeValues) {
    for (float v : {INFINITY, -INFINITY, NAN}) {
        // Comparing the two flags catches both errors: a NaN that gets lost, and an infinity that
        // turns into NaN, as a plain fmod would make it.
        EXPECT_EQ(std::isnan(WrapAngle180(v)), std::isnan(v));
        EXPECT_EQ(std::isnan(WrapAngle2Pi(v)), std::isnan(v));
        EXPECT_EQ(std::isnan(AngleDelta(v, 0)), std::isnan(v));
        if (!std::isnan(v)) {
            EXPECT_EQ(WrapAngle180(v), v);
            EXPECT_EQ(WrapAngle2Pi(v), v);
            EXPECT_EQ(AngleDelta(v, 0), v);
        }
        float current = 1.0f;
        RotateAngleToward(v, current, 0.1f);  // must return
    }
    // At these sizes neighbouring floats lie far more than a turn apart (65536 near 1e12), so a
    // loop that adds or subtracts one turn would never change the value. The checks therefore ask
    // only for a result inside the range.
    for (float v : {FLT_MAX, -FLT_MAX, 3e30f, -1e12f}) {
        const float w = WrapAngle180(v);
        EXPECT_TRUE(w >= -180.0f && w <= 180.0f) << v;
        const float r = WrapAngle2Pi(v);
        // The range is open at 0 and closed at the top, because a zero angle is reported as a full
        // turn.
        EXPECT_TRUE(r > 0.0f && r <= 6.2831855f) << v;
        const float d = AngleDelta(v, 0);
        EXPECT_TRUE(d >= -180.0f && d <= 180.0f) << v;
    }
}

TEST(Angles, RotateAngleToward) {
    struct Case {
        float target, current, step;
        int result;
        float after;
    };
    // The result is 1 when current was moved and 0 when it was already close enough. In the first
    // row 6.0 − 0.5 exceeds π, so the target counts as 6.0 − 2π = −0.283 and current steps down to
    // 0.3. In the fifth, 6.0 counts as −0.283, steps up to −0.083 and comes back as 6.2.
    const Case cases[] = {
        {6.0f, 0.5f, 0.2f, 1, 0.3f},        // the short way across the wrap
        {1.0f, 1.005f, 0.2f, 0, 1.005f},    // within 0.01: unchanged
        {1.0f, 0.5f, 0.2f, 1, 0.7f},        // plain step up
        {1.0f, 0.9f, 0.2f, 1, 1.0f},        // reaches the target
        {0.5f, 6.0f, 0.2f, 1, 6.2f},        // current above π taken back by a turn: up across the wrap
        {3.1415927f, 0.0f, 0.5f, 1, 0.5f},  // exactly π apart: current + step
    };
    for (const Case& c : cases) {
        // RotateAngleToward changes its second argument in place, so it gets a copy and the
        // failure message can still show the starting angle.
        float current = c.current;
        EXPECT_EQ(RotateAngleToward(c.target, current, c.step), c.result) << c.target << " " << c.current;
        EXPECT_NEAR(current, c.after, 2e-6f) << c.target << " " << c.current;
    }
}

TEST(Angles, DirectionsAgreeWithEigenRotations) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> deg(-360.0f, 360.0f);
    for (int i = 0; i < 2000; ++i) {
        const QAngle a(deg(rng), deg(rng), deg(rng));
        const Eigen::Matrix3d r = EigenRotation(a);
        Vector f, rt, u, f2, ta, tb, tc;
        AnglesToDirectionVectors(a, &f, &rt, &u);
        ExpectNear(f, r.col(0), 2e-6);
        ExpectNear(rt, -r.col(1), 2e-6);  // right = −left
        ExpectNear(u, r.col(2), 2e-6);
        AnglesToForward(a, f2);
        EXPECT_TRUE(VectorsAreEqual(f, f2));
        AnglesToTransposedBasis(a, &ta, &tb, &tc);
        // The transposed basis is grouped by coordinate: ta holds the x parts of forward, right
        // and up, and tc the z parts.
        EXPECT_TRUE(VectorsAreEqual(ta, Vector(f.x, rt.x, u.x)));
        EXPECT_TRUE(VectorsAreEqual(tc, Vector(f.z, rt.z, u.z)));

        // Back to angles: the direction of the found pitch and yaw is the forward vector.
        QAngle back, backFast;
        DirectionToAngles(f, back);
        DirectionToAnglesFast(f, backFast);
        EXPECT_NEAR(back.x, backFast.x, 1e-3);
        // The found angles can't be compared with a: roll is lost, and different angles share a
        // direction, as pitch 100 with yaw 0 equals pitch 80 with yaw 180. Turning them back into
        // a vector avoids both problems.
        Vector again;
        AnglesToForward(back, again);
        ExpectNear(again, E(f), 1e-5);
        EXPECT_TRUE(back.x >= 0 && back.x < 360 && back.y >= 0 && back.y < 360 && back.z == 0);

        // Right and up of a direction: orthonormal, right-handed (forward × left = up).
        const Vector dir(f.x * 3, f.y * 3, f.z * 3);
        // The input has length 3, so unit results show that DirectionToRightUp does its own
        // normalising.
        Vector right, up;
        DirectionToRightUp(dir, right, up);
        const Eigen::Vector3d ef = E(f), er = E(right), eu = E(up);
        // The normalisation divides by length + FLT_EPSILON: short horizontal parts come out slightly short.
        const double tol = 2e-6 + 3 * FLT_EPSILON / std::hypot(dir.x, dir.y);
        // With a horizontal length of 3 the tolerance is about 2.1e-6; near the vertical, at
        // 0.003, it grows to about 1.2e-4.
        EXPECT_NEAR(er.norm(), 1, tol);
        EXPECT_NEAR(eu.norm(), 1, tol);
        EXPECT_NEAR(er.dot(eu), 0, 1e-5);
        EXPECT_NEAR(er.dot(ef), 0, 1e-5);
        // The cross product inherits any shortness of right, hence the added tol.
        EXPECT_NEAR((ef.cross(-er) - eu).norm(), 0, 1e-5 + tol);
    }
    Vector r;
    RotateVectorAboutZ(Vector(1, 0, 5), 90, r);
    ExpectNear(r, Eigen::Vector3d(0, 1, 5), 1e-6);
    RotateVectorAboutZ(r, 90, r);  // out may be in
    ExpectNear(r, Eigen::Vector3d(-1, 0, 5), 1e-6);
    // The heading here is in radians, while RotateVectorAboutZ takes degrees. A quarter turn
    // points along +y, so distance 2 moves y from 2 to 4.
    OffsetByHeading(r, Vector(1, 2, 3), float(M_PI / 2), 2.0f);
    ExpectNear(r, Eigen::Vector3d(1, 4, 3), 1e-6);
}

TEST(Angles, VerticalDirections) {
    struct Case {
        Vector forward;
        QAngle angles;
        Vector right, up;
    };
    // A vertical direction has no horizontal part to give a yaw, so these rows pin the convention:
    // yaw 0 and right along −y. The zero vector gets the angles of straight down.
    const Case cases[] = {
        {{0, 0, 1}, {270, 0, 0}, {0, -1, 0}, {-1, 0, 0}},
        {{0, 0, -1}, {90, 0, 0}, {0, -1, 0}, {1, 0, 0}},
        {{0, 0, 0}, {90, 0, 0}, {0, -1, 0}, {-0.0f, 0, 0}},
    };
    for (const Case& c : cases) {
        QAngle a;
        DirectionToAngles(c.forward, a);
        EXPECT_EQ(a.x, c.angles.x);
        EXPECT_EQ(a.y, c.angles.y);
        EXPECT_EQ(a.z, c.angles.z);
        Vector right, up;
        DirectionToRightUp(c.forward, right, up);
        EXPECT_TRUE(VectorsAreEqual(right, c.right));
        EXPECT_TRUE(VectorsAreEqual(up, c.up));
        // The zero vector has a zero up as well, so it yields no orthonormal basis to test.
        if (c.forward.z != 0) {
            // The vertical basis is orthonormal and right-handed too: forward × left = up.
            Eigen::Vector3d f = E(c.forward), l = -E(right);
            EXPECT_NEAR((f.cross(l) - E(up)).norm(), 0, 1e-7);
        }
    }
    QAngle a;
    DirectionToAngles(Vector(0, -1, 0), a);
    EXPECT_FLOAT_EQ(a.y, 270.0f);
}

TEST(Vectors, OperationsAgreeWithEigen) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<float> d(-50.0f, 50.0f);
    for (int i = 0; i < 1000; ++i) {
        Vector a(d(rng), d(rng), d(rng)), b(d(rng), d(rng), d(rng));
        // The reference is in float here. Products reach 2500, where floats are about 2.4e-4
        // apart, which is why the product checks allow 1e-3.
        const Eigen::Vector3f ea(a.x, a.y, a.z), eb(b.x, b.y, b.z);
        Vector c;
        CrossProduct(a, b, c);
        const Eigen::Vector3f ec = ea.cross(eb);
        EXPECT_NEAR(c.x, ec.x(), 1e-3);
        EXPECT_NEAR(c.y, ec.y(), 1e-3);
        EXPECT_NEAR(c.z, ec.z(), 1e-3);
        EXPECT_NEAR(DotProduct(a, b), ea.dot(eb), 1e-3);
        EXPECT_EQ(a.DotWith(b), DotProduct(a, b));
        // The absolute value is taken per product, not of the sum: (1, −1, 0) with (1, 1, 0) gives
        // 2, though the dot product is 0.
        EXPECT_NEAR(AbsDotProduct(a, b), ea.cwiseProduct(eb).cwiseAbs().sum(), 1e-3);
        EXPECT_NEAR(LengthOfVector(a), ea.norm(), 1e-4);
        Vector n = a;
        // The return value is the length before normalising; n is a copy because a is needed again
        // below.
        EXPECT_NEAR(NormalizeVectorInPlace(n), ea.norm(), 1e-4);
        EXPECT_NEAR((Eigen::Vector3f(n.x, n.y, n.z) - ea.normalized()).norm(), 0, 1e-6);
        Vector m;
        VectorMultiplyAdd(a, 2.5f, b, m);
        EXPECT_NEAR((Eigen::Vector3f(m.x, m.y, m.z) - (ea + 2.5f * eb)).norm(), 0, 1e-3);
        VectorMultiplyAdd(a, 2.5f, b, b);  // out may be direction
        EXPECT_TRUE(VectorsAreEqual(b, m));
    }
    Vector v(1, -2, 4);
    v /= 4.0f;
    EXPECT_TRUE(VectorsAreEqual(v, Vector(0.25f, -0.5f, 1.0f)));
    // Bits 0, 1 and 2 stand for negative x, y and z, so negative x and z give 1 + 4 = 5. Negative
    // zero sets no bit, as the next case shows.
    EXPECT_EQ(NormalSignBits(Vector(-1, 2, -0.5f)), 5);
    EXPECT_EQ(NormalSignBits(Vector(0, -0.0f, 1)), 0);
    EXPECT_TRUE(VectorsAreEqual(-Vector(1, 2, 3), Vector(-1, -2, -3)));
    EXPECT_EQ(Vector(1, 2, 3).SetZero()[2], 0.0f);
    PlanarVector p(1, 2), q(4, 6), r;
    PlanarSubtract(q, p, r);
    EXPECT_EQ(r.Magnitude(), 5.0f);
    EXPECT_EQ(PlanarDotProduct(p, q), 16.0f);
    r.SetMultiplyAdd(p, q, 0.5f);
    EXPECT_EQ(r.y, 5.0f);
}

TEST(Scalars, Table) {
    EXPECT_EQ(FloorToInt(-0.5f), -1);
    EXPECT_EQ(FloorToInt(2.0f), 2);
    // 3e9 is above INT_MAX; values out of range and NaN share the result INT_MIN.
    EXPECT_EQ(FloorToInt(3e9f), INT_MIN);
    EXPECT_EQ(FloorToInt(NAN), INT_MIN);
    // Zero has no set bit yet gives 0, the same as 1, so callers can't tell them apart by the
    // result. Negative numbers are read as bit patterns, whose top bit is 31.
    const std::pair<int32_t, int> bits[] = {{1, 0}, {2, 1}, {3, 1}, {1024, 10}, {0, 0}, {-1, 31}, {INT_MAX, 30}};
    for (auto [n, expected] : bits) {
        EXPECT_EQ(HighestBitIndex(n), expected) << n;
    }
    EXPECT_EQ(GreatestCommonDivisor(12, 18), 6);
    EXPECT_EQ(GreatestCommonDivisor(7, 0), 7);
    EXPECT_EQ(GreatestCommonDivisor(INT_MIN, -1), -1);  // no trap on INT_MIN % -1
    EXPECT_TRUE(IsSubnormal(1e-40f));
    EXPECT_FALSE(IsSubnormal(0.0f));
    EXPECT_FALSE(IsSubnormal(FLT_MIN));
    EXPECT_EQ(IntegerPower(2.0f, 10), 1024.0f);
    EXPECT_EQ(IntegerPower(2.0f, -3), 0.125f);
    EXPECT_EQ(IntegerPower(5.0f, 0), 1.0f);
    // The exponent INT_MIN has no positive counterpart in int, so simply negating it would
    // overflow.
    EXPECT_EQ(IntegerPower(1.0f, INT_MIN), 1.0f);

    struct Div {
        double a, b;
        int32_t q, r;
    };
    // The quotient rounds down, which keeps the remainder non-negative for these positive
    // divisors: −7/2 gives −4 and −7 + 8 = 1. A fractional remainder is cut to an integer: 9.5 − 9
    // = 0.5 becomes 0.
    for (const Div& c : {Div{-7, 2, -4, 1}, Div{7, 2, 3, 1}, Div{-6, 2, -3, 0}, Div{0, 5, 0, 0}, Div{9.5, 3, 3, 0}}) {
        int32_t q, r;
        DivideFloor(c.a, c.b, q, r);
        EXPECT_EQ(q, c.q) << c.a << "/" << c.b;
        EXPECT_EQ(r, c.r) << c.a << "/" << c.b;
    }

    // Starting at −1 shows that the all-zero equation really writes its roots.
    float r1 = -1, r2 = -1;
    EXPECT_TRUE(QuadraticRoots(0, 0, 0, r1, r2));
    EXPECT_EQ(r1, 0.0f);
    EXPECT_EQ(r2, 0.0f);
    EXPECT_FALSE(QuadraticRoots(1, 0, 1, r1, r2));
    EXPECT_FALSE(QuadraticRoots(0, 0, 1, r1, r2));
    // The root with the plus sign comes first: (3 + 1)/2 = 2, then (3 − 1)/2 = 1.
    EXPECT_TRUE(QuadraticRoots(1, -3, 2, r1, r2));
    EXPECT_EQ(r1, 2.0f);
    EXPECT_EQ(r2, 1.0f);
    // With no square term the equation is linear, and its single root 4/2 = 2 goes into both
    // outputs.
    EXPECT_TRUE(QuadraticRoots(0, 2, -4, r1, r2));
    EXPECT_EQ(r1, 2.0f);
    EXPECT_EQ(r2, 2.0f);

    EXPECT_FLOAT_EQ(FloatLog(float(M_E)), 1.0f);
    EXPECT_FLOAT_EQ(FloatAtan2(1, 1), float(M_PI / 4));
    // The square root must match exactly, while the neighbouring functions may differ by a few
    // units in the last place.
    EXPECT_EQ(FloatSqrt(2.0f), std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(FloatAcos(0.5f), float(M_PI / 3));
    EXPECT_FLOAT_EQ(FloatAsin(1.0f), float(M_PI / 2));
    EXPECT_FLOAT_EQ(FloatPow(2.0f, 0.5f), std::sqrt(2.0f));
    EXPECT_FLOAT_EQ(FloatSin(1.0f), std::sin(1.0f));
    EXPECT_FLOAT_EQ(FloatCos(1.0f), std::cos(1.0f));
}
