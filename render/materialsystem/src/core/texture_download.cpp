// A texture's device side: creating and releasing its device textures and sending its pixels to them.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "matsys_globals.h"
#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishaderapi.h"
#include "texture.h"

namespace {

IShaderAPI* Api() {
    return MatSysGlobals().shaderAPI;
}

// An absent hardware configuration counts as no cube map support.
bool SupportsCubeMaps() {
    IHardwareConfig* hw = MatSysGlobals().hardwareConfig;
    return hw && hw->SupportsCubeMaps();
}

// The device creation flags.
constexpr int kCreateCube = 1;
constexpr int kCreateRenderTarget = 2;
constexpr int kCreateManaged = 4;
// The sphere-map face of a cube map: what a device without cube maps gets.
constexpr int kSphereMapFace = 6;

// Size of one side at a mip level, at least 1: for 64 x 16, level 5 is 2 x 1.
int LevelSize(int size, int level) {
    const int s = size >> level;
    return s > 1 ? s : 1;
}

// Selects each frame's texture in turn and hands every face and level of the span to send(frame, face, level).
template <typename Send>
void SendLevels(IShaderAPI* api, const std::vector<int>& ids, int frames, int faces, int levels, Send send) {
    for (int frame = 0; frame < frames; ++frame) {
        api->ModifyTexture(ids[static_cast<size_t>(frame)]);
        for (int face = 0; face < faces; ++face) {
            for (int level = 0; level < levels; ++level) {
                send(frame, face, level);
            }
        }
    }
}

}  // namespace

void CMatTexture::Download(const TexRect* rect) {
    IShaderAPI* api = Api();
    if (!api || !api->CanDraw() || !api->IsDeviceActive()) {
        return;
    }
    if (rect) {
        DownloadRect(*rect);
    } else {
        DownloadFull();
    }
    // Comes last because the textures may have just been created or recreated, and a new one needs
    // its filters and wrap modes set.
    ApplySamplerState();
}

// Takes the smaller of what the image holds and what the device texture has, so neither side is
// addressed past its end. Frames are bounded by m_FrameCount, which also bounds the ids that
// SendLevels indexes.
CMatTexture::DownloadSpan CMatTexture::SpanOf(VtfImage* image) const {
    DownloadSpan span{0, 1, std::min<int>(m_FrameCount, image->GetFrameCount()),
                      std::min(static_cast<int>(m_MipLevels), image->GetMipCount())};
    if (m_Flags & TEXFLAG_CUBE_MAP) {
        if (SupportsCubeMaps()) {
            span.faces = 6;
        } else {
            span.firstFace = kSphereMapFace;
        }
    }
    // On a device without cube maps an image of 7 faces leaves one, the sphere map; an image of 6
    // leaves none, and the face loop then sends nothing.
    span.faces = std::min(span.faces, image->GetFaceCount() - span.firstFace);
    return span;
}

// The old values are those from before the pixels were prepared, since that step can change the
// actual shape. If SetParameters ran in between, it has already released the textures and cleared
// the flag, so they are simply created again.
void CMatTexture::EnsureDeviceTextures(int oldWidth, int oldHeight, int oldMips, int oldFrames) {
    const bool exist = (m_Flags & TEXFLAG_DEVICE_TEXTURES) != 0;
    if (exist && oldWidth == m_ActualWidth && oldHeight == m_ActualHeight && oldMips == m_MipLevels &&
        oldFrames == m_FrameCount) {
        return;
    }
    if (exist) {
        ReleaseDeviceTextures();
    }
    CreateDeviceTextures();
}

void CMatTexture::CreateDeviceTextures() {
    IShaderAPI* api = Api();
    // Without cube map support a cube map becomes an ordinary texture, which then receives only
    // the sphere-map face.
    int flags = (IsCubeMap() && SupportsCubeMaps()) ? kCreateCube : 0;
    flags |= IsRenderTarget() ? kCreateRenderTarget : kCreateManaged;
    const int copies = (IsProcedural() && !(m_Flags & TEXFLAG_SINGLE_COPY)) ? 6 : 1;
    const bool depth = (m_Flags & TEXFLAG_DEPTH_TARGET) != 0;
    // The second id of a target with a depth texture names the depth texture.
    const size_t colorTextures = depth && m_Ids.size() == 2 ? 1 : m_Ids.size();
    for (size_t i = 0; i < colorTextures; ++i) {
        api->CreateTexture(m_Ids[i], m_ActualWidth, m_ActualHeight, m_Format, m_MipLevels, copies, flags);
    }
    if (depth && m_Ids.size() > 1) {
        api->CreateDepthTexture(m_Ids[1], m_Format, m_ActualWidth, m_ActualHeight);
    }
    // Set only once the textures have been requested; ReleaseDeviceTextures deletes nothing while
    // this flag is clear.
    m_Flags |= TEXFLAG_DEVICE_TEXTURES;
}

void CMatTexture::ReleaseDeviceTextures() {
    IShaderAPI* api = Api();
    if (m_Ids.empty() || !(m_Flags & TEXFLAG_DEVICE_TEXTURES) || !api) {
        // Without ids or a shader API there is nothing to delete through, yet the flag is still
        // cleared so that the next download creates the textures afresh.
        m_Flags &= ~TEXFLAG_DEVICE_TEXTURES;
        return;
    }
    // Counts down with an unsigned index: the test happens before the decrement, so two ids visit
    // 1, then 0, and stop. The ids themselves are kept for the next creation.
    for (size_t i = m_Ids.size(); i-- > 0;) {
        if (api->IsTexture(m_Ids[i])) {
            api->DeleteTexture(m_Ids[i]);
        }
    }
    m_Flags &= ~TEXFLAG_DEVICE_TEXTURES;
}

void CMatTexture::DownloadFull() {
    // Remembered before anything is loaded, because EnsureDeviceTextures compares them with the
    // shape that comes out of the load.
    const int oldWidth = m_ActualWidth, oldHeight = m_ActualHeight, oldMips = m_MipLevels, oldFrames = m_FrameCount;
    VtfImage* image = nullptr;
    if (IsProcedural()) {
        image = PrepareProceduralPixels(nullptr);
    } else if (IsRenderTarget()) {
        // A render target ignores the configured mip skip and is reduced only to the hardware
        // limits. It has no image, so the download ends once its device textures exist.
        ComputeActualSize(true);
    } else {
        image = LoadPixels();
    }
    EnsureDeviceTextures(oldWidth, oldHeight, oldMips, oldFrames);
    if (!image) {
        return;
    }
    IShaderAPI* api = Api();
    const DownloadSpan span = SpanOf(image);
    SendLevels(api, m_Ids, span.frames, span.faces, span.levels, [&](int frame, int face, int level) {
        // The device face counts from 0 while the image face starts at firstFace, so the sphere
        // map, face 6 of the image, goes to face 0 of the plain texture.
        api->TexImage2D(level, face, m_Format, LevelSize(m_ActualWidth, level), LevelSize(m_ActualHeight, level),
                        image->GetFormat(), image->GetImageData(frame, span.firstFace + face, level));
    });
}

void CMatTexture::DownloadRect(const TexRect& requested) {
    // The rectangle is kept inside the declared area: the pixels are addressed through it.
    TexRect rect = requested;
    // The far edges are worked out in 64 bits, so a huge width cannot overflow, and before x and y
    // are raised to 0, so a part hanging over the left is cut off, not shifted. With a declared
    // width of 64, x = -8 and width 24 give right = 16, then x = 0 and width 16.
    const int right = static_cast<int>(std::min<int64_t>(int64_t(rect.x) + rect.width, m_Width));
    const int bottom = static_cast<int>(std::min<int64_t>(int64_t(rect.y) + rect.height, m_Height));
    rect.x = std::max(rect.x, 0);
    rect.y = std::max(rect.y, 0);
    rect.width = right - rect.x;
    rect.height = bottom - rect.y;
    if (rect.width <= 0 || rect.height <= 0) {
        return;
    }
    const int oldWidth = m_ActualWidth, oldHeight = m_ActualHeight, oldMips = m_MipLevels, oldFrames = m_FrameCount;
    VtfImage* image = PrepareProceduralPixels(&rect);
    EnsureDeviceTextures(oldWidth, oldHeight, oldMips, oldFrames);
    TexRect actual{};
    // Goes from declared pixels to the device texture's top level first: declared 512 with actual
    // 128 is mip 2. It follows the pixel preparation because the mip depends on the actual width.
    image->ScaleRectToMip(&rect, DeclaredToActualMip(), &actual);
    IShaderAPI* api = Api();
    const DownloadSpan span = SpanOf(image);
    SendLevels(api, m_Ids, span.frames, span.faces, span.levels, [&](int frame, int face, int level) {
        TexRect r{};
        // Scales from the top-level rectangle each time, not from the previous level, so rounding
        // does not build up along the chain.
        image->ScaleRectToMip(&actual, level, &r);
        // The rectangle is only part of each row, so the whole level's row size goes along as the
        // step from one row to the next.
        api->TexSubImage2D(level, face, r.x, r.y, r.width, r.height, image->GetFormat(), image->GetRowBytes(level),
                           image->GetPixelAddress(frame, span.firstFace + face, level, r.x, r.y));
    });
}
