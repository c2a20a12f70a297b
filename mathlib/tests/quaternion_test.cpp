// Quaternions, splines, curves and geometric queries: the documented cases, and Eigen's quaternions and GLM's
// splines, closest points and intersections on random inputs.
#include "mathlib/quaternion.h"

#include <gtest/gtest.h>

#define GLM_ENABLE_EXPERIMENTAL
#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtx/closest_point.hpp>
#include <glm/gtx/intersect.hpp>
#include <glm/gtx/spline.hpp>
#include <random>

#include "../src/mathinternal.h"
#include "mathlib/geometry.h"
#include "mathlib/matrix3x4.h"
#include "mathlib/splines.h"

namespace {

// Eigen's constructor takes w first, while its coeffs() returns x, y, z, w. Mixing up the two
// orders would still compile and give a different rotation.
Eigen::Quaterniond EQ(const Quaternion& q) {
    return Eigen::Quaterniond(q.w, q.x, q.y, q.z);
}
glm::vec3 G(const Vector& v) {
    return {v.x, v.y, v.z};
}

// The largest difference of a component, with the sign counted: q and −q come out far apart
// although they are the same rotation. A caller that accepts either sign has to compare with both.
double Diff(const Quaternion& q, const Eigen::Quaterniond& e) {
    return (Eigen::Vector4d(q.x, q.y, q.z, q.w) - e.coeffs()).cwiseAbs().maxCoeff();
}

// With tol = 0 the components must match exactly.
void ExpectVector(const Vector& v, float x, float y, float z, float tol = 1e-5f) {
    EXPECT_NEAR(v.x, x, tol);
    EXPECT_NEAR(v.y, y, tol);
    EXPECT_NEAR(v.z, z, tol);
}

// Two sources of randomness: Next and NextVector draw from m_Rng, NextUnit from the global
// std::rand. The seed given here does not reach NextUnit; std::srand sets that sequence.
class Random {
public:
    explicit Random(unsigned seed) : m_Rng(seed) {}
    // A new distribution on each call lets every call have its own range; the only state carried
    // on is m_Rng.
    float Next(float lo, float hi) { return std::uniform_real_distribution<float>(lo, hi)(m_Rng); }
    Vector NextVector(float r) { return Vector(Next(-r, r), Next(-r, r), Next(-r, r)); }
    Quaternion NextUnit() {
        // Eigen draws from std::rand, seeded by the test.
        Eigen::Quaterniond e = Eigen::Quaterniond::UnitRandom();
        // Rounding to single leaves the length within rounding of 1, not exactly 1.
        return Quaternion(float(e.x()), float(e.y()), float(e.z()), float(e.w()));
    }

private:
    std::mt19937 m_Rng;
};

}  // namespace

TEST(Quaternion, ProductSlerpAndBlendAgreeWithEigen) {
    std::srand(5);
    Random rnd(5);
    for (int i = 0; i < 2000; ++i) {
        const Quaternion p = rnd.NextUnit(), q = rnd.NextUnit();
        Quaternion aligned;
        AlignQuaternion(p, q, aligned);
        // Alignment flips q when it lies on the far side of p, so the dot product cannot be
        // negative beyond the rounding of nearly perpendicular pairs.
        EXPECT_GE(QuaternionDot(p, aligned), -1e-6f);
        const Eigen::Quaterniond ep = EQ(p), ea = EQ(aligned);

        Quaternion prod;
        MultiplyQuaternion(p, q, prod);  // multiplies by the aligned q
        // Diff counts the sign, so this checks the alignment too. A unit quaternion has a
        // component of at least 0.5 in size, so a product with the wrong sign would be off by at
        // least 1.
        ASSERT_LT(Diff(prod, ep * ea), 2e-6);

        const float t = rnd.Next(0, 1);
        Quaternion s;
        SlerpQuaternion(p, q, t, s);
        // Eigen's slerp takes the shorter way by itself. Since ea is already aligned with ep, both
        // results also have the same sign.
        ASSERT_LT(Diff(s, ep.slerp(t, ea)), 2e-5);

        Quaternion b;
        BlendQuaternion(p, q, t, b);
        // The reference blend is a straight mix of components brought back to unit length.
        // Building a quaternion from a coefficient vector keeps the x, y, z, w order of coeffs().
        Eigen::Quaterniond lin(ep.coeffs() * (1 - t) + ea.coeffs() * t);
        lin.normalize();
        ASSERT_LT(Diff(b, lin), 2e-6);

        // Scaling the angle by −1 inverts; by 0.5 gives the half rotation.
        Quaternion inv, half;
        ScaleQuaternion(p, -1, inv);
        // For a unit quaternion the conjugate is the inverse. Only one sign is accepted here, so
        // scaling by −1 must keep the sign of w.
        ASSERT_LT(Diff(inv, ep.conjugate()), 1e-3);
        ScaleQuaternion(p, 0.5f, half);
        // With w < 0 the half rotation is taken from −q, which turns the shorter way. For w = −0.5
        // the angle is 2·acos(−0.5) = 240°; −q has w = 0.5 and 120°, so the half is 60°. The
        // result may carry either sign.
        const Eigen::Quaterniond eh =
            Eigen::Quaterniond::Identity().slerp(0.5, ep.w() < 0 ? Eigen::Quaterniond(-ep.coeffs()) : ep);
        ASSERT_LT(std::min(Diff(half, eh), Diff(half, Eigen::Quaterniond(-eh.coeffs()))), 1e-3);
    }
}

// Slerp weights are the documented sines of the arc cosine of the single-precision dot product; here in extended
// precision. The results within an ulp of a unit quaternion's components, for aligned and unaligned pairs, pairs
// close together, and t beyond [0, 1].
TEST(Quaternion, SlerpIsTheDocumentedFormula) {
    std::srand(9);
    Random rnd(9);
    auto reference = [](const Quaternion& p, const Quaternion& q, float t) {
        // The sum is formed in double and then rounded to single before the arc cosine. Keeping
        // the wider value would change omega noticeably where c is near 1, since acos is steep
        // there.
        const long double c = float(double(p.x) * q.x + double(p.y) * q.y + double(p.z) * q.z + double(p.w) * q.w);
        const long double omega = acosl(c), k = 1 / sinl(omega);
        // At t = 0.5 and omega = 90° both weights are sin 45° / sin 90° = 0.7071.
        const long double wp = sinl((1.0L - t) * omega) * k, wq = sinl(t * omega) * k;
        return Quaternion(float(wp * p.x + wq * q.x), float(wp * p.y + wq * q.y), float(wp * p.z + wq * q.z),
                          float(wp * p.w + wq * q.w));
    };
    for (int i = 0; i < 20000; ++i) {
        const Quaternion p = rnd.NextUnit();
        Quaternion q = rnd.NextUnit();
        // The remainder of i picks the kind of pair: 1 moves x and y of p by at most 0.001 and
        // normalizes again, 2 keeps a random q but draws t from −3 to 4, and 0 and 3 are plain
        // random pairs.
        if (i % 4 == 1) {  // close to p
            q = Quaternion(p.x + rnd.Next(-1e-3f, 1e-3f), p.y + rnd.Next(-1e-3f, 1e-3f), p.z, p.w);
            NormalizeQuaternion(q);
        }
        const float t = i % 4 == 2 ? rnd.Next(-3, 4) : rnd.Next(0, 1);
        const float c = QuaternionDot(p, q);
        // The reference divides by the sine of omega, which goes to 0 for equal and opposite
        // inputs, so pairs within 1e-6 of either are left out. Those two cases are tested by
        // themselves in Cases. Writing the condition negated also skips a NaN dot product.
        if (!(c + 1 > 1e-6f && 1 - c > 1e-6f)) continue;
        Quaternion out, aligned, outAligned;
        SlerpQuaternionNoAlign(p, q, t, out);
        const Quaternion e = reference(p, q, t);
        for (int k = 0; k < 4; ++k)
            ASSERT_NEAR(out.Data()[k], e.Data()[k], 2.5e-7f * std::max(1.0f, std::fabs(t))) << i;
        AlignQuaternion(p, q, aligned);
        SlerpQuaternion(p, q, t, outAligned);
        SlerpQuaternionNoAlign(p, aligned, t, out);
        // Slerp with alignment must equal aligning first and then calling the form without
        // alignment, to the last digit and not just within a tolerance.
        for (int k = 0; k < 4; ++k) ASSERT_EQ(outAligned.Data()[k], out.Data()[k]);
    }
}

// The SSE2 and AVX2 forms of slerp run the same source: the same bits, aligned or not, for pairs far apart, close
// together, nearly opposite and exactly opposite, t beyond [0, 1], and the public functions give what they give.
TEST(Quaternion, SlerpFormsGiveTheSameBits) {
    Random rnd(11);
    for (int i = 0; i < 20000; ++i) {
        const Quaternion p = rnd.NextUnit();
        Quaternion q = rnd.NextUnit();
        // Remainders 1, 2 and 3 give close, nearly opposite and exactly opposite pairs; 0 and 4
        // stay random. The moved q is not normalized again, as the forms are compared with each
        // other and not with a unit result.
        if (i % 5 == 1) {
            q = Quaternion(p.x + rnd.Next(-1e-3f, 1e-3f), p.y, p.z + rnd.Next(-1e-3f, 1e-3f), p.w);
        } else if (i % 5 == 2) {
            q = Quaternion(-p.x + rnd.Next(-1e-4f, 1e-4f), -p.y, -p.z, -p.w);
        } else if (i % 5 == 3) {
            q = Quaternion(-p.x, -p.y, -p.z, -p.w);
        }
        // 3 and 5 have no common factor, so each kind of pair meets both ranges of t: i = 3 is an
        // opposite pair with t from −3 to 4, i = 8 one with t from 0 to 1.
        const float t = i % 3 == 0 ? rnd.Next(-3, 4) : rnd.Next(0, 1);
        // In all three arrays index 0 is the result without alignment and index 1 the one with it,
        // so one memcmp covers both.
        Quaternion sse2[2], avx2[2], pub[2];
        mathforms::SlerpSse2<false>(p, q, t, sse2[0]);
        mathforms::SlerpSse2<true>(p, q, t, sse2[1]);
        SlerpQuaternionNoAlign(p, q, t, pub[0]);
        SlerpQuaternion(p, q, t, pub[1]);
        // AVX2 code stops with an illegal instruction on a processor that lacks it, so this half
        // runs only under the flag. The public functions are compared with SSE2 on every machine.
        if (kHasAvx2Fma) {
            mathforms::SlerpAvx2<false>(p, q, t, avx2[0]);
            mathforms::SlerpAvx2<true>(p, q, t, avx2[1]);
            ASSERT_EQ(std::memcmp(avx2, sse2, sizeof sse2), 0) << i;
        }
        // Comparing bytes is stricter than ==: 0 and −0 count as different, and a NaN matches only
        // a NaN of the same bits.
        ASSERT_EQ(std::memcmp(pub, sse2, sizeof sse2), 0) << i;
    }
}

TEST(Quaternion, Cases) {
    // 0.01 + 0.04 + 0.09 = 0.14, so this w makes the length 1.
    const Quaternion p(0.1f, 0.2f, 0.3f, std::sqrt(1 - 0.14f));
    Quaternion out;
    SlerpQuaternion(p, Quaternion(0, 0, 0, 1), 0, out);
    EXPECT_LT(Diff(out, EQ(p)), 1e-7);
    // The dot product is −p.w, about −0.927, so q is flipped to (0, 0, 0, 1) before the blend.
    SlerpQuaternion(p, Quaternion(0, 0, 0, -1), 1, out);  // t = 1 gives the aligned q
    EXPECT_LT(Diff(out, EQ(Quaternion(0, 0, 0, 1))), 1e-6);
    // The dot product is about 1, where the sine weights would divide by almost 0. The linear mix
    // 0.7·p + 0.3·p gives p again.
    SlerpQuaternion(p, p, 0.3f, out);  // equal inputs blend linearly
    EXPECT_LT(Diff(out, EQ(p)), 1e-6);

    const Quaternion minusP(-p.x, -p.y, -p.z, -p.w);
    Quaternion aligned;
    AlignQuaternion(p, minusP, aligned);
    EXPECT_TRUE(aligned.x == p.x && aligned.w == p.w);
    SlerpQuaternion(p, minusP, 0.5f, out);
    EXPECT_LT(Diff(out, EQ(p)), 1e-6);
    // Without alignment, opposite inputs go through the perpendicular quaternion; w stays q.z.
    SlerpQuaternionNoAlign(p, minusP, 0.5f, out);
    EXPECT_EQ(out.w, minusP.z);
    // Half way, both weights are sin 45°. The perpendicular quaternion has −q.y as its x, which is
    // 0.2 here, so x is 0.7071 · (0.1 + 0.2) = 0.2121.
    EXPECT_NEAR(out.x, std::sin(M_PI / 4) * p.x + std::sin(M_PI / 4) * -minusP.y, 1e-6);

    Quaternion zero(0, 0, 0, 0);
    // NormalizeQuaternion returns the length from before the call. A zero quaternion returns 0 and
    // stays as it is, with no division.
    EXPECT_EQ(NormalizeQuaternion(zero), 0.0f);
    EXPECT_TRUE(zero.x == 0 && zero.w == 0);
    Quaternion two(0, 0, 0, 2);
    EXPECT_EQ(NormalizeQuaternion(two), 2.0f);
    EXPECT_EQ(two.w, 1.0f);
    // 0.5 · 1 + 0.5 · (−1) = 0, which leaves no direction to normalize to.
    BlendQuaternionNoAlign(Quaternion(0, 0, 0, 1), Quaternion(0, 0, 0, -1), 0.5f, out);  // zero sum stays zero
    EXPECT_EQ(out.w, 0.0f);

    // A quaternion holds half the angle: for 90° both z and w are sin 45° = cos 45° = 0.7071.
    AxisAndAngleToQuaternion(Vector(0, 0, 1), 90, out);
    EXPECT_FLOAT_EQ(out.z, 0.70710677f);
    EXPECT_FLOAT_EQ(out.w, 0.70710677f);
    Vector axis;
    float degrees;
    QuaternionToAxisAndAngle(out, axis, degrees);
    EXPECT_NEAR(degrees, 90, 1e-4);
    ExpectVector(axis, 0, 0, 1);
    // w = −1 is a full turn. The angle expected is just above 0 and not 360, and the axis is
    // exactly zero because x, y and z are.
    QuaternionToAxisAndAngle(Quaternion(0, 0, 0, -1), axis, degrees);
    EXPECT_GT(degrees, 0);
    EXPECT_LT(degrees, 1e-4);
    ExpectVector(axis, 0, 0, 0, 0);
    QuaternionToAxisAndAngle(Quaternion(0, 0, 0, 1.0000001f), axis, degrees);  // w rounded past 1: no NaN
    EXPECT_EQ(degrees, 0.0f);

    // The rotation goes from the first angles to the second: yaw 10 to yaw 40 is +30° about z.
    AnglesDeltaAxisAndAngle(QAngle(0, 10, 0), QAngle(0, 40, 0), axis, degrees);
    EXPECT_NEAR(degrees, 30, 1e-3);
    ExpectVector(axis, 0, 0, 1, 1e-5f);

    Quaternion sum;
    // minusP is flipped to p before the addition, so the sum is 2·p, and it is not normalized.
    // Without the flip it would be 0.
    AddQuaternionAligned(p, minusP, sum);
    EXPECT_FLOAT_EQ(sum.w, 2 * p.w);
    // CopyQuaternion also takes a plane_t; its fourth value, dist, must come across as w would.
    plane_t pl{Vector(1, 2, 3), 4}, copy;
    CopyQuaternion(pl, copy);
    EXPECT_EQ(copy.dist, 4.0f);
    matrix3x4_t m;
    // The identity rotation fills the left 3×3 part, and the position goes to column 3.
    QuaternionPositionToMatrix3x4(Quaternion(0, 0, 0, 1), Vector(5, 6, 7), m);
    EXPECT_EQ(m.m[0][0], 1.0f);
    EXPECT_EQ(m.m[2][3], 7.0f);
}

TEST(Splines, AgreeWithGlm) {
    Random rnd(6);
    for (int i = 0; i < 1000; ++i) {
        const Vector p1 = rnd.NextVector(10), p2 = rnd.NextVector(10), p3 = rnd.NextVector(10), p4 = rnd.NextVector(10);
        const float t = rnd.Next(0, 1);
        Vector out;
        // The curve runs from p2 at t = 0 to p3 at t = 1; p1 and p4 only shape the tangents.
        CatmullRomSpline(p1, p2, p3, p4, t, out);
        const glm::vec3 g = glm::catmullRom(G(p1), G(p2), G(p3), G(p4), t);
        ExpectVector(out, g.x, g.y, g.z, 1e-4f);
        HermiteSpline(p1, p2, p3, p4, t, out);
        // GLM expects point, tangent, point, tangent, while HermiteSpline takes both end points
        // first and then both tangents, so p2 and p3 change places.
        const glm::vec3 h = glm::hermite(G(p1), G(p3), G(p2), G(p4), t);
        ExpectVector(out, h.x, h.y, h.z, 1e-4f);
        EXPECT_NEAR(HermiteScalar(p1.x, p2.x, p3.x, p4.x, t), out.x, 1e-5f);

        // The tangent is the derivative of the spline.
        const float hstep = 1e-3f;
        Vector a, b, tangent;
        // A central difference. Near the ends t ± 0.001 falls outside [0, 1], so it relies on the
        // spline carrying on there without clamping. The wide tolerance covers rounding, which the
        // division by 0.002 enlarges: 1e-5 in a point becomes 5e-3 in the slope.
        CatmullRomSpline(p1, p2, p3, p4, t - hstep, a);
        CatmullRomSpline(p1, p2, p3, p4, t + hstep, b);
        CatmullRomTangent(p1, p2, p3, p4, t, tangent);
        ExpectVector(tangent, (b.x - a.x) / (2 * hstep), (b.y - a.y) / (2 * hstep), (b.z - a.z) / (2 * hstep), 0.05f);
    }
    const Vector p1(0, 0, 0), p2(1, 2, 0), p3(3, 1, 1), p4(4, 4, 4);
    Vector out;
    // The variants differ between the ends but must all pass through p2 and p3. The braced list
    // deduces a single type, so the three functions need the same signature.
    for (auto f : {CatmullRomSpline, CatmullRomSplineEqualTangents, CatmullRomSplineEqualX}) {
        f(p1, p2, p3, p4, 0, out);
        ExpectVector(out, 1, 2, 0);
        f(p1, p2, p3, p4, 1, out);
        ExpectVector(out, 3, 1, 1);
    }
    HermiteSpline(p1, p2, p3, p4, 0, out);
    ExpectVector(out, 0, 0, 0);
    // Here the points are previous, start and end: the curve runs from the second at t = 0 to the
    // third at t = 1, whereas HermiteSpline starts at its first argument.
    HermiteSplineThroughPoints(p1, p2, p3, 1, out);
    ExpectVector(out, 3, 1, 1);
    EXPECT_FLOAT_EQ(HermiteScalarThroughPoints(0, 1, 3, 0), 1);
}

TEST(Curves, Cases) {
    EXPECT_FLOAT_EQ(BiasCurve(0.3f, 0.5f), std::pow(0.3f, 1.0000035f));
    // At 0.5 the exponent is 1.0000035 and not 1, so the curve is not quite the identity. Making
    // it exact would fail both this check and the one above.
    EXPECT_NE(BiasCurve(0.3f, 0.5f), 0.3f);
    EXPECT_NEAR(BiasCurve(0.5f, 0.2f), 0.2f, 1e-4f);
    for (float a : {0.1f, 0.5f, 0.9f}) {
        EXPECT_FLOAT_EQ(GainCurve(0.5f, a), 0.5f);
        // The gain curve is symmetric about (0.5, 0.5), so the values at x and 1 − x add up to 1.
        EXPECT_FLOAT_EQ(GainCurve(0.25f, a) + GainCurve(0.75f, a), 1.0f);
        EXPECT_FLOAT_EQ(ShiftPeak(a, a), 0.5f);
    }
    EXPECT_FLOAT_EQ(CosineEase(0), 0);
    EXPECT_FLOAT_EQ(CosineEase(0.5f), 0.5f);
    EXPECT_FLOAT_EQ(CosineEase(1), 1);
    // Each side of the peak is stretched linearly so that the peak lands on 0.5: 0.1 is half way
    // to 0.2 and gives 0.25; 0.6 is half way from 0.2 to 1 and gives 0.75.
    EXPECT_FLOAT_EQ(ShiftPeak(0.1f, 0.2f), 0.25f);
    EXPECT_FLOAT_EQ(ShiftPeak(0.6f, 0.2f), 0.75f);
    // The input is at the peak, which ShiftPeak puts at 0.5, a value that GainCurve and CosineEase
    // both keep.
    EXPECT_FLOAT_EQ(TweakedCosineEase(0.2f, 0.2f, 0.7f), 0.5f);
}

TEST(Geometry, BoxesAndPlanes) {
    const Vector mins(-1, -1, -1), maxs(1, 1, 1);
    // In the answer, bit 1 means the box reaches the front of the plane and bit 2 that it reaches
    // behind. Along (0.6, −0.8, 0) this box spans ±(0.6 + 0.8) = ±1.4, so dist 0.5 cuts it (3),
    // 1.5 leaves it behind (2) and −1.5 in front (1). With both distances taken as 0, dist −1.5
    // gives 1 and dist 0.5 gives 2.
    const struct {
        boxplane_t plane;
        int side;
    } cases[] = {
        {{Vector(1, 0, 0), 0, 0, 0}, 3},
        {{Vector(1, 0, 0), 2, 0, 0}, 2},
        {{Vector(1, 0, 0), -2, 0, 0}, 1},
        {{Vector(0.6f, -0.8f, 0), 0.5f, 3, 2}, 3},
        {{Vector(0.6f, -0.8f, 0), 1.5f, 3, 2}, 2},
        {{Vector(0.6f, -0.8f, 0), -1.5f, 3, 2}, 1},
        {{Vector(0.6f, -0.8f, 0), -1.5f, 3, 200}, 1},  // sign bits above 7: both distances 0
        {{Vector(0.6f, -0.8f, 0), 0.5f, 3, 200}, 2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BoxPlaneSide(mins, maxs, c.plane), c.side) << c.plane.dist << " " << int(c.plane.signbits);
    }

    Vector lo, hi;
    // The empty bounds are inside out, so the first point added becomes both the minimum and the
    // maximum.
    ResetBounds(lo, hi);
    EXPECT_EQ(lo.x, 99999.0f);
    EXPECT_EQ(hi.z, -99999.0f);
    GrowBounds(Vector(3, -4, 5), lo, hi);
    EXPECT_TRUE(VectorsAreEqual(lo, Vector(3, -4, 5)) && VectorsAreEqual(hi, Vector(3, -4, 5)));
    GrowBounds(Vector(-1, 0, 9), lo, hi);
    EXPECT_TRUE(VectorsAreEqual(lo, Vector(-1, -4, 5)) && VectorsAreEqual(hi, Vector(3, 0, 9)));

    // The box is exactly 1 away, and touching counts. In the next line each axis alone is within
    // 1, but the corner is √2 away.
    EXPECT_TRUE(SphereTouchesBox(Vector(2, 0, 0), 1.0f, mins, maxs));
    EXPECT_FALSE(SphereTouchesBox(Vector(2, 2, 0), 1.0f, mins, maxs));
    // The point is 3 beyond the box in x and 4 in y: √(9 + 16) = 5.
    EXPECT_FLOAT_EQ(DistanceToBox(mins, maxs, Vector(4, 5, 0)), 5.0f);
    EXPECT_EQ(DistanceToBox(mins, maxs, Vector(0.5f, 0, 0)), 0.0f);
    Vector c;
    ClosestPointInBox(mins, maxs, Vector(4, 0.5f, -3), c);
    ExpectVector(c, 1, 0.5f, -1, 0);

    Vector normal;
    float dist;
    // The order of the points picks the side the normal faces: here they run counterclockwise seen
    // from above, which gives +z.
    PlaneFromPoints(Vector(0, 0, 2), Vector(1, 0, 2), Vector(0, 1, 2), normal, dist);
    ExpectVector(normal, 0, 0, 1);
    EXPECT_FLOAT_EQ(dist, 2);
    PlaneFromPoints(Vector(0, 0, 0), Vector(1, 1, 1), Vector(2, 2, 2), normal, dist);  // on one line: zero, no NaN
    ExpectVector(normal, 0, 0, 0, 0);
    EXPECT_EQ(dist, 0.0f);
    // The point is normal · dist, the point of the plane nearest to the origin.
    PlanePoint(plane_t{Vector(0, 1, 0), 3}, c);
    ExpectVector(c, 0, 3, 0, 0);
}

TEST(Geometry, RaysAndLinesAgreeWithGlm) {
    Random rnd(7);
    int hits = 0;
    for (int i = 0; i < 2000; ++i) {
        const Vector centre = rnd.NextVector(5), start = rnd.NextVector(10);
        // Aimed near the sphere, so that most rays hit.
        const Vector offset = rnd.NextVector(3);
        Vector dir(centre.x - start.x + offset.x, centre.y - start.y + offset.y, centre.z - start.z + offset.z);
        const float len = std::sqrt(DotProduct(dir, dir));
        // A very short direction would lose precision when normalized. This also skips the segment
        // and line checks of the round.
        if (len < 0.1f) continue;
        dir *= 1.0f / len;
        const float radius = rnd.Next(0.5f, 4);
        float t1 = -7, t2 = -7;
        const int hit = RaySphereHits(centre, radius, start, dir, t1, t2);
        float gd = 0;
        // GLM reports the nearest hit in front of the start only; both agree where the start is outside.
        const glm::vec3 toCentre = G(centre) - G(start);
        if (glm::length(toCentre) > radius) {
            // The check goes one way: a hit GLM sees must be seen here too. A miss in GLM demands
            // nothing, since the sphere may lie behind the start.
            const bool glmHit = glm::intersectRaySphere(G(start), G(dir), G(centre), radius * radius, gd);
            if (glmHit) {
                ASSERT_EQ(hit, 1);
                ASSERT_NEAR(std::min(t1, t2), gd, 1e-3);
                ++hits;
            }
        }
        if (hit == 0) {
            ASSERT_EQ(t1, -7);  // nothing written
        }

        const Vector a = rnd.NextVector(10), b = rnd.NextVector(10), p = rnd.NextVector(10);
        Vector closest;
        float t;
        ClosestPointOnSegment(p, a, b, closest, &t);
        // Despite its name, GLM's closestPointOnLine clamps to the two end points, so it is the
        // reference for the segment functions and not for the line ones.
        const glm::vec3 g = glm::closestPointOnLine(G(p), G(a), G(b));
        ExpectVector(closest, g.x, g.y, g.z, 1e-4f);
        EXPECT_TRUE(t >= 0 && t <= 1);
        EXPECT_NEAR(DistanceToSegment(p, a, b, nullptr), glm::length(G(p) - g), 1e-4);
        ClosestPointOnLine(p, a, b, closest, &t);
        Vector d;
        EXPECT_FLOAT_EQ(LineParameterOfPoint(p, a, b, d), t);
        // The shortest way from a point to a line is perpendicular to it. The dot product is
        // scaled by both lengths, hence the wider tolerance.
        EXPECT_NEAR(DotProduct(Vector(p.x - closest.x, p.y - closest.y, p.z - closest.z), d), 0, 1e-2);
        EXPECT_NEAR(DistanceToLine(p, a, b, nullptr),
                    std::sqrt(DotProduct(Vector(p.x - closest.x, p.y - closest.y, p.z - closest.z),
                                         Vector(p.x - closest.x, p.y - closest.y, p.z - closest.z))),
                    1e-4);

        const PlanarVector pa(a.x, a.y), pb(b.x, b.y), pp(p.x, p.y);
        PlanarVector pc;
        PlanarClosestPointOnSegment(pp, pa, pb, pc, &t);
        const glm::vec2 g2 =
            glm::closestPointOnLine(glm::vec2(pp.x, pp.y), glm::vec2(pa.x, pa.y), glm::vec2(pb.x, pb.y));
        EXPECT_NEAR(pc.x, g2.x, 1e-4);
        EXPECT_NEAR(pc.y, g2.y, 1e-4);
        EXPECT_NEAR(PlanarDistanceToSegment(pp, pa, pb, nullptr), glm::length(glm::vec2(pp.x, pp.y) - g2), 1e-4);
        PlanarClosestPointOnLine(pp, pa, pb, pc, &t);
        EXPECT_NEAR(PlanarDistanceToLine(pp, pa, pb, nullptr), (pp - pc).Magnitude(), 1e-4);
    }
    // The comparison with GLM sits inside conditions; this makes sure it really ran often enough.
    EXPECT_GT(hits, 100);

    // A grazing ray and a zero direction answer 0.
    float t1 = -7, t2 = -7;
    EXPECT_EQ(RaySphereHits(Vector(0, 0, 0), 1, Vector(-5, 1, 0), Vector(1, 0, 0), t1, t2), 0);
    EXPECT_EQ(RaySphereHits(Vector(0, 0, 0), 1, Vector(-5, 0, 0), Vector(0, 0, 0), t1, t2), 0);
    EXPECT_EQ(t1, -7);
    // From x = −5 the sphere is entered at −1 and left at 1. t1 receives the far distance, 6, and
    // t2 the near one, 4.
    EXPECT_EQ(RaySphereHits(Vector(0, 0, 0), 1, Vector(-5, 0, 0), Vector(1, 0, 0), t1, t2), 1);
    EXPECT_FLOAT_EQ(t1, 6);
    EXPECT_FLOAT_EQ(t2, 4);

    // a = b: parameter 0 and the closest point a.
    Vector d, closest;
    // The line has zero length, so the usual division by its squared length would give NaN.
    EXPECT_EQ(LineParameterOfPoint(Vector(5, 5, 5), Vector(1, 1, 1), Vector(1, 1, 1), d), 0.0f);
    ClosestPointOnLine(Vector(5, 5, 5), Vector(1, 1, 1), Vector(1, 1, 1), closest, nullptr);
    ExpectVector(closest, 1, 1, 1, 0);
    PlanarVector pd;
    EXPECT_EQ(PlanarLineParameterOfPoint(PlanarVector(3, 3), PlanarVector(1, 1), PlanarVector(1, 1), pd), 0.0f);
}

TEST(Geometry, BoxesAgreeWithEigenAndBruteForce) {
    Random rnd(8);
    for (int i = 0; i < 2000; ++i) {
        Vector mins = rnd.NextVector(5), maxs = mins;
        const Vector size = rnd.NextVector(3);
        // Adding absolute sizes keeps mins ≤ maxs on every axis.
        maxs = Vector(mins.x + std::fabs(size.x), mins.y + std::fabs(size.y), mins.z + std::fabs(size.z));
        const Eigen::AlignedBox3d box(Eigen::Vector3d(mins.x, mins.y, mins.z), Eigen::Vector3d(maxs.x, maxs.y, maxs.z));

        const Vector p = rnd.NextVector(10);
        const Eigen::Vector3d ep(p.x, p.y, p.z);
        EXPECT_NEAR(DistanceToBox(mins, maxs, p), box.exteriorDistance(ep), 1e-4);
        const float radius = rnd.Next(0, 6);
        const double gap = box.squaredExteriorDistance(ep);
        // Where the sphere only just touches, single and double precision may decide differently,
        // so those cases are left out.
        if (std::fabs(gap - radius * radius) > 1e-3) {
            EXPECT_EQ(SphereTouchesBox(p, radius, mins, maxs), gap <= radius * radius);
        }
        Vector c;
        ClosestPointInBox(mins, maxs, p, c);
        EXPECT_NEAR((Eigen::Vector3d(c.x, c.y, c.z) - ep).norm(), box.exteriorDistance(ep), 1e-4);

        // The side of a general plane against the eight corners.
        Vector n = rnd.NextVector(1);
        const float len = std::sqrt(DotProduct(n, n));
        if (len < 0.1f) continue;
        n *= 1.0f / len;
        // Type 3 marks a plane that is not along an axis, for which BoxPlaneSide uses the sign
        // bits; they have to belong to this very normal.
        const boxplane_t plane{n, rnd.Next(-8, 8), 3, uint8_t(NormalSignBits(n))};
        double lo = 1e30, hi = -1e30;
        for (int k = 0; k < 8; ++k) {
            const Eigen::Vector3d corner = box.corner(Eigen::AlignedBox3d::CornerType(k));
            const double dd = corner.dot(Eigen::Vector3d(n.x, n.y, n.z));
            lo = std::min(lo, dd), hi = std::max(hi, dd);
        }
        if (std::fabs(lo - plane.dist) > 1e-4 && std::fabs(hi - plane.dist) > 1e-4) {
            // The highest corner decides the front bit and the lowest the back bit. A corner
            // exactly on the plane counts as front.
            const int expected = (hi >= plane.dist ? 1 : 0) | (lo < plane.dist ? 2 : 0);
            EXPECT_EQ(BoxPlaneSide(mins, maxs, plane), expected);
        }

        // Bounds moved by a placement: Eigen's transformed box.
        matrix3x4_t m;
        AnglesOriginToMatrix3x4(QAngle(rnd.Next(-90, 90), rnd.Next(-180, 180), rnd.Next(-180, 180)), rnd.NextVector(5),
                                m);
        // Starting from the identity supplies the last row 0, 0, 0, 1, which the 3×4 matrix does
        // not store.
        Eigen::Affine3d a = Eigen::Affine3d::Identity();
        for (int r = 0; r < 3; ++r)
            for (int k = 0; k < 4; ++k) a.matrix()(r, k) = m.m[r][k];
        const Eigen::AlignedBox3d moved = box.transformed(a);
        Vector omins, omaxs;
        TransformBounds3x4(m, mins, maxs, omins, omaxs);
        EXPECT_NEAR(omins.x, moved.min().x(), 1e-4);
        EXPECT_NEAR(omins.z, moved.min().z(), 1e-4);
        EXPECT_NEAR(omaxs.y, moved.max().y(), 1e-4);
        // This is the original box under the inverse placement, not the moved box brought back,
        // which would have grown with each rotation.
        const Eigen::AlignedBox3d back = box.transformed(a.inverse());
        InverseTransformBounds3x4(m, mins, maxs, omins, omaxs);
        EXPECT_NEAR(omins.y, back.min().y(), 1e-4);
        EXPECT_NEAR(omaxs.x, back.max().x(), 1e-4);
    }
}
