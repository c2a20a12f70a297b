// The texture manager's pixel makers for its built-in textures (ITextureRebuilder objects): the error check pattern,
// a solid colour, and the normalisation cube map. They write into the image in its own format (BGR888, A8, BGRA8888,
// BGRX8888, BGR565, BGRX5551, BGRA5551 or BGRA4444; any other format writes nothing and is reported once per format
// to DropMessage). Rendering thread only.
#pragma once

#include <cstdint>

#include "materialsystem/itexture.h"

// Colours are red, green, blue, alpha.
struct RegeneratorColor {
    uint8_t r, g, b, a;
};

// Level 0 of every frame and face: colour A where (x XOR y) AND mask is not 0, else colour B; with mask 4 a check
// pattern of 4 x 4 squares, magenta (255, 0, 255, 255) in the top-left one and black at alpha 128 beside it.
class ErrorTextureRegenerator final : public ITextureRebuilder {
public:
    void RegenerateBits(ITexture* texture, VtfImage* image, const TexRect* rect) override;
    // Deletes the object.
    void Release() override;

    int32_t m_CheckMask = 4;
    RegeneratorColor m_ColorA{0, 0, 0, 128};
    RegeneratorColor m_ColorB{255, 0, 255, 255};
};

// Every pixel of every frame, face and level (the levels only when the texture is mipmapped) gets the colour.
class SolidTextureRegenerator final : public ITextureRebuilder {
public:
    explicit SolidTextureRegenerator(RegeneratorColor color) : m_Color(color) {}
    void RegenerateBits(ITexture* texture, VtfImage* image, const TexRect* rect) override;
    void Release() override;

    RegeneratorColor m_Color;
};

// Faces 0 to 5 of frame 0, level 0: each texel the unit direction toward +X, -X, +Y, -Y, +Z and -Z through it, as
// bytes (v + 1) x 127.5 rounded, negated components stored as 255 minus the byte. Alpha 255 (0 in BGRX8888).
class NormalizeCubeRegenerator final : public ITextureRebuilder {
public:
    void RegenerateBits(ITexture* texture, VtfImage* image, const TexRect* rect) override;
    // Does nothing: the library's one instance is static.
    void Release() override {}
};

// The library's normalisation-cube regenerator.
NormalizeCubeRegenerator& NormalizeCubeRegeneratorObject();
