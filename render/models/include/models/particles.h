// Particles: CParticleEffectBinding is the batch in which the game collects the particles of one effect for one frame
// and draws them as textured quads with one material, camera-facing outside the 2-D mode; ParticleDraw is the small
// draw context (mesh builder, material and its texture size). The game computes positions, colours and sizes; the
// batch only stores and draws them.
//
// Per frame: StartDraw (empties the batch and binds the material), AddParticle up to 800 times (more are dropped),
// EndAddParticle, FlushDraw (one dynamic mesh of at most 800 quads). The batch keeps its storage between frames, so a
// steady frame allocates nothing. Copies are deep: each batch owns its own storage. Rendering thread only.
#pragma once

#include "engine/utllinkedlist.h"
#include "mathlib/vector.h"
#include "models/baseentity.h"
#include "models/mirrolan_api.h"

class CMeshBuilder;
class IMaterial;

struct Particle_t {
    Vector position;  // world position of the quad's centre
    Vector colour;    // r, g, b in 0..1
    float alpha;      // 0..1; below 0.001 the particle is not drawn
    QAngle anglesA;   // first rotation, degrees
    QAngle anglesB;   // second rotation, degrees
    float scaleX;     // multiply the material's width and height
    float scaleY;
    float spare;  // not read
    float size;   // multiplies both
};

class MIRROLAN_API ParticleDraw {
public:
    ParticleDraw() = default;  // the mesh builder is not set
    ParticleDraw(const ParticleDraw&) = default;
    ParticleDraw& operator=(const ParticleDraw&) = default;

    // Stores both; with a material, the origin size's width and height are its texture's.
    void Init(CMeshBuilder* builder, IMaterial* material);
    CMeshBuilder* GetMeshBuilder() const { return m_pMeshBuilder; }
    IMaterial* GetPMaterial() const { return m_pMaterial; }
    Vector& GetOriginSize() { return m_OriginSize; }

private:
    CMeshBuilder* m_pMeshBuilder;
    IMaterial* m_pMaterial = nullptr;
    Vector m_OriginSize{0.0f, 0.0f, 0.0f};
};

class MIRROLAN_API CParticleEffectBinding : public IClientRenderable {
public:
    static constexpr int kMaxParticles = 800;

    CParticleEffectBinding();
    CParticleEffectBinding(const CParticleEffectBinding& other);
    CParticleEffectBinding& operator=(const CParticleEffectBinding& other);
    ~CParticleEffectBinding();

    const Vector& GetRenderOrigin() override { return m_RenderOrigin; }
    const QAngle& GetRenderAngles() override { return m_RenderAngles; }
    const model_t* GetModel() override { return nullptr; }
    // Draws nothing: only FlushDraw draws.
    int DrawModel(int) override { return 0; }
    float GetDrawCycle() override { return 0.0f; }
    bool SetupBones(matrix3x4_t*, int, int, float) override { return false; }
    bool IsSetupLighting() override { return false; }

    // Empties the batch (its storage kept); without a material, "debug/debugunlitvertexcolor" is taken; binds the
    // material.
    virtual void StartDraw();
    // The material of that name (none for a null name), then StartDraw().
    virtual void StartDraw(const char* material);
    virtual void StartDraw(IMaterial* material);
    // A copy of p at the tail while the batch holds fewer than 800; otherwise dropped silently.
    virtual void AddParticle(Particle_t p);
    virtual void EndAddParticle() {}
    // One quad per particle in the order added (alpha below 0.001 skipped), through one dynamic mesh, drawn at once.
    // In the 2-D mode, or without a view vector, a quad is turned by angles B × angles A; otherwise it is then turned
    // by the rotation that takes the direction from the particle to the view vector onto the direction 55° above the
    // horizontal. Its size is the material's (whole texels) × scale × size.
    virtual void FlushDraw();
    // Empties the batch and frees its storage.
    virtual void Release();

    int GetParticleCount() const { return m_Particles.Count(); }
    IMaterial* GetMaterial() const { return m_pMaterial; }
    void SetRenderOrigin(const Vector& origin) { m_RenderOrigin = origin; }
    void SetRenderAngles(const QAngle& angles) { m_RenderAngles = angles; }

private:
    void CopyFrom(const CParticleEffectBinding& other);

    Vector m_RenderOrigin{0.0f, 0.0f, 0.0f};
    QAngle m_RenderAngles{0.0f, 0.0f, 0.0f};
    CUtlLinkedList<Particle_t, unsigned short> m_Particles;
    IMaterial* m_pMaterial = nullptr;
};

