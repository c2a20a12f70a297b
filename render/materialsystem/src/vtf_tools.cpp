// The texture tool's operations on an RGBA8888 VtfImage: mip levels, mip-fade alpha, reflectivity, the
// low-resolution copy, cube-face reorientation and the sphere-map face.
#include <cmath>
#include <cstring>

#include "engine/memalloc.h"
#include "engine/scratch.h"
#include "materialsystem/vtfimage.h"
#include "mathlib/mathlib.h"

namespace {

// FinishImage drives the steps in a fixed order: cube faces are turned first, the optional
// sphere-map face is sampled from the turned level 0, and the mips, fade alpha and reflectivity
// then follow from what level 0 holds by that point. The steps communicate only through the image
// itself, and the ones that touch pixels do nothing when the image data is absent.
// BuildLowResImage stands apart: FinishImage does not call it, and it reports failure through its
// result.
constexpr float kToolGamma = 2.2f;

struct Dir {
    float x, y, z;
};

// One RGBA8888 texel of the cube face that direction d points at (size x size faces, level 0).
const uint8* SampleCube(VtfImage& image, int frame, const Dir& d, int size) {
    // The component of largest magnitude picks the face; on a tie z wins over y, and y over x.
    // That component is later a divisor, so d must not be the zero vector.
    const float ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    int face;
    float col, row, component;
    if (az >= ax && az >= ay) {
        face = d.z >= 0 ? 4 : 5;
        component = d.z;
        col = face == 4 ? d.x : -d.x;
        row = -d.y;
    } else if (ay >= ax) {
        face = d.y >= 0 ? 2 : 3;
        component = d.y;
        col = face == 2 ? d.x : -d.x;
        row = d.z;
    } else {
        face = d.x >= 0 ? 0 : 1;
        component = d.x;
        col = -d.z;
        row = face == 0 ? -d.y : d.y;
    }
    const float half = float(size / 2);
    auto coordinate = [&](float value) {
        // Dividing by the signed component cancels the sign flips chosen above for negative faces.
        // With size 256, d = (0.5, 0, -1) picks face 5 with col -0.5, giving 128 + (-0.5 * 128 /
        // -1) = 192. A value equal to the component gives 256, one past the edge, hence the clamp
        // to 255.
        int c = int(half + value * half / component);
        return c < 0 ? 0 : c > size - 1 ? size - 1 : c;
    };
    return image.GetPixelAddress(frame, face, 0, coordinate(col), coordinate(row));
}

// Turns a normal from a hemisphere facing +z so that it faces the look direction: (0, 0, 1)
// becomes (1, 0, 0) for 0 and (0, -1, 0) for 3. Direction 4 is +z itself and falls to the default.
// The cases must match the looks table in GenerateSphereMapFace.
Dir TurnForLook(const Dir& n, int lookDir) {
    switch (lookDir) {
        case 0:
            return {n.z, n.y, -n.x};
        case 1:
            return {-n.z, n.y, n.x};
        case 2:
            return {-n.x, n.z, n.y};
        case 3:
            return {n.x, -n.z, n.y};
        case 5:
            return {-n.x, n.y, -n.z};
        default:
            return n;
    }
}

}  // namespace

void VtfImage::BuildMipLevels() {
    if (GetFormat() != IMAGE_FORMAT_RGBA8888 || !GetImageBase()) {
        return;
    }
    const int flags = GetFlags();
    const bool normalMode = (flags & (TEXTUREFLAGS_NORMAL | TEXTUREFLAGS_NORMALMIPS)) != 0;
    for (int mip = 1; mip < GetMipCount(); ++mip) {
        int w, h;
        GetMipDimensions(mip, &w, &h);
        // Darkening halves the scale per level: mip 1 gets 0.5, mip 3 gets 0.125.
        const float scale = (flags & TEXTUREFLAGS_MIPDARKEN) ? 1.0f / float(1 << mip) : 1.0f;
        for (int frame = 0; frame < GetFrameCount(); ++frame) {
            for (int face = 0; face < GetFaceCount(); ++face) {
                uint8* level = GetImageData(frame, face, mip);
                // Each level is filtered straight from level 0 rather than from the level above,
                // so level 0 must be final before this runs.
                DownsampleRGBA8888(GetImageData(frame, face, 0), level, GetWidth(), GetHeight(), w, h, kToolGamma,
                                   kToolGamma, scale, normalMode);
                if (flags & TEXTUREFLAGS_NORMAL) {
                    RenormalizeNormalMap(level, w * h);
                }
            }
        }
    }
}

void VtfImage::WriteMipFadeAlpha() {
    if (GetFormat() != IMAGE_FORMAT_RGBA8888 || !GetImageBase()) {
        return;
    }
    for (int mip = 0; mip < GetMipCount(); ++mip) {
        int w, h;
        GetMipDimensions(mip, &w, &h);
        // Gives 255, 127, 63 and so on, reaching 0 at mip 8. Level 0 is included, so its existing
        // alpha is lost.
        const uint8 alpha = uint8(255 >> mip);
        for (int frame = 0; frame < GetFrameCount(); ++frame) {
            for (int face = 0; face < GetFaceCount(); ++face) {
                uint8* p = GetImageData(frame, face, mip);
                for (int i = 0; i < w * h; ++i) p[4 * i + 3] = alpha;
            }
        }
    }
}

void VtfImage::MeasureReflectivity() {
    if (GetFormat() != IMAGE_FORMAT_RGBA8888 || !GetImageBase()) {
        return;
    }
    const int pixels = GetWidth() * GetHeight();
    Vector sum(0, 0, 0);
    for (int frame = 0; frame < GetFrameCount(); ++frame) {
        for (int face = 0; face < GetFaceCount(); ++face) {
            const uint8* p = GetImageData(frame, face, 0);
            Vector average(0, 0, 0);
            for (int i = 0; i < pixels; ++i, p += 4) {
                average.x += TextureToLinear(p[0]);
                average.y += TextureToLinear(p[1]);
                average.z += TextureToLinear(p[2]);
            }
            // Surfaces share one size, so averaging per surface first and then over frames and
            // faces weights every texel equally.
            sum.x += average.x / float(pixels);
            sum.y += average.y / float(pixels);
            sum.z += average.z / float(pixels);
        }
    }
    const float surfaces = float(GetFrameCount() * GetFaceCount());
    StoreReflectivity(Vector(sum.x / surfaces, sum.y / surfaces, sum.z / surfaces));
}

void VtfImage::SetAlphaFlags() {
    // The flags change unconditionally; no texel's alpha is examined.
    m_Flags = (m_Flags & ~uint32_t(TEXTUREFLAGS_ONEBITALPHA)) | TEXTUREFLAGS_EIGHTBITALPHA;
}

bool VtfImage::BuildLowResImage() {
    if (GetFormat() != IMAGE_FORMAT_RGBA8888 || !GetImageBase() || !GetLowResData() || m_LowResWidth <= 0 ||
        m_LowResHeight <= 0) {
        return false;
    }
    uint8* scratch = static_cast<uint8*>(LockedAlloc(size_t(m_LowResWidth) * m_LowResHeight * 4));
    if (!scratch) {
        return false;
    }
    // Only frame 0, face 0 feeds the copy, with no darkening and normal mode off whatever the
    // flags say.
    bool ok = DownsampleRGBA8888(GetImageData(0, 0, 0), scratch, GetWidth(), GetHeight(), m_LowResWidth,
                                 m_LowResHeight, kToolGamma, kToolGamma, 1.0f, false);
    if (ok) {
        ok = ConvertImageFormat(scratch, IMAGE_FORMAT_RGBA8888, GetLowResData(), m_LowResFormat, m_LowResWidth,
                                m_LowResHeight, 0, 0);
    }
    // Reached whether or not the two steps above succeeded, so the buffer is released on failure
    // too.
    LockedFree(scratch);
    return ok;
}

void VtfImage::ReorientCubeFaces() {
    if (!IsCubeMap() || !GetImageBase()) {
        return;
    }
    const ImageFormatCode format = GetFormat();
    for (int mip = 0; mip < GetMipCount(); ++mip) {
        int size, h;
        GetMipDimensions(mip, &size, &h);
        for (int frame = 0; frame < GetFrameCount(); ++frame) {
            // Stops at the six real faces; the sphere-map face, index 6, is not turned. The work
            // is in place and takes one edge length, so faces must be square.
            for (int face = 0; face < 6; ++face) {
                uint8* p = GetImageData(frame, face, mip);
                switch (face) {
                    case 0:
                    case 4:
                        RotateImage90(p, size, format);
                        FlipImageVertical(p, size, format);
                        break;
                    case 1:
                        RotateImage90(p, size, format);
                        FlipImageHorizontal(p, size, format);
                        break;
                    case 2:
                        RotateImage180(p, size, format);
                        FlipImageHorizontal(p, size, format);
                        break;
                    case 3:
                        FlipImageHorizontal(p, size, format);
                        break;
                    // Mirroring and a quarter turn do not commute, so this order gives a different
                    // result from face 1.
                    case 5:
                        FlipImageHorizontal(p, size, format);
                        RotateImage90(p, size, format);
                        break;
                }
            }
        }
    }
}

void VtfImage::GenerateSphereMapFace(int lookDir) {
    if (!IsCubeMap() || GetFormat() != IMAGE_FORMAT_RGBA8888 || !GetImageBase() || lookDir < 0 || lookDir > 5) {
        return;
    }
    static const Dir looks[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    const Dir L = looks[lookDir];
    const int size = GetWidth();
    const float r = float(size) / 2.0f;
    uint8* sphere = static_cast<uint8*>(ScratchAlloc(size_t(size) * size * 4));
    if (!sphere) {
        return;
    }
    // Four samples per texel, a quarter texel apart.
    static const float offsets[4][2] = {{0, 0}, {0.25f, 0}, {0.25f, 0.25f}, {0, 0.25f}};
    for (int frame = 0; frame < GetFrameCount(); ++frame) {
        for (int i = 0; i < size; ++i) {
            for (int j = 0; j < size; ++j) {
                int sum[4] = {0, 0, 0, 0};
                for (const auto& o : offsets) {
                    const float a = float(j - size / 2) + o[0];
                    const float b = float(size / 2 - i) + o[1];
                    // Outside the disc this normal stays perpendicular to L after turning, so the
                    // reflection is -L, the same direction the disc's rim reflects to.
                    Dir n{0, 1, 0};
                    if (a * a + b * b <= r * r) {
                        n = {a / r, b / r, std::sqrt(r * r - a * a - b * b) / r};
                    }
                    n = TurnForLook(n, lookDir);
                    const float nl = n.x * L.x + n.y * L.y + n.z * L.z;
                    // Mirrors L about the normal. At the disc's centre n equals L, so d is L
                    // itself.
                    const Dir d{2 * nl * n.x - L.x, 2 * nl * n.y - L.y, 2 * nl * n.z - L.z};
                    const uint8* texel = SampleCube(*this, frame, d, size);
                    for (int c = 0; c < 4; ++c) sum[c] += texel[c];
                }
                uint8* out = sphere + (size_t(i) * size + j) * 4;
                // The sum is at most 4 * 255 = 1020, so the shift yields at most 255.
                for (int c = 0; c < 4; ++c) out[c] = uint8(sum[c] >> 2);
            }
        }
        BuildConvertedMipChain(sphere, GetImageData(frame, 6, 0), size, size, GetFormat(), kToolGamma, kToolGamma, 0);
    }
    ScratchFree();
}

void VtfImage::FinishImage(bool generateSphereMap, int lookDir) {
    if (IsCubeMap()) {
        // Must precede the sphere map, which samples these faces, and the mip build, which reads
        // level 0.
        ReorientCubeFaces();
        if (generateSphereMap) {
            GenerateSphereMapFace(lookDir);
        }
    }
    BuildMipLevels();
    // Fading follows the mip build, which refills the lower levels from level 0.
    if (GetFlags() & TEXTUREFLAGS_MIPFADE) {
        WriteMipFadeAlpha();
    }
    MeasureReflectivity();
    SetAlphaFlags();
}
