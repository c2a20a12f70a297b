// "VertexLitGeneric_DX7": hardware lighting with the ambient light cube on stage 0 and the base texture on stage 1
// (on stage 0 without cube maps), scaled by the overbright factor, plus the fixed-function environment-map pass
// for "$multipass" materials.
#include "materialsystem/imaterialvar.h"
#include "shader_params.h"
#include "shader_vertexlit.h"
#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishadershadow.h"

namespace {

// The indices come from the shared fixed-function layout, so they match the shared table copied
// below; a parameter added here alone would point at the wrong entry.
enum : int {
    DETAIL = FFLIT_DETAIL,
    ENVMAP = FFLIT_ENVMAP,
    ENVMAPFRAME = FFLIT_ENVMAPFRAME,
    ENVMAPMASK = FFLIT_ENVMAPMASK,
    ENVMAPMASKFRAME = FFLIT_ENVMAPMASKFRAME,
    ENVMAPMASKSCALE = FFLIT_ENVMAPMASKSCALE,
    ENVMAPTINT = FFLIT_ENVMAPTINT,
};

constinit std::array<ShaderParamInfo, 9> g_Params = shaderparams::kFixedFunctionLitParams;

CShaderParamList& Params() {
    static CShaderParamList list;
    return FilledParamList(list, g_Params);
}

}  // namespace

// The -1 stands for the bump map, which makes the shared instance initialisation skip its loading
// and never reach the bumped-model flag.
CVertexLitGenericDX7Shader::CVertexLitGenericDX7Shader()
    : CVertexLitVariantShader(Params(), {DETAIL, -1, ENVMAP, ENVMAPMASK, false}) {}

void CVertexLitGenericDX7Shader::OnInitShaderParams(IMaterialVariable**, const char*) {
    InitFixedFunctionLitParams();
}

void CVertexLitGenericDX7Shader::OnDrawElements(IMaterialVariable**, IShadowState* shadow, IShaderAPI*) {
    if (Defined(BASETEXTURE)) {
        // Recording and drawing make the same test, so the base texture is bound to the stage that
        // was enabled. Without a hardware configuration the path without cube maps is taken.
        const bool cubeMaps = Hardware() && Hardware()->SupportsCubeMaps();
        if (shadow) {
            const bool overbright = !Flag(MATERIAL_VAR_NOOVERBRIGHT);
            shadow->EnableAlphaTest(Flag(MATERIAL_VAR_ALPHATEST));
            shadow->EnableLighting(true);
            if (cubeMaps) {
                shadow->EnableAmbientLightCube(true);
                // The overbright scale goes on the stage that holds the base texture: stage 1
                // behind the ambient cube, otherwise stage 0.
                if (overbright) {
                    shadow->SetStageScale(1, Config().overbright);
                }
                shadow->EnableTexture(1, true);
                // Stage 0 carries the ambient cube here, so alpha has to come from the base
                // texture on stage 1.
                shadow->EnableTextureAlpha(0, false);
                shadow->EnableTextureAlpha(1, true);
            } else {
                if (overbright) {
                    shadow->SetStageScale(0, Config().overbright);
                }
                shadow->EnableTexture(0, true);
                shadow->EnableTextureAlpha(0, true);
            }
            shadow->EnableConstantColor(false);
            shadow->EnableAlphaCombine(true);
            shadow->EnableAlphaFromConstant(IsAlphaModulating());
            shadow->EnableAlphaFromVertex(Flag(MATERIAL_VAR_VERTEXALPHA));
            shadow->AlphaFunc(6, 0.3f);
            SetBlendingShadowState(BASETEXTURE, true);
            shadow->EnableDepthWrites(!Flag(MATERIAL_VAR_ADDITIVE));
            // This follows the additive choice above because it must win: a material that ignores
            // depth neither tests nor writes it, whatever was set before.
            if (Flag(MATERIAL_VAR_IGNOREZ)) {
                shadow->EnableDepthTest(false);
                shadow->EnableDepthWrites(false);
            }
            unsigned int flags = VERTEX_POSITION | 0x20;
            if (Flag(MATERIAL_VAR_VERTEXCOLOR)) {
                flags |= VERTEX_COLOR;
            }
            shadow->DrawFlags(flags);
            Draw();
            // Lighting, ambient cube and alpha combining are switched off again after the pass is
            // recorded, so that the environment-map pass below does not inherit them.
            shadow->EnableAmbientLightCube(false);
            shadow->EnableLighting(false);
            shadow->EnableAlphaCombine(false);
        } else if (cubeMaps) {
            SetAmbientCubeTextureMatrix();
            // The transform slot moves with the stage: 3 for the base texture on stage 1, 2 when
            // it sits on stage 0.
            SetFixedFunctionTextureTransform(3, BASETEXTURETRANSFORM);
            BindTexture(1, BASETEXTURE, FRAME);
            SetModulationDynamicState();
            Draw();
        } else {
            SetFixedFunctionTextureTransform(2, BASETEXTURETRANSFORM);
            BindTexture(0, BASETEXTURE, FRAME);
            SetModulationDynamicState();
            Draw();
        }
    }
    // This test stands outside the base-texture block, so a "$multipass" material with only an
    // environment map still gets this pass.
    if (Defined(ENVMAP) && Flag(MATERIAL_VAR_MULTIPASS)) {
        DrawFixedFunctionEnvmapPass(ENVMAP, ENVMAPFRAME, BASETEXTURE, ENVMAPMASK, ENVMAPMASKFRAME, FRAME,
                                    BASETEXTURETRANSFORM, ENVMAPMASKSCALE, ENVMAPTINT);
    }
}
