/*
 * Records one render pass as the shader describes it and turns it into a snapshot of Direct3D 9
 * state values. Setters translate their arguments at once and write them either straight into the
 * snapshot or into side fields and per-stage records. ComputeAggregateShadowState then combines
 * both, so derived values such as blend factors, vertex format, stage programs and texture
 * coordinate indices are current only after it has run. A pass is either fixed-function or
 * shader-driven, and the snapshot's fixedFunctionPending flag picks the branch. Init has to supply
 * the hardware configuration first, because without it there are no texture units or stages to
 * record into.
 */
#include "state/shadowstate_dx8.h"

#include <algorithm>

#include "d3d9layer/d3d9types.h"
#include "programs/ishaderprogrammanager.h"
#include "shaderapi/ihardwareconfig.h"
#include "state/drop_message.h"
#include "state/ishadowstatehost.h"

namespace {

// Bits of the draw flags word. The constant colour bit is merged in from EnableConstantColor
// during the aggregate step, while the normal and colour bits are also forced on there by
// lighting.
constexpr unsigned int DRAW_CONSTANT_COLOR = 0x80000000u;
constexpr unsigned int DRAW_NORMAL = 0x2;
constexpr unsigned int DRAW_COLOR = 0x4;

// Indexed by the caller's compare code from 0 to 7; the entry order is the contract with callers.
// Alpha tests read this table even when depth is reversed.
const int32_t g_CompareFuncs[8] = {D3DCMP_NEVER,   D3DCMP_LESS,     D3DCMP_EQUAL,        D3DCMP_LESSEQUAL,
                                   D3DCMP_GREATER, D3DCMP_NOTEQUAL, D3DCMP_GREATEREQUAL, D3DCMP_ALWAYS};
// Same index as g_CompareFuncs with the ordering tests mirrored: code 1 gives GREATER instead of
// LESS and code 3 gives GREATEREQUAL instead of LESSEQUAL. NEVER, EQUAL, NOTEQUAL and ALWAYS do
// not depend on direction and stay put.
const int32_t g_ReversedDepthFuncs[8] = {D3DCMP_NEVER, D3DCMP_GREATER,  D3DCMP_EQUAL,     D3DCMP_GREATEREQUAL,
                                         D3DCMP_LESS,  D3DCMP_NOTEQUAL, D3DCMP_LESSEQUAL, D3DCMP_ALWAYS};
const int32_t g_BlendFactors[11] = {D3DBLEND_ZERO,        D3DBLEND_ONE,         D3DBLEND_DESTCOLOR,
                                    D3DBLEND_INVDESTCOLOR, D3DBLEND_SRCALPHA,    D3DBLEND_INVSRCALPHA,
                                    D3DBLEND_DESTALPHA,    D3DBLEND_INVDESTALPHA, D3DBLEND_SRCALPHASAT,
                                    D3DBLEND_SRCCOLOR,     D3DBLEND_INVSRCCOLOR};
const int32_t g_BlendOps[5] = {D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_REVSUBTRACT, D3DBLENDOP_MIN,
                               D3DBLENDOP_MAX};
// Operation codes given to CustomTextureOperation index this table; CustomOp guards the range.
const int32_t g_CustomOps[11] = {D3DTOP_MODULATE,          D3DTOP_MODULATE2X,       D3DTOP_SELECTARG1,
                                 D3DTOP_SELECTARG2,        D3DTOP_DISABLE,          D3DTOP_ADD,
                                 D3DTOP_SUBTRACT,          D3DTOP_ADDSIGNED2X,      D3DTOP_BLENDFACTORALPHA,
                                 D3DTOP_BLENDTEXTUREALPHA, D3DTOP_BLENDCURRENTALPHA};
// Several codes share a device value (1 and 5 are both DIFFUSE, 2 and 9 both SPECULAR), so a
// device value cannot be mapped back to one code.
const int32_t g_CustomArgs[10] = {D3DTA_TEXTURE,
                                  D3DTA_DIFFUSE,
                                  D3DTA_SPECULAR,
                                  D3DTA_TFACTOR,
                                  D3DTA_CURRENT,
                                  D3DTA_DIFFUSE,
                                  D3DTA_SPECULAR | D3DTA_COMPLEMENT,
                                  D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE,
                                  D3DTA_TEXTURE | D3DTA_COMPLEMENT | D3DTA_ALPHAREPLICATE,
                                  D3DTA_SPECULAR};

// An invalid factor still yields a usable device value, ONE, so the caller need not check for
// failure.
int32_t MapBlendFactor(int factor) {
    if (factor < 0 || factor >= 11) {
        DropMessage("BlendFunc: invalid factor\n");
        return D3DBLEND_ONE;
    }
    return g_BlendFactors[factor];
}

// Out-of-range codes silently become MODULATE, and in CustomArg TEXTURE, so stored codes need no
// check when they are recorded.
int32_t CustomOp(int op) {
    return op >= 0 && op < 11 ? g_CustomOps[op] : int32_t(D3DTOP_MODULATE);
}

int32_t CustomArg(int arg) {
    return arg >= 0 && arg < 10 ? g_CustomArgs[arg] : int32_t(D3DTA_TEXTURE);
}

// Picks the largest fixed-function multiplier not above the scale, with 1 as the floor: 1.0 gives
// MODULATE, 2.0 and 3.0 give MODULATE2X, 4.0 and more give MODULATE4X.
int32_t Modulate(float scale) {
    if (scale < 2.0f) {
        return D3DTOP_MODULATE;
    }
    return scale < 4.0f ? D3DTOP_MODULATE2X : D3DTOP_MODULATE4X;
}

// Writes only the operations and arguments; the stage's texture enable, coordinate index and
// transform keep their values.
void SetStage(ShadowStageState& stage, int32_t colorOp, int32_t colorArg1, int32_t colorArg2, int32_t alphaOp,
              int32_t alphaArg1, int32_t alphaArg2) {
    stage.colorOp = colorOp;
    stage.colorArg1 = colorArg1;
    stage.colorArg2 = colorArg2;
    stage.alphaOp = alphaOp;
    stage.alphaArg1 = alphaArg1;
    stage.alphaArg2 = alphaArg2;
}

// A disabled stage with the defaults of its position.
void SetDefaultStage(ShadowStageState& stage, int index) {
    // Stage 0 has no earlier stage whose result it could take, so its second argument is the
    // interpolated vertex colour.
    const int32_t arg2 = index == 0 ? D3DTA_DIFFUSE : D3DTA_CURRENT;
    SetStage(stage, D3DTOP_DISABLE, D3DTA_TEXTURE, arg2, D3DTOP_DISABLE, D3DTA_TEXTURE, arg2);
}

}  // namespace

VertexFormat ComposeVertexFormat(unsigned int flags, int texCoordCount, const int* texCoordSizes, int boneWeightCount,
                                 int userDataSize) {
    // Nothing is masked, so a bone, user data or set count above 7 would spill into the next
    // field. Example: flags 0x3, two sets with null sizes and one bone weight give 0x3 | 0x200 |
    // 0x10000 | 0x80000 | 0x400000 = 0x490203.
    VertexFormat format = flags | (unsigned(boneWeightCount) << 9) | (unsigned(userDataSize) << 12) |
                          (unsigned(texCoordCount) << 15);
    // Sizes are stored for the first four sets only, three bits each, even if the count is larger.
    for (int i = 0; i < texCoordCount && i < 4; ++i) {
        format |= unsigned(texCoordSizes ? texCoordSizes[i] : 2) << (18 + 3 * i);
    }
    return format;
}

// The braces zero the snapshot and the stage records, so reading them before Init gives defined
// values.
CShadowStateDX8::CShadowStateDX8() : m_Snapshot{}, m_ShaderState{-1, -1, 0, 0}, m_Stages{} {}

CShadowStateDX8& GetShadowStateDX8() {
    // Built on the first call and shared from then on, so GetShadowState and this function hand
    // out the same recorder.
    static CShadowStateDX8 s_ShadowState;
    return s_ShadowState;
}

IShadowState* GetShadowState() {
    return &GetShadowStateDX8();
}

// Returns 0 before Init, which makes IsUnit reject any stage and the unit loops do nothing. The
// clamp keeps indices inside the fixed-size stage arrays whatever the hardware reports.
int CShadowStateDX8::TextureUnits() const {
    return m_pHardware ? std::clamp(m_pHardware->GetNumTextureUnits(), 0, SHADOW_STATE_STAGES) : 0;
}

int CShadowStateDX8::TextureStages() const {
    return m_pHardware ? std::clamp(m_pHardware->GetNumTextureStages(), 0, SHADOW_STATE_STAGES) : 0;
}

// Resets the combine switches, draw flags, shader handles and stage records. Depth, blend factors,
// alpha test values and the colour write mask are not touched and carry over from earlier
// recording.
void CShadowStateDX8::Init(IHardwareConfig* hardware) {
    // Has to come first, since the loops below take their bounds from this pointer.
    m_pHardware = hardware;
    m_AlphaCombine = m_ConstantColor = m_ConstantAlpha = m_VertexAlpha = m_ExtraPass = m_CustomPixelPipe = false;
    m_DrawFlags = 0;
    m_Snapshot.lighting = 0;
    m_Snapshot.vertexBlend = 0;
    m_Snapshot.constantColorNoFreeStage = 0;
    // A pass counts as fixed-function until VertexShaderVertexFormat is called.
    m_Snapshot.fixedFunctionPending = 1;
    m_BlendOp = D3DBLENDOP_ADD;
    m_Snapshot.blendOp = D3DBLENDOP_ADD;
    m_Snapshot.pixelShaderFactor = 1.0f;
    m_ShaderState = {-1, -1, 0, 0};
    for (int i = 0; i < TextureStages(); ++i) {
        ShadowStageState& stage = m_Snapshot.stages[i];
        SetDefaultStage(stage, i);
        stage.texCoordIndex = i;
        stage.textureEnable = 0;
        stage.textureTransform = 0;
    }
    for (int i = 0; i < TextureUnits(); ++i) {
        RecordedStage& stage = m_Stages[i];
        stage.texGenMode = i;
        stage.texCoordIndex = i;
        stage.scale = 1.0f;
        stage.textureEnabled = stage.texGenEnabled = stage.texGenTransform = stage.textureAlpha = false;
    }
}

// The host records the default pass by calling back into this object's setters, so it overwrites
// whatever was recorded for the same states before.
void CShadowStateDX8::SetDefaultState() {
    if (m_pHost) {
        m_pHost->SetDefaultShadowState();
    }
}

// An invalid code falls back to ALWAYS, unlike AlphaFunc, which keeps the earlier function.
void CShadowStateDX8::DepthFunc(int func) {
    if (func < 0 || func >= 8) {
        DropMessage("DepthFunc: invalid param\n");
        m_Snapshot.depthFunc = D3DCMP_ALWAYS;
        return;
    }
    // Asked on each call, so a change of the reversed-depth setting affects only depth functions
    // recorded afterwards.
    const bool reversed = m_pHost && m_pHost->IsDepthReversed();
    m_Snapshot.depthFunc = reversed ? g_ReversedDepthFuncs[func] : g_CompareFuncs[func];
}

void CShadowStateDX8::EnableDepthWrites(bool enable) {
    m_Snapshot.depthWrite = enable;
}

void CShadowStateDX8::EnableDepthTest(bool enable) {
    m_Snapshot.depthTest = enable ? 1 : 0;
}

void CShadowStateDX8::EnablePolyOffset(bool enable) {
    m_Snapshot.polyOffset = enable;
}

void CShadowStateDX8::EnableColorWrites(bool enable) {
    // The low three mask bits are red, green and blue, and bit 0x8 is alpha, so the two write
    // switches work independently: turning colour off with a mask of 0xF leaves 0x8.
    m_Snapshot.colorWriteMask = enable ? (m_Snapshot.colorWriteMask | 0x7) : (m_Snapshot.colorWriteMask & ~0x7);
}

void CShadowStateDX8::EnableAlphaWrites(bool enable) {
    m_Snapshot.colorWriteMask = enable ? (m_Snapshot.colorWriteMask | 0x8) : (m_Snapshot.colorWriteMask & ~0x8);
}

void CShadowStateDX8::EnableBlending(bool enable) {
    m_Snapshot.alphaBlending = enable;
}

// Kept aside and not written to the snapshot, because the factors count only while blending is
// enabled. EnableBlending and BlendFunc may therefore be called in either order.
void CShadowStateDX8::BlendFunc(int srcFactor, int dstFactor) {
    m_SrcBlend = MapBlendFactor(srcFactor);
    m_DstBlend = MapBlendFactor(dstFactor);
}

void CShadowStateDX8::BlendOp(int op) {
    if (op < 0 || op >= 5) {
        DropMessage("BlendOP: invalid factor\n");
        m_BlendOp = D3DBLENDOP_ADD;
        return;
    }
    m_BlendOp = g_BlendOps[op];
}

void CShadowStateDX8::EnableAlphaTest(bool enable) {
    m_Snapshot.alphaTest = enable;
}

void CShadowStateDX8::AlphaFunc(int func, float reference) {
    if (func < 0 || func >= 8) {
        DropMessage("AlphaFunc: invalid param\n");
        return;
    }
    m_AlphaFunc = g_CompareFuncs[func];
    // Scales the 0 to 1 reference to the device's 0 to 255 range and truncates: 0.5 becomes 127.
    // The value is not clamped.
    m_AlphaRef = static_cast<int>(reference * 255.0f);
}

void CShadowStateDX8::PolyMode(int face, int mode) {
    // Requests for face 1 are dropped; the snapshot holds a single fill mode, which the other face
    // values set.
    if (face == 1) {
        return;
    }
    static const int32_t s_FillModes[3] = {D3DFILL_POINT, D3DFILL_WIREFRAME, D3DFILL_SOLID};
    if (mode < 0 || mode >= 3) {
        DropMessage("PolyMode: invalid poly mode\n");
        return;
    }
    m_Snapshot.fillMode = s_FillModes[mode];
}

void CShadowStateDX8::EnableCulling(bool enable) {
    m_Snapshot.culling = enable;
}

void CShadowStateDX8::EnableConstantColor(bool enable) {
    m_ConstantColor = enable;
}

void CShadowStateDX8::EnableExtraPass(bool enable) {
    m_ExtraPass = enable;
}

// Makes this a shader pass: clearing the pending flag sends the aggregate step down the shader
// branch and keeps it from replacing this format. Of this call and DrawFlags, the later one
// decides.
void CShadowStateDX8::VertexShaderVertexFormat(unsigned int flags, int texCoordCount, const int* texCoordSizes,
                                               int boneWeightCount, int userDataSize) {
    m_Snapshot.vertexFormat =
        ComposeVertexFormat(flags | VERTEX_FORMAT_VERTEX_SHADER, texCoordCount, texCoordSizes, boneWeightCount,
                            userDataSize) |
        VERTEX_FORMAT_VERTEX_SHADER;
    m_Snapshot.fixedFunctionPending = 0;
}

void CShadowStateDX8::SetVertexShader(const char* name, int staticIndex) {
    // Without a program manager the handle becomes -1, while the static index is recorded all the
    // same.
    m_ShaderState.vertexShader = m_pProgramManager ? m_pProgramManager->CreateVertexShader(name, staticIndex) : -1;
    m_ShaderState.vertexShaderStaticIndex = staticIndex;
}

void CShadowStateDX8::SetPixelShader(const char* name, int staticIndex) {
    m_ShaderState.pixelShader = m_pProgramManager ? m_pProgramManager->CreatePixelShader(name, staticIndex) : -1;
    m_ShaderState.pixelShaderStaticIndex = staticIndex;
}

void CShadowStateDX8::EnableLighting(bool enable) {
    m_Snapshot.lighting = enable;
}

void CShadowStateDX8::EnableSpecular(bool enable) {
    m_Snapshot.specular = enable;
}

void CShadowStateDX8::EnableSRGBWrite(bool enable) {
    m_Snapshot.srgbWrite = enable;
}

void CShadowStateDX8::EnableAmbientLightCube(bool enable) {
    m_AmbientCube = enable;
    m_Snapshot.ambientCube = enable;
    // Stage 0 takes its coordinates from the normal while the ambient cube is on, so its index has
    // to be refreshed in both directions of the switch.
    RecomputeTexCoordIndex(0);
}

void CShadowStateDX8::EnableVertexBlend(bool enable) {
    // Turning blending off is accepted unconditionally; turning it on without blend matrices
    // leaves the flag as it was.
    if (!enable || (m_pHardware && m_pHardware->MaxBlendMatrices() > 0)) {
        m_Snapshot.vertexBlend = enable;
    }
}

void CShadowStateDX8::SetStageScale(int stage, float scale) {
    // Without 2X modulation support the request is ignored and the scale stays at the 1.0 set by
    // Init.
    if (m_pHardware && m_pHardware->SupportsModulate2X() && IsUnit(stage)) {
        m_Stages[stage].scale = scale;
    }
}

void CShadowStateDX8::EnableTexture(int stage, bool enable) {
    if (!IsUnit(stage)) {
        DropMessage("Attempting to bind a texture to an invalid stage (%d)!\n", stage);
        return;
    }
    // Only noted here; the snapshot's own enable is derived later, when the ambient cube or alpha
    // combining can force it on.
    m_Stages[stage].textureEnabled = enable;
}

void CShadowStateDX8::EnableTexGen(int stage, bool enable) {
    if (!IsUnit(stage)) {
        return;
    }
    m_Stages[stage].texGenEnabled = enable;
    RecomputeTexCoordIndex(stage);
}

// Stores the generation mode even while generation is disabled; it reaches the snapshot once
// EnableTexGen turns it on. An unknown mode keeps the previous one.
void CShadowStateDX8::TexGen(int stage, int mode) {
    if (!IsUnit(stage)) {
        return;
    }
    RecordedStage& recorded = m_Stages[stage];
    switch (mode) {
        case 0:
            recorded.texGenMode = D3DTSS_TCI_PASSTHRU;
            break;
        case 1:
            recorded.texGenMode = D3DTSS_TCI_CAMERASPACEPOSITION;
            break;
        case 2:
            // Hardware without sphere mapping gets the reflection vector, the same value as mode
            // 3.
            recorded.texGenMode = m_pHardware && m_pHardware->SupportsSpheremapping()
                                      ? D3DTSS_TCI_SPHEREMAP
                                      : D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR;
            break;
        case 3:
            recorded.texGenMode = D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR;
            break;
        case 4:
            recorded.texGenMode = D3DTSS_TCI_CAMERASPACENORMAL;
            break;
        default:
            break;
    }
    RecomputeTexCoordIndex(stage);
}

void CShadowStateDX8::EnableCustomPixelPipe(bool enable) {
    m_CustomPixelPipe = enable;
}

void CShadowStateDX8::CustomTextureStages(int count) {
    // Clamped against the current stage count, so a call before Init stores 0.
    m_CustomStageCount = std::clamp(count, 0, TextureStages());
}

void CShadowStateDX8::CustomTextureOperation(int stage, int channel, int operation, int arg1, int arg2) {
    // Checked against the array size and not the hardware's count, so operations can be stored for
    // stages the device lacks; ProgramCustomStages never reads those.
    if (stage < 0 || stage >= SHADOW_STATE_STAGES) {
        return;
    }
    RecordedStage& recorded = m_Stages[stage];
    // Channel 0 is colour and channel 1 alpha; other channels are ignored. The raw codes are
    // stored and translated when the stages are programmed.
    if (channel == 0) {
        recorded.customColorOp = operation;
        recorded.customColorArg1 = arg1;
        recorded.customColorArg2 = arg2;
    } else if (channel == 1) {
        recorded.customAlphaOp = operation;
        recorded.customAlphaArg1 = arg1;
        recorded.customAlphaArg2 = arg2;
    }
}

void CShadowStateDX8::DrawFlags(unsigned int flags) {
    m_DrawFlags = flags;
    // Returns the pass to fixed-function, so the aggregate step will derive the vertex format from
    // these flags and replace one set by VertexShaderVertexFormat.
    m_Snapshot.fixedFunctionPending = 1;
}

void CShadowStateDX8::SetPixelShaderFactor(float factor) {
    if (m_pHardware && m_pHardware->SupportsPixelShaders()) {
        m_Snapshot.pixelShaderFactor = factor;
    }
}

void CShadowStateDX8::EnableAlphaCombine(bool enable) {
    m_AlphaCombine = enable;
}

void CShadowStateDX8::EnableAlphaFromConstant(bool enable) {
    m_ConstantAlpha = enable;
}

void CShadowStateDX8::EnableAlphaFromVertex(bool enable) {
    m_VertexAlpha = enable;
}

void CShadowStateDX8::EnableTextureAlpha(int stage, bool enable) {
    if (IsUnit(stage)) {
        m_Stages[stage].textureAlpha = enable;
    }
}

void CShadowStateDX8::EnableBlendingSeparateAlpha(bool enable) {
    m_Snapshot.separateAlphaBlending = enable;
}

void CShadowStateDX8::BlendFuncSeparateAlpha(int srcFactor, int dstFactor) {
    m_SrcBlendAlpha = MapBlendFactor(srcFactor);
    m_DstBlendAlpha = MapBlendFactor(dstFactor);
}

void CShadowStateDX8::Destroy(int) {}

void CShadowStateDX8::RecomputeTexCoordIndex(int stage) {
    if (!IsUnit(stage)) {
        return;
    }
    ShadowStageState& state = m_Snapshot.stages[stage];
    const RecordedStage& recorded = m_Stages[stage];
    // The ambient cube is looked up by the camera-space normal, which overrides the recorded index
    // and generation mode of stage 0.
    if (stage == 0 && m_Snapshot.ambientCube) {
        state.texCoordIndex = D3DTSS_TCI_CAMERASPACENORMAL;
        state.textureTransform = 0;
        return;
    }
    // The device packs the generation mode into the high word and the set index into the low word,
    // so they can be joined with OR: set 1 with the camera-space normal gives 0x10001.
    state.texCoordIndex = recorded.texCoordIndex | (recorded.texGenEnabled ? recorded.texGenMode : 0);
    state.textureTransform = recorded.texGenTransform;
}

VertexFormat CShadowStateDX8::FixedFunctionVertexFormat(unsigned int flags) const {
    unsigned int components;
    int sets = 0;
    // All bits set asks for the full format: position, normal, colour, both tangents and three
    // coordinate sets.
    if (flags == 0xFFFFFFFFu) {
        components = VERTEX_POSITION | VERTEX_NORMAL | VERTEX_COLOR | VERTEX_TANGENT_S | VERTEX_TANGENT_T;
        sets = 3;
    } else {
        components = flags & 0xF;
        // The set count follows the highest group of coordinate flags in use, so later tests
        // override earlier ones: 0x210 has bits in the first two groups and gives 2 sets. The
        // aggregate step maps the same groups to set indices 0, 1 and 2.
        if (flags & 0xF0) {
            sets = 1;
        }
        if (flags & 0xF00) {
            sets = 2;
        }
        if (flags & 0xFF000) {
            sets = 3;
        }
    }
    int boneWeights = 0;
    if (m_Snapshot.vertexBlend && m_pHardware) {
        if (m_pHardware->MaxBlendMatrixIndices() > 0) {
            components |= VERTEX_BONE_INDEX;
        }
        const int matrices = m_pHardware->MaxBlendMatrices();
        // One weight fewer than matrices, since the last weight is implied by the others summing
        // to 1, and at most 2: two matrices give 1 weight, four give 2.
        boneWeights = matrices - 1 < 3 ? matrices - 1 : 2;
    }
    return ComposeVertexFormat(components, sets, nullptr, boneWeights, 0);
}

void CShadowStateDX8::ProgramCustomStages() {
    for (int j = 0; j < TextureStages(); ++j) {
        ShadowStageState& stage = m_Snapshot.stages[j];
        if (j < m_CustomStageCount) {
            const RecordedStage& r = m_Stages[j];
            SetStage(stage, CustomOp(r.customColorOp), CustomArg(r.customColorArg1), CustomArg(r.customColorArg2),
                     CustomOp(r.customAlphaOp), CustomArg(r.customAlphaArg1), CustomArg(r.customAlphaArg2));
        } else {
            // Stages past the custom count are switched off explicitly, so operations from an
            // earlier pass do not linger in the snapshot.
            SetStage(stage, D3DTOP_DISABLE, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_DISABLE, D3DTA_TEXTURE,
                     D3DTA_CURRENT);
        }
    }
}

// Builds the colour and alpha operations from the texture enables, so those must be final before
// the call. The local flag constant tracks whether the constant colour still has to be multiplied
// in; a branch that uses the texture factor clears it.
void CShadowStateDX8::ProgramFixedFunctionStages(unsigned int flags) {
    const int stages = TextureStages();
    // The no-free-stage byte describes this pass only.
    m_Snapshot.constantColorNoFreeStage = 0;
    // Custom stages replace the whole derivation, including alpha combining and the placement of
    // the constant colour.
    if (m_CustomPixelPipe) {
        ProgramCustomStages();
        return;
    }
    if (stages == 0) {
        return;
    }
    bool constant = (flags & DRAW_CONSTANT_COLOR) != 0;
    const bool vertexColor = (flags & DRAW_COLOR) != 0;

    ShadowStageState& first = m_Snapshot.stages[0];
    const float s0 = m_Stages[0].scale;
    first.colorArg1 = first.alphaArg1 = D3DTA_TEXTURE;
    first.colorArg2 = first.alphaArg2 = D3DTA_DIFFUSE;
    if (first.textureEnable) {
        if (!vertexColor) {
            // With no vertex colour the texture is multiplied by the texture factor, which already
            // applies the constant colour.
            first.colorArg2 = first.alphaArg2 = D3DTA_TFACTOR;
            first.colorOp = Modulate(s0);
            first.alphaOp = D3DTOP_MODULATE;
            constant = false;
        } else if (m_Snapshot.ambientCube) {
            if (flags & 0x10110) {
                DropMessage("Invalid shader configuration! Can't use stage0 when ambient light cube is enabled!\n");
            }
            // Alpha comes from the texture alone here, while the colour adds texture and diffuse
            // as signed values and doubles the sum.
            first.colorOp = D3DTOP_ADDSIGNED2X;
            first.alphaOp = D3DTOP_SELECTARG1;
        } else {
            first.colorOp = Modulate(s0);
            first.alphaOp = D3DTOP_MODULATE;
        }
    } else if (vertexColor) {
        if (s0 < 2.0f) {
            // Stage 0 has a free argument without a texture, so constant times vertex colour fits
            // in this one stage.
            if (constant) {
                first.colorArg1 = first.alphaArg1 = D3DTA_TFACTOR;
                first.colorOp = Modulate(s0);
                first.alphaOp = D3DTOP_MODULATE;
                constant = false;
            } else {
                first.colorOp = first.alphaOp = D3DTOP_SELECTARG2;
            }
        } else if (s0 < 4.0f) {
            // Adding diffuse to itself doubles it without a texture. Both arguments are taken, so
            // a constant colour stays pending for a later stage.
            first.colorArg1 = D3DTA_DIFFUSE;
            first.colorOp = D3DTOP_ADD;
            first.alphaOp = D3DTOP_SELECTARG2;
        }
        // A scale of 4 or more sets no operation: the stage keeps the previous pass's values.
    } else {
        // Neither texture nor vertex colour: the output is the texture factor itself.
        first.colorArg1 = first.alphaArg1 = D3DTA_TFACTOR;
        first.colorOp = first.alphaOp = D3DTOP_SELECTARG1;
        constant = false;
    }

    // Highest stage in use so far; the constant colour may go right after it.
    int last = 0;
    for (int j = 1; j < stages; ++j) {
        ShadowStageState& stage = m_Snapshot.stages[j];
        const float s = m_Stages[j].scale;
        stage.colorArg1 = stage.alphaArg1 = D3DTA_TEXTURE;
        stage.colorArg2 = stage.alphaArg2 = D3DTA_CURRENT;
        if (stage.textureEnable) {
            stage.colorOp = Modulate(s);
            stage.alphaOp = D3DTOP_MODULATE;
            last = j;
        } else if (s < 2.0f) {
            // No texture and no scaling leaves nothing for the stage to do.
            stage.colorOp = stage.alphaOp = D3DTOP_DISABLE;
        } else {
            // An untextured stage with a scale of 2 or more still multiplies, using the texture
            // factor as its operand, so the constant colour is consumed here too.
            stage.colorArg1 = stage.alphaArg1 = D3DTA_TFACTOR;
            stage.colorOp = Modulate(s);
            stage.alphaOp = D3DTOP_MODULATE;
            constant = false;
            last = j;
        }
    }

    if (constant) {
        // Example: vertex colour with textures on stages 0 and 1 leaves last at 1, so the constant
        // goes to stage 2. On hardware with two stages there is no stage 2, and the flag set below
        // makes ComputeAggregateShadowState return true.
        if (last + 1 < stages) {
            SetStage(m_Snapshot.stages[last + 1], D3DTOP_MODULATE, D3DTA_TFACTOR, D3DTA_CURRENT, D3DTOP_MODULATE,
                     D3DTA_TFACTOR, D3DTA_CURRENT);
        } else {
            m_Snapshot.constantColorNoFreeStage = 1;
        }
    }

    // Has to follow the colour setup, because it overwrites the alpha operations and arguments
    // chosen above.
    if (m_AlphaCombine) {
        RebuildAlphaOperations(flags);
    }
}

// Chains the chosen alpha sources through the stages, clearing constantAlpha and vertexAlpha as
// each is multiplied in. Example: texture alpha on stage 0 plus constant and vertex alpha gives
// texture times factor on stage 0, current times diffuse on stage 1, and disabled alpha from stage
// 2 on.
void CShadowStateDX8::RebuildAlphaOperations(unsigned int flags) {
    bool constantAlpha = m_ConstantAlpha;
    // Vertex alpha counts only if the pass has a vertex colour to take it from.
    bool vertexAlpha = m_VertexAlpha && (flags & DRAW_COLOR);
    const int units = TextureUnits();
    int lastTextureAlpha = -1;
    for (int j = 0; j < units; ++j) {
        if (m_Stages[j].textureAlpha) {
            lastTextureAlpha = j;
        }
    }
    for (int j = 0; j < TextureStages(); ++j) {
        ShadowStageState& stage = m_Snapshot.stages[j];
        const bool textureAlpha = j < units && m_Stages[j].textureAlpha;
        stage.alphaOp = D3DTOP_MODULATE;
        if (textureAlpha && j == 0) {
            stage.alphaArg1 = D3DTA_TEXTURE;
            // Only one extra source fits beside the texture; the constant goes first and a vertex
            // alpha waits for a later stage.
            stage.alphaArg2 = constantAlpha ? D3DTA_TFACTOR : D3DTA_DIFFUSE;
            if (constantAlpha) {
                constantAlpha = false;
            } else if (vertexAlpha) {
                vertexAlpha = false;
            } else {
                stage.alphaOp = D3DTOP_SELECTARG1;
            }
        } else if (textureAlpha) {
            stage.alphaArg1 = D3DTA_TEXTURE;
            // The texture takes the free argument, so sources still pending move on to a following
            // stage.
            stage.alphaArg2 = D3DTA_CURRENT;
        } else if (j > lastTextureAlpha && !constantAlpha && !vertexAlpha) {
            // Past the last alpha texture with nothing pending, the alpha chain ends.
            stage.alphaArg1 = D3DTA_TEXTURE;
            stage.alphaArg2 = D3DTA_CURRENT;
            stage.alphaOp = D3DTOP_DISABLE;
        } else if (j == 0) {
            // An untextured stage 0 has both arguments free and can take constant and vertex alpha
            // together.
            stage.alphaArg1 = D3DTA_TFACTOR;
            stage.alphaArg2 = D3DTA_DIFFUSE;
            if (!vertexAlpha) {
                stage.alphaOp = D3DTOP_SELECTARG1;
            } else {
                stage.alphaOp = constantAlpha ? D3DTOP_MODULATE : D3DTOP_SELECTARG2;
            }
            constantAlpha = vertexAlpha = false;
        } else {
            stage.alphaArg1 = D3DTA_CURRENT;
            if (constantAlpha) {
                stage.alphaArg2 = D3DTA_TFACTOR;
                constantAlpha = false;
            } else {
                stage.alphaArg2 = D3DTA_DIFFUSE;
                if (vertexAlpha) {
                    vertexAlpha = false;
                } else {
                    // Nothing to add, but a later stage still has an alpha texture, so the current
                    // alpha is passed through unchanged.
                    stage.alphaOp = D3DTOP_SELECTARG1;
                }
            }
        }
    }
}

// Derives the dependent snapshot fields in an order that matters: texture enables feed the stage
// programs, and the draw flags feed the format, the programs and finally the coordinate indices.
// Returns true if an extra pass was requested or the constant colour found no free stage.
bool CShadowStateDX8::ComputeAggregateShadowState() {
    const int units = TextureUnits();
    const bool fixedFunction = m_Snapshot.fixedFunctionPending != 0;

    // 1. Texture enables.
    for (int i = 0; i < units; ++i) {
        m_Snapshot.stages[i].textureEnable = m_Stages[i].textureEnabled;
    }
    if (fixedFunction) {
        // The cube occupies stage 0, so its texture is enabled even if the shader did not ask for
        // it; likewise below for textures used only for their alpha.
        if (m_Snapshot.ambientCube && units > 0) {
            m_Snapshot.stages[0].textureEnable = 1;
        }
        if (m_AlphaCombine) {
            for (int i = 0; i < units; ++i) {
                if (m_Stages[i].textureAlpha) {
                    m_Snapshot.stages[i].textureEnable = 1;
                }
            }
        }
    }

    // 2. Blending and alpha test.
    m_Snapshot.srcBlend = m_Snapshot.alphaBlending ? m_SrcBlend : int32_t(D3DBLEND_ONE);
    // Disabled features get fixed neutral values (ONE and ZERO, GREATEREQUAL with reference 0), so
    // factors left from an earlier pass do not leak into the snapshot.
    m_Snapshot.dstBlend = m_Snapshot.alphaBlending ? m_DstBlend : int32_t(D3DBLEND_ZERO);
    m_Snapshot.blendOp = m_BlendOp;
    m_Snapshot.srcBlendAlpha = m_Snapshot.separateAlphaBlending ? m_SrcBlendAlpha : int32_t(D3DBLEND_ONE);
    m_Snapshot.dstBlendAlpha = m_Snapshot.separateAlphaBlending ? m_DstBlendAlpha : int32_t(D3DBLEND_ZERO);
    m_Snapshot.alphaFunc = m_Snapshot.alphaTest ? m_AlphaFunc : int32_t(D3DCMP_GREATEREQUAL);
    m_Snapshot.alphaRef = m_Snapshot.alphaTest ? m_AlphaRef : 0;

    // 3. Vertex format and stage programs.
    unsigned int flags = 0;
    if (fixedFunction) {
        flags = m_DrawFlags;
        if (m_ConstantColor) {
            flags |= DRAW_CONSTANT_COLOR;
        }
        if (m_Snapshot.lighting || m_Snapshot.ambientCube) {
            flags |= DRAW_NORMAL;
        }
        if (m_Snapshot.lighting) {
            // Lit vertices produce a colour, so the stage programs must treat the pass as having
            // one.
            flags |= DRAW_COLOR;
        }
        if ((flags & 0x1010) && m_Snapshot.ambientCube) {
            DropMessage("Invalid shader configuration! Can't use stage0 when ambient light cube is enabled!\n");
        }
        m_Snapshot.vertexFormat = FixedFunctionVertexFormat(flags);
        ProgramFixedFunctionStages(flags);
    } else {
        // A shader pass: the stage programs and the fixed-function lighting are the shaders' business. The texture
        // enables stay, so the pass's textures are still bound.
        for (int i = 0; i < TextureStages(); ++i) {
            ShadowStageState& stage = m_Snapshot.stages[i];
            SetDefaultStage(stage, i);
            stage.texCoordIndex = i;
            stage.textureTransform = 0;
        }
        // Cleared in the snapshot itself, so a later fixed-function pass has to enable them again.
        m_Snapshot.lighting = m_Snapshot.specular = m_Snapshot.vertexBlend = m_Snapshot.ambientCube = 0;
        m_Snapshot.constantColorNoFreeStage = 0;
    }

    // 4. Texture coordinates.
    for (int i = 0; i < units; ++i) {
        m_Stages[i].texCoordIndex = i;
    }
    for (int k = 0; k < 4 && k < units; ++k) {
        // Each group has one bit per stage, and the lowest set wins: 0x210 gives stage 0 set 0 and
        // stage 1 set 1.
        if (flags & (0x10u << k)) {
            m_Stages[k].texCoordIndex = 0;
        } else if (flags & (0x100u << k)) {
            m_Stages[k].texCoordIndex = 1;
        } else if (flags & ((0x1000u << k) | (0x10000u << k))) {
            m_Stages[k].texCoordIndex = 2;
        }
    }
    // Pushes the final indices, joined with the generation modes, into the snapshot; without this
    // the snapshot would keep the indices from before the draw flags were applied.
    for (int i = 0; i < units; ++i) {
        RecomputeTexCoordIndex(i);
    }

    return m_ExtraPass || m_Snapshot.constantColorNoFreeStage;
}
