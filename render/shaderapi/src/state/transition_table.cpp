/*
 * Turns the aggregated shadow state into numbered snapshots and replays the differences between
 * them on a Direct3D 9 device. AddSnapshot stores a new snapshot and has CreateTransition build
 * the step runs to and from the stored ones; UseSnapshot later picks one run and passes it through
 * ApplyTransition, ApplyOps and ApplyOp. Steps name only which state to write, and the values come
 * from the target snapshot. Blend and stage steps also compare with cached device values, because
 * some differences between snapshots are left out of the runs on purpose. Init has to come before
 * the first snapshot, since the host's stage count decides which per-stage steps a run contains.
 */
#include "state/transition_table.h"

#include <algorithm>
#include <cstring>

#include "d3d9layer/d3d9types.h"
#include "programs/ishaderprogrammanager.h"
#include "state/drop_message.h"
#include "state/itransitionhost.h"
#include "stats/materialsystem_stats.h"

namespace {

// Compares raw bytes, padding included, so two snapshots count as equal only if whatever fills
// them leaves identical bytes in every position. A stray difference would store a second snapshot
// with its own row and column of transitions.
bool SameSnapshot(const ShadowStateSnapshot& a, const ShadowStateSnapshot& b) {
    return std::memcmp(&a, &b, sizeof(ShadowStateSnapshot)) == 0;
}

bool SameShaders(const ShadowShaderState& a, const ShadowShaderState& b) {
    return std::memcmp(&a, &b, sizeof(ShadowShaderState)) == 0;
}

bool SameFloat(float a, float b) {
    return std::memcmp(&a, &b, sizeof(float)) == 0;
}

// A stage's colour (or alpha) triple needs a step unless both operations are disabled or all three values agree.
bool TripleDiffers(int32_t toOp, int32_t toArg1, int32_t toArg2, int32_t fromOp, int32_t fromArg1, int32_t fromArg2) {
    // Two disabled operations make the arguments irrelevant, so differing arguments are ignored
    // here. ApplyStageTriple makes up for that by checking the arguments against its cache when
    // the stage is enabled again.
    if (toOp == D3DTOP_DISABLE && fromOp == D3DTOP_DISABLE) {
        return false;
    }
    return toOp != fromOp || toArg1 != fromArg1 || toArg2 != fromArg2;
}

}  // namespace

CStateTransitionTable::CStateTransitionTable() {
    // Only reserves space; the vectors still grow past these sizes, and growth moves their
    // elements.
    m_Snapshots.reserve(32);
    m_Transitions.reserve(32);
    m_Ops.reserve(1024);
    m_ShadowStates.reserve(32);
}

void CStateTransitionTable::Init(ITransitionHost* host, IShadowState* shadowState, IShaderProgramManager* programs) {
    m_pHost = host;
    m_pShadowState = shadowState;
    m_pPrograms = programs;
}

void CStateTransitionTable::Destroy(int) {
    Reset();
}

int CStateTransitionTable::StageCount() const {
    // The clamp keeps stage indices inside the SHADOW_STATE_STAGES arrays of the snapshots and the
    // cache. Without a host the count is 0, so transitions built then contain no per-stage steps.
    return m_pHost ? std::clamp(m_pHost->GetNumTextureStages(), 0, SHADOW_STATE_STAGES) : 0;
}

int CStateTransitionTable::UnitCount() const {
    return m_pHost ? std::clamp(m_pHost->GetNumTextureUnits(), 0, SHADOW_STATE_STAGES) : 0;
}

// Invalidates every id handed out before. The cached blend and stage values stay, because the
// device itself is not touched here and they still describe it. With m_HasCurrentSnapshot false,
// the next UseSnapshot lists every step instead of looking up a transition.
void CStateTransitionTable::Reset() {
    m_Snapshots.clear();
    m_Transitions.clear();
    m_Ops.clear();
    m_ShadowStates.clear();
    m_CurrentSnapshot = 0;
    m_HasCurrentSnapshot = false;
    m_CurrentShadowState = -1;
    m_DefaultSnapshot = -1;
    m_DefaultTransition = Transition{};
}

// The order of the add calls is the order in which the steps run. With no source every step is
// listed: 18 whole-device steps plus 4 per stage, so 34 for 4 stages. A step added here also needs
// a case in ApplyOp.
void CStateTransitionTable::ListTransitionOps(const ShadowStateSnapshot& to, const ShadowStateSnapshot* from,
                                              int stageCount, std::vector<TransitionOp>& ops) {
    const bool all = from == nullptr;
    auto add = [&](Op op, bool differs, int stage = 0) {
        if (all || differs) {
            ops.push_back({op, static_cast<uint8_t>(stage)});
        }
    };
    // With no source the target is compared with itself, which avoids dereferencing a null
    // pointer; the comparisons then find nothing, and the all flag adds the steps.
    const ShadowStateSnapshot& f = all ? to : *from;
    add(OP_DEPTH_FUNC, to.depthFunc != f.depthFunc);
    add(OP_DEPTH_WRITE, to.depthWrite != f.depthWrite);
    add(OP_DEPTH_TEST, to.depthTest != f.depthTest);
    add(OP_COLOR_WRITES, to.colorWriteMask != f.colorWriteMask);
    add(OP_ALPHA_TEST, to.alphaTest != f.alphaTest);
    add(OP_ALPHA_FUNC, to.alphaFunc != f.alphaFunc);
    add(OP_ALPHA_REF, to.alphaRef != f.alphaRef);
    add(OP_FILL_MODE, to.fillMode != f.fillMode);
    add(OP_LIGHTING, to.lighting != f.lighting);
    add(OP_SPECULAR, to.specular != f.specular);
    add(OP_SRGB_WRITE, to.srgbWrite != f.srgbWrite);
    add(OP_BLEND_OP, to.blendOp != f.blendOp);
    // Blend factors count only when the target blends. Going from blending off to blending off
    // with other factors lists nothing, so the device may hold factors that belong to neither
    // snapshot. That is why ApplyBlending compares with what was last written and not with the
    // source snapshot. The separate alpha step follows the same rule.
    add(OP_BLENDING, to.alphaBlending != f.alphaBlending ||
                         (to.alphaBlending && (to.srcBlend != f.srcBlend || to.dstBlend != f.dstBlend)));
    add(OP_SEPARATE_ALPHA,
        to.separateAlphaBlending != f.separateAlphaBlending ||
            (to.separateAlphaBlending && (to.srcBlendAlpha != f.srcBlendAlpha || to.dstBlendAlpha != f.dstBlendAlpha)));
    for (int i = 0; i < stageCount; ++i) {
        const ShadowStageState& t = to.stages[i];
        const ShadowStageState& s = f.stages[i];
        add(OP_STAGE_COLOR, TripleDiffers(t.colorOp, t.colorArg1, t.colorArg2, s.colorOp, s.colorArg1, s.colorArg2), i);
        add(OP_STAGE_ALPHA, TripleDiffers(t.alphaOp, t.alphaArg1, t.alphaArg2, s.alphaOp, s.alphaArg1, s.alphaArg2), i);
        add(OP_STAGE_TEXCOORD, t.texCoordIndex != s.texCoordIndex, i);
    }
    add(OP_POLY_OFFSET, to.polyOffset != f.polyOffset);
    add(OP_CULLING, to.culling != f.culling);
    add(OP_VERTEX_BLEND, to.vertexBlend != f.vertexBlend);
    add(OP_PIXEL_SHADER_FACTOR, !SameFloat(to.pixelShaderFactor, f.pixelShaderFactor));
    // Texture enables get their own loop so that they come after the whole-device steps, not next
    // to the colour and alpha steps of their stage.
    for (int i = 0; i < stageCount; ++i) {
        add(OP_STAGE_TEXTURE, to.stages[i].textureEnable != f.stages[i].textureEnable, i);
    }
}

// Appends the steps to the end of m_Ops first, then tries to replace them with an equal run stored
// earlier. A negative from asks for the full list. Both snapshots must already be in m_Snapshots.
CStateTransitionTable::Transition CStateTransitionTable::CreateTransition(int to, int from) {
    const size_t oldLength = m_Ops.size();
    ListTransitionOps(m_Snapshots[to], from < 0 ? nullptr : &m_Snapshots[from], StageCount(), m_Ops);
    const size_t count = m_Ops.size() - oldLength;
    Transition transition;
    // No differences: the default Transition with firstOp at NO_OPS is returned, and
    // ApplyTransition and TransitionOps test for that value before using the index.
    if (count == 0) {
        return transition;
    }
    transition.opCount = static_cast<uint8_t>(count);

    // Look for the same run earlier in the list. After a partial match the search resumes at the first op that did
    // not match.
    const TransitionOp* run = m_Ops.data() + oldLength;
    size_t i = 0;
    // The first test keeps the unsigned subtraction from wrapping when the list is no longer than
    // the new run. With oldLength 10 and count 3, starts 0 to 6 are tried. The search only saves
    // space: whether or not it finds a match, firstOp ends up naming a run with the right steps.
    while (oldLength > count && i < oldLength - count) {
        size_t matched = 0;
        while (matched < count && m_Ops[i + matched] == run[matched]) {
            ++matched;
        }
        if (matched == count) {
            // Drops the copy just appended, since the earlier run serves both transitions. Sharing
            // works because a step holds no value, only the state and stage to write.
            m_Ops.resize(oldLength);
            transition.firstOp = static_cast<uint32_t>(i);
            return transition;
        }
        i += matched ? matched : 1;
    }
    transition.firstOp = static_cast<uint32_t>(oldLength);
    return transition;
}

StateSnapshot_t CStateTransitionTable::TakeSnapshot() {
    if (!m_pShadowState) {
        return -1;
    }
    // The aggregate has to be computed before the two getters are read, otherwise the stored
    // snapshot would not reflect the pass as it is now set up.
    m_pShadowState->ComputeAggregateShadowState();
    return AddSnapshot(m_pShadowState->GetCurrentSnapshot(), m_pShadowState->GetCurrentShaderState());
}

StateSnapshot_t CStateTransitionTable::AddSnapshot(const ShadowStateSnapshot& snapshot,
                                                   const ShadowShaderState& shaders) {
    int id = -1;
    // Searches from the newest entry back. The stored snapshots are all distinct, so the direction
    // affects only the time taken, not the id found.
    for (int i = int(m_Snapshots.size()) - 1; i >= 0; --i) {
        if (SameSnapshot(m_Snapshots[i], snapshot)) {
            id = i;
            break;
        }
    }
    if (id < 0) {
        // Snapshot ids are 16-bit and the shadow-state ids that name them signed 16-bit.
        if (m_Snapshots.size() >= 0x7FFF) {
            DropMessage("**** WARNING: Too many snapshots.\n");
            return -1;
        }
        id = int(m_Snapshots.size());
        // The snapshot goes in before any CreateTransition call, because that method reads both
        // ends from m_Snapshots by index.
        m_Snapshots.push_back(snapshot);
        // Keeps m_Transitions square, indexed by target and then source. When id 3 arrives, rows 0
        // to 2 each gain a fourth entry, a new row of 4 is added, and the loops below fill 6
        // transitions. The entry [3][3] stays empty, as a snapshot needs no steps to reach itself.
        for (std::vector<Transition>& row : m_Transitions) {
            row.push_back(Transition{});
        }
        m_Transitions.emplace_back();
        m_Transitions.back().reserve(std::max<size_t>(32, m_Snapshots.size()));
        m_Transitions.back().resize(m_Snapshots.size());
        for (int i = 0; i < id; ++i) {
            m_Transitions[i][id] = CreateTransition(i, id);
        }
        for (int i = 0; i < id; ++i) {
            m_Transitions[id][i] = CreateTransition(id, i);
        }
    }
    // A shadow state is a snapshot id plus shaders, so both must match for reuse. Two passes on
    // snapshot 5 with different shaders get two ids, and UseSnapshot switches between them without
    // any state steps.
    for (int i = int(m_ShadowStates.size()) - 1; i >= 0; --i) {
        if (m_ShadowStates[i].snapshotId == id && SameShaders(m_ShadowStates[i].shaders, shaders)) {
            return static_cast<StateSnapshot_t>(i);
        }
    }
    if (m_ShadowStates.size() >= 0x7FFF) {
        DropMessage("**** WARNING: Too many shadow states.\n");
        return -1;
    }
    m_ShadowStates.push_back({shaders, static_cast<uint16_t>(id)});
    return static_cast<StateSnapshot_t>(m_ShadowStates.size() - 1);
}

// The id is not checked, so callers must pass a valid one. The reference points into a vector and
// can dangle once a later AddSnapshot makes it grow; the same holds for GetShaderState and the
// pointer from CurrentSnapshot.
const ShadowStateSnapshot& CStateTransitionTable::GetSnapshot(StateSnapshot_t shadowStateId) const {
    return m_Snapshots[m_ShadowStates[shadowStateId].snapshotId];
}

const ShadowShaderState& CStateTransitionTable::GetShaderState(StateSnapshot_t shadowStateId) const {
    return m_ShadowStates[shadowStateId].shaders;
}

// Unlike the two getters above, this one accepts an invalid id and answers -1.
int CStateTransitionTable::GetSnapshotId(StateSnapshot_t shadowStateId) const {
    return IsValidShadowState(shadowStateId) ? m_ShadowStates[shadowStateId].snapshotId : -1;
}

const ShadowStateSnapshot* CStateTransitionTable::CurrentSnapshot() const {
    return m_HasCurrentSnapshot && m_CurrentSnapshot < m_Snapshots.size() ? &m_Snapshots[m_CurrentSnapshot] : nullptr;
}

// Returns a copy, so the result survives later growth of m_Ops. A negative from selects the
// default transition and leaves to unused; otherwise both must be stored snapshot ids, as they
// index the table directly.
std::vector<CStateTransitionTable::TransitionOp> CStateTransitionTable::TransitionOps(int to, int from) const {
    const Transition& t = from < 0 ? m_DefaultTransition : m_Transitions[to][from];
    if (t.firstOp == NO_OPS) {
        return {};
    }
    return {m_Ops.begin() + t.firstOp, m_Ops.begin() + t.firstOp + t.opCount};
}

// Counts capacity and not size, so reserved but unused space is included and the result is above
// zero even for an empty table.
size_t CStateTransitionTable::MemoryBytes() const {
    size_t bytes = m_Snapshots.capacity() * sizeof(ShadowStateSnapshot) +
                   m_Transitions.capacity() * sizeof(std::vector<Transition>) +
                   m_Ops.capacity() * sizeof(TransitionOp) + m_ShadowStates.capacity() * sizeof(ShadowStateRecord);
    for (const std::vector<Transition>& row : m_Transitions) {
        bytes += row.capacity() * sizeof(Transition);
    }
    return bytes;
}

// Does as little as the change needs: the same id binds shaders only, another id on the same
// snapshot also records the new id, and another snapshot runs the steps. An invalid id leaves
// everything as it was.
void CStateTransitionTable::UseSnapshot(StateSnapshot_t shadowStateId) {
    if (!IsValidShadowState(shadowStateId)) {
        return;
    }
    const ShadowStateRecord& record = m_ShadowStates[shadowStateId];
    const int target = record.snapshotId;
    if (shadowStateId != m_CurrentShadowState) {
        if (!m_HasCurrentSnapshot || target != m_CurrentSnapshot) {
            // Without a current snapshot the device state is unknown: every step is applied.
            if (m_HasCurrentSnapshot) {
                ApplyTransition(m_Transitions[target][m_CurrentSnapshot], target);
            } else {
                // The full list goes into a scratch vector that is reused between calls, so m_Ops
                // does not grow for a run that is applied once.
                m_Scratch.clear();
                ListTransitionOps(m_Snapshots[target], nullptr, StageCount(), m_Scratch);
                ApplyOps(m_Scratch.data(), m_Scratch.size(), target);
            }
        }
        m_CurrentShadowState = shadowStateId;
    }
    // Runs on every valid call, even when the id is unchanged, so shaders bound by other code in
    // between are replaced.
    BindShaders(&record);
}

void CStateTransitionTable::BindShaders(const ShadowStateRecord* record) {
    if (!m_pPrograms) {
        return;
    }
    // A null record, which UseDefaultState passes, and a snapshot marked fixedFunctionPending both
    // select index -1, meaning no shader, for the vertex and pixel stages.
    if (!record || m_Snapshots[record->snapshotId].fixedFunctionPending) {
        m_pPrograms->SetVertexShader(-1, 0);
        m_pPrograms->SetPixelShader(-1, 0);
        return;
    }
    m_pPrograms->SetVertexShader(record->shaders.vertexShader, record->shaders.vertexShaderStaticIndex);
    m_pPrograms->SetPixelShader(record->shaders.pixelShader, record->shaders.pixelShaderStaticIndex);
}

void CStateTransitionTable::ApplyTransition(const Transition& transition, int snapshotId) {
    if (transition.firstOp == NO_OPS) {
        // An empty transition still goes through ApplyOps, because the depth overrides and the
        // current snapshot id must be updated even when no step runs.
        ApplyOps(nullptr, 0, snapshotId);
    } else {
        ApplyOps(m_Ops.data() + transition.firstOp, transition.opCount, snapshotId);
    }
}

// While there is no host or it is deactivated nothing is written and the current snapshot stays,
// so it keeps naming the last one applied.
void CStateTransitionTable::ApplyOps(const TransitionOp* ops, size_t count, int snapshotId) {
    if (!m_pHost || m_pHost->IsDeactivated()) {
        return;
    }
    const ShadowStateSnapshot& target = m_Snapshots[snapshotId];
    CMaterialSystemStats& stats = GetMaterialSystemStats();
    for (size_t i = 0; i < count; ++i) {
        ApplyOp(ops[i], target);
        // Counts steps, not device calls. A blending step that turns blending on and changes both
        // factors makes three calls and counts once; one whose values are all cached makes none
        // and still counts once.
        stats.IncrementCountedStat(MATERIAL_SYSTEM_STATS_SHADOW_STATE, 1);
    }
    // The overrides come after the steps because OP_DEPTH_FUNC, OP_DEPTH_TEST and OP_DEPTH_WRITE
    // may just have written the same device states.
    if (m_ForceDepthFuncEquals) {
        SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
    }
    if (m_OverrideDepth) {
        SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        SetRenderState(D3DRS_ZWRITEENABLE, DWORD(m_OverrideDepthWrite));
    }
    m_CurrentSnapshot = static_cast<uint16_t>(snapshotId);
    m_HasCurrentSnapshot = true;
}

void CStateTransitionTable::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    if (IDirect3DDevice9* device = m_pHost ? m_pHost->GetDevice() : nullptr) {
        device->SetRenderState(state, value);
    }
}

// Reads the value to write from the target snapshot, so the same step run can serve many targets.
// The host is used without a check here; ApplyOps has already made sure it exists.
void CStateTransitionTable::ApplyOp(const TransitionOp& op, const ShadowStateSnapshot& s) {
    IDirect3DDevice9* device = m_pHost->GetDevice();
    switch (op.op) {
        case OP_DEPTH_FUNC:
            SetRenderState(D3DRS_ZFUNC, DWORD(s.depthFunc));
            break;
        case OP_DEPTH_WRITE:
            SetRenderState(D3DRS_ZWRITEENABLE, s.depthWrite);
            break;
        case OP_DEPTH_TEST:
            SetRenderState(D3DRS_ZENABLE, DWORD(s.depthTest));
            break;
        case OP_COLOR_WRITES:
            SetRenderState(D3DRS_COLORWRITEENABLE, DWORD(s.colorWriteMask));
            break;
        case OP_ALPHA_TEST:
            SetRenderState(D3DRS_ALPHATESTENABLE, s.alphaTest);
            break;
        case OP_ALPHA_FUNC:
            SetRenderState(D3DRS_ALPHAFUNC, DWORD(s.alphaFunc));
            break;
        case OP_ALPHA_REF:
            SetRenderState(D3DRS_ALPHAREF, DWORD(s.alphaRef));
            break;
        case OP_FILL_MODE:
            SetRenderState(D3DRS_FILLMODE, DWORD(s.fillMode));
            break;
        case OP_LIGHTING:
            SetRenderState(D3DRS_LIGHTING, s.lighting);
            break;
        case OP_SPECULAR:
            SetRenderState(D3DRS_SPECULARENABLE, s.specular);
            break;
        case OP_SRGB_WRITE:
            SetRenderState(D3DRS_SRGBWRITEENABLE, s.srgbWrite);
            break;
        case OP_BLEND_OP:
            SetRenderState(D3DRS_BLENDOP, DWORD(s.blendOp));
            m_BlendOp = s.blendOp;
            break;
        case OP_BLENDING:
            ApplyBlending(s);
            break;
        case OP_SEPARATE_ALPHA:
            ApplySeparateAlpha(s);
            break;
        case OP_STAGE_COLOR:
            ApplyStageTriple(op.stage, false, s);
            break;
        case OP_STAGE_ALPHA:
            ApplyStageTriple(op.stage, true, s);
            break;
        case OP_STAGE_TEXCOORD:
            if (device) {
                device->SetTextureStageState(op.stage, D3DTSS_TEXCOORDINDEX, DWORD(s.stages[op.stage].texCoordIndex));
            }
            break;
        case OP_POLY_OFFSET:
            m_pHost->ApplyConfigConstants(s);
            break;
        case OP_CULLING:
            m_pHost->ApplyCullEnable(s.culling != 0);
            break;
        case OP_VERTEX_BLEND:
            m_pHost->ApplyVertexBlend(s.vertexBlend ? -1 : 0);
            break;
        case OP_PIXEL_SHADER_FACTOR:
            m_pHost->ApplyScaleConstant(s.pixelShaderFactor);
            break;
        case OP_STAGE_TEXTURE:
            m_pHost->ApplyTextureEnable(s, op.stage);
            break;
    }
}

// Writes only what differs from the last written values. Example: after a blending snapshot with
// factors A and B, one without blending turns off the enable and leaves A and B on the device. A
// third that blends with C and B then writes the enable and C, but not B.
void CStateTransitionTable::ApplyBlending(const ShadowStateSnapshot& s) {
    const bool enable = s.alphaBlending != 0;
    if (enable != m_BlendEnable) {
        SetRenderState(D3DRS_ALPHABLENDENABLE, enable);
        m_BlendEnable = enable;
    }
    if (!enable) {
        return;
    }
    if (s.srcBlend != m_SrcBlend) {
        SetRenderState(D3DRS_SRCBLEND, DWORD(s.srcBlend));
        m_SrcBlend = s.srcBlend;
    }
    if (s.dstBlend != m_DstBlend) {
        SetRenderState(D3DRS_DESTBLEND, DWORD(s.dstBlend));
        m_DstBlend = s.dstBlend;
    }
}

// Same scheme as ApplyBlending with its own enable and factors: while separate alpha is off the
// factors are neither written nor cached, so the cache keeps matching the device.
void CStateTransitionTable::ApplySeparateAlpha(const ShadowStateSnapshot& s) {
    const bool enable = s.separateAlphaBlending != 0;
    if (enable != m_SeparateAlphaEnable) {
        SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, enable);
        m_SeparateAlphaEnable = enable;
    }
    if (!enable) {
        return;
    }
    if (s.srcBlendAlpha != m_SrcBlendAlpha) {
        SetRenderState(D3DRS_SRCBLENDALPHA, DWORD(s.srcBlendAlpha));
        m_SrcBlendAlpha = s.srcBlendAlpha;
    }
    if (s.dstBlendAlpha != m_DstBlendAlpha) {
        SetRenderState(D3DRS_DESTBLENDALPHA, DWORD(s.dstBlendAlpha));
        m_DstBlendAlpha = s.dstBlendAlpha;
    }
}

// Handles colour and alpha with one loop by choosing three parallel arrays: cached value, wanted
// value and device state type, in the order operation, first argument, second argument. The index
// i must mean the same thing in all three.
void CStateTransitionTable::ApplyStageTriple(int stage, bool alpha, const ShadowStateSnapshot& s) {
    IDirect3DDevice9* device = m_pHost->GetDevice();
    const ShadowStageState& target = s.stages[stage];
    StageCache& cache = m_StageCache[stage];
    int32_t* cached[3] = {alpha ? &cache.alphaOp : &cache.colorOp, alpha ? &cache.alphaArg1 : &cache.colorArg1,
                          alpha ? &cache.alphaArg2 : &cache.colorArg2};
    const int32_t values[3] = {alpha ? target.alphaOp : target.colorOp, alpha ? target.alphaArg1 : target.colorArg1,
                               alpha ? target.alphaArg2 : target.colorArg2};
    const D3DTEXTURESTAGESTATETYPE types[3] = {alpha ? D3DTSS_ALPHAOP : D3DTSS_COLOROP,
                                               alpha ? D3DTSS_ALPHAARG1 : D3DTSS_COLORARG1,
                                               alpha ? D3DTSS_ALPHAARG2 : D3DTSS_COLORARG2};
    // A disabled stage's arguments are never read, so they are left as they are.
    const int count = values[0] == D3DTOP_DISABLE ? 1 : 3;
    // If only the operation changes, only index 0 is written. For a disabled stage the loop ends
    // after the operation and the old arguments stay in the cache, so enabling the stage later
    // compares against them and writes those that differ.
    for (int i = 0; i < count; ++i) {
        if (values[i] != *cached[i]) {
            if (device) {
                device->SetTextureStageState(stage, types[i], DWORD(values[i]));
            }
            *cached[i] = values[i];
        }
    }
}

// Writes fixed values straight to the device instead of through the caches, so it works whatever
// the device held before, and sets the caches to the same values. The cached steps of the default
// transition that follows rely on them.
void CStateTransitionTable::UseDefaultState() {
    const bool deactivated = !m_pHost || m_pHost->IsDeactivated();
    IDirect3DDevice9* device = m_pHost && !deactivated ? m_pHost->GetDevice() : nullptr;
    m_BlendEnable = false;
    m_SrcBlend = D3DBLEND_ONE;
    m_DstBlend = D3DBLEND_ZERO;
    m_BlendOp = D3DBLENDOP_ADD;
    m_SeparateAlphaEnable = false;
    m_SrcBlendAlpha = D3DBLEND_ONE;
    m_DstBlendAlpha = D3DBLEND_ZERO;
    if (device) {
        device->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
        device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ZERO);
        device->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        device->SetRenderState(D3DRS_SEPARATEALPHABLENDENABLE, FALSE);
        device->SetRenderState(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
        device->SetRenderState(D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO);
    }
    for (int i = 0; i < UnitCount(); ++i) {
        // Stage 0 has no earlier stage whose result it could take, so its second argument is the
        // diffuse colour; later stages use the current result.
        const int32_t arg2 = i == 0 ? D3DTA_DIFFUSE : D3DTA_CURRENT;
        m_StageCache[i] = {D3DTOP_DISABLE, D3DTA_TEXTURE, arg2, D3DTOP_DISABLE, D3DTA_TEXTURE, arg2};
        if (device) {
            device->SetTextureStageState(i, D3DTSS_COLOROP, D3DTOP_DISABLE);
            device->SetTextureStageState(i, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            device->SetTextureStageState(i, D3DTSS_COLORARG2, DWORD(arg2));
            device->SetTextureStageState(i, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
            device->SetTextureStageState(i, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            device->SetTextureStageState(i, D3DTSS_ALPHAARG2, DWORD(arg2));
        }
    }
    // The overrides are cleared before the default transition runs, otherwise ApplyOps would write
    // them over the default snapshot's depth states.
    m_ForceDepthFuncEquals = false;
    m_OverrideDepth = false;
    if (!deactivated && m_DefaultSnapshot >= 0) {
        // The default transition was built without a source and so lists every step, which makes
        // it valid from any device state.
        ApplyTransition(m_DefaultTransition, m_DefaultSnapshot);
    }
    // No valid id equals -1, so the next UseSnapshot compares snapshots again instead of taking
    // the shortcut for an unchanged id.
    m_CurrentShadowState = -1;
    BindShaders(nullptr);
}

// Does nothing once a default exists; Reset clears it and allows a new one. If TakeSnapshot fails,
// the default stays unset and a later call can try again.
void CStateTransitionTable::InitDefaultSnapshot() {
    if (m_DefaultSnapshot >= 0) {
        return;
    }
    const StateSnapshot_t id = TakeSnapshot();
    if (id < 0) {
        return;
    }
    // TakeSnapshot returns a shadow-state id, while transitions work with snapshot ids, so it is
    // translated here. The cast fits because snapshot ids stay below 0x7FFF.
    m_DefaultSnapshot = static_cast<int16_t>(m_ShadowStates[id].snapshotId);
    m_DefaultTransition = CreateTransition(m_DefaultSnapshot, -1);
    UseDefaultState();
}
