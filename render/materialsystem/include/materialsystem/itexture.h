// ITexture: a named image that lives in the shader API as one device texture per animation frame. Textures are owned
// by the texture manager and counted with AddRef/ReleaseRef.
// The operations are virtual and keep this order. Not thread-safe (rendering thread only).
#pragma once

struct Vector;
struct TexRect;
class VtfImage;
class ITexture;

// An object that regenerates a procedural texture's pixels; the texture owns it and drops it with Release.
class ITextureRebuilder {
public:
    // Writes the texture's pixels into image (initialised to the texture's actual size, device format, flags and frame
    // count); rect is the area in actual pixels, null for the whole texture.
    virtual void RegenerateBits(ITexture* texture, VtfImage* image, const TexRect* rect) = 0;
    virtual void Release() = 0;

protected:
    ~ITextureRebuilder() = default;
};

class ITexture {
public:
    virtual const char* GetName() = 0;
    virtual int GetWidth() = 0;
    virtual int GetHeight() = 0;
    virtual int GetActualWidth() = 0;
    virtual int GetActualHeight() = 0;
    virtual int GetFrameCount() = 0;
    virtual bool IsTranslucent() = 0;
    virtual bool IsMipmapped() = 0;
    virtual void SampleLowResColor(float s, float t, Vector& color) = 0;
    virtual void AddRef() = 0;
    virtual void ReleaseRef() = 0;
    virtual void SetTextureRegenerator(ITextureRebuilder* regenerator) = 0;
    virtual void Download(const TexRect* rect = nullptr) = 0;
    virtual int GetMemoryBytes() = 0;
    virtual int GetTextureHandle(int frame) = 0;
    virtual void Bind(int stage, int frame) = 0;
    virtual int GetRefCount() = 0;
    virtual void GetReflectivity(Vector& out) = 0;
    virtual bool SetAsRenderTarget() = 0;
    virtual bool IsRenderTarget() = 0;
    virtual bool IsCubeMap() = 0;
    virtual bool IsNormalMap() = 0;
    virtual bool IsProcedural() = 0;
    virtual bool IsError() = 0;
    virtual void ReleaseDeviceTextures() = 0;
    virtual void ApplySamplerState() = 0;
    virtual void PrecacheHeader() = 0;
    virtual void CopyFrameBufferToTexture() = 0;
    virtual ~ITexture() = default;
    // An ImageFormatCode.
    virtual int GetImageFormat() = 0;
};
