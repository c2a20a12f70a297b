/*
 * Gives the built-in shaders their shared steps for preparing a material's variables and sending
 * shader constants. Variables are looked up through Param, and a missing one means the write is
 * skipped or a neutral value is returned. Defaults and flag bits are filled in first; the texture
 * loaders run later and may clear bits that the loaded image cannot support. While drawing,
 * variables become groups of four floats that go to m_Dynamic.
 */
#include "shader_builtin.h"

#include <algorithm>

#include "materialsystem/imaterialvar.h"
#include "materialsystem/itexture.h"
#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishaderapi.h"
#include "shader_params.h"

bool CBuiltInShader::Defined(int param) const {
    IMaterialVariable* var = Param(param);
    return var && var->IsDefined();
}

void CBuiltInShader::SetFlag(int flag) {
    if (IMaterialVariable* var = Param(FLAGS)) {
        var->SetIntValue(var->GetIntValue() | flag);
    }
}

void CBuiltInShader::ClearFlag(int flag) {
    if (IMaterialVariable* var = Param(FLAGS)) {
        var->SetIntValue(var->GetIntValue() & ~flag);
    }
}

void CBuiltInShader::SetFlagUnlessDefined(int flag) {
    IMaterialVariable* defined = Param(FLAGS_DEFINED);
    // A missing "$flags_defined" counts as nothing defined. If flag holds several bits, one
    // defined bit keeps all of them from being set, so independent bits need separate calls.
    if (!defined || (defined->GetIntValue() & flag) == 0) {
        SetFlag(flag);
    }
}

void CBuiltInShader::SetFlags2(int bits) {
    if (IMaterialVariable* var = Param(FLAGS2)) {
        var->SetIntValue(var->GetIntValue() | bits);
    }
}

void CBuiltInShader::ClearFlags2(int bits) {
    if (IMaterialVariable* var = Param(FLAGS2)) {
        var->SetIntValue(var->GetIntValue() & ~bits);
    }
}

void CBuiltInShader::DefaultInt(int param, int value) {
    IMaterialVariable* var = Param(param);
    if (var && !var->IsDefined()) {
        var->SetIntValue(value);
    }
}

void CBuiltInShader::DefaultFloat(int param, float value) {
    IMaterialVariable* var = Param(param);
    if (var && !var->IsDefined()) {
        var->SetFloatValue(value);
    }
}

void CBuiltInShader::DefaultVec3(int param, float x, float y, float z) {
    IMaterialVariable* var = Param(param);
    if (var && !var->IsDefined()) {
        var->SetVecValue3(x, y, z);
    }
}

int CBuiltInShader::IntParam(int param) const {
    IMaterialVariable* var = Param(param);
    return var ? var->GetIntValue() : 0;
}

bool CBuiltInShader::LoadedTextureIsTranslucent(int param) const {
    IMaterialVariable* var = Param(param);
    // A variable that does not hold a texture yet gives false, so ask only after LoadTexture.
    if (!var || var->GetType() != MATERIAL_VAR_TYPE_TEXTURE) {
        return false;
    }
    ITexture* texture = var->GetTextureValue();
    return texture && texture->IsTranslucent();
}

void CBuiltInShader::LoadBaseTexture(int param) {
    if (!Defined(param)) {
        return;
    }
    LoadTexture(param);
    // Both flags rely on the base texture's alpha. The test has to follow the load, and a variable
    // left without a texture counts as opaque.
    if (!LoadedTextureIsTranslucent(param)) {
        ClearFlag(MATERIAL_VAR_SELFILLUM | MATERIAL_VAR_BASEALPHAENVMAPMASK);
    }
}

void CBuiltInShader::LoadEnvMap(int param) {
    if (!Defined(param)) {
        return;
    }
    if (Flag(MATERIAL_VAR_ENVMAPSPHERE)) {
        LoadTexture(param);
    } else {
        LoadCubeMap(param);
    }
    if (Hardware() && !Hardware()->SupportsCubeMaps()) {
        SetFlag(MATERIAL_VAR_ENVMAPSPHERE);
    }
}

void CBuiltInShader::ConstantFromParam(int param, float* out) const {
    // out must have room for four floats. Zeroing first covers a missing variable and short
    // vectors: (3, 5) gives (3, 5, 0, 0), while a plain 2 gives (2, 2, 2, 2). The clamp keeps a
    // longer vector from writing past out.
    std::fill(out, out + 4, 0.0f);
    IMaterialVariable* var = Param(param);
    if (!var) {
        return;
    }
    if (var->GetType() == MATERIAL_VAR_TYPE_VECTOR) {
        var->GetVecValueN(out, std::clamp(var->VectorSize(), 0, 4));
    } else {
        std::fill(out, out + 4, var->GetFloatValue());
    }
}

void CBuiltInShader::TransformRows(int transformParam, float* rows, int scaleParam) const {
    VMatrix m = IdentityVMatrix();
    IMaterialVariable* transform = Param(transformParam);
    if (transform && transform->GetType() == MATERIAL_VAR_TYPE_MATRIX) {
        m = transform->GetMatrixValue();
    }
    // A single number scales both axes. With scale 4, an identity matrix gives (4, 0, 0, 0) and
    // (0, 4, 0, 0), and a translation of 0.25 becomes 1. rows must hold eight floats.
    float s[2] = {1.0f, 1.0f};
    IMaterialVariable* scale = Param(scaleParam);
    if (scale && scale->IsDefined()) {
        if (scale->GetType() == MATERIAL_VAR_TYPE_VECTOR) {
            scale->GetVecValueN(s, 2);
        } else {
            s[0] = s[1] = scale->GetFloatValue();
        }
    }
    const float out[8] = {s[0] * m.m[0][0], s[1] * m.m[0][1], m.m[0][2], s[0] * m.m[0][3],
                          s[0] * m.m[1][0], s[1] * m.m[1][1], m.m[1][2], s[1] * m.m[1][3]};
    std::copy(out, out + 8, rows);
}

void CBuiltInShader::SetVertexConstant(int first, const float* data, int count) {
    // Without a dynamic interface the call does nothing. count is in registers of four floats, not
    // in floats.
    if (m_Dynamic) {
        m_Dynamic->SetVertexShaderConstant(first, data, count);
    }
}

void CBuiltInShader::SetPixelConstant(int first, const float* data, int count) {
    if (m_Dynamic) {
        m_Dynamic->SetPixelShaderConstant(first, data, count);
    }
}

void CBuiltInShader::SetVertexTransformConstant(int first, int transformParam, int scaleParam) {
    float rows[8];
    TransformRows(transformParam, rows, scaleParam);
    // Eight floats fill two registers, first and first + 1.
    SetVertexConstant(first, rows, 2);
}

void CBuiltInShader::SetPixelModulationConstant(int reg) {
    float color[4];
    ComputeModulationColor(color);
    SetPixelConstant(reg, color);
}

const MaterialSystemConfig& CBuiltInShader::Config() {
    // Callers get a reference, so the fallback must outlive the call. Fetch it again instead of
    // keeping it, since a stored reference to the fallback does not follow a later connection.
    static const MaterialSystemConfig s_None{};
    const MaterialSystemConfig* config = ShaderContext().config;
    return config ? *config : s_None;
}

// Writes through the FFLIT_ indices, so only a shader whose own list begins with
// kFixedFunctionLitParams may call it; in another list the defaults would land on unrelated
// parameters.
void CBuiltInShader::InitFixedFunctionLitParams() {
    SetFlagUnlessDefined(MATERIAL_VAR_MODEL);
    DefaultFloat(FFLIT_ENVMAPMASKSCALE, 1.0f);
    DefaultVec3(FFLIT_ENVMAPTINT, 1.0f, 1.0f, 1.0f);
    DefaultVec3(FFLIT_SELFILLUMTINT, 1.0f, 1.0f, 1.0f);
    DefaultFloat(FFLIT_DETAILSCALE, 4.0f);
    // LoadBaseTexture returns early for an undefined texture and leaves the flags alone, so that
    // case is handled here.
    if (!Defined(BASETEXTURE)) {
        ClearFlag(MATERIAL_VAR_SELFILLUM | MATERIAL_VAR_BASEALPHAENVMAPMASK);
    }
    if (Flag(MATERIAL_VAR_DECAL)) {
        SetFlag(MATERIAL_VAR_NO_FULLBRIGHT);
    }
    SetFlagUnlessDefined(MATERIAL_VAR_SOFTWARESKIN);
    SetFlags2(MATERIAL_VAR2_USES_VERTEX_LIGHTING);
}
