// CMatTextureDict: the renderer's one texture manager. It owns every texture object: it creates procedural and
// render-target textures, finds textures by name (without regard to case) or loads them from their files, hands out
// the shader-API texture ids, keeps the sprite files read ahead of time, destroys textures nobody references, and
// drives every texture through a device reset. It makes the built-in textures "error", "white", "black" and
// "normalize", and the material system's five 1 x 1 standard textures under fixed ids.
//
// Texture ids: the manager's from 4096 up, skipping 19000 - 20999 (standard and lightmap textures) and 30000 -
// 30255 (lightmap alpha textures).
//
// Rendering thread only, except PreloadTexture and TakePreloadedTexture, which any thread may call: they share the
// preload dictionary under the preload lock (the file is read outside it).
#pragma once

#include <map>
#include <string>

#include "engine/lazymutex.h"
#include "engine/utlsymbol.h"
#include "itexturemanager.h"
#include "materialsystem/imageformat.h"
#include "texture_regenerators.h"

class CUtlBuffer;
class CMatTexture;
class VtfImage;

class CMatTextureDict final : public ITextureManager {
public:
    static constexpr int kFirstTextureId = 4096;

    CMatTextureDict();
    // Frees both dictionaries and the textures still entered (their device textures are left to the device).
    ~CMatTextureDict();
    CMatTextureDict(const CMatTextureDict&) = delete;
    CMatTextureDict& operator=(const CMatTextureDict&) = delete;

    // ---- ITextureManager
    void Init() override;
    void Shutdown() override;
    // Every texture deletes its device textures.
    void ReleaseTextures() override;
    // Every texture downloads again (file textures are read from disk again).
    void RestoreTextures() override;
    // Downloads the textures that have no device textures yet: those made before the first device existed would
    // otherwise never reach it (the first SetMode calls this). Textures already on the device are left alone.
    void ReloadTextures() override;
    int GetTextureMemoryUsed() override;
    // nullptr for an empty name; an entry of that name and normal-map setting; a named render target; else a new
    // file texture (the error texture's pattern when its file cannot be read), reference count 0.
    ITexture* FindOrLoadTexture(const char* name, bool normalMap) override;
    ITexture* ErrorTexture() override { return m_pError; }
    ITexture* NormalizationCubeMap() override { return m_pNormalize; }
    void CreateStandardTextures() override;
    void DeleteStandardTextures() override;
    void DebugPrintUsedTextures() override;
    void RemoveUnreferencedTextures() override;
    // A procedural texture with one reference, entered under its name and downloaded; nullptr for an empty name or
    // a size outside 1 .. 65535.
    ITexture* CreateProceduralTexture(const char* name, int width, int height, ImageFormatCode format,
                                      int flags) override;
    // A render target with one reference, entered under "RenderTarget" and downloaded.
    ITexture* CreateRenderTargetTexture(int width, int height, ImageFormatCode format, bool depth) override;
    ITexture* CreateNamedRenderTargetTexture(const char* name, int width, int height, ImageFormatCode format,
                                             bool depth, bool clamp, bool flag20) override;
    // When mipmapTextures or filterTextures changed since the last call: every texture applies its sampler state.
    void UpdateTextureFilters() override;

    // ---- For the texture objects and the sprite code.
    int AllocateTextureId();
    // Writes the error pattern into the image (textures without pixels of their own).
    void GenerateErrorTexture(ITexture* texture, VtfImage* image);
    // Reads "materials/<name>.vtf" from "SPRITE_PATH" once per name and keeps it (an entry without memory when the
    // file cannot be read). Thread-safe.
    void PreloadTexture(const char* name);
    // Removes the name's preloaded buffer and hands it to the caller (who passes it to FreePreloadedBuffer);
    // nullptr when there is none. Thread-safe.
    CUtlBuffer* TakePreloadedTexture(const char* name);
    // Releases the file memory behind the buffer, then the buffer.
    void FreePreloadedBuffer(CUtlBuffer* buffer);
    // The number of textures entered.
    int Count() const { return static_cast<int>(m_Textures.size()); }

private:
    using Dictionary = std::multimap<unsigned short, CMatTexture*>;
    void Enter(const char* name, CMatTexture* texture);
    static LazyMutex& PreloadLock();

    CUtlSymbolTable m_Names{0, 32, true};
    Dictionary m_Textures;
    int m_NextTextureId = kFirstTextureId;
    ITexture* m_pError = nullptr;
    ITexture* m_pBlack = nullptr;
    ITexture* m_pWhite = nullptr;
    ITexture* m_pNormalize = nullptr;
    ErrorTextureRegenerator m_ErrorPattern;
    bool m_LastMipmapTextures = true;
    bool m_LastFilterTextures = true;
    CUtlSymbolTable m_PreloadNames{0, 32, true};
    std::map<unsigned short, CUtlBuffer*> m_Preloaded;
};

// The library's texture manager.
CMatTextureDict& TextureManagerObject();
// Enters the library's texture manager as the material system's.
void InstallTextureManager();
