/*
 * Picks the vertex-lit variant and loads the textures that the variants share. The generic shader
 * names the DX9 variant, and a variant that calls FallbackForHardware either hands on to a lower
 * one or returns nullptr to stay.
 */
#include "shader_vertexlit.h"

#include "shaderapi/ihardwareconfig.h"

namespace {

CShaderParamList& VertexLitGenericParams() {
    static CShaderParamList list;
    return list;
}

}  // namespace

CVertexLitGenericShader::CVertexLitGenericShader() : CBuiltInShader(VertexLitGenericParams()) {}

const char* CVertexLitGenericShader::GetFallbackShader(IMaterialVariable**) {
    return "VertexLitGeneric_DX9";
}

const char* CVertexLitVariantShader::FallbackForHardware(bool fallBackBelowLevel90) {
    if (Config().lowestShaderLevel) {
        return "VertexLitGeneric_DX6";
    }
    IHardwareConfig* hardware = Hardware();
    // A missing hardware configuration counts as one without pixel shaders.
    if (!hardware || !hardware->SupportsPixelShaders()) {
        return "VertexLitGeneric_DX7";
    }
    // Only the DX9 variant passes true: at level 80 with pixel shaders it yields to DX8, which
    // passes false and stays.
    if (fallBackBelowLevel90 && hardware->GetDXSupportLevel() < 90) {
        return "VertexLitGeneric_DX8";
    }
    return nullptr;
}

void CVertexLitVariantShader::OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) {
    LoadBaseTexture(BASETEXTURE);
    if (Defined(m_Variant.detail)) {
        LoadTexture(m_Variant.detail);
    }
    // The index test comes first because DX7 passes -1 for its bump map.
    if (m_Variant.bumpMap >= 0 && Config().useBumpmaps && Defined(m_Variant.bumpMap)) {
        LoadBumpMap(m_Variant.bumpMap);
        if (m_Variant.setsBumpedModelFlag) {
            SetFlags2(MATERIAL_VAR2_DIFFUSE_BUMPED_MODEL);
        }
    }
    if (Flag(MATERIAL_VAR_SELFILLUM | MATERIAL_VAR_BASEALPHAENVMAPMASK)) {
        ClearFlag(MATERIAL_VAR_ALPHATEST);
    }
    LoadEnvMap(m_Variant.envMap);
    if (Defined(m_Variant.envMapMask)) {
        LoadTexture(m_Variant.envMapMask);
    }
}
