/*
 * Draws an entity whose current sequence number names a body group and whose cycle picks the
 * sub-model shown in it. DrawModel chooses that sub-model, applies it through InitSubBodySkin and
 * passes the entity's state to the model renderer; the timing and pose methods forward to the
 * EffectAnimation functions with the entity's own header and sequence.
 */
#include "models/effectanimating.h"

#include "effectanim.h"
#include "engine/profiler.h"
#include "modelrender.h"
#include "modelstore.h"
#include "studioanim.h"

// Members are copied by hand here and in operator=, so a new member of this class has to be added
// to both.
CEffectanimating::CEffectanimating(const CEffectanimating& other) : C_BaseAnimating(other) {
    m_bSetupLighting = other.m_bSetupLighting;
}

CEffectanimating& CEffectanimating::operator=(const CEffectanimating& other) {
    C_BaseAnimating::operator=(other);
    m_bSetupLighting = other.m_bSetupLighting;
    return *this;
}

CEffectanimating::~CEffectanimating() = default;

void CEffectanimating::Release() {
    C_BaseAnimating::Release();
}

int CEffectanimating::DrawModel(int flags) {
    ProfileScope scope("C_BaseAnimating::DrawModel", 0, "Unaccounted");
    const model_t* m = GetModel();
    if (m == nullptr) {
        return 0;
    }
    if (ModelCatalog::GetModelType(m) != MODEL_STUDIO) {
        return 1;
    }
    studiohdr_t* hdr = GetModelPtr();
    if (hdr == nullptr) {
        return 0;
    }
    SubBodyGroup_t layer;
    // m_flCycle is passed by reference, so drawing also stores the clamped cycle back in the
    // entity.
    layer.subModel = EffectAnimation::DrawFrame(hdr, m_nSequence, m_flCycle);
    layer.bodyGroup = m_nSequence;
    InitSubBodySkin(layer);
    CModelRender& render = TheModelRender();
    if (IsSetupLighting()) {
        render.SetLighting(m_LightColor, m_LightAngles, m_AmbientColor);
    }
    const Vector origin = GetRenderOrigin();
    const QAngle angles = GetRenderAngles();
    return render.DrawModel(flags, this, 0, 0, m, &origin, &angles, 0, m_BodyGroups, 0, m_ModColor, m_flModAlpha,
                            m_bDrawingShadow, 0, 0, 0);
}

void CEffectanimating::StandardBlendingRules(Vector* pos, Quaternion* q, float, int boneMask) {
    // The index is not stored back when the model has no sequence of it: the drawn body group stays.
    EffectAnimation::StandardBlendingRules(GetModelPtr(), m_nSequence, pos, q, boneMask);
}

float CEffectanimating::SequenceDuration(int group) {
    // The rate comes from the current sequence even when group is another one; only the frame
    // count is that of group.
    return EffectAnimation::SequenceDuration(GetModelPtr(), group, GetFPS());
}

float CEffectanimating::GetMaxFrame(int group) {
    return EffectAnimation::GetMaxFrame(GetModelPtr(), group);
}

float CEffectanimating::GetFPS() {
    return EffectAnimation::GetFPS(GetModelPtr(), m_nSequence);
}

int CEffectanimating::NextFrameCycle() {
    // The step is a constant 0.04, not the time that has really passed.
    StudioFrameAdvance(0.04f);
    return 1;
}
