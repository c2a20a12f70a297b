// IClientRenderable, the interface through which the model renderer asks anything drawable for its placement, model,
// bones and lighting, and C_BaseEntity, the base of every drawable object of the renderer: a model name, a local and
// an absolute placement, a cached entity-to-world transform and an optional move parent that it follows at the
// parent's origin or at one of the parent's attachments. The game derives its classes from it; the order of the
// virtual operations is part of the interface.
//
// An entity owns nothing: the move parent and the model pointer are borrowed. Copies copy every field (the parent
// pointer too). Used from the rendering thread.
#pragma once

#include "mathlib/matrix3x4.h"
#include "mathlib/vector.h"
#include "models/mirrolan_api.h"

struct model_t;

// Each angle wrapped once into [−180, 180] by ±360 (a value beyond ±540 stays outside).
MIRROLAN_API void WrapAnglesOnce(QAngle& angles);

class MIRROLAN_API IClientRenderable {
public:
    virtual const Vector& GetRenderOrigin() = 0;
    virtual const QAngle& GetRenderAngles() = 0;
    virtual const model_t* GetModel() = 0;
    virtual int DrawModel(int flags) = 0;
    virtual float GetDrawCycle() = 0;
    virtual bool SetupBones(matrix3x4_t* boneToWorldOut, int maxBones, int boneMask, float currentTime) = 0;
    virtual bool IsSetupLighting() = 0;

protected:
    ~IClientRenderable() = default;
};

class MIRROLAN_API C_BaseEntity : public IClientRenderable {
public:
    C_BaseEntity();
    C_BaseEntity(const C_BaseEntity& other);
    C_BaseEntity& operator=(const C_BaseEntity& other);

    const Vector& GetRenderOrigin() override;  // GetAbsOrigin()
    const QAngle& GetRenderAngles() override;  // GetAbsAngles()
    // The model catalog's model of the model name, looked up on every call; null when there is none (or the name has
    // 64 characters or more).
    const model_t* GetModel() override;
    int DrawModel(int flags) override;  // 1, draws nothing
    float GetDrawCycle() override = 0;
    bool SetupBones(matrix3x4_t* boneToWorldOut, int maxBones, int boneMask, float currentTime) override;  // true
    bool IsSetupLighting() override = 0;
    virtual void Release();
    // Recomputes the placement, then the absolute origin.
    virtual const Vector& GetAbsOrigin();
    // The absolute angles as last computed.
    virtual const QAngle& GetAbsAngles();
    virtual C_BaseEntity* GetBaseEntity();
    virtual ~C_BaseEntity();
    // The catalog's flag 2 of the model pointer's model.
    virtual bool IsTransparent();
    virtual void GetRenderBounds(Vector& mins, Vector& maxs);  // leaves both as they are
    virtual float GetCycle();                                   // 0
    virtual bool GetAttachment(int number, Vector& origin, QAngle& angles);  // false
    virtual const Vector& GetLocalOrigin() const;
    // Stores the vector unless all three components equal the stored ones.
    virtual void SetLocalOrigin(const Vector& origin);
    virtual const QAngle& GetLocalAngles() const;
    virtual void SetLocalAngles(const QAngle& angles);
    // The entity-to-world transform from the local placement, concatenated with the parent's when there is one; the
    // absolute origin and angles from it. Without a parent the absolute angles are the local ones, each wrapped once
    // into (−180, 180] by ±360 (a value beyond ±540 stays outside).
    virtual void CalcAbsolutePosition();
    virtual void FormatViewModelAttachment(int number, Vector& origin, QAngle& angles);  // does nothing
    virtual int BuildModel(const char* name);                                             // 1, does nothing

    void SetAbsOrigin(const Vector& origin) { m_AbsOrigin = origin; }
    void SetAbsAngles(const QAngle& angles) { m_AbsAngles = angles; }
    void SetParent(C_BaseEntity* parent) { m_pMoveParent = parent; }
    C_BaseEntity* GetMoveParent() const { return m_pMoveParent; }
    C_BaseEntity* GetFollowedEntity() const { return m_pMoveParent; }
    bool IsFollowingEntity() const { return m_pMoveParent != nullptr; }
    void FollowEntity(C_BaseEntity*) {}
    void SetModelPointer(const model_t* model) {
        if (model != m_pModel) m_pModel = model;
    }
    void SetParentAttachment(unsigned char attachment) { m_ParentAttachment = attachment; }
    unsigned char GetParentAttachment() const { return m_ParentAttachment; }
    // The cached transform (not recomputed).
    const matrix3x4_t& EntityToWorldTransform() const { return m_EntityToWorld; }
    // The parent's transform: identity without a parent; the parent's attachment n (1-based) when the attachment byte
    // is n and the parent has it; else the parent's cached transform (not recomputed).
    const matrix3x4_t& GetParentToWorldTransform(matrix3x4_t& temp);

    const char* GetModelName() const { return m_szModelName; }

protected:
    const model_t* m_pModel = nullptr;
    char m_szModelName[100] = {};
    Vector m_AbsOrigin{0, 0, 0};
    QAngle m_AbsAngles{0, 0, 0};
    Vector m_LocalOrigin{0, 0, 0};
    QAngle m_LocalAngles{0, 0, 0};
    matrix3x4_t m_EntityToWorld{};
    C_BaseEntity* m_pMoveParent = nullptr;
    unsigned char m_ParentAttachment = 0;
    Vector m_Spare{0, 0, 0};
};
