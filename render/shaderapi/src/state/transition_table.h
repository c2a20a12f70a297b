// CStateTransitionTable: every distinct snapshot of the shadow state stored once, with the smallest list of device
// state changes from each stored snapshot to each other, built when a snapshot first arrives. At draw time moving to
// the next snapshot is a look-up and a run of apply steps. Identical runs of steps are stored once.
//
// Ids: TakeSnapshot hands out shadow-state ids (a snapshot plus the pass's shaders; two passes that differ only in
// their shaders share one snapshot). Op indices are 32-bit, so the op list has no 16-bit limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "d3d9layer/d3d9types.h"
#include "shaderapi/ishaderapi.h"
#include "shaderapi/ishadershadow.h"

class IShadowState;
class IShaderProgramManager;
class ITransitionHost;

class CStateTransitionTable {
public:
    // The steps of a transition, in the order a transition lists them.
    enum Op : uint8_t {
        OP_DEPTH_FUNC,
        OP_DEPTH_WRITE,
        OP_DEPTH_TEST,
        OP_COLOR_WRITES,
        OP_ALPHA_TEST,
        OP_ALPHA_FUNC,
        OP_ALPHA_REF,
        OP_FILL_MODE,
        OP_LIGHTING,
        OP_SPECULAR,
        OP_SRGB_WRITE,
        OP_BLEND_OP,
        OP_BLENDING,
        OP_SEPARATE_ALPHA,
        OP_STAGE_COLOR,     // per stage
        OP_STAGE_ALPHA,     // per stage
        OP_STAGE_TEXCOORD,  // per stage
        OP_POLY_OFFSET,
        OP_CULLING,
        OP_VERTEX_BLEND,
        OP_PIXEL_SHADER_FACTOR,
        OP_STAGE_TEXTURE,  // per stage
    };

    struct TransitionOp {
        Op op;
        uint8_t stage;  // the texture stage, 0 for whole-device states
        bool operator==(const TransitionOp&) const = default;
    };

    static constexpr uint32_t NO_OPS = 0xFFFFFFFFu;

    CStateTransitionTable();

    // The shader API side, the shadow state that TakeSnapshot reads and the program manager that binds a snapshot's
    // shaders (none owned; each may be nullptr).
    void Init(ITransitionHost* host, IShadowState* shadowState, IShaderProgramManager* programs);
    void Destroy(int flags);

    // Aggregates the shadow state's pass and stores it; returns its shadow-state id (-1 once 32767 ids exist).
    StateSnapshot_t TakeSnapshot();
    // The store step of TakeSnapshot for an already aggregated snapshot.
    StateSnapshot_t AddSnapshot(const ShadowStateSnapshot& snapshot, const ShadowShaderState& shaders);
    // Makes the device state that of the id's snapshot and binds its shaders.
    void UseSnapshot(StateSnapshot_t shadowStateId);
    // Puts the blend and stage states, the default snapshot and no shaders on the device.
    void UseDefaultState();
    // When there is no default snapshot: takes the shadow state's current pass as the default and makes it current.
    void InitDefaultSnapshot();
    // Forgets every snapshot, op, row and shadow state.
    void Reset();

    // Depth overrides applied after every transition.
    void SetForceDepthFuncEquals(bool enable) { m_ForceDepthFuncEquals = enable; }
    bool IsDepthFuncForcedEqual() const { return m_ForceDepthFuncEquals; }
    void SetOverrideDepth(bool enable, bool depthWrite) {
        m_OverrideDepth = enable;
        m_OverrideDepthWrite = depthWrite ? 1 : 0;
    }
    bool IsDepthOverridden() const { return m_OverrideDepth; }

    // Queries of the shader API. A shadow-state id must be one TakeSnapshot returned.
    bool IsValidShadowState(StateSnapshot_t id) const { return id >= 0 && size_t(id) < m_ShadowStates.size(); }
    const ShadowStateSnapshot& GetSnapshot(StateSnapshot_t shadowStateId) const;
    const ShadowShaderState& GetShaderState(StateSnapshot_t shadowStateId) const;
    int GetSnapshotId(StateSnapshot_t shadowStateId) const;
    // The snapshot on the device (nullptr before the first one).
    const ShadowStateSnapshot* CurrentSnapshot() const;
    int CurrentSnapshotId() const { return m_CurrentSnapshot; }
    StateSnapshot_t CurrentShadowStateId() const { return m_CurrentShadowState; }
    int DefaultSnapshotId() const { return m_DefaultSnapshot; }

    // Sizes, for tests and measurements.
    size_t SnapshotCount() const { return m_Snapshots.size(); }
    size_t ShadowStateCount() const { return m_ShadowStates.size(); }
    size_t OpCount() const { return m_Ops.size(); }
    // The steps of the transition from snapshot from to snapshot to (from -1: the default transition).
    std::vector<TransitionOp> TransitionOps(int to, int from) const;
    // Bytes held by the snapshots, rows, ops and shadow states.
    size_t MemoryBytes() const;

    // Appends to ops the steps that take the device from snapshot from (nullptr: every step) to snapshot to.
    static void ListTransitionOps(const ShadowStateSnapshot& to, const ShadowStateSnapshot* from, int stageCount,
                                  std::vector<TransitionOp>& ops);

private:
    struct Transition {
        uint32_t firstOp = NO_OPS;
        uint8_t opCount = 0;
    };
    struct ShadowStateRecord {
        ShadowShaderState shaders;
        uint16_t snapshotId;
    };
    struct StageCache {
        int32_t colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
    };

    Transition CreateTransition(int to, int from);
    void ApplyTransition(const Transition& transition, int snapshotId);
    void ApplyOps(const TransitionOp* ops, size_t count, int snapshotId);
    void ApplyOp(const TransitionOp& op, const ShadowStateSnapshot& target);
    void ApplyBlending(const ShadowStateSnapshot& target);
    void ApplySeparateAlpha(const ShadowStateSnapshot& target);
    void ApplyStageTriple(int stage, bool alpha, const ShadowStateSnapshot& target);
    void BindShaders(const ShadowStateRecord* record);
    void SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    int StageCount() const;
    int UnitCount() const;

    ITransitionHost* m_pHost = nullptr;
    IShadowState* m_pShadowState = nullptr;
    IShaderProgramManager* m_pPrograms = nullptr;
    int16_t m_DefaultSnapshot = -1;
    Transition m_DefaultTransition;
    uint16_t m_CurrentSnapshot = 0;
    StateSnapshot_t m_CurrentShadowState = -1;
    bool m_HasCurrentSnapshot = false;
    std::vector<ShadowStateSnapshot> m_Snapshots;
    std::vector<std::vector<Transition>> m_Transitions;  // [target][source]
    std::vector<TransitionOp> m_Ops;
    std::vector<ShadowStateRecord> m_ShadowStates;
    std::vector<TransitionOp> m_Scratch;

    // What the cached steps last wrote to the device.
    bool m_BlendEnable = false;
    int32_t m_SrcBlend = 0;
    int32_t m_DstBlend = 0;
    int32_t m_BlendOp = 0;
    bool m_SeparateAlphaEnable = false;
    int32_t m_SrcBlendAlpha = 0;
    int32_t m_DstBlendAlpha = 0;
    StageCache m_StageCache[SHADOW_STATE_STAGES] = {};

    bool m_ForceDepthFuncEquals = false;
    bool m_OverrideDepth = false;
    int m_OverrideDepthWrite = 0;
};
