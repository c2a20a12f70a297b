// "UnlitGeneric_DX6": the base texture (or the vertex colour) in the modulation colour, unlit, in one fixed-function
// pass; a material with only an environment map draws nothing.
#pragma once

#include "shader_builtin.h"

class CUnlitGenericShader final : public CBuiltInShader {
public:
    CUnlitGenericShader();
    const char* GetName() override { return "UnlitGeneric_DX6"; }

protected:
    void OnInitShaderParams(IMaterialVariable** params, const char* materialName) override;
    void OnInitShaderInstance(IMaterialVariable** params, IShaderDriver* loader, const char* materialName) override;
    void OnDrawElements(IMaterialVariable** params, IShadowState* shadow, IShaderAPI* dynamic) override;
};
