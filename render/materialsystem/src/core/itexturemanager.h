// The texture manager as the material system drives it: start and stop, the release and restore of device textures
// around a device reset, the standard textures, and texture look-ups. The operations are virtual and keep this order.
// Rendering thread only.
#pragma once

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

protected:
    ~ITextureManager() = default;
};
