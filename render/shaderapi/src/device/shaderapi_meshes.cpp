// The mesh manager's forwards.
// These operations answer as stubs (nothing done, a zero or empty answer) until their part of the shader API is built
// here.
#include "device/shaderapi_dx8.h"

IRenderMesh* CShaderAPIDX8::CreateStaticMesh(VertexFormat, bool) {
    return nullptr;
}

IRenderMesh* CShaderAPIDX8::CreateStaticMeshForMaterial(IMaterial*, bool) {
    return nullptr;
}

void CShaderAPIDX8::DestroyStaticMesh(IRenderMesh*) {}

IRenderMesh* CShaderAPIDX8::GetDynamicMesh(IMaterial*, bool, IRenderMesh*, IRenderMesh*) {
    return nullptr;
}

void CShaderAPIDX8::ReleaseDynamicBuffers() {}
