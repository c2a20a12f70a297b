/*
 * Keeps a dynamic index buffer and a list of dynamic vertex buffers for the whole renderer, and
 * decides which mesh object a caller gets to fill. GetDynamicMesh picks the dynamic or the temp
 * mesh and may wrap it in the buffered one. Init makes the index buffer, while vertex buffers
 * appear as formats ask for them. Code that frees or re-arms these buffers also clears the binding
 * cache in MeshState, which holds raw pointers. SetHost has to come before Init, because the
 * buffers are created on the host's device.
 */
#include "meshes/meshmanager.h"

#include <cstring>

#include "materialsystem/imaterial.h"
#include "meshes/meshstate.h"

CMeshManagerDX8::CMeshManagerDX8() = default;

// The shared buffers belong to the device; Shutdown has released them before the library goes.
CMeshManagerDX8::~CMeshManagerDX8() = default;

CMeshManagerDX8* GetMeshManager() {
    static CMeshManagerDX8 manager;
    return &manager;
}

// Cached bindings describe the previous host's device, so they are forgotten along with it.
void CMeshManagerDX8::SetHost(IMeshHost* host) {
    MeshState().host = host;
    ForgetMeshBindings();
}

IMeshHost* CMeshManagerDX8::Host() const {
    return MeshHost();
}

void CMeshManagerDX8::UnbindStreams() {
    IMeshHost* host = MeshHost();
    if (IDirect3DDevice9* device = host ? host->Device() : nullptr) {
        device->SetStreamSource(0, nullptr, 0, 0);
        device->SetStreamSource(1, nullptr, 0, 0);
    }
    ForgetMeshBindings();
}

// A second call starts over through Shutdown, so the old index buffer is not leaked.
void CMeshManagerDX8::Init() {
    if (m_pDynamicIndexBuffer) {
        Shutdown();
    }
    IMeshHost* host = MeshHost();
    m_pDynamicIndexBuffer = new CIndexBufferDX8(host ? host->Device() : nullptr, INDEX_BUFFER_SIZE, true);
    m_bBufferingEnabled = true;
}

// The buffers are released whether or not the device is lost: a lost device's objects must go before the next
// device is made.
void CMeshManagerDX8::Shutdown() {
    ReleaseBuffers();
    m_DynamicVertexBuffers.shrink_to_fit();
}

void CMeshManagerDX8::ReleaseBuffers() {
    // Streams are unbound first because a Direct3D 9 device keeps a reference to a vertex buffer
    // that is bound.
    UnbindStreams();
    m_BufferedMesh.SetMesh(nullptr);
    delete m_pDynamicIndexBuffer;
    m_pDynamicIndexBuffer = nullptr;
    DestroyVertexBuffers();
}

void CMeshManagerDX8::DestroyVertexBuffers() {
    for (size_t i = m_DynamicVertexBuffers.size(); i-- > 0;) {
        delete m_DynamicVertexBuffers[i].buffer;
    }
    m_DynamicVertexBuffers.clear();
    m_DynamicMesh.ClearBuffers();
    // A later buffer may get the address of a deleted one, and a stale cache entry would then pass
    // for a live binding.
    ForgetMeshBindings();
}

void CMeshManagerDX8::DiscardVertexBuffers() {
    ForgetMeshBindings();
    if (MeshDeactivated()) {
        return;
    }
    for (DynamicVertexBuffer& entry : m_DynamicVertexBuffers) {
        entry.buffer->SetDiscardPending();
    }
    if (m_pDynamicIndexBuffer) {
        m_pDynamicIndexBuffer->SetDiscardPending();
    }
}

// Keyed by size, not format: components of 20 and of 28 bytes both round up to 32 and share one
// buffer. The manager keeps ownership.
CVertexBufferDX8* CMeshManagerDX8::FindOrCreateVertexBuffer(VertexFormat format) {
    const int size = ComputeVertexSize(format);
    for (DynamicVertexBuffer& entry : m_DynamicVertexBuffers) {
        if (entry.vertexSize == size) {
            return entry.buffer;
        }
    }
    IMeshHost* host = MeshHost();
    auto* buffer = new CVertexBufferDX8(host ? host->Device() : nullptr, 0, size, VERTEX_BUFFER_SIZE, true);
    m_DynamicVertexBuffers.push_back({buffer, size});
    return buffer;
}

IRenderMesh* CMeshManagerDX8::CreateStaticMesh(VertexFormat format, bool inMemory) {
    IRenderMesh* mesh = nullptr;
    // The sign test reads the format's top bit; such formats get a mesh in system memory, as if
    // inMemory had been asked for.
    if (static_cast<int32_t>(format) < 0 || inMemory) {
        mesh = new CTempMeshDX8(false);
    } else {
        mesh = new CMeshDX8();
    }
    mesh->SetVertexFormat(format);
    return mesh;
}

IRenderMesh* CMeshManagerDX8::CreateStaticMeshForMaterial(IMaterial* material, bool inMemory) {
    IMeshHost* host = MeshHost();
    if (host && host->GetMeshBuilderCallback(material) != nullptr) {
        inMemory = true;
    }
    IRenderMesh* mesh =
        CreateStaticMesh(material ? static_cast<VertexFormat>(material->GetVertexFormat()) : 0, inMemory);
    mesh->SetMaterial(material);
    return mesh;
}

// For meshes from the two create methods; what GetDynamicMesh returns is a member of the manager
// and must not be deleted.
void CMeshManagerDX8::DestroyStaticMesh(IRenderMesh* mesh) {
    delete mesh;
}

void CMeshManagerDX8::CopyIndicesToTempMesh(IRenderMesh* indexOverride) {
    const int count = indexOverride->NumIndices();
    if (count <= 0) {
        return;
    }
    MeshLockDesc source;
    indexOverride->ModifyBegin(0, 0, 0, count, source);
    if (source.indices) {
        CMeshBuilder builder;
        builder.Begin(&m_TempMesh, indexOverride->GetPrimitiveType(), 0, count);
        if (builder.indices) {
            for (int i = 0; i < count; ++i) {
                builder.Index(source.indices[i]);
            }
        }
        builder.End(false, false);
    }
    indexOverride->ModifyEnd();
}

IRenderMesh* CMeshManagerDX8::GetDynamicMesh(IMaterial* material, bool buffered, IRenderMesh* vertexOverride,
                                             IRenderMesh* indexOverride) {
    if (vertexOverride || indexOverride) {
        buffered = false;
    }
    // Draws gathered so far go out before an unbuffered mesh is handed over, which keeps them in
    // submission order.
    if (!buffered && m_BufferedMesh.GetMesh()) {
        m_BufferedMesh.Flush();
        m_BufferedMesh.SetMesh(nullptr);
    }
    m_bBufferingEnabled = buffered;

    IMeshHost* host = MeshHost();
    // The selection test reads vertices back on the CPU, which the temp mesh allows by holding
    // them in its own vector.
    const bool useTemp = (material && material->GetVertexUsage() < 0) || (host && host->IsInSelectionMode());
    IRenderMesh* mesh = nullptr;
    if (useTemp) {
        if (material) {
            m_TempMesh.SetVertexFormat(static_cast<VertexFormat>(material->GetVertexFormat()));
        }
        if (indexOverride) {
            CopyIndicesToTempMesh(indexOverride);
        }
        mesh = &m_TempMesh;
    } else {
        mesh = &m_DynamicMesh;
    }
    IRenderMesh* result = mesh;
    if (buffered) {
        // The buffered mesh wraps one mesh at a time, so a switch between dynamic and temp first
        // flushes what the old one gathered.
        if (m_BufferedMesh.GetMesh() && m_BufferedMesh.GetMesh() != mesh) {
            m_BufferedMesh.Flush();
        }
        m_BufferedMesh.SetMesh(mesh);
        result = &m_BufferedMesh;
    }
    if (material) {
        result->SetVertexFormat(static_cast<VertexFormat>(material->GetVertexFormat()));
        result->SetMaterial(material);
    }
    if (!useTemp) {
        if (vertexOverride) {
            m_DynamicMesh.OverrideVertexBuffer(vertexOverride->GetVertexBuffer());
        }
        if (indexOverride) {
            m_DynamicMesh.OverrideIndexBuffer(indexOverride->GetIndexBuffer());
        }
    }
    result->SetMeshBuilderCallback(host ? host->GetMeshBuilderCallback(material) : nullptr);
    return result;
}
