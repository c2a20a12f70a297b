// The parameter records that several built-in shaders share: each shader appends its own copies (a record's index is
// its position in one list), so these are the definitions the copies are made from.
#pragma once

#include <array>
#include <cstddef>

#include "materialshader.h"

// The parameters the fixed-function lit shaders ("VertexLitGeneric_DX7", "EffectGeneric_DX7") begin with, by index.
enum FixedFunctionLitParam : int {
    // Starts right after the standard parameters. The order must match kFixedFunctionLitParams:
    // FFLIT_DETAIL belongs to element 0 and FFLIT_ENVMAPTINT to element 8. Adding or moving an
    // entry on one side only makes later indices name the wrong record.
    FFLIT_DETAIL = NUM_STANDARD_SHADER_PARAMS,
    FFLIT_DETAILSCALE,
    FFLIT_SELFILLUMTINT,
    FFLIT_ENVMAP,
    FFLIT_ENVMAPFRAME,
    FFLIT_ENVMAPMASK,
    FFLIT_ENVMAPMASKFRAME,
    FFLIT_ENVMAPMASKSCALE,
    FFLIT_ENVMAPTINT,
    // Nine past the standard parameters, and the first index free for a shader's own records;
    // "EffectGeneric_DX7" puts "$VALIDZBUFFER" here.
    FFLIT_COUNT,
};

namespace shaderparams {

// Scaling by 1, rotating by 0 and moving by 0 leaves texture coordinates unchanged; the centre of
// .5 .5 starts to matter only when scale or rotation is changed.
inline constexpr const char* kTransformDefault = "center .5 .5 scale 1 1 rotate 0 translate 0 0";

inline constexpr ShaderParamInfo kSelfIllumTint{"$SELFILLUMTINT", "Self-illumination tint", SHADER_PARAM_TYPE_COLOR,
                                                "[1 1 1]", 0};
inline constexpr ShaderParamInfo kDetail{"$DETAIL", "detail texture", SHADER_PARAM_TYPE_TEXTURE, "shadertest/detail", 0};
// Not part of kFixedFunctionLitParams, so it has no FFLIT_ index; a shader that wants it has to
// append it to its own list.
inline constexpr ShaderParamInfo kDetailFrame{"$DETAILFRAME", "frame number for $detail", SHADER_PARAM_TYPE_INTEGER,
                                              "0", 0};
// InitFixedFunctionLitParams sets the same 4 in code for materials that leave the scale undefined,
// so change both together.
inline constexpr ShaderParamInfo kDetailScale{"$DETAILSCALE", "scale of the detail texture", SHADER_PARAM_TYPE_FLOAT,
                                              "4", 0};
inline constexpr ShaderParamInfo kEnvMap{"$ENVMAP", "envmap", SHADER_PARAM_TYPE_TEXTURE, "shadertest/shadertest_env", 0};
inline constexpr ShaderParamInfo kEnvMapFrame{"$ENVMAPFRAME", "envmap frame number", SHADER_PARAM_TYPE_INTEGER, "", 0};
// The same parameter as the fixed-function shaders list it, without its help text.
inline constexpr ShaderParamInfo kEnvMapFrameNoHelp{"$ENVMAPFRAME", "", SHADER_PARAM_TYPE_INTEGER, "", 0};
inline constexpr ShaderParamInfo kEnvMapMask{"$ENVMAPMASK", "envmap mask", SHADER_PARAM_TYPE_TEXTURE,
                                             "shadertest/BaseTimesLightmapPlusMaskedCubicEnvMap_glass", 0};
inline constexpr ShaderParamInfo kEnvMapMaskFrame{"$ENVMAPMASKFRAME", "", SHADER_PARAM_TYPE_INTEGER, "", 0};
inline constexpr ShaderParamInfo kEnvMapMaskScale{"$ENVMAPMASKSCALE", "envmap mask scale", SHADER_PARAM_TYPE_FLOAT, "1",
                                                  0};
inline constexpr ShaderParamInfo kEnvMapMaskTransform{"$ENVMAPMASKTRANSFORM", "$envmapmask texcoord transform",
                                                      SHADER_PARAM_TYPE_MATRIX, kTransformDefault, 0};
inline constexpr ShaderParamInfo kEnvMapTint{"$ENVMAPTINT", "envmap tint", SHADER_PARAM_TYPE_COLOR, "[1 1 1]", 0};
inline constexpr ShaderParamInfo kBumpMap{"$BUMPMAP", "bump map", SHADER_PARAM_TYPE_TEXTURE,
                                          "shadertest/WorldDiffuseBumpMap_bump", 0};
inline constexpr ShaderParamInfo kBumpFrame{"$BUMPFRAME", "frame number for $bumpmap", SHADER_PARAM_TYPE_INTEGER, "0",
                                            0};
inline constexpr ShaderParamInfo kBumpTransform{"$BUMPTRANSFORM", "$bumpmap texcoord transform",
                                                SHADER_PARAM_TYPE_MATRIX, kTransformDefault, 0};
// At 1 a channel of 0.5 becomes 0.25, darkening mid-tones while 0 and 1 stay put. The default 0
// leaves the colour as it is.
inline constexpr ShaderParamInfo kEnvMapContrast{"$ENVMAPCONTRAST", "contrast 0 == normal 1 == color*color",
                                                 SHADER_PARAM_TYPE_FLOAT, "0.0", 0};
// The neutral value here is 1, not 0 as for the contrast: 0 would remove all colour.
inline constexpr ShaderParamInfo kEnvMapSaturation{"$ENVMAPSATURATION", "saturation 0 == greyscale 1 == normal",
                                                   SHADER_PARAM_TYPE_FLOAT, "1.0", 0};

// The position of each record fixes its FFLIT_ index. The size is written out, so an extra record
// without a larger count fails to compile, but too few records would leave empty ones at the end.
inline constexpr std::array<ShaderParamInfo, 9> kFixedFunctionLitParams = {
    kDetail, kDetailScale, kSelfIllumTint, kEnvMap, kEnvMapFrameNoHelp, kEnvMapMask, kEnvMapMaskFrame,
    kEnvMapMaskScale, kEnvMapTint};

// Two runs of records as one (for a shader's own list: shared definitions, then its own).
template <size_t N, size_t M>
constexpr std::array<ShaderParamInfo, N + M> JoinParams(const std::array<ShaderParamInfo, N>& first,
                                                       const std::array<ShaderParamInfo, M>& second) {
    // Value-initialised so that the function can run in constant evaluation, which a constinit
    // list needs. The result holds copies, leaving the shared definitions untouched.
    std::array<ShaderParamInfo, N + M> out{};
    for (size_t i = 0; i < N; ++i) {
        out[i] = first[i];
    }
    for (size_t i = 0; i < M; ++i) {
        // The second run follows the first without a gap: with N = 9 and M = 2 its records land at
        // 9 and 10, where the shader's enum must expect them.
        out[N + i] = second[i];
    }
    return out;
}

}  // namespace shaderparams
