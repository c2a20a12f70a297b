// An ITextureHost over a layer device: a fixed format table of the default profile, statistics summed per stat,
// the device's own back buffer and depth surface.
#pragma once

#include <map>

#include "textures/itexturehost.h"

class FakeTextureHost : public ITextureHost {
public:
    IDirect3DDevice9* GetDevice() override { return device; }
    bool IsDeactivated() override { return deactivated; }
    void FlushBufferedPrimitives() override { ++flushes; }
    D3DFORMAT GetD3DTextureFormat(ImageFormatCode format, bool renderTarget) override;
    ImageFormatCode GetNearestSupportedFormat(ImageFormatCode format) override;
    ImageFormatCode ImageFormatFromD3D(D3DFORMAT format) override;
    D3DFORMAT GetDepthTextureFormat() override { return D3DFMT_D24S8; }
    void IncrementCountedStat(MaterialSystemCountedStat stat, int value, bool force) override {
        stats[stat] += value;
        if (force) forced[stat] += value;
    }
    int GetFrameCount() override { return frame; }
    bool AllowsFiltering() override { return filtering; }
    bool AllowsMipmapping() override { return mipmapping; }
    bool SupportsMipLevelEdits() override { return mipLevelEdits; }
    int GetTextureUnitCount() override { return 4; }
    int GetMaxAnisotropy() override { return 8; }
    IDirect3DSurface9* GetBackBufferSurface() override;
    IDirect3DSurface9* GetDepthBufferSurface() override;
    bool IsMultisampled() override { return false; }
    // Takes the device's current render target and depth surface as the back buffer and depth buffer.
    void Attach(IDirect3DDevice9* d);
    void Detach();

    IDirect3DDevice9* device = nullptr;
    IDirect3DSurface9* backBuffer = nullptr;
    IDirect3DSurface9* depthBuffer = nullptr;
    bool deactivated = false;
    bool filtering = true, mipmapping = true, mipLevelEdits = true;
    int frame = 0;
    int flushes = 0;
    std::map<int, long long> stats, forced;
};
