// The library-wide values the material system keeps beside its object: the shader API and its faces, the material
// last bound, the texture manager's error texture and the current configuration. The material system fills them in
// Init; until then (and in tests that give doubles of their own) they are whatever was stored here.
// Rendering thread only.
#pragma once

#include "materialsystem/imaterialsystem.h"

class IShaderAPI;
class IHardwareConfig;
class IShadowState;
class IMaterial;
class ITexture;
class IShaderDriver;
class ITextureManager;
class IShaderPassHelper;

struct MaterialSystemGlobals {
    IShaderAPI* shaderAPI = nullptr;
    IHardwareConfig* hardwareConfig = nullptr;
    // The shader API's pass recorder, on which shaders describe their passes while snapshots are taken.
    IShadowState* shadowState = nullptr;
    // The material last bound through IMaterialSystem::Bind; its variables flush buffered primitives when they change.
    IMaterial* currentMaterial = nullptr;
    // The texture manager's error texture: what a texture read that finds none returns.
    ITexture* errorTexture = nullptr;
    ITextureManager* textureManager = nullptr;
    // The built-in error and flat materials (the dictionary makes them).
    IMaterial* errorMaterial = nullptr;
    IMaterial* flatMaterial = nullptr;
    // The shader driver's two faces.
    IShaderDriver* shaderDriver = nullptr;
    IShaderPassHelper* passHelper = nullptr;
    MaterialSystemConfig config;
    // The linear-light to screen table (the display gamma table): entry i is the screen value of linear light i / 1024
    // after the display gamma and the overbright scale, at most 1. Built from the configuration by the gamma-ramp
    // build; the lightmap pages convert their samples through it.
    float linearToScreenTable[4096] = {};
};

MaterialSystemGlobals& MatSysGlobals();

// Flushes the shader API's buffered primitives when material is the bound one, so that queued geometry is drawn with
// the values it was queued with.
void FlushIfBound(IMaterial* material);

// The hardware configuration the material system took in Init (nullptr before).
IHardwareConfig* GetShaderHardwareConfig();
IShaderPassHelper* GetShaderPassHelper();

inline ITextureManager* Textures() {
    return MatSysGlobals().textureManager;
}
