// The factory and the device of the layer's core: all state, bindings and resource creation. Drawing, clears and
// presents go to an attached drawing backend; without one the core clears and presents in system memory itself and
// draws nothing.
#pragma once

#include <array>
#include <map>
#include <memory>

#include "core/layer_object.h"
#include "core/resources.h"

namespace d3d9layer {

// Both classes are only declared here, so inline bodies in CDevice can store and return pointers
// to them but not call through them. m_pBackend is a unique_ptr to such a type: the CDevice
// constructor, the destructor and SetBackend have to be defined where IDeviceBackend is complete.
class CDirect3D;
class IDeviceBackend;

// The members have no initializers. An entry made through operator[] of the lights map is
// value-initialized, giving a zeroed light that is disabled, whereas a plain local CLightSlot
// holds indeterminate values until both members are set.
struct CLightSlot {
    D3DLIGHT9 light;
    bool enabled;
};

// One vertex stream as SetStreamSource receives it, with offset and stride in bytes. A null buffer
// means that nothing is bound to the stream.
struct CStreamBinding {
    CVertexBuffer* buffer = nullptr;
    UINT offset = 0;
    UINT stride = 0;
};

// Everything the device state holds; the backend reads it at draw time and keeps no copy.
struct CDeviceState {
    // Indexed directly by the state's enum value, so an index has to be below the array size
    // before it is used. The braces only zero the entries, and zero is not the Direct3D default
    // for many states; D3DRS_CULLMODE, for one, starts as D3DCULL_CCW.
    std::array<DWORD, D3DRS_MAX> renderStates{};
    std::array<std::array<DWORD, D3DTSS_MAX>, D3D_MAX_TEXTURE_STAGES> stageStates{};
    std::array<std::array<DWORD, D3DSAMP_MAX>, D3D_MAX_SAMPLERS> samplerStates{};
    // Zero-initialized, which is not identity: a zero matrix would collapse every vertex to the
    // origin, so real matrices must be stored before these are used.
    D3DMATRIX view{}, projection{};
    std::array<D3DMATRIX, 8> texture{};
    std::array<D3DMATRIX, D3D_MAX_WORLD_MATRICES> world{};
    D3DMATERIAL9 material{};
    // A map because Direct3D 9 lets the application pick any DWORD as a light index. Using lights
    // 0 and 100000 costs two entries, not an array of 100001.
    std::map<DWORD, CLightSlot> lights;
    // Six planes, so valid indices run from 0 to 5. Each holds the four coefficients of its plane
    // equation.
    std::array<std::array<float, 4>, 6> clipPlanes{};
    D3DVIEWPORT9 viewport{};
    // These two start empty, unlike the fixed arrays around them, so they need a size before a
    // constant is written. A register range has to be checked against size(), not against a
    // compile-time bound.
    std::vector<std::array<float, 4>> vertexConstants;
    std::vector<std::array<float, 4>> pixelConstants;
    std::array<CLayerObject*, D3D_MAX_SAMPLERS> textures{};  // CTexture or CCubeTexture
    std::array<CStreamBinding, 16> streams{};
    // Plain pointers, like the textures and stream buffers above: copying or destroying a
    // CDeviceState neither takes nor drops a reference. Whatever keeps the bound objects alive has
    // to happen outside this struct.
    CIndexBuffer* indices = nullptr;
    CVertexDeclaration* declaration = nullptr;
    CVertexShader* vertexShader = nullptr;
    CPixelShader* pixelShader = nullptr;
    CSurface* renderTargetSurface = nullptr;  // the back buffer, a render target or a texture level
    CSurface* depthStencil = nullptr;
};

// A draw as the core checked it.
struct CDrawCall {
    D3DPRIMITIVETYPE type;
    bool indexed;
    // Signed, because Direct3D adds it to each index and it may be negative. With baseVertex -10,
    // index 12 reads vertex 2.
    INT baseVertex;
    UINT minIndex;
    UINT numVertices;
    UINT start;  // first index (indexed) or first vertex
    UINT primitiveCount;
    // Follows from type and primitiveCount: ten triangles read 30 elements as a list but 12 as a
    // strip.
    UINT elementCount;  // indices or vertices read
};

// Holds the state that the setters change and the backend reads through State(), and creates the
// resources. Creation checks a request against the factory's capability profile, builds the object
// and then charges its default-pool bytes to m_VideoMemory. Resources report changes through the
// notification methods.
class CDevice final : public TLayerObject<IDirect3DDevice9> {
public:
    // A constructor has no result to return, so surface creation is a separate step:
    // CreateSurfaces must be called afterwards and its result checked before the back buffer is
    // relied on.
    CDevice(CDirect3D* factory, const D3DPRESENT_PARAMETERS& pp, D3DDEVTYPE type, DWORD behaviour);
    ~CDevice() override;

    // Makes the back buffer and the automatic depth-stencil surface; false when memory runs out.
    bool CreateSurfaces();

    // Object tracking and the device's last release.
    void Track(CLayerObject* object);
    void Untrack(CLayerObject* object);

    // Returns the live state, not a snapshot. A reference kept across a setter call shows the new
    // values.
    const CDeviceState& State() const { return m_State; }
    const D3DCAPS9& Caps() const;
    const CapabilityProfile& Profile() const;
    const D3DPRESENT_PARAMETERS& PresentParameters() const { return m_Presentation; }
    CStandaloneSurface* BackBuffer() const { return m_pBackBuffer; }
    // True in both Lost and NotReset, so regaining focus alone does not make this false.
    bool IsLost() const { return m_Loss != Loss::None; }
    // Applies from any state: a device already in NotReset falls back to Lost and needs
    // RestoreFocus again.
    void Lose() { m_Loss = Loss::Lost; }
    // Moves only from Lost to NotReset. A device that was never lost stays at None, so a stray
    // focus notification cannot put a working device into a loss state.
    void RestoreFocus() {
        if (m_Loss == Loss::Lost) {
            m_Loss = Loss::NotReset;
        }
    }
    uint64_t VideoMemoryInUse() const { return m_VideoMemory; }
    // Charges default-pool bytes against the budget; false past it.
    bool ChargeVideoMemory(uint64_t bytes);
    // The min keeps the unsigned counter from wrapping. Refunding 150 bytes with 100 in use leaves
    // 0, not a huge value that would make later charges fail.
    void RefundVideoMemory(uint64_t bytes) { m_VideoMemory -= std::min(m_VideoMemory, bytes); }

    void SetBackend(std::unique_ptr<IDeviceBackend> backend);
    // Null when no backend is attached, so callers must test it before use. The device keeps
    // ownership.
    IDeviceBackend* Backend() const { return m_pBackend.get(); }

    // Resource notifications (for the backend).
    void SurfaceChanged(CSurface& surface);
    void BufferChanged(CLayerObject& buffer);
    void ReadBackSurface(CSurface& surface);
    void ObjectDestroyed(CLayerObject& object);

    // IUnknown: the last Release drops every binding and reports what the caller still holds.
    ULONG Release() override;

    HRESULT GetDirect3D(IDirect3D9** d3d) override;
    HRESULT BeginScene() override;
    HRESULT EndScene() override;
    HRESULT Present(const RECT* src, const RECT* dst, HWND window, const void* dirtyRegion) override;
    HRESULT TestCooperativeLevel() override;
    HRESULT Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) override;
    HRESULT SetDialogBoxMode(BOOL enable) override;
    HRESULT EvictManagedResources() override;

    HRESULT GetRenderTarget(DWORD index, IDirect3DSurface9** surface) override;
    HRESULT SetRenderTarget(DWORD index, IDirect3DSurface9* surface) override;
    HRESULT GetDepthStencilSurface(IDirect3DSurface9** surface) override;
    HRESULT SetDepthStencilSurface(IDirect3DSurface9* surface) override;
    HRESULT GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) override;
    HRESULT StretchRect(IDirect3DSurface9* src, const RECT* srcRect, IDirect3DSurface9* dst, const RECT* dstRect,
                        D3DTEXTUREFILTERTYPE filter) override;

    HRESULT SetRenderState(D3DRENDERSTATETYPE state, DWORD value) override;
    HRESULT SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) override;
    HRESULT SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) override;
    HRESULT SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) override;
    HRESULT SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) override;
    HRESULT SetMaterial(const D3DMATERIAL9* material) override;
    HRESULT SetLight(DWORD index, const D3DLIGHT9* light) override;
    HRESULT LightEnable(DWORD index, BOOL enable) override;
    HRESULT SetClipPlane(DWORD index, const float* plane) override;
    HRESULT SetViewport(const D3DVIEWPORT9* viewport) override;
    HRESULT SetVertexShaderConstantF(UINT first, const float* data, UINT count) override;
    HRESULT SetPixelShaderConstantF(UINT first, const float* data, UINT count) override;

    HRESULT CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) override;
    HRESULT SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) override;
    HRESULT CreateVertexShader(const DWORD* tokens, IDirect3DVertexShader9** shader) override;
    HRESULT CreatePixelShader(const DWORD* tokens, IDirect3DPixelShader9** shader) override;
    HRESULT SetVertexShader(IDirect3DVertexShader9* shader) override;
    HRESULT SetPixelShader(IDirect3DPixelShader9* shader) override;
    HRESULT SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) override;
    HRESULT SetIndices(IDirect3DIndexBuffer9* buffer) override;

    HRESULT DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                 UINT startIndex, UINT primitiveCount) override;
    HRESULT DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) override;

    HRESULT CreateTexture(UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                          IDirect3DTexture9** texture, void* sharedHandle) override;
    HRESULT CreateCubeTexture(UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                              IDirect3DCubeTexture9** texture, void* sharedHandle) override;
    HRESULT CreateDepthStencilSurface(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                                      DWORD quality, BOOL discard, IDirect3DSurface9** surface,
                                      void* sharedHandle) override;
    HRESULT CreateRenderTarget(UINT width, UINT height, D3DFORMAT format, D3DMULTISAMPLE_TYPE multiSample,
                               DWORD quality, BOOL lockable, IDirect3DSurface9** surface, void* sharedHandle) override;
    HRESULT CreateOffscreenPlainSurface(UINT width, UINT height, D3DFORMAT format, D3DPOOL pool,
                                        IDirect3DSurface9** surface, void* sharedHandle) override;
    HRESULT CreateVertexBuffer(UINT length, DWORD usage, DWORD fvf, D3DPOOL pool, IDirect3DVertexBuffer9** buffer,
                               void* sharedHandle) override;
    HRESULT CreateIndexBuffer(UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool, IDirect3DIndexBuffer9** buffer,
                              void* sharedHandle) override;
    HRESULT CreateQuery(D3DQUERYTYPE type, IDirect3DQuery9** query) override;

private:
    // Lose enters Lost and RestoreFocus goes on to NotReset. The two are kept apart because
    // Direct3D 9 tells an application whose device cannot be reset yet from one whose device is
    // ready for it.
    enum class Loss { None, Lost, NotReset };

    void SetDefaultState();
    // levels is both input and output: on success it holds the real chain length, with a request
    // of 0 replaced by the full chain. After a failure its value has no use.
    HRESULT CheckTextureArguments(UINT width, UINT height, UINT& levels, DWORD usage, D3DFORMAT format, D3DPOOL pool,
                                  bool cube) const;
    HRESULT CheckSurfaceFormat(D3DFORMAT format, DWORD usage) const;
    // Texture appears in no parameter, so callers name it explicitly, while Interface is deduced
    // from out. The body is in device_create.cpp, so only code there can instantiate it.
    template <class Texture, class Interface>
    HRESULT MakeTexture(const char* kind, UINT width, UINT height, UINT levels, UINT faces, DWORD usage,
                        D3DFORMAT format, D3DPOOL pool, Interface** out, void* sharedHandle);
    // As with MakeTexture, Shader has to be named by the caller and Interface follows from out.
    template <class Shader, class Interface>
    HRESULT MakeShader(const char* kind, uint32_t versionKind, DWORD capsVersion, const DWORD* tokens, Interface** out,
                       size_t& length);
    HRESULT ValidateDraw(D3DPRIMITIVETYPE type, UINT primitiveCount, UINT& elementCount) const;
    // 64-bit arguments, so that sums of 32-bit draw parameters can be passed without wrapping.
    // First vertex 0xFFFFFFFF plus 3 would be 2 in 32 bits and look like a valid range.
    HRESULT CheckStreams(uint64_t firstVertex, uint64_t vertexCount) const;
    HRESULT CheckIndices(INT baseVertex, UINT startIndex, UINT count) const;
    HRESULT Draw(const CDrawCall& call);
    HRESULT ClearMemory(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil);
    HRESULT PresentMemory(const RECT& src, const RECT& dst, HWND window);
    void DropBindings();
    RECT ViewportRect() const;

    CDirect3D* m_pFactory;
    D3DPRESENT_PARAMETERS m_Presentation;
    D3DDEVTYPE m_Type;
    DWORD m_Behaviour;
    CDeviceState m_State;
    CStandaloneSurface* m_pBackBuffer = nullptr;
    CStandaloneSurface* m_pAutoDepth = nullptr;
    bool m_InScene = false;
    bool m_DialogBoxMode = false;
    Loss m_Loss = Loss::None;
    // Bytes in use by default-pool objects. Other pools are not charged, and 64 bits let the total
    // pass 4 GiB.
    uint64_t m_VideoMemory = 0;
    CLayerObject* m_pObjects = nullptr;  // head of the intrusive list
    std::unique_ptr<IDeviceBackend> m_pBackend;
    bool m_Releasing = false;
};

// The factory owns the capability profile that its own format queries and its devices' creation
// checks both use, so the two give consistent answers.
class CDirect3D final : public TLayerObject<IDirect3D9> {
public:
    explicit CDirect3D(const CapabilityProfile& profile);
    ~CDirect3D() override;

    const CapabilityProfile& Profile() const { return m_Profile; }
    const D3DCAPS9& Caps() const { return m_Profile.caps; }
    void DeviceGone(CDevice* device);
    ULONG Release() override;

    UINT GetAdapterCount() override;
    HRESULT GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) override;
    UINT GetAdapterModeCount(UINT adapter, D3DFORMAT format) override;
    HRESULT EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index, D3DDISPLAYMODE* mode) override;
    HRESULT GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) override;
    HRESULT GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) override;
    HRESULT CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                              D3DRESOURCETYPE resourceType, D3DFORMAT format) override;
    HRESULT CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, D3DFORMAT renderTargetFormat,
                                   D3DFORMAT depthFormat) override;
    HRESULT CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat, BOOL windowed,
                                       D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) override;
    HRESULT CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                         D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** device) override;

    // Format support without the adapter checks (used by the device too).
    bool Supports(D3DFORMAT format, DWORD usage, D3DRESOURCETYPE resourceType) const;

private:
    bool IsDisplayFormat(D3DFORMAT format) const;
    // Takes the parameters by non-const reference, so values may be filled in for the caller. Code
    // after this call should use the structure as it then stands.
    HRESULT CheckPresentation(D3DPRESENT_PARAMETERS& pp, HWND window) const;

    // Held by value: references from Profile() and Caps() point into the factory and are valid
    // only as long as it lives.
    CapabilityProfile m_Profile;
    // Plain pointers that keep no device alive, so an entry must not outlast its device.
    std::vector<CDevice*> m_Devices;
};

CDevice* DeviceOf(IDirect3DDevice9* device);

}  // namespace d3d9layer
