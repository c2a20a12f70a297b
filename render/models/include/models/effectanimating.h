// CEffectanimating: a frame-by-frame effect stored as a studio model. Each "sequence" of the effect is a body group of
// the model and each frame one sub-model of that group, so the inherited sequence index names a body group and the
// cycle picks the sub-model: frame = integer part of (frames − 1) × cycle. The bones are posed at cycle 0 of the
// model's own sequence with the same index (sequence 0 when the model has no such sequence).
//
// The game constructs it, calls Build(name) and SetSequence(group, 0), then each frame StudioFrameAdvance or
// NextFrameCycle, and DrawModel. The order of the virtual operations is part of the interface. Used from the
// rendering thread.
#pragma once

#include "models/baseanimating.h"

class MIRROLAN_API CEffectanimating : public C_BaseAnimating {
public:
    CEffectanimating() = default;
    CEffectanimating(const CEffectanimating& other);
    CEffectanimating& operator=(const CEffectanimating& other);

    // ---- Overridden.
    // No model: 0; not a studio model: 1 without drawing; no header: 0. Clamps the cycle to [0, 0.999] (stored
    // back) and draws the one sub-model it picks in the current body group.
    int DrawModel(int flags) override;
    float GetDrawCycle() override { return 0.0f; }
    bool IsSetupLighting() override { return m_bSetupLighting; }
    void Release() override;
    ~CEffectanimating() override;
    // Every bone at its default pose, then the sequence with the current index (0 when the model has none of that
    // index) at cycle 0 with weight 1; no cross-fade.
    void StandardBlendingRules(Vector* pos, Quaternion* q, float cycle, int boneMask) override;
    int LookupSequence(const char* name) override { return FindBodygroupByName(name); }
    const char* GetSequenceName(int group) override { return GetBodygroupName(group); }
    // GetMaxFrame(group) / GetFPS(); 0.1 without a header, for a group out of range or a rate of 0.
    float SequenceDuration(int group) override;
    // The number of sub-models of the body group (0 without a header).
    float GetMaxFrame(int group) override;

    // ---- New slots.
    virtual int Build(const char* name) { return BuildModel(name); }
    // The frames per second of the animation record with the current index; 0 without a header or when the model
    // has no sequence of that index.
    virtual float GetFPS();
    virtual int GetCount() { return int(GetMaxFrame(m_nSequence)); }
    // Advances by 0.04 seconds; 1.
    virtual int NextFrameCycle();
    virtual void SetEffectAngle(QAngle& angles) { SetLocalAngles(angles); }
    virtual void SetEffectAngle(float radians) { SetLocalAngles(QAngle(0.0f, radians * 57.29578f, 0.0f)); }
    virtual void SetSetupLighting(bool on) { m_bSetupLighting = on; }

    int IsLastFrame() const { return IsSequenceFinished() ? 1 : 0; }
    CEffectanimating* Get() { return this; }

private:
    bool m_bSetupLighting = false;
};
