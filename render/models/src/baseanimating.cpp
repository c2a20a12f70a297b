// The animating entity: sequences, cycle and cross-fades, bone set-up with scale and mirror, attachments, bounds and
// the ray test, the draw through the model render, the body/skin text and the cloth strips. The shadow is in
// shadow.cpp and the weapon-light trail in trail.cpp.
#include "models/baseanimating.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cloth.h"
#include "engine/spew.h"
#include "materialsystem/imaterial.h"
#include "mathlib/vmatrix.h"
#include "models/istudioengine.h"
#include "mathlib/angles.h"
#include "modelrender.h"
#include "modelstore.h"
#include "studioanim.h"
#include "studioengine.h"
#include "studiofile.h"

using namespace studio;

namespace {

// These are bits 8 to 17. SetupBones passes this mask for a full pose and ignores the one its
// caller gives; kBoneMaskAttachments (bit 9) lies inside it.
constexpr int kBoneMaskAnimate = 0x3FF00;
constexpr int kBoneMaskAttachments = 512;
constexpr int kHdrFlagsNoAnimation = 0x10;
// Widens a box by 1/32 on both sides of each axis, so that a flat box with mins equal to maxs on
// one axis is still 1/16 thick and can satisfy the strict enter < leave test.
constexpr float kRayTolerance = 0.03125f;

// Zeroed pose parameters for count parameters: a stack block for the usual counts, a block kept for larger ones.
class PoseParameterBlock {
public:
    explicit PoseParameterBlock(int count) {
        // Counts above 64 share one static vector that grows and is kept. Two such blocks must not
        // be in use together: they would see the same memory, and growth for the second would move
        // the first one's values. The vector is zeroed only as it grows, so whoever writes other
        // values into it must clear them again.
        if (count > kLocal) {
            static std::vector<float> large;
            if (large.size() < size_t(count)) {
                large.resize(size_t(count));
            }
            m_pValues = large.data();
        }
    }
    float* Values() { return m_pValues; }

private:
    static constexpr int kLocal = 64;
    float m_Local[kLocal] = {};
    // Points into this object's own array, so a block must not be copied: the copy would point at
    // the original's values.
    float* m_pValues = m_Local;
};

}  // namespace

C_BaseAnimating::C_BaseAnimating() = default;

// The base copy brings the other's model name along, but no reference has been taken for it yet.
// With the name emptied, the assignment sees nothing held and does not give back a reference this
// object never had.
C_BaseAnimating::C_BaseAnimating(const C_BaseAnimating& other) : C_BaseEntity(other) {
    m_szModelName[0] = '\0';  // the assignment takes its own references
    *this = other;
}

void C_BaseAnimating::CopyOwnedHandles(const C_BaseAnimating& other) {
    // Each copy holds its own reference on the trail material; the cloth strips are shared.
    if (other.m_pTrailMaterial != nullptr) {
        // The new reference is taken before the old one is dropped. When both entities use the
        // same material, its count therefore cannot reach zero in between.
        other.m_pTrailMaterial->AddRef();
    }
    if (m_pTrailMaterial != nullptr) {
        m_pTrailMaterial->ReleaseRef();
    }
    m_pTrailMaterial = other.m_pTrailMaterial;
    m_Cloths = other.m_Cloths;
    m_ClothHolds = other.m_ClothHolds;
}

C_BaseAnimating& C_BaseAnimating::operator=(const C_BaseAnimating& other) {
    if (this == &other) {
        return *this;
    }
    // Each copy holds its own reference on the model, so that both may release it.
    const bool held = m_szModelName[0] != '\0';
    // The base assignment overwrites m_szModelName, so the old name is saved first; it is needed
    // afterwards to give back the right reference.
    char previous[sizeof m_szModelName];
    std::memcpy(previous, m_szModelName, sizeof previous);
    C_BaseEntity::operator=(other);
    if (m_szModelName[0] != '\0') {
        ModelStore::BuildData(m_szModelName);
    }
    // Released after the new reference is taken, so assigning between two entities with the same
    // model does not let its count dip below what it was.
    if (held) {
        ModelCatalog::ReleaseModel(previous);
    }
    m_nSequence = other.m_nSequence;
    m_bSequenceFinished = other.m_bSequenceFinished;
    m_bSequenceLoops = other.m_bSequenceLoops;
    m_nPrevSequence = other.m_nPrevSequence;
    m_nTransitionFrames = other.m_nTransitionFrames;
    m_nTransitionCounter = other.m_nTransitionCounter;
    m_flModAlpha = other.m_flModAlpha;
    std::memcpy(m_ModColor, other.m_ModColor, sizeof m_ModColor);
    m_flScale = other.m_flScale;
    m_flPlaybackRate = other.m_flPlaybackRate;
    m_flCycle = other.m_flCycle;
    m_flPrevCycle = other.m_flPrevCycle;
    std::memcpy(m_Flags, other.m_Flags, sizeof m_Flags);
    m_Attachments = other.m_Attachments;
    m_BoneToWorld = other.m_BoneToWorld;
    m_nSpare = other.m_nSpare;
    m_bSpareFlag = other.m_bSpareFlag;
    std::memcpy(m_nSpare2, other.m_nSpare2, sizeof m_nSpare2);
    m_BodyGroups = other.m_BodyGroups;
    m_LightColor = other.m_LightColor;
    m_LightAngles = other.m_LightAngles;
    m_AmbientColor = other.m_AmbientColor;
    m_bDrawingShadow = other.m_bDrawingShadow;
    m_bMirrorZ = other.m_bMirrorZ;
    m_bWeaponLight = other.m_bWeaponLight;
    std::memcpy(m_TrailSamples, other.m_TrailSamples, sizeof m_TrailSamples);
    m_nTrailSubdivisions = other.m_nTrailSubdivisions;
    m_nTrailSpans = other.m_nTrailSpans;
    m_flTrailSpanLength = other.m_flTrailSpanLength;
    m_TrailColour = other.m_TrailColour;
    m_flTrailAlpha = other.m_flTrailAlpha;
    m_nTrailAttachmentA = other.m_nTrailAttachmentA;
    m_nTrailAttachmentB = other.m_nTrailAttachmentB;
    m_BodySkin = other.m_BodySkin;
    m_bClothOn = other.m_bClothOn;
    CopyOwnedHandles(other);
    return *this;
}

C_BaseAnimating::~C_BaseAnimating() {
    C_BaseAnimating::Release();
}

// Emptying the name marks the reference as given back, so a second call does not release it twice;
// the destructor may thus follow an explicit call. Cloth strips are not touched here: ReleaseCloth
// drops them, or the destruction of m_ClothHolds does.
void C_BaseAnimating::Release() {
    DeAttachWeaponLight();
    if (m_szModelName[0] != '\0') {
        ModelCatalog::ReleaseModel(m_szModelName);
        m_szModelName[0] = '\0';
    }
    m_BodyGroups.RemoveAllAndFree();
    m_BoneToWorld.RemoveAllAndFree();
    m_Attachments.RemoveAllAndFree();
    m_BodySkin.Clear();
}

// Looks the header up again on each call and gives null when there is no model. The methods below
// fetch it afresh for this reason, and none of them keeps the pointer between calls.
studiohdr_t* C_BaseAnimating::GetModelPtr() {
    const model_t* m = GetModel();
    return m != nullptr ? ModelCatalog::GetStudioHeader(const_cast<model_t*>(m)) : nullptr;
}

const char* C_BaseAnimating::GetModelName() {
    studiohdr_t* hdr = GetModelPtr();
    return hdr != nullptr ? HdrName(hdr) : nullptr;
}

int C_BaseAnimating::BuildModel(const char* name) {
    // Checked before Release, so a null or overlong name leaves the current model in place. One
    // character is kept for the terminator.
    if (name == nullptr || std::strlen(name) >= sizeof(model_t::name)) {
        return 0;
    }
    Release();
    model_t record;
    std::strncpy(record.name, name, sizeof record.name - 1);
    record.type = MODEL_STUDIO;
    // By now the old model is gone, so a failure here leaves the entity without a model and with
    // empty bone, attachment and layer arrays.
    if (ModelCatalog::AddModelRef(&record) == 0) {
        return 0;
    }
    std::strncpy(m_szModelName, name, sizeof m_szModelName - 1);
    if (studiohdr_t* hdr = GetModelPtr()) {
        const int bones = HdrInt(hdr, kHdrNumBones);
        matrix3x4_t identity;
        SetIdentityMatrix3x4(identity);
        // The arrays get their size here, once per model. Later code limits itself to their Count,
        // so a bone or attachment without an entry is skipped rather than added.
        for (int i = 0; i < bones; ++i) {
            m_BoneToWorld.AddToTail(identity);
        }
        const StudioAttachment_t zero{{0, 0, 0}, {0, 0, 0}};
        for (int i = 0; i < HdrInt(hdr, kHdrNumAttachments); ++i) {
            m_Attachments.AddToTail(zero);
        }
        std::memset(m_TrailSamples, 0, sizeof m_TrailSamples);
    }
    // One default layer (sub-model 0, group 0, skin 0) makes the model draw once; the render draws
    // per layer, so an empty list would show nothing.
    m_BodyGroups.AddToTail(SubBodyGroup_t());
    m_bSequenceFinished = false;
    m_flCycle = 0.0f;
    return 1;
}

// The argument is ignored and 1 is passed on. No model gives 0, while a model of another type
// gives 1 although nothing is drawn.
int C_BaseAnimating::DrawModel(int) {
    const model_t* m = GetModel();
    if (m == nullptr) {
        return 0;
    }
    if (ModelCatalog::GetModelType(m) != MODEL_STUDIO) {
        return 1;
    }
    return InternalDrawModel(1);
}

int C_BaseAnimating::InternalDrawModel(int flags) {
    const model_t* m = GetModel();
    if (m == nullptr || ModelCatalog::GetModelType(m) != MODEL_STUDIO || GetModelPtr() == nullptr) {
        return 0;
    }
    CModelRender& render = TheModelRender();
    // The render object is shared between entities, so this entity's light has to be set before
    // each of its draws; otherwise the previous entity's light would still apply.
    render.SetLighting(m_LightColor, m_LightAngles, m_AmbientColor);
    const Vector origin = GetRenderOrigin();
    const QAngle angles = GetRenderAngles();
    return render.DrawModel(flags, this, 0, 0, m, &origin, &angles, m_nSequence, m_BodyGroups, 0, m_ModColor,
                            m_flModAlpha, m_bDrawingShadow, 0, 0, 0);
}

// ---- Sequences and cycle.

void C_BaseAnimating::SetSequence(int sequence, int transitionFrames) {
    // A negative index changes nothing. There is no upper check here: StandardBlendingRules falls
    // back to sequence 0 when the index is past the model's last one.
    if (sequence < 0) {
        return;
    }
    // The outgoing sequence and, below, its cycle are saved before they are overwritten.
    // MaintainSequenceTransitions fades out from exactly that frozen pose.
    m_nPrevSequence = m_nSequence;
    const bool changed = sequence != m_nSequence;
    m_nSequence = sequence;
    m_bSequenceLoops = (GetSequenceFlags(sequence) & SEQ_LOOPING) != 0;
    m_flPrevCycle = m_flCycle;
    m_flCycle = 0.0f;
    // Setting the running sequence again restarts it at cycle 0 without a fade.
    m_nTransitionFrames = changed ? transitionFrames : 0;
    m_nTransitionCounter = 0;
}

// The fade counts calls, not time. With 3 transition frames, three calls raise the counter to 3,
// where the old pose has weight 0, and a fourth call clears both numbers. The cycle is held during
// all four.
void C_BaseAnimating::ApplyTransitionStep() {
    if (m_nTransitionCounter < m_nTransitionFrames) {
        ++m_nTransitionCounter;
    } else {
        m_nTransitionFrames = 0;
        m_nTransitionCounter = 0;
    }
}

bool C_BaseAnimating::StudioFrameAdvanceTransit() {
    if (m_nTransitionFrames <= 0) {
        return false;
    }
    ApplyTransitionStep();
    return true;
}

void C_BaseAnimating::StudioFrameAdvance(float frameTime) {
    if (StudioFrameAdvanceTransit()) {
        return;  // the cycle stays while the fade runs
    }
    if (GetModelPtr() == nullptr) {
        return;
    }
    // The rate is in cycles per second: a sequence of 2 seconds has rate 0.5, so at playback rate
    // 1 a frame of 0.1 s adds 0.05.
    m_flCycle += GetSequenceCycleRate(m_nSequence) * m_flPlaybackRate * frameTime;
    if (m_flCycle < 0.0f || m_flCycle >= 1.0f) {
        if (m_bSequenceLoops) {
            // Keeps the part beyond the end, so a cycle of 1.25 goes on at 0.25 and the loop does
            // not lose time.
            m_flCycle -= std::trunc(m_flCycle);
        } else {
            // A sequence that does not loop is held just short of 1, so the cycle stays inside [0,
            // 1) and on the last pose.
            m_flCycle = m_flCycle < 0.0f ? 0.0f : 0.999f;
        }
        // Also set each time a looping sequence wraps, so for loops it means that the end was
        // passed, not that the animation stopped.
        m_bSequenceFinished = true;
    } else if (GetLastVisibleCycle(m_nSequence) < m_flCycle) {
        // Reports the end early, as soon as the cycle is past the last visible point, while the
        // cycle itself keeps running.
        m_bSequenceFinished = true;
    }
}

void C_BaseAnimating::UpdateClientSideAnimation() {
    // With a frame time of 0 the cycle does not move forward, but a running fade still advances by
    // one step, because fades count calls.
    StudioFrameAdvance(0.0f);
}

int C_BaseAnimating::LookupSequence(const char* name) {
    studiohdr_t* hdr = GetModelPtr();
    if (hdr == nullptr) {
        return -1;
    }
    return StudioLookupSequence(hdr, name);
}

const char* C_BaseAnimating::GetSequenceName(int sequence) {
    // -1 is what LookupSequence gives without a model, so its result can be passed straight in
    // here.
    if (sequence == -1) {
        return "Not Found!";
    }
    studiohdr_t* hdr = GetModelPtr();
    return hdr != nullptr ? StudioGetSequenceName(hdr, sequence) : "No model!";
}

const char* C_BaseAnimating::GetSequenceActivityName(int sequence) {
    if (sequence == -1) {
        return "Not Found!";
    }
    studiohdr_t* hdr = GetModelPtr();
    return hdr != nullptr ? StudioGetSequenceActivityName(hdr, sequence) : "No model!";
}

bool C_BaseAnimating::IsValidSequence(int sequence) {
    studiohdr_t* hdr = GetModelPtr();
    return hdr != nullptr && sequence >= 0 && sequence < HdrInt(hdr, kHdrNumSeq);
}

int C_BaseAnimating::GetSequenceFlags(int sequence) {
    studiohdr_t* hdr = GetModelPtr();
    // Without a model the flags are 0, which SetSequence takes as a sequence that does not loop.
    return hdr != nullptr ? StudioGetSequenceFlags(hdr, sequence) : 0;
}

float C_BaseAnimating::SequenceDuration(int sequence) {
    studiohdr_t* hdr = GetModelPtr();
    if (hdr == nullptr) {
        // The fallback is 0.1 and not 0, so that callers can divide by it; it gives the same 10
        // cycles per second as GetSequenceCycleRate's own fallback.
        return 0.1f;
    }
    if (sequence < 0 || sequence >= HdrInt(hdr, kHdrNumSeq)) {
        DevSpewMessage(2, "CBaseAnimating::SequenceDuration( %d ) out of range\n", sequence);
        return 0.1f;
    }
    PoseParameterBlock pose(HdrInt(hdr, kHdrNumPoseParameters));
    return StudioDuration(hdr, sequence, pose.Values());
}

float C_BaseAnimating::GetSequenceCycleRate(int sequence) {
    const float duration = SequenceDuration(sequence);
    // A duration of 0 or less would make the rate infinite or negative, so it counts as 0.1 s.
    return duration > 0.0f ? 1.0f / duration : 10.0f;
}

float C_BaseAnimating::GetMaxFrame(int sequence) {
    studiohdr_t* hdr = GetModelPtr();
    PoseParameterBlock pose(hdr != nullptr ? HdrInt(hdr, kHdrNumPoseParameters) : 0);
    return StudioMaxFrame(hdr, sequence, pose.Values());
}

void C_BaseAnimating::GetPoseParameters(float* out) {
    studiohdr_t* hdr = GetModelPtr();
    // out must have room for as many floats as the model has pose parameters. Without a model
    // nothing is written.
    const int count = hdr != nullptr ? HdrInt(hdr, kHdrNumPoseParameters) : 0;
    for (int i = 0; i < count; ++i) {
        out[i] = 0.0f;
    }
}

// ---- Bone set-up.

bool C_BaseAnimating::SetupBones(matrix3x4_t* out, int, int, float cycle) {
    // The two unnamed arguments are ignored, so out, when given, must hold a matrix for each bone
    // of the model whatever the caller asked for. With out null only m_BoneToWorld and the
    // attachments are refreshed.
    studiohdr_t* hdr = GetModelPtr();
    if (hdr == nullptr) {
        return false;
    }
    const Vector origin = GetRenderOrigin();
    matrix3x4_t placement;
    AnglesOriginToMatrix3x4(GetRenderAngles(), origin, placement);
    // Scale (and the z mirror) act in the model's own axes: the rotation's columns are scaled.
    const float axisScale[3] = {m_flScale, m_flScale, m_bMirrorZ ? -m_flScale : m_flScale};
    // Starts as a full copy because only columns 0 to 2 are scaled below. Column 3, the
    // translation, stays as it is, so the model grows about its origin and does not drift. With
    // scale 2 and the mirror on, the factors are 2, 2 and -2.
    matrix3x4_t parent = placement;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            parent.m[r][c] = placement.m[r][c] * axisScale[c];
        }
    }
    // Such a model is placed by a single matrix: only entry 0 is written, here and in out, and no
    // sequence is evaluated.
    if (HdrInt(hdr, kHdrFlags) & kHdrFlagsNoAnimation) {
        if (m_BoneToWorld.Count() > 0) {
            m_BoneToWorld[0] = parent;
        }
        if (out != nullptr) {
            out[0] = parent;
        }
    } else {
        Vector pos[MAXSTUDIOBONES] = {};
        Quaternion q[MAXSTUDIOBONES] = {};
        StandardBlendingRules(pos, q, cycle, kBoneMaskAnimate);
        BuildTransformations(pos, q, parent, out);
    }
    // Has to follow the bones, since it reads the matrices just written to m_BoneToWorld. It comes
    // before the shadow step, which is handed the caller's array.
    SetupBones_AttachmentHelper();
    if (m_bDrawingShadow && out != nullptr) {
        BuildShadowTransform(out);
    }
    return true;
}

void C_BaseAnimating::StandardBlendingRules(Vector* pos, Quaternion* q, float cycle, int boneMask) {
    studiohdr_t* hdr = GetModelPtr();
    if (hdr == nullptr) {
        return;
    }
    // BuildModel does not reset m_nSequence, so an index from a model with more sequences can
    // outlive it. The correction is stored, not just used for this pose.
    if (m_nSequence >= HdrInt(hdr, kHdrNumSeq)) {
        m_nSequence = 0;
    }
    PoseParameterBlock pose(HdrInt(hdr, kHdrNumPoseParameters));
    GetPoseParameters(pose.Values());
    // The order matters: the default pose is the base, the current sequence goes on it with weight
    // 1, and the outgoing one is blended in last with its falling weight.
    SetDefaultBonePose(hdr, pos, q);
    AccumulateSequencePose(hdr, pos, q, m_nSequence, cycle, pose.Values(), boneMask, 1.0f);
    MaintainSequenceTransitions(m_flPrevCycle, pose.Values(), pos, q, boneMask);
}

void C_BaseAnimating::MaintainSequenceTransitions(float, float* poseParams, Vector* pos, Quaternion* q,
                                                  int boneMask) {
    studiohdr_t* hdr = GetModelPtr();
    // Besides skipping the work when no fade runs, this keeps the division below from having a
    // zero divisor.
    if (m_nTransitionFrames < 1 || m_nPrevSequence < 0 || hdr == nullptr) {
        return;
    }
    // The old pose's share falls from 1 to 0: with 4 frames and the counter at 1 it is 0.75. The
    // outgoing sequence is sampled at m_flPrevCycle, where SetSequence froze it; the unnamed first
    // argument is not used.
    const float weight = 1.0f - float(m_nTransitionCounter) / float(m_nTransitionFrames);
    AccumulateSequencePose(hdr, pos, q, m_nPrevSequence, m_flPrevCycle, poseParams, boneMask, weight);
}

void C_BaseAnimating::BuildTransformations(Vector* pos, Quaternion* q, const matrix3x4_t& parent,
                                           matrix3x4_t* out) {
    studiohdr_t* hdr = GetModelPtr();
    if (hdr == nullptr) {
        return;
    }
    // The smaller count guards m_BoneToWorld, which was sized when the model was built.
    const int numBones = std::min(HdrInt(hdr, kHdrNumBones), m_BoneToWorld.Count());
    for (int i = 0; i < numBones; ++i) {
        matrix3x4_t local;
        QuaternionPositionToMatrix3x4(q[i], pos[i], local);
        const int p = I32(Bone(hdr, i), kBoneParent);
        if (p == -1) {
            ConcatMatrix3x4(parent, local, m_BoneToWorld[i]);
        } else if (p >= 0 && p < numBones) {
            // Relies on parents being listed before their children, because the parent's matrix
            // must already be this call's. With bone 0 as root and bone 1 below it, bone 1 becomes
            // parent × local0 × local1.
            ConcatMatrix3x4(m_BoneToWorld[p], local, m_BoneToWorld[i]);
        } else {
            // A parent index out of range is logged and the bone keeps its earlier matrix, which
            // is still copied to out.
            SpewLog("C_BaseAnimating::BuildTransformations modelname = %s, parentboneid =  %d , hdr->numbones = %d  ",
                    HdrName(hdr), p, HdrInt(hdr, kHdrNumBones));
        }
        if (out != nullptr) {
            out[i] = m_BoneToWorld[i];
        }
    }
}

// ---- Attachments.

void C_BaseAnimating::SetupBones_AttachmentHelper() {
    studiohdr_t* hdr = GetModelPtr();
    if (hdr == nullptr) {
        return;
    }
    for (int i = 0; i < HdrInt(hdr, kHdrNumAttachments); ++i) {
        const uint8_t* a = Attachment(hdr, i);
        const int bone = I32(a, kAttachmentBone);
        // An attachment with a bad bone index is passed over and keeps the value it had.
        if (bone < 0 || bone >= m_BoneToWorld.Count()) {
            continue;
        }
        matrix3x4_t local;
        // The header is raw bytes, so the matrix is copied out instead of being read through a
        // cast pointer, which would depend on alignment.
        std::memcpy(local.m, a + kAttachmentLocal, sizeof local.m);
        matrix3x4_t world;
        ConcatMatrix3x4(m_BoneToWorld[bone], local, world);
        Vector origin;
        QAngle angles;
        GetMatrix3x4Column(world, 3, origin);
        Matrix3x4ToAngles(world, angles);
        FormatViewModelAttachment(i, origin, angles);
        if (i + 1 <= m_Attachments.Count()) {
            m_Attachments[i] = StudioAttachment_t{origin, angles};
        }
    }
}

bool C_BaseAnimating::CalcAttachments(float cycle) {
    // With no output array the results land in m_BoneToWorld and m_Attachments, and the shadow
    // step is skipped. SetupBones does not look at the mask, so this costs a full pose.
    return SetupBones(nullptr, -1, kBoneMaskAttachments, cycle);
}

bool C_BaseAnimating::GetAttachment(int index, Vector& origin, QAngle& angles) {
    matrix3x4_t m;
    if (!GetAttachment(index, m)) {
        return false;
    }
    // The stored angles have passed through a matrix and back, so the caller may get an equivalent
    // set rather than the same numbers.
    GetMatrix3x4Column(m, 3, origin);
    Matrix3x4ToAngles(m, angles);
    return true;
}

bool C_BaseAnimating::GetAttachment(int index, matrix3x4_t& out) {
    // Attachment indices are 1-based in this class: 1 is entry 0, and 0 means none. This overload
    // returns what the last bone set-up or PutAttachment stored; the ones with a cycle pose the
    // skeleton first.
    if (index < 1 || index > m_Attachments.Count()) {
        return false;
    }
    const StudioAttachment_t& a = m_Attachments[index - 1];
    AnglesOriginToMatrix3x4(a.angles, a.origin, out);
    return true;
}

bool C_BaseAnimating::GetAttachment(int index, matrix3x4_t& out, float cycle) {
    // The index is tested first, so a bad one does not cost a bone set-up.
    if (index < 1 || index > m_Attachments.Count() || !CalcAttachments(cycle)) {
        return false;
    }
    return GetAttachment(index, out);
}

bool C_BaseAnimating::GetAttachment(int index, Vector& origin, QAngle& angles, float cycle) {
    matrix3x4_t m;
    if (!GetAttachment(index, m, cycle)) {
        return false;
    }
    GetMatrix3x4Column(m, 3, origin);
    Matrix3x4ToAngles(m, angles);
    return true;
}

void C_BaseAnimating::GetAttachmentAbsMatrix(Vector& origin, QAngle& angles, int index, float cycle) {
    // An index of 0 or less leaves origin and angles as the caller had them, whereas a positive
    // index that fails sets both to zero. The matrix overload differs: it gives the identity in
    // either case.
    if (index <= 0) {
        return;
    }
    origin.SetZero();
    angles = QAngle(0, 0, 0);
    matrix3x4_t m;
    if (GetAttachment(index, m, cycle)) {
        GetMatrix3x4Column(m, 3, origin);
        Matrix3x4ToAngles(m, angles);
        WrapAnglesOnce(angles);
    }
}

void C_BaseAnimating::GetAttachmentAbsMatrix(matrix3x4_t& out, int index, float cycle) {
    if (index <= 0 || !GetAttachment(index, out, cycle)) {
        SetIdentityMatrix3x4(out);
    }
}

void C_BaseAnimating::PutAttachment(int index, const Vector& origin, const QAngle& angles) {
    // The value lasts until the next bone set-up, which overwrites attachments that have a valid
    // bone. An index out of range is ignored.
    if (index >= 1 && index <= m_Attachments.Count()) {
        m_Attachments[index - 1] = StudioAttachment_t{origin, angles};
    }
}

int C_BaseAnimating::LookupAttachment(const char* name) {
    studiohdr_t* hdr = GetModelPtr();
    if (hdr == nullptr) {
        return -1;
    }
    // Turns the header's 0-based index into the 1-based one that GetAttachment takes. Both 0 and
    // the -1 for a missing model are refused there.
    return StudioLookupAttachment(hdr, name) + 1;
}

const char* C_BaseAnimating::GetAttachmentName(int index) {
    studiohdr_t* hdr = GetModelPtr();
    return hdr != nullptr ? StudioGetAttachmentName(hdr, index) : "";
}

bool C_BaseAnimating::AttachTo(int attachment, C_BaseEntity* parent) {
    if (attachment < 0 || parent == nullptr) {
        return false;
    }
    SetParent(parent);
    // The index is kept in one byte, so 255 is the largest that can be stored. Index 0 is
    // accepted. The local offsets are zeroed next, so no earlier offset remains from the new
    // parent.
    SetParentAttachment(static_cast<unsigned char>(attachment));
    SetLocalOrigin(Vector(0, 0, 0));
    SetLocalAngles(QAngle(0, 0, 0));
    return true;
}

bool C_BaseAnimating::AttachTo(const char* name, C_BaseEntity* parent) {
    if (name == nullptr || parent == nullptr || parent->GetModel() == nullptr) {
        return false;
    }
    // The name is looked up in the parent's model, not in this entity's. If the parent has no
    // studio header the index is 0, and the entity is still parented.
    const studiohdr_t* hdr = ModelCatalog::GetStudioHeader(const_cast<model_t*>(parent->GetModel()));
    const int index = hdr != nullptr ? StudioLookupAttachment(hdr, name) + 1 : 0;
    return AttachTo(index, parent);
}

// ---- Body groups and the body/skin text.

const char* C_BaseAnimating::GetBodygroupName(int group) {
    return StudioGetBodygroupName(GetModelPtr(), group);
}

int C_BaseAnimating::FindBodygroupByName(const char* name) {
    return StudioFindBodygroupByName(GetModelPtr(), name);
}

int C_BaseAnimating::GetBodygroupCount(int group) {
    return StudioGetBodygroupCount(GetModelPtr(), group);
}

int C_BaseAnimating::GetNumBodyGroups() {
    return StudioGetNumBodyGroups(GetModelPtr());
}

int C_BaseAnimating::FindSubModelByName(int group, const char* name) {
    return StudioFindBodygroupPartByName(GetModelPtr(), group, name);
}

const char* C_BaseAnimating::GetSubModelName(int group, int subModel) {
    return StudioGetBodygroupPartName(GetModelPtr(), group, subModel);
}

void C_BaseAnimating::InitSubBodySkin(const SubBodyGroup_t& layer) {
    // Replaces whatever layers there were by this one. The text kept in m_BodySkin is not changed.
    m_BodyGroups.RemoveAll();
    m_BodyGroups.AddToTail(layer);
}

bool C_BaseAnimating::SetBodySkin(const char* text, int resolveSubModels) {
    // m_BodySkin keeps the text while the entity keeps the layers, so the header and the layer
    // list are handed over on each call.
    return m_BodySkin.SetBodySkin(text, resolveSubModels, GetModelPtr(), m_BodyGroups);
}

const char* C_BaseAnimating::GetBodySkin() {
    return m_BodySkin.GetBodySkin(GetModelPtr());
}

void C_BaseAnimating::CodeBodySkin(int resolveSubModels) {
    m_BodySkin.CodeBodySkin(resolveSubModels, GetModelPtr(), m_BodyGroups);
}

void C_BaseAnimating::DecodeBodySkin() {
    m_BodySkin.DecodeBodySkin(GetModelPtr());
}

bool C_BaseAnimating::SetCodedBodySkin(const char* coded) {
    return m_BodySkin.SetCodedBodySkin(coded, m_BodyGroups);
}

bool C_BaseAnimating::SetCodedBodySkin(const char* coded, int length) {
    return m_BodySkin.SetCodedBodySkin(coded, length, m_BodyGroups);
}

int C_BaseAnimating::GetCodedBodySkinBufferLen() const {
    return m_BodySkin.GetCodedBodySkinBufferLen();
}

int C_BaseAnimating::GetCodedBodySkinBuffer(void* dst, int len) const {
    return m_BodySkin.GetCodedBodySkinBuffer(dst, len);
}

// ---- Cloth strips.

int C_BaseAnimating::CheckAndCreateCloth(const char* name) {
    // Characters 5-9 carry the length and the material index, so shorter names are not cloth names.
    if (name == nullptr || std::strstr(name, "clt") == nullptr || std::strlen(name) < 10) {
        return 0;
    }
    // For "clt0106003" the length is "060" = 60 and the material index "03" = 3. The first five
    // characters, "clt01", are the prefix of the attachment names below.
    const char lengthText[4] = {name[5], name[6], name[7], '\0'};
    const char materialText[3] = {name[8], name[9], '\0'};
    const int length = std::atoi(lengthText);
    const int materialIndex = std::atoi(materialText);
    // The length is cut into pieces of 20, so anything under 20 gives no piece and is refused.
    if (length <= 0 || length / 20 <= 0) {
        return 0;
    }
    int attachments[ClothAttachment::kMaxColumns];
    int count = 0;
    for (; count < ClothAttachment::kMaxColumns; ++count) {
        char attachment[32];
        // The columns hang from attachments numbered from 0: "clt01000000", "clt01000001" and so
        // on. The first missing one ends the search, so later numbers after a gap are not used.
        std::snprintf(attachment, sizeof attachment, "%.5s00000%d", name, count);
        const int index = LookupAttachment(attachment);
        if (index <= 0) {
            break;
        }
        attachments[count] = index;
    }
    // One column has no width, so at least two attachments are needed.
    if (count < 2) {
        return 0;
    }
    // One row more than there are pieces, since both ends need points: a length of 60 makes 3
    // pieces and 4 rows.
    if (InitCloth(count, length / 20 + 1, 20.0f, attachments, StudioEngine()->GetClothMaterial(materialIndex))) {
        m_bClothOn = true;
    }
    // 1 means that the name and the attachments describe a cloth. Whether a strip was made shows
    // in m_bClothOn, which stays as it was when InitCloth refuses, for example for a null
    // material.
    return 1;
}

int C_BaseAnimating::InitCloth(int columns, int rows, float spacing, int* attachments, IMaterial* material) {
    if (columns <= 1 || rows <= 1 || attachments == nullptr || material == nullptr) {
        return 0;
    }
    auto cloth = std::make_shared<ClothAttachment>(columns, rows, spacing, attachments, material);
    // The two lists belong together: m_Cloths has plain pointers for updating and drawing,
    // m_ClothHolds owns the strips. The pointer must be taken before the move below empties cloth.
    m_Cloths.AddToTail(cloth.get());
    m_ClothHolds.push_back(std::move(cloth));
    return 1;
}

void C_BaseAnimating::ClothLogic() {
    if (!m_bClothOn) {
        return;
    }
    // The top row follows the attachments, so they are brought to the current cycle first.
    CalcAttachments(GetCycle());
    for (ClothAttachment* cloth : m_Cloths) {
        // A strip must not have more than kMaxColumns columns; the search loop in
        // CheckAndCreateCloth keeps to that.
        Vector top[ClothAttachment::kMaxColumns];
        for (int c = 0; c < cloth->Columns(); ++c) {
            // An index the model does not have hangs that column at the entity's origin.
            const int a = cloth->Attachment(c);
            top[c] = a >= 1 && a <= m_Attachments.Count() ? m_Attachments[a - 1].origin : GetRenderOrigin();
        }
        cloth->Update(top);
    }
}

void C_BaseAnimating::DrawCloth() {
    // Drawing also moves the cloth on by one update, so a caller that runs ClothLogic itself in
    // the same frame updates it twice.
    ClothLogic();
    if (m_bClothOn) {
        DrawClothQuads(StudioMaterials(), m_Cloths.Base(), m_Cloths.Count());
    }
}

void C_BaseAnimating::ReleaseCloth() {
    // A strip shared with a copy of the entity stays with the copy; the last holder frees it.
    m_bClothOn = false;
    // The plain pointers go before the holders, so m_Cloths does not list a strip that has already
    // been freed.
    m_Cloths.RemoveAll();
    m_ClothHolds.clear();
}

// ---- Colour, light, bounds.

void C_BaseAnimating::SetModColor(const Vector& colour) {
    m_ModColor[0] = colour.x;
    m_ModColor[1] = colour.y;
    m_ModColor[2] = colour.z;
    // The colour also becomes the ambient light. UpdateLightColor writes the same field, so
    // whichever is called last decides it.
    m_AmbientColor = colour;
}

void C_BaseAnimating::UpdateLightColor(const Vector& colour, const Vector& angles, const Vector& ambient) {
    m_LightColor = colour;
    m_LightAngles = angles;
    m_AmbientColor = ambient;
}

void C_BaseAnimating::GetRenderBounds(Vector& mins, Vector& maxs) {
    // The box is in the model's own axes for the current sequence. m_flScale is not applied here;
    // GetBoundsRect applies it in BoxCorners.
    ModelCatalog::GetModelRenderBounds(const_cast<model_t*>(GetModel()), m_nSequence, mins, maxs);
}

bool C_BaseAnimating::TestRayIntersectBox(Vector& start, Vector& end) {
    Vector mins, maxs;
    GetRenderBounds(mins, maxs);
    const Vector& origin = GetAbsOrigin();
    matrix3x4_t rotation;
    AnglesToMatrix3x4(GetAbsAngles(), rotation);
    Vector s, e;
    // Both points are moved into the box's own axes, subtracting the origin before undoing the
    // rotation, so that the box can be tested one axis at a time.
    InverseRotateVector3x4(Vector(start.x - origin.x, start.y - origin.y, start.z - origin.z), rotation, s);
    InverseRotateVector3x4(Vector(end.x - origin.x, end.y - origin.y, end.z - origin.z), rotation, e);

    bool inside = true;
    float enter = -FLT_MAX, leave = FLT_MAX;
    for (int axis = 0; axis < 3; ++axis) {
        const float lo = mins[axis] - kRayTolerance, hi = maxs[axis] + kRayTolerance;
        if (s[axis] < lo || s[axis] > hi) {
            inside = false;
        }
        const float d = e[axis] - s[axis];
        // Parallel to this pair of planes, so there is nothing to divide by. Inside them the axis
        // sets no limit; outside, leave = -1 makes the final test fail, since enter must be at
        // least 0.
        if (d == 0.0f) {
            if (s[axis] < lo || s[axis] > hi) {
                leave = -1.0f;  // parallel to this slab and outside it
            }
            continue;
        }
        // The fractions of start to end at which the planes are crossed. Leaving the tolerance
        // aside, from -3 to 5 with planes at -1 and 1, d is 8 and the crossings are 0.25 and 0.5.
        // Going the other way they come out reversed, hence the swap.
        float t0 = (lo - s[axis]) / d, t1 = (hi - s[axis]) / d;
        if (t0 > t1) {
            std::swap(t0, t1);
        }
        // The line is in the box only while it is between all three pairs of planes: from the
        // latest entry to the earliest exit.
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
    }
    // A start inside gives a negative enter, so it needs its own flag. enter is not compared with
    // 1, so end gives a direction and not a limit: from -3 to -2 with a box from -1 to 1, enter is
    // 2 and it counts as a hit. Boxes behind the start are rejected.
    return inside || (enter >= 0.0f && enter < leave);
}

namespace {

// The eight corners of a box, scaled, turned by rotation (and squashed when asked), then moved to origin.
void BoxCorners(const Vector& mins, const Vector& maxs, float scale, const matrix3x4_t& rotation, bool squash,
                const Vector& origin, Vector corners[8]) {
    for (int i = 0; i < 8; ++i) {
        // The bits of i choose the side for x, y and z: i = 5 (binary 101) is max x, min y, max z.
        // DrawBox3D receives the corners in this order too.
        const Vector c((i & 1) ? maxs.x * scale : mins.x * scale, (i & 2) ? maxs.y * scale : mins.y * scale,
                       (i & 4) ? maxs.z * scale : mins.z * scale);
        TransformPoint3x4(c, rotation, corners[i]);
        // Done after the rotation and before the move, so the box shrinks along the world's x and
        // y axes about its origin, and the origin stays put.
        if (squash) {
            corners[i].x *= 0.7f;
            corners[i].y *= 0.4f;
        }
        corners[i].x += origin.x;
        corners[i].y += origin.y;
        corners[i].z += origin.z;
    }
}

void RectOf(const float (*screen)[2], IRect& r) {
    float x0 = screen[0][0], x1 = x0, y0 = screen[0][1], y1 = y0;
    for (int i = 1; i < 8; ++i) {
        x0 = std::min(x0, screen[i][0]);
        x1 = std::max(x1, screen[i][0]);
        y0 = std::min(y0, screen[i][1]);
        y1 = std::max(y1, screen[i][1]);
    }
    // Position and size are truncated separately: from 10.6 to 20.4 gives x 10 and width 9, so the
    // right edge can fall a little short.
    r.Set(int(x0), int(y0), int(x1 - x0), int(y1 - y0));
}

}  // namespace

void C_BaseAnimating::GetBoundsRect(IRect& r, Vector& origin, QAngle& angles, VMatrix* m, int squash) {
    // Each mode uses one of the last two arguments: 2-D mode takes the matrix and squashes
    // whatever squash says, the other takes squash and ignores the matrix.
    if (StudioEngine()->Is2DMode()) {
        GetBoundsRect(r, origin, angles, m);
    } else {
        GetBoundsRect(r, origin, angles, squash);
    }
}

void C_BaseAnimating::GetBoundsRect(IRect& r, Vector& origin, QAngle& angles, int squash) {
    Vector mins, maxs, corners[8];
    GetRenderBounds(mins, maxs);
    matrix3x4_t rotation;
    AnglesToMatrix3x4(angles, rotation);
    BoxCorners(mins, maxs, m_flScale, rotation, squash != 0, origin, corners);
    float screen[8][2];
    for (int i = 0; i < 8; ++i) {
        StudioEngine()->WorldToScreen(corners[i], screen[i]);
    }
    RectOf(screen, r);
}

void C_BaseAnimating::GetBoundsRect(IRect& r, Vector& origin, QAngle& angles, VMatrix* m) {
    Vector mins, maxs, corners[8];
    GetRenderBounds(mins, maxs);
    matrix3x4_t rotation;
    AnglesToMatrix3x4(angles, rotation);
    BoxCorners(mins, maxs, m_flScale, rotation, true, origin, corners);
    float screen[8][2];
    for (int i = 0; i < 8; ++i) {
        const Vector& c = corners[i];
        for (int row = 0; row < 2; ++row) {
            // Only the first two rows are used and there is no divide by w, so m has to be an
            // affine map to the screen. With m null the corner's x and y are taken as screen
            // positions.
            screen[i][row] = m != nullptr ? m->m[row][0] * c.x + m->m[row][1] * c.y + m->m[row][2] * c.z + m->m[row][3]
                                          : c[row];
        }
    }
    RectOf(screen, r);
}

void C_BaseAnimating::DrawRenderBounds() {
    Vector mins, maxs, corners[8];
    GetRenderBounds(mins, maxs);
    const Vector& origin = GetAbsOrigin();
    matrix3x4_t rotation;
    AnglesToMatrix3x4(GetAbsAngles(), rotation);
    // Scale 1 with the absolute origin and angles draws the same box that TestRayIntersectBox
    // tests, apart from its tolerance.
    BoxCorners(mins, maxs, 1.0f, rotation, false, origin, corners);
    const float yellow[4] = {1, 1, 0, 1};
    StudioEngine()->DrawBox3D(corners, yellow);
}

C_BaseEntity* C_BaseAnimating::FindFollowedEntity() {
    C_BaseEntity* parent = GetMoveParent();
    // A parent whose model is not a studio model counts as not followed.
    if (parent == nullptr || ModelCatalog::GetModelType(parent->GetModel()) != MODEL_STUDIO) {
        return nullptr;
    }
    return parent;
}

int C_BaseAnimating::PreviewDraw(const QAngle& angles, const Vector& origin) {
    SetLocalAngles(angles);
    SetLocalOrigin(origin);
    // The absolute placement is worked out from the local values just set, so it has to come
    // before the draw. The entity keeps this placement afterwards, and the result is 0 whatever
    // the draw returns.
    CalcAbsolutePosition();
    DrawModel(1);
    return 0;
}

int C_BaseAnimating::PreviewDraw(float yawRadians, const Vector& origin) {
    // The factor is 180 / π, so a yaw of π / 2 becomes 90 degrees; pitch and roll are 0.
    return PreviewDraw(QAngle(0, yawRadians * 57.29578f, 0), origin);
}
