// What the shadow state needs beside the hardware configuration: the material system's default pass (its service
// face records it through the shadow state's own operations) and the configuration's reversed-depth flag, read each
// time a depth function is recorded.
//
// The shader API object implements it over its IShaderServices face and plugs it in with CShadowStateDX8::SetHost.
// Not thread-safe.
#pragma once

class IShadowStateHost {
public:
    // IShaderServices::SetDefaultShadowState.
    virtual void SetDefaultShadowState() = 0;
    // MaterialSystemConfig::reverseDepth.
    virtual bool IsDepthReversed() = 0;

protected:
    ~IShadowStateHost() = default;
};
