/*
 * Draws a material's triangles as lines or solid polygons, one class serving both variants through
 * m_Fill. OnDrawElements has two modes: given a shadow state it records the fixed state, and
 * without one it sets the modulation for the real draw; both end in Draw().
 */
#include "shader_wireframe.h"

#include "shaderapi/ishadershadow.h"

namespace {

// Index of the first parameter after the standard ones; both tables below hold it as entry 0.
enum : int { POLYOFFSET = NUM_STANDARD_SHADER_PARAMS };

ShaderParamInfo g_WireframeParams[] = {{"$POLYOFFSET", "Enable/disable poly offset", SHADER_PARAM_TYPE_BOOL, "0", 0}};
ShaderParamInfo g_FillParams[] = {{"$POLYOFFSET", "Enable/disable poly offset", SHADER_PARAM_TYPE_BOOL, "0", 0}};

// The function-local lists are constructed on the first call, so a shader built during static
// initialisation still gets a live list, and the two variants never share one.
CShaderParamList& Params(bool fill) {
    static CShaderParamList wireframe;
    static CShaderParamList filled;
    return fill ? FilledParamList(filled, g_FillParams) : FilledParamList(wireframe, g_WireframeParams);
}

// The shadow state's face and fill values: both faces; edges or solid.
constexpr int kBothFaces = 2;
constexpr int kFillLines = 1;
constexpr int kFillSolid = 2;

}  // namespace

CWireframeShader::CWireframeShader(bool fill) : CBuiltInShader(Params(fill)), m_Fill(fill) {}

void CWireframeShader::OnInitShaderParams(IMaterialVariable**, const char*) {
    SetFlag(MATERIAL_VAR_NO_FULLBRIGHT | MATERIAL_VAR_NOFOG);
    SetFlagUnlessDefined(MATERIAL_VAR_MODEL);
    SetFlagUnlessDefined(MATERIAL_VAR_SOFTWARESKIN);
}

void CWireframeShader::OnDrawElements(IMaterialVariable**, IShadowState* shadow, IShaderAPI*) {
    if (shadow) {
        shadow->PolyMode(kBothFaces, m_Fill ? kFillSolid : kFillLines);
        shadow->EnableDepthWrites(false);
        shadow->EnableDepthTest(false);
        SetConstantColorShadowState(-1);
        SetBlendingShadowState(-1, true);
        shadow->DrawFlags(Flag(MATERIAL_VAR_VERTEXCOLOR | MATERIAL_VAR_VERTEXALPHA) ? VERTEX_POSITION | VERTEX_COLOR
                                                                                    : VERTEX_POSITION);
        if (Defined(POLYOFFSET) && IntParam(POLYOFFSET) != 0) {
            shadow->EnablePolyOffset(true);
        }
    } else {
        SetModulationDynamicState();
    }
    Draw();
}
