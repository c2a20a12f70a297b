// CShadowStateDX8: the one recorder behind IShadowState (GetShadowState). It holds the pass being recorded, turns the
// shader's values into device values as they come, and derives the dependent values (final blend factors,
// fixed-function vertex format and stage programs) in ComputeAggregateShadowState.
#pragma once

#include "shaderapi/ishadershadow.h"

class IHardwareConfig;
class IShadowStateHost;
class IShaderProgramManager;

// Single recorder with no locking; a new recording overwrites the previous one in place, so
// callers that need a pass later must copy its snapshot. The hardware configuration, host and
// program manager are borrowed pointers and must stay valid while they are plugged in.
class CShadowStateDX8 final : public IShadowState {
public:
    CShadowStateDX8();

    void SetDefaultState() override;
    void DepthFunc(int func) override;
    void EnableDepthWrites(bool enable) override;
    void EnableDepthTest(bool enable) override;
    void EnablePolyOffset(bool enable) override;
    void EnableColorWrites(bool enable) override;
    void EnableAlphaWrites(bool enable) override;
    void EnableBlending(bool enable) override;
    void BlendFunc(int srcFactor, int dstFactor) override;
    void BlendOp(int op) override;
    void EnableAlphaTest(bool enable) override;
    void AlphaFunc(int func, float reference) override;
    void PolyMode(int face, int mode) override;
    void EnableCulling(bool enable) override;
    void EnableConstantColor(bool enable) override;
    void EnableExtraPass(bool enable) override;
    void VertexShaderVertexFormat(unsigned int flags, int texCoordCount, const int* texCoordSizes, int boneWeightCount,
                                  int userDataSize) override;
    void SetVertexShader(const char* name, int staticIndex) override;
    void SetPixelShader(const char* name, int staticIndex) override;
    void EnableLighting(bool enable) override;
    void EnableSpecular(bool enable) override;
    void EnableSRGBWrite(bool enable) override;
    void EnableAmbientLightCube(bool enable) override;
    void EnableVertexBlend(bool enable) override;
    void SetStageScale(int stage, float scale) override;
    void EnableTexture(int stage, bool enable) override;
    void EnableTexGen(int stage, bool enable) override;
    void TexGen(int stage, int mode) override;
    void EnableCustomPixelPipe(bool enable) override;
    void CustomTextureStages(int count) override;
    void CustomTextureOperation(int stage, int channel, int operation, int arg1, int arg2) override;
    void DrawFlags(unsigned int flags) override;
    void SetPixelShaderFactor(float factor) override;
    void EnableAlphaCombine(bool enable) override;
    void EnableAlphaFromConstant(bool enable) override;
    void EnableAlphaFromVertex(bool enable) override;
    void EnableTextureAlpha(int stage, bool enable) override;
    void EnableBlendingSeparateAlpha(bool enable) override;
    void BlendFuncSeparateAlpha(int srcFactor, int dstFactor) override;
    void Init(IHardwareConfig* hardware) override;
    // A live reference: later setter calls change what it shows, and the derived fields are stale
    // until ComputeAggregateShadowState has run.
    const ShadowStateSnapshot& GetCurrentSnapshot() override { return m_Snapshot; }
    const ShadowShaderState& GetCurrentShaderState() override { return m_ShaderState; }
    bool ComputeAggregateShadowState() override;
    void Destroy(int flags) override;

    // The service side and the program manager (not owned; nullptr: no default pass / no programs, handles -1).
    void SetHost(IShadowStateHost* host) { m_pHost = host; }
    void SetProgramManager(IShaderProgramManager* manager) { m_pProgramManager = manager; }

private:
    // What the shader asked of one stage, kept apart from the device values because the result
    // also depends on other settings of the pass.
    struct RecordedStage {
        // Device generation flag, used only while texGenEnabled is set.
        int texGenMode;
        // Coordinate set of the stage, rewritten from the draw flags by each aggregate step.
        int texCoordIndex;
        // Colour multiplier requested for the stage; Modulate reduces it to 1, 2 or 4.
        float scale;
        bool textureEnabled;
        bool texGenEnabled;
        bool texGenTransform;
        // The texture's alpha takes part in the combined alpha, which matters only with
        // m_AlphaCombine.
        bool textureAlpha;
        // Raw caller codes, not device values; CustomArg and CustomOp translate them.
        int customColorArg1;
        int customColorArg2;
        int customAlphaArg1;
        int customAlphaArg2;
        int customColorOp;
        int customAlphaOp;
    };

    int TextureUnits() const;
    int TextureStages() const;
    // Guards the per-stage setters. It is false for all stages while no hardware is set.
    bool IsUnit(int stage) const { return stage >= 0 && stage < TextureUnits(); }
    // Rebuilds one stage's coordinate index and transform from its record; it has to run after a
    // change to either input or to the ambient cube.
    void RecomputeTexCoordIndex(int stage);
    VertexFormat FixedFunctionVertexFormat(unsigned int flags) const;
    void ProgramCustomStages();
    // Returns whether the constant colour is still pending after the stage programs.
    void ProgramFixedFunctionStages(unsigned int flags);
    // Replaces only the alpha half of the stages, leaving their colour operations alone.
    void RebuildAlphaOperations(unsigned int flags);

    IHardwareConfig* m_pHardware = nullptr;
    IShadowStateHost* m_pHost = nullptr;
    IShaderProgramManager* m_pProgramManager = nullptr;
    // Enables the separate alpha derivation; m_ConstantAlpha, m_VertexAlpha and the stages'
    // textureAlpha have no effect without it.
    bool m_AlphaCombine = false;
    bool m_ConstantColor = false;
    bool m_ConstantAlpha = false;
    bool m_VertexAlpha = false;
    bool m_ExtraPass = false;
    bool m_AmbientCube = false;
    bool m_CustomPixelPipe = false;
    // Number of leading stages taken from the custom records; the remaining ones are disabled.
    int m_CustomStageCount = 0;
    // As passed by the shader; lighting and constant colour bits are added to a local copy, so
    // this value stays unmodified.
    unsigned int m_DrawFlags = 0;
    // The blend and alpha test values below are already device values, held back until the
    // aggregate step knows whether their feature is enabled.
    int m_SrcBlend = 0;
    int m_DstBlend = 0;
    int m_BlendOp = 0;
    int m_SrcBlendAlpha = 0;
    int m_DstBlendAlpha = 0;
    int m_AlphaFunc = 0;
    int m_AlphaRef = 0;
    // Part direct recording, part derived result: simple switches land here immediately, the rest
    // in the aggregate step.
    ShadowStateSnapshot m_Snapshot;
    ShadowShaderState m_ShaderState;
    // Sized for the maximum; only the entries below TextureUnits() are reset by Init.
    RecordedStage m_Stages[SHADOW_STATE_STAGES];
};

// Gives access to SetHost and SetProgramManager, which IShadowState callers do not need.
CShadowStateDX8& GetShadowStateDX8();
// The same object through its interface.
IShadowState* GetShadowState();

// The vertex format word of its parts (flags | bones << 9 | user data << 12 | sets << 15 | size(i) << 18 + 3i; sizes
// nullptr: 2 floats per set).
VertexFormat ComposeVertexFormat(unsigned int flags, int texCoordCount, const int* texCoordSizes, int boneWeightCount,
                                 int userDataSize);
