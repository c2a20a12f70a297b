// The conversion of the caller's floating-point lightmap samples (linear light, 1.0 = full) into lightmap page
// texels: through the display gamma table into bytes for ordinary pages, or into the four-byte HDR encoding. NaN
// samples read as 0, negative light as none, and alpha is limited to 0..1. Pure functions.
#pragma once

#include <cstdint>

// The entries of the display gamma table the conversions read (MaterialSystemGlobals::linearToScreenTable).
constexpr int kLinearToScreenEntries = 4096;

// One texel: red, green, blue and alpha (the fourth byte of the HDR encoding in its place).
struct LightmapTexel {
    uint8_t r, g, b, a;
};

// A plain texel of an ordinary page: the colour through table (entries 0 .. 4091), limited, as bytes; the alpha byte.
LightmapTexel LightmapTexelPlain(const float* table, const float sample[4]);
// The HDR encoding of a linear colour: a shared scale in the fourth byte and gamma-encoded red, green and blue.
LightmapTexel LightmapTexelHDR(float r, float g, float b);
// The alpha byte of a sample's alpha.
uint8_t LightmapAlphaByte(float alpha);
// The four texels of a bumped sample: the lightmap itself and its three bump directions, scaled so that the bump
// colours average to the lightmap colour; through table (entries 0 .. 4095) or, with hdr, as HDR encodings.
void LightmapTexelsBumped(const float* table, bool hdr, const float sample[4], const float bump1[3],
                          const float bump2[3], const float bump3[3], LightmapTexel out[4]);
