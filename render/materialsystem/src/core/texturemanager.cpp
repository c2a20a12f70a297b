/*
 * Owns every texture object and finds it again by name. A request goes first to the textures
 * already entered, then to the named render targets, and last to a new file texture, which is
 * downloaded and entered for the next request. Separately, sprite files can be read ahead into
 * buffers that a texture's load later takes over; only that store is guarded by a lock. Init has
 * to run before the built-in textures are used, and Shutdown gives back device textures, objects,
 * buffers and the shared image in that order.
 */
#include "texturemanager.h"

#include <string>

#include "../dropmessage.h"
#include "engine/ifile.h"
#include "engine/utlbuffer.h"
#include "matsys_globals.h"
#include "texture.h"

namespace {

// Ids the counter never hands out: the standard and lightmap textures, and the lightmap alpha textures.
constexpr int kReservedFirst = 19000;
// The first id handed out after the gap, so the reserved range ends one below it.
constexpr int kReservedEnd = 21000;
constexpr int kLightmapAlphaFirst = 30000;
constexpr int kLightmapAlphaEnd = 30256;

}  // namespace

CMatTextureDict& TextureManagerObject() {
    static CMatTextureDict manager;
    return manager;
}

void InstallTextureManager() {
    MatSysGlobals().textureManager = &TextureManagerObject();
}

CMatTextureDict::CMatTextureDict() = default;

// After Shutdown both maps are empty and nothing is left to do here; the loops matter only when
// the program ends without it.
CMatTextureDict::~CMatTextureDict() {
    // At unload the shader API may already be gone: the objects are freed without touching the device.
    for (auto& entry : m_Textures) {
        delete entry.second;
    }
    for (auto& entry : m_Preloaded) {
        FreePreloadedBuffer(entry.second);
    }
}

LazyMutex& CMatTextureDict::PreloadLock() {
    // Made on first use, race-free: two first callers meet at the static's initialisation.
    static LazyMutex s_Lock;
    return s_Lock;
}

void CMatTextureDict::Init() {
    m_NextTextureId = kFirstTextureId;
    // Assumes both settings are on, so the first UpdateTextureFilters call does work only if the
    // configuration says otherwise.
    m_LastMipmapTextures = m_LastFilterTextures = true;
    m_pError = CreateProceduralTexture("error", 32, 32, IMAGE_FORMAT_BGRA8888, TEXFLAG_NO_MIPS);
    if (m_pError) {
        m_pError->SetTextureRegenerator(new ErrorTextureRegenerator);
    }
    m_pWhite = CreateProceduralTexture("white", 1, 1, IMAGE_FORMAT_BGRX8888, 0);
    if (m_pWhite) {
        m_pWhite->SetTextureRegenerator(new SolidTextureRegenerator({255, 255, 255, 255}));
    }
    m_pBlack = CreateProceduralTexture("black", 1, 1, IMAGE_FORMAT_BGRX8888, 0);
    if (m_pBlack) {
        m_pBlack->SetTextureRegenerator(new SolidTextureRegenerator({0, 0, 0, 255}));
    }
    m_pNormalize =
        CreateProceduralTexture("normalize", 32, 32, IMAGE_FORMAT_BGRX8888, TEXFLAG_CUBE_MAP | TEXFLAG_NO_MIPS);
    if (m_pNormalize) {
        // The shared static object, not a new one: its Release does nothing, whereas the other
        // regenerators delete themselves.
        m_pNormalize->SetTextureRegenerator(&NormalizeCubeRegeneratorObject());
    }
    // The regenerators were set after the creating download: the pixels are made again with them.
    for (ITexture* texture : {m_pError, m_pWhite, m_pBlack, m_pNormalize}) {
        if (texture) {
            texture->Download();
        }
    }
}

void CMatTextureDict::Shutdown() {
    // The manager's own pointers are cleared first, so none of them is left pointing at an object
    // destroyed below.
    for (ITexture** texture : {&m_pWhite, &m_pNormalize, &m_pBlack, &m_pError}) {
        if (*texture) {
            (*texture)->ReleaseRef();
            *texture = nullptr;
        }
    }
    ReleaseTextures();
    // Objects go whatever their reference count, so no texture pointer may be used after Shutdown.
    for (auto& entry : m_Textures) {
        DestroyTexture(entry.second);
    }
    m_Textures.clear();
    // The map's keys are symbols from this table, so the two are emptied together; old keys would
    // mean nothing in a new table.
    m_Names.RemoveAll();
    {
        LazyMutexLock lock(PreloadLock());
        for (auto& entry : m_Preloaded) {
            FreePreloadedBuffer(entry.second);
        }
        m_Preloaded.clear();
    }
    DestroySharedVtfImage();
}

// A name may stand for several textures: a plain and a normal-map version, or the unnamed render
// targets, which all share "RenderTarget".
void CMatTextureDict::Enter(const char* name, CMatTexture* texture) {
    m_Textures.emplace(static_cast<unsigned short>(m_Names.AddString(name)), texture);
}

// Jumps over each reserved range on reaching its first id: 18999 is followed by 21000, and 29999
// by 30256. The tests are for equality, so the counter must move by one and never start inside a
// range. Ids of destroyed textures are not handed out again before the next Init.
int CMatTextureDict::AllocateTextureId() {
    if (m_NextTextureId == kReservedFirst) {
        m_NextTextureId = kReservedEnd;
    }
    if (m_NextTextureId == kLightmapAlphaFirst) {
        m_NextTextureId = kLightmapAlphaEnd;
    }
    return m_NextTextureId++;
}

ITexture* CMatTextureDict::CreateProceduralTexture(const char* name, int width, int height, ImageFormatCode format,
                                                   int flags) {
    // Sizes above 0xFFFF are refused because textures keep their actual size in 16 bits.
    if (!name || !*name || width < 1 || height < 1 || width > 0xFFFF || height > 0xFFFF) {
        return nullptr;
    }
    CMatTexture* texture = NewProceduralTexture(name, width, height, format, static_cast<uint32_t>(flags));
    Enter(name, texture);
    texture->Download();
    return texture;
}

ITexture* CMatTextureDict::CreateRenderTargetTexture(int width, int height, ImageFormatCode format, bool depth) {
    CMatTexture* texture = NewRenderTargetTexture(width, height, format, depth);
    Enter("RenderTarget", texture);
    texture->Download();
    return texture;
}

ITexture* CMatTextureDict::CreateNamedRenderTargetTexture(const char* name, int width, int height,
                                                          ImageFormatCode format, bool depth, bool clamp, bool flag20) {
    if (!name || !*name) {
        return nullptr;
    }
    CMatTexture* texture = NewNamedRenderTargetTexture(name, width, height, format, depth, clamp, flag20);
    Enter(name, texture);
    texture->Download();
    return texture;
}

ITexture* CMatTextureDict::FindOrLoadTexture(const char* name, bool normalMap) {
    if (!name || !*name) {
        return nullptr;
    }
    const CUtlSymbol symbol = m_Names.Find(name);
    if (symbol.IsValid()) {
        auto range = m_Textures.equal_range(static_cast<unsigned short>(symbol));
        for (auto it = range.first; it != range.second; ++it) {
            // The kind is part of the match, so a plain request does not receive a normal map
            // entered under the same name.
            if (it->second->IsNormalMap() == normalMap) {
                return it->second;
            }
        }
    }
    if (NamedRenderTargetCreator create = FindNamedRenderTargetCreator(name)) {
        return create();
    }
    CMatTexture* texture = NewFileTexture(name);
    // Comes before the kind is tested, because a file texture's flags are only known once its
    // header has been read.
    texture->Download();
    if (texture->IsNormalMap() && !normalMap) {
        DropMessage("texture \"%s\" compiled as a normal map but used as a regular texture\n", name);
    }
    // Entered without asking how the load went, so a texture showing the error pattern is found by
    // the next request of its kind instead of being loaded again.
    Enter(name, texture);
    return texture;
}

// Gives up the device side only; the objects and their names stay, so RestoreTextures can fill
// them again and pointers held elsewhere remain valid.
void CMatTextureDict::ReleaseTextures() {
    for (auto& entry : m_Textures) {
        entry.second->ReleaseDeviceTextures();
    }
}

void CMatTextureDict::RestoreTextures() {
    for (auto& entry : m_Textures) {
        entry.second->Download();
    }
}

void CMatTextureDict::ReloadTextures() {
    for (auto& entry : m_Textures) {
        // Unlike RestoreTextures, this passes over textures with any of the device-texture flags.
        if (!(entry.second->GetFlags() & TEXFLAG_DEVICE_TEXTURES)) {
            entry.second->Download();
        }
    }
}

void CMatTextureDict::RemoveUnreferencedTextures() {
    for (auto it = m_Textures.begin(); it != m_Textures.end();) {
        if (it->second->GetRefCount() <= 0) {
            DestroyTexture(it->second);
            // Erasing returns the next entry, which keeps the walk valid; the object is destroyed
            // first, while the iterator still reaches it.
            it = m_Textures.erase(it);
        } else {
            ++it;
        }
    }
}

void CMatTextureDict::DebugPrintUsedTextures() {
    for (auto& entry : m_Textures) {
        DropMessage("Texture \"%s\" has refcount %d\n", entry.second->GetName(), entry.second->GetRefCount());
    }
}

int CMatTextureDict::GetTextureMemoryUsed() {
    int total = 0;
    for (auto& entry : m_Textures) {
        total += entry.second->GetMemoryBytes();
    }
    return total;
}

void CMatTextureDict::UpdateTextureFilters() {
    const MaterialSystemConfig& config = MatSysGlobals().config;
    // Called with unchanged settings this costs two comparisons; otherwise every texture's sampler
    // state is set again.
    if (config.mipmapTextures == m_LastMipmapTextures && config.filterTextures == m_LastFilterTextures) {
        return;
    }
    m_LastMipmapTextures = config.mipmapTextures;
    m_LastFilterTextures = config.filterTextures;
    for (auto& entry : m_Textures) {
        entry.second->ApplySamplerState();
    }
}

void CMatTextureDict::GenerateErrorTexture(ITexture* texture, VtfImage* image) {
    // Uses a member and not the "error" texture's regenerator, so the pattern is available even
    // while Init is still creating that texture.
    m_ErrorPattern.RegenerateBits(texture, image, nullptr);
}

// ---- Sprite files read ahead.

void CMatTextureDict::PreloadTexture(const char* name) {
    if (!name || !*name) {
        return;
    }
    {
        // The lock is dropped before the file is read, so other threads do not wait on the disk.
        // That is why the entry is tested again when it is inserted.
        LazyMutexLock lock(PreloadLock());
        const CUtlSymbol symbol = m_PreloadNames.Find(name);
        if (symbol.IsValid() && m_Preloaded.count(static_cast<unsigned short>(symbol)) != 0) {
            return;
        }
    }
    const std::string path = std::string("materials/") + name + ".vtf";
    void* memory = nullptr;
    unsigned length = 0;
    if (path.size() < 256) {
        memory = LoadFileToBuffer(path.c_str(), "SPRITE_PATH", &length);
    }
    // A failed read or an overlong path still leaves an empty buffer under the name, so repeated
    // preloads do not try the file again until a load has taken the entry.
    CUtlBuffer* buffer = new CUtlBuffer(memory, memory ? static_cast<int>(length) : 0, false);
    LazyMutexLock lock(PreloadLock());
    const unsigned short key = static_cast<unsigned short>(m_PreloadNames.AddString(name));
    // Two first callers may both have read the file: the second copy is let go.
    if (!m_Preloaded.emplace(key, buffer).second) {
        FreePreloadedBuffer(buffer);
    }
}

// Ownership passes to the caller, who has to hand the buffer to FreePreloadedBuffer.
CUtlBuffer* CMatTextureDict::TakePreloadedTexture(const char* name) {
    if (!name) {
        return nullptr;
    }
    LazyMutexLock lock(PreloadLock());
    const CUtlSymbol symbol = m_PreloadNames.Find(name);
    if (!symbol.IsValid()) {
        return nullptr;
    }
    auto it = m_Preloaded.find(static_cast<unsigned short>(symbol));
    // A known name is not enough: names stay in the table after their buffer has been taken.
    if (it == m_Preloaded.end()) {
        return nullptr;
    }
    CUtlBuffer* buffer = it->second;
    m_Preloaded.erase(it);
    return buffer;
}

void CMatTextureDict::FreePreloadedBuffer(CUtlBuffer* buffer) {
    if (!buffer) {
        return;
    }
    // The file memory and the buffer object are released separately, and the memory first, since
    // its address is read from the object.
    ReleaseFileBuffer(buffer->Base());
    delete buffer;
}
