/*
 * Gives concrete shaders their common base: a parameter table shared by each of them, entry points
 * that set up a call, and helpers that turn material flags and parameters into render state. An
 * entry point stores its arguments in members, runs the derived shader's hook and clears the
 * members again, so the helpers work on the material of the running call. DrawElements serves two
 * phases: with a shadow state a pass is recorded as a snapshot, without one it is drawn through
 * the dynamic API. Blending and texture switches belong to the first phase; matrices, colours, fog
 * and texture binds belong to the second. Draw closes a pass in either phase.
 */
#include "materialshader.h"

#include <algorithm>

#include "ishaderdriver.h"
#include "materialsystem/imaterialvar.h"
#include "materialsystem/itexture.h"
#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishaderapi.h"
#include "shaderapi/ishadershadow.h"
#include "shaderlib.h"

namespace {

// Rows are looked up by position, so their order must follow the index constants in the last
// column. A row moved without its constant would make the getters describe a different parameter
// from the one params[index] holds.
const ShaderParamInfo g_StandardParams[NUM_STANDARD_SHADER_PARAMS] = {
    {"$flags", "flags", SHADER_PARAM_TYPE_INTEGER, "0", FLAGS},
    {"$flags_defined", "flags_defined", SHADER_PARAM_TYPE_INTEGER, "0", FLAGS_DEFINED},
    {"$flags2", "flags2", SHADER_PARAM_TYPE_INTEGER, "0", FLAGS2},
    {"$flags_defined2", "flags2_defined", SHADER_PARAM_TYPE_INTEGER, "0", FLAGS_DEFINED2},
    {"$color", "color", SHADER_PARAM_TYPE_COLOR, "[1 1 1]", COLOR},
    {"$alpha", "alpha", SHADER_PARAM_TYPE_FLOAT, "1.0", ALPHA},
    {"$basetexture", "Base Texture (albedo)", SHADER_PARAM_TYPE_TEXTURE, "shadertest/BaseTexture", BASETEXTURE},
    {"$frame", "Animation Frame", SHADER_PARAM_TYPE_INTEGER, "0", FRAME},
    {"$basetexturetransform", "Base Texture Texcoord Transform", SHADER_PARAM_TYPE_MATRIX,
     "center .5 .5 scale 1 1 rotate 0 translate 0 0", BASETEXTURETRANSFORM},
};

// A colour parameter: a vector's first three components, or any other value repeated.
void ReadColor(IMaterialVariable* var, float* rgb) {
    // The vector branch copies three floats straight from the variable's storage, so the vector
    // needs at least three components. A plain value such as 0.5 becomes 0.5 0.5 0.5.
    if (var->GetType() == MATERIAL_VAR_TYPE_VECTOR) {
        const float* v = var->GetVecValuePtr();
        std::copy(v, v + 3, rgb);
    } else {
        std::fill(rgb, rgb + 3, var->GetFloatValue());
    }
}

}  // namespace

// There is no range check, so the caller must pass 0 to 8; ParamInfo is the lookup that tolerates
// other values.
const ShaderParamInfo& StandardShaderParam(int index) {
    return g_StandardParams[index];
}

// The index is taken before the append, while Count() still equals the new position: the first
// record gets 9, the second 10. The list keeps the pointer, so the record must outlive it, and
// adding one record to two lists would overwrite its index.
void CShaderParamList::Add(ShaderParamInfo* param) {
    param->index = NUM_STANDARD_SHADER_PARAMS + m_Params.Count();
    m_Params.AddToTail(param);
}

// A function-local static is built on the first call, so shaders constructed as static objects can
// reach it whatever the initialisation order. Its pointers start null, which is why the readers
// here test them before use.
ShaderLibraryContext& ShaderContext() {
    static ShaderLibraryContext context;
    return context;
}

// The list is held by reference: it must outlive the shader, and parameters added to it later
// still count. The derived part is not yet built when AddShader receives the pointer, so a virtual
// call at that moment would not reach a derived override.
CMaterialShader::CMaterialShader(CShaderParamList& params) : m_OwnParams(params) {
    GetShaderLibrary()->AddShader(this);
}

const char* CMaterialShader::GetFallbackShader(IMaterialVariable**) {
    return nullptr;
}

int CMaterialShader::GetNumParams() {
    return NUM_STANDARD_SHADER_PARAMS + m_OwnParams.Count();
}

// m_Params is set just for the hook, so Param() and the flag tests work inside it. m_Loader stays
// null here, so the texture loading helpers do nothing at this stage.
void CMaterialShader::InitShaderParams(IMaterialVariable** params, const char* materialName) {
    m_Params = params;
    OnInitShaderParams(params, materialName);
    m_Params = nullptr;
}

void CMaterialShader::OnInitShaderParams(IMaterialVariable**, const char*) {}

// Both members must be set before the hook, because LoadTexture, LoadBumpMap and LoadCubeMap read
// them. They are cleared afterwards so no later call uses stale pointers; a nested call on the
// same shader would therefore strip the outer one of its state.
void CMaterialShader::InitShaderInstance(IMaterialVariable** params, IShaderDriver* loader, const char* materialName) {
    m_Params = params;
    m_Loader = loader;
    OnInitShaderInstance(params, loader, materialName);
    m_Params = nullptr;
    m_Loader = nullptr;
}

// A non-null shadow selects the snapshot phase, since IsSnapshotting tests just that pointer.
// Modulation carries bit 1 for colour and bit 2 for alpha, so 3 means both. The same shader object
// serves many materials, hence the full reset at the end.
void CMaterialShader::DrawElements(IMaterialVariable** params, int modulation, IShadowState* shadow,
                                   IShaderAPI* dynamic) {
    m_Params = params;
    m_Shadow = shadow;
    m_Dynamic = dynamic;
    m_Modulation = modulation;
    m_MeshBuilder = dynamic ? dynamic->GetMeshBuilder() : nullptr;
    // The flag-driven defaults go in before the hook, so whatever the shader sets for its first
    // pass overrides them.
    if (shadow) {
        SetInitialShadowState();
    }
    OnDrawElements(params, shadow, dynamic);
    m_Params = nullptr;
    m_Shadow = nullptr;
    m_Dynamic = nullptr;
    m_Modulation = 0;
    m_MeshBuilder = nullptr;
}

void CMaterialShader::SetInitialShadowState() {
    // The reset must come first, because the lines below record only departures from the default
    // state.
    m_Shadow->SetDefaultState();
    if (IsFlagSet(m_Params, MATERIAL_VAR_IGNOREZ)) {
        m_Shadow->EnableDepthTest(false);
        m_Shadow->EnableDepthWrites(false);
    }
    // A decal lies on another surface: the offset keeps the two from fighting in depth, and
    // without depth writes it leaves the surface's own depth in place.
    if (IsFlagSet(m_Params, MATERIAL_VAR_DECAL)) {
        m_Shadow->EnablePolyOffset(true);
        m_Shadow->EnableDepthWrites(false);
    }
    IHardwareConfig* hardware = ShaderContext().hardwareConfig;
    // The hardware object may not be connected yet, so it is tested first. Blending vertices needs
    // at least two matrices, hence the comparison with 1.
    if (IsFlagSet(m_Params, MATERIAL_VAR_MODEL) && hardware && hardware->MaxBlendMatrices() > 1) {
        m_Shadow->EnableVertexBlend(true);
    }
    if (IsFlagSet(m_Params, MATERIAL_VAR_NOCULL)) {
        m_Shadow->EnableCulling(false);
    }
    if (IsFlagSet(m_Params, MATERIAL_VAR_ZNEARER)) {
        m_Shadow->DepthFunc(1);
    }
}

// An index of -1 gives false, because Param returns null for it.
bool CMaterialShader::IsParamDefined(int param) const {
    IMaterialVariable* var = Param(param);
    return var && var->IsDefined();
}

// Maps one continuous index range onto two stores: 0 to 8 read the standard table, 9 reads the
// shader's own record 0, 10 its record 1. The four getters below rely on null for an index out of
// range.
const ShaderParamInfo* CMaterialShader::ParamInfo(int index) {
    if (index < 0 || index >= GetNumParams()) {
        return nullptr;
    }
    return index < NUM_STANDARD_SHADER_PARAMS ? &g_StandardParams[index]
                                              : m_OwnParams.Get(index - NUM_STANDARD_SHADER_PARAMS);
}

const char* CMaterialShader::GetParamName(int index) {
    const ShaderParamInfo* info = ParamInfo(index);
    return info ? info->name : nullptr;
}

const char* CMaterialShader::GetParamHelp(int index) {
    const ShaderParamInfo* info = ParamInfo(index);
    return info ? info->help : nullptr;
}

// A type has no null, so an index out of range answers with the no-default type instead.
ShaderParamType CMaterialShader::GetParamType(int index) {
    const ShaderParamInfo* info = ParamInfo(index);
    return info ? info->type : SHADER_PARAM_TYPE_NO_DEFAULT;
}

const char* CMaterialShader::GetParamDefault(int index) {
    const ShaderParamInfo* info = ParamInfo(index);
    return info ? info->defaultValue : nullptr;
}

// With several flags joined in the mask, one set bit is enough for true; TextureIsTranslucent uses
// it that way. Missing params or a missing flags variable count as no flag set.
bool CMaterialShader::IsFlagSet(IMaterialVariable** params, int flag) {
    return params && params[FLAGS] && (params[FLAGS]->GetIntValue() & flag) != 0;
}

// Works from the params argument alone, so it can also be used outside a draw call. An alpha of
// 1.5 gives 1 and -0.2 gives 0.
float CMaterialShader::GetAlpha(IMaterialVariable** params) {
    if (!params || IsFlagSet(params, MATERIAL_VAR_NOALPHAMOD) || !params[ALPHA]) {
        return 1.0f;
    }
    return std::clamp(params[ALPHA]->GetFloatValue(), 0.0f, 1.0f);
}

// Builds the bits that IsColorModulating and IsAlphaModulating later test. Alpha 0.5 with colour
// [1 0.5 1] gives 2 | 1 = 3. Colour components above 1 do not count as modulation, and
// "$noalphamod" keeps bit 2 clear because GetAlpha then returns 1.
int CMaterialShader::ComputeModulationFlags(IMaterialVariable** params) {
    int result = GetAlpha(params) < 1.0f ? 2 : 0;
    if (params && params[COLOR]) {
        float rgb[3];
        ReadColor(params[COLOR], rgb);
        if (rgb[0] < 1.0f || rgb[1] < 1.0f || rgb[2] < 1.0f) {
            result |= 1;
        }
    }
    return result;
}

bool CMaterialShader::QueryParams(IMaterialVariable**) {
    return false;
}

// Does nothing for index -1, an undefined parameter, or a call made outside InitShaderInstance, so
// shaders can call it for optional textures without testing first.
void CMaterialShader::LoadTexture(int param) {
    IMaterialVariable* var = Param(param);
    if (var && var->IsDefined() && m_Loader) {
        m_Loader->LoadTexture(var);
    }
}

void CMaterialShader::LoadBumpMap(int param) {
    IMaterialVariable* var = Param(param);
    if (var && var->IsDefined() && m_Loader) {
        m_Loader->LoadBumpMap(var);
    }
}

// Unlike the other two loaders, this one also hands over the whole parameter array.
void CMaterialShader::LoadCubeMap(int param) {
    IMaterialVariable* var = Param(param);
    if (var && var->IsDefined() && m_Loader) {
        m_Loader->LoadCubeMap(m_Params, var);
    }
}

// Without a texture parameter the stage keeps whatever was bound before; it is not cleared.
void CMaterialShader::BindTexture(int stage, int textureParam, int frameParam) {
    IMaterialVariable* texture = Param(textureParam);
    if (!texture) {
        return;
    }
    IMaterialVariable* frame = Param(frameParam);
    BindTextureDirect(stage, texture->GetTextureValue(), frame ? frame->GetIntValue() : 0);
}

void CMaterialShader::BindTextureDirect(int stage, ITexture* texture, int frame) {
    if (ShaderContext().passHelper) {
        ShaderContext().passHelper->BindTexture(stage, texture, frame);
    }
}

// For a base texture the material's flags decide first, and the texture itself is asked only if
// they allow it. Other textures, such as an environment map mask, are judged by the texture alone.
bool CMaterialShader::TextureIsTranslucent(int param, bool isBaseTexture) {
    IMaterialVariable* var = Param(param);
    if (!var || var->GetType() != MATERIAL_VAR_TYPE_TEXTURE) {
        return false;
    }
    // The opaque group wins over the translucent one: a material with both "translucent" and
    // "selfillum" flags gets false. With neither translucent nor alpha test set, an alpha channel
    // in the base texture does not make the pass see-through.
    if (isBaseTexture) {
        if (IsFlagSet(m_Params,
                      MATERIAL_VAR_OPAQUETEXTURE | MATERIAL_VAR_SELFILLUM | MATERIAL_VAR_BASEALPHAENVMAPMASK)) {
            return false;
        }
        if (!IsFlagSet(m_Params, MATERIAL_VAR_TRANSLUCENT | MATERIAL_VAR_ALPHATEST)) {
            return false;
        }
    }
    ITexture* texture = var->GetTextureValue();
    return texture && texture->IsTranslucent();
}

// Alpha testing overrides a translucent texture, but not alpha modulation or vertex alpha. The
// answer depends on m_Params and m_Modulation, so it is meaningful only while DrawElements runs.
bool CMaterialShader::IsOpaquePass(int textureParam, bool isBaseTexture) {
    return !IsAlphaModulating() && !IsFlagSet(m_Params, MATERIAL_VAR_VERTEXALPHA) &&
           (!TextureIsTranslucent(textureParam, isBaseTexture) || IsFlagSet(m_Params, MATERIAL_VAR_ALPHATEST));
}

// Factors 4 and 5 mix by source alpha: at alpha 0.25 the result is a quarter of the pass and three
// quarters of what was there. Depth writes go off with blending on, so surfaces behind can still
// be drawn later.
ShaderBlendingState CMaterialShader::DefaultBlending(int textureParam, bool isBaseTexture) {
    bool opaque = IsOpaquePass(textureParam, isBaseTexture);
    return opaque ? ShaderBlendingState{false, 0, 0, true} : ShaderBlendingState{true, 4, 5, false};
}

// Blending stays on even for an opaque pass, where 1 and 1 give a plain sum. Otherwise the source
// is scaled first: colour 0.8 at alpha 0.5 adds 0.4.
ShaderBlendingState CMaterialShader::AdditiveBlending(int textureParam, bool isBaseTexture) {
    bool opaque = IsOpaquePass(textureParam, isBaseTexture);
    return opaque ? ShaderBlendingState{true, 1, 1, false} : ShaderBlendingState{true, 4, 1, false};
}

ShaderBlendingState CMaterialShader::Blending(int textureParam, bool isBaseTexture) {
    return IsFlagSet(m_Params, MATERIAL_VAR_ADDITIVE) ? AdditiveBlending(textureParam, isBaseTexture)
                                                      : DefaultBlending(textureParam, isBaseTexture);
}

void CMaterialShader::ApplyBlendingShadowState(const ShaderBlendingState& state) {
    if (!m_Shadow) {
        return;
    }
    m_Shadow->EnableBlending(state.blending);
    // With blending off the factors are left as they were, since they have no effect then.
    if (state.blending) {
        m_Shadow->BlendFunc(state.srcFactor, state.dstFactor);
    }
    // Replaces any earlier depth-write choice, including those from SetInitialShadowState. A pass
    // that needs another value must set it after this call.
    m_Shadow->EnableDepthWrites(state.depthWrites);
}

void CMaterialShader::SetDefaultBlendingShadowState(int textureParam, bool isBaseTexture) {
    ApplyBlendingShadowState(DefaultBlending(textureParam, isBaseTexture));
}

void CMaterialShader::SetAdditiveBlendingShadowState(int textureParam, bool isBaseTexture) {
    ApplyBlendingShadowState(AdditiveBlending(textureParam, isBaseTexture));
}

void CMaterialShader::SetBlendingShadowState(int textureParam, bool isBaseTexture) {
    ApplyBlendingShadowState(Blending(textureParam, isBaseTexture));
}

void CMaterialShader::EnableAlphaBlending(int srcFactor, int dstFactor) {
    ApplyBlendingShadowState({true, srcFactor, dstFactor, false});
}

// Alpha modulation counts too, because the material's alpha travels as the fourth component of the
// constant colour. SetColorState supplies the value in the draw phase, so a pass needs both
// halves.
void CMaterialShader::SetConstantColorShadowState(int colorParam) {
    if (m_Shadow) {
        m_Shadow->EnableConstantColor(colorParam != -1 || IsColorModulating() || IsAlphaModulating());
    }
}

void CMaterialShader::SetColorState(int colorParam, bool withAlpha) {
    if (!m_Dynamic) {
        return;
    }
    float rgba[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    if (IMaterialVariable* color = Param(colorParam)) {
        ReadColor(color, rgba);
        // Limits the colour alone: [2 0.5 -1] becomes 1 0.5 0. The fourth component stays 1 unless
        // withAlpha asks for the material's alpha.
        for (int i = 0; i < 3; ++i) {
            rgba[i] = std::clamp(rgba[i], 0.0f, 1.0f);
        }
    }
    if (withAlpha) {
        rgba[3] = GetAlpha(m_Params);
    }
    m_Dynamic->Color4fv(rgba);
}

// Here -1 stands for "$color", whereas SetColorState itself takes -1 as white.
void CMaterialShader::SetModulationDynamicState(int colorParam) {
    SetColorState(colorParam == -1 ? COLOR : colorParam, true);
}

// Fills four floats for the caller and sets no render state. The colour is not clamped, unlike in
// SetColorState. With diffuse drawing off it turns black but keeps its alpha.
void CMaterialShader::ComputeModulationColor(float* color) {
    color[0] = color[1] = color[2] = 1.0f;
    if (IMaterialVariable* var = Param(COLOR)) {
        ReadColor(var, color);
    }
    MaterialSystemConfig* config = ShaderContext().config;
    if (config && !config->drawDiffuse) {
        color[0] = color[1] = color[2] = 0.0f;
    }
    color[3] = GetAlpha(m_Params);
}

VMatrix CMaterialShader::TextureScaleMatrix(IMaterialVariable* scale) {
    VMatrix m = IdentityVMatrix();
    if (!scale) {
        return m;
    }
    float s[2];
    scale->GetVecValueN(s, 2);
    // A scale of 0 0 is treated as unset and keeps the identity; otherwise both values are used as
    // they are. A scale of 4 2 takes the coordinate (0.5, 0.5) to (2, 1).
    if (s[0] != 0.0f || s[1] != 0.0f) {
        m.m[0][0] = s[0];
        m.m[1][1] = s[1];
    }
    return m;
}

VMatrix CMaterialShader::TextureTransformMatrix(IMaterialVariable* transform) {
    return TextureScaledTransformMatrix(transform, nullptr);
}

VMatrix CMaterialShader::TextureScaledTransformMatrix(IMaterialVariable* transform, IMaterialVariable* scale) {
    // Without a usable matrix the result falls back to the scale alone, or to the identity when
    // there is no scale either.
    if (!transform || transform->GetType() != MATERIAL_VAR_TYPE_MATRIX) {
        return scale ? TextureScaleMatrix(scale) : IdentityVMatrix();
    }
    float s[2] = {1.0f, 1.0f};
    if (scale && scale->IsDefined()) {
        if (scale->GetType() == MATERIAL_VAR_TYPE_VECTOR) {
            scale->GetVecValueN(s, 2);
        } else {
            s[0] = s[1] = scale->GetFloatValue();
        }
    }
    // Direct3D 9 takes a 2-D texture-coordinate transform with its translation in the third row.
    const VMatrix& t = transform->GetMatrixValue();
    // Transposes the column-vector matrix into row-vector form and drops its z row and column. The
    // scale acts on the incoming coordinate and leaves the translation alone: with scale 2 and
    // translation 0.25, u = 0.5 becomes 0.5 * 2 + 0.25 = 1.25.
    return VMatrix(s[0] * t.m[0][0], s[0] * t.m[1][0], s[0] * t.m[3][0], 0.0f,  //
                   s[1] * t.m[0][1], s[1] * t.m[1][1], s[1] * t.m[3][1], 0.0f,  //
                   t.m[0][3], t.m[1][3], t.m[3][3], 0.0f,                       //
                   0.0f, 0.0f, 0.0f, 1.0f);
}

// MatrixMode selects the stack that LoadMatrix then overwrites, so the order matters. Nothing
// happens in the snapshot phase if no dynamic API was given.
void CMaterialShader::LoadTextureMatrix(int matrixMode, const VMatrix& m) {
    if (m_Dynamic) {
        m_Dynamic->MatrixMode(matrixMode);
        m_Dynamic->LoadMatrix(&m.m[0][0]);
    }
}

// The matrix mode is the texture stage plus 2, so stage 0 is mode 2 and stage 1 is mode 3. A
// scaleParam of -1 loads the identity.
void CMaterialShader::SetFixedFunctionTextureScale(int matrixMode, int scaleParam) {
    LoadTextureMatrix(matrixMode, TextureScaleMatrix(Param(scaleParam)));
}

void CMaterialShader::SetFixedFunctionTextureTransform(int matrixMode, int transformParam) {
    LoadTextureMatrix(matrixMode, TextureTransformMatrix(Param(transformParam)));
}

void CMaterialShader::SetFixedFunctionTextureScaledTransform(int matrixMode, int transformParam, int scaleParam) {
    LoadTextureMatrix(matrixMode, TextureScaledTransformMatrix(Param(transformParam), Param(scaleParam)));
}

// Meant for passes that add to the frame: fading them to black makes their contribution vanish
// with distance, where the real fog colour would be added once more on top of the fogged surface.
void CMaterialShader::FogToBlack() {
    if (!m_Dynamic) {
        return;
    }
    if (IsFlagSet(m_Params, MATERIAL_VAR_NOFOG)) {
        m_Dynamic->FogMode(0);
        return;
    }
    m_Dynamic->FogMode(m_Dynamic->GetSceneFogMode());
    m_Dynamic->FogColor3ub(0, 0, 0);
}

void CMaterialShader::FogToFogColor() {
    if (!m_Dynamic) {
        return;
    }
    if (IsFlagSet(m_Params, MATERIAL_VAR_NOFOG)) {
        m_Dynamic->FogMode(0);
        return;
    }
    m_Dynamic->FogMode(m_Dynamic->GetSceneFogMode());
    unsigned char rgb[3] = {0, 0, 0};
    m_Dynamic->GetSceneFogColor(rgb);
    m_Dynamic->FogColor3ubv(rgb);
}

void CMaterialShader::DefaultFog() {
    if (IsFlagSet(m_Params, MATERIAL_VAR_ADDITIVE)) {
        FogToBlack();
    } else {
        FogToFogColor();
    }
}

void CMaterialShader::SetAmbientCubeTextureMatrix() {
    if (m_Dynamic) {
        m_Dynamic->BindInternalTexture();
        m_Dynamic->MatrixMode(2);
        m_Dynamic->LoadCameraToWorld();
    }
}

// The snapshot and draw halves must agree on the same flags: a texture stage switched on in the
// first needs its texture and matrix from the second. If a material has both masks, the base
// texture's alpha wins in both halves.
void CMaterialShader::DrawFixedFunctionEnvmapPass(int envmapParam, int envmapFrameParam, int baseParam, int maskParam,
                                                  int maskFrameParam, int baseFrameParam, int baseTransformParam,
                                                  int maskScaleParam, int tintParam) {
    const bool baseAlphaMask = IsFlagSet(m_Params, MATERIAL_VAR_BASEALPHAENVMAPMASK);
    const bool maskDefined = IsParamDefined(maskParam);
    if (IsSnapshotting()) {
        // The mask is judged as a non-base texture, so its own translucency picks the source
        // factor whatever the material's translucent flags say.
        SetAdditiveBlendingShadowState(maskParam, false);
        m_Shadow->SetStageScale(0, 1.0f);
        m_Shadow->SetStageScale(1, 1.0f);
        m_Shadow->EnableDepthWrites(false);
        m_Shadow->EnableAlphaTest(false);
        m_Shadow->EnableTexture(0, true);
        m_Shadow->EnableTexGen(0, true);
        m_Shadow->TexGen(0, IsFlagSet(m_Params, MATERIAL_VAR_ENVMAPSPHERE) ? 2 : 3);
        // Position and normal; stage 1 reads coordinate set 0 when it is on.
        unsigned int drawFlags = 0x03;
        // This condition is repeated in the draw half, where stage 1 gets its texture; change both
        // together.
        if (maskDefined || baseAlphaMask) {
            m_Shadow->EnableTexture(1, true);
            drawFlags |= 0x20;
        }
        if (baseAlphaMask) {
            m_Shadow->EnableCustomPixelPipe(true);
            m_Shadow->CustomTextureStages(2);
            m_Shadow->CustomTextureOperation(0, 0, 0, 0, 3);
            m_Shadow->CustomTextureOperation(1, 0, 0, 4, 8);
            m_Shadow->CustomTextureOperation(0, 1, 0, 1, 0);
            m_Shadow->CustomTextureOperation(1, 1, 2, 4, 3);
        } else {
            m_Shadow->EnableAlphaCombine(true);
            m_Shadow->EnableConstantColor(tintParam != -1);
            m_Shadow->EnableAlphaFromConstant(IsAlphaModulating());
            m_Shadow->EnableAlphaFromVertex(IsFlagSet(m_Params, MATERIAL_VAR_VERTEXALPHA));
            m_Shadow->EnableTextureAlpha(0, true);
            m_Shadow->EnableTextureAlpha(1, maskDefined);
        }
        m_Shadow->DrawFlags(drawFlags);
        Draw();
        // Draw has already taken the snapshot, so switching these off affects only a further pass
        // recorded in the same DrawElements call.
        m_Shadow->EnableCustomPixelPipe(false);
        m_Shadow->EnableAlphaCombine(false);
        return;
    }
    if (!m_Dynamic) {
        return;
    }
    // Mode 2 is stage 0's matrix, which turns the generated coordinates into the space the map is
    // looked up in: the sphere layout, camera space unchanged, or world space.
    m_Dynamic->MatrixMode(2);
    if (IsFlagSet(m_Params, MATERIAL_VAR_ENVMAPSPHERE)) {
        // Camera-space normals in [-1, 1] to sphere-map coordinates in [0, 1], v pointing down.
        const VMatrix sphere(0.5f, 0.0f, 0.0f, 0.0f,   //
                             0.0f, -0.5f, 0.0f, 0.0f,  //
                             0.0f, 0.0f, 0.0f, 0.0f,   //
                             0.5f, -0.5f, 0.0f, 1.0f);
        m_Dynamic->LoadMatrix(&sphere.m[0][0]);
    } else if (IsFlagSet(m_Params, MATERIAL_VAR_ENVMAPCAMERASPACE)) {
        m_Dynamic->LoadIdentity();
    } else {
        m_Dynamic->LoadCameraToWorld();
    }
    BindTexture(0, envmapParam, envmapFrameParam);
    if (maskDefined || baseAlphaMask) {
        if (baseAlphaMask) {
            BindTexture(1, baseParam, baseFrameParam);
        } else {
            BindTexture(1, maskParam, maskFrameParam);
        }
        // Mode 3 is stage 1's matrix. The mask follows the base texture's transform, with its own
        // scale on top.
        SetFixedFunctionTextureScaledTransform(3, baseTransformParam, maskScaleParam);
    }
    // Without a tint parameter the colour is white, but the material's alpha still applies.
    SetColorState(tintParam, true);
    FogToBlack();
    Draw();
}

// Without a pass helper neither phase does anything.
void CMaterialShader::Draw() {
    IShaderPassHelper* helper = ShaderContext().passHelper;
    if (!helper) {
        return;
    }
    if (IsSnapshotting()) {
        MaterialSystemConfig* config = ShaderContext().config;
        // Runs last, so it overrides the blending the pass has chosen and makes it opaque.
        // Materials flagged against fullbright are exempt.
        if (config && config->noTransparency && !IsFlagSet(m_Params, MATERIAL_VAR_NO_FULLBRIGHT)) {
            m_Shadow->EnableDepthWrites(true);
            m_Shadow->EnableBlending(false);
        }
        helper->TakeSnapshot();
    } else {
        helper->DrawPass();
    }
}
