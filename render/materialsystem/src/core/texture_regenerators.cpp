/*
 * Fills images with computed pixels for textures that have no file. Each maker walks the frames,
 * faces and levels it covers, aims a pixel writer at one level through a shared helper, then
 * writes it row by row. The helper remembers refused formats across all makers, and a refusal ends
 * the whole call, since every level of an image has the same format. The rectangle argument is
 * ignored, so a partial update still rewrites everything the maker covers.
 */
#include "texture_regenerators.h"

#include <cmath>
#include <set>

#include "materialsystem/vtfimage.h"
#include "shaderapi/pixelwriter.h"

namespace {

// Points the writer at one level of the image. A format the writer cannot write is reported once for the run (the
// writer reports it on the first try; later tries are skipped).
bool AimWriter(CPixelWriter& writer, VtfImage* image, int frame, int face, int mip) {
    // Kept by format and not by texture, so a format refused for one maker is skipped at once by
    // the others.
    static std::set<int> s_Unsupported;
    const ImageFormatCode format = image->GetFormat();
    if (s_Unsupported.count(format) != 0) {
        return false;
    }
    if (!writer.SetPixelMemory(format, image->GetImageData(frame, face, mip), image->GetRowBytes(mip))) {
        s_Unsupported.insert(format);
        return false;
    }
    return true;
}

// Maps -1 to 0, 0 to 128 and 1 to 255. The negated comparison also sends a NaN to 0, which a plain
// "less than or equal" test would let through to the cast.
uint8_t DirectionByte(float v) {
    const float scaled = std::floor((v + 1.0f) * 127.5f + 0.5f);
    if (!(scaled > 0.0f)) {
        return 0;
    }
    return scaled >= 255.0f ? 255 : static_cast<uint8_t>(scaled);
}

}  // namespace

void ErrorTextureRegenerator::RegenerateBits(ITexture*, VtfImage* image, const TexRect*) {
    int width = 0, height = 0;
    image->GetMipDimensions(0, &width, &height);
    for (int frame = 0; frame < image->GetFrameCount(); ++frame) {
        for (int face = 0; face < image->GetFaceCount(); ++face) {
            CPixelWriter writer;
            if (!AimWriter(writer, image, frame, face, 0)) {
                return;
            }
            for (int y = 0; y < height; ++y) {
                // Each row is sought anew because a row's byte length may differ from the pixels
                // written to it.
                writer.Seek(0, y);
                for (int x = 0; x < width; ++x) {
                    // With mask 4, x = 4, y = 0 gives 4 and so colour A, while x = 4, y = 4 gives
                    // 0 and so colour B.
                    const RegeneratorColor& c = ((x ^ y) & m_CheckMask) != 0 ? m_ColorA : m_ColorB;
                    writer.WritePixel(c.r, c.g, c.b, c.a);
                }
            }
        }
    }
}

// The object must come from new and must not be used after this; the manager's own m_ErrorPattern
// is a member and never goes through here.
void ErrorTextureRegenerator::Release() {
    delete this;
}

void SolidTextureRegenerator::RegenerateBits(ITexture* texture, VtfImage* image, const TexRect*) {
    // Without mipmaps only level 0 is written, even if the image has more levels.
    const int levels = texture->IsMipmapped() ? image->GetMipCount() : 1;
    for (int frame = 0; frame < image->GetFrameCount(); ++frame) {
        for (int face = 0; face < image->GetFaceCount(); ++face) {
            for (int mip = 0; mip < levels; ++mip) {
                CPixelWriter writer;
                if (!AimWriter(writer, image, frame, face, mip)) {
                    return;
                }
                int width = 0, height = 0;
                image->GetMipDimensions(mip, &width, &height);
                for (int y = 0; y < height; ++y) {
                    writer.Seek(0, y);
                    for (int x = 0; x < width; ++x) {
                        writer.WritePixel(m_Color.r, m_Color.g, m_Color.b, m_Color.a);
                    }
                }
            }
        }
    }
}

void SolidTextureRegenerator::Release() {
    delete this;
}

void NormalizeCubeRegenerator::RegenerateBits(ITexture*, VtfImage* image, const TexRect*) {
    // An image with fewer than six faces is left untouched, because the loop below addresses all
    // six.
    if (image->GetFaceCount() < 6 || image->GetFrameCount() < 1) {
        return;
    }
    int width = 0, height = 0;
    image->GetMipDimensions(0, &width, &height);
    // Dividing by the width less one puts the first and last texels exactly on -1 and 1, the
    // cube's edges, so neighbouring faces agree there. A width of 1 divides by 1 instead of 0.
    const float spanX = static_cast<float>(width > 1 ? width - 1 : 1);
    const float spanY = static_cast<float>(height > 1 ? height - 1 : 1);
    for (int face = 0; face < 6; ++face) {
        CPixelWriter writer;
        if (!AimWriter(writer, image, 0, face, 0)) {
            return;
        }
        for (int row = 0; row < height; ++row) {
            writer.Seek(0, row);
            for (int column = 0; column < width; ++column) {
                const float s = 2.0f * static_cast<float>(column) / spanX - 1.0f;
                const float t = 2.0f * static_cast<float>(row) / spanY - 1.0f;
                // The face plane lies at distance 1, so the root is at least 1 and the division
                // cannot fail.
                const float n = 1.0f / std::sqrt(s * s + t * t + 1.0f);
                const int a = DirectionByte(s * n);
                const int b = DirectionByte(t * n);
                const int c = DirectionByte(n);
                int rgb[3];
                // a and b are the across and down parts and c the part along the face's axis. On
                // face 0 the top-left texel has a = b = 54 and c = 201, giving (201, 201, 201),
                // the corner toward +X, +Y and +Z.
                switch (face) {
                    case 0:
                        rgb[0] = c;
                        rgb[1] = 255 - b;
                        rgb[2] = 255 - a;
                        break;
                    case 1:
                        rgb[0] = 255 - c;
                        rgb[1] = 255 - b;
                        rgb[2] = a;
                        break;
                    case 2:
                        rgb[0] = a;
                        rgb[1] = c;
                        rgb[2] = b;
                        break;
                    case 3:
                        rgb[0] = a;
                        rgb[1] = 255 - c;
                        rgb[2] = 255 - b;
                        break;
                    case 4:
                        rgb[0] = a;
                        rgb[1] = 255 - b;
                        rgb[2] = c;
                        break;
                    default:
                        rgb[0] = 255 - a;
                        rgb[1] = 255 - b;
                        rgb[2] = 255 - c;
                        break;
                }
                writer.WritePixel(rgb[0], rgb[1], rgb[2], 255);
            }
        }
    }
}

// Built on the first call and kept until the program ends, so textures may hold its address
// without owning it.
NormalizeCubeRegenerator& NormalizeCubeRegeneratorObject() {
    static NormalizeCubeRegenerator regenerator;
    return regenerator;
}
