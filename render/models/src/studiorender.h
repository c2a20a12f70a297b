// The studio renderer's model data: what LoadModel makes of a mesh file (static meshes per strip group, materials per
// LOD) and gives back with UnloadModel.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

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
};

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

    IMaterialSystem* MaterialSystem() const { return m_pMaterialSystem; }
    // The procedural texture "glint" (32 × 32 BGRA8888), made when the device's objects are restored.
    ITexture* GlintTexture() const { return m_pGlintTexture; }
    void RestoreGlintTexture();
    void ReleaseGlintTexture();

private:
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
