// The project's D3D9-shaped layer: the factory, the device and its resources.
//
// The interfaces are the ones the renderer's shader API calls and nothing more. Every object is reference counted:
// creation and the Get* calls that hand out an object add a reference the caller releases; binding an object to the
// device (SetTexture, SetStreamSource, SetIndices, SetRenderTarget, SetDepthStencilSurface, SetVertexDeclaration and
// the shader setters) keeps it alive without changing the count the caller sees. The surfaces of a texture share the
// texture's count. At the device's last Release the layer reports every object the caller still holds (see
// d3d9layer_control.h); such objects stay safe to Release afterwards.
//
// Results: S_OK on success; D3DERR_INVALIDCALL for a call the layer refuses (bad arguments, a range outside a
// resource, a wrong state); D3DERR_NOTAVAILABLE when the capability profile does not offer what is asked;
// D3DERR_OUTOFVIDEOMEMORY when a default-pool creation would pass the profile's memory budget; D3DERR_DEVICELOST and
// D3DERR_DEVICENOTRESET while the device is lost (injected, d3d9layer_control.h). Out-pointers are written only on
// success, except where said. A lost device keeps every state call, does nothing for draws and clears (S_OK) and
// answers Present with D3DERR_DEVICELOST.
//
// Not thread-safe: one thread uses a factory, its devices and their objects.
#pragma once

#include "d3d9layer/d3d9types.h"

struct IDirect3D9;
struct IDirect3DDevice9;

struct IUnknown {
    // Adds a reference; returns the new count.
    virtual ULONG AddRef() = 0;
    // Drops a reference; returns the new count. The object is destroyed at 0 unless the device still binds it.
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// ---- Resources.

struct IDirect3DResource9 : IUnknown {
    virtual D3DRESOURCETYPE GetType() = 0;
    // The device that made the resource, with a reference added; D3DERR_INVALIDCALL once the device is gone.
    virtual HRESULT GetDevice(IDirect3DDevice9** device) = 0;

protected:
    ~IDirect3DResource9() = default;
};

// A 2-D image: a texture level or cube face, a render target, a depth-stencil or a system-memory surface.
struct IDirect3DSurface9 : IDirect3DResource9 {
    virtual HRESULT GetDesc(D3DSURFACE_DESC* desc) = 0;
    // Locks rect (nullptr: the whole surface) and returns its first byte and the row pitch. Refused with
    // D3DERR_INVALIDCALL: a surface already locked, a rectangle that is empty or reaches outside the surface, a
    // block-compressed rectangle not on 4-pixel block edges (the surface's own edge excepted), a depth-stencil
    // surface, a render target made not lockable, a level of a default-pool texture made without
    // D3DUSAGE_DYNAMIC. Flags: D3DLOCK_READONLY (render targets are read back first), D3DLOCK_DISCARD,
    // D3DLOCK_NOSYSLOCK (no effect here). The pitch may exceed width × bytes per pixel (a profile option). The
    // memory stays valid until UnlockRect.
    virtual HRESULT LockRect(D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    // Ends the lock; D3DERR_INVALIDCALL when the surface is not locked.
    virtual HRESULT UnlockRect() = 0;

protected:
    ~IDirect3DSurface9() = default;
};

struct IDirect3DBaseTexture9 : IDirect3DResource9 {
    // Managed pool only: sets the priority and returns the previous one (0 in other pools).
    virtual DWORD SetPriority(DWORD priority) = 0;
    virtual DWORD GetPriority() = 0;
    // Mip levels of the texture (1 for a texture made with D3DUSAGE_AUTOGENMIPMAP).
    virtual DWORD GetLevelCount() = 0;

protected:
    ~IDirect3DBaseTexture9() = default;
};

struct IDirect3DTexture9 : IDirect3DBaseTexture9 {
    // D3DERR_INVALIDCALL for a level at or past GetLevelCount.
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    // The level's surface, with a reference added to the texture.
    virtual HRESULT GetSurfaceLevel(UINT level, IDirect3DSurface9** surface) = 0;
    // LockRect/UnlockRect of the level's surface.
    virtual HRESULT LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) = 0;
    virtual HRESULT UnlockRect(UINT level) = 0;

protected:
    ~IDirect3DTexture9() = default;
};

struct IDirect3DCubeTexture9 : IDirect3DBaseTexture9 {
    virtual HRESULT GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) = 0;
    // The surface of a face and level, with a reference added to the texture.
    virtual HRESULT GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** surface) = 0;
    virtual HRESULT LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                             DWORD flags) = 0;
    virtual HRESULT UnlockRect(D3DCUBEMAP_FACES face, UINT level) = 0;

protected:
    ~IDirect3DCubeTexture9() = default;
};

// Vertex and index buffers. Lock(offset, size): size 0 locks from offset to the end. Refused with
// D3DERR_INVALIDCALL: offset + size past the buffer's length, a buffer already locked, D3DLOCK_DISCARD or
// D3DLOCK_NOOVERWRITE on a buffer made without D3DUSAGE_DYNAMIC. DISCARD hands out storage whose old contents are
// undefined; NOOVERWRITE promises not to touch what pending draws use and keeps the contents. The layer draws
// synchronously, so the storage is the buffer's own in both cases and no lock allocates.
struct IDirect3DVertexBuffer9 : IDirect3DResource9 {
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DVERTEXBUFFER_DESC* desc) = 0;

protected:
    ~IDirect3DVertexBuffer9() = default;
};

struct IDirect3DIndexBuffer9 : IDirect3DResource9 {
    virtual HRESULT Lock(UINT offset, UINT size, void** data, DWORD flags) = 0;
    virtual HRESULT Unlock() = 0;
    virtual HRESULT GetDesc(D3DINDEXBUFFER_DESC* desc) = 0;

protected:
    ~IDirect3DIndexBuffer9() = default;
};

// An event query. Issue(D3DISSUE_END) marks the point; GetData answers S_FALSE while the point is not reached (a
// count of polls set by the layer's controls, 0 by default) and then S_OK, writing TRUE as a BOOL when size >= 4.
// GetData before any Issue answers S_OK. D3DERR_DEVICELOST while the device is lost.
struct IDirect3DQuery9 : IUnknown {
    virtual D3DQUERYTYPE GetType() = 0;
    virtual HRESULT Issue(DWORD flags) = 0;
    virtual HRESULT GetData(void* data, DWORD size, DWORD flags) = 0;

protected:
    ~IDirect3DQuery9() = default;
};

struct IDirect3DVertexDeclaration9 : IUnknown {
    // Copies the elements, end marker included, into elements (nullptr: only the count) and sets *count to their
    // number.
    virtual HRESULT GetDeclaration(D3DVERTEXELEMENT9* elements, UINT* count) = 0;

protected:
    ~IDirect3DVertexDeclaration9() = default;
};

// Program objects hold a copy of their token stream.
struct IDirect3DVertexShader9 : IUnknown {
    // Copies the tokens into data when *size is large enough (nullptr data: only the size); *size = bytes.
    virtual HRESULT GetFunction(void* data, UINT* size) = 0;

protected:
    ~IDirect3DVertexShader9() = default;
};

struct IDirect3DPixelShader9 : IUnknown {
    virtual HRESULT GetFunction(void* data, UINT* size) = 0;

protected:
    ~IDirect3DPixelShader9() = default;
};

// ---- The device.

struct IDirect3DDevice9 : IUnknown {
    // -- Frame.
    // The factory that made the device, with a reference added.
    virtual HRESULT GetDirect3D(IDirect3D9** d3d) = 0;
    // D3DERR_INVALIDCALL when a scene is already open / not open.
    virtual HRESULT BeginScene() = 0;
    virtual HRESULT EndScene() = 0;
    // Shows the back buffer in the window: src (nullptr: the whole back buffer) stretched into dst (nullptr: the
    // window's whole client area) of window (nullptr: the device window). dirtyRegion must be nullptr. A rectangle
    // outside the back buffer or empty is refused with D3DERR_INVALIDCALL. D3DERR_DEVICELOST while lost.
    virtual HRESULT Present(const RECT* src, const RECT* dst, HWND window, const void* dirtyRegion) = 0;
    // S_OK, or D3DERR_DEVICELOST / D3DERR_DEVICENOTRESET while lost (see the layer's controls).
    virtual HRESULT TestCooperativeLevel() = 0;
    // Clears the viewport of the render target (count 0 and rects nullptr) or each of count rectangles clipped to
    // the viewport: colour with D3DCLEAR_TARGET, depth z in [0, 1] with D3DCLEAR_ZBUFFER, stencil with
    // D3DCLEAR_STENCIL, whatever the write masks say. Refused: count > 0 with rects nullptr, depth or stencil without
    // a depth-stencil surface, z outside [0, 1].
    virtual HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) = 0;
    // Needs a back buffer made with D3DPRESENTFLAG_LOCKABLE_BACKBUFFER, else D3DERR_INVALIDCALL.
    virtual HRESULT SetDialogBoxMode(BOOL enable) = 0;
    // Always S_OK (managed resources live in system memory here).
    virtual HRESULT EvictManagedResources() = 0;

    // -- Surfaces. The Get calls add a reference the caller releases.
    // Only render target 0 exists (index > 0: D3DERR_INVALIDCALL).
    virtual HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) = 0;
    // Binds a surface made with D3DUSAGE_RENDERTARGET (nullptr refused) and resets the viewport to its full size.
    virtual HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) = 0;
    // D3DERR_INVALIDCALL when no depth-stencil surface is bound.
    virtual HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) = 0;
    // A depth-stencil surface or nullptr (none).
    virtual HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) = 0;
    // Copies a render target that is not multisampled (resolve one with StretchRect first) into a system-memory
    // surface of the same size and format.
    virtual HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) = 0;
    // Copies srcRect of src (nullptr: all) into dstRect of dst (nullptr: all), scaling with the filter (D3DTEXF_NONE
    // or D3DTEXF_POINT: nearest, D3DTEXF_LINEAR: bilinear). dst must be a render target or a render-target texture's
    // surface; both colour surfaces of the default pool; rectangles inside their surfaces.
    virtual HRESULT StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst,
                                const RECT* dstRect, D3DTEXTUREFILTERTYPE filter) = 0;

    // -- State. Refused with D3DERR_INVALIDCALL: a state, stage, sampler, index or type outside its range.
    virtual HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) = 0;
    virtual HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) = 0;
    virtual HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) = 0;
    // A texture or nullptr on sampler 0..15.
    virtual HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) = 0;
    // VIEW, PROJECTION, TEXTURE0..7 and WORLDMATRIX(0..255).
    virtual HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) = 0;
    virtual HRESULT SetMaterial(const D3DMATERIAL9* material) = 0;
    // Any index. Refused: an unknown type, a negative range, Phi outside [0, pi], Theta outside [0, Phi], a zero
    // direction for spot and directional lights.
    virtual HRESULT SetLight(DWORD index, const D3DLIGHT9* light) = 0;
    // Enabling an index never set defines a white directional light along +z first. Refused: enabling more lights
    // than MaxActiveLights.
    virtual HRESULT LightEnable(DWORD index, BOOL enable) = 0;
    // Index below MaxUserClipPlanes; the plane (a, b, c, d) is kept as given.
    virtual HRESULT SetClipPlane(DWORD index, const float* plane) = 0;
    // Refused: a rectangle reaching outside the render target, MinZ or MaxZ outside [0, 1].
    virtual HRESULT SetViewport(const D3DVIEWPORT9* viewport) = 0;
    // Registers first .. first + count - 1 (four floats each). Vertex registers below MaxVertexShaderConst; pixel
    // registers below 32 with pixel shader 2.0, 8 with 1.x, none without.
    virtual HRESULT SetVertexShaderConstantF(UINT first, const float* data, UINT count) = 0;
    virtual HRESULT SetPixelShaderConstantF(UINT first, const float* data, UINT count) = 0;

    // -- Input and programs.
    // Refused: a list without its end marker within MAXD3DDECLLENGTH elements, a stream >= MaxStreams, an unknown
    // type or usage, an offset not a multiple of 4, two elements with the same usage and usage index.
    virtual HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) = 0;
    virtual HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) = 0;
    // Copies the token stream. Refused: a version token of the other kind or above the profile's shader version, a
    // stream whose instruction or comment lengths run past the end token, no end token within 65536 tokens, an
    // instruction or register outside the layer's shader model 2.0 subset (what its translator can draw).
    virtual HRESULT CreateVertexShader(const DWORD* tokens, IDirect3DVertexShader9** shader) = 0;
    virtual HRESULT CreatePixelShader(const DWORD* tokens, IDirect3DPixelShader9** shader) = 0;
    // nullptr selects the fixed-function stage for that half.
    virtual HRESULT SetVertexShader(IDirect3DVertexShader9* shader) = 0;
    virtual HRESULT SetPixelShader(IDirect3DPixelShader9* shader) = 0;
    // Stream below MaxStreams; stride up to MaxStreamStride; buffer nullptr unbinds.
    virtual HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) = 0;
    virtual HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) = 0;

    // -- Draws. Inside a scene, with a vertex declaration bound (a lost device takes every draw: S_OK, nothing).
    // Refused: a type outside the six primitive types, a primitive count of 0 or above MaxPrimitiveCount, indices or
    // vertices past their buffers, a stream the declaration uses left unbound.
    virtual HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                         UINT startIndex, UINT primitiveCount) = 0;
    virtual HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) = 0;

    // -- Creation. Formats must be offered by the profile for the use; sizes within MaxTextureWidth/Height and the
    // aspect-ratio limit; cube textures need the cube cap (mipmapped cubes the mip-cube cap). levels 0 makes the full
    // chain. The last argument (shared handle) must be nullptr. Default-pool objects count against the profile's
    // memory budget (D3DERR_OUTOFVIDEOMEMORY past it).
    virtual HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  IDirect3DTexture9** texture, void* sharedHandle) = 0;
    virtual HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DCubeTexture9** texture, void* sharedHandle) = 0;
    virtual HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format,
                                              D3DMULTISAMPLE_TYPE multiSample, DWORD quality, BOOL discard,
                                              IDirect3DSurface9** surface, void* sharedHandle) = 0;
    virtual HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                       DWORD quality, BOOL lockable, IDirect3DSurface9** surface,
                                       void* sharedHandle) = 0;
    // pool D3DPOOL_SYSTEMMEM or D3DPOOL_SCRATCH.
    virtual HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                                IDirect3DSurface9** surface, void* sharedHandle) = 0;
    // length > 0; fvf must be 0 (declarations only).
    virtual HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool,
                                       IDirect3DVertexBuffer9** buffer, void* sharedHandle) = 0;
    // format D3DFMT_INDEX16 or D3DFMT_INDEX32.
    virtual HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                      IDirect3DIndexBuffer9** buffer, void* sharedHandle) = 0;
    // D3DQUERYTYPE_EVENT only; D3DERR_NOTAVAILABLE when the profile has no event queries. query nullptr only asks
    // whether the type is supported.
    virtual HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) = 0;

protected:
    ~IDirect3DDevice9() = default;
};

// ---- The factory.

struct IDirect3D9 : IUnknown {
    // Adapters of the active capability profile (one).
    virtual UINT GetAdapterCount() = 0;
    // flags 0 or D3DENUM_WHQL_LEVEL (without it WHQLLevel is 0). D3DERR_INVALIDCALL for an unknown adapter.
    virtual HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) = 0;
    // Display modes of one format (0 for an unknown adapter or a format without modes) and the index-th of them.
    virtual UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) = 0;
    virtual HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index, D3DDISPLAYMODE* mode) = 0;
    // The desktop mode.
    virtual HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) = 0;
    virtual HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) = 0;
    // S_OK when the profile offers format for the use: usage 0 (plain texture or surface), D3DUSAGE_RENDERTARGET,
    // D3DUSAGE_DEPTHSTENCIL, D3DUSAGE_QUERY_SRGBREAD / D3DUSAGE_QUERY_SRGBWRITE (each bit must hold),
    // D3DUSAGE_DYNAMIC and D3DUSAGE_AUTOGENMIPMAP (as a plain texture); resourceType D3DRTYPE_TEXTURE,
    // D3DRTYPE_SURFACE or D3DRTYPE_CUBETEXTURE (needs the cube cap). D3DERR_NOTAVAILABLE otherwise, also for an
    // adapter format that is not a display format of the profile. D3DERR_INVALIDCALL for an unknown adapter.
    virtual HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                      D3DRESOURCETYPE resourceType, D3DFORMAT format) = 0;
    // S_OK when the depth format works with the render-target format (the profile may name pairs that do not).
    virtual HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                           D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) = 0;
    // S_OK when the profile offers the sample count for the format (NONE always); *qualityLevels (may be nullptr)
    // gets the number of quality levels.
    virtual HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat, BOOL windowed,
                                               D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) = 0;
    // Makes a device for the window (pp->hDeviceWindow, else focusWindow). Behaviour flags: exactly one of the
    // software, hardware and mixed vertex-processing flags; hardware needs the HW T&L cap, PUREDEVICE the pure-device
    // cap (D3DERR_NOTAVAILABLE). Presentation: windowed with a zero size takes the window's client size and
    // D3DFMT_UNKNOWN the desktop format (both written back into *pp); full screen needs a mode of the profile;
    // BackBufferCount 0 means 1, at most 3 (COPY: 1); a multisample type the profile offers. The device has a back
    // buffer (render target 0) and, with EnableAutoDepthStencil, a depth-stencil surface of AutoDepthStencilFormat.
    virtual HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                                 D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** device) = 0;

protected:
    ~IDirect3D9() = default;
};

// Makes the factory over the active capability profile (d3d9layer_control.h). sdkVersion must be D3D_SDK_VERSION;
// nullptr otherwise. The caller releases the factory.
IDirect3D9* Direct3DCreate9(UINT sdkVersion);
