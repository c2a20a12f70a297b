// The device's resources: surfaces, textures, vertex and index buffers, queries, declarations and program objects,
// each with real system memory.
#pragma once

#include <memory>
#include <vector>

#include "core/formats.h"
#include "core/layer_object.h"
#include "sm2/sm2_translator.h"

namespace d3d9layer {

// One image in system memory. A surface either stands alone (render target, depth-stencil, offscreen, back buffer)
// or belongs to a texture level, in which case AddRef and Release count on the texture.
class CSurface : public IDirect3DSurface9 {
public:
    CSurface(CLayerObject* refOwner, uint64_t serial, const D3DSURFACE_DESC& desc, bool lockable, UINT pitchPadding);
    virtual ~CSurface() = default;

    ULONG AddRef() override { return m_pRefOwner->AddPublicRef(); }
    ULONG Release() override { return m_pRefOwner->DropPublicRef(); }
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_SURFACE; }
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT GetDesc(D3DSURFACE_DESC* desc) override;
    HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect() override;

    const D3DSURFACE_DESC& Desc() const { return m_Desc; }
    const FormatInfo& Format() const { return *m_pFormat; }
    uint8_t* Bits() { return m_Memory.data(); }
    const uint8_t* Bits() const { return m_Memory.data(); }
    UINT Pitch() const { return m_Pitch; }
    size_t Bytes() const { return m_Memory.size(); }
    bool IsLocked() const { return m_Locked; }
    uint64_t Serial() const { return m_Serial; }
    CLayerObject* RefOwner() const { return m_pRefOwner; }
    bool IsRenderTarget() const { return (m_Desc.Usage & D3DUSAGE_RENDERTARGET) != 0; }
    bool IsDepthStencil() const { return (m_Desc.Usage & D3DUSAGE_DEPTHSTENCIL) != 0; }

    // The device's own surfaces (back buffer) are lockable depending on the presentation flags.
    void SetLockable(bool lockable) { m_Lockable = lockable; }

private:
    CLayerObject* m_pRefOwner;
    D3DSURFACE_DESC m_Desc;
    const FormatInfo* m_pFormat;
    bool m_Lockable;
    bool m_Locked = false;
    UINT m_Pitch;
    uint64_t m_Serial;
    std::vector<uint8_t> m_Memory;
};

// A surface that is an object of its own.
class CStandaloneSurface final : public CLayerObject, public CSurface {
public:
    CStandaloneSurface(const char* kind, CDevice* device, ULONG publicRefs, const D3DSURFACE_DESC& desc, bool lockable,
                       UINT pitchPadding)
        : CLayerObject(kind, device, publicRefs),
          CSurface(this, CLayerObject::Serial(), desc, lockable, pitchPadding) {}
};

// Textures: levels × faces surfaces.
template <class Interface>
class TTexture : public TLayerObject<Interface> {
public:
    TTexture(const char* kind, CDevice* device, UINT width, UINT height, UINT levels, UINT faces, DWORD usage,
             D3DFORMAT format, D3DPOOL pool, UINT pitchPadding);

    DWORD SetPriority(DWORD priority) override;
    DWORD GetPriority() override { return m_Priority; }
    DWORD GetLevelCount() override { return (m_Usage & D3DUSAGE_AUTOGENMIPMAP) ? 1 : m_Levels; }
    D3DRESOURCETYPE GetType() override;
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) override;

    CSurface* Surface(UINT face, UINT level) {
        return face < m_Faces && level < m_Levels ? m_Surfaces[face * m_Levels + level].get() : nullptr;
    }
    UINT Levels() const { return m_Levels; }
    UINT Faces() const { return m_Faces; }
    DWORD Usage() const { return m_Usage; }
    size_t Bytes() const;

protected:
    HRESULT GetSurface(UINT face, UINT level, IDirect3DSurface9** surface);
    HRESULT Lock(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags);
    HRESULT Unlock(UINT face, UINT level);

    UINT m_Levels;
    UINT m_Faces;
    DWORD m_Usage;
    D3DPOOL m_Pool;
    DWORD m_Priority = 0;
    std::vector<std::unique_ptr<CSurface>> m_Surfaces;
};

class CTexture final : public TTexture<IDirect3DTexture9> {
public:
    using TTexture::TTexture;
    HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(UINT level) override;
};

class CCubeTexture final : public TTexture<IDirect3DCubeTexture9> {
public:
    using TTexture::TTexture;
    HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) override;
    HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) override;
    HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) override;
};

// Vertex and index buffers share their memory and lock rules.
class CBufferData {
public:
    CBufferData(UINT length, DWORD usage, D3DPOOL pool) : m_Memory(length), m_Usage(usage), m_Pool(pool) {}
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags);
    HRESULT Unlock();
    const uint8_t* Bits() const { return m_Memory.data(); }
    UINT Length() const { return UINT(m_Memory.size()); }
    DWORD Usage() const { return m_Usage; }
    D3DPOOL Pool() const { return m_Pool; }
    bool IsLocked() const { return m_Locked; }
    // The range last locked (offset, size in bytes) and its flags, for the drawing backend.
    UINT LockOffset() const { return m_LockOffset; }
    UINT LockSize() const { return m_LockSize; }
    DWORD LockFlags() const { return m_LockFlags; }

private:
    std::vector<uint8_t> m_Memory;
    DWORD m_Usage;
    D3DPOOL m_Pool;
    bool m_Locked = false;
    UINT m_LockOffset = 0;
    UINT m_LockSize = 0;
    DWORD m_LockFlags = 0;
};

// The interface half of a buffer; names are the record's names of its Lock and Unlock.
template <class Interface, class Desc>
class TBuffer : public TLayerObject<Interface>, public CBufferData {
public:
    TBuffer(const char* kind, const char* lockName, const char* unlockName, CDevice* device, UINT length, DWORD usage,
            D3DPOOL pool)
        : TLayerObject<Interface>(kind, device),
          CBufferData(length, usage, pool),
          m_LockName(lockName),
          m_UnlockName(unlockName) {}
    HRESULT GetDevice(IDirect3DDevice9** device) override;
    HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) override;
    HRESULT Unlock() override;

private:
    const char* m_LockName;
    const char* m_UnlockName;
};

class CVertexBuffer final : public TBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC> {
public:
    CVertexBuffer(CDevice* device, UINT length, DWORD usage, D3DPOOL pool)
        : TBuffer("vertex buffer", "VertexBuffer::Lock", "VertexBuffer::Unlock", device, length, usage, pool) {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_VERTEXBUFFER; }
    HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) override;
};

class CIndexBuffer final : public TBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC> {
public:
    CIndexBuffer(CDevice* device, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool)
        : TBuffer("index buffer", "IndexBuffer::Lock", "IndexBuffer::Unlock", device, length, usage, pool),
          m_Format(format) {}
    D3DRESOURCETYPE GetType() override { return D3DRTYPE_INDEXBUFFER; }
    HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) override;
    D3DFORMAT IndexFormat() const { return m_Format; }
    UINT IndexSize() const { return m_Format == D3DFMT_INDEX32 ? 4 : 2; }

private:
    D3DFORMAT m_Format;
};

class CQuery final : public TLayerObject<IDirect3DQuery9> {
public:
    explicit CQuery(CDevice* device) : TLayerObject("query", device) {}
    D3DQUERYTYPE GetType() override { return D3DQUERYTYPE_EVENT; }
    HRESULT Issue(DWORD flags) override;
    HRESULT GetData(void* data, DWORD size, DWORD flags) override;

private:
    uint32_t m_PendingPolls = 0;
};

class CVertexDeclaration final : public TLayerObject<IDirect3DVertexDeclaration9> {
public:
    CVertexDeclaration(CDevice* device, std::vector<D3DVERTEXELEMENT9> elements);
    HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) override;
    // The elements without the end marker.
    const std::vector<D3DVERTEXELEMENT9>& Elements() const { return m_Elements; }
    // Bit s set when stream s is used.
    uint32_t StreamMask() const { return m_StreamMask; }
    // Bytes of one vertex the declaration reads from a stream (the end of its last element).
    UINT StreamExtent(uint32_t stream) const { return m_Extents[stream]; }

private:
    std::vector<D3DVERTEXELEMENT9> m_Elements;
    uint32_t m_StreamMask = 0;
    UINT m_Extents[16] = {};
};

// Vertex and pixel programs: their token stream.
template <class Interface>
class TShader final : public TLayerObject<Interface> {
public:
    TShader(const char* kind, CDevice* device, std::vector<DWORD> tokens, sm2::CTranslation translation)
        : TLayerObject<Interface>(kind, device), m_Tokens(std::move(tokens)), m_Translation(std::move(translation)) {}
    HRESULT GetFunction(void* data, UINT* size) override;
    const std::vector<DWORD>& Tokens() const { return m_Tokens; }
    // The program as GLSL, made when the program was created.
    const sm2::CTranslation& Translation() const { return m_Translation; }

private:
    std::vector<DWORD> m_Tokens;
    sm2::CTranslation m_Translation;
};
using CVertexShader = TShader<IDirect3DVertexShader9>;
using CPixelShader = TShader<IDirect3DPixelShader9>;

// The length of a token stream in tokens, end token included; 0 when the stream is malformed (lengths running past
// the end token, no end within the bound) or its version token is not of the kind (0xFFFE vertex, 0xFFFF pixel).
size_t TokenStreamLength(const DWORD* tokens, uint32_t versionKind, size_t maxTokens = 65536);

}  // namespace d3d9layer
