// The seam between the layer's core and a drawing backend. The core validates every call and keeps all state; a
// backend attached to a device draws from that state (CDevice::State()) when the core hands it a draw, clear,
// copy or read-back, and keeps nothing of the state beyond its own caches of drawing objects. Presents always
// copy from the back buffer's memory, read back first. Without a backend the core clears and copies in system memory
// and draws nothing.
#pragma once

#include "core/device.h"

namespace d3d9layer {

class IDeviceBackend {
public:
    virtual ~IDeviceBackend() = default;
    // Clears each rectangle (already clipped to the viewport, at least one) of the bound render target and depth.
    virtual void Clear(CDevice& device, DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z,
                       DWORD stencil) = 0;
    // Draws a checked call with the device's current state.
    virtual void Draw(CDevice& device, const CDrawCall& call) = 0;
    // Copies between two colour surfaces (checked); false when the backend cannot, and the core copies instead.
    virtual bool StretchRect(CDevice& device, CSurface& src, const RECT& srcRect, CSurface& dst, const RECT& dstRect,
                             D3DTEXTUREFILTERTYPE filter) = 0;
    // Brings a render target's drawn pixels into its system memory.
    virtual void ReadBack(CDevice& device, CSurface& surface) = 0;
    // The system memory of a surface or buffer changed (an unlock, a core copy).
    virtual void SurfaceChanged(CSurface& surface) = 0;
    virtual void BufferChanged(CLayerObject& buffer) = 0;
    // An object is about to go; drop what the backend holds for it.
    virtual void ObjectDestroyed(CLayerObject& object) = 0;
    // Programs compiled so far (for tests: none after warm-up).
    virtual size_t ProgramCompiles() const { return 0; }
};

}  // namespace d3d9layer
