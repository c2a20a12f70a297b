// Vertex declarations and shader programs.
// These operations answer as stubs (nothing done, a zero or empty answer) until their part of the shader API is built
// here.
#include "device/shaderapi_dx8.h"

void CShaderAPIDX8::SetVertexShaderIndex(int) {}

void CShaderAPIDX8::SetPixelShaderIndex(int) {}

ShaderDictionary_t CShaderAPIDX8::CreateShaderDictionary() {
    return 0;
}

void CShaderAPIDX8::DestroyShaderDictionary(ShaderDictionary_t) {}

bool CShaderAPIDX8::LoadShaderDictionary(ShaderDictionary_t, IShaderProgramSource*) {
    return false;
}

void CShaderAPIDX8::SetActiveShaderDictionary(int) {}
