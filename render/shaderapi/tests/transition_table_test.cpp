// The state transition table: de-duplication, shader-only differences, the op lists, device loss, the shader binds,
// and the transition property on the layer's device: applying the transition from any snapshot to any other leaves
// exactly the target's state.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "state/shadowstate_dx8.h"
#include "state/transition_table.h"
#include "state_fakes.h"
#include "stats/materialsystem_stats.h"
#include "transition_snapshots.h"

namespace {

using Op = CStateTransitionTable::Op;

// Connects a shadow state, where tests describe a pass, with the transition table that stores it
// and applies it to the layer's device. State the device itself holds is read back from it, while
// state that goes through the host, such as culling or texture enables, is read from the recording
// host. The shadow state gets its host, programs and hardware limits before the table is
// initialised with it, and the default state is set before InitDefaultSnapshot so that snapshot 0
// captures the defaults.
class TransitionTableTest : public CLayerTest {
protected:
    void SetUp() override {
        CLayerTest::SetUp();
        m_Host.device = Device();
        m_Host.stages = m_Hardware.stages;
        m_Host.units = m_Hardware.units;
        m_ShadowHost.shadow = &m_Shadow;
        m_Shadow.SetHost(&m_ShadowHost);
        m_Shadow.SetProgramManager(&m_Programs);
        m_Shadow.Init(&m_Hardware);
        m_Table.Init(&m_Host, &m_Shadow, &m_Programs);
        m_Shadow.SetDefaultState();
        m_Table.InitDefaultSnapshot();
    }

    // Stores the pass currently described by m_Shadow and returns its shadow state id. That id
    // covers the shaders too; GetSnapshotId maps it to the id of the device state, which several
    // passes can share.
    StateSnapshot_t Take() { return m_Table.TakeSnapshot(); }

    // The device and the host hold exactly what snapshot s asks for (arguments of disabled stages and factors of
    // disabled blending are never read, so they are not compared).
    void ExpectDeviceState(const ShadowStateSnapshot& s, const std::string& where) {
        IDirect3DDevice9* d = m_pDevice;
        auto rs = [&](D3DRENDERSTATETYPE state) { return d3d9layer::GetRenderStateValue(d, state); };
        EXPECT_EQ(rs(D3DRS_ZFUNC), DWORD(s.depthFunc)) << where;
        EXPECT_EQ(rs(D3DRS_ZWRITEENABLE), DWORD(s.depthWrite)) << where;
        EXPECT_EQ(rs(D3DRS_ZENABLE), DWORD(s.depthTest)) << where;
        EXPECT_EQ(rs(D3DRS_COLORWRITEENABLE), DWORD(s.colorWriteMask)) << where;
        EXPECT_EQ(rs(D3DRS_ALPHATESTENABLE), DWORD(s.alphaTest)) << where;
        EXPECT_EQ(rs(D3DRS_ALPHAFUNC), DWORD(s.alphaFunc)) << where;
        EXPECT_EQ(rs(D3DRS_ALPHAREF), DWORD(s.alphaRef)) << where;
        EXPECT_EQ(rs(D3DRS_FILLMODE), DWORD(s.fillMode)) << where;
        EXPECT_EQ(rs(D3DRS_LIGHTING), DWORD(s.lighting)) << where;
        EXPECT_EQ(rs(D3DRS_SPECULARENABLE), DWORD(s.specular)) << where;
        EXPECT_EQ(rs(D3DRS_SRGBWRITEENABLE), DWORD(s.srgbWrite)) << where;
        EXPECT_EQ(rs(D3DRS_BLENDOP), DWORD(s.blendOp)) << where;
        EXPECT_EQ(rs(D3DRS_ALPHABLENDENABLE), DWORD(s.alphaBlending)) << where;
        if (s.alphaBlending) {
            EXPECT_EQ(rs(D3DRS_SRCBLEND), DWORD(s.srcBlend)) << where;
            EXPECT_EQ(rs(D3DRS_DESTBLEND), DWORD(s.dstBlend)) << where;
        }
        EXPECT_EQ(rs(D3DRS_SEPARATEALPHABLENDENABLE), DWORD(s.separateAlphaBlending)) << where;
        if (s.separateAlphaBlending) {
            EXPECT_EQ(rs(D3DRS_SRCBLENDALPHA), DWORD(s.srcBlendAlpha)) << where;
            EXPECT_EQ(rs(D3DRS_DESTBLENDALPHA), DWORD(s.dstBlendAlpha)) << where;
        }
        for (int i = 0; i < m_Hardware.stages; ++i) {
            auto ts = [&](D3DTEXTURESTAGESTATETYPE type) { return d3d9layer::GetTextureStageStateValue(d, i, type); };
            const ShadowStageState& t = s.stages[i];
            const std::string at = where + " stage " + std::to_string(i);
            EXPECT_EQ(ts(D3DTSS_COLOROP), DWORD(t.colorOp)) << at;
            if (t.colorOp != D3DTOP_DISABLE) {
                EXPECT_EQ(ts(D3DTSS_COLORARG1), DWORD(t.colorArg1)) << at;
                EXPECT_EQ(ts(D3DTSS_COLORARG2), DWORD(t.colorArg2)) << at;
            }
            EXPECT_EQ(ts(D3DTSS_ALPHAOP), DWORD(t.alphaOp)) << at;
            if (t.alphaOp != D3DTOP_DISABLE) {
                EXPECT_EQ(ts(D3DTSS_ALPHAARG1), DWORD(t.alphaArg1)) << at;
                EXPECT_EQ(ts(D3DTSS_ALPHAARG2), DWORD(t.alphaArg2)) << at;
            }
            // Compared for disabled stages too, because the coordinate index has its own step in
            // the table and is not skipped along with the colour or alpha arguments.
            EXPECT_EQ(ts(D3DTSS_TEXCOORDINDEX), DWORD(t.texCoordIndex)) << at;
            EXPECT_EQ(m_Host.textureEnable[i], t.textureEnable) << at;
        }
        EXPECT_EQ(m_Host.polyOffset, s.polyOffset) << where;
        EXPECT_EQ(m_Host.cull, s.culling) << where;
        // The recording host holds -1 for vertex blending switched on and 0 for off, so the flag
        // cannot be compared directly.
        EXPECT_EQ(m_Host.vertexBlend, s.vertexBlend ? -1 : 0) << where;
        EXPECT_FLOAT_EQ(m_Host.scale, s.pixelShaderFactor) << where;
    }

    // Stores count random snapshots and walks steps random transitions between them, checking the device after each.
    void CheckRandomWalk(unsigned seed, int count, int steps) {
        std::mt19937 rng(seed);
        std::vector<StateSnapshot_t> ids;
        for (int i = 0; i < count; ++i) {
            // The shader part says no vertex and no pixel shader, so the walk exercises device
            // state alone.
            ids.push_back(m_Table.AddSnapshot(RandomSnapshot(rng, m_Hardware.stages), {-1, -1, 0, 0}));
            // A failed ASSERT leaves this helper but not the test that called it, which is why
            // callers looping over seeds check HasFailure themselves.
            ASSERT_GE(ids.back(), 0);
        }
        // Storing snapshots must not touch the device: the default state is still expected after
        // all of them were added.
        ExpectDeviceState(*m_Table.CurrentSnapshot(), "default");
        std::uniform_int_distribution<size_t> which(0, ids.size() - 1);
        // Stops at the first mismatch. Later steps start from the state the failed one left behind
        // and would bury the useful message under follow-up errors.
        for (int step = 0; step < steps && !HasFailure(); ++step) {
            const StateSnapshot_t from = m_Table.CurrentShadowStateId();
            const StateSnapshot_t to = ids[which(rng)];
            m_Table.UseSnapshot(to);
            ExpectDeviceState(m_Table.GetSnapshot(to),
                              "seed " + std::to_string(seed) + " step " + std::to_string(step) + " " +
                                  std::to_string(from) + "->" + std::to_string(to));
        }
    }

    CFakeHardwareConfig m_Hardware;
    CFakeShadowHost m_ShadowHost;
    CRecordingTransitionHost m_Host;
    CRecordingPrograms m_Programs;
    CShadowStateDX8 m_Shadow;
    // Declared last and therefore destroyed first, before the host, shadow state and programs
    // whose addresses it was given.
    CStateTransitionTable m_Table;
};

TEST_F(TransitionTableTest, DefaultSnapshotIsTakenOnceAndMadeCurrent) {
    EXPECT_EQ(m_Table.DefaultSnapshotId(), 0);
    EXPECT_EQ(m_Table.SnapshotCount(), 1u);
    ASSERT_NE(m_Table.CurrentSnapshot(), nullptr);
    ExpectDeviceState(*m_Table.CurrentSnapshot(), "default");
    // Taking the default again finds the stored snapshot, so the count stays at 1.
    m_Table.InitDefaultSnapshot();
    EXPECT_EQ(m_Table.SnapshotCount(), 1u);
    // The default transition lists every step: 12 device states, 2 blends, 3 per stage, 4 shader API steps and a
    // texture enable per stage.
    EXPECT_EQ(m_Table.TransitionOps(0, -1).size(), size_t(12 + 2 + 3 * 4 + 4 + 4));
}

TEST_F(TransitionTableTest, SamePassTwiceYieldsTheSameIdAndNoSnapshot) {
    m_Shadow.SetDefaultState();
    m_Shadow.EnableBlending(true);
    const StateSnapshot_t a = Take();
    const size_t snapshots = m_Table.SnapshotCount();
    m_Shadow.SetDefaultState();
    m_Shadow.EnableBlending(true);
    EXPECT_EQ(Take(), a);
    EXPECT_EQ(m_Table.SnapshotCount(), snapshots);
    // The two are the default pass from set-up and the blending pass; the repeated pass added
    // none.
    EXPECT_EQ(m_Table.ShadowStateCount(), 2u);
}

TEST_F(TransitionTableTest, PassesDifferingOnlyInShadersShareOneSnapshot) {
    m_Shadow.SetDefaultState();
    m_Shadow.SetPixelShader("first", 0);
    const StateSnapshot_t a = Take();
    m_Shadow.SetDefaultState();
    m_Shadow.SetPixelShader("second", 0);
    const StateSnapshot_t b = Take();
    EXPECT_NE(a, b);
    EXPECT_EQ(m_Table.GetSnapshotId(a), m_Table.GetSnapshotId(b));
    // Neither pass changes anything but its pixel shader, so both even share the snapshot of the
    // default pass. What tells them apart is kept in the shader part of their shadow states.
    EXPECT_EQ(m_Table.SnapshotCount(), 1u);
    EXPECT_NE(m_Table.GetShaderState(a).pixelShader, m_Table.GetShaderState(b).pixelShader);
}

TEST_F(TransitionTableTest, OpListsHoldOnlyWhatDiffers) {
    m_Shadow.SetDefaultState();
    m_Shadow.EnableDepthWrites(false);
    const int noWrites = m_Table.GetSnapshotId(Take());
    using TransitionOp = CStateTransitionTable::TransitionOp;
    const std::vector<TransitionOp> depthWrite = {{CStateTransitionTable::OP_DEPTH_WRITE, 0}};
    const std::vector<TransitionOp> stage1Colour = {{CStateTransitionTable::OP_STAGE_COLOR, 1}};
    const std::vector<TransitionOp> blending = {{CStateTransitionTable::OP_BLENDING, 0}};
    // The target comes first and the source second: this is the way from the default to the pass
    // without depth writes. The way back consists of the same step, because an op names what to
    // set and takes the value from the target snapshot.
    EXPECT_EQ(m_Table.TransitionOps(noWrites, 0), depthWrite);
    EXPECT_EQ(m_Table.TransitionOps(0, noWrites), depthWrite);

    // Stage 1 disabled in both, with different arguments: no colour step for stage 1.
    ShadowStateSnapshot a = m_Table.GetSnapshot(0);
    ShadowStateSnapshot b = a;
    a.stages[1].colorOp = b.stages[1].colorOp = D3DTOP_DISABLE;
    a.stages[1].colorArg1 = D3DTA_TEXTURE;
    b.stages[1].colorArg1 = D3DTA_TFACTOR;
    std::vector<TransitionOp> ops;
    CStateTransitionTable::ListTransitionOps(b, &a, m_Hardware.stages, ops);
    EXPECT_TRUE(ops.empty());
    b.stages[1].colorOp = D3DTOP_MODULATE;
    // With the stage enabled in the target its arguments matter again. Operation and arguments
    // still go out together as one colour step.
    CStateTransitionTable::ListTransitionOps(b, &a, m_Hardware.stages, ops);
    EXPECT_EQ(ops, stage1Colour);

    // Blend factors count only when the target blends.
    ops.clear();
    b = a;
    b.srcBlend = D3DBLEND_SRCALPHA;
    CStateTransitionTable::ListTransitionOps(b, &a, m_Hardware.stages, ops);
    EXPECT_TRUE(ops.empty());
    // Once both snapshots blend, the differing source factor counts. It yields a single blending
    // step, which covers the enable and the factors.
    a.alphaBlending = b.alphaBlending = 1;
    CStateTransitionTable::ListTransitionOps(b, &a, m_Hardware.stages, ops);
    EXPECT_EQ(ops, blending);
}

TEST_F(TransitionTableTest, IdenticalRunsAreStoredOnce) {
    // One-step runs are found inside the default transition's run.
    const size_t defaultOps = m_Table.OpCount();
    m_Shadow.SetDefaultState();
    m_Shadow.EnableDepthWrites(false);
    Take();
    // No snapshot has been used yet, so the runs to and from existing snapshots are already built
    // when a pass is taken.
    EXPECT_EQ(m_Table.OpCount(), defaultOps);
    // {depth write, culling} is new and stored once per direction: the search stops before the run that ends the
    // list. The culling-only runs to and from the first snapshot are found again.
    m_Shadow.SetDefaultState();
    m_Shadow.EnableDepthWrites(false);
    m_Shadow.EnableCulling(false);
    Take();
    // The new two-step run is stored once for default to new and once for new to default: 2 · 2 =
    // 4 entries.
    EXPECT_EQ(m_Table.OpCount(), defaultOps + 4);
}

TEST_F(TransitionTableTest, CachedStepsSkipValuesAlreadySet) {
    m_Shadow.SetDefaultState();
    m_Shadow.EnableBlending(true);
    // BlendFunc has its own numbering: the destination factor 1 used below reaches the device as
    // D3DBLEND_ONE, whose Direct3D value is 2.
    m_Shadow.BlendFunc(4, 5);
    const StateSnapshot_t blend = Take();
    m_Shadow.SetDefaultState();
    m_Shadow.EnableBlending(true);
    m_Shadow.BlendFunc(4, 1);
    const StateSnapshot_t other = Take();
    // Puts the first pass on the device before the record is cleared, so that what follows shows
    // the difference between the two passes and not the way from the default.
    m_Table.UseSnapshot(blend);
    d3d9layer::CallRecord().Clear();
    m_Table.UseSnapshot(other);
    // Only the destination factor changed: the enable and the source factor are not sent again.
    EXPECT_EQ(d3d9layer::CallRecord().Count("SetRenderState", {D3DRS_ALPHABLENDENABLE}), 0u);
    EXPECT_EQ(d3d9layer::CallRecord().Count("SetRenderState", {D3DRS_SRCBLEND}), 0u);
    EXPECT_EQ(d3d9layer::CallRecord().Count("SetRenderState", {D3DRS_DESTBLEND, D3DBLEND_ONE}), 1u);
    // The same shadow state again sends nothing.
    d3d9layer::CallRecord().Clear();
    m_Table.UseSnapshot(other);
    EXPECT_EQ(d3d9layer::CallRecord().Count("SetRenderState"), 0u);
}

TEST_F(TransitionTableTest, EachStepCountsOneShadowStateChange) {
    CMaterialSystemStats& stats = GetMaterialSystemStats();
    m_Shadow.SetDefaultState();
    m_Shadow.EnableDepthWrites(false);
    m_Shadow.EnableCulling(false);
    const StateSnapshot_t id = Take();
    stats.SetCurrentCategory(MATERIAL_SYSTEM_STATS_OTHER);
    // The statistics come from a global accessor and may already hold counts from earlier work, so
    // the test compares against a starting value. Depth write and culling differ from the default,
    // which gives 2.
    const int64_t before = stats.GetCountedStatTotal(MATERIAL_SYSTEM_STATS_SHADOW_STATE);
    m_Table.UseSnapshot(id);
    EXPECT_EQ(stats.GetCountedStatTotal(MATERIAL_SYSTEM_STATS_SHADOW_STATE), before + 2);
}

TEST_F(TransitionTableTest, DeactivatedDeviceKeepsTheCurrentSnapshot) {
    m_Shadow.SetDefaultState();
    m_Shadow.EnableDepthWrites(false);
    const StateSnapshot_t id = Take();
    m_Host.deactivated = true;
    d3d9layer::CallRecord().Clear();
    m_Table.UseSnapshot(id);
    // The request is remembered as the current shadow state, but the current snapshot stays 0.
    // That id still describes what the device really holds, since no render state was sent.
    EXPECT_EQ(m_Table.CurrentShadowStateId(), id);
    EXPECT_EQ(m_Table.CurrentSnapshotId(), 0);
    EXPECT_EQ(d3d9layer::CallRecord().Count("SetRenderState"), 0u);
}

TEST_F(TransitionTableTest, DepthOverridesFollowEveryTransition) {
    m_Shadow.SetDefaultState();
    m_Shadow.EnableDepthWrites(false);
    const StateSnapshot_t id = Take();
    m_Table.SetForceDepthFuncEquals(true);
    m_Table.SetOverrideDepth(true, true);
    // The snapshot itself asks for less-or-equal and no depth writes. The overrides must win over
    // it, so the comparison is read back as equal and writing as enabled.
    m_Table.UseSnapshot(id);
    EXPECT_EQ(d3d9layer::GetRenderStateValue(m_pDevice, D3DRS_ZFUNC), DWORD(D3DCMP_EQUAL));
    EXPECT_EQ(d3d9layer::GetRenderStateValue(m_pDevice, D3DRS_ZWRITEENABLE), 1u);
    EXPECT_EQ(d3d9layer::GetRenderStateValue(m_pDevice, D3DRS_ZENABLE), 1u);
    // The default state clears them.
    m_Table.UseDefaultState();
    EXPECT_FALSE(m_Table.IsDepthFuncForcedEqual());
    EXPECT_FALSE(m_Table.IsDepthOverridden());
    EXPECT_EQ(d3d9layer::GetRenderStateValue(m_pDevice, D3DRS_ZFUNC), DWORD(D3DCMP_LESSEQUAL));
}

TEST_F(TransitionTableTest, FixedFunctionSnapshotsBindNoShaders) {
    m_Shadow.SetDefaultState();
    m_Shadow.SetVertexShader("vs", 1);
    m_Shadow.SetPixelShader("ps", 2);
    // Both shaders are named, but no vertex format was given to the vertex shader. Such a pass
    // counts as fixed function, and using it binds handle -1 twice, which removes whatever shaders
    // were bound.
    const StateSnapshot_t fixed = Take();
    m_Shadow.SetDefaultState();
    m_Shadow.SetVertexShader("vs", 1);
    m_Shadow.SetPixelShader("ps", 2);
    m_Shadow.VertexShaderVertexFormat(VERTEX_POSITION, 1, nullptr, 0, 0);
    const StateSnapshot_t shader = Take();
    m_Programs.binds.clear();
    m_Table.UseSnapshot(fixed);
    ASSERT_EQ(m_Programs.binds.size(), 2u);
    EXPECT_EQ(m_Programs.binds[0].handle, -1);
    EXPECT_EQ(m_Programs.binds[1].handle, -1);
    m_Programs.binds.clear();
    m_Table.UseSnapshot(shader);
    ASSERT_EQ(m_Programs.binds.size(), 2u);
    EXPECT_TRUE(m_Programs.binds[0].vertex);
    EXPECT_EQ(m_Programs.binds[0].handle, m_Table.GetShaderState(shader).vertexShader);
    // The static indices 1 and 2 given to the shadow state arrive unchanged, and the vertex shader
    // is bound before the pixel shader.
    EXPECT_EQ(m_Programs.binds[0].staticIndex, 1);
    EXPECT_EQ(m_Programs.binds[1].handle, m_Table.GetShaderState(shader).pixelShader);
    EXPECT_EQ(m_Programs.binds[1].staticIndex, 2);
}

TEST_F(TransitionTableTest, ResetForgetsEverything) {
    m_Shadow.SetDefaultState();
    m_Shadow.EnableDepthWrites(false);
    Take();
    m_Table.Reset();
    EXPECT_EQ(m_Table.SnapshotCount(), 0u);
    EXPECT_EQ(m_Table.ShadowStateCount(), 0u);
    EXPECT_EQ(m_Table.OpCount(), 0u);
    // -1 stands for no snapshot. The table is unusable until InitDefaultSnapshot runs again, which
    // needs the shadow state back at its defaults and then starts counting from 0.
    EXPECT_EQ(m_Table.DefaultSnapshotId(), -1);
    EXPECT_EQ(m_Table.CurrentShadowStateId(), -1);
    m_Shadow.SetDefaultState();
    m_Table.InitDefaultSnapshot();
    EXPECT_EQ(m_Table.DefaultSnapshotId(), 0);
}

TEST_F(TransitionTableTest, AnyTransitionLeavesExactlyTheTargetState) {
    for (unsigned seed = 1; seed <= 4 && !HasFailure(); ++seed) {
        // The device still holds the last state of the previous walk here. After the reset the
        // table knows no source state, so the default has to be applied in full, and
        // CheckRandomWalk verifies that before its first step.
        m_Table.Reset();
        m_Shadow.SetDefaultState();
        m_Table.InitDefaultSnapshot();
        CheckRandomWalk(seed, 24, 300);
    }
}

TEST_F(TransitionTableTest, OpListPastSixteenBitIndicesStillApplies) {
    // Enough distinct snapshots that the op list grows past 65535 entries: runs stored there are still found.
    CheckRandomWalk(77, 90, 400);
    // Confirms that the walk really reached the large indices. With the default there are at most
    // 91 snapshots, hence 91 · 90 = 8190 ordered pairs, so about 8 stored ops per pair are needed
    // to pass 65535. A smaller count or much better sharing of runs would leave the case untested.
    EXPECT_GT(m_Table.OpCount(), 0xFFFFu);
}

}  // namespace
