// IMeshHost: what the meshes need of the shader API object, the one seam between src/meshes and the device code.
// The shader API implements it and installs it with CMeshManagerDX8::SetHost before the manager's Init; tests install
// their own. Every call comes from the renderer's one thread.
#pragma once

#include "d3d9layer/d3d9.h"
#include "materialsystem/imesh.h"

class IMaterial;
class IShaderAPI;

// The counted statistics the meshes add to, numbered as in the statistics' counted list.
enum MeshCountedStat : int {
    MESH_STAT_DYNAMIC_STATE = 1,              // MATERIAL_SYSTEM_STATS_DYNAMIC_STATE
    MESH_STAT_NUM_INDEX_PRIMITIVE_CALLS = 9,  // MATERIAL_SYSTEM_STATS_NUM_INDEX_PRIMITIVE_CALLS
    MESH_STAT_NUM_PRIMITIVES = 10,            // MATERIAL_SYSTEM_STATS_NUM_PRIMITIVES
    MESH_STAT_NUM_BUFFER_LOCK = 14,           // MATERIAL_SYSTEM_STATS_NUM_BUFFER_LOCK
    MESH_STAT_MODEL_BYTES_ALLOCATED = 16,     // MATERIAL_SYSTEM_STATS_MODEL_BYTES_ALLOCATED
};

class IMeshHost {
public:
    // The device the shared buffers are made on and draws go to; nullptr while there is none.
    virtual IDirect3DDevice9* Device() = 0;
    // The device is lost or not created: locks describe nothing, draws do nothing.
    virtual bool IsDeactivated() = 0;
    // The material system asks that nothing be drawn (meshes stay untouched).
    virtual bool IsDrawingSkipped() = 0;
    // The configuration lets the buffered mesh keep draws until a flush (bufferPrimitives).
    virtual bool AllowsBufferedDrawing() = 0;
    // The material bound for the following draws (nullptr when none).
    virtual IMaterial* GetBoundMaterial() = 0;
    // The mesh-builder callback of a material (nullptr when it has none).
    virtual MeshBuilderCallback_t GetMeshBuilderCallback(IMaterial* material) = 0;
    // Runs the bound material's passes on mesh; each pass calls the mesh's BeginPass and RenderPass.
    virtual void DrawMesh(IRenderMesh* mesh) = 0;
    // Draws what the buffered mesh holds (the shader API's FlushBufferedPrimitives).
    virtual void FlushBufferedPrimitives() = 0;
    // The shader API's own mesh builder, used by temp meshes to replay their data.
    virtual CMeshBuilder* GetMeshBuilder() = 0;
    // The software fallbacks of the pending pass on the mesh builder's vertices.
    virtual void ApplyPendingTransition() = 0;
    // Selection (picking): the mode, and one hit with its depth range in [0, 1].
    virtual bool IsInSelectionMode() = 0;
    virtual void RegisterSelectionHit(float minZ, float maxZ) = 0;
    // Matrices of the draw as 16 floats, row vectors, translation in row 3: mode 0 view, 1 projection, 10 world 0.
    virtual void GetMatrix(int mode, float* dst) = 0;
    // The cull mode of the pass as a D3DCULL value (D3DCULL_NONE, D3DCULL_CW, D3DCULL_CCW).
    virtual int GetCullMode() = 0;
    // Texture units of the hardware (the debug dump prints that many sets).
    virtual int GetTextureUnitCount() = 0;
    // Adds value to a counted statistic; force counts it outside frames too.
    virtual void IncrementCountedStat(MeshCountedStat stat, int value, bool force) = 0;
    // The shader API handed to mesh-builder callbacks.
    virtual IShaderAPI* ShaderAPI() = 0;

protected:
    ~IMeshHost() = default;
};
