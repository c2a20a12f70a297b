// What the state transition table needs of the shader API: the device it writes render and stage states to, whether
// the device is lost, the hardware's texture units and stages, and the transition steps whose values the shader API
// applies and caches itself (depth bias, culling, vertex blending, the scale constant, stage texture binds).
//
// The shader API object implements it (the Apply* operations are those of IShaderAPI) and gives it to
// CStateTransitionTable::Init. Not thread-safe.
#pragma once

#include "d3d9layer/d3d9.h"

struct ShadowStateSnapshot;

class ITransitionHost {
public:
    // nullptr while there is no device (nothing is applied then).
    virtual IDirect3DDevice9* GetDevice() = 0;
    // The device is lost: transitions are not applied.
    virtual bool IsDeactivated() = 0;
    // Counts of the hardware configuration (at most 8).
    virtual int GetNumTextureUnits() = 0;
    virtual int GetNumTextureStages() = 0;
    virtual void ApplyConfigConstants(const ShadowStateSnapshot& state) = 0;
    virtual void ApplyCullEnable(bool enable) = 0;
    // -1: the current bone count; 0: off.
    virtual void ApplyVertexBlend(int boneCount) = 0;
    virtual void ApplyScaleConstant(float scale) = 0;
    virtual void ApplyTextureEnable(const ShadowStateSnapshot& state, int stage) = 0;

protected:
    ~ITransitionHost() = default;
};
