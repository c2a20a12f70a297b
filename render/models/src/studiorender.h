// The studio renderer's model data: what LoadModel makes of a mesh file (static meshes per strip group, materials per
// LOD) and gives back with UnloadModel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "mathlib/matrix3x4.h"
#include "mathlib/vector.h"
#include "mathlib/vmatrix.h"

struct studiohdr_t;
class IMaterial;
class IRenderMesh;

// One bone-state change of a strip: the hardware matrix slot and the bone loaded into it.
struct StudioBoneStateChange {
    int32_t hardwareSlot;
    int32_t bone;
};

// A strip header of the mesh file, copied, with its bone-state changes.
struct StudioStripHeader {
    int32_t numIndices;
    int32_t indexOffset;
    int32_t numVerts;
    int32_t vertOffset;
    int16_t numBones;
    uint8_t flags;
    std::vector<StudioBoneStateChange> boneStateChanges;
};

// One strip group: its static mesh (indices only) and the copies the drawing paths use.
struct StudioStripGroup {
    IRenderMesh* mesh = nullptr;
    int32_t firstIndex = 0;
    int32_t flags = 0;  // 1 flexed, 2 hardware-skinnable
    std::vector<StudioStripHeader> strips;
    std::vector<int16_t> vertexIds;  // source vertex ids, then four spares repeating the last
    int32_t numVertices = 0;
    std::vector<int32_t> stripTriangles;
    std::vector<uint16_t> indices;
    uint8_t rebuild = 0;
    int32_t colorMeshId = -1;
    // The static mesh also holds the vertices with their hardware bone slots: the hardware can skin the group.
    bool hardwareVertices = false;
};

struct StudioMeshData {
    std::vector<StudioStripGroup> stripGroups;
};

struct StudioLODData {
    std::vector<StudioMeshData> meshes;  // one per mesh id
    float switchPoint = 0.0f;
    std::vector<IMaterial*> materials;   // one per model material, each holding a reference
    std::vector<int> mouthFlags;         // 1 when the material is a mouth material
};

// A model's hardware data.
struct studiohwdata_t {
    std::vector<StudioLODData> lods;
    int numMeshIds = 0;

    int NumLODs() const { return int(lods.size()); }
};

class IMaterialSystem;
class IStudioHardware;
class ITexture;
class CUtlBuffer;

// What the model render hands the studio renderer for one model.
struct DrawModelInfo {
    studiohdr_t* header = nullptr;
    studiohwdata_t* hardwareData = nullptr;
    int skin = 0;
    int modelIndex = 0;  // within the body part
    int bodyPart = 0;
    int lod = 0;
    int outputs[2] = {0, 0};                // zeroed by DrawModel
    float textureScroll[5] = {0, 0, 0, 0, 0};  // see CStudioRender::SetTextureScroll
};

// A light as the studio renderer keeps it.
struct LightDesc_t {
    int type = 0;  // 1 point, 2 directional, 3 spot
    Vector color{0, 0, 0};
    Vector position{0, 0, 0};
    Vector direction{0, 0, 0};
    float range = 0.0f;  // 0: unlimited
    float exponent = 0.0f;
    float constant = 0.0f;
    float linear = 0.0f;
    float quadratic = 0.0f;
    float theta = 0.0f;  // passed on to the device, not read here
    float phi = 0.0f;    // passed on to the device, not read here
    float cosInner = 0.0f;
    float cosOuter = 0.0f;
    int flags = 0;  // set by SetLocalLights: 1 constant, 2 linear, 4 quadratic term not 0
};

// The studio renderer's configuration (set once at creation).
struct StudioRenderConfig {
    float overbrightFactor = 1.0f;
    float lightScale = 0.0f;
    int skinOverride = 0;   // not 0 and below the skin-family count: replaces the skin
    int lightingMode = 0;   // 1: fully bright
    bool forceSoftwareSkin = false;
    bool forceSoftwareLighting = false;
    bool drawMouths = false;
    bool drawEyeballs = false;
};

// One vertex as the software path writes it.
struct StudioSkinnedVertex {
    float position[3];
    float normal[3];
    float texCoord[2];
};

// Skins count vertices of a model's vertex array (64-byte records): for entry i, vertex ids[i] is blended with the
// pose-to-world matrices of its bones (one bone: that bone's matrix alone; two to four: the weighted sum), its
// position first moved scroll[0] units along its unskinned normal when scroll[0] is not 0, its normal rotated and
// normalised, its texture coordinate moved by (−scroll[1], −scroll[2]) when scroll[3] or scroll[4] is not 0.
void SkinStudioVertices(const matrix3x4_t* poseToWorld, const uint8_t* vertices, const int16_t* ids, int count,
                        const float scroll[5], StudioSkinnedVertex* out);

// The lit colour of a point: the ambient cube weighted by the squared normal components, plus every light's
// influence × attenuation × colour where that product is positive.
void ComputeStudioLighting(const Vector4 cube[6], int count, const LightDesc_t* lights, const Vector& position,
                           const Vector& normal, Vector& out);

// The bone-to-world matrix of a screen-aligned bone (flag 0x8 sphere, 0x10 cylinder) facing viewOrigin, at the bone's
// own position.
matrix3x4_t BuildScreenAlignedBone(const matrix3x4_t& boneToWorld, uint32_t flags, const Vector& viewOrigin);

// The totals PrintModelStats computes.
struct StudioModelStats {
    int textureMemory = 0;
    int trianglePasses = 0;  // triangles × passes
};

// The studio renderer: one object, made and started by the studio engine's Init, shut down by its Shutdown.
class CStudioRender {
public:
    // Stores both; false when the material system is null.
    bool Init(IMaterialSystem* materialSystem, IStudioHardware* hardware);
    void Shutdown();

    // Numbers the model's meshes (0, 1, 2 … in body part, model, mesh order, written into the file image), then
    // turns the mesh file into static meshes per strip group for every LOD and resolves the materials of every LOD
    // (recomputing the header flags 0x2, 0x20 and 0x80 and the mouth flags). False, with hardware untouched apart
    // from the mesh count, for a null header or mesh file or a mesh file that does not fit the model.
    bool LoadModel(studiohdr_t* header, size_t headerSize, const void* meshFile, size_t meshSize,
                   studiohwdata_t* hardware);
    // Releases the materials and destroys the static meshes; the record is emptied.
    void UnloadModel(studiohwdata_t* hardware);
    // Numbers the meshes again and recomputes the header flags 0x2, 0x20 and 0x80 from the materials of every LOD.
    void RecomputeModelFlags(studiohdr_t* header, studiohwdata_t* hardware);

    int GetNumLODs(const studiohwdata_t& hardware) const { return hardware.NumLODs(); }
    float GetLODSwitchValue(const studiohwdata_t& hardware, int lod) const;
    void SetLODSwitchValue(studiohwdata_t& hardware, int lod, float value);
    // The LOD for a screen metric: m = 100 / metric (0 for a metric of 0); the first LOD d below the last whose next
    // switch value exceeds m; else the last LOD (the one before it when the last switch value is negative, which
    // marks a special last LOD).
    int GetLODForMetric(const studiohwdata_t& hardware, float metric) const;
    // Writes the materials, passes, texture memory and strip statistics of the chosen skin, body-part models and
    // LOD into out (when not null); returns the totals in either case.
    StudioModelStats PrintModelStats(const DrawModelInfo& info, CUtlBuffer* out) const;

    // ---- Drawing.
    void SetConfig(const StudioRenderConfig& config) { m_Config = config; }
    const StudioRenderConfig& GetConfig() const { return m_Config; }
    void SetEyeViewTarget(const Vector& target) { m_EyeTarget = target; }
    void SetViewState(const Vector& origin, const Vector& right, const Vector& up, const Vector& forward);
    const Vector& ViewOrigin() const { return m_ViewOrigin; }
    int GetNumAmbientLightSamples() const { return 6; }
    const Vector* GetAmbientLightDirections() const;
    // With cube maps the six colours go to the material system's ambient cube, else the first colour × 1.4 to its
    // ambient colour.
    void SetAmbientLightColors(const Vector* colors);
    // Keeps at most 20 lights; with hardware lighting the first min(count, MaxNumLights) go to the material system and
    // the other slots up to MaxNumLights get a disabled light; without it every slot gets one. Returns MaxNumLights.
    int SetLocalLights(int count, const LightDesc_t* lights);
    int NumLocalLights() const { return m_nLocalLights; }
    const LightDesc_t& LocalLight(int i) const { return m_LocalLights[i]; }
    int SetFlexWeights(int count, const float* weights);
    matrix3x4_t* GetPoseToWorld(int bone) { return &m_PoseToWorld[bone]; }
    matrix3x4_t* GetBoneToWorld(int bone) { return &m_BoneToWorld[bone]; }
    matrix3x4_t* GetBoneToWorldArray() { return m_BoneToWorld; }
    void SetColorModulation(const Vector& color) { m_ColorModulation = color; }
    void SetAlphaModulation(float alpha) { m_AlphaModulation = alpha; }
    // Expansion along the normal, u offset, v offset, and two switches (the offsets apply when either is not 0).
    void SetTextureScroll(const float scroll[5]);
    void ForcedMaterialOverride(IMaterial* material, int mode) {
        m_pForcedMaterial = material;
        m_ForcedMaterialMode = mode;
    }
    // Sets up the bone matrices and draws the chosen body-part model of the chosen LOD; returns the triangles drawn.
    // flags 0x10: the material system is flushed twice first (accurate timing).
    int DrawModel(DrawModelInfo& info, int flags);
    void ComputeLighting(const Vector4 cube[6], int count, const LightDesc_t* lights, const Vector& position,
                         const Vector& normal, Vector* out) const {
        ComputeStudioLighting(cube, count, lights, position, normal, *out);
    }
    // The bone-state changes loaded so far (frame statistics).
    uint64_t BoneStateChanges() const { return m_BoneStateChanges; }
    // The body-part model that a draw selects: model (index mod count) of the body part (body part 0 when bodyPart
    // names none); −1 when the body part has no models.
    static int SelectBodyPartModel(const studiohdr_t* header, int& bodyPart, int index);

    IMaterialSystem* MaterialSystem() const { return m_pMaterialSystem; }
    // The procedural texture "glint" (32 × 32 BGRA8888), made when the device's objects are restored.
    ITexture* GlintTexture() const { return m_pGlintTexture; }
    void RestoreGlintTexture();
    void ReleaseGlintTexture();

private:
    int DrawSelectedModel(const uint8_t* model, const StudioLODData& lod, int skin);
    int DrawStripGroups(const uint8_t* studioMesh, const uint8_t* model, StudioMeshData& mesh, int lightingMode,
                        IMaterial* material);
    int DrawSoftware(const uint8_t* studioMesh, const uint8_t* model, StudioStripGroup& group, int lightingMode);
    void DrawStrips(IRenderMesh* mesh, const StudioStripGroup& group, bool loadMatrices);

    alignas(32) matrix3x4_t m_BoneToWorld[128] = {};
    alignas(32) matrix3x4_t m_PoseToWorld[128] = {};
    float m_ModelMatrices[128][16] = {};  // row-vector form of the pose-to-world matrices
    const studiohdr_t* m_pHeader = nullptr;
    StudioRenderConfig m_Config;
    Vector m_EyeTarget{0, 0, 0};
    Vector m_ViewOrigin{0, 0, 0}, m_ViewRight{0, -1, 0}, m_ViewUp{0, 0, 1}, m_ViewForward{1, 0, 0};
    Vector4 m_AmbientCube[6] = {};
    LightDesc_t m_LocalLights[20];
    int m_nLocalLights = 0;
    float m_FlexWeights[128] = {};
    Vector m_ColorModulation{1, 1, 1};
    float m_AlphaModulation = 1.0f;
    float m_TextureScroll[5] = {0, 0, 0, 0, 0};
    IMaterial* m_pForcedMaterial = nullptr;
    int m_ForcedMaterialMode = 0;
    uint64_t m_BoneStateChanges = 0;
    std::vector<StudioSkinnedVertex> m_Staging;  // grows to the largest strip group, never shrinks
    ITexture* m_pGlintTexture = nullptr;
    IMaterialSystem* m_pMaterialSystem = nullptr;
    IStudioHardware* m_pHardware = nullptr;
};

// The studio renderer while it is started, else null.
CStudioRender* StudioRender();
// Makes and starts the studio renderer (the studio engine's Init); ends it (its Shutdown).
void CreateStudioRender(IMaterialSystem* materialSystem, IStudioHardware* hardware);
void ShutdownStudioRender();

// The triangles of a strip: a triangle strip counts the positions past the first two whose last three indices are
// pairwise different; a list counts index count / 3.
int StripTriangleCount(const uint16_t* indices, int count, bool isStrip);
