// The screen and world conversions against GLM's unProject plus a ray-plane intersection, and the LU inverse against
// Eigen's.
#include "models/viewmath.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <random>

namespace {

// GLM keeps column-vector matrices column by column, which is the same 16 floats as the row-vector form row by row.
matrix4_t FromGlm(const glm::mat4& g) {
    matrix4_t m;
    std::memcpy(m.m, glm::value_ptr(g), sizeof(m.m));
    return m;
}

struct Camera {
    glm::vec3 eye;
    glm::mat4 view;
    glm::mat4 proj;
};

Camera MakeCamera(glm::vec3 eye, glm::vec3 at, glm::vec3 up, float fovDegrees = 60.0f, float aspect = 4.0f / 3.0f) {
    return {eye, glm::lookAtRH(eye, at, up), glm::perspectiveRH_ZO(glm::radians(fovDegrees), aspect, 1.0f, 10000.0f)};
}

// What the conversion must give: the near-plane point of GLM's unProject (depth 0 to 1, window y upwards), the ray from
// the eye through it, intersected with z = 0.
// Worked in double so that the reference's own rounding stays well below the tolerance.
glm::vec3 ReferenceGround(const Camera& c, const ViewportRect& vp, float x, float y) {
    const glm::dvec4 viewport(vp.x, vp.y, vp.width, vp.height);
    const double windowY = double(2 * vp.y + vp.height) - y;
    const glm::dvec3 nearPoint =
        glm::unProjectZO(glm::dvec3(x, windowY, 0.0), glm::dmat4(c.view), glm::dmat4(c.proj), viewport);
    const glm::dvec3 d = glm::normalize(nearPoint - glm::dvec3(c.eye));
    const double t = -nearPoint.z / d.z;
    return glm::vec3(nearPoint + t * d);
}

Vector ToVector(glm::vec3 v) {
    return Vector(v.x, v.y, v.z);
}

TEST(ViewMath, ScreenToGroundMatchesGlmOnRandomCameras) {
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> coord(-2000.0f, 2000.0f);
    std::uniform_real_distribution<float> height(50.0f, 3000.0f);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    const ViewportRect vp{16, 8, 800, 600};
    int checked = 0;
    for (int i = 0; i < 500; ++i) {
        const glm::vec3 eye(coord(rng), coord(rng), height(rng));
        const glm::vec3 at(coord(rng) * 0.2f, coord(rng) * 0.2f, 0.0f);
        const Camera c = MakeCamera(eye, at, glm::vec3(0, 0, 1), 30.0f + 60.0f * unit(rng));
        const float x = vp.x + unit(rng) * vp.width;
        const float y = vp.y + unit(rng) * vp.height;
        const glm::vec3 expected = ReferenceGround(c, vp, x, y);
        // Rays that graze the ground put the hit point far away, where float rounding of either side dominates.
        if (glm::length(expected - eye) > 20000.0f) {
            continue;
        }
        Vector got;
        ASSERT_TRUE(ScreenToGround(FromGlm(c.view), FromGlm(c.proj), ToVector(eye), vp, x, y, &got));
        const float tolerance = 1e-4f * glm::length(expected - eye) + 1e-3f;
        EXPECT_NEAR(got.x, expected.x, tolerance) << i;
        EXPECT_NEAR(got.y, expected.y, tolerance) << i;
        EXPECT_EQ(got.z, 0.0f) << i;
        ++checked;
    }
    EXPECT_GT(checked, 300);
}

TEST(ViewMath, StraightDownAtTheViewportCentreGivesThePointBelowTheEye) {
    const Camera c = MakeCamera({120, -45, 900}, {120, -45, 0}, {0, 1, 0});
    const ViewportRect vp{0, 0, 640, 480};
    Vector got;
    ASSERT_TRUE(ScreenToGround(FromGlm(c.view), FromGlm(c.proj), ToVector(c.eye), vp, 320.0f, 240.0f, &got));
    EXPECT_NEAR(got.x, 120.0f, 1e-3f);
    EXPECT_NEAR(got.y, -45.0f, 1e-3f);
    EXPECT_EQ(got.z, 0.0f);
}

TEST(ViewMath, ARayPointingAwayFromTheGroundMeetsItBehindTheCamera) {
    // The camera looks up and away; the ray through the centre climbs, so the line meets z = 0 behind the eye.
    const glm::vec3 eye(0, 0, 100);
    const Camera c = MakeCamera(eye, {0, 100, 200}, {0, 0, 1});
    const ViewportRect vp{0, 0, 800, 600};
    Vector got;
    ASSERT_TRUE(ScreenToGround(FromGlm(c.view), FromGlm(c.proj), ToVector(eye), vp, 400.0f, 300.0f, &got));
    EXPECT_EQ(got.z, 0.0f);
    EXPECT_NEAR(got.x, 0.0f, 1e-2f);
    EXPECT_NEAR(got.y, -100.0f, 1e-2f);  // back along (0, 1, 1) from (0, 0, 100)
}

TEST(ViewMath, DegenerateInputsFailAndLeaveTheResultUntouched) {
    const ViewportRect vp{0, 0, 800, 600};
    const Vector sentinel(7, 8, 9);
    struct Case {
        const char* what;
        matrix4_t view;
        matrix4_t proj;
        ViewportRect viewport;
        float x, y;
    };
    // Looking horizontally, the ray through the viewport's middle row never meets the ground.
    const Camera level = MakeCamera({0, 0, 50}, {0, 100, 50}, {0, 0, 1});
    matrix4_t zero{};
    const Camera down = MakeCamera({0, 0, 500}, {0, 0, 0}, {0, 1, 0});
    const Case cases[] = {
        {"ray parallel to the ground", FromGlm(level.view), FromGlm(level.proj), vp, 400.0f, 300.0f},
        {"singular view x projection", FromGlm(down.view), zero, vp, 400.0f, 300.0f},
        {"viewport without width", FromGlm(down.view), FromGlm(down.proj), {0, 0, 0, 600}, 400.0f, 300.0f},
        {"viewport without height", FromGlm(down.view), FromGlm(down.proj), {0, 0, 800, 0}, 400.0f, 300.0f},
    };
    for (const Case& c : cases) {
        Vector out = sentinel;
        const Vector eye = c.what == cases[0].what ? ToVector(level.eye) : ToVector(down.eye);
        EXPECT_FALSE(ScreenToGround(c.view, c.proj, eye, c.viewport, c.x, c.y, &out)) << c.what;
        EXPECT_EQ(out.x, sentinel.x) << c.what;
        EXPECT_EQ(out.y, sentinel.y) << c.what;
        EXPECT_EQ(out.z, sentinel.z) << c.what;
    }
    EXPECT_FALSE(ScreenToGround(FromGlm(down.view), FromGlm(down.proj), ToVector(down.eye), vp, 1, 1, nullptr));
}

TEST(ViewMath, WorldToScreenMatchesGlmProjectAndRoundTrips) {
    const Camera c = MakeCamera({300, -630.4f, 492.5f}, {300, 0, 0}, {0, 0, 1});
    const ViewportRect vp{10, 20, 1024, 768};
    const matrix4_t view = FromGlm(c.view);
    const matrix4_t proj = FromGlm(c.proj);
    // A point on the view axis maps to the viewport's centre.
    float out[2];
    EXPECT_EQ(WorldToScreen(view, proj, vp, Vector(300, 0, 0), out), out);
    EXPECT_NEAR(out[0], 10 + 512.0f, 1e-3f);
    EXPECT_NEAR(out[1], 20 + 384.0f, 1e-3f);

    std::mt19937 rng(7);
    std::uniform_real_distribution<float> fx(float(vp.x), float(vp.x + vp.width));
    std::uniform_real_distribution<float> fy(float(vp.y), float(vp.y + vp.height));
    for (int i = 0; i < 200; ++i) {
        const float x = fx(rng);
        const float y = fy(rng);
        Vector ground;
        if (!ScreenToGround(view, proj, ToVector(c.eye), vp, x, y, &ground)) {
            continue;
        }
        WorldToScreen(view, proj, vp, ground, out);
        EXPECT_NEAR(out[0], x, 0.05f);
        EXPECT_NEAR(out[1], y, 0.05f);
        const glm::vec3 projected =
            glm::projectZO(glm::vec3(ground.x, ground.y, ground.z), c.view, c.proj, glm::vec4(10, 20, 1024, 768));
        EXPECT_NEAR(out[0], projected.x, 0.05f);
        EXPECT_NEAR(out[1], float(2 * vp.y + vp.height) - projected.y, 0.05f);
    }
}

TEST(ViewMath, InverseMatchesEigenAndRefusesSingularMatrices) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> value(-10.0f, 10.0f);
    for (int i = 0; i < 200; ++i) {
        matrix4_t m;
        Eigen::Matrix4d e;
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                m.m[r][c] = value(rng);
                e(r, c) = m.m[r][c];
            }
        }
        Eigen::FullPivLU<Eigen::Matrix4d> lu(e);
        if (lu.rcond() < 1e-4) {
            continue;
        }
        const Eigen::Matrix4d expected = lu.inverse();
        matrix4_t got;
        ASSERT_TRUE(InvertMatrix4(m, got));
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                EXPECT_NEAR(got.m[r][c], expected(r, c), 1e-4 * (1.0 + std::abs(expected(r, c))));
            }
        }
    }
    // Rows 0 and 2 equal: singular, nothing written.
    matrix4_t singular{{{1, 2, 3, 4}, {0, 1, 0, 0}, {1, 2, 3, 4}, {0, 0, 0, 1}}};
    matrix4_t out = IdentityMatrix4();
    EXPECT_FALSE(InvertMatrix4(singular, out));
    EXPECT_EQ(out.m[0][0], 1.0f);
    EXPECT_EQ(out.m[0][1], 0.0f);
}

}  // namespace
