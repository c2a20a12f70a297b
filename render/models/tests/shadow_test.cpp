// The model shadow: the grey the model is drawn in, the flattening onto the ground, the render target and view the
// shadow pass draws into, the ground quad, and everything put back afterwards.
#include <gtest/gtest.h>

#include <cmath>

#include "fakes/studio_builder.h"
#include "fakes/studio_tree.h"
#include "modelrender.h"
#include "models/baseanimating.h"
#include "shadow.h"

namespace {

namespace st = studiotest;

constexpr float kHalf = 0.70710678f;  // tan 45° × cos 45° = tan 45° × sin 45°

// p × M for the row-vector matrices of the fake.
std::array<float, 3> Apply(const matrix4_t& m, float x, float y, float z) {
    std::array<float, 3> out{};
    for (int j = 0; j < 3; ++j) out[size_t(j)] = x * m.m[0][j] + y * m.m[1][j] + z * m.m[2][j] + m.m[3][j];
    return out;
}

bool SameMatrix(const matrix4_t& a, const matrix4_t& b) {
    return std::memcmp(a.m, b.m, sizeof a.m) == 0;
}

TEST(ShadowRules, TheGreyFollowsTheAlphaAndAnOpaqueModelIsDarkest) {
    const float cases[][2] = {{1.0f, 0.49f}, {0.5f, 0.74f}, {2.0f, 0.49f}, {0.0f, 0.99f}};
    for (const auto& c : cases) EXPECT_NEAR(ShadowGrey(c[0]), c[1], 1e-6f) << c[0];
}

TEST(ShadowRules, PointsLandOnTheGroundPlaneMovedAlongTheAzimuthByTheirHeight) {
    matrix3x4_t f;
    const Vector o(10, 20, 30);
    ShadowFlattenMatrix(o, f);
    const Vector points[] = {{10, 20, 30}, {13, 24, 30}, {13, 24, 40}, {0, 0, 0}};
    for (const Vector& p : points) {
        Vector q;
        TransformPoint3x4(p, f, q);
        const float h = p.z - o.z;
        EXPECT_NEAR(q.x, p.x + h * kHalf, 1e-4f);
        EXPECT_NEAR(q.y, p.y + h * kHalf, 1e-4f);
        EXPECT_NEAR(q.z, o.z, 1e-4f);
    }
}

class ShadowTest : public StudioTreeTest {
protected:
    void AddMaterialFiles() override {
        for (const char* m : {"engine/shadowbuild", "engine/rendershadow2", "models/quad", "other"}) {
            m_Services.ms.AddMaterialFile(m);
        }
    }
    void SetUp() override {
        StudioTreeTest::SetUp();
        Write("models/quad.mdl", st::BuildModel(st::QuadModel("quad.mdl")));
        Write("models/quad.vet", st::BuildMesh(st::QuadMesh()));
        ASSERT_EQ(m_Entity.BuildModel("models/quad.mdl"), 1);
        Build()->colorModulation = {-1, -1, -1};
        Ms().Material("engine/rendershadow2")->vars["$basetexture"].texture = &m_Target;
        // The state the game had before the shadow.
        Ms().SetRenderTarget(&m_Screen);
        Ms().Viewport(1, 2, 300, 200);
        for (int mode : {0, 1}) {
            Ms().MatrixMode(mode);
            Ms().LoadIdentity();
            Ms().Translate(float(mode + 1), 2, 3);
            m_Before[mode] = Ms().Matrix(mode);
        }
        m_Entity.SetModColor(Vector(0.2f, 0.4f, 0.6f));
        m_Entity.SetModAlpha(1.0f);
    }
    void TearDown() override {
        m_Entity.Release();
        StudioTreeTest::TearDown();
    }
    FakeMaterial* Build() { return Ms().Material("engine/shadowbuild"); }
    FakeMaterial* Target() { return Ms().Material("engine/rendershadow2"); }
    void ExpectRestored() {
        EXPECT_EQ(Ms().renderTarget, &m_Screen);
        EXPECT_EQ(Ms().viewport.x, 1);
        EXPECT_EQ(Ms().viewport.width, 300);
        EXPECT_EQ(Ms().viewport.height, 200);
        for (int mode : {0, 1}) {
            EXPECT_TRUE(SameMatrix(Ms().Matrix(mode), m_Before[mode])) << mode;
            EXPECT_EQ(Ms().StackDepth(mode), 0) << mode;
        }
        EXPECT_FALSE(m_Entity.IsDrawingShadow());
        EXPECT_FLOAT_EQ(m_Entity.GetModColor()[1], 0.4f);
        EXPECT_EQ(m_Entity.GetModAlpha(), 1.0f);
        // No material is forced any more: the model draws with its own.
        Ms().ClearDrawRecords();
        m_Entity.DrawModel(1);
        ASSERT_EQ(Ms().binds.size(), 1u);
        EXPECT_STREQ(Ms().binds[0]->GetName(), "models/quad");
    }
    // The ground quad of the last draw: corners ±512 around at, 2 above it.
    void ExpectQuadAt(const Vector& at) {
        const FakeDynamicMesh& mesh = Ms().dynamicMesh;
        ASSERT_EQ(mesh.vertexCount, 4);
        const float corners[4][4] = {{-512, 512, 0, 0}, {-512, -512, 0, 1}, {512, -512, 1, 1}, {512, 512, 1, 0}};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(mesh.Position(i)[0], at.x + corners[i][0]) << i;
            EXPECT_EQ(mesh.Position(i)[1], at.y + corners[i][1]) << i;
            EXPECT_EQ(mesh.Position(i)[2], at.z + 2.0f) << i;
            EXPECT_EQ(mesh.texCoords[size_t(i) * 2], corners[i][2]) << i;
            EXPECT_EQ(mesh.texCoords[size_t(i) * 2 + 1], corners[i][3]) << i;
        }
        ASSERT_FALSE(mesh.draws.empty());
        EXPECT_EQ(mesh.draws.back().primitive, MATERIAL_TRIANGLES);  // the quad's generated triangle list
        EXPECT_EQ(Ms().binds.back(), Target());
        EXPECT_EQ(Ms().clearColor, (std::array<int, 4>{0, 0, 0, 0}));
    }

    FakeTexture m_Target{"shadow target"};
    FakeTexture m_Screen{"screen"};
    matrix4_t m_Before[2];
    C_BaseAnimating m_Entity;
};

TEST_F(ShadowTest, TheShadowPassDrawsIntoTheTargetThroughAnOrthographicView) {
    m_Entity.PreDrawShadow();
    EXPECT_EQ(Ms().renderTarget, &m_Target);
    EXPECT_EQ(Ms().viewport.x, 0);
    EXPECT_EQ(Ms().viewport.width, 256);
    EXPECT_EQ(Ms().viewport.height, 128);
    EXPECT_EQ(Ms().clearColor, (std::array<int, 4>{255, 255, 255, 0}));
    EXPECT_EQ(Ms().colorClears, 1);
    // The view is the identity; the projection takes (±w, ±h) to the edges of the target.
    EXPECT_TRUE(SameMatrix(Ms().Matrix(0), IdentityMatrix4()));
    const auto corner = Apply(Ms().Matrix(1), 256, -128, 0);
    EXPECT_NEAR(corner[0], 1.0f, 1e-6f);
    EXPECT_NEAR(corner[1], -1.0f, 1e-6f);

    // The model is drawn flattened, grey, with the shadow-build material.
    m_Entity.DrawShadowToTarget(QAngle(0, 90, 0));
    ASSERT_FALSE(Ms().binds.empty());
    EXPECT_EQ(Ms().binds[0], Build());
    EXPECT_NEAR(Build()->colorModulation[0], 0.49f, 1e-6f);
    EXPECT_NEAR(Build()->colorModulation[2], 0.49f, 1e-6f);
    EXPECT_NEAR(Build()->alphaModulation, 0.49f, 1e-6f);
    const matrix3x4_t& bone = *TheModelRender().GetBoneToWorld(0);
    // The bone turned by the given yaw, then its z axis laid along the azimuth and its height dropped.
    EXPECT_NEAR(bone.m[0][1], -1.0f, 1e-5f);
    EXPECT_NEAR(bone.m[1][0], 1.0f, 1e-5f);
    EXPECT_NEAR(bone.m[0][2], kHalf, 1e-5f);
    EXPECT_NEAR(bone.m[1][2], kHalf, 1e-5f);
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(bone.m[2][c], 0.0f, 1e-6f) << c;
    EXPECT_FALSE(m_Entity.IsDrawingShadow());

    const Vector at(10, 20, 30);
    m_Entity.DrawShadowToWorld(at);
    ExpectQuadAt(at);
    ExpectRestored();
}

TEST_F(ShadowTest, InOneGoTheAlphaSetsTheGreyAndNothingIsLeftBehind) {
    m_Entity.SetModAlpha(0.5f);
    m_Entity.DrawShadow(QAngle(0, 0, 0), Vector(-5, 0, 1));
    EXPECT_NEAR(Build()->colorModulation[1], 0.74f, 1e-6f);
    EXPECT_NEAR(Build()->alphaModulation, 0.74f, 1e-6f);
    ExpectQuadAt(Vector(-5, 0, 1));
    EXPECT_EQ(m_Entity.GetModAlpha(), 0.5f);
    m_Entity.SetModAlpha(1.0f);
    ExpectRestored();
}

TEST_F(ShadowTest, TheGroundQuadAloneRestoresNothingItDidNotSave) {
    // Without the shadow pass before it nothing is popped (the fake fails a pop without a push) or restored.
    m_Entity.DrawShadowToWorld(Vector(0, 0, 0));
    ExpectQuadAt(Vector(0, 0, 0));
    ExpectRestored();
}

TEST_F(ShadowTest, TheShadowMaterialIsAlwaysTheEnginesShadowBuild) {
    m_Entity.SetShadowMaterial(Ms().FindMaterial("other", nullptr, true));
    EXPECT_TRUE(m_Entity.IsDrawingShadow());
    m_Entity.DrawModel(1);
    ASSERT_EQ(Ms().binds.size(), 1u);
    EXPECT_EQ(Ms().binds[0], Build());
    m_Entity.ClearShadow();
    ExpectRestored();
}

}  // namespace
