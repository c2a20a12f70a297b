// What the shader program manager needs of the shader API: the device that makes and binds the programs, whether the
// hardware configuration asks for the centroid workaround, and the three values of the computed vertex combo (the
// light combination, the bone count and the vertex fog mode).
//
// The shader API object implements it (ComputeLightCombo, GetCurrentNumBones and GetVertexFogMode are those of
// IShaderAPI; NeedsCentroidHack that of IHardwareConfig) and plugs it in with CShaderProgramManagerDX8::SetHost.
// Not thread-safe.
#pragma once

#include "d3d9layer/d3d9.h"

class IProgramHost {
public:
    // nullptr while there is no device: nothing is created or bound then.
    virtual IDirect3DDevice9* GetDevice() = 0;
    virtual bool NeedsCentroidHack() = 0;
    virtual int ComputeLightCombo() = 0;
    virtual int GetCurrentNumBones() = 0;
    virtual int GetVertexFogMode() = 0;

protected:
    ~IProgramHost() = default;
};
