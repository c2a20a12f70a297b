// "Wireframe" and "Wireframe_fill": the material's triangles as edges (or filled) in its modulation colour, over
// everything (no depth test). "Wireframe" is also what a material whose shader is missing is drawn with.
#pragma once

#include "shader_builtin.h"

class CWireframeShader final : public CBuiltInShader {
public:
    // fill: solid polygons ("Wireframe_fill") rather than their edges.
    explicit CWireframeShader(bool fill);
    const char* GetName() override { return m_Fill ? "Wireframe_fill" : "Wireframe"; }

protected:
    void OnInitShaderParams(IMaterialVariable** params, const char* materialName) override;
    void OnInitShaderInstance(IMaterialVariable**, IShaderDriver*, const char*) override {}
    void OnDrawElements(IMaterialVariable** params, IShadowState* shadow, IShaderAPI* dynamic) override;

private:
    bool m_Fill;
};
