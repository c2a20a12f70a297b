// The render-state cache: repeats filtered on the requested value and on the device word, nothing sent to a lost
// device, the fog modes and fog constants, culling against the current snapshot, vertex blending, depth bias, the
// shader-constant caches and the order of the reset's defaults.
#include <cstring>

#include "fakes/mesh_host.h"
#include "parts_fixture.h"

namespace {

using d3d9layer::CallRecord;
using d3d9layer::FloatBits;

// Shared set-up for these tests. They call the API's setters, then check two things: the recorded
// calls, which show what was sent and how often, and the device's own state, which shows what
// arrived. A filtered repeat shows up only in the first.
class RenderStateTest : public CShaderAPIPartsTest {
protected:
    // A device of the profile (shader model 2.0: constant caches and shader fog) cleared of its set-up calls.
    void Start(const char* profile = "sm20") {
        // m_Edit runs while the profile is being prepared, before Init creates the device, so a
        // test that needs other capabilities has to assign it before calling Start.
        UseProfile(profile, [this](d3d9layer::CapabilityProfile& p) { m_Edit(p); });
        ASSERT_TRUE(Init());
        ASSERT_TRUE(SetWindowedMode());
        CallRecord().Clear();
    }
    // The filter names only the leading argument, so calls for this state count whatever value
    // they carried.
    static size_t StateCalls(D3DRENDERSTATETYPE state) { return CallRecord().Count("SetRenderState", {state}); }
    // Reads the value from the device layer and not from the API's cache, so a value that was only
    // remembered does not pass for one that was sent.
    DWORD DeviceState(D3DRENDERSTATETYPE state) { return d3d9layer::GetRenderStateValue(m_pAPI->Device(), state); }
    // The floats of the last vertex-constant call that set register reg.
    static std::vector<float> LastVertexConstant(uint32_t reg) {
        std::vector<float> out;
        // Only calls that start at reg are found; a longer range that starts lower and runs over
        // reg is not. With no such call the result is empty, so a comparison with expected floats
        // fails.
        const auto calls = CallRecord().Find("SetVertexShaderConstantF", {reg});
        if (calls.empty()) return out;
        // Arguments 0 and 1 are the start register and the register count, so the first register's
        // four floats are arguments 2 to 5.
        for (size_t i = 2; i < 6 && i < calls.back()->args.size(); ++i) {
            float value;
            // The record keeps each float as its 32-bit pattern, so the bits are copied back; a
            // numeric conversion would give a different value.
            std::memcpy(&value, &calls.back()->args[i], 4);
            out.push_back(value);
        }
        return out;
    }
    // A snapshot stored with a vertex shader handle, as a shader pass records it.
    StateSnapshot_t ShaderSnapshot() {
        // Shadow state is shared, so it goes back to the defaults first, and the aggregate is
        // computed before the snapshot is read. The snapshot is only stored here; the caller makes
        // it pending.
        GetShadowStateDX8().SetDefaultState();
        GetShadowStateDX8().ComputeAggregateShadowState();
        return m_pAPI->Parts()->Transitions().AddSnapshot(GetShadowStateDX8().GetCurrentSnapshot(),
                                                           ShadowShaderState{0, -1, 0, 0});
    }
    // Records a pass that differs from the defaults only in culling and makes it the current
    // snapshot, which is what CullMode is measured against.
    void UseCulling(bool culling) {
        const StateSnapshot_t id = RecordPass([culling](CShadowStateDX8& s) { s.EnableCulling(culling); });
        m_pAPI->Parts()->Transitions().UseSnapshot(id);
    }

    std::function<void(d3d9layer::CapabilityProfile&)> m_Edit = [](d3d9layer::CapabilityProfile&) {};
};

TEST_F(RenderStateTest, RepeatsAreFilteredAndALostDeviceGetsNothing) {
    Start();
    m_pAPI->Color3ub(255, 0, 0);
    m_pAPI->Color3ub(255, 0, 0);
    m_pAPI->Color4f(1.0f, 0.0f, 0.0f, 1.0f);  // the same colour by another setter
    // The two counts work together: this one finds opaque red sent once, the next shows that no
    // other value was sent for the state.
    EXPECT_EQ(CallRecord().Count("SetRenderState", {D3DRS_TEXTUREFACTOR, 0xFFFF0000u}), 1u);
    EXPECT_EQ(StateCalls(D3DRS_TEXTUREFACTOR), 1u);
    m_pAPI->Color3f(0.5f, 0.25f, 2.0f);  // (int)(v × 255) keeps its low 8 bits: 2 × 255 = 510 → 0xFE
    // The remaining channels are cut, not rounded: 0.5 × 255 = 127.5 gives 0x7F and 0.25 × 255 =
    // 63.75 gives 0x3F. Color3f supplies the alpha of 0xFF.
    EXPECT_EQ(DeviceState(D3DRS_TEXTUREFACTOR), 0xFF7F3FFEu);

    m_pAPI->ShadeMode(1);
    m_pAPI->ShadeMode(7);
    EXPECT_EQ(CallRecord().Count("SetRenderState", {D3DRS_SHADEMODE}), 0u);  // the reset left it smooth already
    m_pAPI->ShadeMode(0);
    m_pAPI->ShadeMode(0);
    EXPECT_EQ(CallRecord().Count("SetRenderState", {D3DRS_SHADEMODE}), 1u);
    EXPECT_EQ(DeviceState(D3DRS_SHADEMODE), uint32_t(D3DSHADE_FLAT));

    // Losing the device is not enough by itself: the test goes through SwapBuffers before it
    // expects the API to be deactivated.
    d3d9layer::LoseDevice(m_pAPI->Device());
    m_pAPI->SwapBuffers();
    ASSERT_TRUE(m_pAPI->IsDeactivated());
    CallRecord().Clear();
    m_pAPI->Color3ub(0, 255, 0);
    m_pAPI->PointSize(4.0f);
    m_pAPI->FogColor3ub(1, 2, 3);
    EXPECT_EQ(CallRecord().Count("SetRenderState"), 0u);
    // The colour from before the loss is still there, so the green request did not reach the
    // device by some other path either.
    EXPECT_EQ(DeviceState(D3DRS_TEXTUREFACTOR), 0xFF7F3FFEu);
}

TEST_F(RenderStateTest, CullModeIsSentOnlyWhereTheSnapshotCulls) {
    Start();
    UseCulling(false);
    // The requested mode is remembered although nothing culls. GetCurrentCullMode reports the mode
    // in effect, so it answers NONE until a culling snapshot is used.
    m_pAPI->CullMode(1);
    EXPECT_EQ(DeviceState(D3DRS_CULLMODE), uint32_t(D3DCULL_NONE));
    EXPECT_EQ(m_pAPI->GetCurrentCullMode(), D3DCULL_NONE);
    UseCulling(true);
    EXPECT_EQ(DeviceState(D3DRS_CULLMODE), uint32_t(D3DCULL_CW));  // the transition applies the stored mode
    EXPECT_EQ(m_pAPI->GetCurrentCullMode(), D3DCULL_CW);

    DropMessageCapture dropped;
    // An invalid mode is reported and dropped, and the mode in effect stays as it was.
    m_pAPI->CullMode(7);
    EXPECT_EQ(dropped.Messages(), std::vector<std::string>{"CullMode: invalid cullMode\n"});
    EXPECT_EQ(m_pAPI->GetCurrentCullMode(), D3DCULL_CW);
}

TEST_F(RenderStateTest, FogModeOnShaderAndFixedFunctionPasses) {
    Start();
    const StateSnapshot_t shader = ShaderSnapshot();
    ASSERT_TRUE(m_pAPI->SnapshotUsesShaders(shader));
    // FogMode looks at the pending snapshot, which is why this one is never put to use on the
    // device. With a vertex shader the fixed-function vertex fog stays at NONE while fog itself is
    // enabled.
    m_pAPI->SetPendingSnapshot(shader);
    m_pAPI->FogMode(2);
    EXPECT_EQ(DeviceState(D3DRS_FOGENABLE), 1u);
    EXPECT_EQ(DeviceState(D3DRS_FOGVERTEXMODE), uint32_t(D3DFOG_NONE));
    EXPECT_EQ(m_pAPI->GetVertexFogMode(), D3DFOG_NONE);

    // The same request under a snapshot without shaders has to give linear vertex fog, so an equal
    // mode number alone must not filter it out.
    m_pAPI->SetPendingSnapshot(RecordPass([](CShadowStateDX8&) {}));
    m_pAPI->FogMode(2);
    EXPECT_EQ(DeviceState(D3DRS_FOGENABLE), 1u);
    EXPECT_EQ(DeviceState(D3DRS_FOGVERTEXMODE), uint32_t(D3DFOG_LINEAR));
    m_pAPI->FogMode(5);
    EXPECT_EQ(DeviceState(D3DRS_FOGENABLE), 0u);
    EXPECT_EQ(DeviceState(D3DRS_FOGVERTEXMODE), uint32_t(D3DFOG_NONE));
}

TEST_F(RenderStateTest, FogConstantsAndRegisters) {
    Start();
    m_pAPI->FogEnd(10.0f);
    m_pAPI->FogStart(10.0f);  // an empty range scales by 1, not by a division by zero
    // The last component is the scale 1 / (end − start), replaced by 1 for the empty range, and
    // the first is end × scale = 10 × 1. The third is the clip height, here still the value from
    // before SetHeightClipZ.
    EXPECT_EQ(LastVertexConstant(16), (std::vector<float>{10.0f, 1.0f, 32768.0f, 1.0f}));
    EXPECT_EQ(DeviceState(D3DRS_FOGSTART), FloatBits(10.0f));
    EXPECT_EQ(m_pAPI->GetFogStart(), 10.0f);

    m_pAPI->FogStart(0.0f);
    m_pAPI->FogEnd(100.0f);
    m_pAPI->FogMaxDensity(0.75f);
    m_pAPI->SetHeightClipZ(50.0f);
    m_pAPI->SetHeightClipMode(1);
    // The range is now 100 − 0, so the scale is 0.01 and the first component is 100 × 0.01 = 1.
    // The third has taken the new clip height.
    EXPECT_EQ(LastVertexConstant(16), (std::vector<float>{1.0f, 1.0f, 50.0f, 0.01f}));
    // Mode 1 stores a sign of −1 and the height multiplied by it, −50.
    EXPECT_EQ(LastVertexConstant(37), (std::vector<float>{-1.0f, -50.0f, 0.0f, 0.0f}));
    const std::vector<float> eye = LastVertexConstant(2);
    ASSERT_EQ(eye.size(), 4u);
    // The maximum fog density travels in the fourth component of the eye register, so changing it
    // has to send that register again.
    EXPECT_EQ(eye[3], 0.75f);

    CallRecord().Clear();
    m_pAPI->FogEnd(100.0f);  // unchanged: no device call at all
    m_pAPI->SetHeightClipMode(1);
    EXPECT_TRUE(CallRecord().Calls().empty()) << CallRecord().Format();
}

TEST_F(RenderStateTest, VertexBlendAndScaleConstant) {
    Start();
    // Direct3D takes one weight fewer than there are matrices, as the last weight is 1 minus the
    // others: 3 bones need 2 weights. One bone needs no blending. Five exceed the fixed-function
    // limit, so blending goes off, yet normals are still normalized.
    const struct {
        int bones;
        DWORD blend, normalize;
    } cases[] = {{0, 0, 0}, {1, 0, 0}, {2, D3DVBF_1WEIGHTS, 1}, {3, D3DVBF_2WEIGHTS, 1}, {4, D3DVBF_3WEIGHTS, 1},
                 {5, 0, 1}};
    // The order matters: the case of five follows that of four, so the blend state must really be
    // taken back from three weights to 0.
    for (const auto& c : cases) {
        m_pAPI->ApplyVertexBlend(c.bones);
        EXPECT_EQ(DeviceState(D3DRS_VERTEXBLEND), c.blend) << c.bones;
        EXPECT_EQ(DeviceState(D3DRS_NORMALIZENORMALS), c.normalize) << c.bones;
    }
    m_pAPI->ApplyScaleConstant(2.0f);
    m_pAPI->ApplyScaleConstant(2.0f);
    EXPECT_EQ(CallRecord().Count("SetVertexShaderConstantF", {1}), 1u);
    EXPECT_EQ(LastVertexConstant(1), (std::vector<float>{0.45454544f, 2.0f, 0.33333334f, 0.5f}));
}

TEST_F(RenderStateTest, ShaderConstantsAreComparedAndKeptInsideTheCache) {
    Start();
    const int registers = m_pAPI->NumVertexShaderConstants();
    ASSERT_GT(registers, 40);
    const float a[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    m_pAPI->SetVertexShaderConstant(20, a, 2, false);
    m_pAPI->SetVertexShaderConstant(20, a, 2, false);
    EXPECT_EQ(CallRecord().Count("SetVertexShaderConstantF", {20}), 1u);
    // The last argument forces the call, so equal values are sent again and the count rises to
    // two.
    m_pAPI->SetVertexShaderConstant(20, a, 2, true);
    EXPECT_EQ(CallRecord().Count("SetVertexShaderConstantF", {20}), 2u);
    m_pAPI->SetPixelShaderConstant(1, a, 1, false);
    m_pAPI->SetPixelShaderConstant(1, a, 1, false);
    EXPECT_EQ(CallRecord().Count("SetPixelShaderConstantF", {1}), 1u);

    // A range past the end is cut to the cache; one starting past it sends nothing.
    m_pAPI->SetVertexShaderConstant(registers - 1, a, 2, false);
    // Two registers from registers − 1 would end one past the cache, so the count sent is cut from
    // 2 to 1.
    EXPECT_EQ(CallRecord().Count("SetVertexShaderConstantF", {uint32_t(registers - 1), 1}), 1u);
    CallRecord().Clear();
    // These calls are forced, so their silence comes from the range check and not from the
    // comparison with cached values.
    m_pAPI->SetVertexShaderConstant(registers, a, 1, true);
    m_pAPI->SetVertexShaderConstant(-1, a, 1, true);
    m_pAPI->SetPixelShaderConstant(m_pAPI->NumPixelShaderConstants(), a, 1, true);
    EXPECT_TRUE(CallRecord().Calls().empty());
}

TEST_F(RenderStateTest, NoConstantCacheWithoutPixelShaders) {
    Start("dx7");
    const float a[4] = {1, 2, 3, 4};
    // Forced, so a match with cached values cannot be the reason that nothing is sent.
    m_pAPI->SetVertexShaderConstant(0, a, 1, true);
    m_pAPI->ApplyScaleConstant(2.0f);
    EXPECT_EQ(CallRecord().Count("SetVertexShaderConstantF"), 0u);
}

TEST_F(RenderStateTest, DepthBiasOfTheConfiguration) {
    m_Services.config.slopeScaleBiasDecal = 2.0f;
    m_Services.config.slopeScaleBias = 0.5f;
    m_Services.config.depthBiasDecal = -1.0f;
    m_Services.config.depthBias = -0.25f;
    // Assigned before Start, which applies it. The raster capability bits tell the API that the
    // device supports both kinds of bias.
    m_Edit = [](d3d9layer::CapabilityProfile& p) {
        p.identifier.VendorId = 0x1002;
        p.caps.PixelShaderVersion = D3DPS_VERSION(1, 4);
        p.caps.RasterCaps |= D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS;
    };
    Start();
    ShadowStateSnapshot state{};
    state.polyOffset = 1;
    // The snapshot is made by hand and passed in directly, so no pass has to be recorded.
    // polyOffset 1 picks the decal pair of the configuration, 0 the ordinary pair.
    m_pAPI->ApplyConfigConstants(state);
    EXPECT_EQ(DeviceState(D3DRS_SLOPESCALEDEPTHBIAS), FloatBits(2.0f));
    // Render states are DWORDs, so floats are compared by their bits. In this profile the depth
    // bias is scaled, −1 × 0.1125 = −0.1125, while the slope bias goes through unchanged.
    EXPECT_EQ(DeviceState(D3DRS_DEPTHBIAS), FloatBits(-1.0f * 0.1125f));
    state.polyOffset = 0;
    m_pAPI->ApplyConfigConstants(state);
    EXPECT_EQ(DeviceState(D3DRS_SLOPESCALEDEPTHBIAS), FloatBits(0.5f));
    EXPECT_EQ(DeviceState(D3DRS_DEPTHBIAS), FloatBits(-0.25f * 0.1125f));
}

TEST_F(RenderStateTest, DepthOverridesComeBackFromTheSnapshot) {
    Start();
    // Both depth states are off in the snapshot, the opposite of the override below, so the return
    // to the snapshot can be seen on the device.
    const StateSnapshot_t id = RecordPass([](CShadowStateDX8& s) {
        s.EnableDepthTest(false);
        s.EnableDepthWrites(false);
    });
    m_pAPI->Parts()->Transitions().UseSnapshot(id);
    m_pAPI->OverrideDepthEnable(true, true);
    EXPECT_EQ(DeviceState(D3DRS_ZENABLE), uint32_t(D3DZB_TRUE));
    EXPECT_EQ(DeviceState(D3DRS_ZWRITEENABLE), 1u);
    m_pAPI->OverrideDepthEnable(false, false);
    EXPECT_EQ(DeviceState(D3DRS_ZENABLE), 0u);
    EXPECT_EQ(DeviceState(D3DRS_ZWRITEENABLE), 0u);

    m_pAPI->ForceDepthFuncEquals(true);
    EXPECT_EQ(DeviceState(D3DRS_ZFUNC), uint32_t(D3DCMP_EQUAL));
    m_pAPI->ForceDepthFuncEquals(false);
    // Compared with the stored snapshot's own function and not a constant, since that is where the
    // value has to come back from.
    EXPECT_EQ(DeviceState(D3DRS_ZFUNC), uint32_t(m_pAPI->Parts()->Transitions().GetSnapshot(id).depthFunc));
}

TEST_F(RenderStateTest, ResetWritesTheDefaultsInIncreasingOrder) {
    Start();
    // Colours other than the defaults, so the white expected below must have been written by the
    // reset.
    m_pAPI->Color3ub(1, 2, 3);
    m_pAPI->FogColor3ub(1, 2, 3);
    CallRecord().Clear();
    m_pAPI->ResetRenderState();
    std::vector<std::pair<uint32_t, uint32_t>> states;
    for (const d3d9layer::RecordedCall& call : CallRecord().Calls()) {
        if (std::string_view(call.name) == "SetRenderState") states.emplace_back(call.args[0], call.args[1]);
    }
    // The defaults come first, each once, in increasing order, from FILLMODE to BLENDOPALPHA.
    size_t run = 1;
    while (run < states.size() && states[run].first > states[run - 1].first) ++run;
    // run is the length of the strictly increasing start of the list: states 8, 9, 14, 9 would
    // give 3. A repeated state ends it too, so a length of 93 also proves that none occurs twice.
    // The size is asserted first because front() needs a non-empty list.
    ASSERT_GE(states.size(), 93u);
    EXPECT_EQ(run, 93u);
    EXPECT_EQ(states.front(), (std::pair<uint32_t, uint32_t>{D3DRS_FILLMODE, 3}));
    EXPECT_EQ(states[run - 1], (std::pair<uint32_t, uint32_t>{D3DRS_BLENDOPALPHA, 1}));
    EXPECT_EQ(DeviceState(D3DRS_POINTSIZE_MAX), FloatBits(64.0f));
    // Then the requested values put back: white constant colour, white fog colour, smooth shading.
    EXPECT_EQ(DeviceState(D3DRS_TEXTUREFACTOR), 0xFFFFFFFFu);
    EXPECT_EQ(DeviceState(D3DRS_FOGCOLOR), 0xFFFFFFFFu);
    EXPECT_EQ(DeviceState(D3DRS_SHADEMODE), uint32_t(D3DSHADE_GOURAUD));
    EXPECT_EQ(DeviceState(D3DRS_CLIPPING), 1u);
    EXPECT_EQ(DeviceState(D3DRS_DIFFUSEMATERIALSOURCE), uint32_t(D3DMCS_MATERIAL));
    EXPECT_EQ(m_pAPI->GetFogStart(), 0.0f);
    // The record was cleared just before the reset, so these registers were written by the reset
    // itself; otherwise the helper would return an empty vector.
    EXPECT_EQ(LastVertexConstant(3), (std::vector<float>{27.0f, 32.0f, 765.01f, 42.0f}));
    EXPECT_EQ(LastVertexConstant(0), (std::vector<float>{0.0f, 1.0f, 2.0f, 0.5f}));
}

// After the defaults the reset reaches the other components in its order: the texture stages unbound and back to
// their defaults, then the grey material (sent again by every reset: the reset forgets it), then the viewport of the
// window; the matrices, lights and clip planes are left dirty, so the next draw sends them all.
TEST_F(RenderStateTest, ResetReachesTheStagesTheMaterialAndTheTransformsInOrder) {
    Start();
    // One plain pass is enough: drawing with it sends the transforms, so whatever the later draw
    // sends again was made dirty by the reset.
    m_Material.passes = {RecordPass([](CShadowStateDX8&) {})};
    m_pAPI->BindMaterial(&m_Material);
    DrawTriangle();  // leaves nothing dirty
    for (int reset = 0; reset < 2; ++reset) {
        SCOPED_TRACE(reset);
        CallRecord().Clear();
        m_pAPI->ResetRenderState();
        // Gives the index of the first call of that name, or the number of calls if there is none.
        // The chain of comparisons ending with the viewport below the total therefore also fails
        // when one of the calls is absent.
        const auto position = [](std::string_view name) {
            const auto& calls = CallRecord().Calls();
            for (size_t i = 0; i < calls.size(); ++i)
                if (name == calls[i].name) return i;
            return calls.size();
        };
        const size_t lastDefault = 92;  // the 93 defaults come first
        const size_t stages = position("SetSamplerState");
        const size_t material = position("SetMaterial");
        const size_t viewport = position("SetViewport");
        EXPECT_GT(stages, lastDefault) << CallRecord().Format();
        EXPECT_LT(stages, material);
        EXPECT_LT(material, viewport);
        EXPECT_LT(viewport, CallRecord().Calls().size());
        EXPECT_EQ(CallRecord().Count("SetMaterial"), 1u);
        EXPECT_EQ(position("SetTexture") + 1, stages);  // stage 0 unbound, then its samplers
        // Stage 0 with the value 0 in place of a texture's serial number, which is how an
        // unbinding is recorded.
        EXPECT_EQ(CallRecord().Calls()[stages - 1].args, (std::vector<uint32_t>{0u, 0u}));

        CallRecord().Clear();
        // This draw must send each matrix exactly once, and it leaves them clean again for the
        // second round.
        DrawTriangle();
        for (D3DTRANSFORMSTATETYPE type : {D3DTS_VIEW, D3DTS_PROJECTION, D3DTS_WORLDMATRIX(0)})
            EXPECT_EQ(CallRecord().Count("SetTransform", {uint32_t(type)}), 1u) << type << CallRecord().Format();
    }
}

}  // namespace
