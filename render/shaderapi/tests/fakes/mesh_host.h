// Test doubles of the meshes' world: a material with a chosen vertex format, the IMeshHost over a device of the
// project's D3D9-shaped layer, and a fixture that installs both in the mesh manager (its Init and Shutdown around
// each test) and fails on anything the layer reports leaked.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "d3d9layer/d3d9layer_control.h"
#include "materialsystem/imaterial.h"
#include "meshes/meshhost.h"
#include "meshes/meshmanager.h"

class FakeMeshMaterial : public IMaterial {
public:
    explicit FakeMeshMaterial(int format = 0) : m_nFormat(format) {}
    const char* GetName() override { return m_Name.c_str(); }
    int GetVertexFormat() override { return m_nFormat; }
    int GetVertexUsage() override { return m_nUsage; }
    IMaterialVariable** GetVars() override { return m_Vars; }
    int GetPreviewImageInfo(int*, int*, int*, bool*) override { return 0; }
    int GetPreviewImage(unsigned char*, int, int, int) override { return 0; }
    int GetTextureWidth() override { return 0; }
    int GetTextureHeight() override { return 0; }
    int GetNumAnimationFrames() override { return 0; }
    IMaterialVariable* FindVar(const char*, bool*, bool) override { return nullptr; }
    void AddRef() override {}
    void ReleaseRef() override {}
    int GetEnumerationIndex() override { return 0; }
    void SampleLowResColor(float, float, float*) override {}
    void RebuildRenderStates() override {}
    bool IsTranslucent() override { return false; }
    bool IsAlphaTested() override { return false; }
    bool UsesVertexLighting() override { return false; }
    bool HasVertexUsageHighBit() override { return false; }
    bool GetExtraFlag() override { return false; }
    bool ShaderHasFlags() override { return false; }
    bool GetFlags2Bit5() override { return false; }
    bool GetFlags2Bit6() override { return false; }
    bool QueryShaderParams() override { return false; }
    bool IsSoftwareSkinned() override { return false; }
    void SetAlphaModulation(float) override {}
    void SetColorModulation(float, float, float) override {}
    void SetFlag(int, bool) override {}
    bool GetFlag(int) override { return false; }
    void GetTextureReflectivity(Vector*) override {}
    bool QueryFlags2Property(int) override { return false; }
    bool IsDoubleSided() override { return false; }
    void SetShader(const char*) override {}
    int GetPassCount() override { return 0; }
    int GetTextureMemory() override { return 0; }
    void Reload() override {}
    bool GetFlags2Bit8() override { return false; }
    bool GetFlags2Bit7() override { return false; }
    int GetVarCount() override { return 0; }
    ITexture* GetBaseTexture() override { return nullptr; }
    int GetReferenceCount() override { return 0; }
    void SetEnumerationIndex(int) override {}
    void SetLightmapMark(bool) override {}
    bool GetLightmapMark() override { return false; }
    void Uncache(bool) override {}
    bool Precache() override { return false; }
    void SetFirstLightmapPage(int) override {}
    void SetLastLightmapPage(int) override {}
    int GetFirstLightmapPage() override { return 0; }
    int GetLastLightmapPage() override { return 0; }
    IMaterialShader* GetShader() override { return nullptr; }
    bool IsPrecached() override { return false; }
    void DrawElements(IRenderMesh*) override {}
    void ReservedNoOp(int) override {}
    bool HasDebugFlag() override { return false; }
    bool HasNoFullbrightFlag() override { return false; }
    void ToggleNoDraw() override {}
    bool IsHidden() override { return false; }
    void ToggleDebug() override {}
    bool UsesFog() override { return false; }
    int GetShaderFlags() override { return 0; }
    void AddVar(IMaterialVariable*) override {}
    RenderPassRecord* GetRenderStates() override { return nullptr; }

    std::string m_Name = "fake";
    int m_nFormat = 0;
    int m_nUsage = 0;
    IMaterialVariable* m_Vars[1] = {nullptr};
};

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
