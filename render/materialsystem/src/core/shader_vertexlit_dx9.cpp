// "VertexLitGeneric_DX9": one pass through "vertexlit_and_unlit_generic_vs20"/"_ps20", whose combination says which
// textures and options the material uses.
#include "materialsystem/imaterialvar.h"
#include "shader_params.h"
#include "shader_vertexlit.h"
#include "shaderapi/ishaderapi.h"
#include "shaderapi/ishadershadow.h"

namespace {

// The order must match g_Params entry for entry, since the values are used directly as parameter
// indices after the standard ones.
enum : int {
    SELFILLUMTINT = NUM_STANDARD_SHADER_PARAMS,
    DETAIL,
    DETAILFRAME,
    DETAILSCALE,
    ENVMAP,
    ENVMAPFRAME,
    ENVMAPMASK,
    ENVMAPMASKFRAME,
    ENVMAPMASKTRANSFORM,
    ENVMAPTINT,
    BUMPMAP,
    BUMPFRAME,
    BUMPTRANSFORM,
    ENVMAPCONTRAST,
    ENVMAPSATURATION,
};

using namespace shaderparams;
ShaderParamInfo g_Params[] = {kSelfIllumTint, kDetail,        kDetailFrame,     kDetailScale,   kEnvMap,
                              kEnvMapFrame,   kEnvMapMask,    kEnvMapMaskFrame, kEnvMapMaskTransform,
                              kEnvMapTint,    kBumpMap,       kBumpFrame,       kBumpTransform, kEnvMapContrast,
                              kEnvMapSaturation};

CShaderParamList& Params() {
    static CShaderParamList list;
    return FilledParamList(list, g_Params);
}

// The shader draws models only, so it always takes the vertex-lit path of the programs.
constexpr bool kVertexLit = true;

}  // namespace

// With true, the shared instance initialisation sets the bumped-model flag once the bump map is
// loaded, as this variant has no separate bump pass to do it.
CVertexLitGenericDX9Shader::CVertexLitGenericDX9Shader()
    : CVertexLitVariantShader(Params(), {DETAIL, BUMPMAP, ENVMAP, ENVMAPMASK, true}) {}

// With true, hardware below level 90 is sent to the DX8 variant even if it has pixel shaders.
const char* CVertexLitGenericDX9Shader::GetFallbackShader(IMaterialVariable**) {
    return FallbackForHardware(true);
}

int CVertexLitGenericDX9Shader::PixelCombination(bool base, bool detail, bool bump, bool envmap, bool vertexLit,
                                                 bool mask, bool baseAlphaMask, bool selfIllum, bool normalAlphaMask,
                                                 bool vertexColor, bool vertexAlpha) {
    // Each option owns one bit, so every mix has its own number: base, bump and vertex lighting
    // give 1 + 4 + 16 = 21. The order of the bits is fixed by the compiled program, so a new
    // option belongs at the end.
    return base * 1 + detail * 2 + bump * 4 + envmap * 8 + vertexLit * 16 + mask * 32 + baseAlphaMask * 64 +
           selfIllum * 128 + normalAlphaMask * 256 + vertexColor * 512 + vertexAlpha * 1024;
}

int CVertexLitGenericDX9Shader::VertexIndex(int lightCombo, int bones, bool fogMode2, bool bump, bool vertexColor,
                                            bool normals) {
    // A mixed-radix number: 22 light combinations, two fog modes and four bone counts fill 176
    // slots, and each later option doubles the range. The light combination must stay within 0 to
    // 21 and the bones within 0 to 3, or indices collide. For example, light 5, two bones, fog
    // mode 2, bump and normals give 5 + 22 * 5 + 176 + 704 = 995.
    return lightCombo + 22 * (2 * bones + (fogMode2 ? 1 : 0)) + 176 * bump + 352 * vertexColor + 704 * normals;
}

void CVertexLitGenericDX9Shader::OnInitShaderParams(IMaterialVariable**, const char*) {
    SetFlag(MATERIAL_VAR_MODEL);
    SetFlags2(MATERIAL_VAR2_USES_VERTEX_LIGHTING);
    DefaultInt(ENVMAPMASKFRAME, 0);
    DefaultVec3(ENVMAPTINT, 1.0f, 1.0f, 1.0f);
    DefaultVec3(SELFILLUMTINT, 1.0f, 1.0f, 1.0f);
    DefaultFloat(DETAILSCALE, 4.0f);
    DefaultFloat(ENVMAPCONTRAST, 0.0f);
    DefaultFloat(ENVMAPSATURATION, 1.0f);
    DefaultInt(ENVMAPFRAME, 0);
    DefaultInt(BUMPFRAME, 0);
    if (!Defined(BASETEXTURE)) {
        ClearFlag(MATERIAL_VAR_SELFILLUM | MATERIAL_VAR_BASEALPHAENVMAPMASK);
    }
    if (Flag(MATERIAL_VAR_DECAL)) {
        SetFlag(MATERIAL_VAR_NO_FULLBRIGHT);
    }
    const bool bump = Config().useBumpmaps && Defined(BUMPMAP);
    // With neither bump map nor environment map there is nothing for the normal map's alpha to
    // mask, and the steps below do not apply.
    if (!bump && !Defined(ENVMAP)) {
        ClearFlag(MATERIAL_VAR_NORMALMAPALPHAENVMAPMASK);
        return;
    }
    SetFlags2(MATERIAL_VAR2_BIT6);
    // The normal map's alpha takes over as the only mask. Undefining the mask parameter makes the
    // later Defined tests skip its loading, its stage and its bit in the pixel combination.
    if (Flag(MATERIAL_VAR_NORMALMAPALPHAENVMAPMASK)) {
        m_Params[ENVMAPMASK]->SetUndefined();
        ClearFlag(MATERIAL_VAR_BASEALPHAENVMAPMASK);
    }
}

void CVertexLitGenericDX9Shader::OnDrawElements(IMaterialVariable**, IShadowState* shadow, IShaderAPI* dynamic) {
    const bool base = Defined(BASETEXTURE);
    const bool detail = Defined(DETAIL);
    const bool bump = Defined(BUMPMAP);
    const bool envmap = Defined(ENVMAP);
    const bool mask = Defined(ENVMAPMASK);
    // With kVertexLit true, normals are always requested and the vertex colour and alpha options
    // stay off, whatever the material's flags say.
    const bool needsNormals = kVertexLit || envmap;
    const bool vertexColor = !kVertexLit && Flag(MATERIAL_VAR_VERTEXCOLOR);
    const bool vertexAlpha = !kVertexLit && Flag(MATERIAL_VAR_VERTEXALPHA);
    const bool model = Flag(MATERIAL_VAR_MODEL);

    if (shadow) {
        shadow->EnableAlphaTest(Flag(MATERIAL_VAR_ALPHATEST));
        SetBlendingShadowState(base ? int(BASETEXTURE) : int(ENVMAPMASK), base);
        // The position in the array is the texture stage: base 0, environment map 1, detail 2,
        // bump 3, mask 4. The binds in the drawing half use the same numbers and must move with
        // it.
        const bool stages[5] = {base, envmap, detail, bump, mask};
        for (int stage = 0; stage < 5; ++stage) {
            if (stages[stage]) {
                shadow->EnableTexture(stage, true);
            }
        }
        const int userDataSize = envmap || bump ? 4 : 0;
        unsigned int flags = VERTEX_POSITION;
        if (needsNormals) {
            flags |= VERTEX_NORMAL;
        }
        if (vertexColor || vertexAlpha) {
            flags |= VERTEX_COLOR;
        }
        // Models get three bone weights together with the bone index; without the model flag both
        // are left out.
        const int boneWeights = model ? 3 : 0;
        if (model) {
            flags |= VERTEX_BONE_INDEX;
        }
        shadow->SetPixelShaderFactor(Config().overbright);
        shadow->VertexShaderVertexFormat(flags, 1, nullptr, boneWeights, userDataSize);
        shadow->SetVertexShader("vertexlit_and_unlit_generic_vs20", 0);
        // The pixel combination depends on the material alone, so it can be fixed while recording.
        shadow->SetPixelShader(
            "vertexlit_and_unlit_generic_ps20",
            PixelCombination(base, detail, bump, envmap, kVertexLit, mask, Flag(MATERIAL_VAR_BASEALPHAENVMAPMASK),
                             Flag(MATERIAL_VAR_SELFILLUM), Flag(MATERIAL_VAR_NORMALMAPALPHAENVMAPMASK), vertexColor,
                             vertexAlpha));
        Draw();
        return;
    }
    if (!dynamic) {
        return;
    }
    dynamic->ResetTextureStages();
    if (base) {
        BindTexture(0, BASETEXTURE, FRAME);
    }
    if (envmap) {
        BindTexture(1, ENVMAP, ENVMAPFRAME);
    }
    if (detail) {
        BindTexture(2, DETAIL, DETAILFRAME);
    }
    if (bump) {
        if (Config().noBumpInSubstitutes) {
            dynamic->BindFullFrameBuffer(3);  // the standard flat normal map
        } else {
            BindTexture(3, BUMPMAP, BUMPFRAME);
        }
    }
    if (mask) {
        BindTexture(4, ENVMAPMASK, ENVMAPMASKFRAME);
    }
    // Lights, bone count and fog mode can change from draw to draw, so the vertex index is worked
    // out here rather than recorded.
    dynamic->SetVertexShaderIndex(VertexIndex(kVertexLit ? dynamic->ComputeLightCombo() : 0,
                                              dynamic->GetCurrentNumBones(), dynamic->GetSceneFogMode() == 2, bump,
                                              vertexColor, needsNormals || bump || envmap));

    SetVertexTransformConstant(90, BASETEXTURETRANSFORM);
    if (detail) {
        SetVertexTransformConstant(92, BASETEXTURETRANSFORM, DETAILSCALE);
    }
    if (bump) {
        SetVertexTransformConstant(92, BUMPTRANSFORM);
    }
    if (mask) {
        SetVertexTransformConstant(94, ENVMAPMASKTRANSFORM);
    }

    float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // With specular drawing off, the tint stays zero, which removes the environment map without
    // changing the recorded pixel combination.
    if (Config().drawSpecular) {
        ConstantFromParam(ENVMAPTINT, c);
        c[3] = 0.0f;
    }
    SetPixelConstant(0, c);
    SetPixelModulationConstant(1);
    // Contrast and saturation are sent as they are, unlike in the DX8 variant, which scales them
    // first. The array is reused, so each value is sent before the next is read.
    ConstantFromParam(ENVMAPCONTRAST, c);
    SetPixelConstant(2, c);
    ConstantFromParam(ENVMAPSATURATION, c);
    SetPixelConstant(3, c);
    const float overbright = Config().overbright;
    const float c4[4] = {overbright, overbright, overbright, overbright};
    SetPixelConstant(4, c4);
    ConstantFromParam(SELFILLUMTINT, c);
    SetPixelConstant(5, c);
    DefaultFog();
    dynamic->CommitAmbientCubeConstants();
    Draw();
}
