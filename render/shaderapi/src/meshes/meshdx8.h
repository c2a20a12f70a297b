// The meshes behind IRenderMesh: CMeshDX8 (a static mesh with its own buffers), CDynamicMeshDX8 (appends into the
// shared dynamic buffers), CBufferedMeshDX8 (joins successive draws of the dynamic mesh into one call) and
// CTempMeshDX8 (system memory, replayed into the dynamic mesh each pass, or tested for hits in selection mode), all on
// CMeshBaseDX8 (index generators, the debug dump, the trivial answers). Rendering thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "materialsystem/imesh.h"
#include "meshes/meshbuffers.h"

class CMeshBaseDX8 : public IRenderMesh {
public:
    void ModifyBegin(int firstVertex, int vertexCount, int firstIndex, int indexCount, MeshLockDesc& desc) override;
    void ModifyEnd() override {}
    void GenerateSequentialIndexBuffer(unsigned short* indices, int count, int firstVertex) override;
    void GenerateQuadIndexBuffer(unsigned short* indices, int count, int firstVertex) override;
    void GeneratePolygonIndexBuffer(unsigned short* indices, int count, int firstVertex) override;
    void GenerateLineStripIndexBuffer(unsigned short* indices, int count, int firstVertex) override;
    void GenerateLineLoopIndexBuffer(unsigned short* indices, int count, int firstVertex) override;
    int NumVertices() override { return 0; }
    void DrawPrimitiveList(const MeshIndexRange*, int) override {}
    void SetColorMesh(IRenderMesh*) override {}
    void CopyToMeshBuilder(int firstVertex, int vertexCount, int firstIndex, int indexCount, int indexOffset,
                           CMeshBuilder& builder) override;
    // The dump of the locked vertices and indices to the debugger output.
    void Spew(int vertexCount, int indexCount, const MeshLockDesc& desc) override;
    void CheckLockedData(int, int, int) override {}
    void MeshBuilderDone(CMeshBuilder&) override {}
    void BeginPass() override {}
    void RenderPass() override {}
    bool HasColorMesh() override { return false; }
    void SetMaterial(IMaterial*) override {}
};

class CMeshDX8 : public CMeshBaseDX8 {
public:
    CMeshDX8() = default;
    ~CMeshDX8() override;

    int LockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) override;
    void UnlockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) override;
    void ModifyBegin(int firstVertex, int vertexCount, int firstIndex, int indexCount, MeshLockDesc& desc) override;
    void ModifyEnd() override;
    int NumVertices() override;
    int NumIndices() override;
    void SetPrimitiveType(int type) override;
    int GetPrimitiveType() override { return m_Type; }
    void DrawPrimitiveList(const MeshIndexRange* list, int count) override;
    void Draw(int firstIndex = -1, int indexCount = 0) override;
    void SetColorMesh(IRenderMesh* mesh) override { m_pColorMesh = mesh; }
    bool HasColorMesh() override { return m_pColorMesh != nullptr; }
    void RenderPass() override;
    VertexFormat GetVertexFormat() override { return m_VertexFormat; }
    void SetVertexFormat(VertexFormat format) override { m_VertexFormat = format; }
    CVertexBufferDX8* GetVertexBuffer() override { return m_pVertexBuffer; }
    CIndexBufferDX8* GetIndexBuffer() override { return m_pIndexBuffer; }

protected:
    // Locks count vertices (creating the mesh's own buffer on first use) and describes them.
    void LockVertexBuffer(int count, MeshLockDesc& desc);
    // Locks count indices at offset (-1: append); returns the first index.
    int LockIndexBuffer(int offset, int count, MeshLockDesc& desc);
    // Binds streams and indices through the module's cache; false when nothing may be drawn.
    bool BindBuffers(int baseVertex);

    VertexFormat m_VertexFormat = 0;
    CVertexBufferDX8* m_pVertexBuffer = nullptr;
    CIndexBufferDX8* m_pIndexBuffer = nullptr;
    IRenderMesh* m_pColorMesh = nullptr;
    int m_Type = MATERIAL_TRIANGLES;
    int m_Mode = D3DPT_TRIANGLELIST;
    uint16_t m_nVertexCount = 0;
    uint16_t m_nIndexCount = 0;
    bool m_bVertexBufferLocked = false;
    bool m_bIndexBufferLocked = false;
    int m_nBaseVertex = 0;
    bool m_bOwnsBuffers = true;
};

class CDynamicMeshDX8 : public CMeshDX8 {
public:
    CDynamicMeshDX8();
    ~CDynamicMeshDX8() override;

    int LockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) override;
    void UnlockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) override;
    void Draw(int firstIndex = -1, int indexCount = 0) override;
    void SetVertexFormat(VertexFormat format) override;
    int NumIndices() override { return m_nTotalIndices; }
    bool NeedsVertexFormatReset(VertexFormat format) override;
    bool HasEnoughRoom(int vertexCount, int indexCount) override;
    void ResetDynamic() override;
    void SetMeshBuilderCallback(MeshBuilderCallback_t callback) override { m_Callback = callback; }
    void MeshBuilderDone(CMeshBuilder& builder) override;

    // Draws what was written since the last reset right now (one pass) and starts a new batch.
    void DrawNow();
    // An override mesh's buffer in place of the shared one.
    void OverrideVertexBuffer(CVertexBufferDX8* buffer);
    void OverrideIndexBuffer(CIndexBufferDX8* buffer);
    // Forgets the shared buffers, the format and the batch (the manager is about to delete the buffers).
    void ClearBuffers();

private:
    void ClearCounters();

    int m_nTotalVertices = 0;
    int m_nTotalIndices = 0;
    int m_nFirstVertex = -1;
    int m_nFirstIndex = -1;
    bool m_bMeshDrawn = false;
    bool m_bVertexOverride = false;
    bool m_bIndexOverride = false;
    MeshBuilderCallback_t m_Callback = nullptr;
};

class CBufferedMeshDX8 : public CMeshBaseDX8 {
public:
    // The wrapped mesh (the dynamic or the shared temp mesh); nullptr unwraps.
    void SetMesh(IRenderMesh* mesh) { m_pMesh = mesh; }
    IRenderMesh* GetMesh() const { return m_pMesh; }

    int LockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) override;
    void UnlockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) override;
    void SetPrimitiveType(int type) override;
    int GetPrimitiveType() override;
    void Draw(int firstIndex = -1, int indexCount = 0) override;
    VertexFormat GetVertexFormat() override;
    void SetVertexFormat(VertexFormat format) override;
    void MeshBuilderDone(CMeshBuilder& builder) override;
    void SetMeshBuilderCallback(MeshBuilderCallback_t callback) override;
    // Draws the joined draws in one call.
    void Flush();
    bool HasPendingDraws() const { return m_bPending; }

private:
    IRenderMesh* m_pMesh = nullptr;
    uint16_t m_LastIndex = 0;
    uint16_t m_nJoiningIndices = 0;
    bool m_bFlushing = false;
    bool m_bBuilding = false;
    bool m_bPending = false;
};

class CTempMeshDX8 : public CMeshBaseDX8 {
public:
    explicit CTempMeshDX8(bool clearAfterDraw) : m_bClearAfterDraw(clearAfterDraw) {}

    int LockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) override;
    void UnlockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) override;
    void ModifyBegin(int firstVertex, int vertexCount, int firstIndex, int indexCount, MeshLockDesc& desc) override;
    int NumVertices() override;
    int NumIndices() override { return static_cast<int>(m_Indices.size()); }
    void SetPrimitiveType(int type) override { m_Type = type; }
    int GetPrimitiveType() override { return m_Type; }
    void Draw(int firstIndex = -1, int indexCount = 0) override;
    void CopyToMeshBuilder(int firstVertex, int vertexCount, int firstIndex, int indexCount, int indexOffset,
                           CMeshBuilder& builder) override;
    void BeginPass() override;
    void RenderPass() override;
    VertexFormat GetVertexFormat() override { return m_VertexFormat; }
    void SetVertexFormat(VertexFormat format) override;

    const std::vector<unsigned char>& VertexBytes() const { return m_VertexData; }
    const std::vector<uint16_t>& Indices() const { return m_Indices; }

private:
    // Transforms the held triangles and reports the depth range of what is visible of each.
    void TestSelection();

    VertexFormat m_VertexFormat = 0;
    std::vector<unsigned char> m_VertexData;
    std::vector<uint16_t> m_Indices;
    uint16_t m_nVertexSize = 0xFFFF;
    int m_Type = MATERIAL_TRIANGLES;
    int m_nLockedVertices = 0;
    int m_nLockedIndices = 0;
    bool m_bClearAfterDraw = true;
};
