// The two screen-space effects of the material system's bloom: "Bloom" adds a blurred copy of the frame to the frame,
// "Downsample" averages 16 texels of the frame into each pixel of a smaller target. Both draw one pass through the
// library's shader-model-2 programs and fall back to "Wireframe" on hardware that cannot run them.
#pragma once

#include "shader_builtin.h"

class CBloomShader final : public CBuiltInShader {
public:
    CBloomShader();
    const char* GetName() override { return "Bloom"; }
    const char* GetFallbackShader(IMaterialVariable** params) override;

protected:
    void OnInitShaderInstance(IMaterialVariable** params, IShaderDriver* loader, const char* materialName) override;
    void OnDrawElements(IMaterialVariable** params, IShadowState* shadow, IShaderAPI* dynamic) override;
};

class CDownsampleShader final : public CBuiltInShader {
public:
    CDownsampleShader();
    const char* GetName() override { return "Downsample"; }
    const char* GetFallbackShader(IMaterialVariable** params) override;

protected:
    void OnInitShaderInstance(IMaterialVariable** params, IShaderDriver* loader, const char* materialName) override;
    void OnDrawElements(IMaterialVariable** params, IShadowState* shadow, IShaderAPI* dynamic) override;
};
