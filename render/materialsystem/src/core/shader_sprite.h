// "Sprite": the sprite shader, one pass whose blending, depth and texture stages follow the material's render mode
// ("$SPRITERENDERMODE"); its orientation ("$SPRITEORIENTATION", text or number) is read by the sprite code.
#pragma once

#include "shader_builtin.h"

class ITexture;

// The renderer's full-frame copy of the frame buffer (nullptr while there is none), drawn by render mode 15.
ITexture* GetFullFrameFrameBufferTexture();

class CSpriteShader final : public CBuiltInShader {
public:
    CSpriteShader();
    const char* GetName() override { return "Sprite"; }

    // The orientation value of a text ("parallel_upright" 0 ... "vp_parallel_oriented" 4), -1 for any other text.
    static int OrientationFromText(const char* text);

protected:
    void OnInitShaderParams(IMaterialVariable** params, const char* materialName) override;
    void OnInitShaderInstance(IMaterialVariable** params, IShaderDriver* loader, const char* materialName) override;
    void OnDrawElements(IMaterialVariable** params, IShadowState* shadow, IShaderAPI* dynamic) override;

private:
    void RecordMode(int mode);
    void DrawMode(int mode);
};
