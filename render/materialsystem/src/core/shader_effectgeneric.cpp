/*
 * Draws the base texture as an unlit pass, normally added to the frame. Parameter initialisation
 * fills in the shared fixed-function defaults; instance initialisation then loads the textures and
 * settles the additive and alpha-test flags. OnDrawElements turns those flags into recorded state
 * when given a shadow interface, and binds the texture, its transform and the modulation when
 * given the dynamic one. Without a base texture neither phase draws.
 */
#include "shader_effectgeneric.h"

#include "shader_params.h"
#include "shaderapi/ishadershadow.h"

namespace {

enum : int {
    DETAIL = FFLIT_DETAIL,
    ENVMAP = FFLIT_ENVMAP,
    ENVMAPMASK = FFLIT_ENVMAPMASK,
    VALIDZBUFFER = FFLIT_COUNT,
    NOADDITIVE,
};

// Nine shared records plus two of its own, in the order of the enum above. constinit makes the
// join happen at compile time, so the records are complete before any constructor asks for
// Params().
constinit std::array<ShaderParamInfo, 11> g_Params = shaderparams::JoinParams(
    shaderparams::kFixedFunctionLitParams,
    std::array<ShaderParamInfo, 2>{{{"$VALIDZBUFFER", "zbuffer valid", SHADER_PARAM_TYPE_INTEGER, "0", 0},
                                    {"$NOADDITIVE", "no additive", SHADER_PARAM_TYPE_INTEGER, "0", 0}}});

CShaderParamList& Params() {
    static CShaderParamList list;
    return FilledParamList(list, g_Params);
}

}  // namespace

CEffectGenericShader::CEffectGenericShader() : CBuiltInShader(Params()) {}

void CEffectGenericShader::OnInitShaderParams(IMaterialVariable**, const char*) {
    InitFixedFunctionLitParams();
}

void CEffectGenericShader::OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) {
    if (Defined(BASETEXTURE)) {
        LoadBaseTexture(BASETEXTURE);
        SetFlag(MATERIAL_VAR_ADDITIVE);
    }
    if (Defined(DETAIL)) {
        LoadTexture(DETAIL);
    }
    // Tested after LoadBaseTexture, which may just have cleared these flags; an opaque base
    // texture therefore keeps its alpha test.
    if (Flag(MATERIAL_VAR_SELFILLUM | MATERIAL_VAR_BASEALPHAENVMAPMASK)) {
        ClearFlag(MATERIAL_VAR_ALPHATEST);
    }
    if (Defined(ENVMAP)) {
        LoadEnvMap(ENVMAP);
        LoadTexture(ENVMAPMASK);
    }
    // Must come last: it takes back the additive flag set above for a defined base texture. Only
    // the value 1 counts.
    if (Defined(NOADDITIVE) && IntParam(NOADDITIVE) == 1) {
        ClearFlag(MATERIAL_VAR_ADDITIVE);
    }
}

void CEffectGenericShader::OnDrawElements(IMaterialVariable**, IShadowState* shadow, IShaderAPI* dynamic) {
    if (!Defined(BASETEXTURE)) {
        return;
    }
    if (shadow) {
        shadow->EnableAlphaTest(Flag(MATERIAL_VAR_ALPHATEST));
        shadow->EnableAmbientLightCube(false);
        shadow->EnableLighting(false);
        shadow->EnableTexture(0, true);
        shadow->EnableConstantColor(false);
        shadow->EnableAlphaCombine(true);
        shadow->EnableAlphaFromConstant(IsAlphaModulating());
        shadow->EnableAlphaFromVertex(Flag(MATERIAL_VAR_VERTEXALPHA));
        shadow->EnableTextureAlpha(0, true);
        SetBlendingShadowState(BASETEXTURE, true);
        // Requested after the blending state, so that a material asking for a valid depth buffer
        // has the last word on depth writes.
        if (IntParam(VALIDZBUFFER) == 1) {
            shadow->EnableDepthWrites(true);
        }
        shadow->DrawFlags(VERTEX_POSITION | (Flag(MATERIAL_VAR_VERTEXCOLOR) ? VERTEX_COLOR : 0u) | 0x10u);
        Draw();
        // Alpha combining was needed only for this pass, so it is switched off again once Draw has
        // run.
        shadow->EnableAmbientLightCube(false);
        shadow->EnableLighting(false);
        shadow->EnableAlphaCombine(false);
        return;
    }
    if (dynamic) {
        SetFixedFunctionTextureTransform(2, BASETEXTURETRANSFORM);
        BindTexture(0, BASETEXTURE, FRAME);
        SetModulationDynamicState();
        DefaultFog();
        Draw();
    }
}
