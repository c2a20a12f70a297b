// CMeshManagerDX8: the one owner of the shared dynamic buffers (one index buffer, one vertex buffer per vertex size)
// and of the three shared meshes (dynamic, buffered, temp); makes and destroys static meshes and hands out the
// dynamic mesh. The shader API installs its IMeshHost first, calls Init when it has made the device, ReleaseBuffers /
// RestoreBuffers around a re-creation, DiscardVertexBuffers once per frame after Present, Flush from
// FlushBufferedPrimitives and Shutdown before the device goes. Rendering thread only.
#pragma once

#include <vector>

#include "meshes/meshdx8.h"
#include "meshes/meshhost.h"
#include "meshes/vertexformat.h"

class CMeshManagerDX8 {
public:
    CMeshManagerDX8();
    ~CMeshManagerDX8();
    CMeshManagerDX8(const CMeshManagerDX8&) = delete;
    CMeshManagerDX8& operator=(const CMeshManagerDX8&) = delete;

    // The shader API face the meshes use (nullptr: none; every lock then describes nothing and nothing draws).
    void SetHost(IMeshHost* host);
    IMeshHost* Host() const;

    void Init();
    void Shutdown();
    void ReleaseBuffers();
    void RestoreBuffers() { Init(); }
    void DestroyVertexBuffers();
    void Flush() { m_BufferedMesh.Flush(); }
    void DiscardVertexBuffers();
    IRenderMesh* CreateStaticMesh(VertexFormat format, bool inMemory);
    IRenderMesh* CreateStaticMeshForMaterial(IMaterial* material, bool inMemory);
    void DestroyStaticMesh(IRenderMesh* mesh);
    IRenderMesh* GetDynamicMesh(IMaterial* material, bool buffered, IRenderMesh* vertexOverride,
                                IRenderMesh* indexOverride);
    VertexFormat ComputeVertexFormat(uint32_t flags, int texCoordCount, const int* texCoordSizes, int boneWeightCount,
                                     int userDataSize) {
        return ::ComputeVertexFormat(flags, texCoordCount, texCoordSizes, boneWeightCount, userDataSize);
    }
    VertexFormat ComputeVertexUsage(VertexFormat format) { return ::ComputeVertexUsage(format); }
    void ComputeVertexDesc(unsigned char* base, VertexFormat format, MeshLockDesc& desc) {
        ::ComputeVertexDesc(base, format, desc);
    }

    // The shared dynamic vertex buffer for the format's vertex size, made on first need.
    CVertexBufferDX8* FindOrCreateVertexBuffer(VertexFormat format);
    CIndexBufferDX8* DynamicIndexBuffer() const { return m_pDynamicIndexBuffer; }
    CDynamicMeshDX8& DynamicMesh() { return m_DynamicMesh; }
    CBufferedMeshDX8& BufferedMesh() { return m_BufferedMesh; }
    CTempMeshDX8& TempMesh() { return m_TempMesh; }
    bool IsBufferingEnabled() const { return m_bBufferingEnabled; }

private:
    struct DynamicVertexBuffer {
        CVertexBufferDX8* buffer;
        int vertexSize;
    };
    void UnbindStreams();
    void CopyIndicesToTempMesh(IRenderMesh* indexOverride);

    CIndexBufferDX8* m_pDynamicIndexBuffer = nullptr;
    std::vector<DynamicVertexBuffer> m_DynamicVertexBuffers;
    CBufferedMeshDX8 m_BufferedMesh;
    CDynamicMeshDX8 m_DynamicMesh;
    CTempMeshDX8 m_TempMesh{true};
    bool m_bBufferingEnabled = false;
};

// The library's mesh manager.
CMeshManagerDX8* GetMeshManager();
