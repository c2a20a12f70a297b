/*
 * Turns a renderable's request to be drawn into calls on the studio renderer. DrawModel looks the
 * model up by name in the catalog, lets the entity write its bones into the studio renderer's
 * array, sets light, view and modulation, and then issues one draw per layer, so that this state
 * is in place before the first draw. SetLighting only stores its values; they reach the studio
 * renderer when a later DrawModel meets a renderable that asks for lighting. The list of
 * registered renderables is separate bookkeeping that drawing does not consult.
 */
#include "modelrender.h"

#include <cstdint>

#include "engine/spew.h"
#include "materialsystem/imaterialsystem.h"
#include "mathlib/angles.h"
#include "models/baseentity.h"
#include "modelstore.h"
#include "studiofile.h"
#include "studiorender.h"
#include "studioservices.h"

using namespace studio;

namespace {

constexpr int kMaxStaticPropWarnings = 100;
constexpr int kHdrFlagsStaticProp = 0x10;
constexpr int kBoneMaskAll = 0x3FF00;

// The view state of the current view matrix (row-vector form p × V): the eye is the point the view puts at its origin,
// the view axes are the columns of the rotation.
void SetViewStateFromView(IMaterialSystem* ms, CStudioRender* render) {
    float v[16];
    ms->GetMatrixArray(0, v);
    Vector eye;
    for (int j = 0; j < 3; ++j) {
        // Solves eye × R + t = 0, taking the inverse of R to be its transpose, so the view must
        // hold no scale. Without rotation, t = (0, 0, -5) gives the eye (0, 0, 5).
        eye[j] = -(v[12] * v[j * 4] + v[13] * v[j * 4 + 1] + v[14] * v[j * 4 + 2]);
    }
    // The third column is negated because the camera looks along the negative z axis of view
    // space.
    render->SetViewState(eye, Vector(v[0], v[4], v[8]), Vector(v[1], v[5], v[9]), Vector(-v[2], -v[6], -v[10]));
}

}  // namespace

CModelRender& TheModelRender() {
    static CModelRender render;
    return render;
}

void AdvanceTextureScroll(SubBodyGroup_t& layer) {
    if (layer.scrollOn == 0.0f) {
        return;
    }
    for (float* offset : {&layer.uOffset, &layer.vOffset}) {
        *offset += offset == &layer.uOffset ? layer.uSpeed : layer.vSpeed;
        // One step is enough only while a speed's magnitude stays within 1: 0.75 + 0.5 = 1.25
        // becomes 0.25. Exactly 1.0 is left as it is.
        if (*offset > 1.0f) {
            *offset -= 1.0f;
        } else if (*offset < 0.0f) {
            *offset += 1.0f;
        }
    }
}

int CModelRender::DrawModel(int flags, IClientRenderable* renderable, int, int, const model_t* model, const Vector*,
                            const QAngle*, int, CUtlVector<SubBodyGroup_t>& layers, int, const float* colour,
                            float alpha, bool skipScrolling, int, int, int) {
    // Catches null and also small values, such as an offset from a null object, before the first
    // call through the pointer.
    if (reinterpret_cast<uintptr_t>(renderable) < 1024) {
        SpewError("CModelRender::DrawModel: pRenderable == 0x%x", unsigned(reinterpret_cast<uintptr_t>(renderable)));
        return 1;
    }
    CStudioRender* studio = StudioRender();
    model_t* m = model != nullptr ? ModelCatalog::GetModel(model->name) : nullptr;
    studiohdr_t* hdr = ModelCatalog::GetStudioHeader(m);
    // A null header also covers a null m, so m can be dereferenced from here on.
    if (hdr == nullptr || studio == nullptr || HdrInt(hdr, kHdrNumBodyParts) <= 0) {
        return 1;
    }
    // Runs before the STUDIO_RENDER test: a call without that flag still refreshes the matrices
    // that GetBoneToWorld hands out.
    renderable->SetupBones(studio->GetBoneToWorldArray(), 128, kBoneMaskAll,
                           renderable->GetDrawCycle());
    if (!(flags & STUDIO_RENDER)) {
        return 1;
    }
    int studioFlags = 0;
    // The top bit counts only together with STUDIO_TWOPASS: flags 0x31 give 1 + 8 = 9, and
    // 0x80000031 gives 2 + 8 = 10.
    if (flags & STUDIO_TWOPASS) {
        studioFlags = (uint32_t(flags) & 0x80000000u) ? 2 : 1;
    }
    if (flags & STUDIO_SHADOW) {
        studioFlags += 8;
    }
    if (renderable->IsSetupLighting()) {
        SetupLighting();
    }
    if (IMaterialSystem* ms = studio->MaterialSystem()) {
        SetViewStateFromView(ms, studio);
    }
    studio->SetColorModulation(Vector(colour[0], colour[1], colour[2]));
    studio->SetAlphaModulation(alpha);
    for (SubBodyGroup_t& layer : layers) {
        if (skipScrolling && layer.scrollOn != 0.0f) {
            continue;
        }
        // Changes the caller's layer, once per draw, so the speeds are per draw and not per
        // second. It happens even when the mesh is not valid and nothing is drawn.
        AdvanceTextureScroll(layer);
        DrawModelInfo info;
        info.header = hdr;
        info.hardwareData = &m->hardwareData;
        info.skin = layer.skin;
        info.modelIndex = layer.subModel;
        info.bodyPart = layer.bodyGroup;
        const float scroll[5] = {layer.scrollOn, layer.uOffset, layer.vOffset, layer.uSpeed, layer.vSpeed};
        for (int i = 0; i < 5; ++i) {
            info.textureScroll[i] = scroll[i];
        }
        if (m->hardwareDataValid) {
            studio->DrawModel(info, studioFlags);
        }
    }
    return 1;
}

// Needs a studio renderer, which DrawModel has checked before calling. The six equal ambient
// colours make the ambient light independent of direction.
void CModelRender::SetupLighting() {
    CStudioRender* studio = StudioRender();
    LightDesc_t light;
    light.type = 2;
    light.color = m_LightColour;
    AnglesToForward(QAngle(m_LightAngles.x, m_LightAngles.y, m_LightAngles.z), light.direction);
    light.range = 2000.0f;
    light.constant = 1.0f;
    studio->SetLocalLights(1, &light);
    const Vector ambient[6] = {m_AmbientColour, m_AmbientColour, m_AmbientColour,
                               m_AmbientColour, m_AmbientColour, m_AmbientColour};
    studio->SetAmbientLightColors(ambient);
}

void CModelRender::ForcedMaterialOverride(IMaterial* material) {
    if (CStudioRender* studio = StudioRender()) {
        studio->ForcedMaterialOverride(material, 0);
    }
}

matrix3x4_t* CModelRender::GetBoneToWorld(int bone) {
    CStudioRender* studio = StudioRender();
    return studio != nullptr ? studio->GetBoneToWorld(bone) : nullptr;
}

matrix3x4_t* CModelRender::GetBoneToWorldArray() {
    CStudioRender* studio = StudioRender();
    return studio != nullptr ? studio->GetBoneToWorldArray() : nullptr;
}

uint16_t CModelRender::AddRenderable(IClientRenderable* renderable, bool checkStaticProp) {
    const model_t* model = renderable->GetModel();
    const uint16_t handle = m_Renderables.AddToTail(Entry{renderable, model, -999999.0f, 0});
    model_t* m = model != nullptr ? ModelCatalog::GetModel(model->name) : nullptr;
    studiohdr_t* hdr = m != nullptr ? static_cast<studiohdr_t*>(ModelStore::GetModelData(m, nullptr)) : nullptr;
    if (hdr == nullptr) {
        // Nothing could remove an entry whose handle is not returned: it is not kept.
        m_Renderables.Remove(handle);
        return 0xFFFF;
    }
    // The count lives as long as the object, so after 100 messages in total further models are
    // registered silently.
    if (checkStaticProp && !(HdrInt(hdr, kHdrFlags) & kHdrFlagsStaticProp) &&
        m_nStaticPropWarnings < kMaxStaticPropWarnings) {
        DropMessage("model %s used as a static prop, but not compiled as a static prop\n", model->name);
        ++m_nStaticPropWarnings;
    }
    return handle;
}

void CModelRender::RemoveRenderable(uint16_t handle) {
    // 0xFFFF is AddRenderable's failure value, so a caller may hand its result back unchecked.
    if (handle != 0xFFFF && m_Renderables.IsValidIndex(handle)) {
        m_Renderables.Remove(handle);
    }
}

void CModelRender::SetLighting(const Vector& lightColour, const Vector& lightAngles, const Vector& ambientColour) {
    m_LightColour = lightColour;
    m_LightAngles = lightAngles;
    m_AmbientColour = ambientColour;
}
