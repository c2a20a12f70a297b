// What the texture table, the stage records and the render-target switch need of the shader API object: the device,
// the deactivated flag, flushing buffered drawing, the format choices of the capabilities, the statistics, the frame
// number and the configuration's filtering switches.
//
// The shader API object implements it and plugs it in with CTexturesDX8::SetHost. Not thread-safe.
#pragma once

#include "d3d9layer/d3d9.h"
#include "materialsystem/imageformat.h"
#include "shaderapi/imaterialsystemstats.h"

class ITextureHost {
public:
    // nullptr while there is no device.
    virtual IDirect3DDevice9* GetDevice() = 0;
    // The device is lost or not created: table changes still happen, device calls do not.
    virtual bool IsDeactivated() = 0;
    virtual void FlushBufferedPrimitives() = 0;
    // The D3D format of the nearest supported texture format of format (the nearest render-target format when
    // renderTarget); D3DFMT_UNKNOWN when there is none.
    virtual D3DFORMAT GetD3DTextureFormat(ImageFormatCode format, bool renderTarget) = 0;
    // The nearest supported texture format as an image format.
    virtual ImageFormatCode GetNearestSupportedFormat(ImageFormatCode format) = 0;
    // The image format of a D3D format (IMAGE_FORMAT_NONE when it has none).
    virtual ImageFormatCode ImageFormatFromD3D(D3DFORMAT format) = 0;
    // The depth format depth textures are made in (the nearest depth format for D3DFMT_D24S8).
    virtual D3DFORMAT GetDepthTextureFormat() = 0;
    // Adds value to a counted statistic; force counts it outside frames too.
    virtual void IncrementCountedStat(MaterialSystemCountedStat stat, int value, bool force) = 0;
    // The device's frame counter.
    virtual int GetFrameCount() = 0;
    // The material system's configuration lets textures be filtered / mipmapped.
    virtual bool AllowsFiltering() = 0;
    virtual bool AllowsMipmapping() = 0;
    // Mip levels above 0 can be edited (false on adapters without multitexture, the "Rage Pro" rule).
    virtual bool SupportsMipLevelEdits() = 0;
    virtual int GetTextureUnitCount() = 0;
    virtual int GetMaxAnisotropy() = 0;
    // The back buffer and the device's depth surface kept by the device object, each with a reference the caller
    // releases (nullptr when there is none).
    virtual IDirect3DSurface9* GetBackBufferSurface() = 0;
    virtual IDirect3DSurface9* GetDepthBufferSurface() = 0;
    // The presentation is multisampled (read-back resolves first).
    virtual bool IsMultisampled() = 0;

protected:
    ~ITextureHost() = default;
};
