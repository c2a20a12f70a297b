// The draw-time commit, the snapshot questions, clears and frame synchronisation.
// These operations answer as stubs (nothing done, a zero or empty answer) until their part of the shader API is built
// here.
#include "device/shaderapi_dx8.h"

void CShaderAPIDX8::BindMaterial(IMaterial*) {}

bool CShaderAPIDX8::IsTranslucent(StateSnapshot_t) {
    return false;
}

bool CShaderAPIDX8::IsAlphaTested(StateSnapshot_t) {
    return false;
}

bool CShaderAPIDX8::SnapshotUsesShaders(StateSnapshot_t) {
    return false;
}

bool CShaderAPIDX8::UsesAmbientCube(StateSnapshot_t) {
    return false;
}

VertexFormat CShaderAPIDX8::ComputeVertexUsage(int, const StateSnapshot_t*) {
    return 0;
}

VertexFormat CShaderAPIDX8::ComputeVertexFormat(int, const StateSnapshot_t*) {
    return 0;
}

void CShaderAPIDX8::SetPendingSnapshot(StateSnapshot_t) {}

void CShaderAPIDX8::CommitShaderState() {}

void CShaderAPIDX8::ClearBuffers(bool, bool, int, int) {}

void CShaderAPIDX8::ClearColor3ub(unsigned char, unsigned char, unsigned char) {}

void CShaderAPIDX8::ClearColor4ub(unsigned char, unsigned char, unsigned char, unsigned char) {}

void CShaderAPIDX8::FlushHardware() {}

void CShaderAPIDX8::ForceHardwareSync() {}

void CShaderAPIDX8::DrawMesh(IRenderMesh*) {}

void CShaderAPIDX8::ApplyPendingTransition() {}

void CShaderAPIDX8::ReadBackBufferForStats() {}

IMaterial* CShaderAPIDX8::GetBoundMaterial() {
    return nullptr;
}

bool CShaderAPIDX8::IsRenderingMesh() {
    return false;
}
