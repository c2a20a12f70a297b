/*
 * Runs the bloom and downsample passes over frame textures with vertex and pixel programs. Each
 * shader has its own parameter list, loads its textures at instance initialisation, and handles
 * two phases in OnDrawElements: with a shadow interface it records stages, vertex format and
 * programs, otherwise it binds textures and, for downsampling, sends constants. Both phases end in
 * Draw.
 */
#include "shader_screenspace.h"

#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishaderapi.h"
#include "shaderapi/ishadershadow.h"

namespace {

// Both lists start with "$FBTEXTURE", so one index serves both shaders. BLURTEXTURE is valid only
// in the bloom list.
enum : int { FBTEXTURE = NUM_STANDARD_SHADER_PARAMS, BLURTEXTURE };

ShaderParamInfo g_BloomParams[] = {
    {"$FBTEXTURE", "", SHADER_PARAM_TYPE_TEXTURE, "", 0},
    {"$BLURTEXTURE", "", SHADER_PARAM_TYPE_TEXTURE, "", 0},
};
// A separate record although the text equals the bloom one, because a record's index belongs to
// one list.
ShaderParamInfo g_DownsampleParams[] = {
    {"$FBTEXTURE", "", SHADER_PARAM_TYPE_TEXTURE, "", 0},
};

CShaderParamList& BloomParams() {
    static CShaderParamList list;
    return FilledParamList(list, g_BloomParams);
}

CShaderParamList& DownsampleParams() {
    static CShaderParamList list;
    return FilledParamList(list, g_DownsampleParams);
}

// A screen-space pass reads positions and one texture-coordinate set.
void ScreenSpaceVertexFormat(IShadowState* shadow) {
    shadow->VertexShaderVertexFormat(VERTEX_POSITION, 1, nullptr, 0, 0);
}

}  // namespace

CBloomShader::CBloomShader() : CBuiltInShader(BloomParams()) {}

const char* CBloomShader::GetFallbackShader(IMaterialVariable**) {
    // A null result keeps this shader. Level 90 itself passes, while a missing hardware
    // configuration is treated like weak hardware and gives "Wireframe".
    return Hardware() && Hardware()->GetDXSupportLevel() >= 90 ? nullptr : "Wireframe";
}

void CBloomShader::OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) {
    LoadTexture(FBTEXTURE);
    LoadTexture(BLURTEXTURE);
}

void CBloomShader::OnDrawElements(IMaterialVariable**, IShadowState* shadow, IShaderAPI* dynamic) {
    if (shadow) {
        shadow->EnableTexture(0, true);
        shadow->EnableTexture(1, true);
        ScreenSpaceVertexFormat(shadow);
        shadow->SetPixelShader("Bloom_ps20", 0);
        shadow->SetVertexShader("ScreenSpaceEffect_VS20", 0);
    } else if (dynamic) {
        // The stages must match those enabled while recording: the frame on 0, the blurred copy on
        // 1.
        BindTexture(0, FBTEXTURE);
        BindTexture(1, BLURTEXTURE);
    }
    Draw();
}

CDownsampleShader::CDownsampleShader() : CBuiltInShader(DownsampleParams()) {}

const char* CDownsampleShader::GetFallbackShader(IMaterialVariable**) {
    return Hardware() && Hardware()->SupportsPixelShaders() ? nullptr : "Wireframe";
}

void CDownsampleShader::OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) {
    LoadTexture(FBTEXTURE);
}

void CDownsampleShader::OnDrawElements(IMaterialVariable**, IShadowState* shadow, IShaderAPI* dynamic) {
    if (shadow) {
        shadow->EnableDepthWrites(false);
        shadow->EnableAlphaWrites(true);
        shadow->EnableTexture(0, true);
        ScreenSpaceVertexFormat(shadow);
        shadow->SetVertexShader("Downsample_vs20", 0);
        shadow->SetPixelShader("Downsample_ps20", 0);
    } else if (dynamic) {
        BindTexture(0, FBTEXTURE);
        // Starting from 1 and replacing sizes of 0 or less below keeps the divisions finite. A
        // 1280 by 720 back buffer gives dx = 1/1280 and dy = 1/720.
        int width = 1;
        int height = 1;
        dynamic->GetBackBufferDimensions(&width, &height);
        const float dx = 1.0f / static_cast<float>(width > 0 ? width : 1);
        const float dy = 1.0f / static_cast<float>(height > 0 ? height : 1);
        // The offsets of the four bilinear taps, each between four texels.
        const float offsets[16] = {-dx, -dy, 0.0f, 0.0f, -dx, dy, 0.0f, 0.0f,
                                   dx,  -dy, 0.0f, 0.0f, dx,  dy, 0.0f, 0.0f};
        // Sixteen floats fill registers 90 to 93, one tap in each, with the offset in the first
        // two components.
        SetVertexConstant(90, offsets, 4);
        const float weight[4] = {0.0625f, 0.0f, 0.0f, 0.0f};  // each of the 16 texels
        SetPixelConstant(0, weight);
    }
    Draw();
}
