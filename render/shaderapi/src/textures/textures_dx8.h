// The shader API's texture table and texture stages: Direct3D textures (or depth surfaces) under the material
// system's integer ids, kept sorted by id; uploads with format conversion, locks through a pixel writer, binding to
// stages with the cached sampler and stage states, the render-target switch, copies and read-back of the render
// target, and the internal 8 × 8 ambient-cube texture (id -2).
//
// Table indices move when records come and go; stage bindings are kept by id across every insertion and removal.
// Every device call is skipped while the device is deactivated; the table still changes. Not thread-safe.
#pragma once

#include <cstdint>
#include <vector>

#include "shaderapi/pixelwriter.h"
#include "textures/itexturehost.h"

class CTexturesDX8 {
public:
    static constexpr int kMaxStages = 8;
    static constexpr int kAmbientCubeId = -2;
    // Flags of CreateTexture.
    static constexpr int kCube = 0x1, kRenderTarget = 0x2, kManaged = 0x4, kDynamic = 0x10, kAutoMips = 0x20;

    struct TextureRecord {
        int id = 0;
        D3DTEXTUREADDRESS addressU = D3DTADDRESS_CLAMP, addressV = D3DTADDRESS_CLAMP;
        D3DTEXTUREFILTERTYPE magFilter = D3DTEXF_LINEAR, minFilter = D3DTEXF_LINEAR, mipFilter = D3DTEXF_NONE;
        int mipCount = 1;
        bool advanceCopyPending = false;
        int currentCopy = 0;
        int texelCount = 0;
        int byteSize = 0;
        int lastBoundFrame = -1;
        bool depth = false;
        bool cube = false;
        bool lightmap = false;                       // counted apart in the allocation statistics
        std::vector<IDirect3DBaseTexture9*> copies;  // one or more textures used in turn
        IDirect3DSurface9* depthSurface = nullptr;
        IDirect3DBaseTexture9* Current() const { return copies.empty() ? nullptr : copies[currentCopy]; }
    };

    struct StageRecord {
        int boundIndex = -1;
        DWORD addressU = 0, addressV = 0, magFilter = 0, minFilter = 0, mipFilter = 0, maxAnisotropy = 1;
        DWORD textureTransformFlags = 0;
        bool enabled = false;
        float bumpEnvMatrix[4] = {1, 0, 0, 1};
        bool sRGB = false;
    };

    CTexturesDX8() = default;
    explicit CTexturesDX8(ITextureHost* host) : m_pHost(host) {}
    ~CTexturesDX8() { DeleteAll(); }
    CTexturesDX8(const CTexturesDX8&) = delete;
    CTexturesDX8& operator=(const CTexturesDX8&) = delete;

    void SetHost(ITextureHost* host) { m_pHost = host; }
    // Deletes every texture and empties the table (device release).
    void DeleteAll();
    // Stage defaults (render-state reset), all sent to the device.
    void ResetStages();

    // The table.
    void SetTextureIdRange(int first, int last);
    void CreateTexture(int id, int width, int height, ImageFormatCode format, int mipCount, int copies, int flags);
    void CreateDepthTexture(int id, ImageFormatCode format, int width, int height);
    void DeleteTexture(int id);
    bool IsTexture(int id) const;
    IDirect3DSurface9* GetTextureSurface(int id);
    int FindIndex(int id) const;
    int TextureCount() const { return static_cast<int>(m_Textures.size()); }
    const TextureRecord& Texture(int index) const { return m_Textures[index]; }
    int LiveTextureCount() const { return m_LiveTextures; }

    // Edits of the texture selected by ModifyTexture (an unknown id selects nothing; the edits then refuse).
    void ModifyTexture(int id);
    int ModifiedIndex() const { return m_ModifiedIndex; }
    void TexImage2D(int level, int face, ImageFormatCode format, int width, int height, ImageFormatCode srcFormat,
                    const void* data);
    void TexSubImage2D(int level, int face, int x, int y, int width, int height, ImageFormatCode srcFormat,
                       int srcStride, const void* data);
    bool TexLock(int level, int face, int x, int y, int width, int height, CPixelWriter& writer);
    void TexUnlock();
    void TexSetPriority(int priority);
    void TexMinFilter(int mode);
    void TexMagFilter(int mode);
    void TexWrap(int coordinate, int mode);

    // Stages.
    void BindTexture(int stage, int id);
    void ApplyTextureEnable(bool enabled, int stage);
    void SetSRGBRead(int stage, bool enable);
    void SetAnisotropicLevel(int level);
    void EnableTextureTransform(int stage, int count, bool projected);
    void DisableTextureTransform(int stage) { SetTextureTransformFlags(stage, 0); }
    // D3DTSS_TEXTURETRANSFORMFLAGS through the stage cache (sent when it differs, counted).
    void SetTextureTransformFlags(int stage, DWORD value);
    void SetBumpEnvMatrix(int stage, float m00, float m01, float m10, float m11);
    const StageRecord& Stage(int stage) const { return m_Stages[stage]; }

    // Render targets.
    void SetRenderTarget(int colorId, int depthId);
    bool IsRenderingToTexture() const { return m_RenderingToTexture; }
    // The render target's size while rendering into a texture (the viewport clamps to it).
    bool GetRenderTargetSize(int* width, int* height) const;
    void CopyRenderTargetToTexture(int id);
    IDirect3DSurface9* GetRenderTargetSurface(ImageFormatCode* format);
    void ReadPixels(int x, int y, int width, int height, unsigned char* data, ImageFormatCode format);

    // The internal ambient-cube texture: made at device creation, filled from the six colours (+x, -x, +y, -y, +z,
    // -z) when they changed, bound on stage 0.
    void CreateAmbientCubeTexture();
    void UpdateAmbientCubeTexture(const float cube[6][4]);
    // Bound as the internal texture (BindTexture(0, -2)).
    void BindAmbientCubeTexture() { BindTexture(0, kAmbientCubeId); }

private:
    IDirect3DDevice9* Device() const;
    int LowerBound(int id) const;
    // The record of id emptied in place (its objects released, unbound), or a new one at its sorted position.
    int ResetRecord(int id);
    std::vector<int> SaveBindings() const;
    void RestoreBindings(const std::vector<int>& ids);
    void BindRecord(int stage, int index, bool force);
    void UnbindStage(int stage);
    void UnbindEverywhere(int index);
    void SetSampler(int stage, D3DSAMPLERSTATETYPE type, DWORD value, DWORD& cached, bool counted = false);
    IDirect3DBaseTexture9* CreateD3DTexture(int width, int height, ImageFormatCode format, int mipCount, int flags);
    void ReleaseObjects(TextureRecord& record);
    void ComputeSize(TextureRecord& record);
    void CountAllocation(const TextureRecord& record, int objects, int sign);
    TextureRecord* EditTarget(int level);
    IDirect3DSurface9* LevelSurface(const TextureRecord& record, int level, int face) const;
    bool BlitTextureBits(TextureRecord& record, int level, int face, int x, int y, int width, int height,
                         ImageFormatCode srcFormat, int srcStride, const void* data);

    ITextureHost* m_pHost = nullptr;
    std::vector<TextureRecord> m_Textures;
    StageRecord m_Stages[kMaxStages];
    int m_ModifiedIndex = -1;
    int m_LockedLevel = 255;
    int m_LockedFace = 0;
    bool m_RenderingToTexture = false;
    int m_RenderTargetWidth = 0, m_RenderTargetHeight = 0;
    int m_LightmapIdFirst = -1, m_LightmapIdLast = -1;
    int m_LiveTextures = 0;
};
