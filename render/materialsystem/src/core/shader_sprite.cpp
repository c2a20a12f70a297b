/*
 * Draws sprites in the way chosen by "$SPRITERENDERMODE". Parameter initialisation sets the fixed
 * flags and turns an orientation name into a number, and instance initialisation loads the
 * textures. OnDrawElements then reads the mode in both phases: RecordMode records blending, depth
 * and texture stages, and DrawMode binds textures and picks the fog. The two switches must stay in
 * step, since a stage enabled in one is filled in the other.
 */
#include "shader_sprite.h"

#include <cstring>
#include <iterator>

#include "dropmessage.h"
#include "materialsystem/imaterialvar.h"
#include "materialsystem/rendertargets.h"
#include "shaderapi/ishadershadow.h"

namespace {

enum : int {
    // Same order as g_Params below, because FilledParamList adds the records by position after the
    // standard parameters.
    SPRITEORIGIN = NUM_STANDARD_SHADER_PARAMS,
    SPRITEORIENTATION,
    SPRITERENDERMODE,
    NEEDVERTEXCOLORS,
    ENVMAP,
};

ShaderParamInfo g_Params[] = {
    {"$SPRITEORIGIN", "sprite origin", SHADER_PARAM_TYPE_VEC3, "[0 0 0]", 0},
    {"$SPRITEORIENTATION", "sprite orientation", SHADER_PARAM_TYPE_INTEGER, "0", 0},
    {"$SPRITERENDERMODE", "sprite rendermode", SHADER_PARAM_TYPE_INTEGER, "0", 0},
    {"$NEEDVERTEXCOLORS", "need vertex colors", SHADER_PARAM_TYPE_BOOL, "1", 0},
    {"$ENVMAP", "envmap", SHADER_PARAM_TYPE_TEXTURE, "shadertest/shadertest_env", 0},
};

CShaderParamList& Params() {
    static CShaderParamList list;
    return FilledParamList(list, g_Params);
}

// The position in this table is the number stored in "$SPRITEORIENTATION", so reordering the names
// changes what existing numbers mean.
const char* const kOrientations[] = {"parallel_upright", "facing_upright", "vp_parallel", "oriented",
                                     "vp_parallel_oriented"};

// Blend factors and operations of the shadow state.
enum : int {
    // Passed unchanged to BlendFunc as source and destination factors, so the numbers must agree
    // with the shadow interface.
    ZERO = 0,
    ONE = 1,
    DST_COLOR = 2,
    SRC_ALPHA = 4,
    ONE_MINUS_SRC_ALPHA = 5,
    SRC_COLOR = 9,
};
constexpr int kBlendOpAdd = 0;
constexpr int kBlendOpMax = 4;

}  // namespace

CSpriteShader::CSpriteShader() : CBuiltInShader(Params()) {}

int CSpriteShader::OrientationFromText(const char* text) {
    for (int i = 0; i < static_cast<int>(std::size(kOrientations)); ++i) {
        // The match is exact, including case: "vp_parallel" gives 2. Null or unknown text falls
        // through to -1.
        if (text && std::strcmp(text, kOrientations[i]) == 0) {
            return i;
        }
    }
    return -1;
}

void CSpriteShader::OnInitShaderParams(IMaterialVariable**, const char*) {
    DefaultFloat(ALPHA, 1.0f);
    SetFlag(MATERIAL_VAR_NO_FULLBRIGHT | MATERIAL_VAR_VERTEXCOLOR | MATERIAL_VAR_VERTEXALPHA | MATERIAL_VAR_ADDITIVE);
    // After this block an undefined or text value has become an integer; a defined value of
    // another type is left as it is.
    IMaterialVariable* orientation = m_Params[SPRITEORIENTATION];
    if (!orientation->IsDefined()) {
        orientation->SetIntValue(0);
    } else if (orientation->GetType() == MATERIAL_VAR_TYPE_STRING) {
        const int value = OrientationFromText(orientation->GetStringValue());
        if (value < 0) {
            DropMessage("error with $spriteOrientation\n");
        }
        // An unknown name is reported but still draws, using orientation 0, "parallel_upright".
        orientation->SetIntValue(value < 0 ? 0 : value);
    }
}

void CSpriteShader::OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) {
    LoadTexture(BASETEXTURE);
    if (Defined(ENVMAP)) {
        LoadTexture(ENVMAP);
    }
}

void CSpriteShader::OnDrawElements(IMaterialVariable**, IShadowState* shadow, IShaderAPI* dynamic) {
    const int mode = IntParam(SPRITERENDERMODE);
    if (shadow) {
        RecordMode(mode);
    } else if (dynamic) {
        DrawMode(mode);
    }
}

void CSpriteShader::RecordMode(int mode) {
    // Uses the stored interface, so call it only in the recording phase.
    IShadowState* s = m_Shadow;
    s->EnableCulling(false);
    s->EnableTexture(0, true);
    const auto blend = [s](int src, int dst) {
        s->EnableBlending(true);
        s->BlendFunc(src, dst);
    };
    const auto noDepth = [s] {
        s->EnableDepthWrites(false);
        s->EnableDepthTest(false);
    };
    bool customPipe = false;
    bool maxBlend = false;
    switch (mode) {
        case 0:
            noDepth();
            s->EnableAlphaTest(true);
            break;
        case 1:
        case 2:
            noDepth();
            // With source 0.8, alpha 0.25 and frame 0.4 this gives 0.2 + 0.3 = 0.5.
            blend(SRC_ALPHA, ONE_MINUS_SRC_ALPHA);
            break;
        case 3:
        case 9:
            noDepth();
            // The frame is kept whole: the same numbers give 0.2 + 0.4 = 0.6, so the sprite can
            // only brighten.
            blend(SRC_ALPHA, ONE);
            break;
        case 4:
            // Only depth writes are turned off here; unlike in noDepth, the depth test is not, so
            // nearer geometry can still hide the sprite.
            s->EnableDepthWrites(false);
            blend(SRC_ALPHA, ONE_MINUS_SRC_ALPHA);
            break;
        case 5:
            // Pairs with SetModulationDynamicState in DrawMode, which supplies the colour. The
            // source is multiplied by itself, so 0.5 adds 0.25.
            s->EnableConstantColor(true);
            s->EnableDepthWrites(false);
            blend(SRC_COLOR, ONE);
            break;
        case 7:
            noDepth();
            // The second stage reads the environment map that DrawMode binds to stage 1.
            s->EnableTexture(1, true);
            s->EnableCustomPixelPipe(true);
            s->CustomTextureStages(2);
            s->CustomTextureOperation(0, 0, 2, 0, 4);
            s->CustomTextureOperation(0, 1, 4, 0, 4);
            s->CustomTextureOperation(1, 0, 3, 0, 4);
            s->CustomTextureOperation(1, 1, 2, 0, 4);
            s->EnableAlphaTest(true);
            customPipe = true;
            break;
        case 8:
            s->EnableDepthWrites(false);
            // The source is not multiplied by alpha here, so its colour has to carry that factor
            // already.
            blend(ONE, ONE_MINUS_SRC_ALPHA);
            break;
        case 11:
        case 12:
            s->EnableBlending(true);
            s->EnableCustomPixelPipe(true);
            s->CustomTextureStages(1);
            s->CustomTextureOperation(0, 0, 0, 0, 4);
            s->CustomTextureOperation(0, 1, 2, 0, 4);
            // Mode 11 gives source times frame; mode 12 adds the same product again. For source
            // 0.5 and frame 0.6 that is 0.3 and 0.6, so in mode 12 a mid-grey leaves the frame
            // unchanged.
            s->BlendFunc(DST_COLOR, mode == 11 ? ZERO : SRC_COLOR);
            customPipe = true;
            break;
        case 13:
            noDepth();
            blend(DST_COLOR, ZERO);
            break;
        case 14:
            s->BlendOp(kBlendOpMax);
            noDepth();
            blend(SRC_ALPHA, ONE_MINUS_SRC_ALPHA);
            maxBlend = true;
            break;
        case 15:
            noDepth();
            blend(SRC_ALPHA, ONE_MINUS_SRC_ALPHA);
            break;
        default:  // 6, 10, 16 and up (and anything below 0)
            s->EnableDepthTest(false);
            s->EnableAlphaTest(true);
            break;
    }
    unsigned int flags = IntParam(NEEDVERTEXCOLORS) ? 0x15 : 0x11;  // position, texture set 0, colour when asked
    if (mode == 7) {
        // Mode 7 therefore asks for 0x35 with vertex colours and 0x31 without.
        flags |= 0x20;  // stage 1 reads set 0 as well
    }
    s->DrawFlags(flags);
    Draw();
    // The custom pipe and the blend operation are put back only after Draw, because the pass has
    // to be recorded with them on.
    if (customPipe) {
        s->EnableCustomPixelPipe(false);
    }
    if (maxBlend) {
        s->BlendOp(kBlendOpAdd);
    }
}

void CSpriteShader::DrawMode(int mode) {
    switch (mode) {
        case 3:
        case 9:
        case 11:
        case 12:
        case 13:
            BindTexture(0, BASETEXTURE, FRAME);
            // In the additive modes 3 and 9 black adds nothing, so a fogged sprite fades out
            // instead of brightening the fog.
            FogToBlack();
            break;
        case 4:
        case 8:
            BindTexture(0, BASETEXTURE, FRAME);
            // These modes cover part of the frame, so the sprite has to take on the fog's own
            // colour.
            FogToFogColor();
            break;
        case 5:
            SetModulationDynamicState();
            BindTexture(0, BASETEXTURE, FRAME);
            FogToBlack();
            break;
        case 7:
            BindTexture(0, BASETEXTURE, FRAME);
            BindTexture(1, ENVMAP, FRAME);
            FogToBlack();
            break;
        case 15:
            // Mode 15 draws the frame's own copy, not the base texture.
            if (ITexture* frameBuffer = GetFullFrameFrameBufferTexture()) {
                BindTextureDirect(0, frameBuffer, 0);
            }
            break;
        default:
            BindTexture(0, BASETEXTURE, FRAME);
            break;
    }
    Draw();
}
