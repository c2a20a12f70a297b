// The device's image formats: the mapping between ImageFormatCode and D3DFORMAT, and the per-device tables of the
// nearest texture and render-target formats and of the usable depth-stencil formats. The tables are filled at every
// device creation (before the device exists) from the factory's format checks for the adapter's desktop format.
//
// Not thread-safe: the renderer's one thread.
#pragma once

#include "d3d9layer/d3d9.h"
#include "materialsystem/imageformat.h"

// No D3D format.
constexpr D3DFORMAT NO_D3D_FORMAT = static_cast<D3DFORMAT>(0xFFFFFFFFu);

// Codes 0 .. 25 have a table entry.
constexpr int DEVICE_FORMAT_TABLE_SIZE = 26;

D3DFORMAT ImageFormatToD3DFormat(ImageFormatCode format);
// DXT1 maps back to IMAGE_FORMAT_DXT1; a format without a code gives IMAGE_FORMAT_NONE.
ImageFormatCode D3DFormatToImageFormat(D3DFORMAT format);
// Bytes per pixel of an image format (the image-format table; 0 for block and unknown formats).
int ImageFormatBytesPerPixel(ImageFormatCode format);

class CDeviceFormats {
public:
    // Probes every code for texture and render-target use and the three depth formats. is16Bit follows the display
    // format's bytes per pixel.
    void InitSupportedFormats(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE deviceType, ImageFormatCode displayFormat);

    // The supported format of a code converted back; IMAGE_FORMAT_NONE when the device has none (or before the first
    // probe, or for a code outside the table).
    ImageFormatCode FindNearestSupportedFormat(ImageFormatCode format) const;
    ImageFormatCode FindNearestRenderTargetFormat(ImageFormatCode format) const;
    // DXT1, DXT3 and DXT5 all have a texture format.
    bool SupportsCompressedTextureFormats() const;
    // A depth-stencil format for the render-target format (NO_D3D_FORMAT: the display format); D16 when nothing
    // better is acceptable, even when the device refused D16.
    D3DFORMAT FindNearestDepthFormat(D3DFORMAT requested, D3DFORMAT renderTarget) const;

    // The factory goes away: the tables keep their answers; depth matches can no longer be asked (D16).
    void ForgetFactory() { m_pD3D = nullptr; }

    ImageFormatCode DisplayFormat() const { return m_DisplayFormat; }
    bool IsDisplay16Bit() const { return m_bIs16Bit; }

private:
    bool DepthAcceptable(bool usable, D3DFORMAT renderTarget, D3DFORMAT candidate) const;

    IDirect3D9* m_pD3D = nullptr;  // not owned; valid while the tables are consulted
    UINT m_Adapter = 0;
    D3DDEVTYPE m_DeviceType = D3DDEVTYPE_HAL;
    ImageFormatCode m_DisplayFormat = IMAGE_FORMAT_NONE;
    bool m_bIs16Bit = false;
    bool m_bProbed = false;
    D3DFORMAT m_SupportedTextureFormat[DEVICE_FORMAT_TABLE_SIZE] = {};
    D3DFORMAT m_SupportedRenderTargetFormat[DEVICE_FORMAT_TABLE_SIZE] = {};
    bool m_bD24S8 = false;
    bool m_bD24X8 = false;
    bool m_bD16 = false;
};
