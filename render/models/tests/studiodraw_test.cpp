// The studio renderer's drawing against the recording fake of the material system (tests/fakes): software skinning
// against hand computations and against Eigen, the lights and their limits, screen-aligned bones, and what a draw
// picks (body-part model, skin, mouths, path) and writes (skinned vertices, matrices, strips).
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <cmath>
#include <random>

#include "fakes/fake_materialsystem.h"
#include "fakes/studio_builder.h"
#include "mathlib/mathlib.h"
#include "studiofile.h"
#include "studiorender.h"
#include "studiostats.h"

namespace {

namespace st = studiotest;
using namespace studio;

// Checks the renderer from single vertices up to whole draws. The skinning, lighting and
// screen-alignment tests call free functions with values worked out by hand or with Eigen. The
// draw tests share a fixture: Load builds a model with its mesh and passes them to the renderer,
// Draw issues one draw, and the test then reads what the fake material system recorded. Materials
// are registered before Load, and bone matrices are set between Load and Draw. The records pile up
// from draw to draw, so a test that draws again clears those it will count. Matrices here act on
// column vectors, with the translation in the fourth column.
matrix3x4_t Translation(float x, float y, float z) {
    return matrix3x4_t{{{1, 0, 0, x}, {0, 1, 0, y}, {0, 0, 1, z}}};
}

// A positive angle turns x towards y: 90 degrees takes (1, 0, 0) to (0, 1, 0).
matrix3x4_t RotationZ(float degrees) {
    const float r = degrees * 3.14159265f / 180.0f, c = std::cos(r), s = std::sin(r);
    return matrix3x4_t{{{c, -s, 0, 0}, {s, c, 0, 0}, {0, 0, 1, 0}}};
}

// One 64-byte model vertex.
std::vector<uint8_t> VertexBytes(const st::Vertex& v) {
    // The copies below fill 58 of the 64 bytes, 16 + 8 + 2 + 12 + 12 + 8, and the zero fill gives
    // the rest a fixed value.
    std::vector<uint8_t> b(kVertexSize, 0);
    std::memcpy(&b[kVertexWeights], v.weights.data(), 16);
    std::memcpy(&b[kVertexBones], v.bones.data(), 8);
    std::memcpy(&b[kVertexNumBones], &v.numBones, 2);
    std::memcpy(&b[kVertexPosition], v.position.data(), 12);
    std::memcpy(&b[kVertexNormal], v.normal.data(), 12);
    std::memcpy(&b[kVertexTexCoord], v.uv.data(), 8);
    return b;
}

// Runs one vertex through SkinStudioVertices, with id 0 choosing the only vertex in the buffer.
// scroll[0] is the distance the vertex moves along its normal, scroll[1] and scroll[2] are taken
// off u and v, and a nonzero scroll[4] turns that shift on.
StudioSkinnedVertex SkinOne(const matrix3x4_t* bones, const st::Vertex& v, const float scroll[5]) {
    const std::vector<uint8_t> bytes = VertexBytes(v);
    const int16_t ids[5] = {0, 0, 0, 0, 0};
    StudioSkinnedVertex out;
    SkinStudioVertices(bones, bytes.data(), ids, 1, scroll, &out);
    return out;
}

TEST(StudioSkinning, HandComputedVertices) {
    // Bones 0 and 1 shift x by +1 and -1, bone 2 is a half turn and bone 3 raises z by 5. The
    // expected positions below follow from these.
    const matrix3x4_t bones[4] = {Translation(1, 0, 0), Translation(-1, 0, 0), RotationZ(180), Translation(0, 0, 5)};
    const float still[5] = {0, 0, 0, 0, 0};
    struct Case {
        const char* what;
        st::Vertex v;
        std::array<float, 3> position;
    };
    std::vector<Case> cases;
    st::Vertex v;
    v.position = {2, 3, 4};
    v.weights = {0.2f, 0.3f, 0.5f, 0};  // one bone: the weights are not read
    v.bones = {0, 1, 2, 3};
    // push_back copies v, so the edits that follow do not reach this case.
    cases.push_back({"one bone ignores its weights", v, {3, 3, 4}});
    v.numBones = 2;
    v.weights = {0.5f, 0.5f, 0, 0};
    cases.push_back({"opposite translations cancel", v, {2, 3, 4}});
    // Bone 2 sends (1, 0, 0) to (-1, 0, 0) and bone 3 sends it to (1, 0, 5). Half of each gives
    // (0, 0, 2.5).
    st::Vertex c;
    c.position = {1, 0, 0};
    c.numBones = 2;
    c.bones = {2, 3, 0, 0};
    c.weights = {0.5f, 0.5f, 0, 0};
    // identity-like translation blended with a 180° turn: linear blending collapses the x offset onto the axis
    cases.push_back({"matrices blend linearly", c, {0, 0, 2.5f}});
    // From the origin the x shifts cancel, 0.25 - 0.25, and bone 3 counts twice: 2 × 0.25 × 5 =
    // 2.5. If the fourth weight were dropped, z would be 1.25.
    st::Vertex f;
    f.position = {0, 0, 0};
    f.numBones = 4;
    f.bones = {0, 1, 3, 3};
    f.weights = {0.25f, 0.25f, 0.25f, 0.25f};  // the fourth is the further float
    cases.push_back({"four bones use the fourth weight", f, {0, 0, 2.5f}});
    for (const Case& k : cases) {
        const StudioSkinnedVertex out = SkinOne(bones, k.v, still);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(out.position[i], k.position[size_t(i)], 1e-5f) << k.what << " axis " << i;
        }
    }
}

TEST(StudioSkinning, ExpansionMovesAlongTheUnskinnedNormalAndScrollMovesTheUV) {
    const matrix3x4_t bones[1] = {RotationZ(90)};
    st::Vertex v;
    v.position = {1, 0, 0};
    v.normal = {1, 0, 0};
    v.uv = {0.25f, 0.75f};
    // The expansion must happen before the bone matrix is applied, along the normal as stored. The
    // uv offsets are set here although their switch is 0, to show that they are then ignored.
    const float expand[5] = {2.0f, 0.1f, 0.2f, 0, 0};  // switches off: the uv stays
    StudioSkinnedVertex out = SkinOne(bones, v, expand);
    EXPECT_NEAR(out.position[0], 0.0f, 1e-5f);
    EXPECT_NEAR(out.position[1], 3.0f, 1e-5f);  // (1 + 2) along x, then turned onto y
    EXPECT_NEAR(out.normal[1], 1.0f, 1e-6f);
    EXPECT_EQ(out.texCoord[0], 0.25f);
    const float scroll[5] = {0.0f, 0.1f, 0.2f, 0, 1};
    out = SkinOne(bones, v, scroll);
    EXPECT_NEAR(out.position[1], 1.0f, 1e-5f);
    // The offsets are subtracted: 0.25 - 0.1 = 0.15 and 0.75 - 0.2 = 0.55.
    EXPECT_FLOAT_EQ(out.texCoord[0], 0.15f);
    EXPECT_FLOAT_EQ(out.texCoord[1], 0.55f);
}

// The math library's routines as the renderer sets them up (with SSE) or as they are before any set-up, put back
// after the test.
class StudioSkinningRoutines : public ::testing::TestWithParam<bool> {
protected:
    // The parameter drives both SSE switches together, and TearDown clears both, so the choice
    // does not carry over into tests that run later in the same process.
    void SetUp() override { InitMathLibrary(2.2f, 2.2f, 0.0f, 2, false, GetParam(), GetParam(), false); }
    void TearDown() override { InitMathLibrary(2.2f, 2.2f, 0.0f, 2, false, false, false, false); }
};

// Random vertices of one to four bones against the same blend written with Eigen; a zero normal stays zero.
TEST_P(StudioSkinningRoutines, AgreesWithAnEigenBlend) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    std::vector<matrix3x4_t> bones(8);
    std::vector<Eigen::Matrix<float, 3, 4>> eb(8);
    for (size_t b = 0; b < bones.size(); ++b) {
        Eigen::Matrix3f r = Eigen::AngleAxisf(u(rng) * 3, Eigen::Vector3f(u(rng), u(rng), u(rng)).normalized())
                                .toRotationMatrix();
        // The scale lies between 0.5 and 2.5, so skinned normals come out with lengths other than
        // 1 and the routine has to normalize them.
        eb[b].leftCols<3>() = r * (1.5f + u(rng));
        eb[b].col(3) = Eigen::Vector3f(u(rng), u(rng), u(rng)) * 10;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 4; ++j) bones[b].m[i][j] = eb[b](i, j);
    }
    const float still[5] = {0, 0, 0, 0, 0};
    for (int n = 0; n < 200; ++n) {
        st::Vertex v;
        // The bone count cycles through 1 to 4, fifty vertices each.
        v.numBones = int16_t(1 + n % 4);
        float sum = 0;
        for (int j = 0; j < 4; ++j) {
            v.bones[size_t(j)] = int16_t(rng() % 8);
            // Raw weights lie between 0.1 and 2.1, so no bone drops out through a zero weight.
            v.weights[size_t(j)] = 0.1f + (u(rng) + 1);
            sum += v.weights[size_t(j)];
        }
        // The sum covers all four weights even when fewer bones are used. Vertices of two or three
        // bones thus have used weights that add up to less than 1, and the expected blend keeps
        // them so without rescaling.
        for (float& w : v.weights) w /= sum;
        v.position = {u(rng) * 20, u(rng) * 20, u(rng) * 20};
        // z stays between 1 and 3, which keeps the normal well away from zero length.
        v.normal = {u(rng), u(rng), u(rng) + 2};
        // With a single bone the matrix is taken whole. Multiplying by weights[0] would shrink the
        // result, since that weight is below 1 here.
        Eigen::Matrix<float, 3, 4> m = eb[size_t(v.bones[0])];
        if (v.numBones > 1) {
            m = eb[size_t(v.bones[0])] * v.weights[0];
            for (int j = 1; j < v.numBones; ++j) m += eb[size_t(v.bones[size_t(j)])] * v.weights[size_t(j)];
        }
        const Eigen::Vector3f p = m * Eigen::Vector4f(v.position[0], v.position[1], v.position[2], 1);
        // The normal goes through the 3×3 part of the blended matrix itself, not its inverse
        // transpose, and is normalized afterwards.
        const Eigen::Vector3f nn = (m.leftCols<3>() * Eigen::Vector3f(v.normal[0], v.normal[1], v.normal[2])).normalized();
        const StudioSkinnedVertex out = SkinOne(bones.data(), v, still);
        for (int i = 0; i < 3; ++i) {
            // Positions can reach about a hundred units, where float rounding is coarser, so their
            // tolerance is wider than that of the unit normals.
            EXPECT_NEAR(out.position[i], p[i], 1e-3f) << n;
            EXPECT_NEAR(out.normal[i], nn[i], 1e-5f) << n;
        }
    }
    st::Vertex zero;
    zero.normal = {0, 0, 0};
    const StudioSkinnedVertex out = SkinOne(bones.data(), zero, still);
    // Dividing by a length of zero would give NaN, so the comparison is exact.
    for (float c : out.normal) EXPECT_EQ(c, 0.0f);
}

INSTANTIATE_TEST_SUITE_P(WithAndWithoutSSE, StudioSkinningRoutines, ::testing::Bool());

TEST(StudioLighting, AmbientCubeAndLights) {
    // The faces are ordered +x, -x, +y, -y, +z, -z. The sign of each normal component picks a face
    // and its square is the weight, so the weights of a unit normal add up to 1.
    Vector4 cube[6] = {{1, 0, 0, 1}, {0, 1, 0, 1}, {0, 0, 1, 1}, {1, 1, 0, 1}, {0, 1, 1, 1}, {1, 1, 1, 1}};
    Vector out;
    const float s = std::sqrt(0.5f);
    ComputeStudioLighting(cube, 0, nullptr, Vector(0, 0, 0), Vector(-s, 0, -s), out);
    EXPECT_NEAR(out.x, 0.5f, 1e-6f);  // half of −x (0, 1, 0) and half of −z (1, 1, 1)
    EXPECT_NEAR(out.y, 1.0f, 1e-6f);
    EXPECT_NEAR(out.z, 0.5f, 1e-6f);

    Vector4 dark[6] = {};
    LightDesc_t sun;
    sun.type = 2;
    sun.color = Vector(1, 1, 1);
    sun.direction = Vector(0, 0, -1);
    sun.constant = 1.0f;
    // The flags go with the attenuation terms in use: 1 with constant here, 4 with quadratic
    // below, and 2 with linear in the light clamping test.
    sun.flags = 1;
    LightDesc_t lamp;
    lamp.type = 1;
    lamp.color = Vector(1, 0, 0);
    lamp.position = Vector(0, 0, 10);
    lamp.quadratic = 1.0f;
    lamp.flags = 4;
    lamp.range = 20.0f;
    // The copy keeps the lamp's position, red colour, quadratic falloff and range, so only the
    // cone sets the two lights apart.
    LightDesc_t spot = lamp;
    spot.type = 3;
    spot.direction = Vector(0, 0, -1);
    spot.cosInner = 0.9f;
    spot.cosOuter = 0.5f;
    spot.exponent = 1.0f;
    struct Case {
        const char* what;
        LightDesc_t light;
        Vector position, normal;
        float r;
    };
    // The lamp hangs at height 10, so from the origin it gives 1 / 10² = 0.01. The point at z =
    // -20 is 30 away, past the range of 20. For (7, 0, 3) the squared distance is 98 and both the
    // surface and the cone cosine are 0.707; the cone factor is (0.707 - 0.5) / (0.9 - 0.5), about
    // 0.518. For (10, 0, 9) the cone cosine is about 0.1, below cosOuter.
    const Case cases[] = {
        {"directional, facing", sun, {0, 0, 0}, {0, 0, 1}, 1.0f},
        {"directional, facing away", sun, {0, 0, 0}, {0, 0, -1}, 0.0f},
        {"point, quadratic", lamp, {0, 0, 0}, {0, 0, 1}, 0.01f},
        {"point, beyond its range", lamp, {0, 0, -20}, {0, 0, 1}, 0.0f},
        {"spot, inside the inner cone", spot, {0, 0, 0}, {0, 0, 1}, 0.01f},
        {"spot, between the cones", spot, {7, 0, 3}, {0, 0, 1}, std::sqrt(0.5f) / 98.0f * ((std::sqrt(0.5f) - 0.5f) / 0.4f)},
        {"spot, outside the outer cone", spot, {10, 0, 9}, {0, 0, 1}, 0.0f},
    };
    for (const Case& c : cases) {
        ComputeStudioLighting(dark, 1, &c.light, c.position, c.normal, out);
        EXPECT_NEAR(out.x, c.r, 1e-6f) << c.what;
    }
}

TEST(StudioScreenAlignedBones, SphereCylinderAndTheDegenerateAxis) {
    const Vector eye(0, 100, 0);
    // The columns of the result are the bone's axes. x is (0, 1, 0), and (0, 0, 1) × (0, 1, 0) =
    // (-1, 0, 0) gives y.
    const matrix3x4_t sphere = BuildScreenAlignedBone(Translation(0, 0, 0), BONE_SCREEN_ALIGN_SPHERE, eye);
    EXPECT_NEAR(sphere.m[1][0], 1.0f, 1e-6f);  // x towards the viewer
    EXPECT_NEAR(sphere.m[0][1], -1.0f, 1e-6f);  // y = up × x
    EXPECT_NEAR(sphere.m[2][2], 1.0f, 1e-6f);
    // A turn of 0 degrees is the identity, so this bone is only moved to x = 5. The viewer at (5,
    // 0, 100) is then straight along +z from it.
    matrix3x4_t tilted = RotationZ(0);
    tilted.m[0][3] = 5;
    const matrix3x4_t cylinder = BuildScreenAlignedBone(tilted, BONE_SCREEN_ALIGN_CYLINDER, Vector(5, 0, 100));
    EXPECT_EQ(cylinder.m[0][0], 1.0f);  // keeps its own x axis
    EXPECT_NEAR(cylinder.m[1][1], 1.0f, 1e-6f);
    EXPECT_NEAR(cylinder.m[2][2], 1.0f, 1e-6f);
    EXPECT_EQ(cylinder.m[0][3], 5.0f);
    // Straight below the viewer: up × x is zero and so are y and z.
    const matrix3x4_t below = BuildScreenAlignedBone(Translation(0, 0, 0), BONE_SCREEN_ALIGN_SPHERE, Vector(0, 0, 50));
    // x still points at the viewer. The exact zeros below show that normalizing the empty cross
    // product gives no NaN; such a bone flattens its vertices onto one line.
    EXPECT_EQ(below.m[2][0], 1.0f);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(below.m[r][1], 0.0f);
        EXPECT_EQ(below.m[r][2], 0.0f);
    }
}

// Joins a renderer to the fakes and keeps the loaded model's bytes and hardware data for one test.
// GoogleTest makes a new instance for each test, so records and lights start fresh.
class StudioDrawTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(m_Render.Init(&m_Ms, &m_Hw)); }
    void TearDown() override {
        // Unloading needs the running renderer and so precedes Shutdown. Tests that never call
        // Load come through here as well, so UnloadModel has to accept hardware data that was
        // never filled.
        m_Render.UnloadModel(&m_HwData);
        m_Render.Shutdown();
    }
    // A failed assertion returns from Load only, and the calling test goes on. The mesh bytes are
    // local and gone afterwards, while the model bytes stay in m_Model for Hdr. A test that loads
    // a second time unloads the first model beforehand.
    void Load(const st::ModelDesc& d, const st::MeshDesc& md) {
        m_Model = st::BuildModel(d);
        ASSERT_TRUE(ValidateStudioModel(m_Model.data(), m_Model.size()));
        const std::vector<uint8_t> mesh = st::BuildMesh(md);
        ASSERT_TRUE(m_Render.LoadModel(Hdr(), m_Model.size(), mesh.data(), mesh.size(), &m_HwData));
    }
    // The pointer is worked out anew at each call, because Load replaces the bytes and an older
    // header pointer would dangle.
    studiohdr_t* Hdr() { return reinterpret_cast<studiohdr_t*>(m_Model.data()); }
    int Draw(int skin = 0, int modelIndex = 0, int bodyPart = 0, int flags = 0) {
        DrawModelInfo info;
        info.header = Hdr();
        info.hardwareData = &m_HwData;
        info.skin = skin;
        info.modelIndex = modelIndex;
        info.bodyPart = bodyPart;
        // A nonzero start value makes the check after the draw show that DrawModel itself wrote
        // the 0.
        info.outputs[0] = 5;
        const int triangles = m_Render.DrawModel(info, flags);
        EXPECT_EQ(info.outputs[0], 0);
        return triangles;
    }
    FakeMaterial* Material(const std::string& name) {
        bool found = false;
        return static_cast<FakeMaterial*>(m_Ms.FindMaterial(name.c_str(), &found, false));
    }

    // The fakes are declared before the renderer that holds pointers to them, so they are
    // destroyed after it.
    FakeMaterialSystem m_Ms;
    FakeHardware m_Hw;
    CStudioRender m_Render;
    studiohwdata_t m_HwData;
    std::vector<uint8_t> m_Model;
};

TEST_F(StudioDrawTest, TheSoftwarePathWritesSkinnedVerticesAndDrawsTheStrips) {
    m_Ms.AddMaterialFile("models/quad");
    Load(st::QuadModel(), st::QuadMesh());
    *m_Render.GetBoneToWorld(0) = Translation(10, 0, 0);
    m_Render.SetColorModulation(Vector(0.5f, 0.25f, 1));
    m_Render.SetAlphaModulation(0.75f);
    // The result is the triangle count: six indices make two.
    EXPECT_EQ(Draw(), 2);
    ASSERT_EQ(m_Ms.binds.size(), 1u);
    FakeMaterial* material = Material("models/quad");
    EXPECT_EQ(m_Ms.binds[0], material);
    EXPECT_EQ(material->alphaModulation, 0.75f);
    EXPECT_EQ(material->colorModulation[1], 0.25f);
    // Only the vertices come from the dynamic mesh; the indices still come from the strip group's
    // static mesh.
    EXPECT_EQ(m_Ms.lastIndexSource, m_HwData.lods[0].meshes[0].stripGroups[0].mesh);
    const FakeDynamicMesh& dyn = m_Ms.dynamicMesh;
    ASSERT_EQ(dyn.vertexCount, 4);
    // Corner (-1, -1, 0) is moved by the bone's 10 along x.
    EXPECT_EQ(dyn.Position(0), (std::array<float, 3>{9, -1, 0}));
    EXPECT_EQ(dyn.Position(2), (std::array<float, 3>{11, 1, 0}));
    // There are two floats to a vertex, so entry 4 is the u of vertex 2.
    EXPECT_EQ(dyn.texCoords[4], 1.0f);
    ASSERT_EQ(dyn.draws.size(), 1u);
    EXPECT_EQ(dyn.draws[0].primitive, MATERIAL_TRIANGLES);
    EXPECT_EQ(dyn.draws[0].indexCount, 6);
    EXPECT_EQ(m_Ms.pushes, 1);
    EXPECT_EQ(m_Ms.pops, 1);
    // The last recorded bone weight count is 0, so blending is off again for whatever is drawn
    // next.
    EXPECT_EQ(m_Ms.boneWeightCounts.back(), 0);
    // The vertices are in world space: the model matrix is the identity.
    EXPECT_EQ(m_Ms.Matrix(10).m[0][0], 1.0f);
    EXPECT_EQ(m_Ms.Matrix(10).m[3][0], 0.0f);
}

TEST_F(StudioDrawTest, BodyPartModelAndSkinRules) {
    st::ModelDesc d = st::QuadModel();
    d.textures = {"a", "b", "c", "d"};
    d.skins = {{0, 1, 2, 3}, {3, 2, 1, 0}};
    st::Model m = d.bodyParts[0].models[0];
    d.bodyParts[0].models.clear();
    for (int i = 0; i < 3; ++i) {
        // Model i uses material i, so the name of the bound material tells which model was picked.
        m.meshes[0].material = i;
        d.bodyParts[0].models.push_back(m);
    }
    st::MeshDesc md = st::QuadMesh();
    // The mesh file needs as many models in the body part as the model file, so the single one is
    // repeated to make three.
    md.bodyParts[0].models.resize(3, md.bodyParts[0].models[0]);
    for (const char* t : {"a", "b", "c", "d"}) m_Ms.AddMaterialFile(std::string("models/") + t);
    Load(d, md);
    struct Case {
        int skin, modelIndex, bodyPart;
        const char* material;  // null: nothing drawn
    };
    // Index -1 wraps to model 2. Skin 1 looks up material 0 in the second row, {3, 2, 1, 0}, and
    // gets texture 3, "d".
    const Case cases[] = {
        {0, 7, 0, "models/b"},   // 7 mod 3 = 1
        {0, -1, 0, "models/c"},  // a negative index counts from the end
        {1, 0, 0, "models/d"},   // skin family 1
        {2, 0, 0, "models/a"},   // skin at the family count: row 0
        {0, 2, -1, "models/c"},  // a negative body part draws body part 0
        {0, 0, 1, nullptr},      // no such body part
    };
    for (const Case& c : cases) {
        m_Ms.binds.clear();
        const int triangles = Draw(c.skin, c.modelIndex, c.bodyPart);
        if (c.material == nullptr) {
            EXPECT_EQ(triangles, 0);
            EXPECT_TRUE(m_Ms.binds.empty());
            continue;
        }
        EXPECT_EQ(triangles, 2);
        ASSERT_EQ(m_Ms.binds.size(), 1u);
        EXPECT_STREQ(m_Ms.binds[0]->GetName(), c.material) << c.skin << " " << c.modelIndex << " " << c.bodyPart;
    }
}

TEST_F(StudioDrawTest, AMouthMeshIsSkippedOnlyOnAModelWithMouths) {
    m_Ms.AddMaterialFile("models/quad");
    // The variable is set on the material object and outlasts the reload below, so the two rounds
    // differ only in the model's mouthBones.
    FakeMaterialVar& var = Material("models/quad")->vars["$clientShader"];
    var.type = MATERIAL_VAR_TYPE_STRING;
    var.text = "mouthshader";
    for (bool mouths : {true, false}) {
        st::ModelDesc d = st::QuadModel();
        if (mouths) d.mouthBones = {0};
        // Load refills m_HwData, so the previous round's data has to be released first. In the
        // first round nothing is loaded yet.
        m_Render.UnloadModel(&m_HwData);
        Load(d, st::QuadMesh());
        EXPECT_EQ(Draw(), mouths ? 0 : 2) << mouths;
    }
}

TEST_F(StudioDrawTest, TheHardwarePathLoadsBoneMatricesPerStrip) {
    st::ModelDesc d = st::QuadModel();
    d.bones.push_back(st::Bone());
    d.bones[1].parent = 0;
    st::MeshDesc md = st::QuadMesh();
    st::StripGroup& g = md.bodyParts[0].models[0].lods[0].meshes[0].groups[0];
    g.flags = STRIPGROUP_IS_HWSKINNED;
    st::Strip first, second;
    // Each strip draws one of the quad's two triangles, three indices, while both refer to all
    // four vertices.
    first.numIndices = 3;
    first.numVerts = 4;
    first.numBones = 2;
    // Each pair is a matrix slot and the bone to load into it.
    first.changes = {{0, 0}, {1, 1}};
    second = first;
    second.indexOffset = 3;
    second.changes = {{1, -1}, {0, 1}};  // the walk ends at the negative bone: no matrices, still drawn
    g.strips = {first, second};
    m_Ms.AddMaterialFile("models/quad");
    Load(d, md);
    *m_Render.GetBoneToWorld(0) = Translation(1, 2, 3);
    *m_Render.GetBoneToWorld(1) = Translation(4, 5, 6);
    // The statistics object is shared beyond this test, so the test compares differences and not
    // totals.
    const uint64_t changesBefore = m_Render.BoneStateChanges();
    const int statsBefore = GetStudioStats().GetCountedStat(STUDIO_STATS_MODEL_NUM_BONE_CHANGES);
    EXPECT_EQ(Draw(), 2);
    ASSERT_EQ(m_Ms.matrixLoads.size(), 2u);
    // Slot 0 is matrix 10 and slot 1 is matrix 11. The recorded matrices are transposed against
    // the bone matrices, so m[0][3] arrives as m[3][0].
    EXPECT_EQ(m_Ms.matrixLoads[0].first, 10);
    EXPECT_EQ(m_Ms.matrixLoads[0].second.m[3][0], 1.0f);  // translation in the fourth row
    EXPECT_EQ(m_Ms.matrixLoads[1].first, 11);
    EXPECT_EQ(m_Ms.matrixLoads[1].second.m[3][2], 6.0f);
    // Both changes come from the first strip; the second adds none because its first entry has a
    // negative bone.
    EXPECT_EQ(m_Render.BoneStateChanges() - changesBefore, 2u);
    EXPECT_EQ(GetStudioStats().GetCountedStat(STUDIO_STATS_MODEL_NUM_BONE_CHANGES) - statsBefore, 2);
    const FakeRenderMesh* mesh = static_cast<FakeRenderMesh*>(m_HwData.lods[0].meshes[0].stripGroups[0].mesh);
    ASSERT_EQ(mesh->draws.size(), 2u);
    EXPECT_EQ(mesh->draws[1], (std::array<int, 3>{MATERIAL_TRIANGLES, 3, 3}));
    // One entry of 2 for each strip, then 0 to switch blending off after the draw.
    EXPECT_EQ(m_Ms.boneWeightCounts, (std::vector<int>{2, 2, 0}));
    EXPECT_TRUE(m_Ms.dynamicMesh.draws.empty());
    // The static mesh carries the vertices the hardware skins: model space, slot 0 for bone 0, weight 1.
    ASSERT_TRUE(m_HwData.lods[0].meshes[0].stripGroups[0].hardwareVertices);
    // Positions take three floats a vertex, so entry 9 is the x of vertex 3. Bone indices take
    // four a vertex, which puts the same vertex at 12, and weights take three.
    EXPECT_EQ(mesh->positions[9], -1.0f);  // vertex 3 at (−1, 1, 0)
    EXPECT_EQ(mesh->positions[10], 1.0f);
    EXPECT_EQ(mesh->boneIndices[12], 0);
    EXPECT_EQ(mesh->weights[9], 1.0f);

    // A software-skinned material, or a vertex-lit one that asks for software lighting, takes the software path.
    Material("models/quad")->softwareSkinned = true;
    // The old matrix loads must go before they are checked for being empty. The model is not
    // loaded again, so the path is chosen at draw time, even for a group that has hardware
    // vertices.
    m_Ms.ClearDrawRecords();
    EXPECT_EQ(Draw(), 2);
    EXPECT_EQ(m_Ms.dynamicMesh.draws.size(), 2u);
    EXPECT_TRUE(m_Ms.matrixLoads.empty());
}

// Groups the hardware cannot skin are drawn by the software path instead.
TEST_F(StudioDrawTest, AGroupTheHardwareCannotSkinFallsBackToSoftware) {
    struct Case {
        const char* what;
        std::vector<std::pair<int, int>> first, second;
        int16_t bones;
    };
    // The quad's vertices hang on bone 0. In the first case that bone sits in slot 0 for one strip
    // and slot 1 for the next, but a stored vertex can name only one slot. In the second case slot
    // 0 holds bone 1 and bone 0 is never loaded. In the third case the strips ask for five
    // matrices.
    const Case cases[] = {
        {"a vertex moves to another slot", {{0, 0}}, {{0, 1}, {1, 0}}, 1},
        {"a bone without a slot", {{0, 1}}, {}, 1},
        {"more matrices than the device blends", {{0, 0}}, {}, 5},
    };
    m_Ms.AddMaterialFile("models/quad");
    for (const Case& c : cases) {
        st::ModelDesc d = st::QuadModel();
        d.bones.push_back(st::Bone());
        st::MeshDesc md = st::QuadMesh();
        st::StripGroup& g = md.bodyParts[0].models[0].lods[0].meshes[0].groups[0];
        g.flags = STRIPGROUP_IS_HWSKINNED;
        st::Strip a;
        a.numIndices = 3;
        a.numVerts = 4;
        a.numBones = c.bones;
        a.changes = c.first;
        st::Strip b = a;
        b.indexOffset = 3;
        b.changes = c.second;
        g.strips = {a, b};
        m_Render.UnloadModel(&m_HwData);
        Load(d, md);
        // The decision is made while loading, before anything is drawn.
        EXPECT_FALSE(m_HwData.lods[0].meshes[0].stripGroups[0].hardwareVertices) << c.what;
        m_Ms.ClearDrawRecords();
        EXPECT_EQ(Draw(), 2) << c.what;
        // The software path keeps the strips apart, one draw for each of the two.
        EXPECT_EQ(m_Ms.dynamicMesh.draws.size(), 2u) << c.what;
        EXPECT_TRUE(m_Ms.matrixLoads.empty()) << c.what;
    }
}

TEST_F(StudioDrawTest, SoftwareLightingWritesTheClampedLitColour) {
    m_Ms.AddMaterialFile("models/quad");
    Material("models/quad")->shaderFlags = 0x2 | 0x80;
    Load(st::QuadModel(), st::QuadMesh());
    SetIdentityMatrix3x4(*m_Render.GetBoneToWorld(0));
    // Only the +z face has colour, and the identity bone leaves the quad's normals on it. Green
    // becomes 0.6 × 255 = 153, and red has to be clamped before the conversion to a byte.
    const Vector cube[6] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {2, 0.6f, 0}, {0, 0, 0}};
    m_Render.SetAmbientLightColors(cube);
    EXPECT_EQ(Draw(), 2);
    const std::vector<unsigned char>& c = m_Ms.dynamicMesh.colors;
    EXPECT_EQ(c[0], 0);    // blue
    EXPECT_EQ(c[1], 153);  // green 0.6
    EXPECT_EQ(c[2], 255);  // red 2 clamped to 1
    EXPECT_EQ(c[3], 255);
}

TEST_F(StudioDrawTest, AScreenAlignedBoneFacesTheViewWithoutChangingItsBoneMatrix) {
    st::ModelDesc d = st::QuadModel();
    d.bones[0].flags |= BONE_SCREEN_ALIGN_SPHERE;
    m_Ms.AddMaterialFile("models/quad");
    Load(d, st::QuadMesh());
    *m_Render.GetBoneToWorld(0) = Translation(0, 0, 0);
    m_Render.SetViewState(Vector(0, 100, 0), Vector(1, 0, 0), Vector(0, 0, 1), Vector(0, -1, 0));
    Draw();
    // The bone's x axis turns towards the viewer on +y, its y axis to −x: corner (1, 1, 0) lands at (−1, 1, 0).
    EXPECT_NEAR(m_Ms.dynamicMesh.Position(2)[0], -1.0f, 1e-6f);
    EXPECT_NEAR(m_Ms.dynamicMesh.Position(2)[1], 1.0f, 1e-6f);
    // The aligned matrix is used for the draw only. If it were written back, this entry would be
    // 0.
    EXPECT_EQ(m_Render.GetBoneToWorld(0)->m[0][0], 1.0f);
}

TEST_F(StudioDrawTest, LightsAreClampedToTwentyAndToTheDeviceSlots) {
    std::vector<LightDesc_t> lights(25);
    for (size_t i = 0; i < lights.size(); ++i) {
        lights[i].type = 1;
        // The red value is the light's index, so a recorded slot shows which light went into it.
        lights[i].color = Vector(float(i), 0, 0);
        lights[i].linear = 1.0f;
    }
    // The return value is the number of device slots, not the number of lights kept, which is 20.
    EXPECT_EQ(m_Render.SetLocalLights(25, lights.data()), 8);
    EXPECT_EQ(m_Render.NumLocalLights(), 20);
    EXPECT_EQ(m_Render.LocalLight(19).flags, 2);
    ASSERT_EQ(m_Ms.lights.size(), 8u);  // never beyond the device's slots
    EXPECT_EQ(m_Ms.lights[7].first, 7);
    EXPECT_EQ(m_Ms.lights[7].second.color[0], 7.0f);

    m_Ms.lights.clear();
    m_Render.SetLocalLights(3, lights.data());
    // All eight slots are written even for three lights; otherwise lights from the previous call
    // would stay on.
    ASSERT_EQ(m_Ms.lights.size(), 8u);
    EXPECT_EQ(m_Ms.lights[2].second.type, 1);
    EXPECT_EQ(m_Ms.lights[3].second.type, 0);  // the remaining slots are switched off

    m_Hw.hardwareLighting = false;
    m_Ms.lights.clear();
    // Without hardware lighting no light reaches the device, but each slot is still switched off
    // and the result is still 8.
    EXPECT_EQ(m_Render.SetLocalLights(3, lights.data()), 8);
    ASSERT_EQ(m_Ms.lights.size(), 8u);
    for (const auto& l : m_Ms.lights) EXPECT_EQ(l.second.type, 0);
}

TEST_F(StudioDrawTest, AmbientLightGoesToTheCubeOrAsOneColourTimes1_4) {
    const Vector cube[6] = {{0.5f, 0.25f, 0}, {1, 1, 1}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
    m_Render.SetAmbientLightColors(cube);
    ASSERT_EQ(m_Ms.ambientCube.size(), 6u);
    EXPECT_EQ(m_Ms.ambientCube[1].y, 1.0f);
    // The colours passed in have three components, and the fourth is filled with 1.
    EXPECT_EQ(m_Ms.ambientCube[0].w, 1.0f);
    m_Hw.cubeMaps = false;
    m_Render.SetAmbientLightColors(cube);
    // Without cube maps only the first colour is used: 0.5 × 1.4 = 0.7 and 0.25 × 1.4 = 0.35. The
    // white second face has no influence.
    EXPECT_FLOAT_EQ(m_Ms.ambient[0], 0.7f);
    EXPECT_FLOAT_EQ(m_Ms.ambient[1], 0.35f);
    EXPECT_EQ(m_Render.GetNumAmbientLightSamples(), 6);
    EXPECT_EQ(m_Render.GetAmbientLightDirections()[3].y, -1.0f);
}

TEST_F(StudioDrawTest, AccurateTimingFlushesTwiceAndModelsWithoutDataDrawNothing) {
    m_Ms.AddMaterialFile("models/quad");
    Load(st::QuadModel(), st::QuadMesh());
    EXPECT_EQ(Draw(0, 0, 0, 0x10), 2);
    EXPECT_EQ(m_Ms.flushes, 2);
    // A default DrawModelInfo names no model, and the draw must return 0 triangles instead of
    // reading a header.
    DrawModelInfo empty;
    EXPECT_EQ(m_Render.DrawModel(empty, 0), 0);
}

}  // namespace
