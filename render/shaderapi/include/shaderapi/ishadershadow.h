// IShadowState: the per-pass render-state recorder of the shader API. A shader describes each of its passes once, when
// its material is initialised: SetDefaultState, then the operations below, then IShaderAPI::TakeSnapshot. The
// recorder turns the shader's abstract values into device values as it records them; at draw time only the snapshot
// id is used.
//
// Values the operations take are the material system's own:
// - compare functions 0-7: never, less, equal, less-equal, greater, not-equal, greater-equal, always;
// - blend factors 0-10: zero, one, dest colour, inverse dest colour, source alpha, inverse source alpha, dest alpha,
//   inverse dest alpha, source alpha saturated, source colour, inverse source colour; blend operations 0-4: add,
//   subtract, reverse subtract, min, max;
// - fill modes 0 point, 1 wireframe, 2 solid; texture-coordinate generation 0 pass-through, 1 camera-space position,
//   2 sphere map, 3 camera-space reflection vector, 4 camera-space normal;
// - custom stage operations 0-10 (modulate, modulate 2x, select 1, select 2, disable, add, subtract, add signed 2x,
//   blend factor alpha, blend texture alpha, blend current alpha) and arguments 0-9 (texture, diffuse, specular,
//   constant, current, diffuse, inverse specular, texture alpha, inverse texture alpha, specular).
// Invalid values fall back as each operation says; stages at or past the hardware's texture units are ignored.
//
// The operations are virtual and keep this order. Not thread-safe: the renderer's one thread only.
#pragma once

#include <cstdint>

#include "materialsystem/imesh.h"

class IHardwareConfig;

// One texture stage of a snapshot: device values (D3DTOP_*, D3DTA_*, the coordinate index with its D3DTSS_TCI_* bits).
struct ShadowStageState {
    int32_t colorOp;
    int32_t colorArg1;
    int32_t colorArg2;
    int32_t alphaOp;
    int32_t alphaArg1;
    int32_t alphaArg2;
    int32_t texCoordIndex;
    uint8_t textureEnable;
    uint8_t textureTransform;
    uint8_t pad[2];  // always 0
};

constexpr int SHADOW_STATE_STAGES = 8;

// The recorded device state of one pass. The state transition table compares the whole record byte for byte and
// copies it as one block, so it has no implicit padding: the explicit pad bytes are always 0.
struct ShadowStateSnapshot {
    int32_t depthFunc;  // D3DCMP_*
    uint8_t depthWrite;
    uint8_t pad0[3];
    int32_t depthTest;  // 0 or 1
    uint8_t polyOffset;
    uint8_t culling;
    uint8_t pad1[2];
    int32_t colorWriteMask;  // bits 0-2 colour, bit 3 alpha
    int32_t fillMode;        // D3DFILL_*
    uint8_t constantColorNoFreeStage;  // a constant colour found no free texture stage
    uint8_t lighting;
    uint8_t specular;
    uint8_t srgbWrite;
    float pixelShaderFactor;
    uint8_t alphaBlending;
    uint8_t pad2[3];
    int32_t srcBlend;  // D3DBLEND_*
    int32_t dstBlend;
    int32_t blendOp;   // D3DBLENDOP_*
    uint8_t separateAlphaBlending;
    uint8_t pad3[3];
    int32_t srcBlendAlpha;
    int32_t dstBlendAlpha;
    uint8_t alphaTest;
    uint8_t pad4[3];
    int32_t alphaFunc;  // D3DCMP_*
    int32_t alphaRef;   // 0-255
    uint8_t fixedFunctionPending;  // a fixed-function pass (set by DrawFlags, cleared by VertexShaderVertexFormat)
    uint8_t vertexBlend;
    uint8_t ambientCube;
    uint8_t pad5;
    VertexFormat vertexFormat;
    ShadowStageState stages[SHADOW_STATE_STAGES];
};

// The shaders of a pass: handles of the shader program manager (-1 none) and their static combo indices.
struct ShadowShaderState {
    int32_t vertexShader;
    int32_t pixelShader;
    int32_t vertexShaderStaticIndex;
    int32_t pixelShaderStaticIndex;
};

class IShadowState {
public:
    // Records the default pass (through the material system's service face).
    virtual void SetDefaultState() = 0;
    virtual void DepthFunc(int func) = 0;
    virtual void EnableDepthWrites(bool enable) = 0;
    virtual void EnableDepthTest(bool enable) = 0;
    virtual void EnablePolyOffset(bool enable) = 0;
    virtual void EnableColorWrites(bool enable) = 0;
    virtual void EnableAlphaWrites(bool enable) = 0;
    virtual void EnableBlending(bool enable) = 0;
    virtual void BlendFunc(int srcFactor, int dstFactor) = 0;
    virtual void BlendOp(int op) = 0;
    virtual void EnableAlphaTest(bool enable) = 0;
    // reference in [0, 1]; stored as reference × 255 truncated.
    virtual void AlphaFunc(int func, float reference) = 0;
    // face 1 is ignored.
    virtual void PolyMode(int face, int mode) = 0;
    virtual void EnableCulling(bool enable) = 0;
    virtual void EnableConstantColor(bool enable) = 0;
    virtual void EnableExtraPass(bool enable) = 0;
    // A vertex-shader pass: its vertex format (texCoordSizes may be nullptr: 2 floats each).
    virtual void VertexShaderVertexFormat(unsigned int flags, int texCoordCount, const int* texCoordSizes,
                                          int boneWeightCount, int userDataSize) = 0;
    // Program names of the active shader dictionary (nullptr: none) with their static combo index.
    virtual void SetVertexShader(const char* name, int staticIndex) = 0;
    virtual void SetPixelShader(const char* name, int staticIndex) = 0;
    virtual void EnableLighting(bool enable) = 0;
    virtual void EnableSpecular(bool enable) = 0;
    virtual void EnableSRGBWrite(bool enable) = 0;
    virtual void EnableAmbientLightCube(bool enable) = 0;
    virtual void EnableVertexBlend(bool enable) = 0;
    virtual void SetStageScale(int stage, float scale) = 0;
    virtual void EnableTexture(int stage, bool enable) = 0;
    virtual void EnableTexGen(int stage, bool enable) = 0;
    virtual void TexGen(int stage, int mode) = 0;
    virtual void EnableCustomPixelPipe(bool enable) = 0;
    virtual void CustomTextureStages(int count) = 0;
    // channel 0 colour, 1 alpha.
    virtual void CustomTextureOperation(int stage, int channel, int operation, int arg1, int arg2) = 0;
    // The fixed-function vertex components of the pass (bits 0-3 position, normal, colour, specular; 0x10 << k,
    // 0x100 << k, 0x1000 << k or 0x10000 << k: stage k reads coordinate set 0, 1 or 2; -1: every component).
    virtual void DrawFlags(unsigned int flags) = 0;
    virtual void SetPixelShaderFactor(float factor) = 0;
    virtual void EnableAlphaCombine(bool enable) = 0;
    virtual void EnableAlphaFromConstant(bool enable) = 0;
    virtual void EnableAlphaFromVertex(bool enable) = 0;
    virtual void EnableTextureAlpha(int stage, bool enable) = 0;
    virtual void EnableBlendingSeparateAlpha(bool enable) = 0;
    virtual void BlendFuncSeparateAlpha(int srcFactor, int dstFactor) = 0;
    // Keeps the hardware configuration (the shader API's second face) and sets the recorder's defaults.
    virtual void Init(IHardwareConfig* hardware) = 0;
    // The record being made and its shaders; owned by the recorder.
    virtual const ShadowStateSnapshot& GetCurrentSnapshot() = 0;
    virtual const ShadowShaderState& GetCurrentShaderState() = 0;
    // Derives the values that depend on several inputs (final blend factors, the fixed-function vertex format and
    // stage programs). True when the pass asks for an extra pass or a constant colour found no free stage.
    virtual bool ComputeAggregateShadowState() = 0;
    virtual void Destroy(int flags) = 0;

protected:
    ~IShadowState() = default;
};
