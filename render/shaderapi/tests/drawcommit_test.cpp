// The draw-time commit: a material's passes each set a pending snapshot and commit it before the mesh draws the pass;
// the snapshot questions and the merged vertex format; clears; both ways of waiting for the hardware; the statistics
// read-back as the window grows; the constant-colour fallback on the builder's vertex colours.
#include <algorithm>
#include <bit>
#include <cstring>

#include "fakes/mesh_host.h"
#include "parts_fixture.h"
#include "stats/materialsystem_stats.h"

namespace {

using d3d9layer::CallRecord;

class DrawCommitTest : public CShaderAPIPartsTest {
protected:
    void Start() {
        ASSERT_TRUE(Init());
        ASSERT_TRUE(SetWindowedMode());
        CallRecord().Clear();
    }
};

// A mesh that records its passes and whether the shader API called it while drawing it.
class CPassRecordingMesh final : public IRenderMesh {
public:
    explicit CPassRecordingMesh(IShaderAPI* api) : m_API(api) {}
    void BeginPass() override { log.push_back(m_API->IsRenderingMesh() ? "BeginPass" : "BeginPass outside"); }
    void RenderPass() override {
        log.push_back("RenderPass");
        lightCombos.push_back(m_API->ComputeLightCombo());
    }
    VertexFormat GetVertexFormat() override { return VERTEX_POSITION; }
    bool HasColorMesh() override { return colorStream; }
    void GenerateLineLoopIndexBuffer(unsigned short*, int, int) override {}
    int NumVertices() override { return 0; }
    void SetPrimitiveType(int) override {}
    void DrawPrimitiveList(const MeshIndexRange*, int) override {}
    void Draw(int, int) override {}
    void SetColorMesh(IRenderMesh*) override {}
    void CopyToMeshBuilder(int, int, int, int, int, CMeshBuilder&) override {}
    void Spew(int, int, const MeshLockDesc&) override {}
    void CheckLockedData(int, int, int) override {}
    void MeshBuilderDone(CMeshBuilder&) override {}
    void SetVertexFormat(VertexFormat) override {}
    void SetMaterial(IMaterial*) override {}
    int GetPrimitiveType() override { return 0; }
    // Hands out the colour block of lockColor (4 bytes a vertex) and nothing else.
    int LockMesh(int, int, MeshLockDesc& desc) override {
        desc = MeshLockDesc{};
        desc.color = lockColor;
        desc.colorStride = 4;
        return 0;
    }
    void UnlockMesh(int, int, MeshLockDesc&) override {}
    void ModifyBegin(int, int, int, int, MeshLockDesc&) override {}
    void ModifyEnd() override {}
    void GenerateSequentialIndexBuffer(unsigned short*, int, int) override {}
    void GenerateQuadIndexBuffer(unsigned short*, int, int) override {}
    void GeneratePolygonIndexBuffer(unsigned short*, int, int) override {}
    void GenerateLineStripIndexBuffer(unsigned short*, int, int) override {}

    std::vector<std::string> log;
    std::vector<int> lightCombos;  // what the light combination was at each pass
    unsigned char* lockColor = nullptr;
    bool colorStream = false;

private:
    IShaderAPI* m_API;
};

TEST_F(DrawCommitTest, EachPassIsCommittedBeforeTheMeshDrawsIt) {
    Start();
    const StateSnapshot_t opaque = RecordPass([](CShadowStateDX8&) {});
    const StateSnapshot_t blended = RecordPass([](CShadowStateDX8& s) { s.EnableBlending(true); });
    const StateSnapshot_t tested = RecordPass([](CShadowStateDX8& s) { s.EnableAlphaTest(true); });
    m_Material.passes = {opaque, blended, tested};
    m_pAPI->BindMaterial(&m_Material);

    CPassRecordingMesh recording(m_pAPI.get());
    m_pAPI->DrawMesh(&recording);
    EXPECT_EQ(recording.log, (std::vector<std::string>{"BeginPass", "RenderPass", "BeginPass", "RenderPass",
                                                        "BeginPass", "RenderPass"}));
    EXPECT_FALSE(m_pAPI->IsRenderingMesh());
    EXPECT_EQ(CallRecord().Count("SetVertexDeclaration"), 1u);

    // Through a real mesh: three draws, each after its pass's state.
    CallRecord().Clear();
    DrawTriangle();
    const auto draws = Positions("DrawIndexedPrimitive");
    ASSERT_EQ(draws.size(), 3u);
    const auto blendOn = d3d9layer::CallRecord().Find("SetRenderState", {D3DRS_ALPHABLENDENABLE, TRUE});
    const auto testOn = d3d9layer::CallRecord().Find("SetRenderState", {D3DRS_ALPHATESTENABLE, TRUE});
    ASSERT_EQ(blendOn.size(), 1u);
    ASSERT_EQ(testOn.size(), 1u);
    const auto index = [](const d3d9layer::RecordedCall* call) {
        return static_cast<size_t>(call - CallRecord().Calls().data());
    };
    EXPECT_GT(index(blendOn[0]), draws[0]);
    EXPECT_LT(index(blendOn[0]), draws[1]);
    EXPECT_GT(index(testOn[0]), draws[1]);
    EXPECT_LT(index(testOn[0]), draws[2]);
    EXPECT_EQ(CallRecord().Count("SetVertexDeclaration"), 0u);  // the same declaration stays

    EXPECT_FALSE(m_pAPI->IsTranslucent(opaque));
    EXPECT_TRUE(m_pAPI->IsTranslucent(blended));
    EXPECT_TRUE(m_pAPI->IsAlphaTested(tested));
    EXPECT_FALSE(m_pAPI->SnapshotUsesShaders(opaque));
    EXPECT_FALSE(m_pAPI->IsTranslucent(999));  // an id the table does not hold
}

TEST_F(DrawCommitTest, NothingIsCommittedOnALostDeviceOrWhenDrawingIsSkipped) {
    Start();
    m_Material.passes = {RecordPass([](CShadowStateDX8&) {})};
    m_pAPI->BindMaterial(&m_Material);
    CPassRecordingMesh recording(m_pAPI.get());
    m_Services.config.skipRendering = true;
    m_pAPI->DrawMesh(&recording);
    EXPECT_TRUE(recording.log.empty());
    m_Services.config.skipRendering = false;

    d3d9layer::LoseDevice(m_pAPI->Device());
    m_pAPI->SwapBuffers();
    ASSERT_TRUE(m_pAPI->IsDeactivated());
    m_pAPI->DrawMesh(&recording);
    EXPECT_TRUE(recording.log.empty());  // neither BeginPass nor RenderPass
}

TEST_F(DrawCommitTest, ClearsTheViewportWithTheClearColour) {
    Start();
    m_pAPI->ClearColor3ub(255, 255, 255);
    m_pAPI->ClearBuffers(true, true, -1, -1);
    m_pAPI->ClearBuffers(true, false, 100, 100);
    const auto clears = CallRecord().Find("Clear");
    ASSERT_EQ(clears.size(), 2u);
    EXPECT_EQ(clears[0]->args[0], 0u);  // no rectangle
    EXPECT_EQ(clears[0]->args[1], uint32_t(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER));
    EXPECT_EQ(clears[0]->args[2], 0x0FFFFFFFu);  // white with alpha (0.3 + 0.59 + 0.11) × 255 / 16 = 15
    EXPECT_EQ(clears[1]->args[0], 1u);
    EXPECT_EQ((std::vector<uint32_t>(clears[1]->args.begin() + 1, clears[1]->args.begin() + 5)),
              (std::vector<uint32_t>{0, 0, 100, 100}));
    EXPECT_EQ(clears[1]->args[5], uint32_t(D3DCLEAR_TARGET));
    EXPECT_EQ(clears[1]->args[6], 0x0FFFFFFFu);
}

TEST_F(DrawCommitTest, VertexFormatOfSeveralPasses) {
    Start();
    const auto withFormat = [this](VertexFormat format) {
        const StateSnapshot_t base = RecordPass([](CShadowStateDX8&) {});
        ShadowStateSnapshot snapshot = m_pAPI->Parts()->Transitions().GetSnapshot(base);
        snapshot.vertexFormat = format;
        return m_pAPI->Parts()->Transitions().AddSnapshot(snapshot, ShadowShaderState{-1, -1, 0, 0});
    };
    const int sizes2[1] = {2};
    const int sizes3[2] = {3, 2};
    const StateSnapshot_t ids[2] = {withFormat(ComputeVertexFormat(VERTEX_POSITION, 1, sizes2, 2, 0)),
                                    withFormat(ComputeVertexFormat(VERTEX_NORMAL, 2, sizes3, 3, 0))};
    DropMessageCapture dropped;
    const VertexFormat merged = m_pAPI->ComputeVertexFormat(2, ids);
    EXPECT_EQ(BoneWeightCount(merged), 2);  // the first pass decides
    EXPECT_EQ(TexCoordCount(merged), 2);
    EXPECT_EQ(TexCoordSize(merged, 0), 2);
    EXPECT_EQ(TexCoordSize(merged, 1), 2);
    EXPECT_EQ(merged & (VERTEX_POSITION | VERTEX_NORMAL), VertexFormat(VERTEX_POSITION | VERTEX_NORMAL));
    EXPECT_EQ(dropped.Messages(),
              (std::vector<std::string>{"Encountered a material with two passes that use different numbers of bones!\n",
                                        "Encountered a material with two passes that use different texture coord "
                                        "sizes!\n"}));
    EXPECT_EQ(m_pAPI->ComputeVertexFormat(0, ids), 0u);
    EXPECT_EQ(m_pAPI->ComputeVertexFormat(1, ids + 1), m_pAPI->Parts()->Transitions().GetSnapshot(ids[1]).vertexFormat);
    EXPECT_EQ(m_pAPI->ComputeVertexUsage(2, ids), ComputeVertexUsage(merged));
}

TEST_F(DrawCommitTest, HardwareSyncWaitsOnTheEventQuery) {
    Start();
    d3d9layer::SetQueryPendingPolls(3);
    m_pAPI->ForceHardwareSync();  // the query issued at creation
    m_pAPI->ForceHardwareSync();
    d3d9layer::SetQueryPendingPolls(0);
    // The second waits through the three pending answers of the query the first issued.
    size_t pending = 0;
    for (const d3d9layer::RecordedCall* call : CallRecord().Find("Query::GetData")) pending += call->result == S_FALSE;
    EXPECT_EQ(pending, 3u) << CallRecord().Format();
    EXPECT_EQ(CallRecord().Count("Query::GetData"), 5u);
    EXPECT_EQ(CallRecord().Count("Query::Issue"), 2u);
    EXPECT_EQ(CallRecord().Count("Surface::LockRect"), 0u);
}

TEST_F(DrawCommitTest, HardwareSyncWithoutEventQueriesReadsFourPixels) {
    UseProfile("dx7", [](d3d9layer::CapabilityProfile& p) { p.eventQuery = false; });
    Start();
    ASSERT_EQ(m_pAPI->EventQuery(), nullptr);
    m_pAPI->ForceHardwareSync();
    const auto locks = CallRecord().Find("Surface::LockRect");
    ASSERT_EQ(locks.size(), 1u) << CallRecord().Format();
    EXPECT_NE(locks[0]->args.back() & D3DLOCK_READONLY, 0u);
    EXPECT_EQ(CallRecord().Count("Surface::UnlockRect"), 1u);
    EXPECT_EQ(CallRecord().Count("GetRenderTarget"), 1u);
}

// The sum walks every pixel of the window: a buffer sized for the first window would be read past its end (the
// sanitizer build reports it).
TEST_F(DrawCommitTest, StatisticsReadBackFollowsAGrowingWindow) {
    Start();
    d3d9layer::SetWindowClientSize(m_Window, 320, 240);
    m_pAPI->ReadBackBufferForStats();
    d3d9layer::SetWindowClientSize(m_Window, 640, 480);  // larger than the window the first read saw
    m_pAPI->ReadBackBufferForStats();
    d3d9layer::SetWindowClientSize(m_Window, 1280, 960);  // past the render target: only the target is read
    m_pAPI->ReadBackBufferForStats();
}

TEST_F(DrawCommitTest, ConstantColourFallbackScalesTheVertexColours) {
    Start();
    const StateSnapshot_t id = RecordPass([](CShadowStateDX8&) {});
    ShadowStateSnapshot snapshot = m_pAPI->Parts()->Transitions().GetSnapshot(id);
    snapshot.constantColorNoFreeStage = 1;
    m_pAPI->Parts()->Transitions().UseSnapshot(
        m_pAPI->Parts()->Transitions().AddSnapshot(snapshot, ShadowShaderState{-1, -1, 0, 0}));

    unsigned char colors[2][4];
    CPassRecordingMesh mesh(m_pAPI.get());
    mesh.lockColor = colors[0];
    CMeshBuilder& builder = *m_pAPI->GetMeshBuilder();
    builder.Begin(&mesh, MATERIAL_POINTS, 2, 0);
    builder.NextVertex();
    builder.NextVertex();
    const struct {
        unsigned char r, g, b, a;
        unsigned char expected[2][4];
    } cases[] = {
        {128, 128, 128, 255, {{100, 50, 25, 255}, {128, 128, 128, 128}}},  // grey halves every channel
        {255, 0, 0, 255, {{200, 0, 0, 255}, {255, 0, 0, 128}}},            // red keeps byte 0 only
    };
    for (const auto& c : cases) {
        unsigned char data[2][4] = {{200, 100, 50, 255}, {255, 255, 255, 128}};
        std::memcpy(colors, data, sizeof colors);
        m_pAPI->Color4ub(c.r, c.g, c.b, c.a);
        m_pAPI->ApplyPendingTransition();
        EXPECT_EQ(std::memcmp(colors, c.expected, sizeof colors), 0)
            << int(colors[0][0]) << " " << int(colors[0][1]) << " " << int(colors[0][2]) << " " << int(colors[0][3]);
    }
    builder.color = nullptr;
}

// How many times each transform reached the device (the record's first argument is the transform type).
size_t TransformsSent(D3DTRANSFORMSTATETYPE type) {
    return d3d9layer::CallRecord().Find("SetTransform", {uint32_t(type)}).size();
}

ShaderLightDesc DirectionalLight() {
    ShaderLightDesc light{};
    light.type = 2;
    light.color[0] = light.color[1] = light.color[2] = 1.0f;
    light.direction[2] = -1.0f;
    return light;
}

// The fixed-function path: one draw of a two-pass lit material sends the view, projection and world matrix once, the
// light once and the enabled clip plane once; a second draw with nothing changed sends none of them.
TEST_F(DrawCommitTest, ADrawCommitsTransformsLightsAndClipPlanesOnce) {
    Start();
    m_Material.passes = {RecordPass([](CShadowStateDX8&) {}),
                         RecordPass([](CShadowStateDX8& s) { s.EnableBlending(true); })};
    m_Material.lit = true;
    m_pAPI->BindMaterial(&m_Material);
    m_pAPI->SetLight(0, DirectionalLight());
    const float plane[4] = {0.0f, 0.0f, 1.0f, -2.0f};
    m_pAPI->SetClipPlane(0, plane);
    m_pAPI->EnableClipPlane(0, true);
    m_pAPI->MatrixMode(CTransformsDX8::kModeModel);
    m_pAPI->Translate(1.0f, 2.0f, 3.0f);
    CallRecord().Clear();

    CPassRecordingMesh mesh(m_pAPI.get());
    m_pAPI->DrawMesh(&mesh);
    EXPECT_EQ(TransformsSent(D3DTS_VIEW), 1u) << CallRecord().Format();
    EXPECT_EQ(TransformsSent(D3DTS_PROJECTION), 1u);
    EXPECT_EQ(TransformsSent(D3DTS_WORLDMATRIX(0)), 1u);
    EXPECT_EQ(CallRecord().Find("LightEnable", {0u, uint32_t(TRUE)}).size(), 1u);
    EXPECT_EQ(CallRecord().Count("SetLight"), 1u);
    EXPECT_EQ(CallRecord().Count("SetClipPlane"), 1u);
    EXPECT_EQ(CallRecord().Count("SetVertexShaderConstantF"), 0u);  // not the shader path

    CallRecord().Clear();
    m_pAPI->DrawMesh(&mesh);
    EXPECT_EQ(CallRecord().Count("SetTransform"), 0u) << CallRecord().Format();
    EXPECT_EQ(CallRecord().Count("SetLight"), 0u);
    EXPECT_EQ(CallRecord().Count("LightEnable"), 0u);
    EXPECT_EQ(CallRecord().Count("SetClipPlane"), 0u);

    // An unlit material leaves the lights alone; the changed world matrix still goes.
    m_Material.lit = false;
    m_pAPI->SetLight(0, DirectionalLight());
    m_pAPI->Translate(1.0f, 0.0f, 0.0f);
    CallRecord().Clear();
    m_pAPI->DrawMesh(&mesh);
    EXPECT_EQ(TransformsSent(D3DTS_WORLDMATRIX(0)), 1u);
    EXPECT_EQ(CallRecord().Count("SetLight"), 0u);
}

// The shader path: a material whose vertex format asks for vertex shaders gets the transform registers (view-projection
// 8, model-view 12, model-view-projection 4, model rows 42) and not the view or world SetTransform; a device without
// shaders keeps no register cache, so nothing is loaded there.
class ShaderPathCommitTest : public DrawCommitTest, public ::testing::WithParamInterface<std::pair<const char*, bool>> {
};

TEST_P(ShaderPathCommitTest, AVertexShaderMaterialGetsTheTransformRegisters) {
    const auto [profile, allRegisters] = GetParam();
    UseProfile(profile, [](d3d9layer::CapabilityProfile&) {});
    Start();
    m_Material.format = VERTEX_POSITION | VERTEX_FORMAT_VERTEX_SHADER;
    m_Material.passes = {RecordPass([](CShadowStateDX8&) {})};
    m_pAPI->BindMaterial(&m_Material);
    m_pAPI->MatrixMode(CTransformsDX8::kModeModel);
    m_pAPI->Translate(1.0f, 2.0f, 3.0f);
    CallRecord().Clear();
    CPassRecordingMesh mesh(m_pAPI.get());
    m_pAPI->DrawMesh(&mesh);
    // The pass's snapshot is a fixed-function one: only its projection goes through SetTransform.
    EXPECT_EQ(TransformsSent(D3DTS_VIEW), 0u) << CallRecord().Format();
    EXPECT_EQ(TransformsSent(D3DTS_WORLDMATRIX(0)), 0u);
    const auto registers = [](uint32_t first) { return CallRecord().Find("SetVertexShaderConstantF", {first}).size(); };
    EXPECT_EQ(registers(42), allRegisters ? 1u : 0u) << CallRecord().Format();
    EXPECT_EQ(registers(8), allRegisters ? 1u : 0u);
    EXPECT_EQ(registers(12), allRegisters ? 1u : 0u);
    EXPECT_EQ(registers(4), allRegisters ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Profiles, ShaderPathCommitTest,
                         ::testing::Values(std::pair<const char*, bool>{"sm20", true},
                                           std::pair<const char*, bool>{"dx7", false}));

// A device without depth bias draws a decal pass through the offset projection: the projection goes again for the
// decal pass and once more for the plain pass after it, each time the depth-bias state of the snapshot changes.
TEST_F(DrawCommitTest, DepthBiasWithoutTheCapabilityGoesThroughTheProjection) {
    UseProfile("dx7", [](d3d9layer::CapabilityProfile& p) {
        p.caps.RasterCaps &= ~DWORD(D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS);
    });
    Start();
    const StateSnapshot_t plain = RecordPass([](CShadowStateDX8&) {});
    const StateSnapshot_t decal = RecordPass([](CShadowStateDX8& s) { s.EnablePolyOffset(true); });
    m_Material.passes = {plain, decal, plain};
    m_pAPI->BindMaterial(&m_Material);
    CallRecord().Clear();
    CPassRecordingMesh mesh(m_pAPI.get());
    m_pAPI->DrawMesh(&mesh);
    const auto projections = CallRecord().Find("SetTransform", {uint32_t(D3DTS_PROJECTION)});
    ASSERT_EQ(projections.size(), 3u) << CallRecord().Format();
    EXPECT_NE(projections[0]->args, projections[1]->args);  // the offset projection
    EXPECT_EQ(projections[0]->args, projections[2]->args);
}

// The height clip reaches the projection of the next draw: clipping below or above a height sends a clipped
// projection, turning it off sends the plain one again.
TEST_F(DrawCommitTest, TheHeightClipChangesTheNextDrawsProjection) {
    Start();
    m_Material.passes = {RecordPass([](CShadowStateDX8&) {})};
    m_pAPI->BindMaterial(&m_Material);
    m_pAPI->MatrixMode(CTransformsDX8::kModeProjection);
    m_pAPI->PerspectiveX(90.0, 4.0 / 3.0, 1.0, 100.0);
    CPassRecordingMesh mesh(m_pAPI.get());
    const auto drawnProjection = [&] {
        CallRecord().Clear();
        m_pAPI->DrawMesh(&mesh);
        const auto sent = CallRecord().Find("SetTransform", {uint32_t(D3DTS_PROJECTION)});
        return sent.size() == 1 ? sent[0]->args : std::vector<uint32_t>{};
    };
    const std::vector<uint32_t> plain = drawnProjection();
    ASSERT_FALSE(plain.empty());
    m_pAPI->SetHeightClipZ(10.0f);
    m_pAPI->SetHeightClipMode(1);
    const std::vector<uint32_t> below = drawnProjection();
    m_pAPI->SetHeightClipMode(2);
    const std::vector<uint32_t> above = drawnProjection();
    m_pAPI->SetHeightClipMode(0);
    const std::vector<uint32_t> off = drawnProjection();
    EXPECT_FALSE(below.empty());
    EXPECT_NE(below, plain);
    EXPECT_FALSE(above.empty());
    EXPECT_NE(above, below);
    EXPECT_EQ(off, plain);
}

// Skinning on the shader path: every bone matrix the registers hold goes as its transposed first three rows from
// register 42 on, forced (again when nothing changed), and is counted; without bones nothing goes.
TEST_F(DrawCommitTest, SkinningMatricesOfAVertexShaderMaterialGoToTheRegisters) {
    UseProfile("sm20", [](d3d9layer::CapabilityProfile&) {});
    Start();
    m_Material.format = VERTEX_POSITION | VERTEX_FORMAT_VERTEX_SHADER | (2 << 9);
    m_pAPI->BindMaterial(&m_Material);
    m_pAPI->MatrixMode(CTransformsDX8::kModeModel + 1);
    m_pAPI->Translate(4.0f, 5.0f, 6.0f);
    CallRecord().Clear();
    m_pAPI->SetSkinningMatrices();
    EXPECT_EQ(CallRecord().Count("SetVertexShaderConstantF"), 0u);  // no bones yet

    m_pAPI->SetNumBoneWeights(2);
    const int matrices = std::min(m_pAPI->MaxVertexShaderBlendMatrices(), 16);
    ASSERT_GT(matrices, 1);
    CMaterialSystemStats& stats = GetMaterialSystemStats();
    stats.SetCurrentCategory(MATERIAL_SYSTEM_STATS_OTHER);
    const int64_t before = stats.GetCountedStatTotal(MATERIAL_SYSTEM_STATS_VERTEX_TRANSFORM);
    for (int round = 0; round < 2; ++round) {
        CallRecord().Clear();
        m_pAPI->SetSkinningMatrices();
        EXPECT_EQ(CallRecord().Count("SetVertexShaderConstantF"), static_cast<size_t>(matrices))
            << CallRecord().Format();
        EXPECT_EQ(CallRecord().Count("SetTransform"), 0u);
        const auto bone1 = CallRecord().Find("SetVertexShaderConstantF", {45u});
        ASSERT_EQ(bone1.size(), 1u);
        // Rows of the transposed translation: (1 0 0 4), (0 1 0 5), (0 0 1 6).
        const float expected[12] = {1, 0, 0, 4, 0, 1, 0, 5, 0, 0, 1, 6};
        ASSERT_GE(bone1[0]->args.size(), 14u);  // (first register, count, the floats)
        for (int i = 0; i < 12; ++i) EXPECT_EQ(bone1[0]->args[2 + i], std::bit_cast<uint32_t>(expected[i])) << i;
    }
    EXPECT_EQ(stats.GetCountedStatTotal(MATERIAL_SYSTEM_STATS_VERTEX_TRANSFORM) - before, 2 * matrices);
}

// Skinning on the fixed-function path: the bone matrices after the model matrix go as device world matrices, each once
// until it changes again.
TEST_F(DrawCommitTest, SkinningMatricesOfAFixedFunctionMaterialGoAsWorldMatrices) {
    UseProfile("dx7", [](d3d9layer::CapabilityProfile& p) { p.caps.MaxVertexBlendMatrices = 4; });
    Start();
    m_Material.format = VERTEX_POSITION | (3 << 9);
    m_pAPI->BindMaterial(&m_Material);
    ASSERT_EQ(m_pAPI->MaxBlendMatrices(), 4);
    m_pAPI->SetNumBoneWeights(3);
    CallRecord().Clear();
    m_pAPI->SetSkinningMatrices();
    EXPECT_EQ(TransformsSent(D3DTS_WORLDMATRIX(0)), 0u) << CallRecord().Format();  // the model matrix goes at draw
    for (int i = 1; i < 4; ++i) EXPECT_EQ(TransformsSent(D3DTS_WORLDMATRIX(i)), 1u) << i;
    EXPECT_EQ(TransformsSent(D3DTS_WORLDMATRIX(4)), 0u);
    EXPECT_EQ(CallRecord().Count("SetVertexShaderConstantF"), 0u);

    m_pAPI->MatrixMode(CTransformsDX8::kModeModel + 2);
    m_pAPI->Translate(1.0f, 0.0f, 0.0f);
    CallRecord().Clear();
    m_pAPI->SetSkinningMatrices();
    EXPECT_EQ(CallRecord().Count("SetTransform"), 1u) << CallRecord().Format();
    EXPECT_EQ(TransformsSent(D3DTS_WORLDMATRIX(2)), 1u);
}

// A new bone count sets the device's vertex blend when the current snapshot blends, and turns it off when it does not.
TEST_F(DrawCommitTest, TheBoneCountDrivesTheVertexBlendOfABlendingSnapshot) {
    Start();
    const StateSnapshot_t blending = RecordPass([](CShadowStateDX8& s) { s.EnableVertexBlend(true); });
    const StateSnapshot_t plain = RecordPass([](CShadowStateDX8& s) { s.EnableVertexBlend(false); });
    m_Material.passes = {blending};
    m_pAPI->BindMaterial(&m_Material);
    CPassRecordingMesh mesh(m_pAPI.get());
    m_pAPI->DrawMesh(&mesh);  // the blending snapshot is now current
    CallRecord().Clear();
    m_pAPI->SetNumBoneWeights(3);
    EXPECT_EQ(CallRecord().Find("SetRenderState", {D3DRS_VERTEXBLEND, D3DVBF_2WEIGHTS}).size(), 1u)
        << CallRecord().Format();
    EXPECT_EQ(CallRecord().Find("SetRenderState", {D3DRS_NORMALIZENORMALS, TRUE}).size(), 1u);
    CallRecord().Clear();
    m_pAPI->SetNumBoneWeights(3);  // unchanged: nothing
    EXPECT_EQ(CallRecord().Count("SetRenderState"), 0u);

    m_Material.passes = {plain};
    m_pAPI->DrawMesh(&mesh);
    m_pAPI->SetNumBoneWeights(2);
    EXPECT_EQ(m_pAPI->GetCurrentNumBones(), 2);
    CallRecord().Clear();
    m_pAPI->SetNumBoneWeights(4);
    EXPECT_EQ(CallRecord().Find("SetRenderState", {D3DRS_VERTEXBLEND, D3DVBF_3WEIGHTS}).size(), 0u)
        << CallRecord().Format();
}

// The light combination counts the colour stream of the mesh being drawn: the same lights select the combination ten
// rows further on while a mesh with a colour stream draws, and the plain one outside the draw.
TEST_F(DrawCommitTest, TheLightCombinationSeesTheColourStreamOfTheMeshBeingDrawn) {
    Start();
    m_Material.passes = {RecordPass([](CShadowStateDX8&) {})};
    m_Material.lit = true;
    m_Material.format = VERTEX_POSITION | VERTEX_FORMAT_VERTEX_SHADER;
    m_pAPI->BindMaterial(&m_Material);
    m_pAPI->SetLight(0, DirectionalLight());
    CPassRecordingMesh plain(m_pAPI.get());
    m_pAPI->DrawMesh(&plain);  // sorts the lights: one directional
    EXPECT_EQ(m_pAPI->ComputeLightCombo(), 5);

    CPassRecordingMesh coloured(m_pAPI.get());
    coloured.colorStream = true;
    m_pAPI->DrawMesh(&coloured);
    EXPECT_EQ(coloured.lightCombos, (std::vector<int>{15}));
    m_pAPI->DrawMesh(&plain);
    EXPECT_EQ(plain.lightCombos, (std::vector<int>{5, 5}));
    EXPECT_EQ(m_pAPI->ComputeLightCombo(), 5);
}

// A flush of the buffered primitives leaves the caller's matrix mode: a texture transform set after it still goes to
// its stage.
TEST_F(DrawCommitTest, AFlushKeepsTheMatrixMode) {
    Start();
    m_pAPI->MatrixMode(3);  // texture transform of stage 1
    m_pAPI->FlushBufferedPrimitives();
    CallRecord().Clear();
    m_pAPI->Translate(0.5f, 0.0f, 0.0f);
    EXPECT_EQ(TransformsSent(D3DTS_TEXTURE1), 1u) << CallRecord().Format();
}

}  // namespace

namespace {

// On the recording stand-ins: which calls flush the buffered primitives.
class DrawFlushTest : public CShaderAPITest {
protected:
    static long Flushes() { return std::count(EventLog().begin(), EventLog().end(), "MeshFlush"); }
};

TEST_F(DrawFlushTest, OnlyChangesFlushTheBufferedPrimitives) {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    EventLog().clear();
    FakeMeshMaterial a, b;
    m_pAPI->BindMaterial(&a);
    m_pAPI->BindMaterial(&a);  // already bound: no flush
    EXPECT_EQ(Flushes(), 1);
    m_pAPI->BindMaterial(&b);
    EXPECT_EQ(Flushes(), 2);
    EXPECT_EQ(m_pAPI->GetBoundMaterial(), &b);

    m_pAPI->PointSize(3.0f);
    m_pAPI->PointSize(3.0f);
    m_pAPI->CullMode(1);
    m_pAPI->CullMode(1);
    m_pAPI->FogEnd(20.0f);
    m_pAPI->FogEnd(20.0f);
    EXPECT_EQ(Flushes(), 5);
}

}  // namespace
