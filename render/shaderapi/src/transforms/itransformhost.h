// What the transforms, lights, clip planes, viewport and selection need of the shader API object: the device, the
// deactivated flag, flushing buffered drawing, the cached render-state and texture-stage setters with their
// statistics, the vertex-shader constant cache, the fog constants and the few capabilities they read.
//
// The shader API object implements it and plugs it in with CTransformsDX8::SetHost. Not thread-safe.
#pragma once

#include "d3d9layer/d3d9.h"
#include "transforms/iselectionhost.h"

class ITransformHost : public ISelectionHost {
public:
    // nullptr while there is no device: nothing is sent then.
    virtual IDirect3DDevice9* GetDevice() = 0;
    // The device is lost or not created: only requested values change.
    virtual bool IsDeactivated() = 0;
    // A render state through the shader API's cache (sent when it differs, counted).
    virtual void SetRenderStateCached(D3DRENDERSTATETYPE state, DWORD value) = 0;
    // D3DTSS_TEXTURETRANSFORMFLAGS of a stage through the stage cache (sent when it differs, counted).
    virtual void SetTextureTransformFlags(int stage, DWORD value) = 0;
    // The vertex-shader constant cache: registers first … first + count - 1.
    virtual void SetVertexShaderConstant(int first, const float* data, int count, bool force) = 0;
    // Recomputes the fog constants after a view change.
    virtual void RecomputeFogConstants() = 0;
    // One MATERIAL_SYSTEM_STATS_DYNAMIC_STATE.
    virtual void CountDynamicState() = 0;
    // Adds to MATERIAL_SYSTEM_STATS_VERTEX_TRANSFORM.
    virtual void CountVertexTransforms(int count) = 0;
    // The device lacks DEPTHBIAS or SLOPESCALEDEPTHBIAS: depth bias goes through the projection.
    virtual bool LacksFullDepthBias() = 0;
    // A snapshot is current and it asks for depth bias.
    virtual bool SnapshotWantsDepthBias() = 0;
    // The capability record has pixel shaders (the shader path writes its registers only then).
    virtual bool HasPixelShaders() = 0;
    virtual int MaxNumLights() = 0;
    virtual int MaxUserClipPlanes() = 0;
    virtual int MaxBlendMatrices() = 0;
    virtual int MaxVertexShaderBlendMatrices() = 0;
    // The largest viewport allowed now: the render target while rendering into a texture, else the back buffer
    // (re-read from the window when presenting scaled). False when there is no limit to apply.
    virtual bool GetViewportLimit(int* width, int* height) = 0;

protected:
    ~ITransformHost() = default;
};
