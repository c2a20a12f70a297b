// Test doubles of the meshes' world: a material with a chosen vertex format, the IMeshHost over a device of the
// project's D3D9-shaped layer, and a fixture that installs both in the mesh manager (its Init and Shutdown around
// each test) and fails on anything the layer reports leaked.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d3d9layer/d3d9layer_control.h"
#include "fakes/mesh_material.h"
#include "meshes/meshhost.h"
#include "meshes/meshmanager.h"

class FakeMeshHost : public IMeshHost {
public:
    IDirect3DDevice9* Device() override { return device; }
    bool IsDeactivated() override { return deactivated; }
    bool IsDrawingSkipped() override { return drawingSkipped; }
    bool AllowsBufferedDrawing() override { return bufferedDrawing; }
    IMaterial* GetBoundMaterial() override { return material; }
    MeshBuilderCallback_t GetMeshBuilderCallback(IMaterial*) override { return callback; }
    // One pass per draw, as a material with one pass runs it.
    void DrawMesh(IRenderMesh* mesh) override;
    void FlushBufferedPrimitives() override;
    CMeshBuilder* GetMeshBuilder() override { return &builder; }
    void ApplyPendingTransition() override { ++transitions; }
    bool IsInSelectionMode() override { return selection; }
    void RegisterSelectionHit(float minZ, float maxZ) override { hits.push_back({minZ, maxZ}); }
    void GetMatrix(int mode, float* dst) override;
    int GetCullMode() override { return cullMode; }
    int GetTextureUnitCount() override { return 4; }
    void IncrementCountedStat(MeshCountedStat stat, int value, bool force) override;
    IShaderAPI* ShaderAPI() override { return nullptr; }

    struct Hit {
        float minZ, maxZ;
    };
    IDirect3DDevice9* device = nullptr;
    bool deactivated = false;
    bool drawingSkipped = false;
    bool bufferedDrawing = true;
    bool selection = false;
    int cullMode = 1;  // D3DCULL_NONE
    IMaterial* material = nullptr;
    MeshBuilderCallback_t callback = nullptr;
    CMeshBuilder builder;
    int drawMeshCalls = 0;
    int flushes = 0;
    int transitions = 0;
    std::vector<Hit> hits;
    float view[16], projection[16], world[16];
    long long stats[32] = {};
    long long forcedStats[32] = {};
};

// A device (64 × 32, windowed) inside a scene with a position-only declaration bound, the host and the mesh manager.
class MeshTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Recorded calls of a name.
    size_t Calls(const char* name) const { return d3d9layer::CallRecord().Count(name); }
    std::vector<const d3d9layer::RecordedCall*> Find(const char* name) const {
        return d3d9layer::CallRecord().Find(name);
    }
    CMeshManagerDX8& Manager() { return *GetMeshManager(); }

    FakeMeshHost m_Host;
    FakeMeshMaterial m_Material;
    HWND m_Window = nullptr;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    IDirect3DVertexDeclaration9* m_pDecl = nullptr;
    size_t m_LiveAtStart = 0;
};

// Errors reported through SpewError while installed (the process goes on).
class SpewErrorCapture {
public:
    SpewErrorCapture();
    ~SpewErrorCapture();
    const std::vector<std::string>& Errors() const;
};

// DropMessage texts while installed.
class DropMessageCapture {
public:
    DropMessageCapture();
    ~DropMessageCapture();
    const std::vector<std::string>& Messages() const;
};
