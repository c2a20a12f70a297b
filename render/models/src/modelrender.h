// CModelRender: the bridge between a renderable entity and the studio renderer. It makes the entity set up its bones
// into the studio renderer's bone array, hands the entity's light and colour to the studio renderer and draws the model
// once per body-group layer. It also keeps a list of registered renderables. One object for the library (TheModelRender);
// used from the rendering thread.
#pragma once

#include <cstdint>

#include "engine/utllinkedlist.h"
#include "engine/utlvector.h"
#include "mathlib/matrix3x4.h"
#include "mathlib/vector.h"
#include "models/baseanimating.h"

class IClientRenderable;
class IMaterial;
struct model_t;

// Flags of CModelRender::DrawModel.
enum : int {
    STUDIO_RENDER = 0x1,
    STUDIO_TWOPASS = 0x10,
    STUDIO_SHADOW = 0x20,
};

class CModelRender {
public:
    // Sets up the renderable's bones; when flags has STUDIO_RENDER also its lighting (when it asks for it), the colour
    // and alpha modulation, and draws one pass per layer (skipScrolling: layers with scrolling on are neither advanced
    // nor drawn). A renderable pointer below 1024 is a fatal error. Returns 1.
    int DrawModel(int flags, IClientRenderable* renderable, int, int, const model_t* model, const Vector* origin,
                  const QAngle* angles, int sequence, CUtlVector<SubBodyGroup_t>& layers, int, const float* colour,
                  float alpha, bool skipScrolling, int, int, int);
    void ForcedMaterialOverride(IMaterial* material);
    matrix3x4_t* GetBoneToWorld(int bone);
    matrix3x4_t* GetBoneToWorldArray();
    // Appends the renderable; 0xFFFF (and nothing kept) when its model has no studio header.
    uint16_t AddRenderable(IClientRenderable* renderable, bool checkStaticProp);
    void RemoveRenderable(uint16_t handle);
    int RenderableCount() const { return m_Renderables.Count(); }
    void SetLighting(const Vector& lightColour, const Vector& lightAngles, const Vector& ambientColour);
    int StaticPropWarnings() const { return m_nStaticPropWarnings; }

private:
    struct Entry {
        IClientRenderable* renderable;
        const model_t* model;
        float lastTime;
        int spare;
    };
    void SetupLighting();

    CUtlLinkedList<Entry, uint16_t> m_Renderables;
    Vector m_LightColour{0, 0, 0};
    Vector m_LightAngles{0, 0, 0};
    Vector m_AmbientColour{0, 0, 0};
    int m_nStaticPropWarnings = 0;
};

CModelRender& TheModelRender();

// One draw's texture scroll: nothing when the switch is 0, else each offset moves by its speed and is wrapped back
// into [0, 1] once.
void AdvanceTextureScroll(SubBodyGroup_t& layer);
