// The vertex-lit generic family, which draws models: "VertexLitGeneric" only picks the variant for the hardware;
// "VertexLitGeneric_DX9" draws one pass with shader-model-2 programs, "VertexLitGeneric_DX8" one pass or separate
// bump-map passes with shader-model-1 programs, "VertexLitGeneric_DX7" a fixed-function lit pass and an optional
// environment-map pass. Programs the build does not ship are looked up by name and bind none.
#pragma once

#include "shader_builtin.h"

class CVertexLitGenericShader final : public CBuiltInShader {
public:
    CVertexLitGenericShader();
    const char* GetName() override { return "VertexLitGeneric"; }
    const char* GetFallbackShader(IMaterialVariable** params) override;

protected:
    void OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) override {}
    void OnDrawElements(IMaterialVariable**, IShadowState*, IShaderAPI*) override {}
};

// What the three variants share: the instance initialisation, by the indices of their own parameters (-1: absent).
class CVertexLitVariantShader : public CBuiltInShader {
protected:
    struct VariantParams {
        int detail;
        int bumpMap;
        int envMap;
        int envMapMask;
        bool setsBumpedModelFlag;  // "$flags2" bit 0x10 once the bump map is loaded
    };
    CVertexLitVariantShader(CShaderParamList& list, const VariantParams& variant)
        : CBuiltInShader(list), m_Variant(variant) {}
    // The lowest-level switch, missing pixel shaders and then the capability level decide the fallback.
    const char* FallbackForHardware(bool fallBackBelowLevel90);
    void OnInitShaderInstance(IMaterialVariable** params, IShaderDriver* loader, const char* materialName) override;

private:
    VariantParams m_Variant;
};

class CVertexLitGenericDX9Shader final : public CVertexLitVariantShader {
public:
    CVertexLitGenericDX9Shader();
    const char* GetName() override { return "VertexLitGeneric_DX9"; }
    const char* GetFallbackShader(IMaterialVariable** params) override;

    // The program combinations of the one pass (exposed for the draw-time arithmetic).
    static int PixelCombination(bool base, bool detail, bool bump, bool envmap, bool vertexLit, bool mask,
                                bool baseAlphaMask, bool selfIllum, bool normalAlphaMask, bool vertexColor,
                                bool vertexAlpha);
    static int VertexIndex(int lightCombo, int bones, bool fogMode2, bool bump, bool vertexColor, bool normals);

protected:
    void OnInitShaderParams(IMaterialVariable** params, const char* materialName) override;
    void OnDrawElements(IMaterialVariable** params, IShadowState* shadow, IShaderAPI* dynamic) override;
};

class CVertexLitGenericDX8Shader final : public CVertexLitVariantShader {
public:
    CVertexLitGenericDX8Shader();
    const char* GetName() override { return "VertexLitGeneric_DX8"; }
    const char* GetFallbackShader(IMaterialVariable** params) override;

protected:
    void OnInitShaderParams(IMaterialVariable** params, const char* materialName) override;
    void OnDrawElements(IMaterialVariable** params, IShadowState* shadow, IShaderAPI* dynamic) override;

private:
    void DrawSinglePass();
    void DrawDiffuseBumpPass();
    void DrawSelfIllumPass();
    void DrawEnvMappedBumpPass(bool additive);
    const char* VertexShaderName() const;
    const char* PixelShaderName() const;
};

class CVertexLitGenericDX7Shader final : public CVertexLitVariantShader {
public:
    CVertexLitGenericDX7Shader();
    const char* GetName() override { return "VertexLitGeneric_DX7"; }

protected:
    void OnInitShaderParams(IMaterialVariable** params, const char* materialName) override;
    void OnDrawElements(IMaterialVariable** params, IShadowState* shadow, IShaderAPI* dynamic) override;
};
