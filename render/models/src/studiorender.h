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
