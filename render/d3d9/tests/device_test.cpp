// The device on the core: creation and its failures, the call record, state and its limits, lifetimes and the leak
// report, device loss, programs, declarations and draw validation.
#include "core/device.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "layer_fixture.h"

namespace {

using d3d9layer::CallRecord;
using d3d9layer::FloatBits;

// Drives the device through its public interface and compares return codes, the call record and
// the stored state with what is expected. Most tests take a device from the fixture's Device(),
// try a value at the edge of a limit and one just past it, and then look at what was kept.
// Reference counts returned by Release are part of the checks, since objects bound to the device
// live on after their last outside reference. DrawTest adds buffers small enough that one element
// too many is refused.
TEST_F(CLayerTest, CreateDeviceFailsTheFirstKTimes) {
    HWND window = m_Window = d3d9layer::CreateWindow(320, 200);
    CallRecord().SetEnabled(true);
    d3d9layer::FailCalls("CreateDevice", 2, D3DERR_NOTAVAILABLE);
    IDirect3DDevice9* device = nullptr;
    for (int attempt = 0; attempt < 3; ++attempt) {
        D3DPRESENT_PARAMETERS pp = Windowed(window);
        pp.BackBufferWidth = pp.BackBufferHeight = 0;
        pp.BackBufferFormat = D3DFMT_UNKNOWN;
        const HRESULT hr = Factory()->CreateDevice(
            0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE, &pp, &device);
        EXPECT_EQ(hr, attempt < 2 ? D3DERR_NOTAVAILABLE : S_OK) << attempt;
        if (hr == S_OK) {
            // A windowed zero size takes the client area, UNKNOWN the desktop format; both written back.
            EXPECT_EQ(pp.BackBufferWidth, 320u);
            EXPECT_EQ(pp.BackBufferHeight, 200u);
            EXPECT_EQ(pp.BackBufferFormat, D3DFMT_X8R8G8B8);
            EXPECT_EQ(pp.BackBufferCount, 1u);
        }
    }
    // Failed attempts are recorded too, so two refusals and one success make three.
    EXPECT_EQ(CallRecord().Count("CreateDevice"), 3u);
    // 0x42 is hardware vertex processing (0x40) together with FPU preserve (0x02).
    EXPECT_EQ(CallRecord().Count("CreateDevice", {0, D3DDEVTYPE_HAL, 1, 0x42}), 3u);
    m_pDevice = device;
}

TEST_F(CLayerTest, CreateDeviceChecksItsArguments) {
    m_Window = d3d9layer::CreateWindow(64, 64);
    struct Case {
        const char* what;
        // A plain function pointer is enough because none of the edits captures anything. Each
        // edit may change the parameters, the flags or both.
        void (*edit)(D3DPRESENT_PARAMETERS&, DWORD&);
        HRESULT expected;
    };
    const Case cases[] = {
        {"plain", [](D3DPRESENT_PARAMETERS&, DWORD&) {}, S_OK},
        {"full screen mode of the list",
         [](D3DPRESENT_PARAMETERS& pp, DWORD&) {
             pp.Windowed = FALSE, pp.BackBufferWidth = 640, pp.BackBufferHeight = 480;
         },
         S_OK},
        {"full screen, no such mode",
         [](D3DPRESENT_PARAMETERS& pp, DWORD&) {
             // A window may have any size, but full screen needs a mode from the adapter's list.
             pp.Windowed = FALSE, pp.BackBufferWidth = 123, pp.BackBufferHeight = 45;
         },
         D3DERR_INVALIDCALL},
        {"full screen refresh 75",
         [](D3DPRESENT_PARAMETERS& pp, DWORD&) {
             pp.Windowed = FALSE, pp.BackBufferWidth = 640, pp.BackBufferHeight = 480;
             // The same size passed above without a rate, so the refusal comes from the 75 Hz.
             pp.FullScreen_RefreshRateInHz = 75;
         },
         D3DERR_INVALIDCALL},
        {"copy with two back buffers",
         [](D3DPRESENT_PARAMETERS& pp, DWORD&) { pp.SwapEffect = D3DSWAPEFFECT_COPY, pp.BackBufferCount = 2; },
         D3DERR_INVALIDCALL},
        {"copy with one", [](D3DPRESENT_PARAMETERS& pp, DWORD&) { pp.SwapEffect = D3DSWAPEFFECT_COPY; }, S_OK},
        {"multisampled lockable",
         [](D3DPRESENT_PARAMETERS& pp, DWORD&) { pp.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES; }, D3DERR_INVALIDCALL},
        {"multisampled",
         [](D3DPRESENT_PARAMETERS& pp, DWORD&) { pp.MultiSampleType = D3DMULTISAMPLE_4_SAMPLES, pp.Flags = 0; }, S_OK},
        {"16 samples",
         [](D3DPRESENT_PARAMETERS& pp, DWORD&) { pp.MultiSampleType = D3DMULTISAMPLE_16_SAMPLES, pp.Flags = 0; },
         D3DERR_INVALIDCALL},
        {"depth format not a depth format",
         [](D3DPRESENT_PARAMETERS& pp, DWORD&) { pp.AutoDepthStencilFormat = D3DFMT_A8R8G8B8; }, D3DERR_INVALIDCALL},
        {"pure device without the cap", [](D3DPRESENT_PARAMETERS&, DWORD& flags) { flags |= D3DCREATE_PUREDEVICE; },
         D3DERR_NOTAVAILABLE},
        {"two processing flags",
         [](D3DPRESENT_PARAMETERS&, DWORD& flags) { flags |= D3DCREATE_SOFTWARE_VERTEXPROCESSING; },
         D3DERR_INVALIDCALL},
        {"software processing",
         [](D3DPRESENT_PARAMETERS&, DWORD& flags) { flags = D3DCREATE_SOFTWARE_VERTEXPROCESSING; }, S_OK},
    };
    for (const Case& c : cases) {
        // Parameters and flags are built anew for each case, so an edit, or a value written back
        // by CreateDevice, cannot leak into the next one.
        D3DPRESENT_PARAMETERS pp = Windowed(m_Window);
        DWORD flags = D3DCREATE_HARDWARE_VERTEXPROCESSING;
        c.edit(pp, flags);
        IDirect3DDevice9* device = nullptr;
        EXPECT_EQ(Factory()->CreateDevice(0, D3DDEVTYPE_HAL, m_Window, flags, &pp, &device), c.expected) << c.what;
        // Cases that are refused leave the pointer null. For the others a count of 0 shows that
        // nothing else holds a reference to the new device.
        if (device) {
            EXPECT_EQ(device->Release(), 0u);
        }
    }
    // With no window in either place there is nothing to present to, so creation is refused even
    // though the rest is valid.
    D3DPRESENT_PARAMETERS pp = Windowed(nullptr);
    IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(Factory()->CreateDevice(0, D3DDEVTYPE_HAL, nullptr, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_INVALIDCALL);
    // Adapter 0 is the one the other cases use; number 1 is out of range.
    EXPECT_EQ(Factory()->CreateDevice(1, D3DDEVTYPE_HAL, m_Window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_INVALIDCALL);
}

TEST_F(CLayerTest, HardwareProcessingNeedsTheCap) {
    d3d9layer::CapabilityProfile p;
    // The profile starts from dx7 and replaces DevCaps with 0, which takes away the hardware
    // processing bit.
    ASSERT_TRUE(d3d9layer::ParseProfile(R"("P" { "Base" "dx7" "Caps" { "DevCaps" "0" } })", p, nullptr));
    m_Window = d3d9layer::CreateWindow(16, 16);
    D3DPRESENT_PARAMETERS pp = Windowed(m_Window);
    IDirect3DDevice9* device = nullptr;
    EXPECT_EQ(Factory(&p)->CreateDevice(0, D3DDEVTYPE_HAL, m_Window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device),
              D3DERR_NOTAVAILABLE);
    // Software processing does not depend on that bit, and the refused attempt has left the window
    // usable.
    EXPECT_EQ(Factory()->CreateDevice(0, D3DDEVTYPE_HAL, m_Window, D3DCREATE_SOFTWARE_VERTEXPROCESSING, &pp, &device),
              S_OK);
    m_pDevice = device;
}

TEST_F(CLayerTest, CallRecordFiltersByNameAndArguments) {
    IDirect3DDevice9* d = Device();
    d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFF0000);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFF00FF00);
    // Render states are DWORDs, so a float travels as its bit pattern: 2.5f is 0x40200000.
    d->SetRenderState(D3DRS_POINTSIZE, FloatBits(2.5f));
    d->SetRenderState(D3DRENDERSTATETYPE(3), 1);  // no such state
    EXPECT_EQ(CallRecord().Count("SetRenderState", {D3DRS_TEXTUREFACTOR, 0xFFFF0000}), 1u);
    // The arguments given are matched from the front, so naming the state alone finds both of its
    // values.
    EXPECT_EQ(CallRecord().Count("SetRenderState", {D3DRS_TEXTUREFACTOR}), 2u);
    EXPECT_EQ(CallRecord().Count("SetRenderState", {D3DRS_POINTSIZE, FloatBits(2.5f)}), 1u);
    // The refused call counts as well: four accepted and one refused.
    EXPECT_EQ(CallRecord().Count("SetRenderState"), 5u);
    const auto refused = CallRecord().Find("SetRenderState", {3});
    // An ASSERT, since the next lines index the result and must not run on an empty one.
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0]->result, D3DERR_INVALIDCALL);
    EXPECT_EQ(refused[0]->object, d3d9layer::ObjectSerial(d));
    // 0x3c is 60, the number of D3DRS_TEXTUREFACTOR. The 34 characters end at the equals sign, so
    // the result text after it is left out of the comparison.
    EXPECT_EQ(CallRecord().Format({"SetRenderState"}).substr(0, 34), "SetRenderState(0x3c, 0xffff0000) =");
    // The device keeps the last value of every state; recording off gathers nothing.
    EXPECT_EQ(d3d9layer::GetRenderStateValue(d, D3DRS_TEXTUREFACTOR), 0xFF00FF00u);
    CallRecord().SetEnabled(false);
    // The call still goes through to the device; the count below stays at the earlier five.
    d->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFF0000);
    EXPECT_EQ(CallRecord().Count("SetRenderState"), 5u);
}

TEST_F(CLayerTest, StateStartsAtTheDefaultsAndRefusesOutOfRange) {
    IDirect3DDevice9* d = Device();
    EXPECT_EQ(d3d9layer::GetRenderStateValue(d, D3DRS_ZENABLE), DWORD(D3DZB_TRUE));
    EXPECT_EQ(d3d9layer::GetRenderStateValue(d, D3DRS_CULLMODE), DWORD(D3DCULL_CCW));
    EXPECT_EQ(d3d9layer::GetRenderStateValue(d, D3DRS_LIGHTING), DWORD(TRUE));
    // Float states are compared by their bits; 1.0f is 0x3F800000.
    EXPECT_EQ(d3d9layer::GetRenderStateValue(d, D3DRS_FOGEND), FloatBits(1.0f));
    EXPECT_EQ(d3d9layer::GetRenderStateValue(d, D3DRS_COLORWRITEENABLE), 0xFu);
    EXPECT_EQ(d3d9layer::GetTextureStageStateValue(d, 0, D3DTSS_COLOROP), DWORD(D3DTOP_MODULATE));
    // Stage 0 starts out modulating while the later stages are off, so an untouched device uses a
    // single stage.
    EXPECT_EQ(d3d9layer::GetTextureStageStateValue(d, 1, D3DTSS_COLOROP), DWORD(D3DTOP_DISABLE));
    // Each stage reads the coordinate set of its own number by default.
    EXPECT_EQ(d3d9layer::GetTextureStageStateValue(d, 3, D3DTSS_TEXCOORDINDEX), 3u);
    EXPECT_EQ(d3d9layer::GetSamplerStateValue(d, 5, D3DSAMP_ADDRESSU), DWORD(D3DTADDRESS_WRAP));
    const D3DVIEWPORT9 vp = d3d9layer::GetViewportValue(d);
    EXPECT_EQ(vp.Width, 64u);
    EXPECT_EQ(vp.Height, 32u);

    const float plane[4] = {1, 2, 3, 4};
    const D3DMATRIX m{};
    struct Case {
        const char* what;
        HRESULT result;
        HRESULT expected;
    };
    // The calls run while this array is being filled, from top to bottom; the loop below merely
    // compares their results. Most come in pairs, the last index accepted and the first refused.
    // D3DRS_BLENDOPALPHA is 209, the highest render state.
    const Case cases[] = {
        {"render state 209", d->SetRenderState(D3DRS_BLENDOPALPHA, D3DBLENDOP_MAX), S_OK},
        {"render state 210", d->SetRenderState(D3DRENDERSTATETYPE(210), 0), D3DERR_INVALIDCALL},
        {"stage 7", d->SetTextureStageState(7, D3DTSS_COLOROP, D3DTOP_ADD), S_OK},
        {"stage 8", d->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD), D3DERR_INVALIDCALL},
        {"stage type 0", d->SetTextureStageState(0, D3DTEXTURESTAGESTATETYPE(0), 0), D3DERR_INVALIDCALL},
        {"sampler 15", d->SetSamplerState(15, D3DSAMP_SRGBTEXTURE, 1), S_OK},
        {"sampler 16", d->SetSamplerState(16, D3DSAMP_SRGBTEXTURE, 1), D3DERR_INVALIDCALL},
        {"texture on sampler 16", d->SetTexture(16, nullptr), D3DERR_INVALIDCALL},
        {"world 255", d->SetTransform(D3DTS_WORLDMATRIX(255), &m), S_OK},
        {"world 256", d->SetTransform(D3DTS_WORLDMATRIX(256), &m), D3DERR_INVALIDCALL},
        {"transform 4", d->SetTransform(D3DTRANSFORMSTATETYPE(4), &m), D3DERR_INVALIDCALL},
        {"clip plane 5", d->SetClipPlane(5, plane), S_OK},
        {"clip plane 6", d->SetClipPlane(6, plane), D3DERR_INVALIDCALL},
        {"vertex constants without programs", d->SetVertexShaderConstantF(0, plane, 1), D3DERR_INVALIDCALL},
        {"pixel constants without programs", d->SetPixelShaderConstantF(0, plane, 1), D3DERR_INVALIDCALL},
        {"stream 16", d->SetStreamSource(16, nullptr, 0, 0), D3DERR_INVALIDCALL},
        {"stride 256", d->SetStreamSource(0, nullptr, 0, 256), D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << c.what;
    }
    // A return of S_OK alone would not show that the value was stored, nor that the refused stage
    // 8 left its neighbour alone.
    EXPECT_EQ(d3d9layer::GetTextureStageStateValue(d, 7, D3DTSS_COLOROP), DWORD(D3DTOP_ADD));
}

TEST_F(CLayerTest, ViewportStaysInsideTheTarget) {
    IDirect3DDevice9* d = Device(64, 32);
    // Fits exactly: 8 + 56 = 64 and 4 + 28 = 32. One more column would reach 65.
    D3DVIEWPORT9 vp{8, 4, 56, 28, 0.25f, 0.75f};
    EXPECT_EQ(d->SetViewport(&vp), S_OK);
    vp.Width = 57;
    EXPECT_EQ(d->SetViewport(&vp), D3DERR_INVALIDCALL);
    // The size is right this time, so the refusal comes from the depth range, which may not go
    // above 1.
    vp = D3DVIEWPORT9{0, 0, 64, 32, 0.0f, 1.5f};
    EXPECT_EQ(d->SetViewport(&vp), D3DERR_INVALIDCALL);
    // Neither refused call changed the viewport that was set first.
    EXPECT_EQ(d3d9layer::GetViewportValue(d).X, 8u);

    // A new render target resets the viewport to its size.
    IDirect3DSurface9* target = nullptr;
    ASSERT_EQ(d->CreateRenderTarget(16, 8, D3DFMT_A8R8G8B8, D3DMULTISAMPLE_NONE, 0, TRUE, &target, nullptr), S_OK);
    ASSERT_EQ(d->SetRenderTarget(0, target), S_OK);
    EXPECT_EQ(d3d9layer::GetViewportValue(d).Width, 16u);
    EXPECT_EQ(d3d9layer::GetViewportValue(d).X, 0u);
    // The second target index is refused, and so is taking away the first target: something has to
    // be bound at index 0.
    EXPECT_EQ(d->SetRenderTarget(1, target), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetRenderTarget(0, nullptr), D3DERR_INVALIDCALL);
    target->Release();  // still bound: alive
    IDirect3DSurface9* current = nullptr;
    // GetRenderTarget hands out a new reference, which the last line of the test gives back.
    ASSERT_EQ(d->GetRenderTarget(0, &current), S_OK);
    EXPECT_EQ(current, target);
    D3DSURFACE_DESC desc{};
    EXPECT_EQ(current->GetDesc(&desc), S_OK);
    EXPECT_EQ(desc.Width, 16u);
    // The count is 0 although the surface is still bound; the device's own hold does not show in
    // the number.
    EXPECT_EQ(current->Release(), 0u);
}

TEST_F(CLayerTest, LightsAndTheirLimits) {
    IDirect3DDevice9* d = Device();
    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_SPOT;
    light.Direction = D3DVECTOR{0, 0, -1};
    light.Range = 10;
    light.Phi = 1.0f;
    light.Theta = 0.5f;
    EXPECT_EQ(d->SetLight(0, &light), S_OK);
    // Every bad light starts again as a copy of the valid one and breaks one rule, so each refusal
    // has a single cause. Index 1 is used so that the good light 0 stays as it was.
    D3DLIGHT9 bad = light;
    // The inner cone angle may not exceed the outer one: 1.5 against 1.0.
    bad.Theta = 1.5f;
    EXPECT_EQ(d->SetLight(1, &bad), D3DERR_INVALIDCALL);
    // Phi may not exceed pi, and 3.5 does. Theta is kept small so that the rule on the inner cone
    // is not the one that fails.
    bad = light, bad.Phi = 3.5f, bad.Theta = 0.1f;
    EXPECT_EQ(d->SetLight(1, &bad), D3DERR_INVALIDCALL);
    // A spot light without a direction has no cone.
    bad = light, bad.Direction = D3DVECTOR{0, 0, 0};
    EXPECT_EQ(d->SetLight(1, &bad), D3DERR_INVALIDCALL);
    bad = light, bad.Type = D3DLIGHTTYPE(9);
    EXPECT_EQ(d->SetLight(1, &bad), D3DERR_INVALIDCALL);
    bad = light, bad.Range = -1;
    EXPECT_EQ(d->SetLight(1, &bad), D3DERR_INVALIDCALL);

    // Enabling a light never set defines the default directional light; at most MaxActiveLights (8) at once.
    for (DWORD i = 0; i < 8; ++i) {
        // The indices 100 to 107 show that lights are kept by number and need not start at zero or
        // be set first.
        EXPECT_EQ(d->LightEnable(100 + i, TRUE), S_OK) << i;
    }
    EXPECT_EQ(d->LightEnable(200, TRUE), D3DERR_INVALIDCALL);
    // Light 100 is already among the eight, so enabling it again takes no further slot.
    EXPECT_EQ(d->LightEnable(100, TRUE), S_OK);  // already on
    EXPECT_EQ(d->LightEnable(100, FALSE), S_OK);
    // Switching 100 off has freed a slot, and light 0 can take it.
    EXPECT_EQ(d->LightEnable(0, TRUE), S_OK);
    // A reference into the device's own state, so it shows the lights as they are now. at throws
    // on a missing index, so a light that was never defined fails the test instead of being added.
    const auto& lights = d3d9layer::DeviceOf(d)->State().lights;
    EXPECT_EQ(lights.at(101).light.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(lights.at(101).light.Direction.z, 1.0f);
    EXPECT_EQ(lights.at(101).light.Diffuse.r, 1.0f);
    EXPECT_TRUE(lights.at(0).enabled);
    // The refused lights and the enabling have not disturbed the values set at the start.
    EXPECT_EQ(lights.at(0).light.Theta, 0.5f);
}

TEST_F(CLayerTest, ConstantsFollowTheProgramVersions) {
    IDirect3DDevice9* d = Device(16, 16, d3d9layer::BuiltInProfile("sm20"));
    // Four floats per register for 256 registers, the largest upload the test makes.
    std::vector<float> data(4 * 256, 1.5f);
    EXPECT_EQ(d->SetVertexShaderConstantF(0, data.data(), 256), S_OK);
    // Register 255 is the last, and two registers from there would end at 257.
    EXPECT_EQ(d->SetVertexShaderConstantF(255, data.data(), 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->SetPixelShaderConstantF(31, data.data(), 1), S_OK);
    EXPECT_EQ(d->SetPixelShaderConstantF(31, data.data(), 2), D3DERR_INVALIDCALL);
    // In 32 bits 0xFFFFFFFF + 2 wraps round to 1, so a check on the plain sum would let this
    // through.
    EXPECT_EQ(d->SetPixelShaderConstantF(0xFFFFFFFF, data.data(), 2), D3DERR_INVALIDCALL);
    const auto calls = CallRecord().Find("SetVertexShaderConstantF", {0, 256});
    ASSERT_EQ(calls.size(), 1u);
    // The record keeps the start, the count and then each float: 2 + 256 * 4.
    EXPECT_EQ(calls[0]->args.size(), 2u + 1024u);
}

TEST_F(CLayerTest, BindingsKeepObjectsAliveAndLeaksAreReported) {
    IDirect3DDevice9* d = Device();
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(d->CreateTexture(8, 8, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
    // Zero levels ask for the full chain: 8, 4, 2 and 1.
    EXPECT_EQ(texture->GetLevelCount(), 4u);
    ASSERT_EQ(d->SetTexture(0, texture), S_OK);
    // Taken while the texture is both held and bound, so the checks below can tell which of the
    // two keeps it alive.
    const size_t live = d3d9layer::LiveObjectCount();
    EXPECT_EQ(texture->Release(), 0u);
    EXPECT_EQ(d3d9layer::LiveObjectCount(), live);  // bound, so alive
    ASSERT_EQ(d->SetTexture(0, nullptr), S_OK);
    // Unbinding removes the last hold, and the object goes at that moment.
    EXPECT_EQ(d3d9layer::LiveObjectCount(), live - 1);

    // Surfaces of a texture count on the texture.
    ASSERT_EQ(d->CreateTexture(8, 8, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), S_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), S_OK);
    // One reference remains because the level's is counted on its texture; releasing the level
    // then ends both.
    EXPECT_EQ(texture->Release(), 1u);
    EXPECT_EQ(level->Release(), 0u);

    // A vertex buffer still held when the device goes is reported, and stays safe to release.
    IDirect3DVertexBuffer9* vb = nullptr;
    ASSERT_EQ(d->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr), S_OK);
    IDirect3DSurface9* back = nullptr;
    ASSERT_EQ(d->GetRenderTarget(0, &back), S_OK);
    // The device goes first on purpose, while vb and back are still held.
    ReleaseDevice();
    std::vector<std::string> leaks = d3d9layer::TakeLeakReport();
    // Sorting makes the checks independent of the order of the report; "back buffer" comes before
    // "vertex buffer".
    std::sort(leaks.begin(), leaks.end());
    ASSERT_EQ(leaks.size(), 2u);
    // find returning 0 means that the text begins with these words. The number after the # is left
    // open.
    EXPECT_EQ(leaks[0].find("back buffer #"), 0u) << leaks[0];
    EXPECT_EQ(leaks[1].find("vertex buffer #"), 0u) << leaks[1];
    EXPECT_NE(leaks[1].find("(refs 1)"), std::string::npos) << leaks[1];
    void* data = nullptr;
    // The buffer's memory has outlived the device, so locking still works.
    EXPECT_EQ(vb->Lock(0, 0, &data, 0), S_OK);
    EXPECT_EQ(vb->Unlock(), S_OK);
    IDirect3DDevice9* owner = nullptr;
    // With its device gone the buffer has no owner to hand out.
    EXPECT_EQ(vb->GetDevice(&owner), D3DERR_INVALIDCALL);
    EXPECT_EQ(vb->Release(), 0u);
    EXPECT_EQ(back->Release(), 0u);
}

TEST_F(CLayerTest, FactoryReportsDevicesStillHeld) {
    IDirect3DDevice9* d = Device();
    IDirect3D9* d3d = nullptr;
    ASSERT_EQ(d->GetDirect3D(&d3d), S_OK);
    EXPECT_EQ(d3d, m_pD3D);
    // GetDirect3D added a reference to the same factory, so one is left after giving it back.
    EXPECT_EQ(d3d->Release(), 1u);
    EXPECT_EQ(m_pD3D->Release(), 0u);  // the device keeps the factory alive
    // The test has given up the fixture's reference, so the pointer is cleared to keep it from
    // being released twice.
    m_pD3D = nullptr;
    // The report is made when the last outside reference goes, even though the factory itself
    // lives on inside the device.
    const std::vector<std::string> leaks = d3d9layer::TakeLeakReport();
    ASSERT_EQ(leaks.size(), 1u);
    EXPECT_NE(leaks[0].find("device"), std::string::npos);
    D3DCAPS9 caps{};
    // A new reference can be taken through the device after the count had reached zero, and the
    // factory still answers.
    ASSERT_EQ(d->GetDirect3D(&d3d), S_OK);
    EXPECT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), S_OK);
    // Now the device goes first, and the reference in d3d is what keeps the factory until the next
    // line.
    ReleaseDevice();
    EXPECT_EQ(d3d->Release(), 0u);
}

TEST_F(CLayerTest, LostDeviceKeepsStateAndDrawsNothing) {
    IDirect3DDevice9* d = Device(8, 8);
    IDirect3DQuery9* query = nullptr;
    ASSERT_EQ(d->CreateQuery(D3DQUERYTYPE_EVENT, &query), S_OK);
    // Puts a known colour into the back buffer while the device still works; the check at the end
    // looks for it.
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030, 1.0f, 0), S_OK);
    d3d9layer::LoseDevice(d);
    EXPECT_EQ(d->TestCooperativeLevel(), D3DERR_DEVICELOST);
    // State calls are still stored while the device is lost, unlike clears and draws.
    EXPECT_EQ(d->SetRenderState(D3DRS_AMBIENT, 0x123), S_OK);
    EXPECT_EQ(d3d9layer::GetRenderStateValue(d, D3DRS_AMBIENT), 0x123u);
    // Reports success but must not write; white would show up in the later check.
    EXPECT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0), S_OK);
    EXPECT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // Draws are taken and do nothing, even outside a scene and with nothing bound.
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), S_OK);
    EXPECT_EQ(query->Issue(D3DISSUE_END), S_OK);
    BOOL done = FALSE;
    // The query could be issued, but its result is reported as lost, so a caller waiting in a loop
    // gets an answer that ends the wait.
    EXPECT_EQ(query->GetData(&done, sizeof(done), D3DGETDATA_FLUSH), D3DERR_DEVICELOST);
    // Having focus again is not enough: the device moves from lost to not reset and still refuses
    // to present.
    d3d9layer::RestoreFocus(d);
    EXPECT_EQ(d->TestCooperativeLevel(), D3DERR_DEVICENOTRESET);
    EXPECT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3DERR_DEVICELOST);
    // The lost clear left the back buffer as it was.
    const auto* back = d3d9layer::DeviceOf(d)->BackBuffer();
    // The lowest byte of 0xFF102030 is blue, 0x30. After the white clear it would have been 0xFF.
    EXPECT_EQ(back->Bits()[0], 0x30);
    EXPECT_EQ(query->Release(), 0u);
    ReleaseDevice();
    // A new device starts out in working order.
    EXPECT_EQ(Device(8, 8)->TestCooperativeLevel(), S_OK);
}

TEST_F(CLayerTest, ProgramsHoldTheirTokens) {
    IDirect3DDevice9* d = Device(16, 16, d3d9layer::BuiltInProfile("sm20"));
    // vs_2_0 with a comment, a declaration, one two-operand instruction and the end token.
    const DWORD good[] = {0xFFFE0200, 0x0002FFFE, 0x41414141, 0x42424242, 0x0200001F, 0x80000000,
                          0x900F0000, 0x02000001, 0xC00F0000, 0x90E40000, 0x0000FFFF};
    // The stream has 11 tokens. The comment token 0x0002FFFE covers the two words after it,
    // 0x0200001F announces two operands and so does 0x02000001.
    IDirect3DVertexShader9* vs = nullptr;
    ASSERT_EQ(d->CreateVertexShader(good, &vs), S_OK);
    UINT size = 0;
    // A null buffer asks for the size, which comes back in bytes: 11 * 4 = 44.
    ASSERT_EQ(vs->GetFunction(nullptr, &size), S_OK);
    EXPECT_EQ(size, sizeof(good));
    std::vector<DWORD> copy(size / 4);
    ASSERT_EQ(vs->GetFunction(copy.data(), &size), S_OK);
    // The tokens come back unchanged, the comment included.
    EXPECT_EQ(copy, std::vector<DWORD>(std::begin(good), std::end(good)));
    ASSERT_EQ(d->SetVertexShader(vs), S_OK);
    EXPECT_EQ(vs->Release(), 0u);  // bound
    // Unbinding takes away the last hold on the program.
    ASSERT_EQ(d->SetVertexShader(nullptr), S_OK);

    // Each of these is wrong in one respect: a version above what the profile offers, a pixel
    // version given to the vertex call, and the opcode 0x63.
    const DWORD vs30[] = {0xFFFE0300, 0x0000FFFF};
    const DWORD pixelAsVertex[] = {0xFFFF0200, 0x0000FFFF};
    const DWORD unknownOpcode[] = {0xFFFE0200, 0x02000063, 0x800F0000, 0x800F0000, 0x0000FFFF};
    const DWORD overrun[] = {0xFFFE0200, 0x0F000001, 0x0000FFFF, 0, 0, 0};  // length 15 jumps over the end token
    IDirect3DVertexShader9* refused = nullptr;
    EXPECT_EQ(d->CreateVertexShader(vs30, &refused), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->CreateVertexShader(pixelAsVertex, &refused), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->CreateVertexShader(unknownOpcode, &refused), D3DERR_INVALIDCALL);
    // The limit of 6 tokens keeps the scan inside the array. The instruction at index 1 would end
    // at 1 + 1 + 15 = 17, so the length comes back as 0.
    EXPECT_EQ(d3d9layer::TokenStreamLength(overrun, 0xFFFE, 6), 0u);
    EXPECT_EQ(d3d9layer::TokenStreamLength(good, 0xFFFE), 11u);
    IDirect3DPixelShader9* ps = nullptr;
    // The stream refused as a vertex program is valid as a pixel program, so its version token was
    // the reason.
    ASSERT_EQ(d->CreatePixelShader(pixelAsVertex, &ps), S_OK);
    EXPECT_EQ(ps->Release(), 0u);
    // None of the three refusals wrote to the pointer.
    EXPECT_EQ(refused, nullptr);
}

TEST_F(CLayerTest, ProgramsNeedTheProfile) {
    IDirect3DDevice9* d = Device();
    const DWORD tokens[] = {0xFFFE0101, 0x0000FFFF};
    IDirect3DVertexShader9* vs = nullptr;
    // The default profile has no vertex programs, so even this shortest of streams, a version and
    // an end token, is refused.
    EXPECT_EQ(d->CreateVertexShader(tokens, &vs), D3DERR_INVALIDCALL);
}

TEST_F(CLayerTest, DeclarationsAreChecked) {
    IDirect3DDevice9* d = Device();
    const D3DVERTEXELEMENT9 good[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
        {1, 0, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 1},
        D3DDECL_END(),
    };
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(d->CreateVertexDeclaration(good, &decl), S_OK);
    UINT count = 0;
    ASSERT_EQ(decl->GetDeclaration(nullptr, &count), S_OK);
    // The end marker is counted along with the three real elements.
    EXPECT_EQ(count, 4u);
    D3DVERTEXELEMENT9 back[4];
    ASSERT_EQ(decl->GetDeclaration(back, &count), S_OK);
    EXPECT_EQ(back[2].UsageIndex, 1);
    // Stream 0xFF is how D3DDECL_END marks the end of a list.
    EXPECT_EQ(back[3].Stream, 0xFF);
    EXPECT_EQ(decl->Release(), 0u);

    // The offsets differ, but the same usage with the same index appears twice, which leaves no
    // way to tell the two apart.
    const D3DVERTEXELEMENT9 twice[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_TANGENT, 0},
        D3DDECL_END(),
    };
    // Offset 2 is not a multiple of four.
    const D3DVERTEXELEMENT9 odd[] = {{0, 2, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    // Streams run from 0 to 15.
    const D3DVERTEXELEMENT9 stream16[] = {{16, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
    // Fills the longest permitted list without an end marker, so a reader has to stop at the limit
    // by itself.
    std::vector<D3DVERTEXELEMENT9> endless(MAXD3DDECLLENGTH,
                                           D3DVERTEXELEMENT9{0, 0, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_TEXCOORD, 0});
    for (size_t i = 0; i < endless.size(); ++i) {
        // Gives each element its own index, so that the rule against duplicates does not apply.
        endless[i].UsageIndex = BYTE(i);
    }
    // The arrays decay to const pointers; the vector's data() needs the cast, because the list
    // must have one element type.
    for (const D3DVERTEXELEMENT9* list :
         {twice, odd, stream16, static_cast<const D3DVERTEXELEMENT9*>(endless.data())}) {
        EXPECT_EQ(d->CreateVertexDeclaration(list, &decl), D3DERR_INVALIDCALL);
    }
}

// A triangle list fixture: 4 vertices of 16 bytes, 6 indices.
class DrawTest : public CLayerTest {
protected:
    // The base has to be set up before Device() is called. Nothing is bound here, so that the test
    // can show what each missing binding does.
    void SetUp() override {
        CLayerTest::SetUp();
        IDirect3DDevice9* d = Device();
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                              D3DDECL_END()};
        ASSERT_EQ(d->CreateVertexDeclaration(elements, &m_pDecl), S_OK);
        // 64 bytes are four vertices of 12 + 4 bytes, and the 12 bytes of the next buffer are six
        // 16-bit indices. The draw cases rely on these sizes.
        ASSERT_EQ(d->CreateVertexBuffer(64, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &m_pVB, nullptr), S_OK);
        ASSERT_EQ(d->CreateIndexBuffer(12, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &m_pIB, nullptr), S_OK);
    }
    // The objects go before the base takes the fixture down, so none of them is still held at that
    // point.
    void TearDown() override {
        m_pDecl->Release();
        m_pVB->Release();
        m_pIB->Release();
        CLayerTest::TearDown();
    }
    IDirect3DVertexDeclaration9* m_pDecl = nullptr;
    IDirect3DVertexBuffer9* m_pVB = nullptr;
    IDirect3DIndexBuffer9* m_pIB = nullptr;
};

TEST_F(DrawTest, DrawsAreChecked) {
    IDirect3DDevice9* d = m_pDevice;
    // The same valid draw is repeated while the conditions are met one by one, so each refusal
    // points at the one still missing.
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // no scene
    ASSERT_EQ(d->BeginScene(), S_OK);
    // Scenes do not nest.
    EXPECT_EQ(d->BeginScene(), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // no declaration
    ASSERT_EQ(d->SetVertexDeclaration(m_pDecl), S_OK);
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // no indices
    ASSERT_EQ(d->SetIndices(m_pIB), S_OK);
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2), D3DERR_INVALIDCALL);  // stream 0 unbound
    ASSERT_EQ(d->SetStreamSource(0, m_pVB, 0, 16), S_OK);
    struct Case {
        D3DPRIMITIVETYPE type;
        INT base;
        UINT minIndex, vertices, start, count;
        HRESULT expected;
    };
    // A list needs three indices per triangle, so two use all six. A strip needs count + 2: four
    // triangles fit and five would need seven. The line list spans vertices 1 to 3 and stays
    // inside the four. A base of -1 would put the first vertex before the buffer.
    const Case cases[] = {
        {D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2, S_OK},
        {D3DPT_TRIANGLELIST, 0, 0, 4, 1, 2, D3DERR_INVALIDCALL},  // 7 indices from 1 > 6
        {D3DPT_TRIANGLELIST, 0, 0, 5, 0, 2, D3DERR_INVALIDCALL},  // 5 vertices > 64 bytes
        {D3DPT_TRIANGLELIST, 1, 0, 4, 0, 2, D3DERR_INVALIDCALL},  // shifted past the end
        {D3DPT_TRIANGLELIST, -1, 0, 4, 0, 2, D3DERR_INVALIDCALL},
        {D3DPT_TRIANGLESTRIP, 0, 0, 4, 0, 4, S_OK},
        {D3DPT_TRIANGLESTRIP, 0, 0, 4, 0, 5, D3DERR_INVALIDCALL},
        {D3DPT_LINELIST, 0, 1, 3, 0, 3, S_OK},
        {D3DPT_POINTLIST, 0, 0, 4, 0, 0, D3DERR_INVALIDCALL},
        {D3DPRIMITIVETYPE(7), 0, 0, 4, 0, 1, D3DERR_INVALIDCALL},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(d->DrawIndexedPrimitive(c.type, c.base, c.minIndex, c.vertices, c.start, c.count), c.expected)
            << c.type << " " << c.base << " " << c.vertices << " " << c.start << " " << c.count;
    }
    EXPECT_EQ(d->DrawPrimitive(D3DPT_POINTLIST, 0, 4), S_OK);
    // Vertices 1 to 4, where the last valid one is 3.
    EXPECT_EQ(d->DrawPrimitive(D3DPT_POINTLIST, 1, 4), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);
    // Skipping 16 bytes leaves 48, which is three vertices: enough for one triangle, while a strip
    // of two needs four.
    ASSERT_EQ(d->SetStreamSource(0, m_pVB, 16, 16), S_OK);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 1), S_OK);
    EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2), D3DERR_INVALIDCALL);
    EXPECT_EQ(d->EndScene(), S_OK);
    const auto draws = CallRecord().Find("DrawIndexedPrimitive", {D3DPT_TRIANGLELIST, 0, 0, 4, 0, 2});
    // Four refused draws from before everything was bound, and the first entry of the table.
    ASSERT_EQ(draws.size(), 5u);
    EXPECT_EQ(std::count_if(draws.begin(), draws.end(), [](auto* c) { return c->result == S_OK; }), 1);
    // Undoes the bindings, so that the releases in TearDown drop the last hold on each object.
    d->SetIndices(nullptr);
    d->SetStreamSource(0, nullptr, 0, 0);
    d->SetVertexDeclaration(nullptr);
}

}  // namespace
