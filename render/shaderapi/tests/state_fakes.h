// Test doubles for the shadow state, the transition table and the program manager: a hardware configuration with
// settable answers, the shadow state's service side, a transition host over a layer device that records the steps
// the shader API applies, and a program manager that records binds. Device tests use the layer's own fixture.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "../../d3d9/tests/layer_fixture.h"
#include "d3d9layer/d3d9layer_control.h"
#include "programs/ishaderprogrammanager.h"
#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishadershadow.h"
#include "state/ishadowstatehost.h"
#include "state/itransitionhost.h"

// Supplies the collaborators that the shadow state and the transition table talk to, so that a
// test chooses the answers and then reads back what was requested. The hardware configuration and
// the shadow host answer from public fields, which a test sets before it runs the code under test.
// A request for defaults travels from the shadow state to its host and back again as a series of
// recording calls. The two recorders sit at the far end and keep the applied values and shader
// binds without touching a device.
class CFakeHardwareConfig final : public IHardwareConfig {
public:
    // A value above one also turns SupportsMultitexture on, so setting 1 describes a
    // single-texture adapter in both answers.
    int units = 4;
    int stages = 4;
    int blendMatrices = 4;
    int blendMatrixIndices = 0;
    bool modulate2x = true;
    bool sphereMapping = true;
    // One switch moves a whole group of answers: the pixel and vertex shader support queries, 32
    // instead of 0 pixel shader constants, and support level 90 instead of 71.
    bool pixelShaders = false;
    bool centroidHack = false;

    bool HasDestAlphaBuffer() override { return false; }
    bool ReturnFalse1() override { return false; }
    bool SupportsMultitexture() override { return units > 1; }
    bool ReturnFalse2() override { return false; }
    bool ReturnTrue1() override { return true; }
    int GetFrameBufferColorDepth() override { return 4; }
    int GetNumTextureUnits() override { return units; }
    bool ReturnTrue2() override { return true; }
    bool SupportsCalibratedGamma() override { return false; }
    bool SupportsCompressedTextures() override { return true; }
    bool SupportsPixelShaders() override { return pixelShaders; }
    bool SupportsPixelShaders_1_4() override { return pixelShaders; }
    bool SupportsPixelShaders_2_0() override { return pixelShaders; }
    bool SupportsVertexShaders_2_0() override { return pixelShaders; }
    bool ReturnTrue3() override { return true; }
    bool ReturnTrue4() override { return true; }
    int MaximumAnisotropicLevel() override { return 0; }
    int MaxTextureWidth() override { return 2048; }
    int MaxTextureHeight() override { return 2048; }
    // 64 << 20 is 67,108,864 bytes, that is 64 MB.
    int TextureMemorySize() override { return 64 << 20; }
    bool SupportsModulate2X() override { return modulate2x; }
    bool SupportsCubeMaps() override { return true; }
    bool SupportsMipmappedCubemaps() override { return true; }
    bool SupportsNonPow2Textures() override { return true; }
    bool SupportsRGBA16161616() override { return false; }
    bool IsNotRage128() override { return true; }
    int GetNumTextureStages() override { return stages; }
    int NumVertexShaderConstants() override { return 96; }
    int NumPixelShaderConstants() override { return pixelShaders ? 32 : 0; }
    int MaxNumLights() override { return 2; }
    bool SupportsHardwareLighting() override { return true; }
    int MaxBlendMatrices() override { return blendMatrices; }
    int MaxBlendMatrixIndices() override { return blendMatrixIndices; }
    int MaxTextureAspectRatio() override { return 0; }
    int MaxVertexShaderBlendMatrices() override { return 16; }
    int MaxUserClipPlanes() override { return 6; }
    bool UseFastClipping() override { return false; }
    bool UseFastZReject() override { return false; }
    int GetDXSupportLevel() override { return pixelShaders ? 90 : 71; }
    const char* GetShaderDLLName() override { return ""; }
    bool ReturnFalse3() override { return false; }
    bool ReturnFalse4() override { return false; }
    bool SupportsHDR() override { return false; }
    bool SupportsProjectedBumpEnv() override { return false; }
    bool SupportsSpheremapping() override { return sphereMapping; }
    bool ReturnFalse5() override { return false; }
    bool UseFastZReject2() override { return false; }
    bool NeedsCentroidHack() override { return centroidHack; }
    void SetCubeMapsDisabled(bool) override {}
    // Null here, while GetShaderDLLName gives an empty string, so a caller of this one has to
    // handle the missing name.
    const char* GetShaderDLLNameOrNull() override { return nullptr; }
};

// The material system's default pass, recorded through the shadow state's operations.
inline void RecordDefaultPass(IShadowState& s, int units) {
    s.DepthFunc(3);
    s.EnableDepthWrites(true);
    s.EnableDepthTest(true);
    s.EnableColorWrites(true);
    s.EnableAlphaWrites(false);
    s.EnableAlphaTest(false);
    s.EnableLighting(false);
    s.EnableAmbientLightCube(false);
    s.EnableConstantColor(false);
    s.EnableBlending(false);
    // The blend factors and the operation are recorded although blending is off, so the default
    // pass does not depend on what an earlier pass recorded for them.
    s.BlendFunc(0, 0);
    s.BlendOp(0);
    s.EnableBlendingSeparateAlpha(false);
    s.BlendFuncSeparateAlpha(0, 0);
    // As with blending, the comparison and its 0.7 reference are given although the alpha test was
    // switched off above.
    s.AlphaFunc(6, 0.7f);
    s.PolyMode(2, 2);
    s.EnableCulling(true);
    s.EnablePolyOffset(false);
    s.EnableExtraPass(false);
    s.EnableVertexBlend(false);
    s.EnableSpecular(false);
    s.EnableSRGBWrite(false);
    s.DrawFlags(1);
    s.SetPixelShaderFactor(1.0f);
    s.EnableCustomPixelPipe(false);
    s.CustomTextureStages(0);
    s.EnableAlphaCombine(false);
    s.EnableAlphaFromConstant(false);
    s.EnableAlphaFromVertex(false);
    // A null name with static index 0 records a pass without a vertex shader; the next call does
    // the same for the pixel shader.
    s.SetVertexShader(nullptr, 0);
    s.SetPixelShader(nullptr, 0);
    // Stages from units upwards are not touched, so the count passed in has to match the number of
    // units the shadow state works with.
    for (int i = 0; i < units; ++i) {
        s.EnableTexture(i, false);
        s.EnableTexGen(i, false);
        s.SetStageScale(i, 1.0f);
        s.EnableTextureAlpha(i, false);
        // Both calls pass the same operation and arguments and differ only in the second
        // parameter, 0 here and 1 below.
        s.CustomTextureOperation(i, 0, 4, 0, 4);
        s.CustomTextureOperation(i, 1, 4, 0, 4);
    }
}

// Answers the shadow state's request for defaults by calling back into that same shadow state, so
// SetDefaultShadowState is re-entrant from its point of view.
class CFakeShadowHost final : public IShadowStateHost {
public:
    // Not owned. The test sets it once both objects exist; while it is null, a request for
    // defaults does nothing.
    IShadowState* shadow = nullptr;
    // Independent of CFakeHardwareConfig::units. A test that changes one has to change the other,
    // or the defaults cover a different number of stages than the configuration reports.
    int units = 4;
    bool reversed = false;
    void SetDefaultShadowState() override {
        if (shadow) {
            RecordDefaultPass(*shadow, units);
        }
    }
    bool IsDepthReversed() override { return reversed; }
};

// Records what the transition table asks the shader API to apply.
class CRecordingTransitionHost final : public ITransitionHost {
public:
    // Borrowed from the test and handed out as it is, without an added reference; null until the
    // test sets it.
    IDirect3DDevice9* device = nullptr;
    bool deactivated = false;
    int units = 4;
    int stages = 4;
    // The recorded values start outside what a real call stores: a bool becomes 0 or 1, so -1
    // still means that nothing was applied.
    int polyOffset = -1;
    int cull = -1;
    // Starts at -2, so that even a passed bone count of -1 can be told from no call.
    int vertexBlend = -2;
    float scale = -1.0f;
    int textureEnable[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
    // Counts the five Apply functions together, so an unchanged value after a transition shows
    // that none of them ran.
    int applyCalls = 0;

    IDirect3DDevice9* GetDevice() override { return device; }
    bool IsDeactivated() override { return deactivated; }
    int GetNumTextureUnits() override { return units; }
    int GetNumTextureStages() override { return stages; }
    void ApplyConfigConstants(const ShadowStateSnapshot& s) override {
        // Only this member of the snapshot is kept; the rest of the configuration constants go
        // unrecorded.
        polyOffset = s.polyOffset;
        ++applyCalls;
    }
    void ApplyCullEnable(bool enable) override {
        cull = enable;
        ++applyCalls;
    }
    void ApplyVertexBlend(int boneCount) override {
        vertexBlend = boneCount;
        ++applyCalls;
    }
    void ApplyScaleConstant(float value) override {
        scale = value;
        ++applyCalls;
    }
    void ApplyTextureEnable(const ShadowStateSnapshot& s, int stage) override {
        // The stage indexes the array unchecked, so it must lie between 0 and 7.
        textureEnable[stage] = s.stages[stage].textureEnable;
        ++applyCalls;
    }
};

// Records the binds of the transition table.
class CRecordingPrograms final : public IShaderProgramManager {
public:
    // One entry per bind, in call order. Vertex and pixel binds share the list, and the flag tells
    // them apart, so the order between the two kinds can be checked as well.
    struct Bind {
        bool vertex;
        int handle;
        int staticIndex;
    };
    std::vector<Bind> binds;
    // Shared by both create functions, so a vertex and a pixel shader never get the same handle:
    // three creations give 0x10000, 0x10001 and 0x10002.
    int nextHandle = 0x10000;

    void Init() override {}
    void Shutdown() override {}
    // A null name yields -1 and uses up no handle.
    int CreateVertexShader(const char* name, int) override { return name ? nextHandle++ : -1; }
    int CreatePixelShader(const char* name, int) override { return name ? nextHandle++ : -1; }
    void SetVertexShaderIndex(int) override {}
    void SetPixelShaderIndex(int) override {}
    // The handle is recorded unchecked, so a bind of -1 shows up in the list too.
    void SetVertexShader(int handle, int staticIndex) override { binds.push_back({true, handle, staticIndex}); }
    void SetPixelShader(int handle, int staticIndex) override { binds.push_back({false, handle, staticIndex}); }
    void ResetShaderState() override {}
    // Stays null even after a bind; tests look at binds instead.
    IDirect3DVertexShader9* GetCurrentVertexShader() override { return nullptr; }
    IDirect3DPixelShader9* GetCurrentPixelShader() override { return nullptr; }
    uint16_t CreateShaderDictionary() override { return 0; }
    void DestroyShaderDictionary(uint16_t) override {}
    bool LoadShaderDictionary(uint16_t, IShaderProgramSource*) override { return false; }
    void SetActiveShaderDictionary(int) override {}
};
