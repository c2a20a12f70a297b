#include "mirrolan_startup.h"

#include "d3d9layer/d3d9layer_control.h"
#include "materialsystem.h"
#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishaderapi.h"
#include "state/shadowstate_dx8.h"
#include "studioservices.h"
#include "texturemanager.h"

// From models/sprite.h, whose RECT (the platform's) cannot meet the layer's in this file.
void SetSpriteTexturePreload(void (*preload)(const char* textureName));

namespace {

// The studio code's capability questions, answered by the shader API's hardware configuration.
class CStudioHardwareOverConfig final : public IStudioHardware {
public:
    explicit CStudioHardwareOverConfig(IHardwareConfig* config) : m_pConfig(config) {}

    bool SupportsRGBA16161616() override { return m_pConfig->SupportsRGBA16161616(); }
    bool SupportsPixelShaders() override { return m_pConfig->SupportsPixelShaders(); }
    bool IsNotRage128() override { return m_pConfig->IsNotRage128(); }
    void SetCubeMapsDisabled(bool off) override { m_pConfig->SetCubeMapsDisabled(off); }
    bool SupportsHardwareLighting() override { return m_pConfig->SupportsHardwareLighting(); }
    bool SupportsCubeMaps() override { return m_pConfig->SupportsCubeMaps(); }
    int MaxNumLights() override { return m_pConfig->MaxNumLights(); }

private:
    IHardwareConfig* m_pConfig;
};

// Sprite textures are read ahead by the texture manager.
void PreloadSpriteTexture(const char* name) {
    TextureManagerObject().PreloadTexture(name);
}

// The shader API's two text fonts, made with every device.
ID3DXFont* ShaderAPIFont(int font) {
    return font == 0 ? D3DFont() : D3DYouyuanFont();
}

}  // namespace

void JoinRendererParts() {
    // The devices the shader API makes draw through the layer's OpenGL backend (headless where there is no display);
    // without it a device keeps state and clears but draws nothing.
    d3d9layer::SetDrawingBackend(true);
    SetMaterialSystemShaderAPI(GetGlobalShaderAPI(), GetHardwareConfig(), GetShadowState());
    static CStudioHardwareOverConfig s_Hardware(GetHardwareConfig());
    SetStudioServices(GetGlobalMaterialSystem(), &s_Hardware);
    SetStudioFontSource(ShaderAPIFont);
    SetSpriteTexturePreload(PreloadSpriteTexture);
}
