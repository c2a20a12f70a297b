// The factory: adapters, identifiers, modes, caps, format checks and device creation, all from the capability
// profile it was made with.
#include <algorithm>
#include <cstdio>

#include "core/device.h"
#include "core/backend.h"
#include "core/window.h"
#include "gl/gl_backend.h"

namespace d3d9layer {

namespace {

// Answers adapter queries and creates devices from a capability profile: what is supported is
// decided by looking it up in the profile's lists, not by asking a driver. Direct3DCreate9 builds
// the factory, the query methods compare their arguments with the profile, and CreateDevice fills
// in and checks the presentation parameters before it constructs a CDevice. The query and creation
// methods settle their result first and then pass it through Recorded, so refused calls are logged
// too. The factory also keeps a list of its devices, which DeviceGone shortens and Release reads
// to report leaks.
bool Contains(const std::vector<D3DFORMAT>& list, D3DFORMAT format) {
    return std::find(list.begin(), list.end(), format) != list.end();
}

// The display format a back-buffer format is shown in.
D3DFORMAT DisplayFormatOf(D3DFORMAT format) {
    // Only the two formats with alpha change, each to the X format of the same bit layout. A
    // full-screen A8R8G8B8 back buffer is therefore matched against the X8R8G8B8 modes in
    // CheckPresentation.
    switch (format) {
        case D3DFMT_A8R8G8B8:
            return D3DFMT_X8R8G8B8;
        case D3DFMT_A1R5G5B5:
            return D3DFMT_X1R5G5B5;
        default:
            return format;
    }
}

}  // namespace

// The null device means that the factory is not tracked in a device's object list; it is the other
// way round, with m_Devices listing the devices.
CDirect3D::CDirect3D(const CapabilityProfile& profile) : TLayerObject("factory", nullptr), m_Profile(profile) {}

CDirect3D::~CDirect3D() = default;

void CDirect3D::DeviceGone(CDevice* device) {
    // Erase-remove leaves the list unchanged when the device is not in it. The entry has to go
    // before the device's memory does, since Release dereferences each pointer it finds here.
    m_Devices.erase(std::remove(m_Devices.begin(), m_Devices.end(), device), m_Devices.end());
}

ULONG CDirect3D::Release() {
    // A count of 1 means that this call gives up the last public reference, so devices still
    // listed were never released by the caller. They must be reported before DropPublicRef, which
    // may delete this object and its list.
    if (PublicRefs() == 1) {
        for (CDevice* device : m_Devices) {
            ReportLeak(*device);
        }
    }
    return DropPublicRef();
}

UINT CDirect3D::GetAdapterCount() {
    const UINT count = m_Profile.adapterCount;
    // The method returns a count rather than an HRESULT, so the record holds S_OK as the result
    // and carries the count as an argument.
    Recorded("GetAdapterCount", this, S_OK, [&](CArgs& a) { a << count; });
    return count;
}

HRESULT CDirect3D::GetAdapterIdentifier(UINT adapter, DWORD flags, D3DADAPTER_IDENTIFIER9* identifier) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (adapter < m_Profile.adapterCount && identifier) {
        *identifier = m_Profile.identifier;
        // The WHQL level is filled in only when the caller asks for it with the flag; otherwise
        // the value copied from the profile is overwritten with 0.
        identifier->WHQLLevel = (flags & D3DENUM_WHQL_LEVEL) ? m_Profile.whqlLevel : 0;
        hr = S_OK;
    }
    return Recorded("GetAdapterIdentifier", this, hr, [&](CArgs& a) { a << adapter << flags; });
}

UINT CDirect3D::GetAdapterModeCount(UINT adapter, D3DFORMAT format) {
    UINT count = 0;
    // An adapter out of range gives a count of 0, the same answer as a format without modes.
    if (adapter < m_Profile.adapterCount) {
        for (const D3DDISPLAYMODE& mode : m_Profile.modes) {
            count += mode.Format == format ? 1 : 0;
        }
    }
    Recorded("GetAdapterModeCount", this, S_OK, [&](CArgs& a) { a << adapter << format << count; });
    return count;
}

HRESULT CDirect3D::EnumAdapterModes(UINT adapter, D3DFORMAT format, UINT index, D3DDISPLAYMODE* mode) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (adapter < m_Profile.adapterCount && mode) {
        UINT seen = 0;
        for (const D3DDISPLAYMODE& m : m_Profile.modes) {
            // The index counts only modes of the requested format: the short circuit keeps seen
            // from advancing on others. With modes X8R8G8B8, R5G6B5, X8R8G8B8 and index 1 for
            // X8R8G8B8, the third entry is returned. An index at or past GetAdapterModeCount finds
            // nothing and leaves D3DERR_INVALIDCALL.
            if (m.Format == format && seen++ == index) {
                *mode = m;
                hr = S_OK;
                break;
            }
        }
    }
    return Recorded("EnumAdapterModes", this, hr, [&](CArgs& a) { a << adapter << format << index; });
}

HRESULT CDirect3D::GetAdapterDisplayMode(UINT adapter, D3DDISPLAYMODE* mode) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (adapter < m_Profile.adapterCount && mode) {
        *mode = m_Profile.desktop;
        hr = S_OK;
    }
    return Recorded("GetAdapterDisplayMode", this, hr, [&](CArgs& a) { a << adapter; });
}

HRESULT CDirect3D::GetDeviceCaps(UINT adapter, D3DDEVTYPE type, D3DCAPS9* caps) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (adapter < m_Profile.adapterCount && caps && (type == D3DDEVTYPE_HAL || type == D3DDEVTYPE_REF)) {
        *caps = m_Profile.caps;
        // The profile holds one set of caps for all adapters and both device types, so these two
        // fields are patched to echo what was asked.
        caps->DeviceType = type;
        caps->AdapterOrdinal = adapter;
        hr = S_OK;
    }
    return Recorded("GetDeviceCaps", this, hr, [&](CArgs& a) { a << adapter << type; });
}

bool CDirect3D::IsDisplayFormat(D3DFORMAT format) const {
    // The desktop format counts as a display format even if the mode list has no entry for it.
    if (m_Profile.desktop.Format == format) {
        return true;
    }
    return std::any_of(m_Profile.modes.begin(), m_Profile.modes.end(),
                       [&](const D3DDISPLAYMODE& m) { return m.Format == format; });
}

bool CDirect3D::Supports(D3DFORMAT format, DWORD usage, D3DRESOURCETYPE resourceType) const {
    const CapabilityProfile& p = m_Profile;
    // Cube textures need the caps bit as well as a format that passes the list checks below.
    if (resourceType == D3DRTYPE_CUBETEXTURE && !(p.caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP)) {
        return false;
    }
    if (resourceType != D3DRTYPE_TEXTURE && resourceType != D3DRTYPE_SURFACE && resourceType != D3DRTYPE_CUBETEXTURE) {
        return false;
    }
    // Each usage bit adds a condition, and all of them must hold. Asking for RENDERTARGET with
    // QUERY_SRGBWRITE, for example, needs the format in both the render-target and the sRGB-write
    // list.
    if ((usage & D3DUSAGE_DEPTHSTENCIL) && !Contains(p.depthFormats, format)) {
        return false;
    }
    if ((usage & D3DUSAGE_RENDERTARGET) && !Contains(p.renderTargetFormats, format)) {
        return false;
    }
    if ((usage & D3DUSAGE_QUERY_SRGBREAD) && !Contains(p.srgbReadFormats, format)) {
        return false;
    }
    if ((usage & D3DUSAGE_QUERY_SRGBWRITE) && !Contains(p.srgbWriteFormats, format)) {
        return false;
    }
    // The texture list is consulted only when neither depth nor render-target usage is given, so a
    // depth format can be supported without being listed as a texture format.
    if (!(usage & (D3DUSAGE_DEPTHSTENCIL | D3DUSAGE_RENDERTARGET)) && !Contains(p.textureFormats, format)) {
        return false;
    }
    return true;
}

HRESULT CDirect3D::CheckDeviceFormat(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat, DWORD usage,
                                     D3DRESOURCETYPE resourceType, D3DFORMAT format) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (adapter < m_Profile.adapterCount && (type == D3DDEVTYPE_HAL || type == D3DDEVTYPE_REF)) {
        // Bad arguments keep D3DERR_INVALIDCALL, while a well-formed question with a negative
        // answer gives D3DERR_NOTAVAILABLE. The conditional applies to the whole && expression.
        hr = IsDisplayFormat(adapterFormat) && Supports(format, usage, resourceType) ? S_OK : D3DERR_NOTAVAILABLE;
    }
    return Recorded("CheckDeviceFormat", this, hr,
                    [&](CArgs& a) { a << adapter << type << adapterFormat << usage << resourceType << format; });
}

HRESULT CDirect3D::CheckDepthStencilMatch(UINT adapter, D3DDEVTYPE type, D3DFORMAT adapterFormat,
                                          D3DFORMAT renderTargetFormat, D3DFORMAT depthFormat) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (adapter < m_Profile.adapterCount) {
        // The profile lists the pairs that do not work together, in the order render target, then
        // depth. A pair absent from the list matches as long as both formats are supported on
        // their own.
        const bool mismatch = std::find(m_Profile.depthMismatches.begin(), m_Profile.depthMismatches.end(),
                                        std::pair(renderTargetFormat, depthFormat)) != m_Profile.depthMismatches.end();
        hr = IsDisplayFormat(adapterFormat) && Contains(m_Profile.renderTargetFormats, renderTargetFormat) &&
                     Contains(m_Profile.depthFormats, depthFormat) && !mismatch
                 ? S_OK
                 : D3DERR_NOTAVAILABLE;
    }
    return Recorded("CheckDepthStencilMatch", this, hr,
                    [&](CArgs& a) { a << adapter << type << adapterFormat << renderTargetFormat << depthFormat; });
}

HRESULT CDirect3D::CheckDeviceMultiSampleType(UINT adapter, D3DDEVTYPE type, D3DFORMAT surfaceFormat, BOOL windowed,
                                              D3DMULTISAMPLE_TYPE multiSample, DWORD* qualityLevels) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (adapter < m_Profile.adapterCount) {
        const bool renderable =
            Contains(m_Profile.renderTargetFormats, surfaceFormat) || Contains(m_Profile.depthFormats, surfaceFormat);
        const bool offered = multiSample == D3DMULTISAMPLE_NONE ||
                             std::find(m_Profile.multiSampleTypes.begin(), m_Profile.multiSampleTypes.end(),
                                       multiSample) != m_Profile.multiSampleTypes.end();
        hr = renderable && offered ? S_OK : D3DERR_NOTAVAILABLE;
        // The quality count is written only on success, so a refused call leaves the caller's
        // variable alone. Without multisampling there is one level, whatever the profile says.
        if (hr == S_OK && qualityLevels) {
            *qualityLevels = multiSample == D3DMULTISAMPLE_NONE ? 1 : m_Profile.multiSampleQualityLevels;
        }
    }
    return Recorded("CheckDeviceMultiSampleType", this, hr,
                    [&](CArgs& a) { a << adapter << type << surfaceFormat << windowed << multiSample; });
}

// Fills in defaults and validates the result in one pass, so the order of the steps matters: later
// checks see the completed values. A refused call may leave pp partly filled in, which is why
// CreateDevice hands over a copy.
HRESULT CDirect3D::CheckPresentation(D3DPRESENT_PARAMETERS& pp, HWND window) const {
    if (pp.Windowed) {
        RECT client{};
        GetClientRect(window, &client);
        // A zero size means the size of the client area, raised to at least 1 so that an empty
        // window still gets a valid surface: a client area of 640 × 0 gives a 640 × 1 back buffer.
        if (pp.BackBufferWidth == 0) {
            pp.BackBufferWidth = UINT(std::max(1, int(client.right)));
        }
        if (pp.BackBufferHeight == 0) {
            pp.BackBufferHeight = UINT(std::max(1, int(client.bottom)));
        }
        if (pp.BackBufferFormat == D3DFMT_UNKNOWN) {
            pp.BackBufferFormat = m_Profile.desktop.Format;
        }
        // A refresh rate can be chosen only in full screen, so a windowed request must leave it at
        // 0.
        if (pp.FullScreen_RefreshRateInHz != 0) {
            return D3DERR_INVALIDCALL;
        }
    } else {
        // Full screen gets no defaults for size or format: width, height and display format must
        // all equal those of a listed mode. A refresh rate of 0 accepts any rate of such a mode.
        const D3DFORMAT display = DisplayFormatOf(pp.BackBufferFormat);
        const bool found = std::any_of(m_Profile.modes.begin(), m_Profile.modes.end(), [&](const D3DDISPLAYMODE& m) {
            return m.Width == pp.BackBufferWidth && m.Height == pp.BackBufferHeight && m.Format == display &&
                   (pp.FullScreen_RefreshRateInHz == 0 || m.RefreshRate == pp.FullScreen_RefreshRateInHz);
        });
        if (!found) {
            return D3DERR_INVALIDCALL;
        }
    }
    // Runs after the windowed defaults, so sizes taken from the window and the desktop format are
    // held to the same limits as explicit ones.
    if (!Contains(m_Profile.renderTargetFormats, pp.BackBufferFormat) ||
        pp.BackBufferWidth > m_Profile.caps.MaxTextureWidth || pp.BackBufferHeight > m_Profile.caps.MaxTextureHeight) {
        return D3DERR_INVALIDCALL;
    }
    // Zero back buffers means one. This has to come before the swap-effect check, which tests the
    // count.
    if (pp.BackBufferCount == 0) {
        pp.BackBufferCount = 1;
    }
    // At most 3 back buffers are allowed, and exactly 1 with the COPY effect: DISCARD with 3
    // passes, COPY with 2 is refused.
    if (pp.SwapEffect < D3DSWAPEFFECT_DISCARD || pp.SwapEffect > D3DSWAPEFFECT_COPY || pp.BackBufferCount > 3 ||
        (pp.SwapEffect == D3DSWAPEFFECT_COPY && pp.BackBufferCount > 1)) {
        return D3DERR_INVALIDCALL;
    }
    if (pp.MultiSampleType != D3DMULTISAMPLE_NONE) {
        const bool offered = std::find(m_Profile.multiSampleTypes.begin(), m_Profile.multiSampleTypes.end(),
                                       pp.MultiSampleType) != m_Profile.multiSampleTypes.end();
        // Multisampling requires the DISCARD effect and a back buffer that cannot be locked.
        // Quality is zero-based, so with 4 levels the values 0 to 3 pass and 4 is refused.
        if (!offered || pp.SwapEffect != D3DSWAPEFFECT_DISCARD ||
            pp.MultiSampleQuality >= m_Profile.multiSampleQualityLevels ||
            (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER)) {
            return D3DERR_INVALIDCALL;
        }
    }
    if (pp.EnableAutoDepthStencil) {
        const FormatInfo* info = FindFormat(pp.AutoDepthStencilFormat);
        // The profile listing the format is not enough: the layer's own format table must know it
        // and mark it as depth.
        if (!info || !info->depth || !Contains(m_Profile.depthFormats, pp.AutoDepthStencilFormat)) {
            return D3DERR_INVALIDCALL;
        }
    }
    if (pp.PresentationInterval != D3DPRESENT_INTERVAL_DEFAULT && pp.PresentationInterval != D3DPRESENT_INTERVAL_ONE &&
        pp.PresentationInterval != D3DPRESENT_INTERVAL_IMMEDIATE) {
        return D3DERR_INVALIDCALL;
    }
    return S_OK;
}

HRESULT CDirect3D::CreateDevice(UINT adapter, D3DDEVTYPE type, HWND focusWindow, DWORD behaviorFlags,
                                D3DPRESENT_PARAMETERS* pp, IDirect3DDevice9** device) {
    HRESULT hr = D3DERR_INVALIDCALL;
    // Taken before anything is changed, because a successful call overwrites *pp and the record
    // must show what the caller asked for. A null pp is recorded as zeros.
    const D3DPRESENT_PARAMETERS asked = pp ? *pp : D3DPRESENT_PARAMETERS{};
    // The device window takes precedence over the focus window; a call with neither is refused
    // below.
    HWND window = pp && pp->hDeviceWindow ? pp->hDeviceWindow : focusWindow;
    const DWORD processing = behaviorFlags & (D3DCREATE_SOFTWARE_VERTEXPROCESSING |
                                              D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MIXED_VERTEXPROCESSING);
    // Comparing the masked bits with each single flag refuses both none and a combination of
    // several.
    const bool oneProcessing = processing == D3DCREATE_SOFTWARE_VERTEXPROCESSING ||
                               processing == D3DCREATE_HARDWARE_VERTEXPROCESSING ||
                               processing == D3DCREATE_MIXED_VERTEXPROCESSING;
    // Argument errors come first, so a malformed call does not use up a planned failure.
    // ShouldFail writes its result straight into hr, which is why its branch is empty. Only then
    // are the caps checked: hardware or mixed processing needs hardware transform, and a pure
    // device needs its own cap and hardware processing.
    if (adapter >= m_Profile.adapterCount || (type != D3DDEVTYPE_HAL && type != D3DDEVTYPE_REF) || !pp || !device ||
        !window || !oneProcessing) {
        hr = D3DERR_INVALIDCALL;
    } else if (ShouldFail("CreateDevice", &hr)) {
    } else if ((processing != D3DCREATE_SOFTWARE_VERTEXPROCESSING &&
                !(m_Profile.caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT)) ||
               ((behaviorFlags & D3DCREATE_PUREDEVICE) && (!(m_Profile.caps.DevCaps & D3DDEVCAPS_PUREDEVICE) ||
                                                           processing != D3DCREATE_HARDWARE_VERTEXPROCESSING))) {
        hr = D3DERR_NOTAVAILABLE;
    } else {
        // Work goes on in a copy so that the caller's structure stays untouched if any later step
        // fails.
        D3DPRESENT_PARAMETERS checked = *pp;
        checked.hDeviceWindow = window;
        hr = CheckPresentation(checked, window);
        if (hr == S_OK) {
            auto* d = new CDevice(this, checked, type, behaviorFlags);
            d->CreateSurfaces();
            m_Devices.push_back(d);
            std::string error;
            // The backend is attached after the surfaces exist and the device is listed. If
            // attaching fails, the reference to the new device is released and neither *pp nor
            // *device is written.
            if (DrawingBackendEnabled() && !AttachGLBackend(*d, &error)) {
                std::fprintf(stderr, "D3D9-shaped layer: no drawing backend: %s\n", error.c_str());
                d->Release();
                hr = D3DERR_NOTAVAILABLE;
            } else {
                // The caller gets the filled-in values back, but with its own window field, which
                // may be null, instead of the window chosen here.
                checked.hDeviceWindow = pp->hDeviceWindow;
                *pp = checked;
                *device = d;
            }
        }
    }
    return Recorded("CreateDevice", this, hr, [&](CArgs& a) {
        // The window is recorded only as 0 or 1, so records of two runs do not differ by handle
        // value.
        a << adapter << type << uint32_t(focusWindow != nullptr) << behaviorFlags;
        a << asked.BackBufferWidth << asked.BackBufferHeight << asked.BackBufferFormat << asked.BackBufferCount
          << asked.MultiSampleType << asked.MultiSampleQuality << asked.SwapEffect << asked.Windowed
          << asked.EnableAutoDepthStencil << asked.AutoDepthStencilFormat << asked.Flags
          << asked.FullScreen_RefreshRateInHz << asked.PresentationInterval;
    });
}

namespace {
// Off by default and shared by all factories. CreateDevice reads it for each new device, so
// changing it does not attach or detach anything on devices that already exist.
bool g_DrawingBackend = false;
}

void SetDrawingBackend(bool enabled) { g_DrawingBackend = enabled; }
bool DrawingBackendEnabled() { return g_DrawingBackend; }
bool HasDrawingBackend(IDirect3DDevice9* device) { return DeviceOf(device)->Backend() != nullptr; }
size_t ProgramCompiles(IDirect3DDevice9* device) {
    const IDeviceBackend* backend = DeviceOf(device)->Backend();
    // A device without a backend reports 0 compiles, so 0 alone does not tell whether a backend is
    // present; HasDrawingBackend does.
    return backend ? backend->ProgramCompiles() : 0;
}

}  // namespace d3d9layer

IDirect3D9* Direct3DCreate9(UINT sdkVersion) {
    using namespace d3d9layer;
    // A version other than D3D_SDK_VERSION yields a null factory, which is the only failure signal
    // the caller gets; the record shows it as D3DERR_INVALIDCALL.
    IDirect3D9* factory = sdkVersion == D3D_SDK_VERSION ? new CDirect3D(ActiveProfile()) : nullptr;
    Recorded("Direct3DCreate9", nullptr, factory ? S_OK : D3DERR_INVALIDCALL, [&](CArgs& a) { a << sdkVersion; });
    return factory;
}
