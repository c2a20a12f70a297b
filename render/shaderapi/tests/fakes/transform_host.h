// An ITransformHost over a layer device: cached states and stage flags go straight to the device (recorded here),
// vertex-shader constants land in an array, statistics and flushes are counted.
#pragma once

#include <map>

#include "transforms/itransformhost.h"

// Tests set the plain fields to choose the answers and read the counters, maps and constant array
// to see what the code under test did. The device is optional for the two state setters: without
// one they still note the value.
class FakeTransformHost : public ITransformHost {
public:
    IDirect3DDevice9* GetDevice() override { return device; }
    bool IsDeactivated() override { return deactivated; }
    void FlushBufferedPrimitives() override { ++flushes; }
    void SetRenderStateCached(D3DRENDERSTATETYPE state, DWORD value) override {
        // Keeps the latest value per state, not a history; repeated values still go to the device,
        // since nothing is filtered here.
        renderStates[state] = value;
        if (device) device->SetRenderState(state, value);
    }
    void SetTextureTransformFlags(int stage, DWORD value) override {
        stageFlags[stage] = value;
        if (device) device->SetTextureStageState(static_cast<DWORD>(stage), D3DTSS_TEXTURETRANSFORMFLAGS, value);
    }
    void SetVertexShaderConstant(int first, const float* data, int count, bool force) override {
        // A constant is four floats: first 2 with count 1 fills constants[8] to constants[11]. The
        // array holds 256 of them, so first + count must not pass 256.
        for (int i = 0; i < count * 4; ++i) constants[first * 4 + i] = data[i];
        // Counts calls, not constants: one call that writes ten adds 1.
        ++constantWrites;
        if (force) ++forcedConstantWrites;
    }
    void RecomputeFogConstants() override { ++fogRecomputes; }
    void CountDynamicState() override { ++dynamicState; }
    void CountVertexTransforms(int count) override { vertexTransforms += count; }
    bool LacksFullDepthBias() override { return lacksDepthBias; }
    bool SnapshotWantsDepthBias() override { return wantsDepthBias; }
    bool HasPixelShaders() override { return pixelShaders; }
    int MaxNumLights() override { return 2; }
    int MaxUserClipPlanes() override { return 6; }
    int MaxBlendMatrices() override { return 4; }
    int MaxVertexShaderBlendMatrices() override { return 16; }
    bool GetViewportLimit(int* width, int* height) override {
        *width = limitWidth;
        *height = limitHeight;
        // The width alone decides whether there is a limit; with the default 0 the answer is
        // false, though both outputs are written.
        return limitWidth > 0;
    }

    IDirect3DDevice9* device = nullptr;
    bool deactivated = false;
    bool lacksDepthBias = false;
    bool wantsDepthBias = false;
    bool pixelShaders = true;
    int limitWidth = 0, limitHeight = 0;
    int flushes = 0, fogRecomputes = 0, dynamicState = 0, vertexTransforms = 0;
    int constantWrites = 0, forcedConstantWrites = 0;
    // A state that was never set has no entry, which differs from one set to 0; reading with []
    // would add it, so look with find or count.
    std::map<int, DWORD> renderStates, stageFlags;
    float constants[256 * 4] = {};
};
