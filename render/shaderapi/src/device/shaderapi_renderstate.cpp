// The render-state cache, fog and shader constants.
// These operations answer as stubs (nothing done, a zero or empty answer) until their part of the shader API is built
// here.
#include "device/shaderapi_dx8.h"

void CShaderAPIDX8::FogMode(int) {}

void CShaderAPIDX8::FogColor3f(float, float, float) {}

void CShaderAPIDX8::FogColor3fv(const float*) {}

void CShaderAPIDX8::FogColor3ub(unsigned char, unsigned char, unsigned char) {}

void CShaderAPIDX8::FogColor3ubv(const unsigned char*) {}

void CShaderAPIDX8::GetSceneFogColor(unsigned char*) {}

int CShaderAPIDX8::GetSceneFogMode() {
    return 0;
}

float CShaderAPIDX8::GetFogStart() {
    return 0;
}

float CShaderAPIDX8::GetFogEnd() {
    return 0;
}

void CShaderAPIDX8::Color3f(float, float, float) {}

void CShaderAPIDX8::Color3fv(const float*) {}

void CShaderAPIDX8::Color4f(float, float, float, float) {}

void CShaderAPIDX8::Color4fv(const float*) {}

void CShaderAPIDX8::Color3ub(unsigned char, unsigned char, unsigned char) {}

void CShaderAPIDX8::Color3ubv(const unsigned char*) {}

void CShaderAPIDX8::Color4ub(unsigned char, unsigned char, unsigned char, unsigned char) {}

void CShaderAPIDX8::Color4ubv(const unsigned char*) {}

void CShaderAPIDX8::SetVertexShaderConstant(int, const float*, int, bool) {}

void CShaderAPIDX8::SetPixelShaderConstant(int, const float*, int, bool) {}

int CShaderAPIDX8::GetVertexFogMode() {
    return 0;
}

void CShaderAPIDX8::ShadeMode(int) {}

void CShaderAPIDX8::CullMode(int) {}

void CShaderAPIDX8::ForceDepthFuncEquals(bool) {}

void CShaderAPIDX8::OverrideDepthEnable(bool, bool) {}

void CShaderAPIDX8::SetHeightClipZ(float) {}

void CShaderAPIDX8::SetHeightClipMode(int) {}

void CShaderAPIDX8::PointSize(float) {}

void CShaderAPIDX8::ResetToDefaultState() {}

void CShaderAPIDX8::FogStart(float) {}

void CShaderAPIDX8::FogEnd(float) {}

void CShaderAPIDX8::FogMaxDensity(float) {}

void CShaderAPIDX8::ResetRenderState() {}

void CShaderAPIDX8::SceneFogColor3ub(unsigned char, unsigned char, unsigned char) {}

void CShaderAPIDX8::SceneFogMode(int) {}

int CShaderAPIDX8::GetCurrentCullMode() {
    return 0;
}

void CShaderAPIDX8::ApplyConfigConstants(const ShadowStateSnapshot&) {}

void CShaderAPIDX8::ApplyCullEnable(bool) {}

void CShaderAPIDX8::ApplyVertexBlend(int) {}

void CShaderAPIDX8::ApplyScaleConstant(float) {}
