// The DXT1 and DXT5 block decoders behind ConvertImageFormat. The decoding is this renderer's own and differs from
// the common one on purpose: 5:6:5 colours widen without bit replication, a DXT1 three-colour block's index 3 is a
// transparent cyan (0, 255, 255, 0), and a DXT5 colour half always decodes in the four-colour way.
#pragma once

#include "materialsystem/imageformat.h"

// The palette of a colour half (8 bytes), RGBA8888 entries. fourColourAlways: the DXT5 rule.
void DecodeDxtColourPalette(const uint8* block, bool fourColourAlways, uint8 palette[4][4]);
// The eight alpha values of a DXT5 alpha half.
void DecodeDxtAlphaPalette(const uint8* block, uint8 palette[8]);

// Decodes width x height pixels of DXT1 (dxt5 false) or DXT5 blocks into a tightly packed image of dstFormat (one of
// the decodable targets of ConvertImageFormat). Blocks run left to right, top to bottom; an image holds
// (max(w, 4) / 4) x (max(h, 4) / 4) of them, and only the pixels inside the image are written. Pixels that lie
// outside every whole block (sizes above 4 that are not multiples of 4) are written as zero bytes.
void DecodeDxtImage(const uint8* src, bool dxt5, uint8* dst, ImageFormatCode dstFormat, int width, int height);
