/*
 * Maps the engine's image format codes to Direct3D 9 formats and finds, for a given adapter and
 * display format, the closest format the device accepts. InitSupportedFormats comes first: it
 * walks a preference list per image format and stores the first accepted device format, once for
 * plain textures and once for render targets, and it records which depth formats are usable. The
 * two colour lookups then only read those tables and translate the result back to an image format
 * code. Depth lookups still call Direct3D, because a depth format must also match the render
 * target it is used with.
 */
#include "device/device_formats.h"

#include <span>

namespace {

struct FormatPair {
    ImageFormatCode image;
    D3DFORMAT d3d;
};

// The inverse map walks this table from the top, so DXT1 comes back as IMAGE_FORMAT_DXT1.
constexpr FormatPair g_FormatMap[] = {
    {IMAGE_FORMAT_BGR888, D3DFMT_R8G8B8},
    {IMAGE_FORMAT_I8, D3DFMT_L8},
    {IMAGE_FORMAT_IA88, D3DFMT_A8L8},
    {IMAGE_FORMAT_P8, D3DFMT_P8},
    {IMAGE_FORMAT_A8, D3DFMT_A8},
    {IMAGE_FORMAT_BGRA8888, D3DFMT_A8R8G8B8},
    {IMAGE_FORMAT_DXT1, D3DFMT_DXT1},
    {IMAGE_FORMAT_DXT1_ONEBITALPHA, D3DFMT_DXT1},
    {IMAGE_FORMAT_DXT3, D3DFMT_DXT3},
    {IMAGE_FORMAT_DXT5, D3DFMT_DXT5},
    {IMAGE_FORMAT_BGRX8888, D3DFMT_X8R8G8B8},
    {IMAGE_FORMAT_BGR565, D3DFMT_R5G6B5},
    {IMAGE_FORMAT_BGRX5551, D3DFMT_X1R5G5B5},
    {IMAGE_FORMAT_BGRA4444, D3DFMT_A4R4G4B4},
    {IMAGE_FORMAT_BGRA5551, D3DFMT_A1R5G5B5},
    {IMAGE_FORMAT_UV88, D3DFMT_V8U8},
    {IMAGE_FORMAT_UVWQ8888, D3DFMT_Q8W8V8U8},
    {IMAGE_FORMAT_RGBA16161616F, D3DFMT_A16B16G16R16F},
    {IMAGE_FORMAT_RGBA16161616_UNORM, D3DFMT_A16B16G16R16},
};

using Candidates = std::span<const D3DFORMAT>;

// Every format in these lists needs a row in g_FormatMap as well. The nearest-format lookups
// translate the accepted format back through that table, and a format without a row would come
// back as IMAGE_FORMAT_NONE.
constexpr D3DFORMAT g_Rgba32[] = {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4};
constexpr D3DFORMAT g_Rgba16[] = {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8};
constexpr D3DFORMAT g_Rgb32[] = {D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8,
                                 D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5};
constexpr D3DFORMAT g_Rgb16[] = {D3DFMT_R5G6B5,   D3DFMT_R8G8B8,   D3DFMT_X8R8G8B8,
                                 D3DFMT_A8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5};
constexpr D3DFORMAT g_Rgbx32[] = {D3DFMT_X8R8G8B8, D3DFMT_R8G8B8,   D3DFMT_A8R8G8B8,
                                  D3DFMT_R5G6B5,   D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5};
constexpr D3DFORMAT g_Rgbx16[] = {D3DFMT_X8R8G8B8, D3DFMT_R5G6B5,   D3DFMT_R8G8B8,
                                  D3DFMT_A8R8G8B8, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5};
// The 16-bit codes use one list for both desktop depths and try the 16-bit formats before the
// wider ones.
constexpr D3DFORMAT g_Rgb565[] = {D3DFMT_R5G6B5, D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5,
                                  D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
constexpr D3DFORMAT g_Rgbx5551[] = {D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5, D3DFMT_R5G6B5,
                                    D3DFMT_R8G8B8,   D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8};
constexpr D3DFORMAT g_Rgba5551[] = {D3DFMT_A1R5G5B5, D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8};
constexpr D3DFORMAT g_Rgba4444[] = {D3DFMT_A4R4G4B4, D3DFMT_A8R8G8B8};
constexpr D3DFORMAT g_I8[] = {D3DFMT_L8, D3DFMT_A8R8G8B8};
constexpr D3DFORMAT g_IA88[] = {D3DFMT_A8L8, D3DFMT_A8R8G8B8};
// A list with one entry allows no substitute: the device takes that exact format or the lookup
// reports none.
constexpr D3DFORMAT g_P8[] = {D3DFMT_P8};
constexpr D3DFORMAT g_A8[] = {D3DFMT_A8};
constexpr D3DFORMAT g_Dxt1[] = {D3DFMT_DXT1};
constexpr D3DFORMAT g_Dxt3[] = {D3DFMT_DXT3};
constexpr D3DFORMAT g_Dxt5[] = {D3DFMT_DXT5};
constexpr D3DFORMAT g_UV88[] = {D3DFMT_V8U8};
constexpr D3DFORMAT g_UVWQ8888[] = {D3DFMT_Q8W8V8U8};
constexpr D3DFORMAT g_Rgba16F[] = {D3DFMT_A16B16G16R16F};
constexpr D3DFORMAT g_Rgba16Unorm[] = {D3DFMT_A16B16G16R16};

// The preference list of the nearest-format search: the first format the device accepts wins. A 16-bit desktop
// prefers the 16-bit formats for the 8-bit-per-channel codes.
Candidates PreferenceList(ImageFormatCode format, bool is16Bit) {
    switch (format) {
        case IMAGE_FORMAT_RGBA8888:
        case IMAGE_FORMAT_ABGR8888:
        case IMAGE_FORMAT_ARGB8888:
        case IMAGE_FORMAT_BGRA8888:
            return is16Bit ? Candidates(g_Rgba16) : Candidates(g_Rgba32);
        case IMAGE_FORMAT_RGB888:
        case IMAGE_FORMAT_BGR888:
            return is16Bit ? Candidates(g_Rgb16) : Candidates(g_Rgb32);
        case IMAGE_FORMAT_BGRX8888:
            return is16Bit ? Candidates(g_Rgbx16) : Candidates(g_Rgbx32);
        case IMAGE_FORMAT_RGB565:
        case IMAGE_FORMAT_BGR565:
            return g_Rgb565;
        case IMAGE_FORMAT_BGRX5551:
            return g_Rgbx5551;
        case IMAGE_FORMAT_BGRA5551:
            return g_Rgba5551;
        case IMAGE_FORMAT_BGRA4444:
            return g_Rgba4444;
        case IMAGE_FORMAT_I8:
            return g_I8;
        case IMAGE_FORMAT_IA88:
            return g_IA88;
        case IMAGE_FORMAT_P8:
            return g_P8;
        case IMAGE_FORMAT_A8:
            return g_A8;
        case IMAGE_FORMAT_DXT1:
        case IMAGE_FORMAT_DXT1_ONEBITALPHA:
            return g_Dxt1;
        case IMAGE_FORMAT_DXT3:
            return g_Dxt3;
        case IMAGE_FORMAT_DXT5:
            return g_Dxt5;
        case IMAGE_FORMAT_UV88:
            return g_UV88;
        case IMAGE_FORMAT_UVWQ8888:
            return g_UVWQ8888;
        case IMAGE_FORMAT_RGBA16161616F:
            return g_Rgba16F;
        case IMAGE_FORMAT_RGBA16161616_UNORM:
            return g_Rgba16Unorm;
        default:
            // An empty list makes the search store NO_D3D_FORMAT for this code.
            return {};  // the blue-screen formats have no device format
    }
}

// The lower bound matters as much as the upper one, since a negative code would index in front of
// the tables.
bool InTable(ImageFormatCode format) {
    return format >= 0 && format < DEVICE_FORMAT_TABLE_SIZE;
}

}  // namespace

// An exact lookup with no substitution. IMAGE_FORMAT_RGBA8888, for instance, has no row and gives
// NO_D3D_FORMAT, although the nearest-format search offers A8R8G8B8 for it.
D3DFORMAT ImageFormatToD3DFormat(ImageFormatCode format) {
    for (const FormatPair& pair : g_FormatMap) {
        if (pair.image == format) {
            return pair.d3d;
        }
    }
    return NO_D3D_FORMAT;
}

ImageFormatCode D3DFormatToImageFormat(D3DFORMAT format) {
    for (const FormatPair& pair : g_FormatMap) {
        if (pair.d3d == format) {
            return pair.image;
        }
    }
    return IMAGE_FORMAT_NONE;
}

int ImageFormatBytesPerPixel(ImageFormatCode format) {
    return GetImageFormatInfo(format)->m_NumBytes;
}

// Fills the tables the lookups read; calling it again overwrites them for the new adapter or
// display format. The interface, adapter and device type are kept because FindNearestDepthFormat
// queries the device later. The display format should have a row in g_FormatMap, since its device
// format goes into every query here.
void CDeviceFormats::InitSupportedFormats(IDirect3D9* d3d, UINT adapter, D3DDEVTYPE deviceType,
                                          ImageFormatCode displayFormat) {
    m_pD3D = d3d;
    m_Adapter = adapter;
    m_DeviceType = deviceType;
    m_DisplayFormat = displayFormat;
    // Must be set before the loop below, which picks the preference lists by it.
    m_bIs16Bit = ImageFormatBytesPerPixel(displayFormat) == 2;
    m_bProbed = true;
    const D3DFORMAT adapterFormat = ImageFormatToD3DFormat(displayFormat);

    // Returns the first candidate the device accepts for this usage. For IMAGE_FORMAT_BGR888 on a
    // 16-bit desktop it asks for R5G6B5, then R8G8B8, then X8R8G8B8 and so on, and stops at the
    // first success.
    auto firstAccepted = [&](Candidates candidates, DWORD usage) {
        for (D3DFORMAT candidate : candidates) {
            if (SUCCEEDED(
                    d3d->CheckDeviceFormat(adapter, deviceType, adapterFormat, usage, D3DRTYPE_TEXTURE, candidate))) {
                return candidate;
            }
        }
        return NO_D3D_FORMAT;
    };
    for (int code = 0; code < DEVICE_FORMAT_TABLE_SIZE; ++code) {
        const Candidates list = PreferenceList(static_cast<ImageFormatCode>(code), m_bIs16Bit);
        m_SupportedTextureFormat[code] = firstAccepted(list, 0);
        // Searched separately because a device may sample from a format it cannot render to, so
        // the two tables can differ for the same code.
        m_SupportedRenderTargetFormat[code] = firstAccepted(list, D3DUSAGE_RENDERTARGET);
    }

    // Tests a depth format against the display format only; whether it fits a particular render
    // target is checked in DepthAcceptable.
    auto depthUsable = [&](D3DFORMAT depth) {
        return SUCCEEDED(
            d3d->CheckDeviceFormat(adapter, deviceType, adapterFormat, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depth));
    };
    m_bD24S8 = depthUsable(D3DFMT_D24S8);
    m_bD24X8 = depthUsable(D3DFMT_D24X8);
    m_bD16 = depthUsable(D3DFMT_D16);
}

// The result can differ from the request even when the device supports it:
// IMAGE_FORMAT_DXT1_ONEBITALPHA comes back as IMAGE_FORMAT_DXT1, because both share one device
// format.
ImageFormatCode CDeviceFormats::FindNearestSupportedFormat(ImageFormatCode format) const {
    if (!m_bProbed || !InTable(format)) {
        return IMAGE_FORMAT_NONE;
    }
    return D3DFormatToImageFormat(m_SupportedTextureFormat[format]);
}

ImageFormatCode CDeviceFormats::FindNearestRenderTargetFormat(ImageFormatCode format) const {
    if (!m_bProbed || !InTable(format)) {
        return IMAGE_FORMAT_NONE;
    }
    return D3DFormatToImageFormat(m_SupportedRenderTargetFormat[format]);
}

bool CDeviceFormats::SupportsCompressedTextureFormats() const {
    // All three must be present. The probed test comes first so that the table is not read before
    // it is filled.
    return m_bProbed && m_SupportedTextureFormat[IMAGE_FORMAT_DXT1] != NO_D3D_FORMAT &&
           m_SupportedTextureFormat[IMAGE_FORMAT_DXT3] != NO_D3D_FORMAT &&
           m_SupportedTextureFormat[IMAGE_FORMAT_DXT5] != NO_D3D_FORMAT;
}

// The usable flag is tested first, so a format that failed the probe costs no device call.
bool CDeviceFormats::DepthAcceptable(bool usable, D3DFORMAT renderTarget, D3DFORMAT candidate) const {
    return usable && m_pD3D &&
           SUCCEEDED(m_pD3D->CheckDepthStencilMatch(m_Adapter, m_DeviceType, ImageFormatToD3DFormat(m_DisplayFormat),
                                                    renderTarget, candidate));
}

D3DFORMAT CDeviceFormats::FindNearestDepthFormat(D3DFORMAT requested, D3DFORMAT renderTarget) const {
    // Without a render target format, the match is made against the display format.
    if (renderTarget == NO_D3D_FORMAT) {
        renderTarget = ImageFormatToD3DFormat(m_DisplayFormat);
    }
    // Candidates in order of preference; D16 is the last resort for every request.
    D3DFORMAT order[3] = {NO_D3D_FORMAT, NO_D3D_FORMAT, NO_D3D_FORMAT};
    switch (requested) {
        case D3DFMT_D24S8:
            order[0] = D3DFMT_D24S8, order[1] = D3DFMT_D24X8;
            break;
        case D3DFMT_D24X8:
            order[0] = D3DFMT_D24X8, order[1] = D3DFMT_D24S8;
            break;
        case D3DFMT_D16:
            order[0] = D3DFMT_D16, order[1] = D3DFMT_D24X8, order[2] = D3DFMT_D24S8;
            break;
        default:
            break;
    }
    // Unfilled slots hold NO_D3D_FORMAT, which sets no usable flag, so they are skipped.
    for (D3DFORMAT candidate : order) {
        const bool usable = (candidate == D3DFMT_D24S8 && m_bD24S8) || (candidate == D3DFMT_D24X8 && m_bD24X8) ||
                            (candidate == D3DFMT_D16 && m_bD16);
        if (DepthAcceptable(usable, renderTarget, candidate)) {
            return candidate;
        }
    }
    // Reached when no candidate passes or the request is none of the three formats above. D16 is
    // not tested at this point, so getting it back does not prove that the device accepts it.
    return D3DFMT_D16;
}
