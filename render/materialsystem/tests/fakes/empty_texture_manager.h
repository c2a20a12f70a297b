// EmptyTextureManager: a texture manager that does nothing and finds nothing; test doubles derive from it and answer
// the look-ups they need.
#pragma once

#include "itexturemanager.h"

class EmptyTextureManager : public ITextureManager {
public:
    void Init() override {}
    void Shutdown() override {}
    void ReleaseTextures() override {}
    void RestoreTextures() override {}
    void ReloadTextures() override {}
    int GetTextureMemoryUsed() override { return 0; }
    ITexture* FindOrLoadTexture(const char*, bool) override { return nullptr; }
    ITexture* ErrorTexture() override { return nullptr; }
    ITexture* NormalizationCubeMap() override { return nullptr; }
    void CreateStandardTextures() override {}
    void DeleteStandardTextures() override {}
    void DebugPrintUsedTextures() override {}
    void RemoveUnreferencedTextures() override {}
};
