// "EffectGeneric_DX7": a fixed-function effect pass of the base texture, unlit and additive unless "$NOADDITIVE" is 1.
#pragma once

#include "shader_builtin.h"

class CEffectGenericShader final : public CBuiltInShader {
public:
    CEffectGenericShader();
    const char* GetName() override { return "EffectGeneric_DX7"; }

protected:
    void OnInitShaderParams(IMaterialVariable** params, const char* materialName) override;
    void OnInitShaderInstance(IMaterialVariable** params, IShaderDriver* loader, const char* materialName) override;
    void OnDrawElements(IMaterialVariable** params, IShadowState* shadow, IShaderAPI* dynamic) override;
};
