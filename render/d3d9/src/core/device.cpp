// The device of the layer's core: lifetime, frame, state and bindings.
#include "core/device.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "core/backend.h"
#include "core/window.h"

namespace d3d9layer {

namespace {

// Upper bound for Phi, the outer cone angle of a spot light, when SetLight checks a light.
constexpr float kPi = 3.14159265358979323846f;

// Start value for the view, projection, texture and world matrices in SetDefaultState, so an
// application that sets no transform draws with coordinates unchanged.
const D3DMATRIX kIdentity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};

// Which render-state numbers exist.
struct CValidStates {
    // Indexed directly by the render-state number. The numbering has gaps, and a number that the
    // constructor does not list stays false, so SetRenderState refuses it even though it lies
    // below D3DRS_MAX.
    bool valid[D3DRS_MAX] = {};
    CValidStates() {
        static const D3DRENDERSTATETYPE all[] = {
            D3DRS_ZENABLE,
            D3DRS_FILLMODE,
            D3DRS_SHADEMODE,
            D3DRS_ZWRITEENABLE,
            D3DRS_ALPHATESTENABLE,
            D3DRS_LASTPIXEL,
            D3DRS_SRCBLEND,
            D3DRS_DESTBLEND,
            D3DRS_CULLMODE,
            D3DRS_ZFUNC,
            D3DRS_ALPHAREF,
            D3DRS_ALPHAFUNC,
            D3DRS_DITHERENABLE,
            D3DRS_ALPHABLENDENABLE,
            D3DRS_FOGENABLE,
            D3DRS_SPECULARENABLE,
            D3DRS_FOGCOLOR,
            D3DRS_FOGTABLEMODE,
            D3DRS_FOGSTART,
            D3DRS_FOGEND,
            D3DRS_FOGDENSITY,
            D3DRS_RANGEFOGENABLE,
            D3DRS_STENCILENABLE,
            D3DRS_STENCILFAIL,
            D3DRS_STENCILZFAIL,
            D3DRS_STENCILPASS,
            D3DRS_STENCILFUNC,
            D3DRS_STENCILREF,
            D3DRS_STENCILMASK,
            D3DRS_STENCILWRITEMASK,
            D3DRS_TEXTUREFACTOR,
            D3DRS_WRAP0,
            D3DRS_WRAP1,
            D3DRS_WRAP2,
            D3DRS_WRAP3,
            D3DRS_WRAP4,
            D3DRS_WRAP5,
            D3DRS_WRAP6,
            D3DRS_WRAP7,
            D3DRS_CLIPPING,
            D3DRS_LIGHTING,
            D3DRS_AMBIENT,
            D3DRS_FOGVERTEXMODE,
            D3DRS_COLORVERTEX,
            D3DRS_LOCALVIEWER,
            D3DRS_NORMALIZENORMALS,
            D3DRS_DIFFUSEMATERIALSOURCE,
            D3DRS_SPECULARMATERIALSOURCE,
            D3DRS_AMBIENTMATERIALSOURCE,
            D3DRS_EMISSIVEMATERIALSOURCE,
            D3DRS_VERTEXBLEND,
            D3DRS_CLIPPLANEENABLE,
            D3DRS_POINTSIZE,
            D3DRS_POINTSIZE_MIN,
            D3DRS_POINTSPRITEENABLE,
            D3DRS_POINTSCALEENABLE,
            D3DRS_POINTSCALE_A,
            D3DRS_POINTSCALE_B,
            D3DRS_POINTSCALE_C,
            D3DRS_MULTISAMPLEANTIALIAS,
            D3DRS_MULTISAMPLEMASK,
            D3DRS_PATCHEDGESTYLE,
            D3DRS_DEBUGMONITORTOKEN,
            D3DRS_POINTSIZE_MAX,
            D3DRS_INDEXEDVERTEXBLENDENABLE,
            D3DRS_COLORWRITEENABLE,
            D3DRS_TWEENFACTOR,
            D3DRS_BLENDOP,
            D3DRS_POSITIONDEGREE,
            D3DRS_NORMALDEGREE,
            D3DRS_SCISSORTESTENABLE,
            D3DRS_SLOPESCALEDEPTHBIAS,
            D3DRS_ANTIALIASEDLINEENABLE,
            D3DRS_MINTESSELLATIONLEVEL,
            D3DRS_MAXTESSELLATIONLEVEL,
            D3DRS_ADAPTIVETESS_X,
            D3DRS_ADAPTIVETESS_Y,
            D3DRS_ADAPTIVETESS_Z,
            D3DRS_ADAPTIVETESS_W,
            D3DRS_ENABLEADAPTIVETESSELLATION,
            D3DRS_TWOSIDEDSTENCILMODE,
            D3DRS_CCW_STENCILFAIL,
            D3DRS_CCW_STENCILZFAIL,
            D3DRS_CCW_STENCILPASS,
            D3DRS_CCW_STENCILFUNC,
            D3DRS_COLORWRITEENABLE1,
            D3DRS_COLORWRITEENABLE2,
            D3DRS_COLORWRITEENABLE3,
            D3DRS_BLENDFACTOR,
            D3DRS_SRGBWRITEENABLE,
            D3DRS_DEPTHBIAS,
            D3DRS_WRAP8,
            D3DRS_WRAP9,
            D3DRS_WRAP10,
            D3DRS_WRAP11,
            D3DRS_WRAP12,
            D3DRS_WRAP13,
            D3DRS_WRAP14,
            D3DRS_WRAP15,
            D3DRS_SEPARATEALPHABLENDENABLE,
            D3DRS_SRCBLENDALPHA,
            D3DRS_DESTBLENDALPHA,
            D3DRS_BLENDOPALPHA,
        };
        for (D3DRENDERSTATETYPE s : all) {
            valid[s] = true;
        }
    }
};
const CValidStates g_States;

// Accepts exactly the numbers that SetTransform and GetTransformValue can map to a slot. Both
// index the world and texture arrays without a further check, so widening a range here needs
// matching room in those arrays.
bool ValidTransform(D3DTRANSFORMSTATETYPE type) {
    return type == D3DTS_VIEW || type == D3DTS_PROJECTION || (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE7) ||
           (type >= D3DTS_WORLD && type < D3DTS_WORLD + D3D_MAX_WORLD_MATRICES);
}

// Rectangles are half-open, so ones that merely share an edge do not intersect: {0,0,10,10} and
// {10,0,20,10} give left 10 and right 10, which returns false. The output is written in both cases
// and is meaningful as an area only when the result is true.
bool Intersect(const RECT& a, const RECT& b, RECT& out) {
    out = RECT{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
               std::min(a.bottom, b.bottom)};
    return out.left < out.right && out.top < out.bottom;
}

// Besides the bounds this refuses empty and inverted rectangles, so callers may divide by the
// width and height of a rectangle that passed.
bool Inside(const RECT& r, UINT width, UINT height) {
    return r.left >= 0 && r.top >= 0 && r.left < r.right && r.top < r.bottom && r.right <= int32_t(width) &&
           r.bottom <= int32_t(height);
}

// An unchecked downcast: the surface must be one that this layer created. A null pointer stays
// null, and the callers test for it after the cast.
CSurface* SurfaceOf(IDirect3DSurface9* surface) {
    return static_cast<CSurface*>(surface);
}

// Nearest or bilinear copy between two convertible colour images (the core's own copy when no backend draws).
void CopyPixels(const CSurface& src, const RECT& s, CSurface& dst, const RECT& d, bool linear) {
    // Both rectangles must be non-empty and lie inside their surfaces, because the loops divide by
    // dw and dh and write to the destination without clipping. StretchRect establishes this with
    // Inside.
    const int sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
    const UINT sb = src.Format().blockBytes, db = dst.Format().blockBytes;
    for (int y = 0; y < dh; ++y) {
        uint8_t* out = dst.Bits() + size_t(d.top + y) * dst.Pitch() + size_t(d.left) * db;
        for (int x = 0; x < dw; ++x, out += db) {
            uint8_t rgba[4];
            // Maps the centre of a destination pixel to source texel coordinates, where whole
            // numbers are texel centres. Stretching 2 texels to 4 pixels gives -0.25, 0.25, 0.75
            // and 1.25, so the image stays centred instead of shifting by half a texel.
            const double fx = (x + 0.5) * sw / dw - 0.5, fy = (y + 0.5) * sh / dh - 0.5;
            if (!linear) {
                // Rounds to the closest texel: the four positions -0.25, 0.25, 0.75 and 1.25
                // select texels 0, 0, 1 and 1. The clamp keeps rounding at the borders inside the
                // source rectangle, not merely inside the surface.
                const int px = s.left + std::clamp(int(std::floor(fx + 0.5)), 0, sw - 1);
                const int py = s.top + std::clamp(int(std::floor(fy + 0.5)), 0, sh - 1);
                ReadPixel(src.Desc().Format, src.Bits() + size_t(py) * src.Pitch() + size_t(px) * sb, rgba);
            } else {
                // Floor rather than a plain cast, since a cast rounds towards zero: -0.25 must
                // give texel -1 with fraction 0.75. A cast would give texel 0 with a negative
                // weight.
                const int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
                const double ax = fx - x0, ay = fy - y0;
                double acc[4] = {};
                for (int j = 0; j < 2; ++j) {
                    for (int i = 0; i < 2; ++i) {
                        // Neighbours outside the source rectangle repeat its edge texel. For
                        // position -0.25 both texel -1 and texel 0 become 0, so the border pixel
                        // takes the pure edge colour and nothing bleeds in from beyond the
                        // rectangle.
                        const int px = s.left + std::clamp(x0 + i, 0, sw - 1);
                        const int py = s.top + std::clamp(y0 + j, 0, sh - 1);
                        uint8_t t[4];
                        ReadPixel(src.Desc().Format, src.Bits() + size_t(py) * src.Pitch() + size_t(px) * sb, t);
                        // The four weights are products of the two fractions and add up to 1. At
                        // position 0.25 in a row, texel 0 counts 0.75 and texel 1 counts 0.25.
                        const double w = (i ? ax : 1 - ax) * (j ? ay : 1 - ay);
                        for (int c = 0; c < 4; ++c) {
                            acc[c] += w * t[c];
                        }
                    }
                }
                for (int c = 0; c < 4; ++c) {
                    // Rounds to the nearest value instead of truncating, so that a sum such as
                    // 254.9999 from floating-point error still becomes 255.
                    rgba[c] = uint8_t(std::clamp(std::lround(acc[c]), 0L, 255L));
                }
            }
            WritePixel(dst.Desc().Format, rgba, out);
        }
    }
}

}  // namespace

// An unchecked downcast, as with SurfaceOf: the pointer must come from this layer. The control
// functions at the end of the file reach the device's state through it.
CDevice* DeviceOf(IDirect3DDevice9* device) {
    return static_cast<CDevice*>(device);
}

// ---- Lifetime.

CDevice::CDevice(CDirect3D* factory, const D3DPRESENT_PARAMETERS& pp, D3DDEVTYPE type, DWORD behaviour)
    : TLayerObject("device", nullptr), m_pFactory(factory), m_Presentation(pp), m_Type(type), m_Behaviour(behaviour) {
    m_pFactory->AddInternalRef();
    // Sized from the same capability that SetVertexShaderConstantF uses as its limit, so a
    // register range that passes the check fits the vector. At least one register exists even when
    // the capability is 0.
    m_State.vertexConstants.resize(std::max<DWORD>(Caps().MaxVertexShaderConst, 1));
    const DWORD ps = Caps().PixelShaderVersion & 0xFFFF;
    // The low word of the version holds major and minor, so 0x200 is 2.0 and gets 32 registers,
    // while 1.x gets 8. These thresholds must stay equal to those in SetPixelShaderConstantF,
    // otherwise its limit could exceed the vector's size.
    m_State.pixelConstants.resize(ps >= 0x200 ? 32 : ps >= 0x100 ? 8 : 1);
}

// The backend goes first, while the device and its factory still exist. The factory reference is
// dropped last because that may release the factory, after which m_pFactory must not be used.
CDevice::~CDevice() {
    m_pBackend.reset();
    m_pFactory->DeviceGone(this);
    m_pFactory->DropInternalRef();
}

// Builds the back buffer and, if requested, the depth surface from the presentation parameters,
// and holds an internal reference on each through its member. SetDefaultState must come
// afterwards: it binds these surfaces and chooses the depth test default by whether the depth
// surface exists.
bool CDevice::CreateSurfaces() {
    const D3DPRESENT_PARAMETERS& pp = m_Presentation;
    const D3DSURFACE_DESC back{pp.BackBufferFormat, D3DRTYPE_SURFACE,      D3DUSAGE_RENDERTARGET, D3DPOOL_DEFAULT,
                               pp.MultiSampleType,  pp.MultiSampleQuality, pp.BackBufferWidth,    pp.BackBufferHeight};
    // The back buffer can be locked by the application only when the presentation flags ask for
    // it. Its pitch padding comes from the profile, so code that walks its rows must use Pitch()
    // and not width times pixel size.
    m_pBackBuffer = new CStandaloneSurface(
        "back buffer", this, 0, back, (pp.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) != 0, Profile().lockPitchPadding);
    m_pBackBuffer->AddInternalRef();
    if (pp.EnableAutoDepthStencil) {
        const D3DSURFACE_DESC depth{pp.AutoDepthStencilFormat, D3DRTYPE_SURFACE,   D3DUSAGE_DEPTHSTENCIL,
                                    D3DPOOL_DEFAULT,           pp.MultiSampleType, pp.MultiSampleQuality,
                                    pp.BackBufferWidth,        pp.BackBufferHeight};
        m_pAutoDepth = new CStandaloneSurface("depth-stencil surface", this, 0, depth, false, 0);
        m_pAutoDepth->AddInternalRef();
    }
    SetDefaultState();
    return true;
}

// Writes the start values into m_State and binds the surfaces made by CreateSurfaces. A render
// state not named here keeps whatever m_State already holds. The bindings are assigned without
// releasing earlier ones, so the render target and depth surface must be unbound when this runs.
void CDevice::SetDefaultState() {
    CDeviceState& s = m_State;
    auto rs = [&](D3DRENDERSTATETYPE state, DWORD value) { s.renderStates[state] = value; };
    // Render states are stored as DWORDs, so a float value is kept as its bit pattern: 1.0f is
    // stored as 0x3F800000, not as 1.
    auto rf = [&](D3DRENDERSTATETYPE state, float value) { s.renderStates[state] = FloatBits(value); };
    // Depth testing starts enabled only if the device was created with an automatic depth surface.
    rs(D3DRS_ZENABLE, m_pAutoDepth ? D3DZB_TRUE : D3DZB_FALSE);
    rs(D3DRS_FILLMODE, D3DFILL_SOLID);
    rs(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    rs(D3DRS_ZWRITEENABLE, TRUE);
    rs(D3DRS_LASTPIXEL, TRUE);
    rs(D3DRS_SRCBLEND, D3DBLEND_ONE);
    rs(D3DRS_DESTBLEND, D3DBLEND_ZERO);
    rs(D3DRS_CULLMODE, D3DCULL_CCW);
    rs(D3DRS_ZFUNC, D3DCMP_LESSEQUAL);
    rs(D3DRS_ALPHAFUNC, D3DCMP_ALWAYS);
    rf(D3DRS_FOGEND, 1.0f);
    rf(D3DRS_FOGDENSITY, 1.0f);
    for (D3DRENDERSTATETYPE op : {D3DRS_STENCILFAIL, D3DRS_STENCILZFAIL, D3DRS_STENCILPASS, D3DRS_CCW_STENCILFAIL,
                                  D3DRS_CCW_STENCILZFAIL, D3DRS_CCW_STENCILPASS}) {
        rs(op, D3DSTENCILOP_KEEP);
    }
    rs(D3DRS_STENCILFUNC, D3DCMP_ALWAYS);
    rs(D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS);
    rs(D3DRS_STENCILMASK, 0xFFFFFFFF);
    rs(D3DRS_STENCILWRITEMASK, 0xFFFFFFFF);
    rs(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    rs(D3DRS_CLIPPING, TRUE);
    rs(D3DRS_LIGHTING, TRUE);
    rs(D3DRS_COLORVERTEX, TRUE);
    rs(D3DRS_LOCALVIEWER, TRUE);
    rs(D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1);
    rs(D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2);
    rf(D3DRS_POINTSIZE, 1.0f);
    rf(D3DRS_POINTSIZE_MIN, 1.0f);
    rf(D3DRS_POINTSCALE_A, 1.0f);
    rs(D3DRS_MULTISAMPLEANTIALIAS, TRUE);
    rs(D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF);
    // A profile that reports no maximum point size gets 64 as the upper limit, because a maximum
    // of 0 would contradict the minimum of 1 set above.
    rf(D3DRS_POINTSIZE_MAX, Caps().MaxPointSize > 0 ? Caps().MaxPointSize : 64.0f);
    rs(D3DRS_COLORWRITEENABLE, 0xF);
    rs(D3DRS_COLORWRITEENABLE1, 0xF);
    rs(D3DRS_COLORWRITEENABLE2, 0xF);
    rs(D3DRS_COLORWRITEENABLE3, 0xF);
    rs(D3DRS_BLENDOP, D3DBLENDOP_ADD);
    rs(D3DRS_POSITIONDEGREE, 3);
    rs(D3DRS_NORMALDEGREE, 1);
    rf(D3DRS_MINTESSELLATIONLEVEL, 1.0f);
    rf(D3DRS_MAXTESSELLATIONLEVEL, 1.0f);
    rf(D3DRS_ADAPTIVETESS_Z, 1.0f);
    rs(D3DRS_BLENDFACTOR, 0xFFFFFFFF);
    rs(D3DRS_SRCBLENDALPHA, D3DBLEND_ONE);
    rs(D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO);
    rs(D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD);

    for (DWORD stage = 0; stage < D3D_MAX_TEXTURE_STAGES; ++stage) {
        auto& t = s.stageStates[stage];
        // Only stage 0 starts active, multiplying the texture with the current colour. The first
        // stage whose colour operation is disabled ends the fixed-function chain, so an
        // application that enables stage 1 must set its operations itself.
        t[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        t[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        t[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        t[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        t[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        t[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        // By default stage n reads texture coordinate set n.
        t[D3DTSS_TEXCOORDINDEX] = stage;
        t[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        t[D3DTSS_COLORARG0] = t[D3DTSS_ALPHAARG0] = t[D3DTSS_RESULTARG] = D3DTA_CURRENT;
    }
    for (auto& sampler : s.samplerStates) {
        sampler[D3DSAMP_ADDRESSU] = sampler[D3DSAMP_ADDRESSV] = sampler[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        sampler[D3DSAMP_MAGFILTER] = sampler[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        sampler[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        sampler[D3DSAMP_MAXANISOTROPY] = 1;
    }
    s.view = s.projection = kIdentity;
    s.texture.fill(kIdentity);
    s.world.fill(kIdentity);
    // The binding holds its own internal reference next to the one held by m_pBackBuffer. Thus
    // SetRenderTarget can release the binding while the back buffer lives on for Present, and
    // DropBindings gives back both.
    m_pBackBuffer->AddInternalRef();
    s.renderTargetSurface = m_pBackBuffer;
    if (m_pAutoDepth) {
        m_pAutoDepth->AddInternalRef();
        s.depthStencil = m_pAutoDepth;
    }
    s.viewport = D3DVIEWPORT9{0, 0, m_Presentation.BackBufferWidth, m_Presentation.BackBufferHeight, 0.0f, 1.0f};
}

// Inserts the object at the head of the device's doubly linked list. It must not be linked
// already: its own back pointer is left as it is and has to be null.
void CDevice::Track(CLayerObject* object) {
    object->m_pNextInDevice = m_pObjects;
    if (m_pObjects) {
        m_pObjects->m_pPrevInDevice = object;
    }
    m_pObjects = object;
}

// Returns the object's charged video memory and unlinks it. The charge is zeroed and both links
// are cleared, so a second call for the same object refunds zero bytes and leaves the list alone.
void CDevice::Untrack(CLayerObject* object) {
    RefundVideoMemory(object->m_VideoBytes);
    object->m_VideoBytes = 0;
    if (object->m_pPrevInDevice) {
        // An object without a predecessor is either the head or not in the list at all. The
        // comparison with m_pObjects tells the two apart, so an unlinked object cannot overwrite
        // the head.
        object->m_pPrevInDevice->m_pNextInDevice = object->m_pNextInDevice;
    } else if (m_pObjects == object) {
        m_pObjects = object->m_pNextInDevice;
    }
    if (object->m_pNextInDevice) {
        object->m_pNextInDevice->m_pPrevInDevice = object->m_pPrevInDevice;
    }
    object->m_pPrevInDevice = object->m_pNextInDevice = nullptr;
}

// Releases the references that the device itself holds: the bound resources, then the two surface
// bindings, then the back buffer and automatic depth surface. Release runs it before looking for
// leaks, so that objects kept alive only by the device are not reported as held by the
// application.
void CDevice::DropBindings() {
    CDeviceState& s = m_State;
    for (CLayerObject*& t : s.textures) {
        Rebind(t, static_cast<CLayerObject*>(nullptr));
    }
    for (CStreamBinding& b : s.streams) {
        Rebind(b.buffer, static_cast<CVertexBuffer*>(nullptr));
    }
    Rebind(s.indices, static_cast<CIndexBuffer*>(nullptr));
    Rebind(s.declaration, static_cast<CVertexDeclaration*>(nullptr));
    Rebind(s.vertexShader, static_cast<CVertexShader*>(nullptr));
    Rebind(s.pixelShader, static_cast<CPixelShader*>(nullptr));
    // A surface binding holds its reference on the object that RefOwner() returns, which need not
    // be the surface itself. The owner has to be fetched before the pointers are cleared, and it
    // is released only after that, so nothing that runs during the release finds a stale binding.
    CLayerObject* target = s.renderTargetSurface ? s.renderTargetSurface->RefOwner() : nullptr;
    CLayerObject* depth = s.depthStencil ? s.depthStencil->RefOwner() : nullptr;
    s.renderTargetSurface = nullptr;
    s.depthStencil = nullptr;
    if (target) {
        target->DropInternalRef();
    }
    if (depth) {
        depth->DropInternalRef();
    }
    // The members become null before their references are dropped, for the same reason as the
    // bindings above.
    CStandaloneSurface* back = std::exchange(m_pBackBuffer, nullptr);
    CStandaloneSurface* autoDepth = std::exchange(m_pAutoDepth, nullptr);
    if (back) {
        back->DropInternalRef();
    }
    if (autoDepth) {
        autoDepth->DropInternalRef();
    }
}

// While other public references remain this is a plain decrement. The last one tears the device
// down first: bindings go, then remaining objects are detached, and only then is the count
// dropped. m_Releasing sends a nested Release, made while objects go away, straight to the
// decrement instead of starting a second teardown.
ULONG CDevice::Release() {
    if (PublicRefs() > 1 || m_Releasing) {
        return DropPublicRef();
    }
    m_Releasing = true;
    DropBindings();
    // Whatever the caller still holds is reported and keeps working as plain memory.
    while (CLayerObject* object = m_pObjects) {
        // The order matters: the object is reported and the backend told while it still belongs to
        // the device, then it is unlinked, then orphaned. Untrack moves the head of the list on,
        // which is what ends the loop.
        ReportLeak(*object);
        ObjectDestroyed(*object);
        Untrack(object);
        object->Orphan();
    }
    return DropPublicRef();
}

const D3DCAPS9& CDevice::Caps() const {
    return m_pFactory->Caps();
}
const CapabilityProfile& CDevice::Profile() const {
    return m_pFactory->Profile();
}

// A budget of 0 means no limit, though usage is still counted. On refusal nothing is charged: with
// a budget of 100 and 60 in use, a request for 50 fails and usage stays at 60. A successful charge
// is given back through Untrack, using the byte count stored in the object.
bool CDevice::ChargeVideoMemory(uint64_t bytes) {
    const uint64_t budget = Profile().videoMemory;
    if (budget != 0 && m_VideoMemory + bytes > budget) {
        return false;
    }
    m_VideoMemory += bytes;
    return true;
}

// Takes ownership and destroys the backend set before. With a null backend the device uses its own
// memory paths for clears and copies, and draws produce no pixels.
void CDevice::SetBackend(std::unique_ptr<IDeviceBackend> backend) {
    m_pBackend = std::move(backend);
}

// Tells the backend that the surface's memory holds newer pixels than its own copy. Without a
// backend that memory is the sole copy and there is nothing to do.
void CDevice::SurfaceChanged(CSurface& surface) {
    if (m_pBackend) {
        m_pBackend->SurfaceChanged(surface);
    }
}

void CDevice::BufferChanged(CLayerObject& buffer) {
    if (m_pBackend) {
        m_pBackend->BufferChanged(buffer);
    }
}

// The opposite direction to SurfaceChanged: pixels the backend has drawn are brought into the
// surface's memory. It must run before the core reads Bits() of a surface that may have been drawn
// to.
void CDevice::ReadBackSurface(CSurface& surface) {
    if (m_pBackend) {
        m_pBackend->ReadBack(*this, surface);
    }
}

void CDevice::ObjectDestroyed(CLayerObject& object) {
    if (m_pBackend) {
        m_pBackend->ObjectDestroyed(object);
    }
}

// ---- Frame.

HRESULT CDevice::GetDirect3D(IDirect3D9** d3d) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (d3d) {
        m_pFactory->AddRef();
        *d3d = m_pFactory;
        hr = S_OK;
    }
    return Recorded("GetDirect3D", this, hr, [](CArgs&) {});
}

// A second BeginScene fails but leaves the scene open, so draws continue to pass ValidateDraw and
// one EndScene closes it.
HRESULT CDevice::BeginScene() {
    const HRESULT hr = m_InScene ? D3DERR_INVALIDCALL : S_OK;
    m_InScene = true;
    return Recorded("BeginScene", this, hr, [](CArgs&) {});
}

HRESULT CDevice::EndScene() {
    const HRESULT hr = m_InScene ? S_OK : D3DERR_INVALIDCALL;
    m_InScene = false;
    return Recorded("EndScene", this, hr, [](CArgs&) {});
}

// Reports which of the three loss states the device is in: D3DERR_DEVICELOST while lost,
// D3DERR_DEVICENOTRESET once it may be reset, otherwise S_OK.
HRESULT CDevice::TestCooperativeLevel() {
    const HRESULT hr = m_Loss == Loss::Lost       ? D3DERR_DEVICELOST
                       : m_Loss == Loss::NotReset ? D3DERR_DEVICENOTRESET
                                                  : S_OK;
    return Recorded("TestCooperativeLevel", this, hr, [](CArgs&) {});
}

// Chooses the window and rectangles, checks them, and leaves the copying to PresentMemory. Bad
// arguments are reported ahead of a lost device. A null src means the whole back buffer, a null
// dst the client area, and a null window the one given at creation.
HRESULT CDevice::Present(const RECT* src, const RECT* dst, HWND window, const void* dirtyRegion) {
    HRESULT hr = S_OK;
    HWND target = window ? window : m_Presentation.hDeviceWindow;
    const RECT back{0, 0, int32_t(m_Presentation.BackBufferWidth), int32_t(m_Presentation.BackBufferHeight)};
    const RECT s = src ? *src : back;
    RECT client{};
    // The source must lie fully inside the back buffer, since PresentMemory reads it without
    // clipping. A dirty region is refused.
    if (!target || dirtyRegion || !Inside(s, back.right, back.bottom)) {
        hr = D3DERR_INVALIDCALL;
    } else if (IsLost()) {
        hr = D3DERR_DEVICELOST;
    } else {
        GetClientRect(target, &client);
        const RECT d = dst ? *dst : client;
        // An empty destination is refused whether it came from dst or from the client area.
        // PresentMemory divides by its width and height.
        if (d.left >= d.right || d.top >= d.bottom) {
            hr = D3DERR_INVALIDCALL;
        } else {
            hr = PresentMemory(s, d, target);
            ShowWindowImage(target);
        }
    }
    return Recorded("Present", this, hr, [&](CArgs& a) { a.Ptr(src).Ptr(dst) << uint32_t(window != nullptr); });
}

// Copies the back buffer into the window's RGBA image, directly or scaled. The destination may
// extend beyond the image and is clipped here, whereas the source must already have been checked
// by Present.
HRESULT CDevice::PresentMemory(const RECT& s, const RECT& d, HWND window) {
    WindowImage& image = MutableWindowImage(window);
    // Counted before the format test below, so a present of a format that cannot be converted
    // still raises the count although it leaves the pixels alone.
    ++image.presentCount;
    // With a backend the drawn pixels come back into the back buffer's memory first.
    ReadBackSurface(*m_pBackBuffer);
    const CSurface& back = *m_pBackBuffer;
    if (!back.Format().convertible) {
        return S_OK;
    }
    const int sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
    // Only the destination is clipped; source positions are computed from the distance to the
    // unclipped d.left and d.top. With d.left = -10, x0 is 0 and an unscaled copy starts 10 pixels
    // into the source, so the visible part keeps its place.
    const int x0 = std::max(0, int(d.left)), x1 = std::min(image.width, int(d.right));
    const int y0 = std::max(0, int(d.top)), y1 = std::min(image.height, int(d.bottom));
    const D3DFORMAT format = back.Desc().Format;
    if (sw == dw && sh == dh && (format == D3DFMT_A8R8G8B8 || format == D3DFMT_X8R8G8B8)) {
        // The common unscaled copy: B, G, R, A bytes to R, G, B, A.
        for (int y = y0; y < y1; ++y) {
            const uint8_t* in =
                back.Bits() + size_t(s.top + y - d.top) * back.Pitch() + size_t(s.left + x0 - d.left) * 4;
            uint8_t* out = &image.pixels[(size_t(y) * image.width + x0) * 4];
            for (int x = x0; x < x1; ++x, in += 4, out += 4) {
                out[0] = in[2], out[1] = in[1], out[2] = in[0];
                // The fourth byte of X8R8G8B8 has no defined content, so the image gets an opaque
                // alpha instead.
                out[3] = format == D3DFMT_A8R8G8B8 ? in[3] : 255;
            }
        }
        return S_OK;
    }
    for (int y = y0; y < y1; ++y) {
        // Picks the source row by integer scaling. From 100 to 200 rows, destination row 51 reads
        // source row 25. As y - d.top is less than dh, the result stays below sh and needs no
        // clamp. The 64-bit product keeps large sizes from overflowing.
        const int sy = s.top + int((int64_t(y - d.top) * sh) / dh);
        for (int x = x0; x < x1; ++x) {
            const int sx = s.left + int((int64_t(x - d.left) * sw) / dw);
            ReadPixel(back.Desc().Format,
                      back.Bits() + size_t(sy) * back.Pitch() + size_t(sx) * back.Format().blockBytes,
                      &image.pixels[(size_t(y) * image.width + x) * 4]);
        }
    }
    return S_OK;
}

RECT CDevice::ViewportRect() const {
    const D3DVIEWPORT9& v = m_State.viewport;
    return RECT{int32_t(v.X), int32_t(v.Y), int32_t(v.X + v.Width), int32_t(v.Y + v.Height)};
}

// Checks the arguments and leaves the work to ClearMemory. Clearing depth or stencil without a
// bound depth surface is an error, but a lost device accepts a valid call and does nothing.
HRESULT CDevice::Clear(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    HRESULT hr = S_OK;
    if ((count > 0 && !rects) || (flags & ~(D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) ||
        ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && !m_State.depthStencil) ||
        ((flags & D3DCLEAR_ZBUFFER) && !(z >= 0.0f && z <= 1.0f))) {
        hr = D3DERR_INVALIDCALL;
    } else if (!IsLost()) {
        hr = ClearMemory(count, rects, flags, color, z, stencil);
    }
    return Recorded("Clear", this, hr, [&](CArgs& a) {
        a << count;
        for (DWORD i = 0; rects && i < count; ++i) {
            a << rects[i];
        }
        a << flags << color << z << stencil;
    });
}

HRESULT CDevice::ClearMemory(DWORD count, const RECT* rects, DWORD flags, D3DCOLOR color, float z, DWORD stencil) {
    const RECT viewport = ViewportRect();
    std::vector<RECT> clipped;
    // No rectangles means the whole viewport. This differs from rectangles that all fall outside
    // the viewport: those leave the list empty, and then nothing is cleared.
    if (count == 0) {
        clipped.push_back(viewport);
    }
    for (DWORD i = 0; i < count; ++i) {
        RECT r;
        if (Intersect(rects[i], viewport, r)) {
            clipped.push_back(r);
        }
    }
    if (clipped.empty() || flags == 0) {
        return S_OK;
    }
    if (m_pBackend) {
        // The backend gets rectangles already cut to the viewport, and the surface's memory is
        // left untouched. That memory becomes current at the next ReadBackSurface.
        m_pBackend->Clear(*this, DWORD(clipped.size()), clipped.data(), flags, color, z, stencil);
        return S_OK;
    }
    CSurface* target = m_State.renderTargetSurface;
    CSurface* depth = m_State.depthStencil;
    // Reorders a D3DCOLOR, which holds alpha in the top byte, into R, G, B, A: 0xFF336699 becomes
    // 33, 66, 99, FF.
    const uint8_t rgba[4] = {uint8_t(color >> 16), uint8_t(color >> 8), uint8_t(color), uint8_t(color >> 24)};
    for (const RECT& r : clipped) {
        if ((flags & D3DCLEAR_TARGET) && target && target->Format().convertible) {
            const UINT bpp = target->Format().blockBytes;
            uint8_t pixel[4] = {};
            WritePixel(target->Desc().Format, rgba, pixel);
            // Limited to the surface's own height and width. The lower bound needs no clamp, since
            // the rectangles are cut to a viewport whose corner is unsigned.
            for (int32_t y = r.top; y < std::min<int32_t>(r.bottom, target->Desc().Height); ++y) {
                uint8_t* row = target->Bits() + size_t(y) * target->Pitch();
                for (int32_t x = r.left; x < std::min<int32_t>(r.right, target->Desc().Width); ++x) {
                    std::memcpy(row + size_t(x) * bpp, pixel, bpp);
                }
            }
        }
        if ((flags & (D3DCLEAR_ZBUFFER | D3DCLEAR_STENCIL)) && depth) {
            const UINT bpp = depth->Format().blockBytes;
            // The depth surface is limited separately because it may be smaller than the render
            // target: SetDepthStencilSurface does not compare their sizes, and the viewport
            // follows the target.
            for (int32_t y = r.top; y < std::min<int32_t>(r.bottom, depth->Desc().Height); ++y) {
                uint8_t* row = depth->Bits() + size_t(y) * depth->Pitch();
                for (int32_t x = r.left; x < std::min<int32_t>(r.right, depth->Desc().Width); ++x) {
                    // The two flags select which part of the pixel is written, so in a combined
                    // format clearing depth alone can leave the stencil bits as they were, and the
                    // reverse.
                    WriteDepth(depth->Desc().Format, z, stencil, flags & D3DCLEAR_ZBUFFER, flags & D3DCLEAR_STENCIL,
                               row + size_t(x) * bpp);
                }
            }
        }
    }
    return S_OK;
}

// Accepted only for a device whose back buffer was created lockable; otherwise the stored mode
// stays unchanged.
HRESULT CDevice::SetDialogBoxMode(BOOL enable) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (m_Presentation.Flags & D3DPRESENTFLAG_LOCKABLE_BACKBUFFER) {
        m_DialogBoxMode = enable != 0;
        hr = S_OK;
    }
    return Recorded("SetDialogBoxMode", this, hr, [&](CArgs& a) { a << enable; });
}

HRESULT CDevice::EvictManagedResources() {
    return Recorded("EvictManagedResources", this, S_OK, [](CArgs&) {});
}

// ---- Surfaces.

HRESULT CDevice::GetRenderTarget(DWORD index, IDirect3DSurface9** surface) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (index == 0 && surface && m_State.renderTargetSurface) {
        m_State.renderTargetSurface->AddRef();
        *surface = m_State.renderTargetSurface;
        hr = S_OK;
    }
    return Recorded("GetRenderTarget", this, hr, [&](CArgs& a) { a << index; });
}

HRESULT CDevice::SetRenderTarget(DWORD index, IDirect3DSurface9* surface) {
    HRESULT hr = D3DERR_INVALIDCALL;
    CSurface* s = SurfaceOf(surface);
    // The surface must be a render target whose owner belongs to this very device. Null is
    // refused, so target 0 cannot be unbound from here.
    if (index == 0 && s && s->IsRenderTarget() && s->RefOwner()->Device() == this) {
        CLayerObject* old = m_State.renderTargetSurface ? m_State.renderTargetSurface->RefOwner() : nullptr;
        // The new reference is taken before the old one is dropped. When the same surface is set
        // again, the opposite order could destroy it in between.
        s->RefOwner()->AddInternalRef();
        m_State.renderTargetSurface = s;
        if (old) {
            old->DropInternalRef();
        }
        // Setting a target resets the viewport to its full size, even if the same surface is set
        // again. An application wanting a smaller viewport must set it after the target. This also
        // keeps the viewport inside the target, as SetViewport requires.
        m_State.viewport = D3DVIEWPORT9{0, 0, s->Desc().Width, s->Desc().Height, 0.0f, 1.0f};
        hr = S_OK;
    }
    return Recorded("SetRenderTarget", this, hr, [&](CArgs& a) { a << index << surface; });
}

HRESULT CDevice::GetDepthStencilSurface(IDirect3DSurface9** surface) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (surface && m_State.depthStencil) {
        m_State.depthStencil->AddRef();
        *surface = m_State.depthStencil;
        hr = S_OK;
    }
    return Recorded("GetDepthStencilSurface", this, hr, [](CArgs&) {});
}

HRESULT CDevice::SetDepthStencilSurface(IDirect3DSurface9* surface) {
    HRESULT hr = D3DERR_INVALIDCALL;
    CSurface* s = SurfaceOf(surface);
    // Unlike a render target, null is allowed here and unbinds the depth surface, after which
    // Clear refuses the depth and stencil flags.
    if (!s || (s->IsDepthStencil() && s->RefOwner()->Device() == this)) {
        CLayerObject* old = m_State.depthStencil ? m_State.depthStencil->RefOwner() : nullptr;
        if (s) {
            s->RefOwner()->AddInternalRef();
        }
        m_State.depthStencil = s;
        if (old) {
            old->DropInternalRef();
        }
        hr = S_OK;
    }
    return Recorded("SetDepthStencilSurface", this, hr, [&](CArgs& a) { a << surface; });
}

// Copies a render target into a system-memory surface of the same size and format, without
// conversion or scaling. A lost device still returns S_OK for valid arguments, but the destination
// keeps its old content.
HRESULT CDevice::GetRenderTargetData(IDirect3DSurface9* renderTarget, IDirect3DSurface9* destination) {
    HRESULT hr = D3DERR_INVALIDCALL;
    CSurface* src = SurfaceOf(renderTarget);
    CSurface* dst = SurfaceOf(destination);
    // A multisampled target is resolved with StretchRect first, as the device requires.
    if (src && dst && src != dst && src->IsRenderTarget() && src->Desc().MultiSampleType == D3DMULTISAMPLE_NONE &&
        dst->Desc().Pool == D3DPOOL_SYSTEMMEM && src->Desc().Width == dst->Desc().Width &&
        src->Desc().Height == dst->Desc().Height && src->Desc().Format == dst->Desc().Format && !dst->IsLocked()) {
        if (!IsLost()) {
            ReadBackSurface(*src);
            // The two surfaces may have different pitches, so rows are copied one by one. RowBytes
            // and RowCount follow the format, and padding at the row ends is not copied.
            const UINT row = RowBytes(src->Format(), src->Desc().Width);
            for (UINT y = 0; y < RowCount(src->Format(), src->Desc().Height); ++y) {
                std::memcpy(dst->Bits() + size_t(y) * dst->Pitch(), src->Bits() + size_t(y) * src->Pitch(), row);
            }
        }
        hr = S_OK;
    }
    return Recorded("GetRenderTargetData", this, hr, [&](CArgs& a) { a << renderTarget << destination; });
}

HRESULT CDevice::StretchRect(IDirect3DSurface9* source, const RECT* srcRect, IDirect3DSurface9* destination,
                             const RECT* dstRect, D3DTEXTUREFILTERTYPE filter) {
    HRESULT hr = D3DERR_INVALIDCALL;
    CSurface* src = SurfaceOf(source);
    CSurface* dst = SurfaceOf(destination);
    // The destination must be a render target and the source a default-pool colour surface other
    // than the destination. The filter test admits none, point and linear, which are the lowest
    // filter values.
    if (src && dst && src != dst && dst->IsRenderTarget() && src->Desc().Pool == D3DPOOL_DEFAULT &&
        !src->IsDepthStencil() && filter <= D3DTEXF_LINEAR) {
        const RECT s = srcRect ? *srcRect : RECT{0, 0, int32_t(src->Desc().Width), int32_t(src->Desc().Height)};
        const RECT d = dstRect ? *dstRect : RECT{0, 0, int32_t(dst->Desc().Width), int32_t(dst->Desc().Height)};
        const bool sameSize = s.right - s.left == d.right - d.left && s.bottom - s.top == d.bottom - d.top;
        const bool convertible = src->Format().convertible && dst->Format().convertible;
        const bool plain = src->Desc().Format == dst->Desc().Format && sameSize;
        if (Inside(s, src->Desc().Width, src->Desc().Height) && Inside(d, dst->Desc().Width, dst->Desc().Height) &&
            (convertible || plain) && !src->Format().compressed) {
            hr = S_OK;
            // The backend is asked first, and the core copies in memory only when there is none or
            // it returns false. A lost device does neither and still reports success.
            if (!IsLost() && !(m_pBackend && m_pBackend->StretchRect(*this, *src, s, *dst, d, filter))) {
                ReadBackSurface(*src);
                // The destination is read back as well because the copy may replace only part of
                // it. SurfaceChanged then announces the whole surface, so the pixels around the
                // rectangle must be current too.
                ReadBackSurface(*dst);
                // At equal sizes the sample positions fall exactly on texel centres, where linear
                // filtering gives the same result as the nearest texel, so the cheaper path is
                // used.
                CopyPixels(*src, s, *dst, d, filter == D3DTEXF_LINEAR && !sameSize);
                SurfaceChanged(*dst);
            }
        }
    }
    return Recorded("StretchRect", this, hr,
                    [&](CArgs& a) { a << source << uint32_t(0) << destination << uint32_t(0) << filter; });
}

// ---- State.

HRESULT CDevice::SetRenderState(D3DRENDERSTATETYPE state, DWORD value) {
    HRESULT hr = D3DERR_INVALIDCALL;
    // The range test must come first, since it protects the table lookup. The value itself is not
    // checked; any DWORD is stored for a known state.
    if (state < D3DRS_MAX && g_States.valid[state]) {
        m_State.renderStates[state] = value;
        hr = S_OK;
    }
    return Recorded("SetRenderState", this, hr, [&](CArgs& a) { a << state << value; });
}

HRESULT CDevice::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value) {
    HRESULT hr = D3DERR_INVALIDCALL;
    // Only the range is checked here, unlike in SetRenderState, so a number in a gap of the
    // enumeration is stored too.
    if (stage < D3D_MAX_TEXTURE_STAGES && type >= D3DTSS_COLOROP && type < D3DTSS_MAX) {
        m_State.stageStates[stage][type] = value;
        hr = S_OK;
    }
    return Recorded("SetTextureStageState", this, hr, [&](CArgs& a) { a << stage << type << value; });
}

HRESULT CDevice::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (sampler < D3D_MAX_SAMPLERS && type >= D3DSAMP_ADDRESSU && type < D3DSAMP_MAX) {
        m_State.samplerStates[sampler][type] = value;
        hr = S_OK;
    }
    return Recorded("SetSamplerState", this, hr, [&](CArgs& a) { a << sampler << type << value; });
}

HRESULT CDevice::SetTexture(DWORD sampler, IDirect3DBaseTexture9* texture) {
    HRESULT hr = D3DERR_INVALIDCALL;
    CLayerObject* object = LayerObjectOf(texture);
    // A texture from another device is refused and the old binding stays. A null texture passes
    // the check, which is how a sampler is cleared.
    if (sampler < D3D_MAX_SAMPLERS && (!texture || (object && object->Device() == this))) {
        Rebind(m_State.textures[sampler], object);
        hr = S_OK;
    }
    return Recorded("SetTexture", this, hr, [&](CArgs& a) { a << sampler << texture; });
}

HRESULT CDevice::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DMATRIX* matrix) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (matrix && ValidTransform(type)) {
        if (type == D3DTS_VIEW) {
            m_State.view = *matrix;
        } else if (type == D3DTS_PROJECTION) {
            m_State.projection = *matrix;
        } else if (type >= D3DTS_WORLD) {
            m_State.world[type - D3DTS_WORLD] = *matrix;
        } else {
            m_State.texture[type - D3DTS_TEXTURE0] = *matrix;
        }
        hr = S_OK;
    }
    return Recorded("SetTransform", this, hr, [&](CArgs& a) {
        a << type << uint32_t(matrix != nullptr);
        if (matrix) a << *matrix;
    });
}

HRESULT CDevice::SetMaterial(const D3DMATERIAL9* material) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (material) {
        m_State.material = *material;
        hr = S_OK;
    }
    return Recorded("SetMaterial", this, hr, [&](CArgs& a) { a.Ptr(material); });
}

HRESULT CDevice::SetLight(DWORD index, const D3DLIGHT9* light) {
    HRESULT hr = D3DERR_INVALIDCALL;
    if (light) {
        const bool directed = light->Type == D3DLIGHT_SPOT || light->Type == D3DLIGHT_DIRECTIONAL;
        const D3DVECTOR& d = light->Direction;
        const bool validType = light->Type >= D3DLIGHT_POINT && light->Type <= D3DLIGHT_DIRECTIONAL;
        // The inner cone Theta may not be wider than the outer cone Phi, and Phi may not exceed
        // pi. Being written as what must hold, the test also refuses NaN angles.
        const bool validSpot = light->Type != D3DLIGHT_SPOT || (light->Phi >= 0 && light->Phi <= kPi &&
                                                                light->Theta >= 0 && light->Theta <= light->Phi);
        // Spot and directional lights need a direction other than zero, since a zero vector cannot
        // be normalised. For a point light the direction is ignored.
        if (validType && validSpot && light->Range >= 0 && !(directed && d.x == 0 && d.y == 0 && d.z == 0)) {
            // A new light starts disabled. If the index exists already, try_emplace leaves the
            // slot alone and only the light's values are replaced, so changing a light that is on
            // does not switch it off.
            auto [it, inserted] = m_State.lights.try_emplace(index, CLightSlot{*light, false});
            if (!inserted) {
                it->second.light = *light;
            }
            hr = S_OK;
        }
    }
    return Recorded("SetLight", this, hr, [&](CArgs& a) {
        a << index;
        a.Ptr(light);
    });
}

// Enabling can fail on the limit of active lights; disabling succeeds even for an index that has
// no light, and creates none.
HRESULT CDevice::LightEnable(DWORD index, BOOL enable) {
    HRESULT hr = S_OK;
    auto it = m_State.lights.find(index);
    if (enable) {
        size_t active = 0;
        for (const auto& [i, slot] : m_State.lights) {
            // The light itself is left out of the count, so enabling one that is already on works
            // at the limit. With a limit of 8 and eight lights on, repeating one of them counts 7
            // and passes, while a ninth counts 8 and is refused.
            active += (slot.enabled && i != index) ? 1 : 0;
        }
        if (active >= Caps().MaxActiveLights) {
            hr = D3DERR_INVALIDCALL;
        } else if (it == m_State.lights.end()) {
            // Enabling an index that SetLight has not filled creates a white directional light
            // shining along +z.
            D3DLIGHT9 light{};
            light.Type = D3DLIGHT_DIRECTIONAL;
            light.Diffuse = D3DCOLORVALUE{1, 1, 1, 0};
            light.Direction = D3DVECTOR{0, 0, 1};
            m_State.lights.emplace(index, CLightSlot{light, true});
        } else {
            it->second.enabled = true;
        }
    } else if (it != m_State.lights.end()) {
        it->second.enabled = false;
    }
    return Recorded("LightEnable", this, hr, [&](CArgs& a) { a << index << enable; });
}

HRESULT CDevice::SetClipPlane(DWORD index, const float* plane) {
    HRESULT hr = D3DERR_INVALIDCALL;
    // The profile may offer fewer planes, but more than six are not accepted whatever it reports.
    if (plane && index < std::min<DWORD>(Caps().MaxUserClipPlanes, 6)) {
        std::copy(plane, plane + 4, m_State.clipPlanes[index].begin());
        hr = S_OK;
    }
    return Recorded("SetClipPlane", this, hr, [&](CArgs& a) {
        a << index;
        for (int i = 0; plane && i < 4; ++i) {
            a << plane[i];
        }
    });
}

HRESULT CDevice::SetViewport(const D3DVIEWPORT9* viewport) {
    HRESULT hr = D3DERR_INVALIDCALL;
    const CSurface* target = m_State.renderTargetSurface;
    if (viewport && target && viewport->Width > 0 && viewport->Height > 0 &&
        uint64_t(viewport->X) + viewport->Width <= target->Desc().Width &&
        uint64_t(viewport->Y) + viewport->Height <= target->Desc().Height && viewport->MinZ >= 0.0f &&
        viewport->MinZ <= 1.0f && viewport->MaxZ >= 0.0f && viewport->MaxZ <= 1.0f) {
        m_State.viewport = *viewport;
        hr = S_OK;
    }
    return Recorded("SetViewport", this, hr, [&](CArgs& a) { a.Ptr(viewport); });
}

namespace {
// Copies count registers of four floats starting at register first, or none at all if the range
// does not fit. With limit 32, first 30 and count 3 the sum is 33, so registers 30 and 31 stay
// unchanged too. The limit must not exceed the size of the vector.
HRESULT SetConstants(std::vector<std::array<float, 4>>& registers, UINT limit, UINT first, const float* data,
                     UINT count) {
    if (!data || uint64_t(first) + count > limit) {
        return D3DERR_INVALIDCALL;
    }
    for (UINT i = 0; i < count; ++i) {
        std::copy(data + 4 * i, data + 4 * i + 4, registers[first + i].begin());
    }
    return S_OK;
}

// Writes the range and then the floats themselves into the record, so the call can be followed
// without the caller's memory. With null data only first and count are recorded.
HRESULT RecordConstants(const char* name, IDirect3DDevice9* device, HRESULT hr, UINT first, const float* data,
                        UINT count) {
    return Recorded(name, device, hr, [&](CArgs& a) {
        a << first << count;
        for (UINT i = 0; data && i < 4 * count; ++i) {
            a << data[i];
        }
    });
}
}  // namespace

HRESULT CDevice::SetVertexShaderConstantF(UINT first, const float* data, UINT count) {
    const HRESULT hr = SetConstants(m_State.vertexConstants, Caps().MaxVertexShaderConst, first, data, count);
    return RecordConstants("SetVertexShaderConstantF", this, hr, first, data, count);
}

HRESULT CDevice::SetPixelShaderConstantF(UINT first, const float* data, UINT count) {
    const DWORD ps = Caps().PixelShaderVersion & 0xFFFF;
    // Without pixel shader support the limit is 0, although the constructor still allocates one
    // register, so a call with a count above 0 is refused.
    const UINT limit = ps >= 0x200 ? 32 : ps >= 0x100 ? 8 : 0;
    const HRESULT hr = SetConstants(m_State.pixelConstants, limit, first, data, count);
    return RecordConstants("SetPixelShaderConstantF", this, hr, first, data, count);
}

// ---- Input and programs.

HRESULT CDevice::CreateVertexDeclaration(const D3DVERTEXELEMENT9* elements, IDirect3DVertexDeclaration9** decl) {
    HRESULT hr = D3DERR_INVALIDCALL;
    std::vector<D3DVERTEXELEMENT9> list;
    bool ended = false;
    bool valid = elements && decl;
    // Walks the elements up to the end marker and stops at the first invalid one. A list without a
    // marker within MAXD3DDECLLENGTH entries leaves ended false and is refused, which also bounds
    // the reading of the caller's array.
    for (UINT i = 0; valid && i < MAXD3DDECLLENGTH; ++i) {
        const D3DVERTEXELEMENT9& e = elements[i];
        if (e.Stream == 0xFF) {
            ended = true;
            break;
        }
        // Types after SHORT4, such as the normalised and half-float ones, are refused. So are
        // usages outside the two ranges below, for instance a pre-transformed position.
        const bool knownType = e.Type <= D3DDECLTYPE_SHORT4;
        const bool knownUsage =
            e.Usage <= D3DDECLUSAGE_BINORMAL || e.Usage == D3DDECLUSAGE_COLOR || e.Usage == D3DDECLUSAGE_FOG;
        valid = e.Stream < std::min<DWORD>(Caps().MaxStreams, 16) && knownType && knownUsage && e.Offset % 4 == 0 &&
                e.Method == D3DDECLMETHOD_DEFAULT;
        for (const D3DVERTEXELEMENT9& other : list) {
            // Two elements may not share both usage and usage index, because a shader input is
            // matched by that pair. Texture coordinates 0 and 1 can stand together, two of index 0
            // cannot.
            valid = valid && !(other.Usage == e.Usage && other.UsageIndex == e.UsageIndex);
        }
        list.push_back(e);
    }
    if (valid && ended) {
        *decl = new CVertexDeclaration(this, std::move(list));
        hr = S_OK;
    }
    return Recorded("CreateVertexDeclaration", this, hr, [&](CArgs& a) {
        for (const D3DVERTEXELEMENT9& e : list) {
            a << e;
        }
    });
}

HRESULT CDevice::SetVertexDeclaration(IDirect3DVertexDeclaration9* decl) {
    // Null unbinds the declaration, and ValidateDraw then refuses draws until another is set.
    Rebind(m_State.declaration, static_cast<CVertexDeclaration*>(decl));
    return Recorded("SetVertexDeclaration", this, S_OK, [&](CArgs& a) { a << decl; });
}

// A program object for a token stream of the kind (0xFFFE vertex, 0xFFFF pixel) within the profile's version.
template <class Shader, class Interface>
HRESULT CDevice::MakeShader(const char* kind, uint32_t versionKind, DWORD capsVersion, const DWORD* tokens,
                            Interface** out, size_t& length) {
    // The length is handed back even when the shader is refused further on, so that the creating
    // methods can record it. A null output pointer counts as length 0 and fails below.
    length = out ? TokenStreamLength(tokens, versionKind) : 0;
    // The high word of a version names the kind of shader and the low word its major and minor
    // number. Against capabilities of 0xFFFE0200, a stream starting with 0xFFFE0300 is refused
    // since 0x300 exceeds 0x200.
    if (!length || (capsVersion >> 16) != versionKind || (tokens[0] & 0xFFFF) > (capsVersion & 0xFFFF)) {
        return D3DERR_INVALIDCALL;
    }
    // Only what the translator knows is accepted, so every program object can be drawn with.
    sm2::CTranslation translation;
    if (!sm2::Translate(tokens, length, translation, nullptr)) {
        return D3DERR_INVALIDCALL;
    }
    *out = new Shader(kind, this, std::vector<DWORD>(tokens, tokens + length), std::move(translation));
    return S_OK;
}

HRESULT CDevice::CreateVertexShader(const DWORD* tokens, IDirect3DVertexShader9** shader) {
    size_t length = 0;
    const HRESULT hr =
        MakeShader<CVertexShader>("vertex shader", 0xFFFE, Caps().VertexShaderVersion, tokens, shader, length);
    return Recorded("CreateVertexShader", this, hr, [&](CArgs& a) { a << uint32_t(length); });
}

HRESULT CDevice::CreatePixelShader(const DWORD* tokens, IDirect3DPixelShader9** shader) {
    size_t length = 0;
    const HRESULT hr =
        MakeShader<CPixelShader>("pixel shader", 0xFFFF, Caps().PixelShaderVersion, tokens, shader, length);
    return Recorded("CreatePixelShader", this, hr, [&](CArgs& a) { a << uint32_t(length); });
}

HRESULT CDevice::SetVertexShader(IDirect3DVertexShader9* shader) {
    Rebind(m_State.vertexShader, static_cast<CVertexShader*>(shader));
    return Recorded("SetVertexShader", this, S_OK, [&](CArgs& a) { a << shader; });
}

HRESULT CDevice::SetPixelShader(IDirect3DPixelShader9* shader) {
    Rebind(m_State.pixelShader, static_cast<CPixelShader*>(shader));
    return Recorded("SetPixelShader", this, S_OK, [&](CArgs& a) { a << shader; });
}

HRESULT CDevice::SetStreamSource(UINT stream, IDirect3DVertexBuffer9* buffer, UINT offset, UINT stride) {
    HRESULT hr = D3DERR_INVALIDCALL;
    auto* vb = static_cast<CVertexBuffer*>(buffer);
    // The stride is checked even for a null buffer. An offset equal to the buffer's length is
    // accepted here, as whether the vertices fit is decided per draw in CheckStreams.
    if (stream < std::min<DWORD>(Caps().MaxStreams, 16) && stride <= Caps().MaxStreamStride &&
        (!vb || (vb->Device() == this && offset <= vb->Length()))) {
        CStreamBinding& b = m_State.streams[stream];
        Rebind(b.buffer, vb);
        // Unbinding also zeroes offset and stride, whatever the caller passed.
        b.offset = vb ? offset : 0;
        b.stride = vb ? stride : 0;
        hr = S_OK;
    }
    return Recorded("SetStreamSource", this, hr, [&](CArgs& a) { a << stream << buffer << offset << stride; });
}

HRESULT CDevice::SetIndices(IDirect3DIndexBuffer9* buffer) {
    Rebind(m_State.indices, static_cast<CIndexBuffer*>(buffer));
    return Recorded("SetIndices", this, S_OK, [&](CArgs& a) { a << buffer; });
}

// ---- Draws.

HRESULT CDevice::ValidateDraw(D3DPRIMITIVETYPE type, UINT primitiveCount, UINT& elementCount) const {
    if (!m_InScene || !m_State.declaration || primitiveCount == 0 || primitiveCount > Caps().MaxPrimitiveCount) {
        return D3DERR_INVALIDCALL;
    }
    const uint64_t n = primitiveCount;
    uint64_t count;
    switch (type) {
        case D3DPT_POINTLIST:
            count = n;
            break;
        case D3DPT_LINELIST:
            count = 2 * n;
            break;
        case D3DPT_LINESTRIP:
            count = n + 1;
            break;
        case D3DPT_TRIANGLELIST:
            count = 3 * n;
            break;
        case D3DPT_TRIANGLESTRIP:
        case D3DPT_TRIANGLEFAN:
            count = n + 2;
            break;
        default:
            return D3DERR_INVALIDCALL;
    }
    elementCount = UINT(count);
    return S_OK;
}

// Checks that the vertex range fits the buffers of the streams the declaration uses; other bound
// streams are ignored. The caller must have made sure that a declaration is set.
HRESULT CDevice::CheckStreams(uint64_t firstVertex, uint64_t vertexCount) const {
    const CVertexDeclaration& decl = *m_State.declaration;
    // Visits the set bits from lowest to highest: mask & (mask - 1) clears the lowest one. For
    // mask 0b101 the streams are 0 and then 2.
    for (uint32_t mask = decl.StreamMask(); mask; mask &= mask - 1) {
        const uint32_t stream = uint32_t(std::countr_zero(mask));
        const CStreamBinding& b = m_State.streams[stream];
        if (!b.buffer) {
            return D3DERR_INVALIDCALL;
        }
        // The last vertex needs only the bytes its elements cover, not a full stride. Four
        // vertices with stride 32 and extent 24 at offset 0 end at 3 * 32 + 24 = 120, so a buffer
        // of 120 bytes is enough. The sum is meaningless for a count of 0, hence the test below.
        const uint64_t last = b.offset + (firstVertex + vertexCount - 1) * b.stride + decl.StreamExtent(stream);
        if (vertexCount > 0 && last > b.buffer->Length()) {
            return D3DERR_INVALIDCALL;
        }
    }
    return S_OK;
}

// The drawing backend reads vertices through the indices: each index must stay inside every bound stream.
HRESULT CDevice::CheckIndices(INT baseVertex, UINT startIndex, UINT count) const {
    const CIndexBuffer& ib = *m_State.indices;
    // The caller must already have checked that startIndex + count lies within the index buffer,
    // since the loops below read without a bound of their own.
    const uint8_t* bits = ib.Bits() + size_t(startIndex) * ib.IndexSize();
    uint32_t highest = 0;
    if (ib.IndexSize() == 2) {
        for (UINT i = 0; i < count; ++i) {
            uint16_t v;
            std::memcpy(&v, bits + 2 * i, 2);
            highest = std::max<uint32_t>(highest, v);
        }
    } else {
        for (UINT i = 0; i < count; ++i) {
            uint32_t v;
            std::memcpy(&v, bits + 4 * i, 4);
            highest = std::max(highest, v);
        }
    }
    // Finding the highest index is enough for the upper end, as the byte position grows with the
    // index. It is checked as a range of one vertex: with base 100 and indices 0, 5 and 2, vertex
    // 105 must fit.
    return CheckStreams(uint64_t(int64_t(baseVertex) + highest), 1);
}

// The checks are done by the callers. Without a backend a valid draw still succeeds and simply
// leaves the surfaces unchanged.
HRESULT CDevice::Draw(const CDrawCall& call) {
    if (!IsLost() && m_pBackend) {
        m_pBackend->Draw(*this, call);
    }
    return S_OK;
}

HRESULT CDevice::DrawIndexedPrimitive(D3DPRIMITIVETYPE type, INT baseVertex, UINT minIndex, UINT numVertices,
                                      UINT startIndex, UINT primitiveCount) {
    UINT count = 0;
    // A lost device takes every draw and does nothing, whether or not a scene is open.
    const bool lost = IsLost();
    HRESULT hr = lost ? S_OK : ValidateDraw(type, primitiveCount, count);
    if (hr == S_OK && !lost) {
        const CIndexBuffer* ib = m_State.indices;
        const int64_t first = int64_t(baseVertex) + minIndex;
        // Length divided by index size is the number of indices held. A 200-byte buffer of 16-bit
        // indices has 100, so starting at 90 with four listed triangles needs 102 and is refused.
        // The first vertex is computed signed, since a negative baseVertex is valid as long as
        // minIndex makes up for it.
        if (!ib || uint64_t(startIndex) + count > ib->Length() / ib->IndexSize() || first < 0 || numVertices == 0) {
            hr = D3DERR_INVALIDCALL;
        } else {
            // Checks the vertex range the caller declares. The indices themselves are checked
            // separately, because they may point outside that range.
            hr = CheckStreams(uint64_t(first), numVertices);
        }
        // Scanning the indices costs time on each draw, so it is done only when a backend will
        // read through them.
        if (hr == S_OK && m_pBackend) {
            hr = CheckIndices(baseVertex, startIndex, count);
        }
        if (hr == S_OK) {
            hr = Draw(CDrawCall{type, true, baseVertex, minIndex, numVertices, startIndex, primitiveCount, count});
        }
    }
    return Recorded("DrawIndexedPrimitive", this, hr, [&](CArgs& a) {
        a << type << baseVertex << minIndex << numVertices << startIndex << primitiveCount;
    });
}

HRESULT CDevice::DrawPrimitive(D3DPRIMITIVETYPE type, UINT startVertex, UINT primitiveCount) {
    UINT count = 0;
    const bool lost = IsLost();
    HRESULT hr = lost ? S_OK : ValidateDraw(type, primitiveCount, count);
    if (hr == S_OK && !lost) {
        // Without indices the element count is also the number of vertices, starting at
        // startVertex.
        hr = CheckStreams(startVertex, count);
        if (hr == S_OK) {
            // For a non-indexed draw the field that otherwise carries the first index carries the
            // first vertex, and base vertex and minimum index are 0.
            hr = Draw(CDrawCall{type, false, 0, 0, count, startVertex, primitiveCount, count});
        }
    }
    return Recorded("DrawPrimitive", this, hr, [&](CArgs& a) { a << type << startVertex << primitiveCount; });
}

// ---- Controls that read the device.

DWORD GetRenderStateValue(IDirect3DDevice9* device, D3DRENDERSTATETYPE state) {
    return state < D3DRS_MAX ? DeviceOf(device)->State().renderStates[state] : 0;
}

DWORD GetTextureStageStateValue(IDirect3DDevice9* device, DWORD stage, D3DTEXTURESTAGESTATETYPE type) {
    return stage < D3D_MAX_TEXTURE_STAGES && type < D3DTSS_MAX ? DeviceOf(device)->State().stageStates[stage][type] : 0;
}

DWORD GetSamplerStateValue(IDirect3DDevice9* device, DWORD sampler, D3DSAMPLERSTATETYPE type) {
    return sampler < D3D_MAX_SAMPLERS && type < D3DSAMP_MAX ? DeviceOf(device)->State().samplerStates[sampler][type]
                                                            : 0;
}

// Returns false and leaves the output untouched for a null matrix or an unknown type. The
// selection below must match the slots used by SetTransform.
bool GetTransformValue(IDirect3DDevice9* device, D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix) {
    const CDeviceState& s = DeviceOf(device)->State();
    if (!matrix || !ValidTransform(type)) {
        return false;
    }
    *matrix = type == D3DTS_VIEW         ? s.view
              : type == D3DTS_PROJECTION ? s.projection
              : type >= D3DTS_WORLD      ? s.world[type - D3DTS_WORLD]
                                         : s.texture[type - D3DTS_TEXTURE0];
    return true;
}

D3DVIEWPORT9 GetViewportValue(IDirect3DDevice9* device) {
    return DeviceOf(device)->State().viewport;
}

uint64_t VideoMemoryInUse(IDirect3DDevice9* device) {
    return DeviceOf(device)->VideoMemoryInUse();
}

void LoseDevice(IDirect3DDevice9* device) {
    DeviceOf(device)->Lose();
}
void RestoreFocus(IDirect3DDevice9* device) {
    DeviceOf(device)->RestoreFocus();
}

}  // namespace d3d9layer
