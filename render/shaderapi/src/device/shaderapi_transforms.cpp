// Transforms, lights, clip planes, viewport and selection.
// The selection operations go to the pick buffer (transforms/selection.h). The others answer as stubs (nothing done,
// a zero or empty answer) until the matrices are wired to the transforms (transforms/transforms_dx8.h). The viewport
// keeps its rectangle so that the frame can present it.
#include "device/shaderapi_dx8.h"

void CShaderAPIDX8::MatrixMode(int) {}

void CShaderAPIDX8::PushMatrix() {}

void CShaderAPIDX8::PopMatrix() {}

void CShaderAPIDX8::LoadMatrix(const float*) {}

void CShaderAPIDX8::MultMatrix(const float*) {}

void CShaderAPIDX8::MultMatrixLocal(const float*) {}

void CShaderAPIDX8::GetMatrix(int, float*) {}

void CShaderAPIDX8::LoadIdentity() {}

void CShaderAPIDX8::LoadCameraToWorld() {}

void CShaderAPIDX8::Ortho(double, double, double, double, double, double) {}

void CShaderAPIDX8::PerspectiveX(double, double, double, double) {}

void CShaderAPIDX8::PickMatrix(int, int, int, int) {}

void CShaderAPIDX8::Rotate(float, float, float, float) {}

void CShaderAPIDX8::Translate(float, float, float) {}

void CShaderAPIDX8::Scale(float, float, float) {}

void CShaderAPIDX8::ScaleXY(float, float) {}

void CShaderAPIDX8::GetWorldSpaceCameraPosition(float*) {}

int CShaderAPIDX8::GetCurrentNumBones() {
    return 0;
}

int CShaderAPIDX8::ComputeLightCombo() {
    return 0;
}

ShaderLightDesc* CShaderAPIDX8::GetLight(int) {
    return nullptr;
}

void CShaderAPIDX8::CommitAmbientCubeConstants() {}

void CShaderAPIDX8::SetNumBoneWeights(int) {}

void CShaderAPIDX8::SetLight(int, const ShaderLightDesc&) {}

void CShaderAPIDX8::SetAmbient(float, float, float) {}

void CShaderAPIDX8::SetAmbientLightCube(const Vector4 /*cube*/[6]) {}

void CShaderAPIDX8::SetClipPlane(int, const float*) {}

void CShaderAPIDX8::EnableClipPlane(int, bool) {}

void CShaderAPIDX8::SetSkinningMatrices() {}

void CShaderAPIDX8::DepthRange(float, float) {}

int CShaderAPIDX8::SelectionMode(bool on) {
    return m_Selection.SelectionMode(on);
}

void CShaderAPIDX8::SelectionBuffer(unsigned int* buffer, int size) {
    m_Selection.SelectionBuffer(buffer, size);
}

void CShaderAPIDX8::ClearSelectionNames() {
    m_Selection.ClearSelectionNames();
}

void CShaderAPIDX8::LoadSelectionName(int name) {
    m_Selection.LoadSelectionName(name);
}

void CShaderAPIDX8::PushSelectionName(int name) {
    m_Selection.PushSelectionName(name);
}

void CShaderAPIDX8::PopSelectionName() {
    m_Selection.PopSelectionName();
}

void CShaderAPIDX8::GetMatrices(ShaderMatrices*) {}

bool CShaderAPIDX8::IsInSelectionMode() {
    return m_Selection.IsInSelectionMode();
}

void CShaderAPIDX8::RegisterSelectionHit(float minZ, float maxZ) {
    m_Selection.RegisterSelectionHit(minZ, maxZ);
}

void CShaderAPIDX8::Viewport(int x, int y, int width, int height) {
    m_Viewport[0] = x;
    m_Viewport[1] = y;
    m_Viewport[2] = width;
    m_Viewport[3] = height;
}

void CShaderAPIDX8::GetViewport(int* x, int* y, int* width, int* height) {
    *x = m_Viewport[0];
    *y = m_Viewport[1];
    *width = m_Viewport[2];
    *height = m_Viewport[3];
}
