// "VertexLitGeneric_DX8": one pass through shader-model-1 programs chosen by name, or, with a bump map, a diffuse-bump
// pass, a self-illumination pass and an environment-mapped bump pass (additive when the diffuse pass was drawn).
#include "materialsystem/imaterialvar.h"
#include "shader_params.h"
#include "shader_vertexlit.h"
#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishaderapi.h"
#include "shaderapi/ishadershadow.h"

namespace {

// The order must match g_Params entry for entry, since the first entry takes the index right after
// the standard parameters. Insert or move a parameter in both places.
enum : int {
    SELFILLUMTINT = NUM_STANDARD_SHADER_PARAMS,
    DETAIL,
    DETAILSCALE,
    ENVMAP,
    ENVMAPFRAME,
    ENVMAPMASK,
    ENVMAPMASKFRAME,
    ENVMAPMASKSCALE,
    ENVMAPTINT,
    BUMPMAP,
    BUMPFRAME,
    BUMPTRANSFORM,
    ENVMAPCONTRAST,
    ENVMAPSATURATION,
};

using namespace shaderparams;
ShaderParamInfo g_Params[] = {kSelfIllumTint,  kDetail,        kDetailScale, kEnvMap,  kEnvMapFrame,
                              kEnvMapMask,     kEnvMapMaskFrame, kEnvMapMaskScale, kEnvMapTint, kBumpMap,
                              kBumpFrame,      kBumpTransform, kEnvMapContrast, kEnvMapSaturation};

CShaderParamList& Params() {
    static CShaderParamList list;
    return FilledParamList(list, g_Params);
}

// The tangent-space basis the diffuse bump pass lights along.
constexpr float kBumpBasis[3][3] = {
    {0.8164966f, 0.0f, 0.5773503f},
    {-0.4082483f, 0.7071068f, 0.5773503f},
    {-0.4082482f, -0.7071068f, 0.5773503f},
};

// The unlit vertex format of these passes: position, normal and bone index (0x83).
constexpr unsigned int kPassFormat = VERTEX_POSITION | VERTEX_NORMAL | VERTEX_BONE_INDEX;

// Indexed by VertexShaderName: 1 for an environment map, 2 for sphere mapping, 4 for camera space
// and 8 for detail. Even entries have no environment map, so the two mapping bits change nothing
// there. With both mapping bits set, sphere mapping wins, as entries 7 and 15 show.
const char* const kVertexShaders[16] = {
    "VertexLitTexture",        "VertexLitEnvMappedTexture",           "VertexLitTexture",
    "VertexLitEnvMappedTexture_Spheremap", "VertexLitTexture",     "VertexLitEnvMappedTexture_CameraSpace",
    "VertexLitTexture",        "VertexLitEnvMappedTexture_Spheremap", "VertexLitGeneric_Detail",
    "VertexLitGeneric_DetailEnvMap", "VertexLitGeneric_Detail",    "VertexLitGeneric_DetailEnvMapSphere",
    "VertexLitGeneric_Detail", "VertexLitGeneric_DetailEnvMapCameraSpace", "VertexLitGeneric_Detail",
    "VertexLitGeneric_DetailEnvMapSphere",
};

// Indexed by PixelShaderName: 1 for self-illumination, 2 for the base-alpha mask, 4 for a mask
// texture and 8 for detail. The base-alpha bit matters only when it stands without the first and
// third bits: entry 3 repeats entry 1, and entry 6 repeats entry 4.
const char* const kEnvMappedPixelShaders[16] = {
    "VertexLitGeneric_EnvmapV2",
    "VertexLitGeneric_SelfIlluminatedEnvmapV2",
    "VertexLitGeneric_BaseAlphaMaskedEnvmapV2",
    "VertexLitGeneric_SelfIlluminatedEnvmapV2",
    "VertexLitGeneric_MaskedEnvmapV2",
    "VertexLitGeneric_SelfIlluminatedMaskedEnvmapV2",
    "VertexLitGeneric_MaskedEnvmapV2",
    "VertexLitGeneric_SelfIlluminatedMaskedEnvmapV2",
    "VertexLitGeneric_DetailEnvmapV2",
    "VertexLitGeneric_DetailSelfIlluminatedEnvmapV2",
    "VertexLitGeneric_DetailBaseAlphaMaskedEnvmapV2",
    "VertexLitGeneric_DetailSelfIlluminatedEnvmapV2",
    "VertexLitGeneric_DetailMaskedEnvmapV2",
    "VertexLitGeneric_DetailSelfIlluminatedMaskedEnvmapV2",
    "VertexLitGeneric_DetailMaskedEnvmapV2",
    "VertexLitGeneric_DetailSelfIlluminatedMaskedEnvmapV2",
};

// Indexed by the diffuse bump pass: 1 for a translucent base, 2 for having a base texture and 4
// for an overbright factor of one.
const char* const kDiffuseBumpPixelShaders[8] = {
    "VertexLitGeneric_DiffBumpLightingOnly_Overbright2",
    "VertexLitGeneric_DiffBumpLightingOnly_Overbright2_Translucent",
    "VertexLitGeneric_DiffBumpTimesBase_Overbright2",
    "VertexLitGeneric_DiffBumpTimesBase_Overbright2_Translucent",
    "VertexLitGeneric_DiffBumpLightingOnly_Overbright1",
    "VertexLitGeneric_DiffBumpLightingOnly_Overbright1_Translucent",
    "VertexLitGeneric_DiffBumpTimesBase_Overbright1",
    "VertexLitGeneric_DiffBumpTimesBase_Overbright1_Translucent",
};

// The contrast and saturation constants of the env-mapped bump pass are sent as 0.992 x + 0.0078.
void ScaleForPixelShader(float* c) {
    // All four components are changed in place, so 0 becomes 0.0078 and 1 becomes 0.9998. Call it
    // once on freshly read values; a second call would scale them again.
    for (int i = 0; i < 4; ++i) {
        c[i] = 0.992f * c[i] + 0.0078f;
    }
}

}  // namespace

// The last value is false because the diffuse bump pass sets the bumped-model flag itself while it
// records.
CVertexLitGenericDX8Shader::CVertexLitGenericDX8Shader()
    : CVertexLitVariantShader(Params(), {DETAIL, BUMPMAP, ENVMAP, ENVMAPMASK, false}) {}

// With false, a capability level below 90 is no reason to leave this variant; only the
// lowest-level switch or missing pixel shaders are.
const char* CVertexLitGenericDX8Shader::GetFallbackShader(IMaterialVariable**) {
    return FallbackForHardware(false);
}

void CVertexLitGenericDX8Shader::OnInitShaderParams(IMaterialVariable**, const char*) {
    SetFlagUnlessDefined(MATERIAL_VAR_MODEL);
    DefaultFloat(ENVMAPMASKSCALE, 1.0f);
    DefaultInt(ENVMAPMASKFRAME, 0);
    DefaultVec3(ENVMAPTINT, 1.0f, 1.0f, 1.0f);
    DefaultVec3(SELFILLUMTINT, 1.0f, 1.0f, 1.0f);
    DefaultFloat(DETAILSCALE, 4.0f);
    DefaultFloat(ENVMAPCONTRAST, 0.0f);
    DefaultFloat(ENVMAPSATURATION, 1.0f);
    DefaultInt(ENVMAPFRAME, 0);
    DefaultInt(BUMPFRAME, 0);
    const bool base = Defined(BASETEXTURE);
    // Both flags read the base texture's alpha, which does not exist without a base texture.
    if (!base) {
        ClearFlag(MATERIAL_VAR_SELFILLUM | MATERIAL_VAR_BASEALPHAENVMAPMASK);
    }
    if (Flag(MATERIAL_VAR_DECAL)) {
        SetFlag(MATERIAL_VAR_NO_FULLBRIGHT);
    }
    const bool bumpSwitch = Config().useBumpmaps;
    const bool bump = Defined(BUMPMAP);
    // Given a bump map, this reduces to having a base texture or lacking an environment map. That
    // is the case in which OnDrawElements draws the diffuse bump pass, so the two conditions
    // should change together.
    if (!Flag(MATERIAL_VAR_SOFTWARESKIN) && bumpSwitch && ((base && bump) || (bump && !Defined(ENVMAP)))) {
        SetFlag(MATERIAL_VAR_SOFTWARESKIN);
    }
    if (bumpSwitch && bump) {
        SetFlags2(MATERIAL_VAR2_BIT6);
    }
    SetFlags2(MATERIAL_VAR2_USES_VERTEX_LIGHTING);
    if (!Defined(DETAIL) && !bump) {
        SetFlags2(MATERIAL_VAR2_NO_DETAIL_OR_BUMP);
    }
}

// Runs for recording and for drawing alike; each pass method tells the two apart itself. The
// choice of passes therefore has to come out the same both times, or the recorded passes and the
// drawn ones would not line up.
void CVertexLitGenericDX8Shader::OnDrawElements(IMaterialVariable**, IShadowState*, IShaderAPI*) {
    if (!(Config().useBumpmaps && Defined(BUMPMAP))) {
        DrawSinglePass();
        return;
    }
    // At this point a bump map is certain. With base and environment map, the diffuse pass is
    // drawn and the environment pass is added to it; with an environment map but no base, the
    // environment pass stands alone; with no environment map, only the diffuse pass and any
    // self-illumination remain.
    const bool diffuse = (Defined(BASETEXTURE) && Defined(BUMPMAP)) || !Defined(ENVMAP);
    if (diffuse) {
        DrawDiffuseBumpPass();
    }
    if (Flag(MATERIAL_VAR_SELFILLUM)) {
        DrawSelfIllumPass();
    }
    if (Defined(ENVMAP)) {
        DrawEnvMappedBumpPass(diffuse);
    }
}

const char* CVertexLitGenericDX8Shader::VertexShaderName() const {
    // Each test counts as 0 or 1. An environment map in camera space with detail gives 1 + 4 + 8 =
    // 13, "VertexLitGeneric_DetailEnvMapCameraSpace".
    const int index = Defined(ENVMAP) * 1 + Flag(MATERIAL_VAR_ENVMAPSPHERE) * 2 +
                      Flag(MATERIAL_VAR_ENVMAPCAMERASPACE) * 4 + Defined(DETAIL) * 8;
    return kVertexShaders[index];
}

const char* CVertexLitGenericDX8Shader::PixelShaderName() const {
    const bool base = Defined(BASETEXTURE);
    const bool envmap = Defined(ENVMAP);
    const bool detail = Defined(DETAIL);
    const bool mask = Defined(ENVMAPMASK);
    const bool selfIllum = Flag(MATERIAL_VAR_SELFILLUM);
    // The table covers only the case with both base and environment map; the other cases are told
    // apart below. Without a base texture, an environment map takes precedence over detail, so
    // detail does not affect that name.
    if (base && envmap) {
        return kEnvMappedPixelShaders[selfIllum * 1 + Flag(MATERIAL_VAR_BASEALPHAENVMAPMASK) * 2 + mask * 4 +
                                      detail * 8];
    }
    if (base) {
        if (selfIllum) {
            return detail ? "VertexLitGeneric_DetailSelfIlluminated" : "VertexLitGeneric_SelfIlluminated";
        }
        return detail ? "VertexLitGeneric_Detail" : "VertexLitGeneric";
    }
    if (envmap) {
        return mask ? "VertexLitGeneric_MaskedEnvmapNoTexture" : "VertexLitGeneric_EnvmapNoTexture";
    }
    return detail ? "VertexLitGeneric_DetailNoTexture" : "VertexLitGeneric_NoTexture";
}

// The first half records state and names the programs; the second binds textures and sends
// constants for them. A stage or option changed in one half needs its counterpart in the other.
void CVertexLitGenericDX8Shader::DrawSinglePass() {
    const bool base = Defined(BASETEXTURE);
    const bool envmap = Defined(ENVMAP);
    const bool detail = Defined(DETAIL);
    const bool mask = Defined(ENVMAPMASK);
    const bool baseAlphaMask = Flag(MATERIAL_VAR_BASEALPHAENVMAPMASK);
    const bool overbright = !Flag(MATERIAL_VAR_NOOVERBRIGHT);
    if (IsSnapshotting()) {
        m_Shadow->EnableTexture(0, true);
        if (overbright) {
            m_Shadow->SetPixelShaderFactor(Config().overbright);
        }
        m_Shadow->EnableAlphaTest(Flag(MATERIAL_VAR_ALPHATEST));
        if (envmap) {
            m_Shadow->EnableTexture(1, true);
            // Stage 2 holds the environment-map mask, whether it comes from its own texture or
            // from the base texture's alpha.
            if (mask || baseAlphaMask) {
                m_Shadow->EnableTexture(2, true);
            }
        }
        // Without a base texture, the mask is the texture handed over for the blending decision,
        // and the second argument tells the helper which kind it is.
        SetBlendingShadowState(base ? int(BASETEXTURE) : int(ENVMAPMASK), base);
        if (detail) {
            m_Shadow->EnableTexture(3, true);
        }
        m_Shadow->VertexShaderVertexFormat(kPassFormat, 1, nullptr, 3, 0);
        m_Shadow->SetVertexShader(VertexShaderName(), 0);
        m_Shadow->SetPixelShader(PixelShaderName(), 0);
        Draw();
        return;
    }
    if (!m_Dynamic) {
        return;
    }
    if (base) {
        BindTexture(0, BASETEXTURE, FRAME);
        SetVertexTransformConstant(90, BASETEXTURETRANSFORM);
    }
    if (envmap) {
        BindTexture(1, ENVMAP, ENVMAPFRAME);
    }
    if (mask || baseAlphaMask) {
        // A mask texture wins over the base-alpha flag, in line with the pixel program table.
        // Otherwise the base texture is bound a second time, so the program finds its mask on
        // stage 2 in both cases.
        if (mask) {
            BindTexture(2, ENVMAPMASK, ENVMAPMASKFRAME);
        } else {
            BindTexture(2, BASETEXTURE, FRAME);
        }
        SetVertexTransformConstant(92, BASETEXTURETRANSFORM, ENVMAPMASKSCALE);
    }
    // Only the sphere and camera-space vertex programs need the view matrix.
    if (Flag(MATERIAL_VAR_ENVMAPSPHERE) || Flag(MATERIAL_VAR_ENVMAPCAMERASPACE)) {
        float view[16] = {};
        m_Dynamic->GetMatrix(0, view);
        // The first three rows of the transposed view matrix.
        float rows[12];
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                // Swapping the indices does the transposing: row 1, column 2 writes rows[6] from
                // view[9]. The fourth row is left out, so three constants, 17 to 19, are enough.
                rows[r * 4 + c] = view[c * 4 + r];
            }
        }
        SetVertexConstant(17, rows, 3);
    }
    // With specular drawing off, the tint stays at zero and the environment map is multiplied
    // away, without the need for another program.
    float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (Config().drawSpecular) {
        ConstantFromParam(ENVMAPTINT, c);
        c[3] = 0.0f;
    }
    SetPixelConstant(2, c);
    if (detail) {
        BindTexture(3, DETAIL, FRAME);
        SetVertexTransformConstant(94, BASETEXTURETRANSFORM, DETAILSCALE);
    }
    m_Dynamic->CommitAmbientCubeConstants();
    SetPixelModulationConstant(3);
    if (overbright) {
        // Half the factor is sent, so an overbright of 2 arrives as 1.0.
        const float half = Config().overbright * 0.5f;
        const float c0[4] = {half, half, half, half};
        SetPixelConstant(0, c0);
    }
    ConstantFromParam(SELFILLUMTINT, c);
    SetPixelConstant(1, c);
    DefaultFog();
    Draw();
}

// Lights the bump map along three basis directions and multiplies by the base texture if there is
// one. It is the first of the bump passes, so it sets its blending from the base texture rather
// than adding to an earlier pass.
void CVertexLitGenericDX8Shader::DrawDiffuseBumpPass() {
    const bool base = Defined(BASETEXTURE);
    if (IsSnapshotting()) {
        // The flag is set while recording, since the shared instance initialisation does not set
        // it for this variant.
        SetFlags2(MATERIAL_VAR2_DIFFUSE_BUMPED_MODEL);
        m_Shadow->EnableTexture(0, true);
        m_Shadow->EnableTexture(1, true);
        const bool overbright = !Flag(MATERIAL_VAR_NOOVERBRIGHT);
        if (overbright) {
            m_Shadow->SetPixelShaderFactor(Config().overbright);
        }
        SetBlendingShadowState(BASETEXTURE, true);
        // The final 4 asks for four components of user data per vertex, which the single pass does
        // without.
        m_Shadow->VertexShaderVertexFormat(kPassFormat, 1, nullptr, 3, 4);
        m_Shadow->SetVertexShader("VertexLitGeneric_DiffBumpTimesBase", 0);
        // An opaque base with an overbright of 2 gives 2, "DiffBumpTimesBase_Overbright2"; a
        // translucent base with a factor of exactly 1 gives 2 + 1 + 4 = 7. A factor other than 1
        // selects the Overbright2 programs, unless the material turns overbright off.
        const int index = (base ? 2 : 0) + (TextureIsTranslucent(BASETEXTURE, true) ? 1 : 0) +
                          (!overbright || Config().overbright == 1.0f ? 4 : 0);
        m_Shadow->SetPixelShader(kDiffuseBumpPixelShaders[index], 0);
        Draw();
        return;
    }
    if (!m_Dynamic) {
        return;
    }
    if (base) {
        BindTexture(0, BASETEXTURE, FRAME);
    }
    BindTexture(1, BUMPMAP, BUMPFRAME);
    m_Dynamic->CommitAmbientCubeConstants();
    float transposed[12];
    float vectors[12];
    // Fills both layouts in one loop. Row 0 of vectors is the first basis vector, while row 0 of
    // transposed collects the three x components: 0.816, -0.408, -0.408. The fourth element pads
    // each row to a whole constant register.
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 3; ++k) {
            transposed[i * 4 + k] = kBumpBasis[k][i];
            vectors[i * 4 + k] = kBumpBasis[i][k];
        }
        transposed[i * 4 + 3] = 0.0f;
        vectors[i * 4 + 3] = 0.0f;
    }
    // Three registers each: the vertex program gets 90 to 92 transposed and 93 to 95 by vector.
    // The pixel program gets the vectors in 0 to 2, which is why the modulation colour goes in 3.
    SetVertexConstant(90, transposed, 3);
    SetVertexConstant(93, vectors, 3);
    SetPixelConstant(0, vectors, 3);
    SetPixelModulationConstant(3);
    Draw();
}

void CVertexLitGenericDX8Shader::DrawSelfIllumPass() {
    if (IsSnapshotting()) {
        // Another pass may have been recorded just before, so this one starts from the initial
        // state and sets only what it needs.
        SetInitialShadowState();
        m_Shadow->EnableTexture(0, true);
        // The pass lies over surfaces already drawn at the same depth, so it blends and leaves the
        // depth buffer alone.
        m_Shadow->EnableDepthWrites(false);
        m_Shadow->EnableBlending(true);
        m_Shadow->BlendFunc(4, 5);
        m_Shadow->VertexShaderVertexFormat(VERTEX_POSITION | VERTEX_BONE_INDEX, 1, nullptr, 3, 0);
        m_Shadow->SetVertexShader("VertexLitGeneric_SelfIllumOnly", 0);
        m_Shadow->SetPixelShader("VertexLitGeneric_SelfIllumOnly", 0);
        Draw();
        return;
    }
    if (!m_Dynamic) {
        return;
    }
    m_Dynamic->ResetTextureStages();
    float c[4];
    ConstantFromParam(SELFILLUMTINT, c);
    // The tint supplies only the colour; the fourth component is overwritten with the material's
    // alpha, so this must follow ConstantFromParam.
    c[3] = m_Params[ALPHA]->GetFloatValue();
    SetPixelConstant(0, c);
    Draw();
}

// Draws the environment map as bent by the bump map, without lighting. The argument says whether
// the diffuse pass lies underneath: if so the result is added, otherwise it replaces what is
// there.
void CVertexLitGenericDX8Shader::DrawEnvMappedBumpPass(bool additive) {
    // Read in both halves, because pixel shader 1.4 adds a normalization cube map on stage 4 that
    // must be enabled while recording and bound while drawing.
    const bool ps14 = Hardware() && Hardware()->SupportsPixelShaders_1_4();
    const bool normalAlphaMask = Flag(MATERIAL_VAR_NORMALMAPALPHAENVMAPMASK);
    if (IsSnapshotting()) {
        SetInitialShadowState();
        m_Shadow->EnableTexture(0, true);
        m_Shadow->EnableTexture(3, true);
        if (ps14) {
            m_Shadow->EnableTexture(4, true);
        }
        m_Shadow->EnableAlphaTest(false);
        if (additive) {
            m_Shadow->EnableBlending(true);
            m_Shadow->BlendFunc(1, 1);
            // The -1 says that no texture takes part in the blending decision, here and in the
            // opaque branch.
            SetAdditiveBlendingShadowState(-1, true);
        } else {
            m_Shadow->EnableBlending(false);
            SetDefaultBlendingShadowState(-1, true);
        }
        m_Shadow->VertexShaderVertexFormat(kPassFormat, 1, nullptr, 0, 4);
        if (ps14) {
            m_Shadow->SetVertexShader("VertexLitGeneric_EnvmappedBumpmap_NoLighting_ps14", 0);
            m_Shadow->SetPixelShader(normalAlphaMask ? "VertexLitGeneric_EnvmappedBumpmapV2_MultByAlpha_ps14"
                                                     : "VertexLitGeneric_EnvmappedBumpmapV2_ps14",
                                     0);
        } else {
            m_Shadow->SetVertexShader("VertexLitGeneric_EnvmappedBumpmap_NoLighting", 0);
            m_Shadow->SetPixelShader(normalAlphaMask ? "VertexLitGeneric_EnvmappedBumpmapV2_MultByAlpha"
                                                     : "VertexLitGeneric_EnvmappedBumpmapV2",
                                     0);
        }
        Draw();
        return;
    }
    if (!m_Dynamic) {
        return;
    }
    m_Dynamic->ResetTextureStages();
    BindTexture(0, BUMPMAP, BUMPFRAME);
    BindTexture(3, ENVMAP, ENVMAPFRAME);
    if (ps14) {
        m_Dynamic->BindNormalizationCubeMap(4);
    }
    float c[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    if (Config().drawSpecular) {
        ConstantFromParam(ENVMAPTINT, c);
        // Drawn over nothing, the pass takes its alpha from the tint's first component.
        c[3] = additive ? 0.0f : m_Params[ENVMAPTINT]->GetFloatValue();
    }
    SetPixelConstant(0, c);
    // One array is reused, so each constant must be read, scaled and sent before the next is read.
    // The defaults, contrast 0 and saturation 1, go out as 0.0078 and 0.9998.
    ConstantFromParam(ENVMAPCONTRAST, c);
    ScaleForPixelShader(c);
    SetPixelConstant(1, c);
    ConstantFromParam(ENVMAPSATURATION, c);
    ScaleForPixelShader(c);
    SetPixelConstant(2, c);
    // These are the Rec. 601 luma weights. They add up to 1, so a grey keeps its brightness when
    // reduced to luminance.
    const float luminance[4] = {0.299f, 0.587f, 0.114f, 0.0f};
    SetPixelConstant(3, luminance);
    // When the pass is added to the diffuse one, it has to fade to black, or the fog colour would
    // be counted twice.
    FogToBlack();
    SetVertexTransformConstant(94, BUMPTRANSFORM);
    Draw();
}
