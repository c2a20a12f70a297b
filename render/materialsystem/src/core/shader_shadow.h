// The two fixed-function shadow shaders: "Shadow_DX6" multiplies the frame by a shadow texture, "ShadowBuild_DX6"
// writes a flat colour (the shadow's shape) without depth.
#pragma once

#include "shader_builtin.h"

class CShadowShader final : public CBuiltInShader {
public:
    CShadowShader();
    const char* GetName() override { return "Shadow_DX6"; }

protected:
    void OnInitShaderInstance(IMaterialVariable** params, IShaderDriver* loader, const char* materialName) override;
    void OnDrawElements(IMaterialVariable** params, IShadowState* shadow, IShaderAPI* dynamic) override;
};

class CShadowBuildShader final : public CBuiltInShader {
public:
    CShadowBuildShader();
    const char* GetName() override { return "ShadowBuild_DX6"; }

protected:
    void OnInitShaderParams(IMaterialVariable** params, const char* materialName) override;
    void OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) override {}
    void OnDrawElements(IMaterialVariable** params, IShadowState* shadow, IShaderAPI* dynamic) override;
};
