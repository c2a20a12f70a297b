// The library's built-in shader objects. Each registers itself with the shader library when it is constructed, so
// they are defined here, in one place, in their registration order; "VertexLitGeneric" is registered three times
// (look-ups find the first).
#include "shader_effectgeneric.h"
#include "shader_screenspace.h"
#include "shader_shadow.h"
#include "shader_sprite.h"
#include "shader_unlitgeneric.h"
#include "shader_vertexlit.h"
#include "shader_wireframe.h"

namespace {

CBloomShader g_Bloom;
CDownsampleShader g_Downsample;
CShadowShader g_Shadow;
CShadowBuildShader g_ShadowBuild;
CVertexLitGenericShader g_VertexLitGeneric;
CVertexLitGenericDX9Shader g_VertexLitGenericDX9;
CVertexLitGenericShader g_VertexLitGenericSecond;
CVertexLitGenericDX8Shader g_VertexLitGenericDX8;
CVertexLitGenericShader g_VertexLitGenericThird;
CEffectGenericShader g_EffectGeneric;
CSpriteShader g_Sprite;
CUnlitGenericShader g_UnlitGeneric;
CVertexLitGenericDX7Shader g_VertexLitGenericDX7;
CWireframeShader g_Wireframe(false);
CWireframeShader g_WireframeFill(true);

}  // namespace
