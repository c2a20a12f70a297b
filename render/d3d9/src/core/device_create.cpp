// Resource creation on the device: the checks against the capability profile and the memory budget.
#include <algorithm>
#include <bit>

#include "core/device.h"

namespace d3d9layer {

namespace {

// Length of the mip chain down to 1×1, set by the larger side because the smaller one stays at 1
// once it gets there. For 256×64, bit_width(256) is 9: 256, 128, 64, 32, 16, 8, 4, 2, 1. A 300×200
// texture also has 9 levels. Two zero sides would give 0, but CheckTextureArguments refuses those
// first.
UINT FullChain(UINT width, UINT height) {
    return UINT(std::bit_width(std::max(width, height)));
}

// Counts a new default-pool object against the budget; the object is deleted and the creation refused past it.
template <class T>
HRESULT Charge(CDevice& device, T* object, D3DPOOL pool, uint64_t bytes) {
    // Managed, system-memory and scratch objects pass uncounted, and their m_VideoBytes is left
    // alone.
    if (pool != D3DPOOL_DEFAULT) {
        return S_OK;
    }
    if (!device.ChargeVideoMemory(bytes)) {
        // Drops the only reference, so the object is gone after this line and the caller must not
        // touch its pointer again. m_VideoBytes has not been set yet, so the object carries no
        // record of a charge that was refused.
        object->Release();
        return D3DERR_OUTOFVIDEOMEMORY;
    }
    // Keeps the charged amount with the object, so that exactly this number can be given back
    // later.
    object->m_VideoBytes = bytes;
    return S_OK;
}

}  // namespace

HRESULT CDevice::CheckSurfaceFormat(D3DFORMAT format, DWORD usage) const {
    const FormatInfo* info = FindFormat(format);
    // The null test comes first: a format missing from the table is refused without asking the
    // factory. Both causes give the same D3DERR_INVALIDCALL.
    if (!info || !m_pFactory->Supports(format, usage, D3DRTYPE_SURFACE)) {
        return D3DERR_INVALIDCALL;
    }
    return S_OK;
}

HRESULT CDevice::CheckTextureArguments(UINT width, UINT height, UINT& levels, DWORD usage, D3DFORMAT format,
                                       D3DPOOL pool, bool cube) const {
    const D3DCAPS9& caps = Caps();
    // Any usage bit outside this set is refused. D3DUSAGE_WRITEONLY, accepted for buffers below,
    // is therefore an error for a texture.
    const DWORD known = D3DUSAGE_RENDERTARGET | D3DUSAGE_DYNAMIC | D3DUSAGE_AUTOGENMIPMAP | D3DUSAGE_DEPTHSTENCIL;
    // The zero tests must stay ahead of the aspect-ratio check, which divides by the smaller side.
    if (width == 0 || height == 0 || width > caps.MaxTextureWidth || height > caps.MaxTextureHeight ||
        (usage & ~known) || pool > D3DPOOL_SCRATCH) {
        return D3DERR_INVALIDCALL;
    }
    // A limit of 0 in the caps switches this check off. With a limit of 8, 2048×256 passes at 8
    // and 2048×128 is refused at 16.
    if (caps.MaxTextureAspectRatio && std::max(width, height) / std::min(width, height) > caps.MaxTextureAspectRatio) {
        return D3DERR_INVALIDCALL;
    }
    // With the power-of-two cap set, 512×256 passes and 640×480 is refused. Each side is tested
    // alone, so the texture need not be square.
    if ((caps.TextureCaps & D3DPTEXTURECAPS_POW2) && (!std::has_single_bit(width) || !std::has_single_bit(height))) {
        return D3DERR_INVALIDCALL;
    }
    if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) && pool != D3DPOOL_DEFAULT) {
        return D3DERR_INVALIDCALL;
    }
    // A dynamic texture needs the device cap, and cannot be managed or a render target. The
    // default pool, system memory and scratch remain.
    if ((usage & D3DUSAGE_DYNAMIC) &&
        (!(caps.Caps2 & D3DCAPS2_DYNAMICTEXTURES) || pool == D3DPOOL_MANAGED || (usage & D3DUSAGE_RENDERTARGET))) {
        return D3DERR_INVALIDCALL;
    }
    const FormatInfo* info = FindFormat(format);
    // Only these two bits affect the format lookup. The dynamic bit was settled above and the
    // mipmap bit is handled with the levels below.
    const DWORD checkUsage = usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL);
    if (!info || !m_pFactory->Supports(format, checkUsage, cube ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE)) {
        return D3DERR_INVALIDCALL;
    }
    const UINT chain = FullChain(width, height);
    if (usage & D3DUSAGE_AUTOGENMIPMAP) {
        levels = chain;
    } else if (levels == 0 || levels > chain) {
        // Resolves two cases at once: 0 asks for the full chain, and a count beyond the chain
        // becomes 0, which the next test refuses. For 256×256, a request of 0 gives 9, 4 stays 4,
        // and 10 turns into 0 and fails.
        levels = levels == 0 ? chain : 0;
    }
    if (levels == 0) {
        return D3DERR_INVALIDCALL;
    }
    // Tested after the count is resolved, so asking for 0 levels on a 64-texel cube counts as 7
    // and needs the cap. A cube with an edge of 1 has one level and passes without it.
    if (cube && levels > 1 && !(caps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP)) {
        return D3DERR_INVALIDCALL;
    }
    return S_OK;
}

// Makes a texture of faces × levels once the arguments pass; the out-pointer is written on success only.
template <class Texture, class Interface>
HRESULT CDevice::MakeTexture(const char* kind, UINT width, UINT height, UINT levels, UINT faces, DWORD usage,
                             D3DFORMAT format, D3DPOOL pool, Interface** out, void* sharedHandle) {
    HRESULT hr = D3DERR_INVALIDCALL;
    UINT chain = levels;
    // The argument tests come before ShouldFail, so a call with a null out-pointer or a shared
    // handle never reaches it. When ShouldFail returns true, hr is returned as that call left it.
    if (out && !sharedHandle && !ShouldFail(faces == 6 ? "CreateCubeTexture" : "CreateTexture", &hr)) {
        hr = CheckTextureArguments(width, height, chain, usage, format, pool, faces == 6);
        if (hr == S_OK) {
            auto* t =
                new Texture(kind, this, width, height, chain, faces, usage, format, pool, Profile().lockPitchPadding);
            // The size is taken from the finished object, so the budget is checked after
            // construction. On refusal Charge has already released t, and only hr may be used.
            hr = Charge(*this, t, pool, t->Bytes());
            if (hr == S_OK) {
                *out = t;
            }
        }
    }
    return hr;
}

HRESULT CDevice::CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                               IDirect3DTexture9** texture, void* sharedHandle) {
    // MakeTexture takes levels by value, so the record below shows the count the application asked
    // for, not the resolved chain length.
    const HRESULT hr =
        MakeTexture<CTexture>("texture", width, height, levels, 1, usage, format, pool, texture, sharedHandle);
    return Recorded("CreateTexture", this, hr,
                    [&](CArgs& a) { a << width << height << levels << usage << format << pool; });
}

HRESULT CDevice::CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DCubeTexture9** texture, void* sharedHandle) {
    // The edge serves as both width and height. The face count of 6 also selects the cube checks
    // in MakeTexture.
    const HRESULT hr =
        MakeTexture<CCubeTexture>("cube texture", edge, edge, levels, 6, usage, format, pool, texture, sharedHandle);
    return Recorded("CreateCubeTexture", this, hr, [&](CArgs& a) { a << edge << levels << usage << format << pool; });
}

HRESULT CDevice::CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                           DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                           void* sharedHandle) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (surface && !sharedHandle && width > 0 && height > 0 && width <= Caps().MaxTextureWidth &&
        height <= Caps().MaxTextureHeight && !ShouldFail("CreateDepthStencilSurface", &hr)) {
        const FormatInfo* info = FindFormat(format);
        // The depth flag turns away colour formats before the factory is asked about depth-stencil
        // usage.
        if (info && info->depth && CheckSurfaceFormat(format, D3DUSAGE_DEPTHSTENCIL) == S_OK) {
            const D3DSURFACE_DESC desc{
                format, D3DRTYPE_SURFACE, D3DUSAGE_DEPTHSTENCIL, D3DPOOL_DEFAULT, multiSample, quality, width, height};
            // The last two arguments are fixed where CreateRenderTarget passes its lockable flag
            // and the profile's pitch padding: a depth surface made here is not lockable and gets
            // no padding.
            auto* s = new CStandaloneSurface("depth-stencil surface", this, 1, desc, false, 0);
            hr = Charge(*this, s, D3DPOOL_DEFAULT, s->Bytes());
            if (hr == S_OK) {
                *surface = s;
            }
        }
    }
    return Recorded("CreateDepthStencilSurface", this, hr,
                    [&](CArgs& a) { a << width << height << format << multiSample << quality << discard; });
}

HRESULT CDevice::CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                    DWORD quality, BOOL lockable, IDirect3DSurface9** surface, void* sharedHandle) {
    HRESULT hr = D3DERR_INVALIDCALL;
    // A lockable surface must be single-sampled; Direct3D 9 does not allow locking a multisampled
    // render target.
    if (surface && !sharedHandle && width > 0 && height > 0 && width <= Caps().MaxTextureWidth &&
        height <= Caps().MaxTextureHeight && !(lockable && multiSample != D3DMULTISAMPLE_NONE) &&
        !ShouldFail("CreateRenderTarget", &hr) && CheckSurfaceFormat(format, D3DUSAGE_RENDERTARGET) == S_OK) {
        const D3DSURFACE_DESC desc{
            format, D3DRTYPE_SURFACE, D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT, multiSample, quality, width, height};
        auto* s = new CStandaloneSurface("render target", this, 1, desc, lockable != 0, Profile().lockPitchPadding);
        hr = Charge(*this, s, D3DPOOL_DEFAULT, s->Bytes());
        if (hr == S_OK) {
            *surface = s;
        }
    }
    return Recorded("CreateRenderTarget", this, hr,
                    [&](CArgs& a) { a << width << height << format << multiSample << quality << lockable; });
}

HRESULT CDevice::CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                             IDirect3DSurface9** surface, void* sharedHandle) {
    HRESULT hr = D3DERR_INVALIDCALL;
    const FormatInfo* info = FindFormat(format);
    // Only system memory and scratch are accepted, which is why there is no Charge call here. The
    // format has to be a known colour format, but the factory is not asked whether it supports it.
    if (surface && !sharedHandle && width > 0 && height > 0 && info && !info->depth &&
        (pool == D3DPOOL_SYSTEMMEM || pool == D3DPOOL_SCRATCH) && !ShouldFail("CreateOffscreenPlainSurface", &hr)) {
        const D3DSURFACE_DESC desc{format, D3DRTYPE_SURFACE, 0, pool, D3DMULTISAMPLE_NONE, 0, width, height};
        *surface = new CStandaloneSurface("offscreen surface", this, 1, desc, true, Profile().lockPitchPadding);
        hr = S_OK;
    }
    return Recorded("CreateOffscreenPlainSurface", this, hr, [&](CArgs& a) { a << width << height << format << pool; });
}

HRESULT CDevice::CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                                    void* sharedHandle) {
    HRESULT hr = D3DERR_INVALIDCALL;
    // Vertex layouts come from declarations, so a nonzero fvf is refused. The pool comparison
    // relies on the enum order: default, managed and system memory pass, and scratch, which comes
    // after them, does not.
    if (buffer && !sharedHandle && length > 0 && fvf == 0 && pool <= D3DPOOL_SYSTEMMEM &&
        !(usage & ~(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC)) && !ShouldFail("CreateVertexBuffer", &hr)) {
        auto* vb = new CVertexBuffer(this, length, usage, pool);
        hr = Charge(*this, vb, pool, length);
        if (hr == S_OK) {
            *buffer = vb;
        }
    }
    return Recorded("CreateVertexBuffer", this, hr, [&](CArgs& a) { a << length << usage << fvf << pool; });
}

HRESULT CDevice::CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                   IDirect3DIndexBuffer9** buffer, void* sharedHandle) {
    HRESULT hr = D3DERR_INVALIDCALL;
    // The format fixes the index size, 2 or 4 bytes, so nothing but these two is accepted. Usage
    // and pool follow the vertex buffer rules.
    if (buffer && !sharedHandle && length > 0 && (format == D3DFMT_INDEX16 || format == D3DFMT_INDEX32) &&
        pool <= D3DPOOL_SYSTEMMEM && !(usage & ~(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC)) &&
        !ShouldFail("CreateIndexBuffer", &hr)) {
        auto* ib = new CIndexBuffer(this, length, usage, format, pool);
        hr = Charge(*this, ib, pool, length);
        if (hr == S_OK) {
            *buffer = ib;
        }
    }
    return Recorded("CreateIndexBuffer", this, hr, [&](CArgs& a) { a << length << usage << format << pool; });
}

HRESULT CDevice::CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) {
    HRESULT hr = D3DERR_INVALIDCALL;
    // Other query types keep D3DERR_INVALIDCALL. An event query on a profile without support gets
    // D3DERR_NOTAVAILABLE, so the caller can tell a missing feature from a bad call.
    if (type == D3DQUERYTYPE_EVENT && !ShouldFail("CreateQuery", &hr)) {
        if (!Profile().eventQuery) {
            hr = D3DERR_NOTAVAILABLE;
        } else {
            // A null out-pointer is a legal way in Direct3D 9 to ask whether a query type is
            // supported: the call succeeds and creates nothing.
            if (query) {
                *query = new CQuery(this);
            }
            hr = S_OK;
        }
    }
    // Records 1 or 0 for the out-pointer, which tells a real creation from a support test.
    return Recorded("CreateQuery", this, hr, [&](CArgs& a) { a << type << uint32_t(query != nullptr); });
}

}  // namespace d3d9layer
