// Resources of the layer: memory, descriptions and lock rules.
#include "core/resources.h"

#include <algorithm>
#include <cstring>

#include "core/device.h"

namespace d3d9layer {

namespace {

// Shared by the GetDevice methods. The caller receives its own reference and must release it. An
// owner that no longer has a device gives an error and leaves the output unset.
HRESULT DeviceOf(CLayerObject* owner, IDirect3DDevice9** device) {
    if (!device || !owner->Device()) {
        return D3DERR_INVALIDCALL;
    }
    *device = owner->Device();
    (*device)->AddRef();
    return S_OK;
}

}  // namespace

// ---- Surfaces.

CSurface::CSurface(CLayerObject* refOwner, uint64_t serial, const D3DSURFACE_DESC& desc, bool lockable,
                   UINT pitchPadding)
    : m_pRefOwner(refOwner), m_Desc(desc), m_pFormat(FindFormat(desc.Format)), m_Lockable(lockable), m_Serial(serial) {
    // The padding widens the distance between rows, not the image, so callers that assume tightly
    // packed rows read the wrong bytes. The format must be one FindFormat knows, because its entry
    // is used at once.
    m_Pitch = RowBytes(*m_pFormat, desc.Width) + pitchPadding;
    // The product is taken in size_t so that a large pitch and height don't wrap at 32 bits. The
    // memory starts as zeros.
    m_Memory.assign(size_t(m_Pitch) * RowCount(*m_pFormat, desc.Height), 0);
}

HRESULT CSurface::GetDevice(IDirect3DDevice9** device) {
    return DeviceOf(m_pRefOwner, device);
}

HRESULT CSurface::GetDesc(D3DSURFACE_DESC* desc) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (desc) {
        *desc = m_Desc;
        hr = S_OK;
    }
    return Recorded("Surface::GetDesc", this, hr, [](CArgs&) {});
}

// A surface holds one lock at a time, and a second attempt fails until UnlockRect. The rectangle
// is half-open, so right and bottom lie one past the last pixel, and empty or inverted rectangles
// are refused. On failure the output isn't written.
HRESULT CSurface::LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    const RECT whole{0, 0, int32_t(m_Desc.Width), int32_t(m_Desc.Height)};
    const RECT r = rect ? *rect : whole;
    HRESULT hr = S_OK;
    const bool inside = r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= whole.right &&
                        r.bottom <= whole.bottom;
    // Compressed images are stored in 4x4 blocks, so a lock must start and end on a block. The
    // surface's own edge counts too, because a 10 pixel wide image ends inside its last block:
    // right = 10 is accepted, right = 6 is not.
    auto onBlockEdge = [](int32_t v, int32_t edge) { return v % 4 == 0 || v == edge; };
    if (!locked || m_Locked || !m_Lockable || IsDepthStencil() || !inside) {
        hr = D3DERR_INVALIDCALL;
    } else if (m_pFormat->compressed && !(onBlockEdge(r.left, whole.right) && onBlockEdge(r.top, whole.bottom) &&
                                          onBlockEdge(r.right, whole.right) && onBlockEdge(r.bottom, whole.bottom))) {
        hr = D3DERR_INVALIDCALL;
    } else {
        // Drawing results have to be copied into system memory before the caller reads them
        // through the returned pointer. This happens just for read-only locks of render targets
        // that still have a device.
        if ((flags & D3DLOCK_READONLY) && IsRenderTarget() && m_pRefOwner->Device()) {
            m_pRefOwner->Device()->ReadBackSurface(*this);
        }
        // Rows and columns count blocks for compressed formats and pixels otherwise. With 16-byte
        // blocks and a pitch of 64, top 8 and left 4 give row 2 and column 1, so the pointer lies
        // 2 * 64 + 1 * 16 = 144 bytes into the memory.
        const uint32_t row = m_pFormat->compressed ? uint32_t(r.top) / 4 : uint32_t(r.top);
        const uint32_t column = m_pFormat->compressed ? uint32_t(r.left) / 4 : uint32_t(r.left);
        locked->Pitch = INT(m_Pitch);
        locked->pBits = m_Memory.data() + size_t(row) * m_Pitch + size_t(column) * m_pFormat->blockBytes;
        m_Locked = true;
    }
    return Recorded("Surface::LockRect", this, hr, [&](CArgs& a) { a.Ptr(rect) << flags; });
}

HRESULT CSurface::UnlockRect() {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (m_Locked) {
        m_Locked = false;
        hr = S_OK;
        // The device hears of the change once the lock is released. The lock flags aren't kept, so
        // it is told after a read-only lock as well.
        if (m_pRefOwner->Device()) {
            m_pRefOwner->Device()->SurfaceChanged(*this);
        }
    }
    return Recorded("Surface::UnlockRect", this, hr, [](CArgs&) {});
}

// ---- Textures.

template <class Interface>
TTexture<Interface>::TTexture(const char* kind, CDevice* device, UINT width, UINT height, UINT levels, UINT faces,
                              DWORD usage, D3DFORMAT format, D3DPOOL pool, UINT pitchPadding)
    : TLayerObject<Interface>(kind, device), m_Levels(levels), m_Faces(faces), m_Usage(usage), m_Pool(pool) {
    // Only dynamic textures and those outside the default pool can be locked.
    const bool lockable = pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC);
    // Surfaces are stored face by face with all levels of a face together, and Surface() relies on
    // this order. In a cube with 3 levels, face 2 level 1 is at 2 * 3 + 1 = 7.
    for (UINT face = 0; face < faces; ++face) {
        for (UINT level = 0; level < levels; ++level) {
            // Each level halves both sides but never goes below 1: an 8x2 texture has levels 8x2,
            // 4x1, 2x1 and 1x1.
            D3DSURFACE_DESC desc{format,
                                 D3DRTYPE_SURFACE,
                                 usage,
                                 pool,
                                 D3DMULTISAMPLE_NONE,
                                 0,
                                 std::max(1u, width >> level),
                                 std::max(1u, height >> level)};
            // The texture owns its surfaces and passes itself as their reference owner, so a
            // reference to any level keeps the whole texture alive.
            m_Surfaces.push_back(std::make_unique<CSurface>(this, NextSerial(), desc, lockable, pitchPadding));
        }
    }
}

template <class Interface>
DWORD TTexture<Interface>::SetPriority(DWORD priority) {
    // Priorities apply to managed textures; for other pools the call changes nothing and returns
    // 0.
    if (m_Pool != D3DPOOL_MANAGED) {
        return 0;
    }
    const DWORD previous = m_Priority;
    m_Priority = priority;
    return previous;
}

template <class Interface>
D3DRESOURCETYPE TTexture<Interface>::GetType() {
    // The face count alone tells the two kinds apart, so a cube texture must be created with 6
    // faces.
    return m_Faces == 6 ? D3DRTYPE_CUBETEXTURE : D3DRTYPE_TEXTURE;
}

template <class Interface>
HRESULT TTexture<Interface>::GetDevice(IDirect3DDevice9** device) {
    return DeviceOf(this, device);
}

template <class Interface>
HRESULT TTexture<Interface>::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
    // Face 0 stands for every face, since the constructor gives a level the same description on
    // each. The limit is m_Levels, even where GetLevelCount reports 1 because mipmaps are
    // generated automatically.
    CSurface* s = Surface(0, level);
    if (!s || !desc) {
        return D3DERR_INVALIDCALL;
    }
    *desc = s->Desc();
    return S_OK;
}

// Sums the memory really allocated, pitch padding included.
template <class Interface>
size_t TTexture<Interface>::Bytes() const {
    size_t bytes = 0;
    for (const auto& s : m_Surfaces) {
        bytes += s->Bytes();
    }
    return bytes;
}

template <class Interface>
HRESULT TTexture<Interface>::GetSurface(UINT face, UINT level, IDirect3DSurface9** surface) {
    CSurface* s = Surface(face, level);
    if (!s || !surface) {
        return D3DERR_INVALIDCALL;
    }
    // The new reference counts on the texture, and the caller must release it through the surface.
    s->AddRef();
    *surface = s;
    return S_OK;
}

template <class Interface>
HRESULT TTexture<Interface>::Lock(UINT face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    // The surface keeps the lock state, so different levels and faces can be locked at the same
    // time. A face or level out of range fails here, before the surface records a call.
    CSurface* s = Surface(face, level);
    return s ? s->LockRect(locked, rect, flags) : D3DERR_INVALIDCALL;
}

template <class Interface>
HRESULT TTexture<Interface>::Unlock(UINT face, UINT level) {
    CSurface* s = Surface(face, level);
    return s ? s->UnlockRect() : D3DERR_INVALIDCALL;
}

// The template bodies live in this source file, so the two kinds in use have to be instantiated
// here for other files to link.
template class TTexture<IDirect3DTexture9>;
template class TTexture<IDirect3DCubeTexture9>;

HRESULT CTexture::GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) {
    const HRESULT hr = GetSurface(0, level, surface);
    return Recorded("Texture::GetSurfaceLevel", this, hr, [&](CArgs& a) { a << level; });
}

HRESULT CTexture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
    // Makes no record of its own, because the surface already records the call as
    // Surface::LockRect.
    return Lock(0, level, locked, rect, flags);
}

HRESULT CTexture::UnlockRect(UINT level) {
    return Unlock(0, level);
}

HRESULT CCubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) {
    // The face is passed as a plain index, and Surface() refuses values beyond the last face.
    const HRESULT hr = GetSurface(face, level, surface);
    return Recorded("CubeTexture::GetCubeMapSurface", this, hr, [&](CArgs& a) { a << face << level; });
}

HRESULT CCubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                               DWORD flags) {
    return Lock(face, level, locked, rect, flags);
}

HRESULT CCubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) {
    return Unlock(face, level);
}

// ---- Buffers.

HRESULT CBufferData::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    const uint64_t length = m_Memory.size();
    // Size 0 means up to the end of the buffer. The sum is 64-bit because it could wrap: with
    // length 100, offset 96 and size 0xFFFFFFFC, a 32-bit sum would be 92 and look valid.
    const uint64_t end = size == 0 ? length : uint64_t(offset) + size;
    // The offset needs its own test, because with size 0 the end is always in range and the
    // subtraction below would go negative. An offset equal to the length with size 0 is allowed
    // and locks an empty range.
    if (!data || m_Locked || offset > length || end > length) {
        return D3DERR_INVALIDCALL;
    }
    // Discard and no-overwrite are accepted just for buffers created as dynamic.
    if ((flags & (D3DLOCK_DISCARD | D3DLOCK_NOOVERWRITE)) && !(m_Usage & D3DUSAGE_DYNAMIC)) {
        return D3DERR_INVALIDCALL;
    }
    m_Locked = true;
    // Keeps the range resolved: offset 40 and size 0 in a 100 byte buffer are stored as 40 and 60.
    // Unlock leaves these values in place so the device can still read them in BufferChanged.
    m_LockOffset = offset;
    m_LockSize = UINT(end - offset);
    m_LockFlags = flags;
    *data = m_Memory.data() + offset;
    return S_OK;
}

HRESULT CBufferData::Unlock() {
    if (!m_Locked) {
        return D3DERR_INVALIDCALL;
    }
    m_Locked = false;
    return S_OK;
}

template <class Interface, class Desc>
HRESULT TBuffer<Interface, Desc>::GetDevice(IDirect3DDevice9** device) {
    return DeviceOf(this, device);
}

template <class Interface, class Desc>
HRESULT TBuffer<Interface, Desc>::Lock(UINT offset, UINT size, void** data, DWORD flags) {
    // The qualified name picks the shared memory half; a plain Lock would call this method again
    // without end.
    const HRESULT hr = CBufferData::Lock(offset, size, data, flags);
    return Recorded(m_LockName, this, hr, [&](CArgs& a) { a << offset << size << flags; });
}

template <class Interface, class Desc>
HRESULT TBuffer<Interface, Desc>::Unlock() {
    const HRESULT hr = CBufferData::Unlock();
    // The device is told after the lock is cleared, and not when the unlock failed.
    if (hr == S_OK && this->Device()) {
        this->Device()->BufferChanged(*this);
    }
    return Recorded(m_UnlockName, this, hr, [](CArgs&) {});
}

template class TBuffer<IDirect3DVertexBuffer9, D3DVERTEXBUFFER_DESC>;
template class TBuffer<IDirect3DIndexBuffer9, D3DINDEXBUFFER_DESC>;

// The vertex format code, the last field, is reported as 0 whatever the buffer is used for.
HRESULT CVertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
    if (!desc) {
        return D3DERR_INVALIDCALL;
    }
    *desc = D3DVERTEXBUFFER_DESC{D3DFMT_UNKNOWN, D3DRTYPE_VERTEXBUFFER, Usage(), Pool(), Length(), 0};
    return S_OK;
}

HRESULT CIndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
    if (!desc) {
        return D3DERR_INVALIDCALL;
    }
    *desc = D3DINDEXBUFFER_DESC{m_Format, D3DRTYPE_INDEXBUFFER, Usage(), Pool(), Length()};
    return S_OK;
}

// ---- Queries.

extern uint32_t g_QueryPendingPolls;

HRESULT CQuery::Issue(DWORD flags) {
    HRESULT hr = D3DERR_INVALIDCALL;
    // Just an exact end flag is accepted. Each issue restarts the countdown, even if the previous
    // result was never fetched.
    if (flags == D3DISSUE_END) {
        m_PendingPolls = g_QueryPendingPolls;
        hr = S_OK;
    }
    return Recorded("Query::Issue", this, hr, [&](CArgs& a) { a << flags; });
}

// Imitates a GPU that needs time: with a pending count of 2, the first two calls return S_FALSE
// and the third returns S_OK. A lost device is reported first and doesn't use up a poll. The flags
// are recorded but don't change the result.
HRESULT CQuery::GetData(void* data, DWORD size, DWORD flags) {
    HRESULT hr;
    if (m_pDevice && m_pDevice->IsLost()) {
        hr = D3DERR_DEVICELOST;
    } else if (m_PendingPolls > 0) {
        --m_PendingPolls;
        hr = S_FALSE;
    } else {
        // Data may be null when the caller wants just the status. The answer is copied as bytes,
        // so the buffer needs no particular alignment.
        if (data && size >= sizeof(BOOL)) {
            const BOOL done = TRUE;
            std::memcpy(data, &done, sizeof(done));
        }
        hr = S_OK;
    }
    return Recorded("Query::GetData", this, hr, [&](CArgs& a) { a << size << flags; });
}

// ---- Declarations and programs.

HRESULT CVertexDeclaration::GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) {
    // The count includes the end marker, which m_Elements doesn't hold: 3 elements give 4. Callers
    // ask with null elements first and then pass an array with room for that many, as its size
    // isn't checked.
    if (!count) {
        return D3DERR_INVALIDCALL;
    }
    *count = UINT(m_Elements.size() + 1);
    if (elements) {
        std::copy(m_Elements.begin(), m_Elements.end(), elements);
        elements[m_Elements.size()] = D3DVERTEXELEMENT9 D3DDECL_END();
    }
    return S_OK;
}

CVertexDeclaration::CVertexDeclaration(CDevice* device, std::vector<D3DVERTEXELEMENT9> elements)
    : TLayerObject("vertex declaration", device), m_Elements(std::move(elements)) {
    // Indexed by the element type, so elements must use the first eight declaration types, a
    // stream below 16, and come without the end marker, whose stream and type lie outside both
    // tables.
    static const UINT sizes[] = {4, 8, 12, 16, 4, 4, 4, 8};  // FLOAT1..4, D3DCOLOR, UBYTE4, SHORT2, SHORT4
    for (const D3DVERTEXELEMENT9& e : m_Elements) {
        m_StreamMask |= 1u << e.Stream;
        // The maximum is kept because elements may come in any order. A FLOAT3 at offset 0 and a
        // D3DCOLOR at offset 12 give ends of 12 and 16, so the stream's extent is 16.
        m_Extents[e.Stream] = std::max<UINT>(m_Extents[e.Stream], e.Offset + sizes[e.Type]);
    }
}

// Sizes are in bytes, not tokens. With null data the call just reports the size needed; a buffer
// that is too small fails without changing the size or copying a part.
template <class Interface>
HRESULT TShader<Interface>::GetFunction(void* data, UINT* size) {
    if (!size) {
        return D3DERR_INVALIDCALL;
    }
    const UINT bytes = UINT(m_Tokens.size() * sizeof(DWORD));
    if (data) {
        if (*size < bytes) {
            return D3DERR_INVALIDCALL;
        }
        std::memcpy(data, m_Tokens.data(), bytes);
    }
    *size = bytes;
    return S_OK;
}

template class TShader<IDirect3DVertexShader9>;
template class TShader<IDirect3DPixelShader9>;

// Walks the stream token by token from the version token, whose upper 16 bits hold the kind. A
// version token, an instruction with 2 operands and the end token give 5: i goes from 1 to 4,
// finds the end and returns 4 + 1.
size_t TokenStreamLength(const DWORD* tokens, uint32_t versionKind, size_t maxTokens) {
    if (!tokens || (tokens[0] >> 16) != versionKind) {
        return 0;
    }
    size_t i = 1;
    while (i < maxTokens) {
        const DWORD token = tokens[i];
        if (token == 0x0000FFFFu) {
            return i + 1;
        }
        // A comment token has 0xFFFE in its low half and its length in the high half; an
        // instruction has its operand count in bits 24 to 27. Skipping by length keeps comment
        // data or operands that look like an end token from stopping the walk.
        const size_t length = (token & 0xFFFF) == 0xFFFE ? (token >> 16) : ((token >> 24) & 0xF);
        i += 1 + length;
    }
    // Reached when a length jumps past the bound or no end token was found within it.
    return 0;
}

}  // namespace d3d9layer
