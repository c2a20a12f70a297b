// Particles: the batch of one effect's particles and its flush into one dynamic mesh of quads.
#include "models/particles.h"

#include <algorithm>
#include <cmath>

#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialsystem.h"
#include "materialsystem/imesh.h"
#include "fast_normalize.h"
#include "mathlib/mathlib.h"
#include "mathlib/matrix3x4.h"
#include "sprite_colour.h"
#include "studioengine.h"

namespace {

constexpr const char* kFallbackMaterial = "debug/debugunlitvertexcolor";
constexpr int kMaxVertices = 4 * CParticleEffectBinding::kMaxParticles;
constexpr int kMaxIndices = 6 * CParticleEffectBinding::kMaxParticles;
constexpr float kMinAlpha = 0.001f;
// The direction 55° above the horizontal that billboards are turned towards.
constexpr float kFacingAngle = 0.9599311f;

// The two in-plane axes of a particle's quad: columns 0 and 1 of its corner transform.
struct QuadAxes {
    Vector x, y;
};

// v turned about the unit axis k by the angle whose cosine is c and sine s (Rodrigues).
Vector Turn(const Vector& v, const Vector& k, float c, float s) {
    Vector kxv;
    CrossProduct(k, v, kxv);
    const float kv = DotProduct(k, v) * (1.0f - c);
    return Vector(v.x * c + kxv.x * s + k.x * kv, v.y * c + kxv.y * s + k.y * kv, v.z * c + kxv.z * s + k.z * kv);
}

// The rotation rows of angles in degrees (pitch, yaw, roll), in single precision: a particle's corners need no more,
// and the per-particle cost is dominated by the sines and cosines.
struct Rotation {
    float m[3][3];
};

Rotation AngleRotation(const QAngle& angles) {
    constexpr float kDegToRad = 0.017453292f;
    const float sp = std::sin(angles.x * kDegToRad), cp = std::cos(angles.x * kDegToRad);
    const float sy = std::sin(angles.y * kDegToRad), cy = std::cos(angles.y * kDegToRad);
    const float sr = std::sin(angles.z * kDegToRad), cr = std::cos(angles.z * kDegToRad);
    return {{{cp * cy, sp * sr * cy - sy * cr, sp * cr * cy + sy * sr},
             {cp * sy, sp * sr * sy + cy * cr, sp * cr * sy - cy * sr},
             {-sp, sr * cp, cr * cp}}};
}

// Column j of b × a.
Vector ProductColumn(const Rotation& b, const Rotation& a, int j) {
    Vector out;
    for (int i = 0; i < 3; ++i) {
        out[i] = b.m[i][0] * a.m[0][j] + b.m[i][1] * a.m[1][j] + b.m[i][2] * a.m[2][j];
    }
    return out;
}

// The quad's in-plane axes: M = angles B × angles A, then, with a view, the turn of the direction towards the view
// onto the facing direction.
QuadAxes CornerAxes(const Particle_t& p, const Vector* view) {
    const Rotation a = AngleRotation(p.anglesA);
    QuadAxes axes{Vector(a.m[0][0], a.m[1][0], a.m[2][0]), Vector(a.m[0][1], a.m[1][1], a.m[2][1])};
    // Zero angles B are the identity: the product is A itself.
    if (p.anglesB.x != 0.0f || p.anglesB.y != 0.0f || p.anglesB.z != 0.0f) {
        const Rotation b = AngleRotation(p.anglesB);
        // Only the two in-plane columns of the product are needed.
        axes = {ProductColumn(b, a, 0), ProductColumn(b, a, 1)};
    }
    if (view != nullptr) {
        static const Vector facing(0.0f, -std::cos(kFacingAngle), std::sin(kFacingAngle));
        Vector d(view->x - p.position.x, view->y - p.position.y, view->z - p.position.z);
        NormalizeFastSSE(d);
        Vector axis;
        CrossProduct(d, facing, axis);
        // A direction along the facing one (or none at all) needs no turn; rounding past ±1 is held to the range.
        if (DotProduct(axis, axis) > 1e-12f) {
            NormalizeFastSSE(axis);
            const float c = std::clamp(DotProduct(d, facing), -1.0f, 1.0f);
            const float s = std::sqrt(1.0f - c * c);  // sin(acos(c)), the angle lying in [0, π]
            axes.x = Turn(axes.x, axis, c, s);
            axes.y = Turn(axes.y, axis, c, s);
        }
    }
    return axes;
}

}  // namespace

// ---- ParticleDraw

void ParticleDraw::Init(CMeshBuilder* builder, IMaterial* material) {
    m_pMeshBuilder = builder;
    m_pMaterial = material;
    if (material != nullptr) {
        m_OriginSize.x = float(material->GetTextureWidth());
        m_OriginSize.y = float(material->GetTextureHeight());
    }
}

// ---- CParticleEffectBinding

CParticleEffectBinding::CParticleEffectBinding() = default;

CParticleEffectBinding::CParticleEffectBinding(const CParticleEffectBinding& other) : IClientRenderable(other) {
    CopyFrom(other);
}

CParticleEffectBinding& CParticleEffectBinding::operator=(const CParticleEffectBinding& other) {
    if (this != &other) {
        CopyFrom(other);
    }
    return *this;
}

void CParticleEffectBinding::CopyFrom(const CParticleEffectBinding& other) {
    m_RenderOrigin = other.m_RenderOrigin;
    m_RenderAngles = other.m_RenderAngles;
    m_pMaterial = other.m_pMaterial;
    m_Particles.RemoveAll();
    for (unsigned short i = other.m_Particles.Head(); i != other.m_Particles.InvalidIndex();
         i = other.m_Particles.Next(i)) {
        m_Particles.AddToTail(other.m_Particles[i]);
    }
}

CParticleEffectBinding::~CParticleEffectBinding() {
    m_Particles.RemoveAllAndFree();
}

void CParticleEffectBinding::StartDraw() {
    m_Particles.RemoveAll();
    IMaterialSystem* ms = StudioMaterials();
    if (ms == nullptr) {
        return;
    }
    if (m_pMaterial == nullptr) {
        m_pMaterial = ms->FindMaterial(kFallbackMaterial, nullptr, true);
    }
    ms->Bind(m_pMaterial);
}

void CParticleEffectBinding::StartDraw(const char* material) {
    IMaterialSystem* ms = StudioMaterials();
    m_pMaterial = material != nullptr && ms != nullptr ? ms->FindMaterial(material, nullptr, true) : nullptr;
    StartDraw();
}

void CParticleEffectBinding::StartDraw(IMaterial* material) {
    m_pMaterial = material;
    StartDraw();
}

void CParticleEffectBinding::AddParticle(Particle_t p) {
    if (m_Particles.Count() < kMaxParticles) {
        m_Particles.AddToTail(p);
    }
}

void CParticleEffectBinding::FlushDraw() {
    IMaterialSystem* ms = StudioMaterials();
    if (ms == nullptr) {
        return;
    }
    CStudioEngine& engine = TheStudioEngine();
    const Vector* view = engine.Is2DMode() ? nullptr : engine.GetViewVector();

    CMeshBuilder builder;
    builder.Begin(ms->GetDynamicMesh(true), MATERIAL_QUADS, kMaxVertices, kMaxIndices);
    builder.SetGenerateIndices(true);
    ParticleDraw draw;
    draw.Init(&builder, m_pMaterial);
    const float width = float(int(draw.GetOriginSize().x));
    const float height = float(int(draw.GetOriginSize().y));

    for (unsigned short i = m_Particles.Head(); i != m_Particles.InvalidIndex(); i = m_Particles.Next(i)) {
        const Particle_t& p = m_Particles[i];
        if (p.alpha < kMinAlpha) {
            continue;
        }
        const SpriteColour colour = PackSpriteColour(p.colour.x, p.colour.y, p.colour.z, p.alpha);
        QuadAxes axes = CornerAxes(p, view);
        const float hw = width * p.scaleX * p.size / 2.0f;
        const float hh = height * p.scaleY * p.size / 2.0f;
        axes.x *= hw;
        axes.y *= hh;
        const float corners[4][4] = {{-1, -1, 0, 1}, {-1, 1, 0, 0}, {1, 1, 1, 0}, {1, -1, 1, 1}};
        for (const auto& c : corners) {
            builder.Position3f(p.position.x + c[0] * axes.x.x + c[1] * axes.y.x,
                               p.position.y + c[0] * axes.x.y + c[1] * axes.y.y,
                               p.position.z + c[0] * axes.x.z + c[1] * axes.y.z);
            builder.Color4ub(colour.r, colour.g, colour.b, colour.a);
            builder.TexCoord2f(0, c[2], c[3]);
            builder.NextVertex();
        }
    }
    builder.End(false, true);
}

void CParticleEffectBinding::Release() {
    m_Particles.RemoveAllAndFree();
}
