// The render-state cache, fog and shader constants. Every setter filters twice: on the requested value (no flush, no
// statistics when it is unchanged) and on the device's word (no device call when the device already holds it).
#include <algorithm>
#include <cstring>

#include "device/shaderapi_dx8.h"
#include "device/shaderapi_messages.h"
#include "materialsystem/imaterialsystem.h"
#include "programs/shaderprogram_manager_dx8.h"
#include "state/shadowstate_dx8.h"
#include "state/transition_table.h"
#include "stats/materialsystem_stats.h"

namespace {

DWORD FloatWord(float value) {
    DWORD word;
    std::memcpy(&word, &value, sizeof word);
    return word;
}

// (int)(value × 255), its low 8 bits.
unsigned char ColorByte(float value) {
    // The cast truncates and the mask wraps instead of clamping. 0.5 gives 127 and 1.0 gives 255,
    // but 1.5 gives 382, whose low byte is 126. Callers should keep colours within 0 to 1.
    return static_cast<unsigned char>(static_cast<int>(value * 255.0f) & 0xFF);
}

// Vertex-shader registers of the fog constants and the eye position.
constexpr int FOG_PARAMS_REGISTER = 16;
constexpr int HEIGHT_FOG_REGISTER = 37;
constexpr int EYE_POSITION_REGISTER = 2;
// Written by ApplyScaleConstant alone, not by the fog code.
constexpr int SCALE_CONSTANT_REGISTER = 1;

// The value is the raw word for SetRenderState, so float states need their bit pattern here and
// not a converted integer.
struct RenderStateDefault {
    D3DRENDERSTATETYPE state;
    DWORD value;
};

const DWORD kOne = 0x3F800000u;  // 1.0f

// Every render state the snapshots do not keep, in increasing order, with its value after a reset.
const RenderStateDefault kRenderStateDefaults[] = {
    {D3DRS_FILLMODE, 3},
    {D3DRS_SHADEMODE, 2},
    {D3DRS_LASTPIXEL, 1},
    {D3DRS_CULLMODE, 3},
    {D3DRS_DITHERENABLE, 0},
    {D3DRS_FOGENABLE, 0},
    {D3DRS_SPECULARENABLE, 0},
    {D3DRS_FOGCOLOR, 0},
    {D3DRS_FOGTABLEMODE, 0},
    {D3DRS_FOGSTART, 0},
    {D3DRS_FOGEND, kOne},
    {D3DRS_FOGDENSITY, 0},
    {D3DRS_RANGEFOGENABLE, 0},
    {D3DRS_STENCILENABLE, 0},
    {D3DRS_STENCILFAIL, 1},
    {D3DRS_STENCILZFAIL, 1},
    {D3DRS_STENCILPASS, 1},
    {D3DRS_STENCILFUNC, 8},
    {D3DRS_STENCILREF, 0},
    {D3DRS_STENCILMASK, 0xFFFFFFFF},
    {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
    {D3DRS_WRAP0, 0},
    {D3DRS_WRAP1, 0},
    {D3DRS_WRAP2, 0},
    {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0},
    {D3DRS_WRAP5, 0},
    {D3DRS_WRAP6, 0},
    {D3DRS_WRAP7, 0},
    {D3DRS_CLIPPING, 1},
    {D3DRS_LIGHTING, 1},
    {D3DRS_AMBIENT, 0},
    {D3DRS_FOGVERTEXMODE, 0},
    {D3DRS_COLORVERTEX, 1},
    {D3DRS_LOCALVIEWER, 0},
    {D3DRS_NORMALIZENORMALS, 0},
    {D3DRS_DIFFUSEMATERIALSOURCE, 1},
    {D3DRS_SPECULARMATERIALSOURCE, 2},
    {D3DRS_AMBIENTMATERIALSOURCE, 0},
    {D3DRS_EMISSIVEMATERIALSOURCE, 0},
    {D3DRS_VERTEXBLEND, 0},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_POINTSIZE, kOne},
    {D3DRS_POINTSIZE_MIN, kOne},
    {D3DRS_POINTSPRITEENABLE, 0},
    {D3DRS_POINTSCALEENABLE, 0},
    {D3DRS_POINTSCALE_A, kOne},
    {D3DRS_POINTSCALE_B, 0},
    {D3DRS_POINTSCALE_C, 0},
    {D3DRS_MULTISAMPLEANTIALIAS, 1},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
    {D3DRS_PATCHEDGESTYLE, 0},
    {D3DRS_DEBUGMONITORTOKEN, 0},
    {D3DRS_POINTSIZE_MAX, 0x42800000u},  // 64.0f
    {D3DRS_INDEXEDVERTEXBLENDENABLE, 0},
    {D3DRS_TWEENFACTOR, 0},
    {D3DRS_BLENDOP, 1},
    {D3DRS_POSITIONDEGREE, 3},
    {D3DRS_NORMALDEGREE, 1},
    {D3DRS_SCISSORTESTENABLE, 0},
    {D3DRS_SLOPESCALEDEPTHBIAS, 0},
    {D3DRS_ANTIALIASEDLINEENABLE, 0},
    {D3DRS_MINTESSELLATIONLEVEL, kOne},
    {D3DRS_MAXTESSELLATIONLEVEL, kOne},
    {D3DRS_ADAPTIVETESS_X, 0},
    {D3DRS_ADAPTIVETESS_Y, 0},
    {D3DRS_ADAPTIVETESS_Z, kOne},
    {D3DRS_ADAPTIVETESS_W, 0},
    {D3DRS_ENABLEADAPTIVETESSELLATION, 0},
    {D3DRS_TWOSIDEDSTENCILMODE, 0},
    {D3DRS_CCW_STENCILFAIL, 1},
    {D3DRS_CCW_STENCILZFAIL, 1},
    {D3DRS_CCW_STENCILPASS, 1},
    {D3DRS_CCW_STENCILFUNC, 8},
    {D3DRS_COLORWRITEENABLE1, 15},
    {D3DRS_COLORWRITEENABLE2, 15},
    {D3DRS_COLORWRITEENABLE3, 15},
    {D3DRS_BLENDFACTOR, 0xFFFFFFFF},
    {D3DRS_SRGBWRITEENABLE, 0},
    {D3DRS_DEPTHBIAS, 0},
    {D3DRS_WRAP8, 0},
    {D3DRS_WRAP9, 0},
    {D3DRS_WRAP10, 0},
    {D3DRS_WRAP11, 0},
    {D3DRS_WRAP12, 0},
    {D3DRS_WRAP13, 0},
    {D3DRS_WRAP14, 0},
    {D3DRS_WRAP15, 0},
    {D3DRS_SEPARATEALPHABLENDENABLE, 0},
    {D3DRS_SRCBLENDALPHA, 2},
    {D3DRS_DESTBLENDALPHA, 1},
    {D3DRS_BLENDOPALPHA, 1},
};

// Copies count registers from first into the cache when they differ (or when forced); false when nothing is to be
// sent. A range past the cache is cut to it; with no cache nothing is sent.
bool UpdateConstantCache(std::vector<float>& cache, int first, const float* data, int& count, bool force) {
    // The cache holds four floats per register, so 1024 floats stand for 256 registers.
    const int registers = static_cast<int>(cache.size() / 4);
    // An empty cache has zero registers, so any first register fails the last test here. That is
    // how calls made before ResetShaderConstants has sized the caches are dropped.
    if (!data || first < 0 || count <= 0 || first >= registers) {
        return false;
    }
    // count is a reference, so the caller sends the shortened range too. With 96 registers, first
    // 94 and count 4, it becomes 2.
    count = std::min(count, registers - first);
    float* cached = cache.data() + static_cast<size_t>(first) * 4;
    const size_t bytes = static_cast<size_t>(count) * 4 * sizeof(float);
    // The comparison is by bits, not by float value: 0.0 and -0.0 count as different, and a NaN
    // with the same bits counts as unchanged.
    if (!force && std::memcmp(cached, data, bytes) == 0) {
        return false;
    }
    std::memcpy(cached, data, bytes);
    return true;
}

}  // namespace

// Setters call this once for each request that passes their own filter, even if the device already
// held the word and no device call followed.
void CShaderAPIDX8::CountDynamicState() {
    GetMaterialSystemStats().IncrementCountedStat(MATERIAL_SYSTEM_STATS_DYNAMIC_STATE, 1);
}

void CShaderAPIDX8::SetRenderStateCached(D3DRENDERSTATETYPE state, DWORD value) {
    // The table is left alone when nothing can be sent, so a word refused here is not mistaken
    // later for one the device holds. The unsigned cast also rejects negative states before they
    // index the table.
    if (!m_pD3DDevice || IsDeactivated() || static_cast<unsigned>(state) >= NUM_RENDER_STATES) {
        return;
    }
    if (m_DeviceRenderStates[state] == value) {
        return;
    }
    m_pD3DDevice->SetRenderState(state, value);
    m_DeviceRenderStates[state] = value;
}

// ---- Constant colour, shading, point size, culling.

void CShaderAPIDX8::SetColorState(D3DRENDERSTATETYPE state, std::optional<D3DCOLOR>& stored, D3DCOLOR color) {
    // An empty optional equals no colour, so after a reset() the next colour gets through,
    // whatever it is.
    if (stored == color) {
        return;
    }
    // The request is remembered even if SetRenderStateCached cannot send it, for instance on a
    // deactivated device.
    stored = color;
    SetRenderStateCached(state, color);
    CountDynamicState();
}

void CShaderAPIDX8::SetConstantColor(D3DCOLOR color) {
    SetColorState(D3DRS_TEXTUREFACTOR, m_ConstantColor, color);
}

void CShaderAPIDX8::Color3f(float r, float g, float b) {
    SetConstantColor(D3DCOLOR_ARGB(255, ColorByte(r), ColorByte(g), ColorByte(b)));
}

void CShaderAPIDX8::Color3fv(const float* rgb) {
    Color3f(rgb[0], rgb[1], rgb[2]);
}

void CShaderAPIDX8::Color4f(float r, float g, float b, float a) {
    SetConstantColor(D3DCOLOR_ARGB(ColorByte(a), ColorByte(r), ColorByte(g), ColorByte(b)));
}

void CShaderAPIDX8::Color4fv(const float* rgba) {
    Color4f(rgba[0], rgba[1], rgba[2], rgba[3]);
}

void CShaderAPIDX8::Color3ub(unsigned char r, unsigned char g, unsigned char b) {
    SetConstantColor(D3DCOLOR_ARGB(255, r, g, b));
}

void CShaderAPIDX8::Color3ubv(const unsigned char* rgb) {
    Color3ub(rgb[0], rgb[1], rgb[2]);
}

// The parameters end with alpha, but the packed word starts with it: 255, 128, 0, 64 becomes
// 0x40FF8000.
void CShaderAPIDX8::Color4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    SetConstantColor(D3DCOLOR_ARGB(a, r, g, b));
}

void CShaderAPIDX8::Color4ubv(const unsigned char* rgba) {
    Color4ub(rgba[0], rgba[1], rgba[2], rgba[3]);
}

void CShaderAPIDX8::ShadeMode(int smooth) {
    // Every nonzero argument becomes the same mode before the comparison, so going from 1 to 2 is
    // no change.
    const int mode = smooth ? D3DSHADE_GOURAUD : D3DSHADE_FLAT;
    if (m_ShadeMode == mode) {
        return;
    }
    m_ShadeMode = mode;
    SetRenderStateCached(D3DRS_SHADEMODE, static_cast<DWORD>(mode));
    CountDynamicState();
}

void CShaderAPIDX8::PointSize(float size) {
    if (m_PointSize == size) {
        return;
    }
    // The flush has to come before the new size is stored or sent, so that primitives already
    // buffered are drawn with the old one.
    FlushBufferedPrimitives();
    m_PointSize = size;
    SetRenderStateCached(D3DRS_POINTSIZE, FloatWord(size));
    CountDynamicState();
}

void CShaderAPIDX8::CullMode(int mode) {
    int cull;
    switch (mode) {
        case 0: cull = D3DCULL_CCW; break;
        case 1: cull = D3DCULL_CW; break;
        // An unknown mode is reported and leaves both the stored direction and the device
        // untouched.
        default: DropMessage("CullMode: invalid cullMode\n"); return;
    }
    if (cull == m_CullMode) {
        return;
    }
    FlushBufferedPrimitives();
    m_CullMode = cull;
    const ShadowStateSnapshot* current = CurrentSnapshot();
    // The new direction reaches the device only if the current snapshot culls. Otherwise
    // D3DCULL_NONE is applied and m_CullMode waits for a snapshot that turns culling on.
    ApplyCullEnable(current && current->culling);
    CountDynamicState();
}

// The direction lives in m_CullMode and not in the snapshot, so switching culling off and on again
// brings back the last direction chosen.
void CShaderAPIDX8::ApplyCullEnable(bool enable) {
    SetRenderStateCached(D3DRS_CULLMODE, enable ? static_cast<DWORD>(m_CullMode) : DWORD(D3DCULL_NONE));
}

// Reports the mode in effect, not the one requested: with no current snapshot, or one without
// culling, it is D3DCULL_NONE even though m_CullMode holds a direction.
int CShaderAPIDX8::GetCurrentCullMode() {
    const ShadowStateSnapshot* current = CurrentSnapshot();
    return current && current->culling ? m_CullMode : D3DCULL_NONE;
}

// ---- Depth overrides (kept in the transition table, which applies them after every transition).

void CShaderAPIDX8::ForceDepthFuncEquals(bool enable) {
    if (!m_pParts || m_pParts->Transitions().IsDepthFuncForcedEqual() == enable) {
        return;
    }
    // During a mesh's own rendering the change is made without asking for a flush.
    if (!IsRenderingMesh()) {
        FlushBufferedPrimitives();
    }
    m_pParts->Transitions().SetForceDepthFuncEquals(enable);
    if (!m_pD3DDevice || IsDeactivated()) {
        return;
    }
    if (enable) {
        // The depth function belongs to the snapshots and has no entry in kRenderStateDefaults, so
        // it goes straight to the device. The words in m_DeviceRenderStates are not maintained for
        // it and could not be used to filter the call.
        m_pD3DDevice->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
    } else if (const ShadowStateSnapshot* current = CurrentSnapshot()) {
        // Switching the override off has to restore the snapshot's own function at once, because
        // no transition may follow. With no current snapshot the device keeps what it has.
        m_pD3DDevice->SetRenderState(D3DRS_ZFUNC, static_cast<DWORD>(current->depthFunc));
    }
}

void CShaderAPIDX8::OverrideDepthEnable(bool enable, bool depthWrite) {
    if (!m_pParts || m_pParts->Transitions().IsDepthOverridden() == enable) {
        return;
    }
    FlushBufferedPrimitives();
    m_pParts->Transitions().SetOverrideDepth(enable, depthWrite);
    if (!m_pD3DDevice || IsDeactivated()) {
        return;
    }
    // The override turns the depth test on and lets depthWrite decide the writes. Ending it
    // restores both from the current snapshot, again directly on the device.
    if (enable) {
        m_pD3DDevice->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        m_pD3DDevice->SetRenderState(D3DRS_ZWRITEENABLE, depthWrite ? 1 : 0);
    } else if (const ShadowStateSnapshot* current = CurrentSnapshot()) {
        m_pD3DDevice->SetRenderState(D3DRS_ZENABLE, static_cast<DWORD>(current->depthTest));
        m_pD3DDevice->SetRenderState(D3DRS_ZWRITEENABLE, current->depthWrite ? 1 : 0);
    }
}

// ---- Steps of the state transitions.

void CShaderAPIDX8::ApplyVertexBlend(int bones) {
    const int n = bones < 0 ? GetCurrentNumBones() : bones;  // the top bit asks for the current bone count
    int blend = 0;
    bool normalize = n > 1;
    // Direct3D derives the last weight from the others, so n bones need n - 1 weights: 3 bones
    // select D3DVBF_2WEIGHTS. Counts outside 2 to 4 leave blending off, although any count above 1
    // still asks for normalised normals.
    switch (n) {
        case 2: blend = D3DVBF_1WEIGHTS; break;
        case 3: blend = D3DVBF_2WEIGHTS; break;
        case 4: blend = D3DVBF_3WEIGHTS; break;
        default: break;
    }
    m_VertexBlend = blend;
    m_bNormalizeNormals = normalize;
    SetRenderStateCached(D3DRS_VERTEXBLEND, static_cast<DWORD>(blend));
    SetRenderStateCached(D3DRS_NORMALIZENORMALS, normalize ? 1 : 0);
}

void CShaderAPIDX8::ApplyScaleConstant(float scale) {
    if (!SupportsPixelShaders() || scale == m_ScaleConstant) {
        return;
    }
    // The register carries the scale and its reciprocal together, so a scale of 2 sends 2 in the
    // second component and 0.5 in the fourth.
    const float values[4] = {0.45454544f, scale, 0.33333334f, 1.0f / scale};
    SetVertexShaderConstant(SCALE_CONSTANT_REGISTER, values, 1, false);
    m_ScaleConstant = scale;
}

void CShaderAPIDX8::ApplyConfigConstants(const ShadowStateSnapshot& state) {
    const MaterialSystemConfig* config = Config();
    if (!config) {
        return;
    }
    // A nonzero polyOffset selects the decal pair of biases from the configuration, and zero
    // selects the ordinary pair.
    const bool on = state.polyOffset != 0;
    const float slopeBias = on ? config->slopeScaleBiasDecal : config->slopeScaleBias;
    float depthBias = on ? config->depthBiasDecal : config->depthBias;
    // Only this vendor id with pixel shaders 1.4 but not 2.0 gets the smaller depth bias; a
    // configured 2.0 becomes 0.225. The slope bias stays as configured.
    if (m_Caps.vendorId == 0x1002 && SupportsPixelShaders_1_4() && !SupportsPixelShaders_2_0()) {
        depthBias *= 0.1125f;
    }
    // With both capabilities the configured floats are sent as bit patterns. With depth bias alone
    // the word is a plain 1 or 0, and the configured amounts are not used. With neither, no bias
    // state is sent.
    if (m_Caps.depthBias && m_Caps.slopeScaleDepthBias) {
        SetRenderStateCached(D3DRS_SLOPESCALEDEPTHBIAS, FloatWord(slopeBias));
        SetRenderStateCached(D3DRS_DEPTHBIAS, FloatWord(depthBias));
    } else if (m_Caps.depthBias) {
        SetRenderStateCached(D3DRS_DEPTHBIAS, on ? 1 : 0);
    }
    // Without depth bias the transforms emulate it through the projection.
    if (!m_Caps.depthBias || !m_Caps.slopeScaleDepthBias) {
        m_Transforms.MarkProjectionDirty();
    }
}

// ---- Fog.

void CShaderAPIDX8::ComputeFogConstants() {
    // With start 100 and end 600 the range is 500 and the scale 0.002, so the first parameter is
    // 1.2. Taking distance times scale from it gives 1 at the start and 0 at the end.
    const float range = m_ShaderFogEnd - m_ShaderFogStart;
    // Equal start and end would divide by zero, as happens when a reset sets both to 0, so the
    // scale becomes 1.
    const float scale = range == 0.0f ? 1.0f : 1.0f / range;
    m_FogScale = scale;
    m_FogDensityCopy = m_FogMaxDensity;
    // Mode 0 ignores m_HeightClipZ and uses a fixed height of 32768. Mode 1 flips the sign: a
    // height of 64 gives -1 and -64 in the height register, where mode 2 gives 1 and 64.
    const float height = m_HeightClipMode == 0 ? 32768.0f : m_HeightClipZ;
    const float sign = m_HeightClipMode == 1 ? -1.0f : 1.0f;
    const float fogParams[4] = {m_ShaderFogEnd * scale, 1.0f, height, scale};
    const float heightFog[4] = {sign, height * sign, 0.0f, 0.0f};
    float eye[4] = {0.0f, 0.0f, 0.0f, m_FogMaxDensity};
    GetWorldSpaceCameraPosition(eye);
    // The camera query is handed the whole four-float array, so the density is written again after
    // it in case the fourth component was changed.
    eye[3] = m_FogMaxDensity;
    // These registers are not adjacent, so each takes its own call. None is forced, so a register
    // whose four floats are unchanged costs no device call.
    SetVertexShaderConstant(FOG_PARAMS_REGISTER, fogParams, 1, false);
    SetVertexShaderConstant(HEIGHT_FOG_REGISTER, heightFog, 1, false);
    SetVertexShaderConstant(EYE_POSITION_REGISTER, eye, 1, false);
}

void CShaderAPIDX8::FogMode(int mode) {
    // The test for -1 must come first, so that the marker for no pending snapshot is never looked
    // up as a snapshot.
    const bool usesShaders = m_PendingSnapshot != -1 && SnapshotUsesShaders(m_PendingSnapshot);
    bool enable;
    int vertexMode = D3DFOG_NONE;
    if (usesShaders) {
        enable = mode == 1 || mode == 2;
        // Mode 0 turns fog off but keeps m_bPixelFogEnabled as it was. Mode 1 clears it and mode 2
        // sets it.
        if (mode != 0) {
            m_bPixelFogEnabled = mode == 2;
        }
    } else {
        enable = mode == 1 || mode == 2;
        // Without shaders, modes 1 and 2 are the same linear vertex fog. On the shader path
        // vertexMode stays D3DFOG_NONE.
        vertexMode = enable ? D3DFOG_LINEAR : D3DFOG_NONE;
    }
    if (vertexMode != m_VertexFogMode) {
        m_VertexFogMode = vertexMode;
        SetRenderStateCached(D3DRS_FOGVERTEXMODE, static_cast<DWORD>(vertexMode));
    }
    if (enable != m_bFogEnable) {
        m_bFogEnable = enable;
        SetRenderStateCached(D3DRS_FOGENABLE, enable ? 1 : 0);
    }
    // The constants are recomputed even when neither state changed; the constant cache drops the
    // registers that are the same.
    if (usesShaders && SupportsPixelShaders()) {
        ComputeFogConstants();
    }
}

// Keeps two copies of the distance: stored is the request that is compared here and returned by
// the getters, while shaderValue is what ComputeFogConstants reads. The second must therefore be
// written before the constants are computed.
void CShaderAPIDX8::SetFogDistance(D3DRENDERSTATETYPE state, float value, float& stored, float& shaderValue) {
    if (value == stored) {
        return;
    }
    FlushBufferedPrimitives();
    SetRenderStateCached(state, FloatWord(value));
    shaderValue = value;
    if (SupportsPixelShaders()) {
        ComputeFogConstants();
    }
    stored = value;
}

void CShaderAPIDX8::FogStart(float start) {
    SetFogDistance(D3DRS_FOGSTART, start, m_FogStart, m_ShaderFogStart);
}

void CShaderAPIDX8::FogEnd(float end) {
    SetFogDistance(D3DRS_FOGEND, end, m_FogEnd, m_ShaderFogEnd);
}

// For fog inputs that have no render state of their own and reach the device only through the
// shader constants. The value is stored before ComputeFogConstants runs, because that method reads
// the members and not the argument.
template <typename T>
void CShaderAPIDX8::SetFogInput(T& stored, T value) {
    if (value == stored) {
        return;
    }
    FlushBufferedPrimitives();
    stored = value;
    if (SupportsPixelShaders()) {
        ComputeFogConstants();
    }
}

void CShaderAPIDX8::FogMaxDensity(float density) {
    SetFogInput(m_FogMaxDensity, density);
}

// The height-clip plane itself is the transforms': the clipped projection follows the stored values.
void CShaderAPIDX8::SetHeightClipZ(float z) {
    SetFogInput(m_HeightClipZ, z);
    // Runs even if SetFogInput found the value unchanged, so each call marks the projection dirty.
    UpdateHeightClip();
}

void CShaderAPIDX8::SetHeightClipMode(int mode) {
    SetFogInput(m_HeightClipMode, mode);
    UpdateHeightClip();
}

void CShaderAPIDX8::UpdateHeightClip() {
    m_Transforms.UpdateHeightClip(m_HeightClipMode, m_HeightClipZ);
    m_Transforms.MarkProjectionDirty();
}

void CShaderAPIDX8::SetFogColor(D3DCOLOR color) {
    SetColorState(D3DRS_FOGCOLOR, m_FogColor, color);
}

void CShaderAPIDX8::FogColor3f(float r, float g, float b) {
    SetFogColor(D3DCOLOR_ARGB(255, ColorByte(r), ColorByte(g), ColorByte(b)));
}

void CShaderAPIDX8::FogColor3fv(const float* rgb) {
    FogColor3f(rgb[0], rgb[1], rgb[2]);
}

void CShaderAPIDX8::FogColor3ub(unsigned char r, unsigned char g, unsigned char b) {
    SetFogColor(D3DCOLOR_ARGB(255, r, g, b));
}

void CShaderAPIDX8::FogColor3ubv(const unsigned char* rgb) {
    FogColor3ub(rgb[0], rgb[1], rgb[2]);
}

// Unlike the other fog setters it does not compare first, so every call flushes. The colour is
// only kept for GetSceneFogColor and is not sent to the device here.
void CShaderAPIDX8::SceneFogColor3ub(unsigned char r, unsigned char g, unsigned char b) {
    FlushBufferedPrimitives();
    m_SceneFogColor[0] = r;
    m_SceneFogColor[1] = g;
    m_SceneFogColor[2] = b;
}

void CShaderAPIDX8::SceneFogMode(int mode) {
    if (mode == m_SceneFogMode) {
        return;
    }
    FlushBufferedPrimitives();
    m_SceneFogMode = mode;
}

void CShaderAPIDX8::GetSceneFogColor(unsigned char* rgb) {
    // Writes exactly three bytes, red, green and blue, so the caller's buffer needs no room for
    // alpha.
    std::memcpy(rgb, m_SceneFogColor, 3);
}

int CShaderAPIDX8::GetSceneFogMode() {
    return m_SceneFogMode;
}

float CShaderAPIDX8::GetFogStart() {
    return m_FogStart;
}

float CShaderAPIDX8::GetFogEnd() {
    return m_FogEnd;
}

int CShaderAPIDX8::GetVertexFogMode() {
    return m_VertexFogMode;
}

// ---- Shader constants. Sent to the device whatever its state: they are the cache's.

void CShaderAPIDX8::SetVertexShaderConstant(int first, const float* data, int count, bool force) {
    // The cache is updated before the device is tested, so constants set without a device are
    // still recorded. After this call count may be smaller than the caller asked for, and the
    // device call below must use that value.
    if (!UpdateConstantCache(m_VertexConstants, first, data, count, force) || !m_pD3DDevice) {
        return;
    }
    m_pD3DDevice->SetVertexShaderConstantF(static_cast<UINT>(first), data, static_cast<UINT>(count));
    CountDynamicState();
}

void CShaderAPIDX8::SetPixelShaderConstant(int first, const float* data, int count, bool force) {
    if (!UpdateConstantCache(m_PixelConstants, first, data, count, force) || !m_pD3DDevice) {
        return;
    }
    m_pD3DDevice->SetPixelShaderConstantF(static_cast<UINT>(first), data, static_cast<UINT>(count));
    CountDynamicState();
}

void CShaderAPIDX8::ResetShaderConstants() {
    if (SupportsPixelShaders()) {
        const int vertexRegisters = std::max(0, m_Caps.numVertexShaderConstants);
        const int pixelRegisters = std::max(0, m_Caps.numPixelShaderConstants);
        // Sizes the caches from the device's capabilities as well as zeroing them, so from here on
        // UpdateConstantCache accepts registers up to that number.
        m_VertexConstants.assign(static_cast<size_t>(vertexRegisters) * 4, 0.0f);
        m_PixelConstants.assign(static_cast<size_t>(pixelRegisters) * 4, 0.0f);
        const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int i = 0; i < vertexRegisters; ++i) {
            // Force is needed because the cache was just filled with zeros: an ordinary call would
            // find no difference, and the device would keep its old constants.
            SetVertexShaderConstant(i, zero, 1, true);
        }
        for (int i = 0; i < pixelRegisters; ++i) {
            SetPixelShaderConstant(i, zero, 1, true);
        }
        const float constants0[4] = {0.0f, 1.0f, 2.0f, 0.5f};
        const float constants39[4] = {3.0f, 0.0f, 0.0f, 0.0f};
        const float constants3[4] = {27.0f, 32.0f, 765.01f, 42.0f};
        // These follow the zeroing loops, which would otherwise wipe them. If the device has fewer
        // than 40 vertex registers, the write to register 39 is dropped by the cache's range
        // check.
        SetVertexShaderConstant(0, constants0, 1, false);
        SetVertexShaderConstant(39, constants39, 1, false);
        SetVertexShaderConstant(3, constants3, 1, false);
    }
    // The programs are reset even on a device without pixel shaders, where the constants above are
    // skipped.
    if (m_pParts) {
        m_pParts->Programs().ResetShaderState();
    }
}

// ---- Resets.

void CShaderAPIDX8::SetAllRenderStateDefaults() {
    const bool send = m_pD3DDevice && !IsDeactivated();
    for (const RenderStateDefault& entry : kRenderStateDefaults) {
        if (send) {
            // Sends each default without consulting the table, so device and table agree
            // afterwards whatever either held before.
            m_pD3DDevice->SetRenderState(entry.state, entry.value);
        }
        m_DeviceRenderStates[entry.state] = entry.value;
    }
}

// Brings the device and the requested values to one known state. The defaults go first because the
// later calls filter against the table they fill. Several requested values are emptied or set to
// impossible ones, so that the setters after them do not return early.
void CShaderAPIDX8::ResetRenderState() {
    SetAllRenderStateDefaults();
    // Cleared before any setter runs, so that none of them works from a snapshot chosen before the
    // reset.
    m_PendingSnapshot = -1;
    m_ClearColor = 0xFF000000;
    ResetShaderConstants();
    m_Transforms.ForgetRequested();

    // Emptying the stored colour makes Color4ub take effect even if white was the last request.
    // The point size and shade mode below are handled the same way.
    m_ConstantColor.reset();
    Color4ub(255, 255, 255, 255);
    m_PointSize.reset();
    PointSize(1.0f);
    SetRenderStateCached(D3DRS_AMBIENT, 0);

    // The default table left the fog colour at 0, so the cached call for 0xFFFFFFFF below really
    // reaches the device.
    m_FogColor = 0xFFFFFFFF;
    m_bFogEnable = false;
    m_bPixelFogEnabled = false;
    m_VertexFogMode = D3DFOG_NONE;
    // With -1 stored, FogStart(0) and FogEnd(0) below pass their comparison and reset the shader
    // copies too. A stored 0 would make both return early and leave old distances in the
    // constants.
    m_FogStart = -1.0f;
    m_FogEnd = -1.0f;
    SetRenderStateCached(D3DRS_FOGCOLOR, 0xFFFFFFFF);
    SetRenderStateCached(D3DRS_FOGENABLE, 0);
    SetRenderStateCached(D3DRS_FOGTABLEMODE, 0);
    SetRenderStateCached(D3DRS_FOGVERTEXMODE, 0);
    SetRenderStateCached(D3DRS_RANGEFOGENABLE, 0);
    FogStart(0.0f);
    FogEnd(0.0f);

    m_CullMode = D3DCULL_CCW;
    m_ShadeMode.reset();
    ShadeMode(1);

    m_VertexBlend = 0;
    SetRenderStateCached(D3DRS_VERTEXBLEND, 0);
    SetRenderStateCached(D3DRS_INDEXEDVERTEXBLENDENABLE, 0);
    m_bNormalizeNormals = false;
    SetRenderStateCached(D3DRS_NORMALIZENORMALS, 0);
    SetRenderStateCached(D3DRS_MULTISAMPLEANTIALIAS, m_PresentParameters.MultiSampleType != D3DMULTISAMPLE_NONE);
    // ResetShaderConstants zeroed the scale register, so the remembered scale must go as well;
    // otherwise ApplyScaleConstant would skip the same scale and leave zeros there.
    m_ScaleConstant = 0.0f;
    m_Textures.ResetStages();
    // Lights off, every stack general and dirty, clip planes cleared, the viewport forgotten (set again below).
    m_Transforms.Reset(0, 0, 0, 0);

    if (m_pParts) {
        m_pParts->Transitions().UseDefaultState();
    }
    if (m_pServices) {
        m_pServices->ResetTextureStages();
    }
    SetRenderStateCached(D3DRS_CLIPPING, 1);
    SetRenderStateCached(D3DRS_LOCALVIEWER, 0);
    SetRenderStateCached(D3DRS_POINTSCALEENABLE, 0);
    SetRenderStateCached(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_MATERIAL);
    SetRenderStateCached(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_MATERIAL);
    SetRenderStateCached(D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL);
    SetRenderStateCached(D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL);
    SetRenderStateCached(D3DRS_COLORVERTEX, 1);
    m_Transforms.SetMaterialGrey(0.5f);

    // Stacks from 10 upwards are loaded first, then 0 and 1, so stack 1 is the one left selected.
    // Each LoadIdentity acts on the stack named just before it.
    for (int stack = 10; stack < NUM_MATRIX_STACKS; ++stack) {
        MatrixMode(stack);
        LoadIdentity();
    }
    for (int stack : {0, 1}) {
        MatrixMode(stack);
        LoadIdentity();
    }
    SetHeightClipMode(0);
    const float noPlane[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i < MaxUserClipPlanes(); ++i) {
        SetClipPlane(i, noPlane);
        EnableClipPlane(i, false);
    }
    // Starting from zero keeps the viewport defined if GetWindowSize writes nothing.
    int width = 0;
    int height = 0;
    GetWindowSize(&width, &height);
    Viewport(0, 0, width, height);
    DepthRange(0.0f, 1.0f);

    m_pCurrentVertexDecl = nullptr;
    m_pRenderingMesh = nullptr;
    if (m_pD3DDevice) {
        // Direct3D adds a reference to each surface it returns, so a surface is fetched only when
        // none is held; overwriting a held pointer would leak it.
        if (!m_pBackBufferSurface) {
            m_pD3DDevice->GetRenderTarget(0, &m_pBackBufferSurface);
        }
        if (!m_pDepthSurface) {
            m_pD3DDevice->GetDepthStencilSurface(&m_pDepthSurface);
        }
    }
    // Comes last, when the back buffer and depth surfaces have been fetched and can be used as
    // targets.
    SetRenderTarget(-1, -1);
}

// The shadow state takes its defaults before the transition table applies its own default state.
// ResetRenderState follows and calls UseDefaultState again after it has rewritten the other render
// states.
void CShaderAPIDX8::ResetToDefaultState() {
    if (m_pParts) {
        m_pParts->ShadowState().SetDefaultState();
        m_pParts->Transitions().UseDefaultState();
    }
    ResetRenderState();
}
