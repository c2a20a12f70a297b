/*
 * Owns a Direct3D 9 device from factory to final release and runs the frame on it. Init makes the
 * factory, then SetMode checks a mode and leads through OnDeviceInit and CreateDeviceWithRetry to
 * a device with an open scene; SwapBuffers closes that scene, presents, checks for loss and opens
 * the next. A lost device is replaced by another SetMode, not reset. Two flags carry this state:
 * m_bDeviceLost stops the scene calls, and m_bResourcesReleased remembers that released objects
 * still wait for their restore. Meshes, programs, state tables and fonts are reached through
 * replaceable parts.
 */
#include "device/shaderapi_dx8.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "d3d9layer/d3d9layer_control.h"
#include "device/shaderapi_messages.h"
#include "device/vidmem_config.h"
#include "materialsystem/imaterialsystem.h"
#include "mathlib/mathlib.h"

namespace {

// The parts that are not plugged in yet do nothing.
class CNullMeshManager final : public IDeviceMeshManager {
public:
    void Init() override {}
    void Shutdown() override {}
    void ReleaseBuffers() override {}
    void RestoreBuffers() override {}
    void DestroyVertexBuffers() override {}
    void Flush() override {}
    void DiscardVertexBuffers() override {}
};

class CNullProgramManager final : public IDeviceProgramManager {
public:
    void Init() override {}
    void Shutdown() override {}
    void ReleaseDeclarations() override {}
};

class CNullStateTables final : public IDeviceStateTables {
public:
    void InitShadowState(IHardwareConfig*) override {}
    void InitTransitionTable() override {}
    void SetDefaultShadowState() override {}
    void InitDefaultSnapshot() override {}
    void ClearTransitionTable() override {}
};

// The device's text fonts: 20-pixel characters, bold, antialiased, default character set.
class CLayerFonts final : public IDeviceFonts {
public:
    // Writes *font on success alone; after a failure the caller's pointer keeps its old value.
    bool CreateFont(IDirect3DDevice9* device, const char16_t* face, ID3DXFont** font) override {
        ID3DXFont* made = nullptr;
        if (FAILED(D3DXCreateFontW(device, -20, 0, 700, 1, FALSE, 1, 0, 4, 0, face, &made))) {
            return false;
        }
        *font = made;
        return true;
    }
    void ReleaseFont(ID3DXFont* font) override { font->Release(); }
};

// Shared by every CShaderAPIDX8, which works because these objects hold no state. The setters fall
// back to them on nullptr, so the part pointers are never null and are called without a test.
CNullMeshManager g_NullMeshManager;
CNullProgramManager g_NullProgramManager;
CNullStateTables g_NullStateTables;
CLayerFonts g_LayerFonts;

void RealSleep(unsigned milliseconds) {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

// One pointer for the whole process: SetSleepFunction is static, so replacing it affects every
// CShaderAPIDX8 object.
CShaderAPIDX8::SleepFunction g_Sleep = RealSleep;

// The faces of the two fonts: "黑体" and "幼圆".
constexpr char16_t SYSTEM_FONT_FACE[] = u"\u9ED1\u4F53";
constexpr char16_t ROUND_FONT_FACE[] = u"\u5E7C\u5706";

// Texture flags of the internal ambient-cube texture: cube and managed.
constexpr int AMBIENT_CUBE_TEXTURE_ID = -2;
constexpr int AMBIENT_CUBE_TEXTURE_FLAGS = 0x1 | 0x4;

// At most 511 characters and the terminator.
void CopyText(char* dst, const char* src) {
    // A source of 600 characters gives length 511, and the terminator goes to index 511, so dst
    // must have room for 512 bytes.
    const size_t length = strnlen(src, 511);
    std::memcpy(dst, src, length);
    dst[length] = '\0';
}

// The format becomes an ImageFormatCode here, which lets ValidateMode compare listed modes
// directly with the one the caller asks for.
ShaderDisplayMode ToShaderMode(const D3DDISPLAYMODE& mode) {
    ShaderDisplayMode out;
    out.width = static_cast<int32_t>(mode.Width);
    out.height = static_cast<int32_t>(mode.Height);
    out.format = D3DFormatToImageFormat(mode.Format);
    out.refreshRate = static_cast<int32_t>(mode.RefreshRate);
    return out;
}

// The one mode list of GetModeCount and GetModeInfo: the 16-bit modes, the only format the callers ask for.
constexpr D3DFORMAT MODE_LIST_FORMAT = D3DFMT_R5G6B5;

}  // namespace

CShaderAPIDX8::CShaderAPIDX8()
    : m_pMeshManager(&g_NullMeshManager),
      m_pProgramManager(&g_NullProgramManager),
      m_pStateTables(&g_NullStateTables),
      m_pFonts(&g_LayerFonts) {}

// Device objects are Shutdown's to release; the containers go with the object.
CShaderAPIDX8::~CShaderAPIDX8() = default;

void CShaderAPIDX8::SetMeshManager(IDeviceMeshManager* manager) {
    m_pMeshManager = manager ? manager : &g_NullMeshManager;
}

void CShaderAPIDX8::SetProgramManager(IDeviceProgramManager* manager) {
    m_pProgramManager = manager ? manager : &g_NullProgramManager;
}

void CShaderAPIDX8::SetStateTables(IDeviceStateTables* tables) {
    m_pStateTables = tables ? tables : &g_NullStateTables;
}

void CShaderAPIDX8::SetFonts(IDeviceFonts* fonts) {
    m_pFonts = fonts ? fonts : &g_LayerFonts;
}

void CShaderAPIDX8::ConnectParts(const ShaderAPIPartObjects& objects) {
    // The old parts go before the new ones are built. With a plain assignment the old object would
    // be destroyed last and would take back the seams that the new one had just filled.
    m_pParts.reset();
    m_pParts = std::make_unique<CShaderAPIParts>(*this, objects);
}

void CShaderAPIDX8::DisconnectParts() {
    m_pParts.reset();
}

void CShaderAPIDX8::SetSleepFunction(SleepFunction sleep) {
    g_Sleep = sleep ? sleep : RealSleep;
}

// ---- Time and small answers.

double CShaderAPIDX8::GetRealTime() {
    // Fixed by the first call, whichever object makes it, so that call answers about zero and
    // later ones count seconds from it. The steady clock does not jump when the system time is
    // changed.
    static const std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void CShaderAPIDX8::GetBackBufferDimensions(int* width, int* height) {
    *width = m_nBackBufferWidth;
    *height = m_nBackBufferHeight;
}

int CShaderAPIDX8::ReturnTwo() {
    return 2;
}

CMeshBuilder* CShaderAPIDX8::GetMeshBuilder() {
    return &m_MeshBuilder;
}

bool CShaderAPIDX8::IsResident(int) {
    return true;
}

bool CShaderAPIDX8::IsTextureResident(int) {
    return true;
}

void CShaderAPIDX8::NoOperation1(int) {}
void CShaderAPIDX8::NoOperation2() {}
void CShaderAPIDX8::NoOperation3(int, int, int, int) {}
void CShaderAPIDX8::NoOperation4(int) {}

void CShaderAPIDX8::BeginFrame() {
    ++m_nFrameCount;
}

// Both tests are needed: a loss leaves m_pD3DDevice set until the device is replaced.
bool CShaderAPIDX8::CanDraw() {
    return m_pD3DDevice && !IsDeactivated();
}

// Still true for a lost device; CanDraw is the question that takes the loss into account.
bool CShaderAPIDX8::IsDeviceActive() {
    return m_pD3DDevice != nullptr;
}

bool CShaderAPIDX8::IsDeactivated() {
    return m_bDeviceLost;
}

void CShaderAPIDX8::EvictManagedResources() {
    if (m_pD3DDevice) {
        m_pD3DDevice->EvictManagedResources();
    }
}

int CShaderAPIDX8::GetMaxTextureUnits() {
    return m_Caps.numTextureUnits;
}

// ---- Forwards to the material system's service face.

void CShaderAPIDX8::BindLightmap(int stage) {
    // The forwards use m_pServices without a test, so Init with a service object has to come
    // before any of them.
    m_pServices->BindLightmap(stage);
}
void CShaderAPIDX8::BindBumpLightmap(int stage) {
    m_pServices->BindBumpLightmap(stage);
}
void CShaderAPIDX8::BindLightmapThreeStages(int firstStage) {
    m_pServices->BindLightmapThreeStages(firstStage);
}
void CShaderAPIDX8::BindWhite(int stage) {
    m_pServices->BindWhite(stage);
}
void CShaderAPIDX8::BindBlack(int stage) {
    m_pServices->BindBlack(stage);
}
void CShaderAPIDX8::BindGrey(int stage) {
    m_pServices->BindGrey(stage);
}
void CShaderAPIDX8::BindSpecialTexture(int stage, int textureId) {
    m_pServices->BindSpecialTexture(stage, textureId);
}
void CShaderAPIDX8::BindUtilityTexture(int stage) {
    m_pServices->BindUtilityTexture(stage);
}
void CShaderAPIDX8::GetLightmapDimensions(int* width, int* height) {
    m_pServices->GetLightmapDimensions(width, height);
}
// The service's operation in the same slot binds the flat normal map.
void CShaderAPIDX8::BindFullFrameBuffer(int stage) {
    m_pServices->BindFlatNormalMap(stage);
}
void CShaderAPIDX8::BindNormalizationCubeMap(int stage) {
    m_pServices->BindNormalizationCubeMap(stage);
}
void CShaderAPIDX8::ResetTextureStages() {
    m_pServices->ResetTextureStages();
}

// ---- Formats.

ImageFormatCode CShaderAPIDX8::GetNearestSupportedFormat(ImageFormatCode format) {
    return m_Formats.FindNearestSupportedFormat(format);
}

ImageFormatCode CShaderAPIDX8::GetNearestRenderTargetFormat(ImageFormatCode format) {
    return m_Formats.FindNearestRenderTargetFormat(format);
}

bool CShaderAPIDX8::IsDisplay16Bit() {
    return m_Formats.IsDisplay16Bit();
}

ImageFormatCode CShaderAPIDX8::GetBackBufferFormat() {
    // Answered from the parameters of the latest creation attempt, without asking the device.
    return D3DFormatToImageFormat(m_PresentParameters.BackBufferFormat);
}

// ---- Init and Shutdown.

bool CShaderAPIDX8::Init(IShaderServices* services, IBaseFileSystem*, int adapter, int flags) {
    if (m_pD3D) {
        Shutdown();  // a second Init starts from a clean object instead of leaking the first factory
    }
    m_pServices = services;
    InitMathLibrary(2.2f, 2.2f, 0.0f, 2, true, true, true, true);
    m_pEventQuery = nullptr;
    ReadDXSupportConfig(m_DxSupportRecords);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (!m_pD3D) {
        return false;
    }
    m_nAdapter = static_cast<UINT>(adapter);
    // The reference device is Direct3D's software rasterizer; without the flag the hardware device
    // is used.
    m_DeviceType = (static_cast<uint32_t>(flags) & SHADER_INIT_REFERENCE_DEVICE) ? D3DDEVTYPE_REF : D3DDEVTYPE_HAL;
    // The unsigned comparison also catches negative numbers: adapter -1 becomes 4294967295, which
    // is beyond any count, and falls back to adapter 0.
    if (m_nAdapter >= static_cast<UINT>(GetDisplayAdapterCount())) {
        m_nAdapter = 0;
    }
    // A false from here leaves the factory in place, so Shutdown still has it to release.
    return DetermineHardwareCaps();
}

// Undoes SetMode and Init in reverse: first the device with everything made on it, then the
// factory. The factory pointer doubles as the "initialised" mark, so a second call does nothing.
void CShaderAPIDX8::Shutdown() {
    if (!m_pD3D) {
        return;
    }
    ReleaseDevice();
    m_VertexConstants.clear();
    m_VertexConstants.shrink_to_fit();
    m_PixelConstants.clear();
    m_PixelConstants.shrink_to_fit();
    // The format tables were handed this factory by InitSupportedFormats, so they let go of it
    // before it is released.
    m_Formats.ForgetFactory();
    SafeRelease(m_pD3D);
}

// ---- Adapters and modes.

int CShaderAPIDX8::GetDisplayAdapterCount() {
    return m_pD3D ? static_cast<int>(m_pD3D->GetAdapterCount()) : 0;
}

void CShaderAPIDX8::GetDisplayAdapterInfo(int adapter, ShaderAdapterInfo* info) {
    D3DADAPTER_IDENTIFIER9 identifier{};
    if (!m_pD3D || FAILED(m_pD3D->GetAdapterIdentifier(static_cast<UINT>(adapter), 0, &identifier))) {
        info->driverName[0] = info->driverDescription[0] = '\0';
        return;
    }
    CopyText(info->driverName, identifier.Driver);
    CopyText(info->driverDescription, identifier.Description);
}

int CShaderAPIDX8::GetModeCount(int adapter) {
    return m_pD3D ? static_cast<int>(m_pD3D->GetAdapterModeCount(static_cast<UINT>(adapter), MODE_LIST_FORMAT)) : 0;
}

void CShaderAPIDX8::GetModeInfo(int adapter, int mode, ShaderDisplayMode* info) {
    D3DDISPLAYMODE d3dMode{};
    if (!m_pD3D || FAILED(m_pD3D->EnumAdapterModes(static_cast<UINT>(adapter), MODE_LIST_FORMAT,
                                                   static_cast<UINT>(mode), &d3dMode))) {
        *info = ShaderDisplayMode{0, 0, IMAGE_FORMAT_NONE, 0};
        return;
    }
    *info = ToShaderMode(d3dMode);
}

void CShaderAPIDX8::GetCurrentDisplayMode(ShaderDisplayMode* info) {
    D3DDISPLAYMODE d3dMode{};
    if (!m_pD3D || FAILED(m_pD3D->GetAdapterDisplayMode(m_nAdapter, &d3dMode))) {
        *info = ShaderDisplayMode{0, 0, IMAGE_FORMAT_NONE, 0};
        return;
    }
    *info = ToShaderMode(d3dMode);
}

// Measures the client area of the device window, without borders or title bar. Answers 0 by 0 when
// the window cannot be measured.
void CShaderAPIDX8::GetWindowSize(int* width, int* height) {
    RECT rect{};
    if (!d3d9layer::GetClientRect(m_hDeviceWindow, &rect)) {
        *width = *height = 0;
        return;
    }
    *width = rect.right - rect.left;
    *height = rect.bottom - rect.top;
}

// Chooses the window that SwapBuffers presents to. The size is still taken from the device window,
// through GetWindowSize. The viewport is read first and set again once the new size is stored, so
// that the transforms part clamps and sends it anew.
void CShaderAPIDX8::ChangeVideoMode(void* window) {
    int x, y, w, h;
    GetViewport(&x, &y, &w, &h);
    m_hPresentWindow = static_cast<HWND>(window);
    GetWindowSize(&m_nBackBufferWidth, &m_nBackBufferHeight);
    Viewport(x, y, w, h);
}

void CShaderAPIDX8::GetDriverVersionInfo(ShaderDriverInfo* info) {
    // Zeroed before the query, so that a failure leaves empty strings and zero ids instead of
    // stale data.
    std::memset(info, 0, sizeof *info);
    D3DADAPTER_IDENTIFIER9 identifier{};
    // The flag asks for the WHQL level stored below; the other identifier queries in this class do
    // not use that field and pass 0.
    if (!m_pD3D || FAILED(m_pD3D->GetAdapterIdentifier(m_nAdapter, D3DENUM_WHQL_LEVEL, &identifier))) {
        return;
    }
    CopyText(info->driverName, identifier.Driver);
    CopyText(info->driverDescription, identifier.Description);
    // Each 32-bit half packs two 16-bit numbers. High 0x0006000E and low 0x000A1B5D print as
    // 6.14.10.7005.
    const int32_t high = identifier.DriverVersion.HighPart;
    const uint32_t low = identifier.DriverVersion.LowPart;
    std::snprintf(info->driverVersion, sizeof info->driverVersion, "%ld.%ld.%ld.%ld", static_cast<long>(high >> 16),
                  static_cast<long>(high & 0xFFFF), static_cast<long>(low >> 16), static_cast<long>(low & 0xFFFF));
    info->vendorId = static_cast<int32_t>(identifier.VendorId);
    info->deviceId = static_cast<int32_t>(identifier.DeviceId);
    info->subSysId = static_cast<int32_t>(identifier.SubSysId);
    info->revision = static_cast<int32_t>(identifier.Revision);
    info->whqlLevel = static_cast<int32_t>(identifier.WHQLLevel);
}

void CShaderAPIDX8::GetDriverInfoText() {
    ShaderDriverInfo info;
    GetDriverVersionInfo(&info);
    DropMessage("Shader API DX8 Driver Info:\n\nDriver : %s Version : %d\n", info.driverName, 0);
    DropMessage("Driver Version : %s\n", info.driverVersion);
    DropMessage("Driver Description : %s\n", info.driverDescription);
    DropMessage("Chip Version %d Vendor %d Device %d\n", info.revision, info.vendorId, info.deviceId);
    // m_DisplayMode is filled by CreateDeviceWithRetry, so before the first SetMode this prints 0
    // x 0.
    DropMessage("Display mode : %d x %d (%d)\n", m_DisplayMode.width, m_DisplayMode.height, m_DisplayMode.format);
    DropMessage("Vertex shaders %s, pixel shaders %s\n", m_Caps.hasVertexShaders ? "yes" : "no",
                m_Caps.hasPixelShaders ? "yes" : "no");
    // The capability record counts bytes: 134217728 prints as 131072 kB.
    DropMessage("Texture memory : %d kB\n", m_Caps.textureMemory / 1024);
    DropMessage("Max texture size %d x %d, aspect ratio %d\n", m_Caps.maxTextureWidth, m_Caps.maxTextureHeight,
                m_Caps.maxTextureAspectRatio);
    DropMessage("Texture units %d, stages %d\n", m_Caps.numTextureUnits, m_Caps.numTextureStages);
}

// ---- Device creation.

bool CShaderAPIDX8::SetMode(void* window, const ShaderDisplayMode* mode, int flags, int samples) {
    // The order matters, as ValidateMode dereferences the mode. A refused request returns before
    // anything is released, so a running device carries on untouched.
    if (!m_pD3D || !mode || !ValidateMode(*mode, flags)) {
        return false;
    }
    return OnDeviceInit(static_cast<HWND>(window), *mode, flags, samples);
}

// A window only has to fit the desktop: 1024x768 passes on 1920x1080, 2560x1440 does not. A
// fullscreen mode has to be in the adapter's list, or be 0x0, which stands for the desktop's own
// size.
bool CShaderAPIDX8::ValidateMode(const ShaderDisplayMode& mode, int flags) {
    if (m_nAdapter >= static_cast<UINT>(GetDisplayAdapterCount())) {
        return false;
    }
    if (flags & SHADER_MODE_WINDOWED) {
        ShaderDisplayMode desktop;
        GetCurrentDisplayMode(&desktop);
        return mode.width <= desktop.width && mode.height <= desktop.height;
    }
    if (mode.width == 0 && mode.height == 0) {
        return true;
    }
    // The list holds 16-bit R5G6B5 modes alone, so a fullscreen request with explicit dimensions
    // in another format finds no match, whatever its size.
    const int count = GetModeCount(static_cast<int>(m_nAdapter));
    for (int i = 0; i < count; ++i) {
        ShaderDisplayMode candidate;
        GetModeInfo(static_cast<int>(m_nAdapter), i, &candidate);
        // A refresh rate of 0 accepts any listed rate; 75 matches just a 75 Hz entry.
        if (candidate.width == mode.width && candidate.height == mode.height && candidate.format == mode.format &&
            (mode.refreshRate == 0 || candidate.refreshRate == mode.refreshRate)) {
            return true;
        }
    }
    return false;
}

// Replaces the device: the old one is torn down, the new one created, then the surfaces, stacks,
// parts, fonts and query are built on it in that order. Success leaves a scene open, which the
// first SwapBuffers closes. A false from the font step comes after the device exists, so false
// does not mean that there is no device.
bool CShaderAPIDX8::OnDeviceInit(HWND window, const ShaderDisplayMode& mode, int flags, int samples) {
    // A device lost earlier already gave its objects back when the loss was seen; they are not released twice.
    if (m_pD3DDevice && !m_bResourcesReleased) {
        // Must run while the old device is alive, because the mesh manager and the material system
        // give back objects made on it.
        ReleaseResources();
    }
    SafeRelease(m_pEventQuery);
    ReleaseDevice();
    // After a failure m_bResourcesReleased stays set, so the restore is not lost: the next SetMode
    // that succeeds carries it out.
    if (!CreateDeviceWithRetry(window, mode, flags, samples)) {
        return false;
    }
    // GetRenderTarget adds a reference, which ReleaseResources or ReleaseDevice gives back. The
    // null test keeps a second reference from being taken over the first.
    if (!m_pBackBufferSurface) {
        m_pD3DDevice->GetRenderTarget(0, &m_pBackBufferSurface);
    }
    if (!m_pDepthSurface) {
        m_pD3DDevice->GetDepthStencilSurface(&m_pDepthSurface);
    }

    D3DADAPTER_IDENTIFIER9 identifier{};
    m_pD3D->GetAdapterIdentifier(m_nAdapter, 0, &identifier);
    // The byte count and the Direct3D format passed on both come from probeFormat, so they agree
    // even when BGR565 is replaced by another format.
    const ImageFormatCode probeFormat = m_Formats.FindNearestSupportedFormat(IMAGE_FORMAT_BGR565);
    const int probeBytes = GetImageMemoryRequired(256, 256, probeFormat, false);
    m_Caps.textureMemory = DetermineTextureMemory(m_pD3DDevice, identifier.DeviceIdentifier, m_DeviceType,
                                                  ImageFormatToD3DFormat(probeFormat), probeBytes);

    // ReleaseDevice has released the previous stacks and cleared the array, so overwriting the
    // pointers loses nothing. UseStacks must follow, since the transforms work on these very
    // objects.
    for (ID3DXMatrixStack*& stack : m_pMatrixStacks) {
        D3DXCreateMatrixStack(0, &stack);
    }
    m_Transforms.UseStacks(m_pMatrixStacks);
    m_Transforms.Reset(0, 0, m_nBackBufferWidth, m_nBackBufferHeight);

    m_pProgramManager->Init();
    // Inside the class this name finds the member, which returns this object. The global function
    // of the same name would give the library's instance, which is wrong for an object made
    // separately.
    m_pStateTables->InitShadowState(GetHardwareConfig());
    m_pMeshManager->Init();
    m_pStateTables->InitTransitionTable();
    m_pStateTables->SetDefaultShadowState();
    m_pStateTables->InitDefaultSnapshot();

    ResetRenderState();
    if (SupportsCubeMaps()) {
        MakeAmbientCubeTexture();
    }
    ClearBuffers(true, true, -1, -1);
    // Set when an earlier device's objects were given back. The restore waits until here so that
    // stacks, state tables and buffers of the new device are ready; for a first device nothing was
    // released and it is skipped.
    if (m_bResourcesReleased) {
        ReacquireResources();
    }

    if (!m_pFonts->CreateFont(m_pD3DDevice, SYSTEM_FONT_FACE, &m_pSystemFont) ||
        !m_pFonts->CreateFont(m_pD3DDevice, ROUND_FONT_FACE, &m_pRoundFont)) {
        return false;
    }
    CreateEventQuery();
    // Opened here because SwapBuffers begins by ending a scene.
    m_pD3DDevice->BeginScene();
    return true;
}

// Tries up to three times: with the wanted parameters, with the same ones after a pause, and, for
// a window only, with a simpler swap chain. On success it has set m_pD3DDevice and measured the
// window. It can also return false with the device kept, when that device turns out to be lost at
// once; the next SetMode then releases it.
bool CShaderAPIDX8::CreateDeviceWithRetry(HWND window, const ShaderDisplayMode& mode, int flags, int samples) {
    D3DCAPS9 caps{};
    D3DADAPTER_IDENTIFIER9 identifier{};
    if (FAILED(m_pD3D->GetDeviceCaps(m_nAdapter, m_DeviceType, &caps)) ||
        FAILED(m_pD3D->GetAdapterIdentifier(m_nAdapter, 0, &identifier))) {
        return false;
    }
    m_hDeviceWindow = window;
    m_ModeFlags = static_cast<uint32_t>(flags);

    GetCurrentDisplayMode(&m_DisplayMode);
    // Has to come before SetPresentParameters, which asks these tables for the depth format.
    m_Formats.InitSupportedFormats(m_pD3D, m_nAdapter, m_DeviceType,
                                   static_cast<ImageFormatCode>(m_DisplayMode.format));
    // One missing format of the three is enough to turn compressed textures off altogether.
    m_Caps.noCompressedTextures =
        m_Formats.FindNearestSupportedFormat(IMAGE_FORMAT_DXT1) == IMAGE_FORMAT_NONE ||
                m_Formats.FindNearestSupportedFormat(IMAGE_FORMAT_DXT3) == IMAGE_FORMAT_NONE ||
                m_Formats.FindNearestSupportedFormat(IMAGE_FORMAT_DXT5) == IMAGE_FORMAT_NONE
            ? 1
            : 0;

    DWORD behaviour;
    // A request for software processing wins over the hardware's abilities. A pure device is
    // chosen only together with hardware processing; it does not answer most state queries, so
    // code must rely on the values cached in this class and not read them back.
    if ((flags & SHADER_MODE_SOFTWARE_TL) || !(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)) {
        behaviour = D3DCREATE_SOFTWARE_VERTEXPROCESSING;
    } else if (caps.DevCaps & D3DDEVCAPS_PUREDEVICE) {
        behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_PUREDEVICE;
    } else {
        behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING;
    }
    // Without this flag Direct3D 9 switches the calling thread's x87 unit to single precision,
    // which would spoil double arithmetic elsewhere in the program.
    behaviour |= D3DCREATE_FPU_PRESERVE;

    SetPresentParameters(mode, flags, samples);
    IDirect3DDevice9* device = nullptr;
    HRESULT hr =
        m_pD3D->CreateDevice(m_nAdapter, m_DeviceType, m_hDeviceWindow, behaviour, &m_PresentParameters, &device);
    if (FAILED(hr)) {
        // Gives a passing cause, such as a display still changing modes, a second to clear before
        // the identical second attempt.
        g_Sleep(1000);
        hr = m_pD3D->CreateDevice(m_nAdapter, m_DeviceType, m_hDeviceWindow, behaviour, &m_PresentParameters, &device);
    }
    if (FAILED(hr)) {
        if (!m_PresentParameters.Windowed) {
            return false;
        }
        // Direct3D 9 treats a back buffer count of 0 as 1. The changed parameters stay in
        // m_PresentParameters, so they describe the device that was really made.
        m_PresentParameters.SwapEffect = D3DSWAPEFFECT_COPY;
        m_PresentParameters.BackBufferCount = 0;
        hr = m_pD3D->CreateDevice(m_nAdapter, m_DeviceType, m_hDeviceWindow, behaviour, &m_PresentParameters, &device);
        if (FAILED(hr)) {
            return false;
        }
    }

    // Probed on the first device alone; later devices reuse the 0 or 1. The trial query is
    // released at once, and CreateEventQuery makes the lasting one.
    if (m_nCreateQuery == -1) {
        IDirect3DQuery9* query = nullptr;
        device->CreateQuery(D3DQUERYTYPE_EVENT, &query);
        m_nCreateQuery = query ? 1 : 0;
        SafeRelease(query);
    }

    m_pD3DDevice = device;
    // Cleared before the check below, because CheckDeviceLost releases resources only when the
    // loss is new. Nowhere else in this file is the flag cleared.
    m_bDeviceLost = false;
    m_pD3DDevice->SetDialogBoxMode(TRUE);
    CheckDeviceLost();
    if (IsDeactivated()) {
        return false;
    }
    // Needs both flags. SwapBuffers then stretches the viewport rectangle over the window's client
    // area instead of presenting the back buffer as it is.
    m_bPresentScaled = (flags & SHADER_MODE_WINDOWED) && (flags & SHADER_MODE_RESIZING);
    ChangeVideoMode(m_hDeviceWindow);
    // Ends the process on the spot; SetMode does not return to its caller.
    if (flags & SHADER_MODE_QUIT_AFTER_INIT) {
        std::exit(0);
    }
    return true;
}

void CShaderAPIDX8::SetPresentParameters(const ShaderDisplayMode& mode, int flags, int samples) {
    D3DDISPLAYMODE desktop{};
    if (FAILED(m_pD3D->GetAdapterDisplayMode(m_nAdapter, &desktop))) {
        return;
    }
    D3DPRESENT_PARAMETERS& pp = m_PresentParameters;
    // Starts from zeros so that nothing carries over from an earlier mode, such as a refresh rate,
    // which must be 0 for a window, or a multisample type.
    pp = D3DPRESENT_PARAMETERS{};
    pp.Windowed = (flags & SHADER_MODE_WINDOWED) ? TRUE : FALSE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = m_Formats.FindNearestDepthFormat(D3DFMT_D24S8, NO_D3D_FORMAT);
    pp.hDeviceWindow = m_hDeviceWindow;
    // Direct3D 9 requires a lockable back buffer for the dialog-box mode that
    // CreateDeviceWithRetry turns on.
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.BackBufferCount = 1;

    const bool hdrBackBuffer = GetDXSupportLevel() >= 90 && SupportsHDR();
    if (pp.Windowed) {
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        // A width or height of 0 passes ValidateMode for a window; Direct3D then takes that
        // dimension from the window's client area.
        pp.BackBufferWidth = static_cast<UINT>(mode.width);
        pp.BackBufferHeight = static_cast<UINT>(mode.height);
        pp.BackBufferFormat = hdrBackBuffer ? D3DFMT_A8R8G8B8 : desktop.Format;
    } else {
        const bool useDesktop = mode.width == 0 || mode.height == 0;
        pp.BackBufferWidth = useDesktop ? desktop.Width : static_cast<UINT>(mode.width);
        pp.BackBufferHeight = useDesktop ? desktop.Height : static_cast<UINT>(mode.height);
        if (hdrBackBuffer) {
            pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        } else {
            pp.BackBufferFormat =
                useDesktop ? desktop.Format : ImageFormatToD3DFormat(static_cast<ImageFormatCode>(mode.format));
        }
        pp.PresentationInterval =
            (flags & SHADER_MODE_NO_WAIT_FOR_VSYNC) ? D3DPRESENT_INTERVAL_IMMEDIATE : D3DPRESENT_INTERVAL_ONE;
        // In fullscreen, 0 lets Direct3D choose the rate, which suits the case where the size came
        // from the desktop too.
        pp.FullScreen_RefreshRateInHz = useDesktop ? 0 : static_cast<UINT>(mode.refreshRate);
    }

    if (flags & SHADER_MODE_ANTIALIAS) {
        // The enumerators for 2 to 16 samples equal their sample count, so 4 casts to four
        // samples. A count of 1 is kept out because that value means the non-maskable type; 20
        // falls back to none.
        const D3DMULTISAMPLE_TYPE type =
            (samples >= 2 && samples <= 16) ? static_cast<D3DMULTISAMPLE_TYPE>(samples) : D3DMULTISAMPLE_NONE;
        DWORD quality = 0;
        // Checked only now because the answer depends on the back buffer format and window mode
        // chosen above. A refusal leaves the zeroed fields, and so no multisampling.
        if (SUCCEEDED(m_pD3D->CheckDeviceMultiSampleType(m_nAdapter, m_DeviceType, pp.BackBufferFormat, pp.Windowed,
                                                         type, &quality))) {
            pp.MultiSampleType = type;
            // The call reports how many quality levels exist, and valid levels start at 0: three
            // levels give 2, the highest.
            pp.MultiSampleQuality = quality > 0 ? quality - 1 : 0;
        }
    }
}

void CShaderAPIDX8::CreateEventQuery() {
    // A re-created device makes its query both in the restore and at the end of its set-up: the first is let go.
    SafeRelease(m_pEventQuery);
    if (m_nCreateQuery == 0) {
        m_pEventQuery = nullptr;
        return;
    }
    const HRESULT hr = m_pD3DDevice->CreateQuery(D3DQUERYTYPE_EVENT, &m_pEventQuery);
    if (hr == D3DERR_NOTAVAILABLE) {
        DropMessage("D3DQUERYTYPE_EVENT not available on this driver\n");
        return;
    }
    if (m_pEventQuery) {
        // Issued at once so that the query already has its end marker in the command stream when
        // its result is first asked for.
        m_pEventQuery->Issue(D3DISSUE_END);
    }
}

// ---- The frame.

void CShaderAPIDX8::SwapBuffers() {
    if (!m_pD3DDevice) {
        return;
    }
    // Buffered primitives belong to the frame being finished, so they are drawn before EndScene.
    FlushBufferedPrimitives();
    // After a loss no scene is open, because the early return below skips BeginScene.
    if (!IsDeactivated()) {
        m_pD3DDevice->EndScene();
    }
    if (!m_bPresentScaled && m_hPresentWindow == m_hDeviceWindow) {
        m_pD3DDevice->Present(nullptr, nullptr, nullptr, nullptr);
    } else {
        // Turns x, y, width, height into edges: a viewport of 10, 20, 640, 480 becomes left 10,
        // top 20, right 650, bottom 500.
        const RECT source{m_Viewport[0], m_Viewport[1], m_Viewport[0] + m_Viewport[2], m_Viewport[1] + m_Viewport[3]};
        RECT destination{};
        d3d9layer::GetClientRect(m_hPresentWindow, &destination);
        m_pD3DDevice->Present(&source, &destination, m_hPresentWindow, nullptr);
    }
    m_pMeshManager->DiscardVertexBuffers();
    CheckDeviceLost();
    if (IsDeactivated()) {
        return;
    }
    const MaterialSystemConfig* config = m_pServices ? m_pServices->GetConfig() : nullptr;
    if (config && (config->measureFillRate || config->visualizeFillRate)) {
        ClearBuffers(true, SupportsHardwareLighting(), -1, -1);
    }
    m_pD3DDevice->BeginScene();
}

// The buffered primitives' flush may select other matrices: the caller's matrix mode (and with it its texture-transform
// target) is put back.
void CShaderAPIDX8::FlushBufferedPrimitives() {
    const int mode = m_Transforms.GetMatrixMode();
    m_pMeshManager->Flush();
    m_Transforms.MatrixMode(mode);
}

// Called after each creation and each Present. A loss gives the resources back once, on first
// sight, and sets the flag. A later S_OK does not clear it: only a new device does. Unknown
// results are reported and leave the flag as it was.
void CShaderAPIDX8::CheckDeviceLost() {
    const HRESULT hr = m_pD3DDevice->TestCooperativeLevel();
    if (hr == S_OK) {
        return;
    }
    // "Not reset" counts as lost as well, since recovery here goes through a new device.
    if (hr == D3DERR_DEVICELOST || hr == D3DERR_DEVICENOTRESET) {
        if (!IsDeactivated()) {
            ReleaseResources();
        }
        m_bDeviceLost = true;
        return;
    }
    DropMessage("CheckDeviceLost: Unknown result: %d\n", hr);
}

// ---- Release and restore.

void CShaderAPIDX8::ReleaseResources() {
    SafeRelease(m_pEventQuery);
    if (SupportsCubeMaps()) {
        DeleteTexture(AMBIENT_CUBE_TEXTURE_ID);
    }
    m_pMeshManager->ReleaseBuffers();
    if (m_pServices) {
        m_pServices->ReleaseDeviceObjects();
    }
    // From here on OnDeviceInit skips a second release and knows that a restore is due.
    m_bResourcesReleased = true;
    SafeRelease(m_pBackBufferSurface);
    SafeRelease(m_pDepthSurface);
}

// The counterpart of ReleaseResources, run on the new device. OnDeviceInit has normally fetched
// the two surfaces already, hence the null tests.
void CShaderAPIDX8::ReacquireResources() {
    if (!m_pBackBufferSurface) {
        m_pD3DDevice->GetRenderTarget(0, &m_pBackBufferSurface);
    }
    if (!m_pDepthSurface) {
        m_pD3DDevice->GetDepthStencilSurface(&m_pDepthSurface);
    }
    if (SupportsCubeMaps()) {
        MakeAmbientCubeTexture();
    }
    m_pMeshManager->RestoreBuffers();
    if (m_pServices) {
        m_pServices->RestoreDeviceObjects();
    }
    m_bResourcesReleased = false;
    CreateEventQuery();
}

// Copes with either font missing, as happens when the creation of one failed. The fonts go back
// through the current m_pFonts, so SetFonts belongs to a time when no fonts exist.
void CShaderAPIDX8::ReleaseFonts() {
    if (m_pSystemFont) {
        m_pFonts->ReleaseFont(m_pSystemFont);
        m_pSystemFont = nullptr;
    }
    if (m_pRoundFont) {
        m_pFonts->ReleaseFont(m_pRoundFont);
        m_pRoundFont = nullptr;
    }
}

// Lets go of everything made on the device before the device itself, because remaining references
// would keep a Direct3D device alive. The factory stays, so another device can follow. Without a
// device it does nothing.
void CShaderAPIDX8::ReleaseDevice() {
    if (!m_pD3DDevice) {
        return;
    }
    ReleaseFonts();
    DeleteAllTextures();
    SafeRelease(m_pBackBufferSurface);
    SafeRelease(m_pDepthSurface);
    SafeRelease(m_pEventQuery);
    // The transforms drop their stack pointers before the loop releases the objects behind them.
    m_Transforms.ReleaseStacks();
    for (ID3DXMatrixStack*& stack : m_pMatrixStacks) {
        SafeRelease(stack);
    }
    m_pStateTables->ClearTransitionTable();
    m_pMeshManager->Shutdown();
    m_pProgramManager->Shutdown();
    m_pProgramManager->ReleaseDeclarations();
    // Only cleared, not released: after ReleaseDeclarations it would otherwise go on naming a
    // declaration of the old device.
    m_pCurrentVertexDecl = nullptr;
    SafeRelease(m_pD3DDevice);
    m_hDeviceWindow = nullptr;
}

// One mip level of 8 by 8 texels in four copies. ReleaseResources deletes it by the same id, so
// the two must stay in step.
void CShaderAPIDX8::MakeAmbientCubeTexture() {
    CreateTexture(AMBIENT_CUBE_TEXTURE_ID, 8, 8, IMAGE_FORMAT_RGB888, 1, 4, AMBIENT_CUBE_TEXTURE_FLAGS);
}

// ---- The library's object and its exports.

CShaderAPIDX8& ShaderAPIDX8() {
    // The lambda runs once, on the first call, so nobody receives the object before its parts are
    // connected. Code run inside it must not call ShaderAPIDX8(), as re-entering the set-up of a
    // static is undefined.
    static CShaderAPIDX8& s_ShaderAPI = []() -> CShaderAPIDX8& {
        // The part objects are made first so that they outlive the object that is their host.
        const ShaderAPIPartObjects parts = LibraryShaderAPIParts();
        static CShaderAPIDX8 api;
        api.ConnectParts(parts);
        return api;
    }();
    return s_ShaderAPI;
}

IShaderAPI* GetGlobalShaderAPI() {
    return &ShaderAPIDX8();
}

IHardwareConfig* GetHardwareConfig() {
    return ShaderAPIDX8().GetHardwareConfig();
}

// Null until SetMode has made a device, and different after each re-creation, so callers should
// ask again and not keep the pointer.
IDirect3DDevice9* D3DDevice() {
    return ShaderAPIDX8().Device();
}

IDirect3D9* D3D() {
    return ShaderAPIDX8().Direct3D();
}

// Null until the fonts are made near the end of OnDeviceInit, and replaced together with the
// device.
ID3DXFont* D3DFont() {
    return ShaderAPIDX8().SystemFont();
}

ID3DXFont* D3DYouyuanFont() {
    return ShaderAPIDX8().RoundFont();
}
