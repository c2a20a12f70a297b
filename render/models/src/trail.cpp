// The weapon-light trail: a ribbon behind a weapon, made by sampling two of the weapon's attachments at past cycles of
// the carrying character's animation and drawn as one triangle strip.
#include "trail.h"

#include <cstdio>
#include <cstring>

#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialsystem.h"
#include "materialsystem/imesh.h"
#include "models/baseanimating.h"
#include "studioengine.h"

namespace {

constexpr const char* kDefaultTrailMaterial = "particle/yunshioa/yunshioa";

}  // namespace

// The product is taken in 64 bits so that large arguments cannot overflow into a small number. The
// comparison is strict because samples run from 0 to the product inclusive: 9 × 11 = 99 needs 100
// samples and fits, 10 × 10 does not.
bool TrailFits(int spans, int subdivisions) {
    return spans >= 1 && subdivisions >= 1 &&
           int64_t(spans) * int64_t(subdivisions) < int64_t(C_BaseAnimating::kMaxTrailSamples);
}

float TrailSampleCycle(float parentCycle, float spanLength, int subdivisions, int i) {
    const float cycle = parentCycle - spanLength / float(subdivisions) * float(i);
    return cycle < 0.0f ? 0.0f : cycle;
}

bool C_BaseAnimating::AttachWeaponLight(const char* attachmentBase, Vector& colour, float alpha, int spans,
                                        int subdivisions, const char* material) {
    // More samples than the entity keeps, or no samples at all, are refused.
    if (attachmentBase == nullptr || !TrailFits(spans, subdivisions)) {
        return false;
    }
    char name[128];
    // snprintf returns the length it wanted to write, so a cut name is caught here. The "b" name
    // has the same length and needs no second check.
    if (std::snprintf(name, sizeof name, "%sa", attachmentBase) >= int(sizeof name)) {
        return false;
    }
    const int a = LookupAttachment(name);
    std::snprintf(name, sizeof name, "%sb", attachmentBase);
    const int b = LookupAttachment(name);
    IMaterialSystem* ms = StudioMaterials();
    if (a <= 0 || b <= 0 || ms == nullptr) {
        return false;
    }
    bool found = false;
    IMaterial* m = ms->FindMaterial(material != nullptr && material[0] != '\0' ? material : kDefaultTrailMaterial,
                                    &found, true);
    if (m == nullptr) {
        return false;
    }
    // The new reference is taken before the old one is given back, so attaching the same material
    // again cannot drop its last reference. As the refusals above have returned by now, a failed
    // call leaves the earlier light in place.
    m->AddRef();
    DeAttachWeaponLight();  // a light attached before gives back its material
    m_pTrailMaterial = m;
    m_nTrailAttachmentA = a;
    m_nTrailAttachmentB = b;
    m_nTrailSpans = spans;
    m_nTrailSubdivisions = subdivisions;
    m_flTrailSpanLength = kTrailSpanLength;
    m_TrailColour = colour;
    m_flTrailAlpha = alpha;
    m_bWeaponLight = true;
    return true;
}

void C_BaseAnimating::DeAttachWeaponLight() {
    m_bWeaponLight = false;
    if (m_pTrailMaterial != nullptr) {
        m_pTrailMaterial->ReleaseRef();
        m_pTrailMaterial = nullptr;
    }
}

void C_BaseAnimating::CalcWeaponLightPos() {
    if (!m_bWeaponLight) {
        return;
    }
    // When the checks below return early, the samples stay at zero and the strip drawn from them
    // has no area.
    std::memset(m_TrailSamples, 0, sizeof m_TrailSamples);
    C_BaseEntity* parent = GetMoveParent();
    // Written as a negated comparison so that a NaN cycle is refused too.
    if (parent == nullptr || !(parent->GetCycle() > 0.0f) || !TrailFits(m_nTrailSpans, m_nTrailSubdivisions)) {
        return;
    }
    const float cycle = parent->GetCycle();
    const int last = m_nTrailSpans * m_nTrailSubdivisions;
    for (int i = 0; i <= last; ++i) {
        SetUpBonesBladeLight(TrailSampleCycle(cycle, m_flTrailSpanLength, m_nTrailSubdivisions, i), i);
    }
}

void C_BaseAnimating::SetUpBonesBladeLight(float cycle, int sample) {
    C_BaseEntity* parent = GetMoveParent();
    if (m_nTrailAttachmentA <= 0 || m_nTrailAttachmentB <= 0 || parent == nullptr || GetParentAttachment() == 0 ||
        sample < 0 || sample >= kMaxTrailSamples) {
        return;
    }
    // The weapon itself is moved for the two lookups below and then put back, so its placement is
    // saved first and nothing may return before the restore.
    const Vector savedOrigin = m_AbsOrigin;
    const QAngle savedAngles = m_AbsAngles;
    // The weapon sits where the character's attachment is at that cycle.
    Vector origin(0, 0, 0);
    QAngle angles(0, 0, 0);
    // Only an animating parent is asked for its attachment at the given cycle; another kind of
    // parent gives the same call for each sample.
    if (auto* animating = dynamic_cast<C_BaseAnimating*>(parent)) {
        animating->GetAttachment(GetParentAttachment(), origin, angles, cycle);
    } else {
        parent->GetAttachment(GetParentAttachment(), origin, angles);
    }
    SetAbsOrigin(origin);
    SetAbsAngles(angles);
    TrailSample& s = m_TrailSamples[sample];
    QAngle ignored;
    GetAttachmentAbsMatrix(s.a, ignored, m_nTrailAttachmentA, cycle);
    GetAttachmentAbsMatrix(s.b, ignored, m_nTrailAttachmentB, cycle);
    SetAbsOrigin(savedOrigin);
    SetAbsAngles(savedAngles);
}

void C_BaseAnimating::DrawWeaponLight() {
    IMaterialSystem* ms = StudioMaterials();
    if (m_pTrailMaterial == nullptr || !m_bWeaponLight || ms == nullptr) {
        return;
    }
    // The samples are rebuilt at each draw, since they depend on the parent's present cycle.
    CalcWeaponLightPos();
    ms->Bind(m_pTrailMaterial);
    const int last = m_nTrailSpans * m_nTrailSubdivisions;
    // Two vertices per sample: 2 spans of 4 subdivisions give last = 8, so 9 samples and 18
    // vertices.
    const int vertices = 2 * (last + 1);
    const float rgba[4] = {m_TrailColour.x, m_TrailColour.y, m_TrailColour.z, m_flTrailAlpha};
    CMeshBuilder builder;
    builder.Begin(ms->GetDynamicMesh(), MATERIAL_TRIANGLE_STRIP, vertices, vertices);
    builder.SetGenerateIndices(true);
    for (int k = 0; k <= last; ++k) {
        // Runs from 0 at the present cycle to 1 at the oldest sample. AttachWeaponLight accepts
        // only products of at least 1, so last is not zero here.
        const float u = float(k) / float(last);
        const TrailSample& s = m_TrailSamples[k];
        for (int side = 0; side < 2; ++side) {
            const Vector& p = side == 0 ? s.a : s.b;
            builder.Position3f(p.x, p.y, p.z);
            builder.TexCoord2f(0, u, float(side));
            builder.PackColor4f(rgba);
            builder.NextVertex();
        }
    }
    builder.End(false, true);
}
