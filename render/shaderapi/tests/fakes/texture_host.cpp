/*
 * Translates between image formats and Direct3D formats through one small table, and lends out the
 * device's own back buffer and depth surface. Both directions search the same table, so a new pair
 * serves both. Attach takes a reference to each surface and Detach gives them back, so the two
 * calls must be paired.
 */
#include "fakes/texture_host.h"

namespace {

struct FormatPair {
    ImageFormatCode image;
    D3DFORMAT d3d;
};

constexpr FormatPair kFormats[] = {
    {IMAGE_FORMAT_BGRA8888, D3DFMT_A8R8G8B8},
    {IMAGE_FORMAT_BGRX8888, D3DFMT_X8R8G8B8},
    {IMAGE_FORMAT_BGR565, D3DFMT_R5G6B5},
    {IMAGE_FORMAT_BGRX5551, D3DFMT_X1R5G5B5},
    {IMAGE_FORMAT_BGRA5551, D3DFMT_A1R5G5B5},
    {IMAGE_FORMAT_BGRA4444, D3DFMT_A4R4G4B4},
    {IMAGE_FORMAT_A8, D3DFMT_A8},
};

}  // namespace

ImageFormatCode FakeTextureHost::GetNearestSupportedFormat(ImageFormatCode format) {
    switch (format) {
        case IMAGE_FORMAT_RGBA8888:
        case IMAGE_FORMAT_ARGB8888:
        case IMAGE_FORMAT_ABGR8888:
            return IMAGE_FORMAT_BGRA8888;
        case IMAGE_FORMAT_RGB888:
        case IMAGE_FORMAT_BGR888:
            return IMAGE_FORMAT_BGRX8888;
        default:
            // Other formats come back unchanged, even those without a table entry, which the
            // lookup below then answers with D3DFMT_UNKNOWN.
            return format;
    }
}

D3DFORMAT FakeTextureHost::GetD3DTextureFormat(ImageFormatCode format, bool renderTarget) {
    format = GetNearestSupportedFormat(format);
    // Tested after the substitution: RGBA8888 has become BGRA8888 and passes as a render target,
    // while BGR565 is refused although the table has it.
    if (renderTarget && format != IMAGE_FORMAT_BGRA8888 && format != IMAGE_FORMAT_BGRX8888) return D3DFMT_UNKNOWN;
    for (const FormatPair& pair : kFormats)
        if (pair.image == format) return pair.d3d;
    return D3DFMT_UNKNOWN;
}

ImageFormatCode FakeTextureHost::ImageFormatFromD3D(D3DFORMAT format) {
    for (const FormatPair& pair : kFormats)
        if (pair.d3d == format) return pair.image;
    return IMAGE_FORMAT_NONE;
}

IDirect3DSurface9* FakeTextureHost::GetBackBufferSurface() {
    // The caller gets a reference of its own and must release it; the host's stays until Detach.
    if (backBuffer) backBuffer->AddRef();
    return backBuffer;
}

IDirect3DSurface9* FakeTextureHost::GetDepthBufferSurface() {
    if (depthBuffer) depthBuffer->AddRef();
    return depthBuffer;
}

void FakeTextureHost::Attach(IDirect3DDevice9* d) {
    device = d;
    d->GetRenderTarget(0, &backBuffer);
    d->GetDepthStencilSurface(&depthBuffer);
}

void FakeTextureHost::Detach() {
    if (device) {
        // The device's own targets back in place before they are let go.
        device->SetRenderTarget(0, backBuffer);
        device->SetDepthStencilSurface(depthBuffer);
    }
    if (backBuffer) backBuffer->Release();
    if (depthBuffer) depthBuffer->Release();
    backBuffer = depthBuffer = nullptr;
    device = nullptr;
}
