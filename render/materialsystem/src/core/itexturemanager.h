// The texture manager as the material system drives it: start and stop, the release and restore of device textures
// around a device reset, the standard textures, and texture look-ups. The operations are virtual and keep this order.
// Rendering thread only.
#pragma once

#include "materialsystem/imageformat.h"

class ITexture;

class ITextureManager {
public:
    // Makes the built-in textures (the error texture first).
    virtual void Init() = 0;
    virtual void Shutdown() = 0;
    virtual void ReleaseTextures() = 0;
    virtual void RestoreTextures() = 0;
    // Does nothing (kept for callers).
    virtual void ReloadTextures() = 0;
    virtual int GetTextureMemoryUsed() = 0;
    // The texture of that name, loaded on first use; the error texture when it cannot be loaded.
    virtual ITexture* FindOrLoadTexture(const char* name, bool normalMap) = 0;
    virtual ITexture* ErrorTexture() = 0;
    virtual ITexture* NormalizationCubeMap() = 0;
    // The 1 x 1 standard textures under ids 19993 to 19999.
    virtual void CreateStandardTextures() = 0;
    virtual void DeleteStandardTextures() = 0;
    virtual void DebugPrintUsedTextures() = 0;
    // Destroys every texture whose reference count is 0 or less.
    virtual void RemoveUnreferencedTextures() = 0;
    // Texture creation for the material system's creators (nullptr when none can be made; a manager that makes no
    // textures keeps these defaults). The texture has one reference and is downloaded.
    virtual ITexture* CreateProceduralTexture(const char* /*name*/, int /*width*/, int /*height*/,
                                              ImageFormatCode /*format*/, int /*flags*/) {
        return nullptr;
    }
    virtual ITexture* CreateRenderTargetTexture(int /*width*/, int /*height*/, ImageFormatCode /*format*/,
                                                bool /*depth*/) {
        return nullptr;
    }
    virtual ITexture* CreateNamedRenderTargetTexture(const char* /*name*/, int /*width*/, int /*height*/,
                                                     ImageFormatCode /*format*/, bool /*depth*/, bool /*clamp*/,
                                                     bool /*flag20*/) {
        return nullptr;
    }
    // Applies every texture's sampler state again when the configuration's filtering switches changed.
    virtual void UpdateTextureFilters() {}

protected:
    ~ITextureManager() = default;
};
