// CBuiltInShader: what the library's own shaders share on top of CMaterialShader: their parameter lists (filled once,
// on first use), flag and default-value helpers for parameter initialisation, and the shader-constant forms the
// programmable passes send. Rendering thread only.
#pragma once

#include <cstddef>

#include "materialshader.h"
#include "materialsystem/imaterialsystem.h"

class IHardwareConfig;

// A shader's own parameter list holding the records of params (an array of records), in order; filled the first
// time it is asked for.
template <typename Records>
CShaderParamList& FilledParamList(CShaderParamList& list, Records& params) {
    if (list.Count() == 0) {
        for (ShaderParamInfo& p : params) {
            list.Add(&p);
        }
    }
    return list;
}

class CBuiltInShader : public CMaterialShader {
public:
    using CMaterialShader::CMaterialShader;

protected:
    // The parameter exists and holds a value.
    bool Defined(int param) const;
    bool Flag(int flag) const { return IsFlagSet(m_Params, flag); }
    void SetFlag(int flag);
    void ClearFlag(int flag);
    // "$flags" bits set unless the material file defined them ("$flags_defined").
    void SetFlagUnlessDefined(int flag);
    void SetFlags2(int bits);
    void ClearFlags2(int bits);
    // Values given to parameters the material left undefined.
    void DefaultInt(int param, int value);
    void DefaultFloat(int param, float value);
    void DefaultVec3(int param, float x, float y, float z);
    // The parameter as an integer (0 when it is missing).
    int IntParam(int param) const;
    // Loads a texture, and clears "$selfillum" and "$basealphaenvmapmask" when it has no alpha.
    void LoadBaseTexture(int param);
    // The texture's own translucency (false without a texture).
    bool LoadedTextureIsTranslucent(int param) const;
    // Loads an environment map: as a plain texture for a sphere map, else as a cube map; hardware without cube maps
    // turns it into a sphere map for the next loads.
    void LoadEnvMap(int param);

    // A constant from a variable: a vector as it is (unused components 0), anything else repeated four times.
    void ConstantFromParam(int param, float* out) const;
    // Rows 0 and 1 of a matrix variable (identity rows for any other type), optionally scaled by a scale parameter:
    // (sx M00, sy M01, M02, sx M03), (sx M10, sy M11, M12, sy M13).
    void TransformRows(int transformParam, float* rows, int scaleParam = -1) const;
    void SetVertexConstant(int first, const float* data, int count = 1);
    void SetPixelConstant(int first, const float* data, int count = 1);
    void SetVertexTransformConstant(int first, int transformParam, int scaleParam = -1);
    // The draw-phase modulation colour (ComputeModulationColor) as pixel constant reg.
    void SetPixelModulationConstant(int reg);

    // "VertexLitGeneric_DX7" and "EffectGeneric_DX7": model and software skinning unless the file says otherwise,
    // the defaults of their tints and scales, and vertex lighting.
    void InitFixedFunctionLitParams();

    static IHardwareConfig* Hardware() { return ShaderContext().hardwareConfig; }
    // The configuration (a zero record before the library connects).
    static const MaterialSystemConfig& Config();
};
