// The per-block fits of the block compressor: the DXT3 and DXT5 alpha halves and the colour half. Values come in
// 0..1; the blocks go out in the layouts of DXT1/DXT3/DXT5.
#pragma once

#include <cstdint>

// The pixels of one 4x4 block that lie inside the image, numbered row by row. inside[p] tells whether pixel p
// (0..15) is inside; the values of outside pixels are not read.
struct DxtBlockPixels {
    bool inside[16];
    float colour[16][3];  // red, green, blue in 0..1
    float alpha[16];      // 0..1
};

// DXT3 alpha half (8 bytes): one u16 per row, the leftmost pixel in the lowest nibble; outside pixels get 0.
void WriteDxt3Alpha(const DxtBlockPixels& pixels, uint8_t out[8]);
// DXT5 alpha half (8 bytes): the five candidate encodings, the best one written; outside pixels get code 0.
void WriteDxt5Alpha(const DxtBlockPixels& pixels, uint8_t out[8]);
// Colour half (8 bytes). weights: red, green, blue (each taken as at least 0); fourColourOnly for DXT3 and DXT5.
void WriteDxtColour(const DxtBlockPixels& pixels, const float weights[3], bool fourColourOnly, uint8_t out[8]);
