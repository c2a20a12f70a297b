// The animating entity's shadow: the model drawn flattened and grey into the engine's shadow render target, then
// that image laid on the ground as one large quad. Everything the shadow changes on the material system (render
// target, viewport, matrices, clear colour, forced material) and on the entity (colour, alpha, the drawing-shadow flag)
// is restored by the end.
#include "shadow.h"

#include <cmath>

#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialsystem.h"
#include "materialsystem/imaterialvar.h"
#include "materialsystem/imesh.h"
#include "modelrender.h"
#include "models/baseanimating.h"
#include "studioanim.h"
#include "studioengine.h"
#include "studiofile.h"

using namespace studio;

namespace {

// Draws the model into an off-screen target, seen along z by an orthographic projection, and then
// stretches that target's texture over a flat quad in the world. DrawShadow runs the three stages
// in their required order: PreDrawShadow, DrawShadowToTarget, DrawShadowToWorld. The first and
// last are tied together by m_bShadowTargetSet, which records that matrices were pushed and a
// target and viewport saved. SetShadowMaterial and ClearShadow bracket a shadow draw run from
// elsewhere, and BuildShadowTransform flattens a bone array in place.
constexpr const char* kFallbackShadowMaterial = "effect/shadow2/shadow2";

// Looks the fallback shadow material up; the result is not kept (the look-up only loads it).
void TouchFallbackShadowMaterial() {
    if (IMaterialSystem* ms = StudioMaterials()) {
        bool found = false;
        ms->FindMaterial(kFallbackShadowMaterial, &found, true);
    }
}

}  // namespace

float ShadowGrey(float alpha) {
    // Only the upper end is clamped: an alpha of 2 counts as 1 and gives 0.49, while 0.5 gives
    // 0.74 and 0 gives 0.99, so a fainter entity casts a lighter shadow.
    const float a = alpha >= 1.0f ? 1.0f : alpha;
    return (1.0f - a) * 0.5f + 0.49f;
}

void ShadowFlattenMatrix(const Vector& o, matrix3x4_t& out) {
    constexpr float kRadians45 = 0.78539816f;
    // tan 45° is 1, so both factors come to about 0.7071 and the shift is as long as the height.
    // With o at z 10, the point (0, 0, 30) is 20 above the plane and lands at about (14.14, 14.14,
    // 10).
    const float sx = std::tan(kRadians45) * std::cos(kRadians45);
    const float sy = std::tan(kRadians45) * std::sin(kRadians45);
    // T(o) × S × T(−o), where S keeps x and y, adds z × (sx, sy) to them and drops z.
    const float rows[3][4] = {
        {1.0f, 0.0f, sx, -sx * o.z},
        {0.0f, 1.0f, sy, -sy * o.z},
        {0.0f, 0.0f, 0.0f, o.z},
    };
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 4; ++c) {
            out.m[r][c] = rows[r][c];
        }
    }
}

void C_BaseAnimating::BuildShadowTransform(matrix3x4_t* bones) {
    studiohdr_t* hdr = GetModelPtr();
    if (hdr == nullptr || bones == nullptr) {
        return;
    }
    // A parented entity is flattened onto the plane of its parent's origin, so that its shadow
    // joins the parent's instead of lying at its own height.
    C_BaseEntity* owner = GetMoveParent() != nullptr ? GetMoveParent() : this;
    matrix3x4_t flatten;
    ShadowFlattenMatrix(owner->GetRenderOrigin(), flatten);
    const int count = HdrInt(hdr, kHdrNumBones);
    for (int i = 0; i < count && i < MAXSTUDIOBONES; ++i) {
        // The bone is copied because the result goes back into the slot it is read from. The
        // flattening is the left factor, so it acts after the bone's own transform.
        const matrix3x4_t bone = bones[i];
        ConcatMatrix3x4(flatten, bone, bones[i]);
    }
}

void C_BaseAnimating::SetShadowMaterial(IMaterial* material) {
    // The flag and the forced material stay set after this returns, until ClearShadow undoes both.
    m_bDrawingShadow = true;
    if (material == nullptr) {
        TouchFallbackShadowMaterial();
    }
    // The engine's shadow-build material is what draws a shadow, whatever was given.
    ForceShadowMaterial(GetEngineMaterial(ShadowBuildMaterial));
}

void C_BaseAnimating::ClearShadow() {
    m_bDrawingShadow = false;
    TheModelRender().ForcedMaterialOverride(nullptr);
}

void C_BaseAnimating::ForceShadowMaterial(IMaterial* material) {
    // A null material leaves the current override alone; passing it on would remove the override,
    // as ClearShadow does on purpose.
    if (material != nullptr) {
        TheModelRender().ForcedMaterialOverride(material);
    }
}

void C_BaseAnimating::PreDrawShadow() {
    IMaterialSystem* ms = StudioMaterials();
    IMaterial* target = GetEngineMaterial(RenderShadowMaterial);
    // Every check comes before the first change, so an early return leaves nothing to undo. The
    // m_bShadowTargetSet test keeps a second call from saving the shadow target itself as the one
    // to go back to.
    if (ms == nullptr || target == nullptr || GetEngineMaterial(ShadowBuildMaterial) == nullptr ||
        m_bShadowTargetSet) {
        return;
    }
    m_pSavedRenderTarget = ms->GetRenderTarget();
    ms->GetViewport(&m_SavedViewport[0], &m_SavedViewport[1], &m_SavedViewport[2], &m_SavedViewport[3]);
    bool found = false;
    ms->SetRenderTarget(target->FindVar("$basetexture", &found, false)->GetTextureValue());
    int w = 0, h = 0;
    ms->GetRenderTargetDimensions(&w, &h);
    ms->Viewport(0, 0, w, h);
    ms->ClearColor4ub(255, 255, 255, 0);
    ms->ClearBuffers(true, false);
    ms->MatrixMode(kMatrixProjection);
    ms->PushMatrix();
    ms->LoadIdentity();
    // The projection is centred on 0 and spans twice the target's size: a 512 wide target shows
    // 1024 units, which is also the side of the quad DrawShadowToWorld lays down.
    ms->Ortho(-w, -h, w, h, -60000.0, 60000.0);
    ms->MatrixMode(kMatrixView);
    ms->PushMatrix();
    ms->LoadIdentity();
    ms->Viewport(0, 0, w, h);
    m_bShadowTargetSet = true;
}

void C_BaseAnimating::DrawShadowToTarget(QAngle angles) {
    m_bDrawingShadow = true;
    IMaterial* build = GetEngineMaterial(ShadowBuildMaterial);
    if (build == nullptr) {
        TouchFallbackShadowMaterial();
    }
    ForceShadowMaterial(build);
    float savedColour[3] = {m_ModColor[0], m_ModColor[1], m_ModColor[2]};
    const float savedAlpha = m_flModAlpha;
    const float grey = ShadowGrey(m_flModAlpha);
    m_ModColor[0] = m_ModColor[1] = m_ModColor[2] = grey;
    m_flModAlpha = grey;
    SetLocalAngles(angles);
    // The model is moved to the origin because the projection is centred there.
    // CalcAbsolutePosition has to follow both local changes so that the draw sees them.
    SetLocalOrigin(Vector(0, 0, 0));
    CalcAbsolutePosition();
    DrawModel(1);
    for (int i = 0; i < 3; ++i) {
        m_ModColor[i] = savedColour[i];
    }
    m_flModAlpha = savedAlpha;
    m_bDrawingShadow = false;
    TheModelRender().ForcedMaterialOverride(nullptr);
}

void C_BaseAnimating::DrawShadowToWorld(Vector at) {
    IMaterialSystem* ms = StudioMaterials();
    if (ms == nullptr) {
        return;
    }
    // Only what PreDrawShadow pushed and saved is popped and restored.
    if (m_bShadowTargetSet) {
        ms->MatrixMode(kMatrixProjection);
        ms->PopMatrix();
        ms->MatrixMode(kMatrixView);
        ms->PopMatrix();
        ms->SetRenderTarget(m_pSavedRenderTarget);
        ms->Viewport(m_SavedViewport[0], m_SavedViewport[1], m_SavedViewport[2], m_SavedViewport[3]);
        m_pSavedRenderTarget = nullptr;
        m_bShadowTargetSet = false;
    }
    ms->ClearColor4ub(0, 0, 0, 0);
    IMaterial* target = GetEngineMaterial(RenderShadowMaterial);
    if (target == nullptr) {
        return;
    }
    ms->Bind(target);
    // The quad is lifted two units so that it does not lie in the same plane as ground at that
    // height and flicker against it.
    const float z = at.z + 2.0f;
    const float corners[4][4] = {
        {at.x - 512.0f, at.y + 512.0f, 0.0f, 0.0f},
        {at.x - 512.0f, at.y - 512.0f, 0.0f, 1.0f},
        {at.x + 512.0f, at.y - 512.0f, 1.0f, 1.0f},
        {at.x + 512.0f, at.y + 512.0f, 1.0f, 0.0f},
    };
    CMeshBuilder builder;
    const int indexCount = builder.SetCountsForPrimitive(MATERIAL_QUADS, 1);
    builder.Begin(ms->GetDynamicMesh(), MATERIAL_QUADS, 4, indexCount);
    builder.SetGenerateIndices(true);
    for (const auto& c : corners) {
        builder.Position3f(c[0], c[1], z);
        builder.TexCoord2f(0, c[2], c[3]);
        builder.NextVertex();
    }
    builder.End(false, true);
}

void C_BaseAnimating::DrawShadow(QAngle angles, Vector at) {
    // Tested here as well because PreDrawShadow returns without a result: without its target, the
    // next stage would draw the grey model into whatever target is current.
    if (GetEngineMaterial(ShadowBuildMaterial) == nullptr || GetEngineMaterial(RenderShadowMaterial) == nullptr) {
        return;
    }
    PreDrawShadow();
    DrawShadowToTarget(angles);
    DrawShadowToWorld(at);
}
