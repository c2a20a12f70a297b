// CMatTexture: the material system's texture, a named image that lives in the shader API as one device texture per
// animation frame. Three kinds: a file texture read from "materials/<name>.tex" or "materials/<name>.vtf" through one
// shared VtfImage; a procedural texture whose pixels an ITextureRebuilder writes on demand; a render target, which
// has no pixels of its own. A texture that cannot be read becomes the 32 x 32 error texture and keeps working.
//
// The texture manager (texturemanager.h) owns every texture: it creates them with the functions below, hands out
// their ids, supplies preloaded file images and the error pattern, and destroys them. All warnings go to DropMessage.
// Rendering thread only; the shared image makes loading strictly one texture at a time.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/utlsymbol.h"
#include "materialsystem/imageformat.h"
#include "materialsystem/itexture.h"
#include "materialsystem/vtfimage.h"
#include "mathlib/vector.h"

class CUtlBuffer;

// The texture flag bits (the same bits are stored in the VTF header).
enum MatTextureFlags : uint32_t {
    TEXFLAG_POINT_SAMPLE = 0x1,
    TEXFLAG_TRILINEAR = 0x2,
    TEXFLAG_CLAMP_S = 0x4,
    TEXFLAG_CLAMP_T = 0x8,
    TEXFLAG_ANISOTROPIC = 0x10,
    TEXFLAG_CREATOR_HINT = 0x20,  // set or cleared by the creators, read by nothing
    TEXFLAG_MADE_IN_CODE = 0x40,  // every render target and procedural texture, read by nothing
    TEXFLAG_NORMAL_MAP = 0x80,
    TEXFLAG_NO_MIPS = 0x100,
    TEXFLAG_NO_SKIP = 0x200,     // exempt from the configured mip skipping
    TEXFLAG_MIPS_TO_16 = 0x400,  // the mip chain stops once a size reaches 16
    TEXFLAG_PROCEDURAL = 0x800,
    TEXFLAG_ONE_BIT_ALPHA = 0x1000,
    TEXFLAG_EIGHT_BIT_ALPHA = 0x2000,
    TEXFLAG_CUBE_MAP = 0x4000,
    TEXFLAG_RENDER_TARGET = 0x8000,
    TEXFLAG_DEPTH_TARGET = 0x10000,  // a render target with a depth texture under the second id
    TEXFLAG_NO_DEBUG_OVERRIDE = 0x20000,
    TEXFLAG_SINGLE_COPY = 0x40000,  // a procedural texture gets one device copy instead of six
    TEXFLAG_ERROR = 0x400000,       // loading failed and the error pattern stands in
    TEXFLAG_DEVICE_TEXTURES = 0x800000,
};

class CMatTexture final : public ITexture {
public:
    explicit CMatTexture(const char* name);
    ~CMatTexture() override;
    CMatTexture(const CMatTexture&) = delete;
    CMatTexture& operator=(const CMatTexture&) = delete;

    // ---- ITexture
    const char* GetName() override;
    int GetWidth() override { return m_Width; }
    int GetHeight() override { return m_Height; }
    int GetActualWidth() override { return m_ActualWidth; }
    int GetActualHeight() override { return m_ActualHeight; }
    int GetFrameCount() override { return m_FrameCount; }
    bool IsTranslucent() override { return (m_Flags & (TEXFLAG_ONE_BIT_ALPHA | TEXFLAG_EIGHT_BIT_ALPHA)) != 0; }
    bool IsMipmapped() override { return (m_Flags & TEXFLAG_NO_MIPS) == 0; }
    // The bilinear colour of the low-resolution copy at (s, t), wrapped into [0, 1); color is left alone without a
    // copy. A non-finite coordinate counts as 0.
    void SampleLowResColor(float s, float t, Vector& color) override;
    void AddRef() override { ++m_RefCount; }
    void ReleaseRef() override { --m_RefCount; }
    void SetTextureRegenerator(ITextureRebuilder* regenerator) override;
    // Nothing unless the shader API can draw and has a device. rect (declared pixels): a partial download of a
    // procedural texture; none: a full download. Then the sampler state.
    void Download(const TexRect* rect = nullptr) override;
    int GetMemoryBytes() override;
    // The id of a frame; -1 for a frame outside 0 .. frame count - 1.
    int GetTextureHandle(int frame) override;
    // Binds the frame (frame 0 for one outside the frame count) when the device is active.
    void Bind(int stage, int frame) override;
    int GetRefCount() override { return m_RefCount; }
    void GetReflectivity(Vector& out) override { out = m_Reflectivity; }
    bool SetAsRenderTarget() override;
    bool IsRenderTarget() override { return (m_Flags & TEXFLAG_RENDER_TARGET) != 0; }
    bool IsCubeMap() override { return (m_Flags & TEXFLAG_CUBE_MAP) != 0; }
    bool IsNormalMap() override { return (m_Flags & TEXFLAG_NORMAL_MAP) != 0; }
    bool IsProcedural() override { return (m_Flags & TEXFLAG_PROCEDURAL) != 0; }
    bool IsError() override { return (m_Flags & TEXFLAG_ERROR) != 0; }
    void ReleaseDeviceTextures() override;
    void ApplySamplerState() override;
    // Reads the declared size, flags, frame count and reflectivity from the header of "materials/<name>.vtf" when
    // the texture is a file texture without device textures; the error values when the file is missing or bad.
    void PrecacheHeader() override;
    void CopyFrameBufferToTexture() override;
    int GetImageFormat() override { return m_Format; }

    // ---- For the creators, the manager and the tests.
    uint32_t GetFlags() const { return m_Flags; }
    int GetMipLevelCount() const { return m_MipLevels; }
    const std::vector<int>& GetIds() const { return m_Ids; }
    bool HasLowResCopy() const { return !m_LowRes.empty(); }

    // Releases the device textures it has, then takes the shape; actual size and mip level count become 0. The ids
    // are kept while the frame count stays the same; otherwise a new id is taken for each frame.
    void SetParameters(int width, int height, ImageFormatCode format, uint32_t flags, int frameCount);
    // Sets the actual size (declared size halved down to the hardware limits and the configured skip) and the mip
    // level count; returns the levels skipped.
    int ComputeActualSize(bool ignoreConfiguredSkip);
    // The device format for an image format, by the texture's flags and the configuration.
    ImageFormatCode ChooseDeviceFormat(ImageFormatCode format) const;
    void SetRefCount(int count) { m_RefCount = static_cast<int16_t>(count); }

private:
    friend CMatTexture* NewProceduralTexture(const char*, int, int, ImageFormatCode, uint32_t);
    friend CMatTexture* NewRenderTargetTexture(int, int, ImageFormatCode, bool);
    friend CMatTexture* NewNamedRenderTargetTexture(const char*, int, int, ImageFormatCode, bool, bool, bool);

    void DownloadFull();
    void DownloadRect(const TexRect& rect);
    // Creates the device textures when they do not exist or when the shape differs from the one given.
    void EnsureDeviceTextures(int oldWidth, int oldHeight, int oldMips, int oldFrames);
    void CreateDeviceTextures();
    // What a download sends from the image: the faces (all six of a cube map, or only its sphere-map face on a
    // device without cube maps), the frames and the levels both the image and the device texture have.
    struct DownloadSpan {
        int firstFace, faces, frames, levels;
    };
    DownloadSpan SpanOf(VtfImage* image) const;

    // Loading into the shared image; each returns the image, ready for download (the error texture on failure).
    VtfImage* LoadPixels();
    VtfImage* LoadFromFile();
    VtfImage* LoadFromBuffer(CUtlBuffer& buffer);
    // After a successful read of a file image.
    VtfImage* FinishLoad(VtfImage* image);
    VtfImage* MakeErrorTexture();
    VtfImage* PrepareProceduralPixels(const TexRect* rect);
    // The mip level whose size is the actual size (log2 of declared width / actual width).
    int DeclaredToActualMip() const;
    void KeepLowResCopy(VtfImage* image);
    void ApplyDebugOverrides(VtfImage* image);
    bool ConvertToDeviceFormat(VtfImage* image);
    bool ReadHeaderFrom(CUtlBuffer& buffer, VtfImage* image);

    CUtlSymbol m_Name;
    uint16_t m_Width = 0;
    uint16_t m_Height = 0;
    uint16_t m_ActualWidth = 0;
    uint16_t m_ActualHeight = 0;
    uint16_t m_MipLevels = 0;
    ImageFormatCode m_Format = IMAGE_FORMAT_NONE;
    std::vector<int> m_Ids;
    uint16_t m_FrameCount = 0;
    int16_t m_RefCount = 0;
    uint32_t m_Flags = 0;
    Vector m_Reflectivity{0.0f, 0.0f, 0.0f};
    uint8_t m_LowResWidth = 0;
    uint8_t m_LowResHeight = 0;
    std::vector<uint8_t> m_LowRes;  // RGB888
    ITextureRebuilder* m_pRegenerator = nullptr;
};

// A file texture: name only, reference count 0; nothing is read until the first download.
CMatTexture* NewFileTexture(const char* name);
// A procedural texture of one frame and one reference: flags without 0x20, with 0x800 and 0x40, plus the alpha flag
// the format's alpha bits call for.
CMatTexture* NewProceduralTexture(const char* name, int width, int height, ImageFormatCode format, uint32_t flags);
// A render target named "__render_target_<n>" (n counts up from 0), clamped, without mips; with depth it has a
// depth texture under its second id.
CMatTexture* NewRenderTargetTexture(int width, int height, ImageFormatCode format, bool withDepth);
CMatTexture* NewNamedRenderTargetTexture(const char* name, int width, int height, ImageFormatCode format,
                                         bool withDepth, bool clamp, bool flag20);
// Frees the low-resolution copy, releases the regenerator and the device textures; nullptr is ignored.
void DestroyTexture(CMatTexture* texture);
// Destroys the image all textures load through; the next load makes a new one.
void DestroySharedVtfImage();
// The shared image (made on first use).
VtfImage* SharedVtfImage();

// The named render targets the texture manager makes when a texture of that name is first asked for: the creator of
// a name (matched on its first 50 characters without regard to case), or nullptr. Each creator makes the target
// through the texture manager with the back-buffer format (RGBA16161616_UNORM for the small HDR targets).
using NamedRenderTargetCreator = ITexture* (*)();
NamedRenderTargetCreator FindNamedRenderTargetCreator(const char* name);
// The side of the square water reflection and refraction targets before halving.
constexpr int kWaterTargetSize = 512;
