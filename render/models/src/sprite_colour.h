// The packed vertex colour of sprites and particles: each of r, g, b and alpha times 254.9, to the nearest integer, as
// one byte (so 1.0 gives 255). Values outside 0..1 are held to the byte's range rather than spilling into the next
// channel.
#pragma once

#include <cmath>
#include <cstdint>

struct SpriteColour {
    uint8_t r, g, b, a;
};

inline uint8_t SpriteColourByte(float value) {
    const long v = std::lround(value * 254.9f);
    return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v));
}

inline SpriteColour PackSpriteColour(float r, float g, float b, float alpha) {
    return {SpriteColourByte(r), SpriteColourByte(g), SpriteColourByte(b), SpriteColourByte(alpha)};
}

// (A << 24) | (R << 16) | (G << 8) | B.
inline uint32_t SpriteColourWord(const SpriteColour& c) {
    return (uint32_t(c.a) << 24) | (uint32_t(c.r) << 16) | (uint32_t(c.g) << 8) | uint32_t(c.b);
}
