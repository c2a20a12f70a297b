#include "lightmap_texels.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// NaN samples read as 0 (infinities saturate like any large value).
float Finite(float v) {
    return std::isnan(v) ? 0.0f : v;
}

// Round to nearest, ties to even, for 0 <= v < 2^22: adding 2^23 leaves no fraction bits, so the single-precision sum
// rounds like the processor's default mode (and costs no library call).
int Nearest(float v) {
    return static_cast<int>((v + 8388608.0f) - 8388608.0f);
}

float Screen(const float* table, float v, int last) {
    const float scaled = Finite(v) * 1024.0f;
    int index = 0;
    if (scaled >= static_cast<float>(last)) {
        index = last;
    } else if (scaled > 0.0f) {
        index = std::clamp(Nearest(scaled), 0, last);
    }
    return table[index];
}

// When the largest component exceeds 1 all three are divided by it; then negative components become 0.
void LimitTriple(float c[3]) {
    const float largest = std::max(c[0], std::max(c[1], c[2]));
    if (largest > 1.0f) {
        c[0] /= largest;
        c[1] /= largest;
        c[2] /= largest;
    }
    for (int i = 0; i < 3; ++i) {
        c[i] = c[i] > 0.0f ? c[i] : 0.0f;
    }
}

uint8_t Byte(float v) {
    return static_cast<uint8_t>(std::clamp(Nearest(v * 255.0f), 0, 255));
}

LightmapTexel LimitedTexel(float c[3], uint8_t alpha) {
    LimitTriple(c);
    return {Byte(c[0]), Byte(c[1]), Byte(c[2]), alpha};
}

// The HDR channel byte, 255 × x^(1/2.2) truncated, read from a table over the top bits of x: its exponent and 10
// mantissa bits, for x from 2^-18 (below which the byte is 0) to 1 (from which it is 255). Across one entry the byte
// moves by less than 0.12, and each entry holds the value at its middle.
constexpr int kHDRMinExponent = -18;
constexpr int kHDRMantissaBits = 10;
constexpr uint32_t kHDRFirstKey = uint32_t(127 + kHDRMinExponent) << kHDRMantissaBits;
constexpr int kHDRTableSize = -kHDRMinExponent << kHDRMantissaBits;

uint32_t FloatBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return bits;
}

const std::array<uint8_t, kHDRTableSize>& HDRTable() {
    static const std::array<uint8_t, kHDRTableSize> table = [] {
        std::array<uint8_t, kHDRTableSize> t{};
        for (int i = 0; i < kHDRTableSize; ++i) {
            const uint32_t bits = ((kHDRFirstKey + uint32_t(i)) << (23 - kHDRMantissaBits)) |
                                  (1u << (22 - kHDRMantissaBits));
            float middle;
            std::memcpy(&middle, &bits, sizeof middle);
            const double encoded = std::pow(double(middle), 0.45454544) * 255.0;
            t[size_t(i)] = static_cast<uint8_t>(std::min(encoded, 255.0));
        }
        return t;
    }();
    return table;
}

uint8_t HDRChannel(const std::array<uint8_t, kHDRTableSize>& table, float component, float scale) {
    const float x = component / scale;  // not NaN, and 0 (either sign) or above
    if (x >= 1.0f) {
        return 255;
    }
    const uint32_t key = (FloatBits(x) & 0x7fffffffu) >> (23 - kHDRMantissaBits);
    return key < kHDRFirstKey ? 0 : table[key - kHDRFirstKey];
}

}  // namespace

uint8_t LightmapAlphaByte(float alpha) {
    return Byte(std::clamp(Finite(alpha), 0.0f, 1.0f));
}

LightmapTexel LightmapTexelPlain(const float* table, const float sample[4]) {
    float c[3] = {Screen(table, sample[0], 4091), Screen(table, sample[1], 4091), Screen(table, sample[2], 4091)};
    return LimitedTexel(c, LightmapAlphaByte(sample[3]));
}

LightmapTexel LightmapTexelHDR(float r, float g, float b) {
    // pow of negative light is undefined: negative and NaN values are no light.
    r = std::max(Finite(r), 0.0f);
    g = std::max(Finite(g), 0.0f);
    b = std::max(Finite(b), 0.0f);
    const float m = std::max(std::max(r, g), std::max(b, 1.0f));
    // The exponent byte saturates at 255 long before the integer conversion could overflow.
    int e = static_cast<int>(std::min(m * 15.9375f, 65536.0f));
    if (e == 0) {
        e = 1;
    }
    const float s = static_cast<float>(e) * 0.0627451f;
    const float fourth = s * 15.9375f;
    const auto& table = HDRTable();
    return {HDRChannel(table, r, s), HDRChannel(table, g, s), HDRChannel(table, b, s),
            static_cast<uint8_t>(fourth < 255.0f ? fourth : 255.0f)};
}

void LightmapTexelsBumped(const float* table, bool hdr, const float sample[4], const float bump1[3],
                          const float bump2[3], const float bump3[3], LightmapTexel out[4]) {
    const float* bumps[3] = {bump1, bump2, bump3};
    if (hdr) {
        float c[3];
        float k[3];
        for (int i = 0; i < 3; ++i) {
            c[i] = Finite(sample[i]);
            const float avg = (Finite(bump1[i]) + Finite(bump2[i]) + Finite(bump3[i])) * 0.33333334f;
            k[i] = avg > 0.0f ? c[i] / avg : 0.0f;
        }
        out[0] = LightmapTexelHDR(c[0], c[1], c[2]);
        for (int n = 0; n < 3; ++n) {
            const float* b = bumps[n];
            out[n + 1] = LightmapTexelHDR(Finite(b[0]) * k[0], Finite(b[1]) * k[1], Finite(b[2]) * k[2]);
        }
        return;
    }
    const uint8_t alpha = LightmapAlphaByte(sample[3]);
    float light[3] = {Screen(table, sample[0], 4095), Screen(table, sample[1], 4095), Screen(table, sample[2], 4095)};
    LimitTriple(light);
    float k[3];
    for (int i = 0; i < 3; ++i) {
        const float avg = (Finite(bump1[i]) + Finite(bump2[i]) + Finite(bump3[i])) * 0.57735026f;
        k[i] = avg != 0.0f ? light[i] / avg : 0.0f;
    }
    float first[3] = {light[0], light[1], light[2]};
    out[0] = LimitedTexel(first, alpha);
    for (int n = 0; n < 3; ++n) {
        const float* b = bumps[n];
        float c[3] = {Finite(b[0]) * k[0], Finite(b[1]) * k[1], Finite(b[2]) * k[2]};
        out[n + 1] = LimitedTexel(c, alpha);
    }
}
