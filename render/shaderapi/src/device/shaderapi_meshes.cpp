// The mesh manager's forwards. Without connected parts there are no meshes.
#include "device/shaderapi_dx8.h"
#include "meshes/meshmanager.h"

// The result is null while m_pParts is null, so a caller has to test it before using the mesh. The
// same holds for CreateStaticMeshForMaterial and GetDynamicMesh.
IRenderMesh* CShaderAPIDX8::CreateStaticMesh(VertexFormat format, bool inMemory) {
    return m_pParts ? m_pParts->Meshes().CreateStaticMesh(format, inMemory) : nullptr;
}

IRenderMesh* CShaderAPIDX8::CreateStaticMeshForMaterial(IMaterial* material, bool inMemory) {
    return m_pParts ? m_pParts->Meshes().CreateStaticMeshForMaterial(material, inMemory) : nullptr;
}

// With m_pParts null this does nothing: the pointer is neither read nor freed, and the caller gets
// no sign that the call was dropped.
void CShaderAPIDX8::DestroyStaticMesh(IRenderMesh* mesh) {
    if (m_pParts) {
        m_pParts->Meshes().DestroyStaticMesh(mesh);
    }
}

IRenderMesh* CShaderAPIDX8::GetDynamicMesh(IMaterial* material, bool buffered, IRenderMesh* vertexOverride,
                                           IRenderMesh* indexOverride) {
    return m_pParts ? m_pParts->Meshes().GetDynamicMesh(material, buffered, vertexOverride, indexOverride) : nullptr;
}

void CShaderAPIDX8::ReleaseDynamicBuffers() {
    m_pMeshManager->DestroyVertexBuffers();
}
