/*
 * Keeps a texture's shape, flags and ids on the material system's side and derives from them what
 * the device gets: actual size, mip count, format and sampler state. The creation functions at the
 * end build the object and, for textures made in code, call SetParameters, which drops old device
 * textures before it takes the new shape. A download later creates the device textures under the
 * ids and ends by setting their sampler state. A header precache can fill in shape and ids before
 * that. Ids stay when device textures are released, so the textures can be made again under the
 * same numbers.
 */
#include "texture.h"

#include <cmath>
#include <cstdio>
#include <string>

#include "../dropmessage.h"
#include "engine/filesystem.h"
#include "engine/strtools.h"
#include "engine/utlbuffer.h"
#include "matsys_globals.h"
#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishaderapi.h"
#include "texturemanager.h"

namespace {

constexpr int kHeaderBytes = 64;

IShaderAPI* Api() {
    return MatSysGlobals().shaderAPI;
}

// Halves one side but stops at 1, so a long thin texture can go on shrinking: 8 x 1 becomes 4 x 1,
// not 4 x 0.
uint16_t Halved(uint16_t size) {
    return size > 1 ? static_cast<uint16_t>(size >> 1) : 1;
}

// Sizes are stored in 16 bits; clamping keeps 70000 from wrapping to 4464 and gives 65535 instead.
// Negative sizes become 0.
uint16_t ClampSize(int size) {
    return static_cast<uint16_t>(size < 0 ? 0 : size > 0xFFFF ? 0xFFFF : size);
}

// The alpha flag a format's alpha bits call for.
uint32_t AlphaFlagsOf(ImageFormatCode format) {
    // Anything above one bit counts as eight-bit alpha, so a format with 4 alpha bits gets the
    // eight-bit flag too.
    const int bits = GetImageFormatInfo(format)->m_NumAlphaBits;
    if (bits > 1) {
        return TEXFLAG_EIGHT_BIT_ALPHA;
    }
    return bits == 1 ? static_cast<uint32_t>(TEXFLAG_ONE_BIT_ALPHA) : 0u;
}

}  // namespace

CMatTexture::CMatTexture(const char* name) : m_Name(name ? name : "") {}

// Releases the regenerator only. The device textures must be gone already, which is why
// DestroyTexture releases them before it deletes the object.
CMatTexture::~CMatTexture() {
    if (m_pRegenerator) {
        m_pRegenerator->Release();
    }
}

const char* CMatTexture::GetName() {
    return m_Name.String();
}

void CMatTexture::SetTextureRegenerator(ITextureRebuilder* regenerator) {
    // The texture holds the regenerator until it is replaced or the texture dies. Setting the same
    // one again must not release it, since the pointer stays in use; nullptr just drops the old
    // one.
    if (m_pRegenerator && m_pRegenerator != regenerator) {
        m_pRegenerator->Release();
    }
    m_pRegenerator = regenerator;
}

void CMatTexture::SetParameters(int width, int height, ImageFormatCode format, uint32_t flags, int frameCount) {
    // Must come first: it deletes through the current ids and tests the device flag, and both are
    // replaced below.
    ReleaseDeviceTextures();
    m_Width = ClampSize(width);
    m_Height = ClampSize(height);
    m_Format = format;
    // Whether device textures exist is this object's state, never a file's.
    m_Flags = flags & ~TEXFLAG_DEVICE_TEXTURES;
    // Zero marks the actual shape as not yet worked out; ComputeActualSize fills it in from the
    // declared size.
    m_ActualWidth = m_ActualHeight = m_MipLevels = 0;
    // A texture keeps its ids while its frame count stays: every file load (and every reload after a device reset)
    // would otherwise take new ids until they ran into the lightmap range.
    const size_t frames = static_cast<size_t>(frameCount < 0 ? 0 : frameCount);
    if (frames != m_Ids.size()) {
        m_Ids.clear();
        for (size_t i = 0; i < frames; ++i) {
            m_Ids.push_back(TextureManagerObject().AllocateTextureId());
        }
    }
    m_FrameCount = static_cast<uint16_t>(frames);
}

// Halves the declared size in two passes, hardware limits first and the configured skip second.
// Both count into the same total: 2048 x 2048 on a 1024 limit has already skipped one level, so a
// configured skip of 1 takes nothing more.
int CMatTexture::ComputeActualSize(bool ignoreConfiguredSkip) {
    m_ActualWidth = m_Width;
    m_ActualHeight = m_Height;
    int skip = 0;
    IHardwareConfig* hw = MatSysGlobals().hardwareConfig;
    const int maxWidth = hw ? hw->MaxTextureWidth() : 0xFFFF;
    const int maxHeight = hw ? hw->MaxTextureHeight() : 0xFFFF;
    // The limits hold for every texture, even one flagged TEXFLAG_NO_SKIP. Both sides are halved
    // together to stay on a mip level of the image, so 4096 x 256 on a 2048 limit becomes 2048 x
    // 128.
    while ((m_ActualWidth > maxWidth || m_ActualHeight > maxHeight) && (m_ActualWidth > 1 || m_ActualHeight > 1)) {
        m_ActualWidth = Halved(m_ActualWidth);
        m_ActualHeight = Halved(m_ActualHeight);
        ++skip;
    }
    if (!ignoreConfiguredSkip && !(m_Flags & TEXFLAG_NO_SKIP)) {
        // Stops as soon as either side is 4 or less, so small textures keep their detail whatever
        // the configuration asks for.
        while (m_ActualWidth > 4 && m_ActualHeight > 4 && skip < MatSysGlobals().config.skipMipLevels) {
            m_ActualWidth = Halved(m_ActualWidth);
            m_ActualHeight = Halved(m_ActualHeight);
            ++skip;
        }
    }
    // A cube map gets a single level unless the hardware is known to support mipmapped ones;
    // without a hardware configuration it counts as unsupported.
    if ((IsCubeMap() && !(hw && hw->SupportsMipmappedCubemaps())) || (m_Flags & TEXFLAG_NO_MIPS)) {
        m_MipLevels = 1;
    } else if (m_Flags & TEXFLAG_MIPS_TO_16) {
        int levels = 1;
        if (m_ActualHeight > 16) {
            // Counts one level more for each halving until a side reaches 16: 64 x 32 gives two
            // levels, 64 x 32 and 32 x 16.
            for (int w = m_ActualWidth, h = m_ActualHeight; w > 16 && h > 16; w >>= 1, h >>= 1) {
                ++levels;
            }
        }
        m_MipLevels = static_cast<uint16_t>(levels);
    } else {
        m_MipLevels = static_cast<uint16_t>(CountMipLevels(m_ActualWidth, m_ActualHeight));
    }
    return skip;
}

// The tests run in order of priority. A compressed image stays compressed only when configuration
// and hardware both allow it; otherwise it falls through and the alpha flags choose an
// uncompressed format, so those flags must be set before this is called.
ImageFormatCode CMatTexture::ChooseDeviceFormat(ImageFormatCode format) const {
    IShaderAPI* api = Api();
    IHardwareConfig* hw = MatSysGlobals().hardwareConfig;
    if (!api) {
        return format;
    }
    if (MatSysGlobals().config.compressedTextures && hw && hw->SupportsCompressedTextures() &&
        GetImageFormatInfo(format)->m_IsCompressed) {
        return api->GetNearestSupportedFormat(format);
    }
    // These formats are asked for as they are, before the alpha tests, which would otherwise turn
    // them into a colour format.
    if (format == IMAGE_FORMAT_UVWQ8888 || format == IMAGE_FORMAT_UV88) {
        return api->GetNearestSupportedFormat(format);
    }
    if (m_Flags & TEXFLAG_EIGHT_BIT_ALPHA) {
        return api->GetNearestSupportedFormat(IMAGE_FORMAT_BGRA8888);
    }
    if (m_Flags & TEXFLAG_ONE_BIT_ALPHA) {
        if (api->IsDisplay16Bit()) {
            const ImageFormatCode nearest = api->GetNearestSupportedFormat(IMAGE_FORMAT_BGRA5551);
            // When no 16-bit format with an alpha bit is available, the texture settles for one
            // without alpha rather than for none.
            return nearest != IMAGE_FORMAT_NONE ? nearest : api->GetNearestSupportedFormat(IMAGE_FORMAT_BGRX5551);
        }
        return api->GetNearestSupportedFormat(IMAGE_FORMAT_BGRA8888);
    }
    return api->GetNearestSupportedFormat(IMAGE_FORMAT_BGR888);
}

void CMatTexture::SampleLowResColor(float s, float t, Vector& color) {
    if (m_LowRes.empty()) {
        return;
    }
    // Moves a coordinate into [0, 1) by whole repeats: -2.25 gains 1 + 2 and becomes 0.75. The
    // second truncation brings an exact -1, which has become 1, back to 0.
    auto wrap = [](float v) {
        if (!std::isfinite(v)) {
            return 0.0f;
        }
        if (v < 0.0f) {
            v += 1.0f - std::trunc(v);
        }
        return v - std::trunc(v);
    };
    const int width = m_LowResWidth, height = m_LowResHeight;
    const float x = wrap(s) * static_cast<float>(width);
    const float y = wrap(t) * static_cast<float>(height);
    const int ix = static_cast<int>(x) % width, iy = static_cast<int>(y) % height;
    const float fx = x - std::floor(x), fy = y - std::floor(y);
    // The neighbour wraps round to the first column or row, as on a tiled texture. With width 4
    // and s = 0.9, x is 3.6, so texel 3 counts 40 percent and texel 0 counts 60 percent.
    const int ix1 = (ix + 1) % width, iy1 = (iy + 1) % height;
    auto texel = [&](int tx, int ty, int channel) {
        return static_cast<float>(m_LowRes[(static_cast<size_t>(ty) * width + tx) * 3 + channel]);
    };
    float out[3];
    for (int c = 0; c < 3; ++c) {
        const float top = texel(ix, iy, c) * (1.0f - fx) + texel(ix1, iy, c) * fx;
        const float bottom = texel(ix, iy1, c) * (1.0f - fx) + texel(ix1, iy1, c) * fx;
        out[c] = (top * (1.0f - fy) + bottom * fy) / 255.0f;
    }
    color.Set(out[0], out[1], out[2]);
}

// Uses the actual size, which SetParameters resets to 0, so the answer means something only after
// ComputeActualSize has run.
int CMatTexture::GetMemoryBytes() {
    return m_FrameCount * GetImageMemoryRequired(m_ActualWidth, m_ActualHeight, m_Format, IsMipmapped());
}

int CMatTexture::GetTextureHandle(int frame) {
    // The frame count can change under a caller that cached it (a header precache); answer none past the ids.
    if (frame < 0 || static_cast<size_t>(frame) >= m_Ids.size()) {
        return -1;
    }
    return m_Ids[static_cast<size_t>(frame)];
}

void CMatTexture::Bind(int stage, int frame) {
    IShaderAPI* api = Api();
    if (!api || !api->IsDeviceActive() || m_Ids.empty()) {
        return;
    }
    // Unlike GetTextureHandle, a bad frame falls back to frame 0, so that something is bound to
    // the stage.
    if (frame < 0 || static_cast<size_t>(frame) >= m_Ids.size()) {
        frame = 0;
    }
    api->BindTexture(stage, m_Ids[static_cast<size_t>(frame)]);
}

bool CMatTexture::SetAsRenderTarget() {
    if (!IsRenderTarget() || m_Ids.empty() || !Api()) {
        return false;
    }
    // The depth texture lives under the second id; -1 tells the shader API that the target brings
    // none.
    const int depth = (m_Flags & TEXFLAG_DEPTH_TARGET) && m_Ids.size() > 1 ? m_Ids[1] : -1;
    Api()->SetRenderTarget(m_Ids[0], depth);
    return true;
}

void CMatTexture::CopyFrameBufferToTexture() {
    if (!m_Ids.empty() && m_FrameCount > 0 && Api()) {
        Api()->CopyRenderTargetToTexture(m_Ids[0]);
    }
}

void CMatTexture::ApplySamplerState() {
    IShaderAPI* api = Api();
    if (!api) {
        return;
    }
    const MaterialSystemConfig& config = MatSysGlobals().config;
    IHardwareConfig* hw = MatSysGlobals().hardwareConfig;
    const bool hardwareAnisotropy = hw && hw->MaximumAnisotropicLevel() != 0;
    const bool mips = config.mipmapTextures && !(m_Flags & TEXFLAG_NO_MIPS);
    // Filter modes: 0 nearest, 1 linear, 2 nearest with nearest mip, 3 linear with nearest mip, 4 nearest with
    // linear mip, 5 linear with linear mip, 6 anisotropic.
    int minFilter = 3, magFilter = 1;
    // The first matching case wins: the texture's point sampling, then the global filter and mip
    // switches, then the configured anisotropic, trilinear and bilinear modes, and last the
    // texture's own wishes. The starting values stand when nothing matches.
    if (m_Flags & TEXFLAG_POINT_SAMPLE) {
        minFilter = magFilter = 0;
    } else if (!config.filterTextures) {
        minFilter = mips ? 2 : 0;
        magFilter = 0;
    } else if (!mips) {
        minFilter = magFilter = 1;
    } else if (config.anisotropicLevel != 0 && hardwareAnisotropy) {
        minFilter = magFilter = 6;
    } else if (config.forceTrilinear) {
        minFilter = 5;
    } else if (config.forceBilinear) {
        minFilter = 3;
    } else if ((m_Flags & TEXFLAG_ANISOTROPIC) && hardwareAnisotropy) {
        minFilter = magFilter = 6;
    } else if (m_Flags & TEXFLAG_TRILINEAR) {
        minFilter = 5;
    }
    for (int id : m_Ids) {
        // Selects the texture that the wrap and filter calls below act on, so it has to come first
        // for each id.
        api->ModifyTexture(id);
        api->TexWrap(0, (m_Flags & TEXFLAG_CLAMP_S) ? 0 : 1);
        api->TexWrap(1, (m_Flags & TEXFLAG_CLAMP_T) ? 0 : 1);
        api->TexMinFilter(minFilter);
        api->TexMagFilter(magFilter);
    }
}

void CMatTexture::PrecacheHeader() {
    // With device textures present, the members describe what is on the device and must not be
    // overwritten from the header.
    if (IsRenderTarget() || IsProcedural() || StrICmp(GetName(), "env_cubemap") == 0 ||
        (m_Flags & TEXFLAG_DEVICE_TEXTURES)) {
        return;
    }
    const std::string path = std::string("materials/") + GetName() + ".vtf";
    bool ok = false;
    FileHandle_t file = path.size() < 256 ? FileSystem().Open(path.c_str(), "rb") : nullptr;
    if (file) {
        uint8_t header[kHeaderBytes] = {};
        const int got = FileSystem().Read(header, kHeaderBytes, file);
        FileSystem().Close(file);
        // A short or failed read leaves a shorter or empty buffer, so the parser sees only the
        // bytes that were really read.
        CUtlBuffer buffer(header, got > 0 ? got : 0, false);
        VtfImage* image = SharedVtfImage();
        ok = image->Unserialize(buffer, true);
        if (ok) {
            m_Reflectivity = image->GetReflectivity();
            m_Width = ClampSize(image->GetWidth());
            m_Height = ClampSize(image->GetHeight());
            m_Flags = static_cast<uint32_t>(image->GetFlags()) & ~TEXFLAG_DEVICE_TEXTURES;
            m_FrameCount = static_cast<uint16_t>(image->GetFrameCount());
        } else {
            DropMessage("Error reading material \"%s\"\n", GetName());
        }
    }
    // Reached for a missing file, an overlong path and a bad header alike; only the bad header
    // prints a message.
    if (!ok) {
        m_Width = m_Height = 32;
        m_Flags = TEXFLAG_ERROR | TEXFLAG_NO_MIPS;
        m_FrameCount = 1;
        m_Reflectivity.Set(0.0f, 0.0f, 0.0f);
    }
    // One id per frame, so that every frame the header names can be bound.
    while (m_Ids.size() > m_FrameCount) {
        m_Ids.pop_back();
    }
    while (m_Ids.size() < m_FrameCount) {
        m_Ids.push_back(TextureManagerObject().AllocateTextureId());
    }
}

// ---- Creation.

CMatTexture* NewFileTexture(const char* name) {
    return new CMatTexture(name);
}

CMatTexture* NewProceduralTexture(const char* name, int width, int height, ImageFormatCode format, uint32_t flags) {
    CMatTexture* texture = new CMatTexture(name);
    flags = (flags & ~TEXFLAG_CREATOR_HINT) | TEXFLAG_PROCEDURAL | TEXFLAG_MADE_IN_CODE | AlphaFlagsOf(format);
    texture->SetParameters(width, height, format, flags, 1);
    // The creator's caller starts with one reference. ReleaseRef only counts down and deletes
    // nothing; the object goes away through DestroyTexture.
    texture->m_RefCount = 1;
    return texture;
}

CMatTexture* NewRenderTargetTexture(int width, int height, ImageFormatCode format, bool withDepth) {
    static int s_Counter = 0;
    char name[64];
    std::snprintf(name, sizeof(name), "__render_target_%d", s_Counter++);
    CMatTexture* texture = new CMatTexture(name);
    uint32_t flags = TEXFLAG_RENDER_TARGET | TEXFLAG_NO_MIPS | TEXFLAG_MADE_IN_CODE | TEXFLAG_CLAMP_S | TEXFLAG_CLAMP_T;
    if (withDepth) {
        flags |= TEXFLAG_DEPTH_TARGET;
    }
    // Two frames here mean two ids, colour first and depth second, not an animation.
    // SetAsRenderTarget and CreateDeviceTextures rely on that order.
    texture->SetParameters(width, height, format, flags, withDepth ? 2 : 1);
    texture->m_RefCount = 1;
    return texture;
}

CMatTexture* NewNamedRenderTargetTexture(const char* name, int width, int height, ImageFormatCode format,
                                         bool withDepth, bool clamp, bool flag20) {
    CMatTexture* texture = new CMatTexture(name);
    uint32_t flags = TEXFLAG_RENDER_TARGET | TEXFLAG_NO_MIPS | TEXFLAG_MADE_IN_CODE;
    if (withDepth) {
        flags |= TEXFLAG_DEPTH_TARGET;
    }
    if (clamp) {
        flags |= TEXFLAG_CLAMP_S | TEXFLAG_CLAMP_T;
    }
    if (flag20) {
        flags |= TEXFLAG_CREATOR_HINT;
    }
    texture->SetParameters(width, height, format, flags, withDepth ? 2 : 1);
    texture->m_RefCount = 1;
    return texture;
}

void DestroyTexture(CMatTexture* texture) {
    if (!texture) {
        return;
    }
    // Needs the ids, so it runs while the object is still whole; the destructor then lets go of
    // the regenerator.
    texture->ReleaseDeviceTextures();
    delete texture;
}
