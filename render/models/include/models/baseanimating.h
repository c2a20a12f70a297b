// C_BaseAnimating: everything drawn from a studio model (characters, weapons, mounts, effect models). It adds to
// C_BaseEntity the current sequence with its cycle, playback rate and a cross-fade from the previous sequence; bone
// set-up into world matrices with a uniform scale and a z-mirror; attachments; the body-group layers the model render
// draws; colour and alpha modulation and the lighting handed to the model render. The game derives its characters from
// it and drives it once per frame: StudioFrameAdvance, then DrawModel. The order of the virtual operations is part of
// the interface.
//
// The entity holds one reference on its model (BuildModel until Release) and one on its weapon-light material
// (AttachWeaponLight until DeAttachWeaponLight or Release). Copies copy every field and take their own references; the
// cloth strips are shared between an entity and its copies, and the last holder frees them. Used from the rendering
// thread.
#pragma once

#include <memory>
#include <vector>

#include "engine/irect.h"
#include "engine/utlvector.h"
#include "mathlib/matrix3x4.h"
#include "mathlib/quaternion.h"
#include "mathlib/vector.h"
#include "models/baseentity.h"
#include "models/bodyskin.h"
#include "models/mirrolan_api.h"
#include "models/subbodygroup.h"

struct studiohdr_t;
class VMatrix;
class IMaterial;
class ITexture;
class ClothAttachment;

// An attachment's world placement as of the last bone set-up.
struct StudioAttachment_t {
    Vector origin;
    QAngle angles;
};

class MIRROLAN_API C_BaseAnimating : public C_BaseEntity {
public:
    C_BaseAnimating();
    C_BaseAnimating(const C_BaseAnimating& other);
    C_BaseAnimating& operator=(const C_BaseAnimating& other);

    // ---- Overridden.
    // No model: 0; a model that is not a studio model: 1 without drawing; else InternalDrawModel(1).
    int DrawModel(int flags) override;
    float GetDrawCycle() override { return GetCycle(); }
    // Bones into world matrices (into out as well when given; maxBones and boneMask are not used), then the
    // attachments. False without a model.
    bool SetupBones(matrix3x4_t* boneToWorldOut, int maxBones, int boneMask, float currentTime) override;
    bool IsSetupLighting() override { return true; }
    // Drops the model reference and empties the layers, bones, attachments and the body/skin texts.
    void Release() override;
    ~C_BaseAnimating() override;
    // The bounding box of the current sequence.
    void GetRenderBounds(Vector& mins, Vector& maxs) override;
    float GetCycle() override { return m_flCycle; }
    // Attachment index (1 ≤ index ≤ count) as of the last bone set-up; false when out of range.
    bool GetAttachment(int index, Vector& origin, QAngle& angles) override;
    // Takes a reference on the model of that name (0 when it cannot be had); sizes the bone and attachment arrays,
    // appends one default layer, clears the cycle; 1.
    int BuildModel(const char* name) override;

    // ---- New slots.
    virtual int InternalDrawModel(int flags);
    virtual void GetPoseParameters(float* out);
    virtual void BuildTransformations(Vector* pos, Quaternion* q, const matrix3x4_t& parent, matrix3x4_t* out);
    // Flattens the bones onto the ground plane through the render origin of the move parent (or of this entity),
    // displaced along the fixed shadow direction (elevation and azimuth 45°) by their height.
    virtual void BuildShadowTransform(matrix3x4_t* bones);
    virtual void StandardBlendingRules(Vector* pos, Quaternion* q, float cycle, int boneMask);
    virtual void MaintainSequenceTransitions(float cycle, float* poseParams, Vector* pos, Quaternion* q, int boneMask);
    virtual void StudioFrameAdvance(float frameTime);
    virtual int LookupSequence(const char* name);
    virtual const char* GetSequenceName(int sequence);
    virtual float SequenceDuration(int sequence);
    virtual float GetSequenceCycleRate(int sequence);
    virtual void UpdateClientSideAnimation();
    virtual float GetMaxFrame(int sequence);
    virtual bool CalcAttachments(float cycle);
    virtual bool GetAttachment(int index, matrix3x4_t& out, float cycle);
    // The eight corners of the render bounds, placed by the absolute angles and origin, drawn as a box in yellow.
    virtual void DrawRenderBounds();
    // The shadow in one go: PreDrawShadow, DrawShadowToTarget(angles), DrawShadowToWorld(at). Nothing without both
    // engine shadow materials.
    virtual void DrawShadow(QAngle angles, Vector at);
    // Saves the render target, viewport and matrices and points drawing at the shadow target. Nothing without both
    // engine shadow materials, or when a shadow pass is already open (DrawShadowToWorld closes it).
    virtual void PreDrawShadow();
    // Draws the model flattened and grey into the shadow target, placed at the local origin with the given local
    // angles (the placement stays so); colour, alpha, the drawing-shadow flag and the forced material are restored.
    virtual void DrawShadowToTarget(QAngle angles);
    // Restores what PreDrawShadow saved (only when it saved something) and lays the shadow image on the ground as a
    // 1024-unit quad at at.z + 2.
    virtual void DrawShadowToWorld(Vector at);
    virtual bool TestRayIntersectBox(Vector& start, Vector& end);

    // ---- Sequence and cycle.
    int GetSequence() const { return m_nSequence; }
    // A negative sequence is ignored. A changed sequence fades the old one out over transitionFrames frames.
    void SetSequence(int sequence, int transitionFrames);
    bool IsValidSequence(int sequence);
    int GetSequenceFlags(int sequence);
    const char* GetSequenceActivityName(int sequence);
    float GetPlaybackRate() const { return m_flPlaybackRate; }
    void SetPlaybackRate(float rate) { m_flPlaybackRate = rate * 1.3f; }
    void SetCycle(float cycle) { m_flCycle = cycle; }
    float GetFrame() { return GetMaxFrame(m_nSequence) * GetCycle(); }
    void SetFrame(float frame) { m_flCycle = frame / GetMaxFrame(m_nSequence); }
    bool IsSequenceFinished() const { return m_bSequenceFinished; }
    void InitSequenceFinished() {
        m_bSequenceFinished = false;
        m_flCycle = 0.0f;
    }
    float GetLastVisibleCycle(int) { return 1.0f; }
    // The cross-fade step of StudioFrameAdvance alone; true when a fade was running.
    bool StudioFrameAdvanceTransit();
    int TransitionFrames() const { return m_nTransitionFrames; }
    int TransitionCounter() const { return m_nTransitionCounter; }
    int GetPreviousSequence() const { return m_nPrevSequence; }

    // ---- Model.
    studiohdr_t* GetModelPtr();
    const char* GetModelName();

    // ---- Attachments.
    // Header index + 1 (0 for an unknown name); −1 without a model.
    int LookupAttachment(const char* name);
    const char* GetAttachmentName(int index);
    // The stored attachment as a matrix (no recomputation).
    bool GetAttachment(int index, matrix3x4_t& out);
    bool GetAttachment(int index, Vector& origin, QAngle& angles, float cycle);
    void GetAttachmentAbsMatrix(Vector& origin, QAngle& angles, int index, float cycle);
    void GetAttachmentAbsMatrix(matrix3x4_t& out, int index, float cycle);
    void PutAttachment(int index, const Vector& origin, const QAngle& angles);
    bool AttachTo(int attachment, C_BaseEntity* parent);
    // Attaches to the parent's attachment of that name, or to the parent's origin when it has none of that name.
    bool AttachTo(const char* name, C_BaseEntity* parent);
    void SetupBones_AttachmentHelper();
    int AttachmentCount() const { return m_Attachments.Count(); }

    // ---- Body groups.
    const char* GetBodygroupName(int group);
    int FindBodygroupByName(const char* name);
    int GetBodygroupCount(int group);
    int GetNumBodyGroups();
    int FindSubModelByName(int group, const char* name);
    const char* GetSubModelName(int group, int subModel);
    void InitSubBodySkin(const SubBodyGroup_t& layer);
    CUtlVector<SubBodyGroup_t>& BodyGroups() { return m_BodyGroups; }

    // ---- Body/skin text and coded buffer (see models/bodyskin.h).
    bool SetBodySkin(const char* text, int resolveSubModels);
    const char* GetBodySkin();
    void CodeBodySkin(int resolveSubModels);
    void DecodeBodySkin();
    // A coded buffer of unknown length: at most 512 bytes are read.
    bool SetCodedBodySkin(const char* coded);
    // A coded buffer of length bytes (from the network): every record is checked against the length first.
    bool SetCodedBodySkin(const char* coded, int length);
    int GetCodedBodySkinBufferLen() const;
    int GetCodedBodySkinBuffer(void* dst, int len) const;

    // ---- Shadow.
    // Marks the entity as drawing its shadow and forces the engine's shadow-build material on the model render
    // (whatever material is given).
    void SetShadowMaterial(IMaterial* material);
    void ClearShadow();
    bool IsDrawingShadow() const { return m_bDrawingShadow; }

    // ---- Weapon-light trail: a ribbon between two attachments of this (weapon) model, sampled at past cycles of the
    // carrying character (the move parent).
    // Needs attachments base + "a" and base + "b" and the material (default "particle/yunshioa/yunshioa"), and
    // spans ≥ 1, subdivisions ≥ 1 with spans × subdivisions below 100 (the samples kept); false otherwise.
    bool AttachWeaponLight(const char* attachmentBase, Vector& colour, float alpha, int spans, int subdivisions,
                           const char* material);
    void DeAttachWeaponLight();
    bool IsHaveWeaponLight() const { return m_bWeaponLight; }
    void SetHaveWeaponLightFlag(bool on) { m_bWeaponLight = on; }
    // Samples the trail at the parent's cycle and the spans × subdivisions cycles before it (nothing while the
    // parent's cycle is 0).
    void CalcWeaponLightPos();
    void SetUpBonesBladeLight(float cycle, int sample);
    // Draws the trail as one triangle strip of 2 × (spans × subdivisions + 1) vertices.
    void DrawWeaponLight();
    enum { kMaxTrailSamples = 100 };
    struct TrailSample {
        Vector a;
        Vector b;
    };
    const TrailSample& GetTrailSample(int i) const { return m_TrailSamples[i]; }
    int TrailSampleCount() const { return m_nTrailSpans * m_nTrailSubdivisions + 1; }

    // ---- Cloth strips hanging from rows of attachments.
    // For an attachment name with "clt" (at least 10 characters): characters 5-7 give the length, 8-9 the index of
    // the studio engine's cloth material; the attachments named the first five characters + "00000" + 0, 1, … (at
    // most 10, at least 2) carry a strip of length / 20 + 1 rows at spacing 20. 1 once the strip was asked for.
    int CheckAndCreateCloth(const char* name);
    // Appends a strip of columns × rows at spacing from the 1-based attachment indices; 0 for columns or rows ≤ 1, no
    // attachments or no material.
    int InitCloth(int columns, int rows, float spacing, int* attachments, IMaterial* material);
    // Sets up the attachments at the current cycle and advances every strip hanging from them.
    void ClothLogic();
    // ClothLogic, then every simulated strip into one mesh of quads.
    void DrawCloth();
    void ReleaseCloth();
    bool IsHaveCloth() const { return m_bClothOn; }
    void SetHaveClothFlag(bool on) { m_bClothOn = on; }
    int ClothCount() const { return m_Cloths.Count(); }
    ClothAttachment* GetCloth(int i) const { return m_Cloths[i]; }

    // ---- Colour, alpha, scale, lighting.
    float* GetModColor() { return m_ModColor; }
    void SetModColor(const Vector& colour);
    float GetModAlpha() const { return m_flModAlpha; }
    void SetModAlpha(float alpha) { m_flModAlpha = alpha; }
    void SetScale(float scale) { m_flScale = scale; }
    float GetScale() const { return m_flScale; }
    void SetMirrorZ(bool on) { m_bMirrorZ = on; }
    void UpdateLightColor(const Vector& colour, const Vector& angles, const Vector& ambient);

    // ---- Screen bounds: the render bounds × scale, turned by angles, moved to origin and projected; r = (min x,
    // min y, width, height). In the studio engine's 2-D mode the matrix form, otherwise the projecting form.
    void GetBoundsRect(IRect& r, Vector& origin, QAngle& angles, VMatrix* m, int squash);
    // Projects through the studio engine's WorldToScreen; squash not 0: x × 0.7 and y × 0.4 first.
    void GetBoundsRect(IRect& r, Vector& origin, QAngle& angles, int squash);
    // Always x × 0.7 and y × 0.4; screen x and y are the first two rows of m applied to the point (when m is given).
    void GetBoundsRect(IRect& r, Vector& origin, QAngle& angles, VMatrix* m);
    // The move parent when it has a studio model, else null.
    C_BaseEntity* FindFollowedEntity();

    // The bone-to-world matrices of the last set-up.
    const CUtlVector<matrix3x4_t>& BoneToWorld() const { return m_BoneToWorld; }
    // Sets the local placement, computes the absolute one and draws; 0.
    int PreviewDraw(const QAngle& angles, const Vector& origin);
    int PreviewDraw(float yawRadians, const Vector& origin);

protected:
    void ApplyTransitionStep();
    void ForceShadowMaterial(IMaterial* material);
    void CopyOwnedHandles(const C_BaseAnimating& other);

    int m_nSequence = 0;
    bool m_bSequenceFinished = false;
    bool m_bSequenceLoops = true;
    int m_nPrevSequence = -1;
    int m_nTransitionFrames = 0;
    int m_nTransitionCounter = 0;
    float m_flModAlpha = 1.0f;
    float m_ModColor[3] = {1.0f, 1.0f, 1.0f};
    float m_flScale = 1.0f;
    float m_flPlaybackRate = 1.3f;
    float m_flCycle = 0.0f;
    float m_flPrevCycle = 0.0f;
    bool m_Flags[3] = {true, false, false};
    CUtlVector<StudioAttachment_t> m_Attachments;
    CUtlVector<matrix3x4_t> m_BoneToWorld;
    int m_nSpare = 0;
    bool m_bSpareFlag = true;
    int m_nSpare2[2] = {0, 0};
    CUtlVector<SubBodyGroup_t> m_BodyGroups;
    Vector m_LightColor{0, 0, 0};
    Vector m_LightAngles{0, 0, 0};
    Vector m_AmbientColor{0, 0, 0};
    bool m_bDrawingShadow = false;
    bool m_bMirrorZ = false;

    // Weapon-light trail.
    bool m_bWeaponLight = false;
    TrailSample m_TrailSamples[kMaxTrailSamples] = {};
    int m_nTrailSubdivisions = 0;
    int m_nTrailSpans = 0;
    float m_flTrailSpanLength = 0.0f;
    Vector m_TrailColour{0, 0, 0};
    float m_flTrailAlpha = 0.0f;
    int m_nTrailAttachmentA = -1;
    int m_nTrailAttachmentB = -1;
    IMaterial* m_pTrailMaterial = nullptr;

    // The body/skin text and its coded buffer.
    CBodySkin m_BodySkin;

    // Cloth strips: the list the drawing reads, and the holds that share each strip with copies of the entity.
    CUtlVector<ClothAttachment*> m_Cloths;
    std::vector<std::shared_ptr<ClothAttachment>> m_ClothHolds;
    bool m_bClothOn = false;

    // Whether PreDrawShadow saved the render target, viewport and matrices (DrawShadowToWorld restores only then).
    bool m_bShadowTargetSet = false;
    ITexture* m_pSavedRenderTarget = nullptr;
    int m_SavedViewport[4] = {0, 0, 0, 0};
};
