// The orbit camera: its defaults and orbit values, look-at and perspective against GLM on random inputs, the
// matrices it leaves in the material system, and the studio engine's ScreenToGround through it.
#include "models/camera.h"

#include <gtest/gtest.h>

#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <random>

#include "fakes/fake_materialsystem.h"
#include "studioengine.h"

namespace {

// GLM's column-vector matrices hold the same 16 floats as the row-vector form.
void ExpectMatrixNear(const matrix4_t& m, const glm::mat4& g, float tolerance, const std::string& what) {
    // GLM stores a matrix column by column and m is walked row by row, so index i means row i / 4,
    // column i % 4 of m and column i / 4, row i % 4 of g. No transpose is needed before the
    // comparison.
    const float* p = glm::value_ptr(g);
    for (int i = 0; i < 16; ++i) {
        // The allowance grows with the expected value: at a tolerance of 1e-5 an element of 1000
        // may be off by about 0.01, one of 0 by 1e-5. A tolerance of 0 demands equal values.
        EXPECT_NEAR((&m.m[0][0])[i], p[i], tolerance * (1.0f + std::fabs(p[i]))) << what << " element " << i;
    }
}

TEST(Camera, AFreshCameraHasTheDefaults) {
    CCamera camera;
    EXPECT_EQ(camera.GetFOV(), 60.0f);
    EXPECT_EQ(camera.GetAspect(), 1.0f);
    EXPECT_EQ(camera.GetNearPlane(), 1.0f);
    EXPECT_EQ(camera.GetFarPlane(), 10000.0f);
    EXPECT_EQ(camera.GetDist(), 800.0f);
    EXPECT_EQ(camera.GetHeadAngle(), 38.0f);
    EXPECT_EQ(camera.GetRotateAngle(), -90.0f);
    EXPECT_EQ(camera.GetUpVec().z, 1.0f);
    EXPECT_EQ(camera.GetViewDir().x, 0.0f);
    EXPECT_EQ(camera.GetCross().y, 0.0f);
    // The eye orbits at look-at + (0, −630.4, 492.5).
    EXPECT_NEAR(camera.GetEyePt().x, 0.0f, 1e-3f);
    // 800 × cos 38° = 630.4 is the distance along the ground and 800 × sin 38° = 492.5 the height.
    // The rotation of −90° turns the ground part towards −y, which leaves x at 0.
    EXPECT_NEAR(camera.GetEyePt().y, -630.4f, 0.05f);
    EXPECT_NEAR(camera.GetEyePt().z, 492.5f, 0.05f);
}

TEST(Camera, SettersStoreAndBuildsApplyThem) {
    CCamera camera;
    const matrix4_t before = camera.GetViewMatrix();
    // CameraHeadAngle adds to the stored angle, 38 + 2 = 40, while SetCameraHeadAngle below
    // replaces it.
    camera.CameraHeadAngle(2);
    EXPECT_EQ(camera.GetHeadAngle(), 40.0f);
    const matrix4_t after = camera.GetViewMatrix();
    // A byte comparison shows that the setter left the view matrix alone; a new angle takes effect
    // at the next build.
    EXPECT_EQ(std::memcmp(&before, &after, sizeof before), 0);
    camera.SetCameraHeadAngle(38);
    camera.SetCameraDist(500);
    camera.BuildViewMatrixa();
    // The same angles at distance 500: 500 × cos 38° = 394.0 and 500 × sin 38° = 307.8.
    EXPECT_NEAR(camera.GetEyePt().y, -394.0f, 0.05f);
    EXPECT_NEAR(camera.GetEyePt().z, 307.8f, 0.05f);
    // These three are relative like CameraHeadAngle: 60 + 10, 500 − 100 and −90 + 5. No build
    // follows, so the matrix copied below is still the one for distance 500.
    camera.FOV(10);
    camera.CameraDist(-100);
    camera.CameraRotateAngle(5);
    EXPECT_EQ(camera.GetFOV(), 70.0f);
    EXPECT_EQ(camera.GetDist(), 400.0f);
    EXPECT_EQ(camera.GetRotateAngle(), -85.0f);
    CCamera copy;
    copy = camera;
    const matrix4_t a = copy.GetViewMatrix(), b = camera.GetViewMatrix();
    EXPECT_EQ(std::memcmp(&a, &b, 64), 0);
    EXPECT_EQ(copy.GetFOV(), 70.0f);
}

TEST(Camera, LookAtAndPerspectiveMatchGlmOnRandomInputs) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> coord(-1000.0f, 1000.0f);
    std::uniform_real_distribution<float> fov(20.0f, 120.0f);
    std::uniform_real_distribution<float> aspect(0.5f, 2.5f);
    for (int i = 0; i < 200; ++i) {
        // C++ leaves the order of these three draws open, so compilers may give the components
        // different numbers. That does no harm, because both sides of the comparison read the same
        // eye and at.
        const Vector eye(coord(rng), coord(rng), coord(rng));
        const Vector at(coord(rng), coord(rng), coord(rng));
        ExpectMatrixNear(LookAtRH(eye, at, Vector(0, 0, 1)),
                         glm::lookAtRH(glm::vec3(eye.x, eye.y, eye.z), glm::vec3(at.x, at.y, at.z), glm::vec3(0, 0, 1)),
                         1e-5f, "look-at " + std::to_string(i));
        const float fx = fov(rng), a = aspect(rng);
        // A horizontal field of view fx is a vertical one of 2 atan(tan(fx / 2) / aspect).
        const float fy = 2.0f * std::atan(std::tan(glm::radians(fx) / 2.0f) / a);
        // PerspectiveXRH takes degrees and GLM radians. For example fx = 90° at an aspect of 2
        // gives tan 45° / 2 = 0.5, so fy is about 53.1°.
        ExpectMatrixNear(PerspectiveXRH(fx, a, 1.0, 10000.0), glm::perspectiveRH_ZO(fy, a, 1.0f, 10000.0f), 1e-5f,
                         "perspective " + std::to_string(i));
    }
}

TEST(Camera, LookingStraightDownStillGivesAFiniteView) {
    CCamera camera;
    // At 90° the view direction runs along the z axis, parallel to the default up vector. Their
    // cross product then has almost no length, and normalising it carelessly would fill the matrix
    // with NaN.
    camera.SetCameraHeadAngle(90);
    camera.BuildViewMatrixa();
    const matrix4_t v = camera.GetViewMatrix();
    for (int i = 0; i < 16; ++i) {
        ASSERT_TRUE(std::isfinite((&v.m[0][0])[i])) << i;
    }
    // The view axis z points up from the ground to the eye.
    EXPECT_NEAR(v.m[2][2], 1.0f, 1e-5f);
}

TEST(Camera, BuildsLoadTheMatricesIntoTheMaterialSystem) {
    FakeStudioServices services;
    CCamera camera;
    // No build is called here, so constructing the camera must already have loaded both matrices.
    // The services come first so that the fake is in place to receive them.
    const matrix4_t view = camera.GetViewMatrix(), projection = camera.GetProjMatrix();
    const matrix4_t own = PerspectiveXRH(60, 1, 1, 10000);
    ExpectMatrixNear(services.ms.Matrix(0), glm::make_mat4(&view.m[0][0]), 0.0f, "view");
    ExpectMatrixNear(services.ms.Matrix(1), glm::make_mat4(&projection.m[0][0]), 0.0f, "projection");
    // The fake builds PerspectiveX from GLM: the camera's copy is what the material system made.
    ExpectMatrixNear(projection, glm::make_mat4(&own.m[0][0]), 1e-5f, "fov 60");
}

TEST(Camera, ScreenToGroundThroughTheStudioEngine) {
    FakeStudioServices services;
    ASSERT_EQ(TheStudioEngine().Init(nullptr), 1);
    services.ms.Viewport(0, 0, 800, 600);
    CCamera camera;
    Vector lookAt(120, -40, 0);
    camera.SetLookatPt(lookAt);
    camera.SetCameraHeadAngle(90);
    // The aspect matches the 800 × 600 viewport, and the build comes after the setters so that it
    // sees the new look-at point and angle.
    camera.SetProjParams(60, 800.0f / 600.0f, 1, 10000);
    camera.BuildViewMatrixa();
    Vector out(7, 7, 7);
    // Pixel (400, 300) is the centre of the viewport, so its ray runs straight down to the look-at
    // point. The 7s in out make sure that an output left unwritten fails.
    ASSERT_EQ(StudioEngine()->ScreenToGround(&out, 400, 300, &camera), 1);
    EXPECT_NEAR(out.x, 120.0f, 1e-2f);
    EXPECT_NEAR(out.y, -40.0f, 1e-2f);
    EXPECT_EQ(out.z, 0.0f);
    // Back to the screen.
    float screen[2];
    StudioEngine()->WorldToScreen(Vector(out.x + 10, out.y, 0), screen);
    Vector again;
    ASSERT_EQ(StudioEngine()->ScreenToGround(&again, screen[0], screen[1], &camera), 1);
    EXPECT_NEAR(again.x, out.x + 10, 1e-2f);
    // No camera: nothing.
    EXPECT_EQ(StudioEngine()->ScreenToGround(&out, 1, 1, nullptr), 0);
}

}  // namespace
