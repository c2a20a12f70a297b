// Vertex declarations and shader programs: forwards to the shader program manager. Without connected parts there
// are no programs.
#include "device/shaderapi_dx8.h"
#include "programs/shaderprogram_manager_dx8.h"

// Each call goes straight to the shader program manager, reached through m_pParts, which also
// keeps all program state. While the parts are not connected, setters do nothing and queries
// report failure.
void CShaderAPIDX8::SetVertexShaderIndex(int index) {
    if (m_pParts) {
        m_pParts->Programs().SetVertexShaderIndex(index);
    }
}

void CShaderAPIDX8::SetPixelShaderIndex(int index) {
    if (m_pParts) {
        m_pParts->Programs().SetPixelShaderIndex(index);
    }
}

ShaderDictionary_t CShaderAPIDX8::CreateShaderDictionary() {
    // NO_DICTIONARY is the manager's own marker, so callers test one value whether or not parts
    // are connected.
    return m_pParts ? m_pParts->Programs().CreateShaderDictionary() : CShaderProgramManagerDX8::NO_DICTIONARY;
}

void CShaderAPIDX8::DestroyShaderDictionary(ShaderDictionary_t id) {
    if (m_pParts) {
        m_pParts->Programs().DestroyShaderDictionary(id);
    }
}

bool CShaderAPIDX8::LoadShaderDictionary(ShaderDictionary_t id, IShaderProgramSource* source) {
    // The short circuit gives false without parts and leaves the source unread.
    return m_pParts && m_pParts->Programs().LoadShaderDictionary(id, source);
}

void CShaderAPIDX8::SetActiveShaderDictionary(int id) {
    if (m_pParts) {
        m_pParts->Programs().SetActiveShaderDictionary(id);
    }
}
