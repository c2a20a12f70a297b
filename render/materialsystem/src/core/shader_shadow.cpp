/*
 * Draws the two shadow passes: one darkens the frame with a shadow texture, the other writes a
 * flat colour. Both record state when given a shadow interface, set up bindings or colour
 * otherwise, and finish with Draw. Neither adds parameters of its own, so their lists stay empty
 * and they work with standard ones such as BASETEXTURE and COLOR.
 */
#include "shader_shadow.h"

#include "shaderapi/ishaderapi.h"
#include "shaderapi/ishadershadow.h"

namespace {

CShaderParamList& ShadowParams() {
    static CShaderParamList list;
    return list;
}

CShaderParamList& ShadowBuildParams() {
    static CShaderParamList list;
    return list;
}

}  // namespace

CShadowShader::CShadowShader() : CBuiltInShader(ShadowParams()) {}

void CShadowShader::OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) {
    LoadTexture(BASETEXTURE);
}

void CShadowShader::OnDrawElements(IMaterialVariable**, IShadowState* shadow, IShaderAPI* dynamic) {
    if (shadow) {
        shadow->EnableTexture(0, true);
        // A texel of 0.5 over a frame value of 0.8 leaves 0.4, and a white texel changes nothing.
        EnableAlphaBlending(2, 0);  // frame × texture
        shadow->DrawFlags(VERTEX_POSITION | 0x10);
    } else if (dynamic) {
        BindTexture(0, BASETEXTURE, FRAME);
    }
    Draw();
}

CShadowBuildShader::CShadowBuildShader() : CBuiltInShader(ShadowBuildParams()) {}

void CShadowBuildShader::OnInitShaderParams(IMaterialVariable**, const char*) {
    // Set without consulting "$flags_defined", so the material file cannot opt out.
    SetFlag(MATERIAL_VAR_SOFTWARESKIN);
}

void CShadowBuildShader::OnDrawElements(IMaterialVariable**, IShadowState* shadow, IShaderAPI* dynamic) {
    if (shadow) {
        shadow->EnableColorWrites(true);
        shadow->EnableAlphaWrites(false);
        shadow->EnableConstantColor(true);
        shadow->EnableAlphaFromConstant(true);
        shadow->EnableDepthWrites(false);
        // With depth neither tested nor written, a part of the model is not lost behind a nearer
        // one. Only positions are needed because the colour is constant.
        shadow->EnableDepthTest(false);
        shadow->DrawFlags(VERTEX_POSITION);
    } else if (dynamic) {
        dynamic->FogMode(0);
        SetColorState(COLOR, true);
    }
    Draw();
}
