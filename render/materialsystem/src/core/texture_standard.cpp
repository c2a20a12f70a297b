// The material system's five 1 x 1 standard textures, made directly through the shader API under fixed ids.
#include <cmath>

#include "matsys_globals.h"
#include "shaderapi/ishaderapi.h"
#include "texture_gamma.h"
#include "texturemanager.h"

namespace {

struct StandardTexture {
    int id;
    float scale;     // of the white value W; 0 for a fixed texel
    uint8_t rgb[3];  // the fixed texel
};

// 19999 white W, 19998 black, 19993 grey, 19997 flat normal, 19996 the first bump-basis colour of white.
constexpr StandardTexture kStandard[] = {
    {19999, 1.0f, {0, 0, 0}},
    {19998, 0.0f, {0, 0, 0}},
    {19993, 0.0f, {128, 128, 128}},
    {19997, 0.0f, {127, 127, 255}},
    {19996, 1.0f / (3.0f * 0.57735026f), {0, 0, 0}},
};

// A colour limited as the lightmaps limit theirs: divided by its largest channel when that exceeds 1, negatives
// made 0, each channel x 255 rounded.
void LimitedTexel(const float in[3], uint8_t out[3]) {
    float c[3] = {in[0], in[1], in[2]};
    const float largest = std::fmax(c[0], std::fmax(c[1], c[2]));
    for (float& v : c) {
        if (largest > 1.0f) {
            v /= largest;
        }
        if (!(v > 0.0f)) {
            v = 0.0f;
        }
    }
    for (int i = 0; i < 3; ++i) {
        out[i] = static_cast<uint8_t>(std::lround(c[i] * 255.0f));
    }
}

}  // namespace

void CMatTextureDict::CreateStandardTextures() {
    IShaderAPI* api = MatSysGlobals().shaderAPI;
    if (!api) {
        return;
    }
    const float white = GetLinearToScreenTable()[1024];
    for (const StandardTexture& t : kStandard) {
        uint8_t texel[3] = {t.rgb[0], t.rgb[1], t.rgb[2]};
        if (t.scale != 0.0f) {
            const float value[3] = {white * t.scale, white * t.scale, white * t.scale};
            LimitedTexel(value, texel);
        }
        api->CreateTexture(t.id, 1, 1, IMAGE_FORMAT_RGB888, 1, 1, 4);
        api->ModifyTexture(t.id);
        api->TexMinFilter(1);
        api->TexMagFilter(1);
        api->TexImage2D(0, 0, IMAGE_FORMAT_RGB888, 1, 1, IMAGE_FORMAT_RGB888, texel);
    }
}

void CMatTextureDict::DeleteStandardTextures() {
    IShaderAPI* api = MatSysGlobals().shaderAPI;
    if (!api) {
        return;
    }
    for (const StandardTexture& t : kStandard) {
        api->DeleteTexture(t.id);
    }
}
