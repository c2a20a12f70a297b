/*
 * Draws a surface in one fixed-function pass, with no lights and no shader programs. Parameter
 * set-up fills defaults, and instance set-up loads the base texture and drops flags it cannot
 * serve. Drawing then has two halves: with a shadow state it records the render state, and with a
 * dynamic state it binds the texture, sets colour and fog, and draws. Both halves derive the same
 * base-texture test, so the stage enabled in one is the stage bound in the other.
 */
#include "shader_unlitgeneric.h"

#include "shader_params.h"
#include "shaderapi/ishadershadow.h"

namespace {

enum : int {
    DETAIL = NUM_STANDARD_SHADER_PARAMS,
    DETAILSCALE,
    ENVMAP,
    ENVMAPFRAME,
    ENVMAPMASK,
    ENVMAPMASKFRAME,
    ENVMAPMASKSCALE,
    ENVMAPTINT,
};

using namespace shaderparams;
ShaderParamInfo g_Params[] = {kDetail,          kDetailScale,     kEnvMap,    kEnvMapFrameNoHelp, kEnvMapMask,
                              kEnvMapMaskFrame, kEnvMapMaskScale, kEnvMapTint};

// The function-local static is built on the first call, so the list exists whenever the
// constructor asks for it.
CShaderParamList& Params() {
    static CShaderParamList list;
    return FilledParamList(list, g_Params);
}

}  // namespace

CUnlitGenericShader::CUnlitGenericShader() : CBuiltInShader(Params()) {}

void CUnlitGenericShader::OnInitShaderParams(IMaterialVariable**, const char*) {
    DefaultVec3(ENVMAPTINT, 1.0f, 1.0f, 1.0f);
    DefaultFloat(ENVMAPMASKSCALE, 1.0f);
    DefaultFloat(DETAILSCALE, 4.0f);
    if (!Defined(BASETEXTURE)) {
        ClearFlag(MATERIAL_VAR_BASEALPHAENVMAPMASK);
    }
    SetFlagUnlessDefined(MATERIAL_VAR_MODEL);
    SetFlagUnlessDefined(MATERIAL_VAR_SOFTWARESKIN);
}

void CUnlitGenericShader::OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) {
    if (Defined(BASETEXTURE)) {
        LoadTexture(BASETEXTURE);
        // A base texture without translucency has no useful alpha to mask an environment map with,
        // so the flag goes. This must follow the load.
        if (!LoadedTextureIsTranslucent(BASETEXTURE) && Flag(MATERIAL_VAR_BASEALPHAENVMAPMASK)) {
            ClearFlag(MATERIAL_VAR_BASEALPHAENVMAPMASK);
        }
    }
    if (Flag(MATERIAL_VAR_SELFILLUM | MATERIAL_VAR_BASEALPHAENVMAPMASK)) {
        ClearFlag(MATERIAL_VAR_ALPHATEST);
    }
}

void CUnlitGenericShader::OnDrawElements(IMaterialVariable**, IShadowState* shadow, IShaderAPI* dynamic) {
    const bool base = Defined(BASETEXTURE);
    if (!base && !Flag(MATERIAL_VAR_VERTEXCOLOR) && Defined(ENVMAP)) {
        return;
    }
    const int texture = base ? BASETEXTURE : -1;
    if (shadow) {
        shadow->EnableAlphaTest(Flag(MATERIAL_VAR_ALPHATEST));
        SetConstantColorShadowState(-1);
        if (Flag(MATERIAL_VAR_ADDITIVE)) {
            SetAdditiveBlendingShadowState(texture, true);
        } else {
            SetDefaultBlendingShadowState(texture, true);
        }
        if (base) {
            shadow->EnableTexture(0, true);
        }
        shadow->DrawFlags(VERTEX_POSITION | (Flag(MATERIAL_VAR_VERTEXCOLOR) ? VERTEX_COLOR : 0u) | (base ? 0x10u : 0u));
        Draw();
        shadow->SetStageScale(1, 1.0f);
        return;
    }
    if (dynamic) {
        if (base) {
            BindTexture(0, BASETEXTURE, FRAME);
            SetFixedFunctionTextureTransform(2, BASETEXTURETRANSFORM);
        }
        SetModulationDynamicState();
        if (Flag(MATERIAL_VAR_ADDITIVE)) {
            // An additive surface has to fade to nothing in fog; the fog colour would otherwise be
            // added to what lies behind.
            FogToBlack();
        } else {
            FogToFogColor();
        }
        Draw();
    }
}
