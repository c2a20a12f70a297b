// The matrix stacks against GLM and closed forms, the lazy commits of both paths, lights, clip planes, height clip,
// depth-bias emulation and the viewport.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>

#include "fakes/layer_device.h"
#include "fakes/transform_host.h"
#include "transforms/transforms_dx8.h"

namespace {

using d3d9layer::CallRecord;
using d3d9layer::FloatBits;

// A D3DX row-vector matrix and a GLM column-vector matrix of the same transform have the same 16 floats in memory.
void ExpectMatrixNear(const float* actual, const glm::mat4& expected, float tolerance = 1e-5f) {
    // GLM stores columns one after another and D3DX stores rows, so element i is column i/4, row
    // i%4 in GLM and row i/4, column i%4 in D3DX. A translation, for instance, sits in elements 12
    // to 14 of both, and no transpose is needed before comparing.
    const float* e = glm::value_ptr(expected);
    for (int i = 0; i < 16; ++i) EXPECT_NEAR(actual[i], e[i], tolerance) << "element " << i;
}

// Multiplies a row vector by a D3DX matrix: component c is the dot product of v with column c.
// GLM's own product takes column vectors, so using it here would apply the transpose. Row 3 is
// weighted by v.w, which makes a point with w = 1 pick up the translation.
glm::vec4 RowTimes(const glm::vec4& v, const D3DXMATRIX& m) {
    glm::vec4 r;
    for (int c = 0; c < 4; ++c) r[c] = v.x * m.m[0][c] + v.y * m.m[1][c] + v.z * m.m[2][c] + v.w * m.m[3][c];
    return r;
}

// Gives each test its own device, host and matrix stacks. The host is attached before the stacks
// are created and reset, and the reset sets a 64 × 32 viewport that the pick-matrix test relies
// on. Matrix modes are plain indices in these tests: 0 is the view, 1 the projection, 2 + n the
// texture matrix of stage n and 10 the model.
class TransformsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Device.Create());
        m_Host.device = m_Device.Device();
        m_Transforms.SetHost(&m_Host);
        ASSERT_TRUE(m_Transforms.CreateStacks());
        m_Transforms.Reset(0, 0, 64, 32);
        // Drops the calls recorded during set-up, so that the counts in the tests start from zero.
        LayerDevice::ClearCalls();
    }
    void TearDown() override {
        m_Transforms.ReleaseStacks();
        m_Device.Destroy();
    }
    // Copies the top matrix into m_Matrix and returns that buffer, so the next call overwrites
    // what an earlier pointer shows. Finish with one result, or copy it, before asking for
    // another.
    float* Top(int mode) {
        m_Transforms.GetMatrix(mode, m_Matrix);
        return m_Matrix;
    }
    // A draw on the fixed-function path with vertex lighting.
    void DrawFixed() {
        // The matrices and lights go out first and the clip planes after them. Tests call this
        // twice in a row to show that a second draw with nothing changed sends nothing again.
        m_Transforms.CommitFixedFunction(true);
        m_Transforms.CommitClipPlanes();
    }

    LayerDevice m_Device;
    FakeTransformHost m_Host;
    CTransformsDX8 m_Transforms;
    float m_Matrix[16];
};

TEST_F(TransformsTest, MatrixOperationsMatchGlm) {
    m_Transforms.MatrixMode(CTransformsDX8::kModeModel);
    m_Transforms.LoadIdentity();
    glm::mat4 expected(1.0f);
    m_Transforms.Translate(1, 2, 3);
    expected = glm::translate(expected, glm::vec3(1, 2, 3));
    // The angle is in degrees, while GLM takes radians. The axis already has unit length (0.36 +
    // 0.64 = 1), so the comparison does not depend on how either side normalises it.
    m_Transforms.Rotate(30.0f, 0.0f, 0.6f, 0.8f);
    expected = glm::rotate(expected, glm::radians(30.0f), glm::vec3(0, 0.6f, 0.8f));
    m_Transforms.Scale(2, 3, 4);
    expected = glm::scale(expected, glm::vec3(2, 3, 4));
    // Z keeps its scale, hence the factor 1 in the GLM counterpart.
    m_Transforms.ScaleXY(0.5f, 2.0f);
    expected = glm::scale(expected, glm::vec3(0.5f, 2.0f, 1.0f));
    ExpectMatrixNear(Top(10), expected);

    // MultMatrix: top = top × M (row vectors), i.e. M applied after the current transform.
    const glm::mat4 m = glm::rotate(glm::translate(glm::mat4(1.0f), glm::vec3(-4, 5, 6)), 1.0f, glm::vec3(1, 0, 0));
    m_Transforms.MultMatrix(glm::value_ptr(m));
    ExpectMatrixNear(Top(10), m * expected);
    // The local variant puts M on the other side: it acts before the current transform, which in
    // GLM's column order is a factor on the right. The tolerance is wider because rounding errors
    // add up over the additional products.
    m_Transforms.MultMatrixLocal(glm::value_ptr(m));
    ExpectMatrixNear(Top(10), m * expected * m, 1e-4f);

    // Push keeps a copy, pop brings it back.
    m_Transforms.PushMatrix();
    m_Transforms.Translate(9, 9, 9);
    m_Transforms.PopMatrix();
    ExpectMatrixNear(Top(10), m * expected * m, 1e-4f);
}

TEST_F(TransformsTest, BorrowedStacksStayTheCallers) {
    ID3DXMatrixStack* stacks[CTransformsDX8::kStackCount] = {};
    for (auto*& stack : stacks) ASSERT_EQ(D3DXCreateMatrixStack(0, &stack), S_OK);
    // This object never calls CreateStacks. It works directly on the caller's stacks, so a
    // Translate through it shows up in stacks[10] without any copying back.
    CTransformsDX8 borrowing;
    borrowing.SetHost(&m_Host);
    borrowing.UseStacks(stacks);
    borrowing.MatrixMode(CTransformsDX8::kModeModel);
    borrowing.Translate(1, 2, 3);
    EXPECT_FLOAT_EQ(stacks[10]->GetTop()->m[3][1], 2.0f);
    borrowing.ReleaseStacks();
    // A count of zero means the caller held the last reference: between them, UseStacks and
    // ReleaseStacks must leave the reference count as they found it.
    for (auto* stack : stacks) EXPECT_EQ(stack->Release(), 0u);
}

TEST_F(TransformsTest, ProjectionsMatchGlmAndTheClosedForms) {
    m_Transforms.MatrixMode(CTransformsDX8::kModeProjection);
    m_Transforms.LoadIdentity();
    // The 90 degree angle is horizontal. At near distance 1 the half width is tan(45°) = 1, so the
    // near rectangle is 2 × 2 and the scale terms are 2 · 1 / 2 = 1. GLM takes the vertical angle,
    // which is the same here because the aspect ratio is 1.
    m_Transforms.PerspectiveX(90.0, 1.0, 1.0, 100.0);
    // D3DXMatrixPerspectiveRH(2, 2, 1, 100).
    const float* p = Top(1);
    EXPECT_NEAR(p[0], 1.0f, 1e-6f);
    EXPECT_NEAR(p[5], 1.0f, 1e-6f);
    EXPECT_NEAR(p[10], 100.0f / (1.0f - 100.0f), 1e-6f);
    EXPECT_FLOAT_EQ(p[11], -1.0f);
    EXPECT_NEAR(p[14], 100.0f / (1.0f - 100.0f), 1e-6f);
    EXPECT_FLOAT_EQ(p[15], 0.0f);
    ExpectMatrixNear(p, glm::perspectiveRH_ZO(glm::radians(90.0f), 1.0f, 1.0f, 100.0f));

    // Starting again from identity matters, because the projection calls multiply onto the top
    // matrix instead of replacing it.
    m_Transforms.LoadIdentity();
    // The arguments run left, bottom, right, top, near, far, whereas GLM wants left, right,
    // bottom, top.
    m_Transforms.Ortho(-32, -16, 32, 16, 0.5, 10);
    ExpectMatrixNear(Top(1), glm::orthoRH_ZO(-32.0f, 32.0f, -16.0f, 16.0f, 0.5f, 10.0f));
}

TEST_F(TransformsTest, PickMatrixMapsThePickRectangleOntoClipSpace) {
    m_Transforms.MatrixMode(CTransformsDX8::kModeProjection);
    m_Transforms.LoadIdentity();
    m_Transforms.PickMatrix(16, 8, 4, 2);  // viewport 64 × 32
    const D3DXMATRIX pick(Top(1));
    // The rectangle's centre in clip space goes to the origin and its half extents to ±1.
    const float cx = (16 - 0) * 2.0f / 64 - 1, cy = (8 - 0) * 2.0f / 32 - 1;
    // Half of 4 pixels is 2, and a pixel spans 2/64 of clip space, so hx = 0.0625; hy comes to the
    // same. The centre is (-0.5, -0.5), so x needs a scale of 16 and an offset of 8: -0.5 · 16 + 8
    // = 0 for the centre and -0.4375 · 16 + 8 = 1 for the corner.
    const float hx = 4.0f / 64, hy = 2.0f / 32;
    const glm::vec4 centre = RowTimes({cx, cy, 0.5f, 1.0f}, pick);
    const glm::vec4 corner = RowTimes({cx + hx, cy + hy, 0.5f, 1.0f}, pick);
    EXPECT_NEAR(centre.x, 0.0f, 1e-5f);
    EXPECT_NEAR(centre.y, 0.0f, 1e-5f);
    EXPECT_NEAR(corner.x, 1.0f, 1e-5f);
    EXPECT_NEAR(corner.y, 1.0f, 1e-5f);
}

TEST_F(TransformsTest, EyePositionAndCameraToWorldFollowTheView) {
    const glm::mat4 view = glm::lookAtRH(glm::vec3(3, -4, 5), glm::vec3(0, 0, 0), glm::vec3(0, 0, 1));
    m_Transforms.MatrixMode(CTransformsDX8::kModeView);
    m_Transforms.LoadMatrix(glm::value_ptr(view));
    float eye[3];
    // The position is not stored anywhere as such; it has to be recovered from the view matrix,
    // and must come out as the eye point given to lookAtRH.
    m_Transforms.GetWorldSpaceCameraPosition(eye);
    EXPECT_NEAR(eye[0], 3.0f, 1e-4f);
    EXPECT_NEAR(eye[1], -4.0f, 1e-4f);
    EXPECT_NEAR(eye[2], 5.0f, 1e-4f);

    m_Transforms.MatrixMode(CTransformsDX8::kModeModel);
    // Loads the inverse of the view without its translation, so the model matrix turns camera axes
    // into world axes and leaves the origin in place. The expected matrix gets the same treatment
    // by resetting GLM's column 3.
    m_Transforms.LoadCameraToWorld();
    glm::mat4 rotation = glm::inverse(view);
    rotation[3] = glm::vec4(0, 0, 0, 1);
    ExpectMatrixNear(Top(10), rotation, 1e-5f);
    EXPECT_EQ(m_Transforms.StackState(10), 1);
}

TEST_F(TransformsTest, IdentityIsKeptCheaplyAndTextureMatricesGoOutAtOnce) {
    m_Transforms.MatrixMode(CTransformsDX8::kModeModel);
    m_Transforms.LoadIdentity();
    // The baseline is read after the first LoadIdentity, which may itself flush if the model
    // matrix was not yet identity.
    const int flushes = m_Host.flushes;
    LayerDevice::ClearCalls();
    m_Transforms.LoadIdentity();  // already identity: no flush, no device call
    EXPECT_EQ(m_Host.flushes, flushes);
    EXPECT_TRUE(CallRecord().Calls().empty());

    // An almost-identity load is recognised as identity.
    float nearIdentity[16] = {1.0005f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0.9995f, 0, 0.0009f, 0, 0, 1};
    // The largest deviation is 0.0009. The load is treated as identity, so the stack state is 0,
    // and since the top was identity already there is again no flush.
    m_Transforms.LoadMatrix(nearIdentity);
    EXPECT_EQ(m_Transforms.StackState(10), 0);
    EXPECT_EQ(m_Host.flushes, flushes);

    // Texture modes: no flush, the matrix and the stage flags at once.
    m_Transforms.MatrixMode(2 + 3);
    m_Transforms.Translate(0.5f, 0.25f, 0.0f);
    EXPECT_EQ(m_Host.flushes, flushes);
    EXPECT_EQ(m_Host.stageFlags[3], DWORD{D3DTTFF_COUNT3});
    auto sets = CallRecord().Find("SetTransform", {D3DTS_TEXTURE3});
    ASSERT_EQ(sets.size(), 1u);
    // Two recorded words come before the matrix, so element 12, the x translation, is argument 14.
    // The record keeps floats as their bit patterns, hence FloatBits.
    EXPECT_EQ(sets[0]->args[2 + 12], FloatBits(0.5f));
    // Going back to identity also sends the matrix and switches the stage's transform off. The
    // call list was not cleared in between, so the count of 2 covers the Translate and this load.
    m_Transforms.LoadIdentity();
    EXPECT_EQ(m_Host.stageFlags[3], DWORD{D3DTTFF_DISABLE});
    EXPECT_EQ(CallRecord().Count("SetTransform", {D3DTS_TEXTURE3}), 2u);
}

TEST_F(TransformsTest, FixedFunctionCommitSendsEachDirtyMatrixOncePerDraw) {
    DrawFixed();  // the reset left everything dirty
    // The draw above has sent the matrices left dirty by the reset; clearing the record here
    // leaves just what the following edits cause.
    LayerDevice::ClearCalls();
    m_Transforms.MatrixMode(CTransformsDX8::kModeView);
    m_Transforms.Translate(1, 0, 0);
    m_Transforms.Translate(0, 1, 0);
    m_Transforms.MatrixMode(CTransformsDX8::kModeModel);
    m_Transforms.Scale(2, 2, 2);
    // Editing view and model matrices merely marks them dirty. The two view translations therefore
    // reach the device as one SetTransform at the draw, and the untouched projection is not sent.
    EXPECT_EQ(CallRecord().Count("SetTransform"), 0u);
    DrawFixed();
    EXPECT_EQ(CallRecord().Count("SetTransform", {D3DTS_VIEW}), 1u);
    EXPECT_EQ(CallRecord().Count("SetTransform", {D3DTS_PROJECTION}), 0u);
    EXPECT_EQ(CallRecord().Count("SetTransform", {D3DTS_WORLDMATRIX(0)}), 1u);
    DrawFixed();
    EXPECT_EQ(CallRecord().Count("SetTransform"), 2u);

    // While deactivated matrices are not touched at all.
    m_Host.deactivated = true;
    // Had this been applied, the scale of 2 already on the stack would have made the x translation
    // 10. The expected 0 shows that the call was dropped and not postponed until reactivation.
    m_Transforms.Translate(5, 5, 5);
    m_Host.deactivated = false;
    EXPECT_FLOAT_EQ(Top(10)[12], 0.0f);
}

TEST_F(TransformsTest, ShaderPathLoadsTheTransposedProducts) {
    const glm::mat4 view = glm::lookAtRH(glm::vec3(1, 2, 3), glm::vec3(0, 0, 0), glm::vec3(0, 0, 1));
    const glm::mat4 projection = glm::perspectiveRH_ZO(1.0f, 2.0f, 1.0f, 50.0f);
    const glm::mat4 model = glm::translate(glm::mat4(1.0f), glm::vec3(7, 8, 9));
    m_Transforms.MatrixMode(0);
    m_Transforms.LoadMatrix(glm::value_ptr(view));
    m_Transforms.MatrixMode(1);
    m_Transforms.LoadMatrix(glm::value_ptr(projection));
    m_Transforms.MatrixMode(10);
    m_Transforms.LoadMatrix(glm::value_ptr(model));
    m_Transforms.CommitShaderPath(false);
    // Register rows are the columns of the row-vector product, i.e. the rows of the column-vector matrix.
    const auto expectRegisters = [&](int first, const glm::mat4& m, int rows) {
        // GLM indexes by column first, so after transposing, t[r] is row r of m and matches one
        // four-float register. The model translation (7, 8, 9), for example, ends up in the w
        // components of registers 42 to 44.
        const glm::mat4 t = glm::transpose(m);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < 4; ++c)
                EXPECT_NEAR(m_Host.constants[(first + r) * 4 + c], t[r][c], 1e-4f) << first + r << "," << c;
    };
    expectRegisters(8, projection * view, 4);
    expectRegisters(12, view * model, 4);
    expectRegisters(4, projection * view * model, 4);
    // Three registers are enough for the model matrix: it is affine, so its last row is (0, 0, 0,
    // 1) and carries nothing.
    expectRegisters(42, model, 3);
    EXPECT_EQ(m_Host.fogRecomputes, 1);
    EXPECT_EQ(m_Host.vertexTransforms, 3);
    // With no matrix changed since the first commit, the second one must not write any constant.
    const int writes = m_Host.constantWrites;
    m_Transforms.CommitShaderPath(false);
    EXPECT_EQ(m_Host.constantWrites, writes);
}

TEST_F(TransformsTest, LightsAreMappedAndSortedSpotFirst) {
    ShaderLightDesc directional{};
    directional.type = 2;
    directional.color[0] = 0.5f;
    directional.direction[2] = -1.0f;
    ShaderLightDesc spot{};
    spot.type = 3;
    spot.color[1] = 1.0f;
    spot.range = 100.0f;
    spot.theta = 1.0f;
    spot.phi = 1.0f;
    spot.falloff = 2.0f;
    spot.attenuation1 = 0.25f;
    m_Transforms.SetLight(0, directional);
    m_Transforms.SetLight(1, spot);
    // The directional light leaves its range at 0, and the device record gets the float nearest to
    // 1e12 instead, so in practice the range is unlimited.
    EXPECT_EQ(m_Transforms.DeviceLight(0).Range, 999999995904.0f);
    EXPECT_EQ(m_Transforms.DeviceLight(0).Type, D3DLIGHT_DIRECTIONAL);
    // Theta equals phi in the description and is pulled down to 0.999. Without that gap cosTheta -
    // cosPhi would be zero, and the reciprocal written to the fourth component of register 30
    // would divide by zero.
    EXPECT_FLOAT_EQ(m_Transforms.DeviceLight(1).Theta, 0.999f);
    EXPECT_FLOAT_EQ(m_Transforms.DeviceLight(1).Phi, 1.0f);

    m_Transforms.CommitShaderPath(true);
    ASSERT_EQ(m_Transforms.SortedLightCount(), 2);
    // The order entries are ranks of light kinds, not slots: spot is 0 and directional is 2. The
    // spot comes first although it was set in slot 1.
    EXPECT_EQ(m_Transforms.SortedLightOrder(0), 0);
    EXPECT_EQ(m_Transforms.SortedLightOrder(1), 2);
    EXPECT_EQ(m_Transforms.ComputeLightCombo(false), 8);  // the row (spot, directional)
    EXPECT_EQ(m_Transforms.ComputeLightCombo(true), 18);
    // Each light takes five registers, the first sorted light from 27 and the second from 32.
    // Within a block, +0 holds the colour, +1 the direction, +3 the spot terms and +4 the
    // attenuation.
    const float* c = m_Host.constants;
    EXPECT_FLOAT_EQ(c[27 * 4 + 1], 1.0f);  // the spot's green diffuse
    // Theta and phi are full cone angles, so the cosines are taken of their halves.
    const float cosTheta = std::cos(0.999f / 2), cosPhi = std::cos(0.5f);
    EXPECT_FLOAT_EQ(c[30 * 4 + 0], 2.0f);
    EXPECT_FLOAT_EQ(c[30 * 4 + 1], cosTheta);
    EXPECT_FLOAT_EQ(c[30 * 4 + 2], cosPhi);
    // The two cosines differ by about 0.00024, which makes the reciprocal roughly 4170. A single
    // rounding step in either cosine shifts it noticeably, so the tolerance is 1.
    EXPECT_NEAR(c[30 * 4 + 3], 1.0f / (cosTheta - cosPhi), 1.0f);
    EXPECT_FLOAT_EQ(c[31 * 4 + 1], 0.25f);
    EXPECT_FLOAT_EQ(c[32 * 4 + 0], 0.5f);  // then the directional one
    EXPECT_FLOAT_EQ(c[33 * 4 + 2], -1.0f);
    EXPECT_FLOAT_EQ(c[35 * 4 + 0], 0.0f);
    EXPECT_FLOAT_EQ(c[35 * 4 + 1], 1.0f);

    // The fixed-function path enables both and sends their records once.
    DrawFixed();
    EXPECT_EQ(CallRecord().Count("LightEnable", {0, TRUE}), 1u);
    EXPECT_EQ(CallRecord().Count("SetLight"), 2u);
    DrawFixed();
    EXPECT_EQ(CallRecord().Count("SetLight"), 2u);

    // Disabling a light goes out as LightEnable(FALSE) at the next draw, and out-of-range slots are ignored.
    m_Transforms.SetLight(0, ShaderLightDesc{});
    // Slots 2 and -1 lie outside the valid range. These calls must change nothing, so GetLight(2)
    // stays null and slot 1 keeps its spot.
    m_Transforms.SetLight(2, spot);
    m_Transforms.SetLight(-1, spot);
    EXPECT_EQ(m_Transforms.GetLight(2), nullptr);
    EXPECT_EQ(m_Transforms.GetLight(1)->type, 3);
    DrawFixed();
    EXPECT_EQ(CallRecord().Count("LightEnable", {0, FALSE}), 1u);
    m_Transforms.CommitShaderPath(true);
    EXPECT_EQ(m_Transforms.SortedLightCount(), 1);
}

TEST_F(TransformsTest, ClipPlanesAreStoredNegatedAndCommittedInClipSpace) {
    const float plane[4] = {0, 0, 1, 5};
    m_Transforms.SetClipPlane(0, plane);
    const float* stored = m_Transforms.RequestedClipPlane(0);
    // The caller's plane means z = 5, with the distance on the right-hand side. Direct3D evaluates
    // ax + by + cz + d ≥ 0, so the distance is stored as -5 and points with z ≥ 5 are kept.
    EXPECT_EQ(stored[3], -5.0f);
    m_Transforms.SetClipPlane(6, plane);  // out of range: ignored
    m_Transforms.EnableClipPlane(0, true);
    // The render state is a bit mask with one bit per plane, so plane 0 gives 1. It is set
    // straight away, while the plane equation waits for the draw.
    EXPECT_EQ(m_Host.renderStates[D3DRS_CLIPPLANEENABLE], 1u);

    const glm::mat4 projection = glm::perspectiveRH_ZO(1.0f, 2.0f, 1.0f, 50.0f);
    m_Transforms.MatrixMode(1);
    m_Transforms.LoadMatrix(glm::value_ptr(projection));
    DrawFixed();
    auto sets = CallRecord().Find("SetClipPlane", {0});
    ASSERT_EQ(sets.size(), 1u);
    // A world point on the plane z = 5 stays on the committed plane in clip space.
    float p[4];
    // Argument 0 is the plane index and the four coefficients follow as float bits, so they are
    // copied back bytewise, not converted as integers.
    for (int i = 0; i < 4; ++i) std::memcpy(&p[i], &sets[0]->args[1 + i], 4);
    const glm::vec4 clip = projection * glm::vec4(2, -1, 5, 1);
    EXPECT_NEAR(p[0] * clip.x + p[1] * clip.y + p[2] * clip.z + p[3] * clip.w, 0.0f, 1e-4f);
    DrawFixed();
    EXPECT_EQ(CallRecord().Count("SetClipPlane"), 1u);
}

TEST_F(TransformsTest, HeightClipPutsThePlaneOnTheNearPlane) {
    const glm::mat4 view = glm::lookAtRH(glm::vec3(0, -10, 20), glm::vec3(0, 0, 0), glm::vec3(0, 0, 1));
    const glm::mat4 projection = glm::perspectiveRH_ZO(1.0f, 1.0f, 1.0f, 100.0f);
    m_Transforms.MatrixMode(0);
    m_Transforms.LoadMatrix(glm::value_ptr(view));
    m_Transforms.MatrixMode(1);
    m_Transforms.LoadMatrix(glm::value_ptr(projection));
    m_Transforms.UpdateHeightClip(1, 3.0f);  // keep what lies above z = 3
    ASSERT_TRUE(m_Transforms.IsHeightClipActive());
    const D3DXMATRIX& clipped = m_Transforms.DrawProjection();
    const D3DXMATRIX viewMatrix(glm::value_ptr(view));
    const auto clipOf = [&](float x, float y, float z) {
        // The point goes through the view and then the substituted projection, in row-vector
        // order. clipped is a reference to what DrawProjection returned, so these checks come
        // before height clipping is switched off.
        return RowTimes(RowTimes({x, y, z, 1}, viewMatrix), clipped);
    };
    // Direct3D clips at z = 0 in clip space. The sign of z therefore tells on which side of the
    // height plane a point lies, without dividing by w.
    EXPECT_NEAR(clipOf(1, 2, 3).z, 0.0f, 1e-4f);  // on the plane: on the near plane
    EXPECT_GT(clipOf(1, 2, 4).z, 0.0f);           // above: kept
    EXPECT_LT(clipOf(1, 2, 2).z, 0.0f);           // below: clipped
    m_Transforms.UpdateHeightClip(0, 3.0f);
    EXPECT_FALSE(m_Transforms.IsHeightClipActive());
    ExpectMatrixNear(m_Transforms.DrawProjection().m[0], projection);
}

TEST_F(TransformsTest, DepthBiasEmulationOffsetsTheProjection) {
    m_Host.lacksDepthBias = true;
    const glm::mat4 projection = glm::perspectiveRH_ZO(1.0f, 1.0f, 1.0f, 100.0f);
    m_Transforms.MatrixMode(1);
    m_Transforms.LoadMatrix(glm::value_ptr(projection));
    ExpectMatrixNear(m_Transforms.DrawProjection().m[0], projection);  // the snapshot asks for no bias
    // The offset needs both conditions: a device without depth bias and a snapshot that asks for
    // it. The projection is not loaded again, so DrawProjection must notice the changed request by
    // itself.
    m_Host.wantsDepthBias = true;
    // Shifting clip-space z by -w/16384 moves the depth after the divide by the same amount at
    // every distance. That is about 6.1e-5, some six times the tolerance of ExpectMatrixNear, so
    // an unbiased matrix would not pass.
    const glm::mat4 biased = glm::translate(glm::mat4(1.0f), glm::vec3(0, 0, -1.0f / 16384)) * projection;
    ExpectMatrixNear(m_Transforms.DrawProjection().m[0], biased);
    DrawFixed();
    auto sets = CallRecord().Find("SetTransform", {D3DTS_PROJECTION});
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0]->args[2 + 14], FloatBits(m_Transforms.DrawProjection().m[3][2]));
}

TEST_F(TransformsTest, ViewportClampsToTheLimitAndDepthRangeKeepsIt) {
    m_Host.limitWidth = 32;
    m_Host.limitHeight = 16;
    m_Transforms.Viewport(2, 3, 100, 10);
    int x, y, w, h;
    m_Transforms.GetViewport(&x, &y, &w, &h);
    // The width is cut to the limit itself, without subtracting x: 32, not 30. The height of 10 is
    // under its limit of 16 and stays.
    EXPECT_EQ(w, 32);
    EXPECT_EQ(h, 10);
    EXPECT_EQ(CallRecord().Count("SetViewport", {2, 3, 32, 10}), 1u);
    m_Transforms.DepthRange(0.25f, 0.75f);
    // The device takes rectangle and depth range in a single call, so changing the range sends the
    // clamped rectangle again with it. Repeating the same range sends nothing, and the total stays
    // at 2.
    EXPECT_EQ(CallRecord().Count("SetViewport", {2, 3, 32, 10, FloatBits(0.25f), FloatBits(0.75f)}), 1u);
    m_Transforms.DepthRange(0.25f, 0.75f);
    EXPECT_EQ(CallRecord().Count("SetViewport"), 2u);
    m_Transforms.Viewport(0, 0, 0, 10);  // stored, not sent
    EXPECT_EQ(CallRecord().Count("SetViewport"), 2u);
}

TEST_F(TransformsTest, AmbientCubeConstantsOnlyWhenChanged) {
    Vector4 cube[6];
    for (int i = 0; i < 6; ++i) cube[i] = Vector4(0.1f * i, 0.0f, 0.0f, 1.0f);
    EXPECT_TRUE(m_Transforms.AmbientCubeIsZero());
    m_Transforms.SetAmbientLightCube(cube);
    EXPECT_FALSE(m_Transforms.AmbientCubeIsZero());
    m_Transforms.CommitAmbientCubeConstants();
    // The six faces fill registers 21 to 26, one each. Face 5 is in register 26 with x = 0.1 · 5 =
    // 0.5.
    EXPECT_FLOAT_EQ(m_Host.constants[(21 + 5) * 4], 0.5f);
    // Reading this flag also clears it, so the second call returns false. A caller that takes it
    // has to do the texture update itself.
    EXPECT_TRUE(m_Transforms.TakeAmbientTextureDirty());
    EXPECT_FALSE(m_Transforms.TakeAmbientTextureDirty());
    const int writes = m_Host.constantWrites;
    m_Transforms.SetAmbientLightCube(cube);
    m_Transforms.CommitAmbientCubeConstants();
    EXPECT_EQ(m_Host.constantWrites, writes);
    m_Transforms.SetMaterialGrey(0.5f);
    m_Transforms.SetMaterialGrey(0.5f);
    EXPECT_EQ(CallRecord().Count("SetMaterial", {FloatBits(0.5f), FloatBits(0.5f), FloatBits(0.5f), FloatBits(0.5f)}),
              1u);
    m_Transforms.SetAmbient(1.0f, 0.5f, 0.0f);
    // The colour is packed as ARGB with full alpha. Green 0.5 · 255 = 127.5 is truncated to 127,
    // or 0x7F; rounding would give 0x80.
    EXPECT_EQ(m_Host.renderStates[D3DRS_AMBIENT], 0xFFFF7F00u);
}

}  // namespace
