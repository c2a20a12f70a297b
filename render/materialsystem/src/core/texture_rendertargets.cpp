// The named render targets, made through the texture manager the first time a texture of that name is asked for.
#include "engine/strtools.h"
#include "matsys_globals.h"
#include "shaderapi/ishaderapi.h"
#include "texture.h"
#include "texturemanager.h"

namespace {

// Keeps its zeros and empty format when there is no shader API; the size helpers below turn a zero
// side into 1.
struct BackBuffer {
    int width = 0;
    int height = 0;
    ImageFormatCode format = IMAGE_FORMAT_NONE;
};

BackBuffer CurrentBackBuffer() {
    BackBuffer b;
    if (IShaderAPI* api = MatSysGlobals().shaderAPI) {
        api->GetBackBufferDimensions(&b.width, &b.height);
        b.format = api->GetBackBufferFormat();
    }
    return b;
}

// size halved until it is not above limit (never below 1).
int HalvedToFit(int size, int limit) {
    // 512 against a limit of 480 gives 256, so a power of two stays one. The first test stops at 1
    // when the limit is 0.
    while (size > 1 && size > limit) {
        size >>= 1;
    }
    return size;
}

int AtLeastOne(int size) {
    return size > 0 ? size : 1;
}

// All targets here are made without depth; only size, format and clamping vary.
ITexture* Make(const char* name, int width, int height, ImageFormatCode format, bool clamp) {
    return TextureManagerObject().CreateNamedRenderTargetTexture(name, width, height, format, false, clamp, false);
}

ITexture* PowerOfTwoFB() {
    const BackBuffer b = CurrentBackBuffer();
    return Make("_rt_PowerOfTwoFB", HalvedToFit(512, b.width), HalvedToFit(512, b.height), b.format, true);
}

// The size is fixed whatever the back buffer measures; only the format follows it.
ITexture* FullFrameFB() {
    return Make("_rt_FullFrameFB", 512, 512, CurrentBackBuffer().format, true);
}

// The shorter back buffer side limits both sides, which keeps the water targets square.
int WaterSide(const BackBuffer& b) {
    return HalvedToFit(kWaterTargetSize, b.width < b.height ? b.width : b.height);
}

ITexture* WaterReflection() {
    const BackBuffer b = CurrentBackBuffer();
    return Make("_rt_WaterReflection", WaterSide(b), WaterSide(b), b.format, true);
}

ITexture* WaterRefraction() {
    const BackBuffer b = CurrentBackBuffer();
    return Make("_rt_WaterRefraction", WaterSide(b), WaterSide(b), b.format, true);
}

// The one target here that is not clamped.
ITexture* Camera() {
    const BackBuffer b = CurrentBackBuffer();
    return Make("_rt_Camera", HalvedToFit(256, b.width), HalvedToFit(256, b.height), b.format, false);
}

ITexture* SmallHDR(const char* name) {
    const BackBuffer b = CurrentBackBuffer();
    // A quarter of the back buffer, at most 256 x 192: 640 x 480 gives 160 x 120, and 1920 x 1080
    // gives the full 256 x 192.
    const int width = AtLeastOne(b.width / 4 < 256 ? b.width / 4 : 256);
    const int height = AtLeastOne(b.height / 4 < 192 ? b.height / 4 : 192);
    return Make(name, width, height, IMAGE_FORMAT_RGBA16161616_UNORM, true);
}

ITexture* SmallHDR0() {
    return SmallHDR("_rt_SmallHDR0");
}

ITexture* SmallHDR1() {
    return SmallHDR("_rt_SmallHDR1");
}

struct NamedCreator {
    const char* name;
    NamedRenderTargetCreator create;
};

// A name listed here takes precedence over a texture file of the same name, since
// FindOrLoadTexture looks here before going to the disk.
constexpr NamedCreator kCreators[] = {
    {"_rt_PowerOfTwoFB", PowerOfTwoFB},
    {"_rt_FullFrameFB", FullFrameFB},
    {"_rt_WaterReflection", WaterReflection},
    {"_rt_WaterRefraction", WaterRefraction},
    {"_rt_Camera", Camera},
    {"_rt_SmallHDR0", SmallHDR0},
    {"_rt_SmallHDR1", SmallHDR1},
};

}  // namespace

NamedRenderTargetCreator FindNamedRenderTargetCreator(const char* name) {
    for (const NamedCreator& c : kCreators) {
        // Case is ignored. Every listed name is shorter than 50 characters, so the limit never
        // cuts one and a longer name that merely begins the same does not match.
        if (StrNICmp(name, c.name, 50) == 0) {
            return c.create;
        }
    }
    return nullptr;
}
