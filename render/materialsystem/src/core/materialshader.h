// CMaterialShader: the base of every built-in shader. It holds the standard parameter table and the shader's own
// parameter list, wraps the three entry points the shader driver calls (keeping the material's parameters and the
// phase's objects while the call runs), and offers the render-state helpers the concrete shaders build passes from.
// Each shader is one static object that registers itself with the shader library when constructed.
// Rendering thread only.
#pragma once

#include "engine/utlvector.h"
#include "imaterialshader.h"
#include "materialflags.h"
#include "mathlib/vmatrix.h"

class CMeshBuilder;
class ITexture;
class IHardwareConfig;
class IShaderPassHelper;
struct MaterialSystemConfig;

// One parameter of a shader: static data, its index written when it is appended to a list.
struct ShaderParamInfo {
    const char* name;
    const char* help;
    ShaderParamType type;
    const char* defaultValue;
    int index;
};

// The standard parameters 0 to 8 that every shader shares.
const ShaderParamInfo& StandardShaderParam(int index);

// A shader's own parameters; each record's index becomes 9 plus its position.
class CShaderParamList {
public:
    void Add(ShaderParamInfo* param);
    int Count() const { return m_Params.Count(); }
    const ShaderParamInfo* Get(int position) const { return m_Params[position]; }

private:
    CUtlVector<ShaderParamInfo*> m_Params;
};

// What a pass's blending comes to: the blend switch, the source and destination factors (the shadow state's
// numbers: 0 zero, 1 one, 4 source alpha, 5 one minus source alpha, ...) and depth writes.
struct ShaderBlendingState {
    bool blending;
    int srcFactor;
    int dstFactor;
    bool depthWrites;
};

class CMaterialShader : public IMaterialShader {
public:
    // Registers the shader with the shader library; params is the shader's own list (may be empty).
    explicit CMaterialShader(CShaderParamList& params);

    const char* GetFallbackShader(IMaterialVariable** params) override;
    int GetNumParams() override;
    void InitShaderParams(IMaterialVariable** params, const char* materialName) override;
    void InitShaderInstance(IMaterialVariable** params, IShaderDriver* loader, const char* materialName) override;
    void DrawElements(IMaterialVariable** params, int modulation, IShadowState* shadow, IShaderAPI* dynamic) override;
    const char* GetParamName(int index) override;
    const char* GetParamHelp(int index) override;
    ShaderParamType GetParamType(int index) override;
    const char* GetParamDefault(int index) override;
    int GetFlags() override { return m_Flags; }
    int ComputeModulationFlags(IMaterialVariable** params) override;
    bool QueryParams(IMaterialVariable** params) override;
    void SetDictionary(int dictionary) override { m_Dictionary = dictionary; }
    int GetDictionary() override { return m_Dictionary; }

    // The material's alpha: 1 without params or with "$noalphamod", else "$alpha" clamped to 0..1.
    static float GetAlpha(IMaterialVariable** params);
    static bool IsFlagSet(IMaterialVariable** params, int flag);

    // The fixed-function texture matrices (row-vector form, as the shader API's matrix stack takes them).
    static VMatrix TextureScaleMatrix(IMaterialVariable* scale);
    static VMatrix TextureTransformMatrix(IMaterialVariable* transform);
    static VMatrix TextureScaledTransformMatrix(IMaterialVariable* transform, IMaterialVariable* scale);

protected:
    virtual void OnInitShaderParams(IMaterialVariable** params, const char* materialName);
    virtual void OnInitShaderInstance(IMaterialVariable** params, IShaderDriver* loader, const char* materialName) = 0;
    virtual void OnDrawElements(IMaterialVariable** params, IShadowState* shadow, IShaderAPI* dynamic) = 0;

    // Texture loading during instance initialisation (param: an index into params, -1 none).
    void LoadTexture(int param);
    void LoadBumpMap(int param);
    void LoadCubeMap(int param);
    // Draw phase: binds the texture parameter's texture on stage, frame from frameParam (0 without one).
    void BindTexture(int stage, int textureParam, int frameParam = -1);
    void BindTextureDirect(int stage, ITexture* texture, int frame);
    bool TextureIsTranslucent(int param, bool isBaseTexture);
    bool IsColorModulating() const { return (m_Modulation & 1) != 0; }
    bool IsAlphaModulating() const { return (m_Modulation & 2) != 0; }
    // A pass is opaque when nothing makes it see through: no alpha modulation, no vertex alpha, and a texture that is
    // not translucent or is alpha-tested.
    bool IsOpaquePass(int textureParam, bool isBaseTexture);
    // The blending of a pass by the default and the additive rule.
    ShaderBlendingState DefaultBlending(int textureParam, bool isBaseTexture);
    ShaderBlendingState AdditiveBlending(int textureParam, bool isBaseTexture);
    ShaderBlendingState Blending(int textureParam, bool isBaseTexture);
    // Snapshot phase: those rules recorded on the shadow state.
    void SetDefaultBlendingShadowState(int textureParam, bool isBaseTexture);
    void SetAdditiveBlendingShadowState(int textureParam, bool isBaseTexture);
    void SetBlendingShadowState(int textureParam, bool isBaseTexture);
    void ApplyBlendingShadowState(const ShaderBlendingState& state);
    // Snapshot phase: blending on with the factors, depth writes off.
    void EnableAlphaBlending(int srcFactor, int dstFactor);
    // Snapshot phase: a constant colour when a colour parameter is given or the material is colour- or alpha-modulated.
    void SetConstantColorShadowState(int colorParam);
    // Draw phase: the constant colour from a colour parameter (-1: white) and, with withAlpha, the material's alpha.
    void SetColorState(int colorParam, bool withAlpha);
    void SetModulationDynamicState(int colorParam = -1);
    void ComputeModulationColor(float* color);
    void SetFixedFunctionTextureScale(int matrixMode, int scaleParam);
    void SetFixedFunctionTextureTransform(int matrixMode, int transformParam);
    void SetFixedFunctionTextureScaledTransform(int matrixMode, int transformParam, int scaleParam);
    void LoadTextureMatrix(int matrixMode, const VMatrix& m);
    void FogToBlack();
    void FogToFogColor();
    void DefaultFog();
    void SetAmbientCubeTextureMatrix();
    // An additive pass of the environment map (stage 0) masked by a mask texture or the base texture's alpha (stage 1),
    // in either phase; every argument is a parameter index, -1 for none.
    void DrawFixedFunctionEnvmapPass(int envmapParam, int envmapFrameParam, int baseParam, int maskParam,
                                     int maskFrameParam, int baseFrameParam, int baseTransformParam, int maskScaleParam,
                                     int tintParam);
    // Ends a pass: a snapshot in the snapshot phase, a draw in the draw phase.
    void Draw();
    bool IsSnapshotting() const { return m_Shadow != nullptr; }
    IMaterialVariable* Param(int index) const { return index >= 0 && m_Params ? m_Params[index] : nullptr; }

    int m_Flags = 0;
    int m_Dictionary = 0;
    IMaterialVariable** m_Params = nullptr;
    IShadowState* m_Shadow = nullptr;
    IShaderAPI* m_Dynamic = nullptr;
    IShaderDriver* m_Loader = nullptr;
    int m_Modulation = 0;
    CMeshBuilder* m_MeshBuilder = nullptr;

    // What every pass starts from, by the material's flags (DrawElements records it before the shader's first pass).
    void SetInitialShadowState();

private:
    bool IsParamDefined(int param) const;
    // The record of a parameter index; nullptr out of range.
    const ShaderParamInfo* ParamInfo(int index);

    CShaderParamList& m_OwnParams;
};

// The process-wide objects every shader reads, fetched by CShaderLibrary::Connect.
struct ShaderLibraryContext {
    IHardwareConfig* hardwareConfig = nullptr;
    MaterialSystemConfig* config = nullptr;
    IShaderPassHelper* passHelper = nullptr;
};
ShaderLibraryContext& ShaderContext();
