// The shader API object and its device on the layer's core (the drawing backend is not attached): Init, the modes,
// device creation with its parameters and retry ladder, the frame, device loss and re-creation with the stand-in
// material system's release and restore (IShaderServices double), the quit-after-init flag and Shutdown.
#include <gtest/gtest.h>

#include <algorithm>

#include "device/shaderapi_messages.h"
#include "shaderapi_fixture.h"

namespace {

using Profile = d3d9layer::CapabilityProfile;

class ShaderAPIDeviceTest : public CShaderAPITest {
protected:
    const D3DPRESENT_PARAMETERS& Pp() { return m_pAPI->PresentParameters(); }

    // Gives the position of the first matching entry, or the log's size when there is none. A
    // missing entry therefore looks like a very late one: in a log of 4 entries, "defaults at 2
    // before restore at 4" would hold although restore never happened. This is why the order
    // checks end by comparing the last position with the log's size.
    static size_t Index(const std::string& entry) {
        const auto& log = EventLog();
        return static_cast<size_t>(std::find(log.begin(), log.end(), entry) - log.begin());
    }

    // The behaviour flags of the last CreateDevice call.
    static uint32_t LastBehaviour() {
        const auto calls = d3d9layer::CallRecord().Find("CreateDevice");
        // The flags are the fourth argument of CreateDevice, hence index 3. Without a recorded
        // call the answer is 0, which matches none of the flag sets the tests expect.
        return calls.empty() ? 0 : calls.back()->args[3];
    }
};

TEST_F(ShaderAPIDeviceTest, ShutdownAndSetModeWithoutInitDoNothing) {
    // Shutdown runs here before any Init, again at the end and once more in tear-down, so it has
    // to tolerate repeated calls with nothing to release.
    m_pAPI->Shutdown();
    EXPECT_FALSE(SetWindowedMode());
    m_pAPI->SwapBuffers();
    EXPECT_FALSE(m_pAPI->IsDeviceActive());
    EXPECT_FALSE(m_pAPI->CanDraw());
    EXPECT_EQ(m_pAPI->GetDisplayAdapterCount(), 0);
    m_pAPI->Shutdown();
}

TEST_F(ShaderAPIDeviceTest, FormatAnswersOutliveTheFactory) {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    m_pAPI->Shutdown();
    // The colour format answer was settled while the device existed and is kept, whereas the depth
    // format search below needs the factory and falls back to 16 bits without it.
    EXPECT_EQ(m_pAPI->GetNearestSupportedFormat(IMAGE_FORMAT_RGBA8888), IMAGE_FORMAT_BGRA8888);
    EXPECT_EQ(m_pAPI->FindNearestDepthFormat(D3DFMT_D24S8, NO_D3D_FORMAT), D3DFMT_D16);  // nothing left to ask
}

TEST_F(ShaderAPIDeviceTest, InitChoosesAdapterAndFailsWithoutCapabilities) {
    ASSERT_TRUE(m_pAPI->Init(&m_Services, &FileSystem(), 7, 0));  // no adapter 7: adapter 0
    for (const d3d9layer::RecordedCall* call : d3d9layer::CallRecord().Find("GetDeviceCaps")) {
        EXPECT_EQ(call->args[0], 0u);
    }
    EXPECT_EQ(m_pAPI->GetDisplayAdapterCount(), 1);
    ShaderAdapterInfo info;
    m_pAPI->GetDisplayAdapterInfo(0, &info);
    EXPECT_STREQ(info.driverName, "oribane-gl-layer");
    EXPECT_STREQ(info.driverDescription, "Oribane DX7-class test adapter");
    ShaderDriverInfo driver;
    m_pAPI->GetDriverVersionInfo(&driver);
    EXPECT_STREQ(driver.driverVersion, "6.14.10.7000");
    EXPECT_EQ(driver.vendorId, 0x1af4);
    EXPECT_EQ(driver.deviceId, 7);
    EXPECT_EQ(driver.whqlLevel, 1);
    m_pAPI->Shutdown();

    // A factory without adapters has no capabilities to read.
    UseProfile("dx7", [](Profile& p) { p.adapterCount = 0; });
    EXPECT_FALSE(Init());
}

TEST_F(ShaderAPIDeviceTest, ModeListAndDesktopMode) {
    ASSERT_TRUE(Init());
    ShaderDisplayMode desktop;
    m_pAPI->GetCurrentDisplayMode(&desktop);
    EXPECT_EQ(desktop.width, 1024);
    EXPECT_EQ(desktop.height, 768);
    EXPECT_EQ(desktop.format, IMAGE_FORMAT_BGRX8888);
    EXPECT_EQ(desktop.refreshRate, 60);
    // The mode list holds the 16-bit modes of the profile.
    ASSERT_EQ(m_pAPI->GetModeCount(0), 3);
    ShaderDisplayMode mode;
    // Index 1 is read only after the count has been asserted, so a shorter list stops the test
    // before this call.
    m_pAPI->GetModeInfo(0, 1, &mode);
    EXPECT_EQ(mode.width, 800);
    EXPECT_EQ(mode.height, 600);
    EXPECT_EQ(mode.format, IMAGE_FORMAT_BGR565);
}

TEST_F(ShaderAPIDeviceTest, WindowedDeviceParametersAndScene) {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode(640, 480));
    EXPECT_TRUE(m_pAPI->CanDraw());
    EXPECT_EQ(Pp().Windowed, TRUE);
    EXPECT_EQ(Pp().SwapEffect, D3DSWAPEFFECT_DISCARD);
    EXPECT_EQ(Pp().BackBufferCount, 1u);
    EXPECT_EQ(Pp().BackBufferWidth, 640u);
    EXPECT_EQ(Pp().BackBufferHeight, 480u);
    EXPECT_EQ(Pp().BackBufferFormat, D3DFMT_X8R8G8B8);
    EXPECT_EQ(Pp().EnableAutoDepthStencil, TRUE);
    EXPECT_EQ(Pp().AutoDepthStencilFormat, D3DFMT_D24S8);
    EXPECT_EQ(Pp().Flags, D3DPRESENTFLAG_LOCKABLE_BACKBUFFER);
    EXPECT_EQ(Pp().PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
    EXPECT_EQ(Pp().MultiSampleType, D3DMULTISAMPLE_NONE);
    // Hardware vertex processing is chosen from the plain dx7 profile; the pure-device flag is
    // absent here and appears once the caps offer it, as the behaviour flags test shows.
    EXPECT_EQ(LastBehaviour(), D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_FPU_PRESERVE);
    EXPECT_EQ(m_pAPI->GetBackBufferFormat(), IMAGE_FORMAT_BGRX8888);
    int w = 0, h = 0;
    m_pAPI->GetBackBufferDimensions(&w, &h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
    EXPECT_FALSE(m_pAPI->IsDisplay16Bit());
    // The depth is counted in bytes: X8R8G8B8 takes 32 bits, so 4; the 5:6:5 format of the 16-bit
    // desktop takes 16 bits, so 2.
    EXPECT_EQ(m_pAPI->GetFrameBufferColorDepth(), 4);
    EXPECT_TRUE(m_pAPI->SupportsCompressedTextures());  // known once the device's formats are
    EXPECT_EQ(m_pAPI->GetNearestSupportedFormat(IMAGE_FORMAT_RGBA8888), IMAGE_FORMAT_BGRA8888);
    // The parts' set-up in order, and the device inside a scene at the end.
    const std::vector<std::string> setUp = {
        "Init", "InitShadowState", "Init", "InitTransitionTable", "SetDefaultShadowState", "InitDefaultSnapshot"};
    // The search wants the six entries next to each other, so an event logged in between fails it
    // as surely as a wrong order. "Init" stands twice because one recording object plays several
    // parts and logs the same word for each.
    EXPECT_TRUE(std::search(EventLog().begin(), EventLog().end(), setUp.begin(), setUp.end()) != EventLog().end());
    // Device creation leaves a scene open. The frame path depends on it: the first SwapBuffers
    // starts by ending that scene.
    EXPECT_STREQ(d3d9layer::CallRecord().Calls().back().name, "BeginScene");
    ASSERT_NE(m_pAPI->MatrixStack(25), nullptr);
    EXPECT_EQ(m_Services.releaseCount + m_Services.restoreCount, 0);  // a first device restores nothing
}

TEST_F(ShaderAPIDeviceTest, SixteenBitDesktopDevice) {
    // The profile is replaced before Init so that both the start-up queries and the device see the
    // 16-bit desktop.
    UseProfile("dx7-16bit", [](Profile&) {});
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    EXPECT_EQ(Pp().BackBufferFormat, D3DFMT_R5G6B5);
    EXPECT_EQ(Pp().AutoDepthStencilFormat, D3DFMT_D24S8);
    EXPECT_TRUE(m_pAPI->IsDisplay16Bit());
    EXPECT_EQ(m_pAPI->GetFrameBufferColorDepth(), 2);
    EXPECT_FALSE(m_pAPI->HasDestAlphaBuffer());
    // The same question gets BGRA8888 on the 32-bit desktop; here the nearest format has 4 bits
    // per channel.
    EXPECT_EQ(m_pAPI->GetNearestSupportedFormat(IMAGE_FORMAT_RGBA8888), IMAGE_FORMAT_BGRA4444);
    EXPECT_EQ(m_pAPI->GetBackBufferFormat(), IMAGE_FORMAT_BGR565);
}

// At level 90 with high dynamic range the back buffer has alpha whatever the desktop.
TEST_F(ShaderAPIDeviceTest, HighDynamicRangeBackBuffer) {
    UseProfile("sm20", [](Profile&) {});
    WriteFile("dxsupport.cfg", R"("dxsupport" { "sm20" { "VendorID" "1af4" "MinDeviceID" "20" "MaxDeviceID" "20"
        "DXLevel" "90" } })");
    // Profile, support file and command line are all in place before Init, which is when the
    // object starts up with them.
    CommandLine().BuildFromText("game.exe -shader my_hdr_shaders");
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    EXPECT_EQ(Pp().BackBufferFormat, D3DFMT_A8R8G8B8);
    EXPECT_FALSE(m_pAPI->HasDestAlphaBuffer());  // the display format is still the desktop's
    // A size of 0 by 0 without the windowed flag asks for full screen at the desktop's size, so
    // the alpha format is checked in both kinds of mode.
    const ShaderDisplayMode desktop = Mode(0, 0);
    ASSERT_TRUE(m_pAPI->SetMode(m_Window, &desktop, 0, 0));
    EXPECT_EQ(Pp().BackBufferFormat, D3DFMT_A8R8G8B8);
    // The configuration is changed between two SetMode calls without a new Init, so the level has
    // to be taken up again when the device is re-created.
    m_Services.config.forcedDxLevel = 81;  // a forced lower level takes high dynamic range away
    ASSERT_TRUE(SetWindowedMode());
    EXPECT_EQ(Pp().BackBufferFormat, D3DFMT_X8R8G8B8);
}

TEST_F(ShaderAPIDeviceTest, BehaviourFlagsFollowTheCapsAndTheSoftwareFlag) {
    UseProfile("dx7", [](Profile& p) { p.caps.DevCaps |= D3DDEVCAPS_PUREDEVICE; });
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    // 0x52 is hardware vertex processing (0x40), pure device (0x10) and FPU preserve (0x02).
    EXPECT_EQ(LastBehaviour(), 0x52u);
    ASSERT_TRUE(SetWindowedMode(640, 480, SHADER_MODE_WINDOWED | SHADER_MODE_SOFTWARE_TL));
    // 0x22 is software vertex processing (0x20) with FPU preserve (0x02). The pure-device flag has
    // to go although the caps still offer it, since Direct3D allows it only with hardware vertex
    // processing.
    EXPECT_EQ(LastBehaviour(), 0x22u);
}

TEST_F(ShaderAPIDeviceTest, ModeValidation) {
    ASSERT_TRUE(Init());
    // Windowed sizes are held against the 1024x768 desktop one dimension at a time: 640x769 fails
    // on its height alone. Full-screen requests have to match a listed mode in size and format,
    // and in refresh rate unless that is 0, so 800x600 passes with 0 or 60 and fails with 75.
    const struct {
        ShaderDisplayMode mode;
        int flags;
        bool valid;
    } cases[] = {
        {Mode(1024, 768), SHADER_MODE_WINDOWED, true},
        {Mode(1025, 768), SHADER_MODE_WINDOWED, false},  // larger than the desktop
        {Mode(640, 769), SHADER_MODE_WINDOWED, false},
        {Mode(0, 0), 0, true},                           // full screen on the desktop mode
        {Mode(800, 600, IMAGE_FORMAT_BGR565), 0, true},  // refresh 0 matches any
        {Mode(800, 600, IMAGE_FORMAT_BGR565, 60), 0, true},
        {Mode(800, 600, IMAGE_FORMAT_BGR565, 75), 0, false},
        {Mode(800, 601, IMAGE_FORMAT_BGR565), 0, false},
        {Mode(800, 600, IMAGE_FORMAT_BGRX8888), 0, false},  // not in the mode list
    };
    // The cases share one object without a Shutdown between them, so a valid request is also tried
    // after refused ones and over an existing device.
    for (const auto& c : cases) {
        EXPECT_EQ(m_pAPI->SetMode(m_Window, &c.mode, c.flags, 0), c.valid)
            << c.mode.width << "x" << c.mode.height << " format " << c.mode.format << " flags " << c.flags;
    }
}

TEST_F(ShaderAPIDeviceTest, FullScreenPresentParameters) {
    ASSERT_TRUE(Init());
    // The format and the refresh rate of this request differ from the desktop's on purpose: with a
    // size of 0 by 0 both are ignored, and the refresh rate ends up as 0.
    const ShaderDisplayMode desktop = Mode(0, 0, IMAGE_FORMAT_BGR565, 75);
    ASSERT_TRUE(m_pAPI->SetMode(m_Window, &desktop, 0, 0));
    EXPECT_EQ(Pp().Windowed, FALSE);
    EXPECT_EQ(Pp().BackBufferWidth, 1024u);
    EXPECT_EQ(Pp().BackBufferHeight, 768u);
    EXPECT_EQ(Pp().BackBufferFormat, D3DFMT_X8R8G8B8);  // the desktop's, not the request's
    EXPECT_EQ(Pp().FullScreen_RefreshRateInHz, 0u);
    // Full screen waits for the vertical sync unless the caller passes the no-wait flag, as the
    // second request below does; windowed devices present immediately.
    EXPECT_EQ(Pp().PresentationInterval, D3DPRESENT_INTERVAL_ONE);

    const ShaderDisplayMode mode = Mode(800, 600, IMAGE_FORMAT_BGR565, 60);
    ASSERT_TRUE(m_pAPI->SetMode(m_Window, &mode, SHADER_MODE_NO_WAIT_FOR_VSYNC, 0));
    EXPECT_EQ(Pp().BackBufferWidth, 800u);
    EXPECT_EQ(Pp().BackBufferFormat, D3DFMT_R5G6B5);
    EXPECT_EQ(Pp().FullScreen_RefreshRateInHz, 60u);
    EXPECT_EQ(Pp().PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
}

// Antialiasing asks for the sample count only when it lies in 2..16 and the factory offers it. The back buffer is
// always lockable (the dialog-box mode needs it), and a lockable back buffer cannot be multisampled: a request the
// factory offers therefore makes every creation attempt fail, as on the platform the renderer was made for.
TEST_F(ShaderAPIDeviceTest, AntialiasingRequests) {
    ASSERT_TRUE(Init());
    // The values 1 and 32 fall outside the range, while 3 lies inside it and is dropped because
    // the factory does not offer it. In all three cases the device is still made, without
    // multisampling.
    for (int samples : {3, 1, 32}) {
        const ShaderDisplayMode mode = Mode(320, 240);
        ASSERT_TRUE(m_pAPI->SetMode(m_Window, &mode, SHADER_MODE_WINDOWED | SHADER_MODE_ANTIALIAS, samples));
        EXPECT_EQ(Pp().MultiSampleType, D3DMULTISAMPLE_NONE) << samples;
    }
    // Drops the calls of the three requests above, so the counts below belong to the 4-sample
    // request alone.
    d3d9layer::CallRecord().Clear();
    const ShaderDisplayMode mode = Mode(320, 240);
    EXPECT_FALSE(m_pAPI->SetMode(m_Window, &mode, SHADER_MODE_WINDOWED | SHADER_MODE_ANTIALIAS, 4));
    const auto checks = d3d9layer::CallRecord().Find("CheckDeviceMultiSampleType");
    // The factory is asked once for the whole request, not again for each of the three creation
    // attempts.
    ASSERT_EQ(checks.size(), 1u);
    EXPECT_EQ(checks[0]->args[4], 4u);
    EXPECT_EQ(Pp().MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreateDevice"), 3u);
}

TEST_F(ShaderAPIDeviceTest, RetryLadder) {
    // A device appears when the injected failures are fewer than the tries allowed, three for a
    // window and two for full screen. With 2 failures a window succeeds on its third try, while
    // full screen has already given up. The swap column is the effect left in the parameters by
    // the last try.
    const struct {
        bool windowed;
        uint32_t failures;
        bool created;
        size_t attempts;
        D3DSWAPEFFECT swap;
    } cases[] = {
        {true, 1, true, 2, D3DSWAPEFFECT_DISCARD},
        {true, 2, true, 3, D3DSWAPEFFECT_COPY},  // the third try copies, with no back-buffer count
        {true, 3, false, 3, D3DSWAPEFFECT_COPY},
        {false, 1, true, 2, D3DSWAPEFFECT_DISCARD},
        {false, 2, false, 2, D3DSWAPEFFECT_DISCARD},  // full screen gets two tries only
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Init());
        d3d9layer::CallRecord().Clear();
        EventLog().clear();
        d3d9layer::FailCalls("CreateDevice", c.failures, E_FAIL);
        const ShaderDisplayMode mode = Mode(c.windowed ? 320 : 0, c.windowed ? 240 : 0);
        EXPECT_EQ(m_pAPI->SetMode(m_Window, &mode, c.windowed ? int(SHADER_MODE_WINDOWED) : 0, 0), c.created);
        EXPECT_EQ(d3d9layer::CallRecord().Count("CreateDevice"), c.attempts);
        // The pause comes once per SetMode, whether two or three attempts follow. The fixture's
        // sleep function logs it instead of waiting.
        EXPECT_EQ(std::count(EventLog().begin(), EventLog().end(), "Sleep(1000)"), 1);
        EXPECT_EQ(Pp().SwapEffect, c.swap);
        if (c.swap == D3DSWAPEFFECT_COPY && !c.created) {
            EXPECT_EQ(Pp().BackBufferCount, 0u);  // a device that was made writes its real count back
        }
        EXPECT_EQ(m_pAPI->IsDeviceActive(), c.created);
        m_pAPI->Shutdown();
        // Failures left unused by one case would otherwise hit the creation attempts of the next.
        d3d9layer::ResetFaults();
    }
}

TEST_F(ShaderAPIDeviceTest, FramePresentsAndBeginsTheNextScene) {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode(64, 32));
    // The client area is made as large as the back buffer, so the present copies pixels one to one
    // and the image size can be checked as 64 x 32 x 4 bytes.
    d3d9layer::SetWindowClientSize(m_Window, 64, 32);
    IDirect3DDevice9* device = m_pAPI->Device();
    // Three different channel values make a swapped channel order visible: the colour is given as
    // ARGB, while the window image holds red first.
    ASSERT_EQ(device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 200, 100, 50), 1.0f, 0), S_OK);
    // Cleared after the direct Clear call, so the list below holds only what SwapBuffers itself
    // calls.
    d3d9layer::CallRecord().Clear();
    EventLog().clear();
    m_pAPI->SwapBuffers();

    std::vector<std::string> names;
    for (const d3d9layer::RecordedCall& call : d3d9layer::CallRecord().Calls()) {
        names.push_back(call.name);
    }
    // The scene has to end before Present, because Direct3D refuses to present inside one. The
    // cooperative level is then asked before a new scene begins, and a lost device gets none.
    EXPECT_EQ(names, (std::vector<std::string>{"EndScene", "Present", "TestCooperativeLevel", "BeginScene"}));
    // The mesh events sit in a separate log, so this checks their order among themselves but not
    // against the device calls.
    EXPECT_EQ(EventLog(), (std::vector<std::string>{"MeshFlush", "MeshDiscardVertexBuffers"}));
    const d3d9layer::WindowImage& image = d3d9layer::GetWindowImage(m_Window);
    EXPECT_EQ(image.presentCount, 1u);
    ASSERT_EQ(image.pixels.size(), 64u * 32u * 4u);
    EXPECT_EQ(image.pixels[0], 200);
    EXPECT_EQ(image.pixels[1], 100);
    EXPECT_EQ(image.pixels[2], 50);
}

TEST_F(ShaderAPIDeviceTest, ScaledPresentShowsTheViewportInThePresentWindow) {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode(64, 32, SHADER_MODE_WINDOWED | SHADER_MODE_RESIZING));
    HWND other = d3d9layer::CreateWindow(128, 64);
    // The viewport covers only part of the 64x32 back buffer and is the area that the scaled
    // present shows.
    m_pAPI->Viewport(0, 0, 32, 16);
    m_pAPI->ChangeVideoMode(other);
    int w = 0, h = 0;
    m_pAPI->GetBackBufferDimensions(&w, &h);
    EXPECT_EQ(w, 640);  // the back-buffer size follows the device window's client area
    d3d9layer::CallRecord().Clear();
    m_pAPI->SwapBuffers();
    const auto presents = d3d9layer::CallRecord().Find("Present");
    ASSERT_EQ(presents.size(), 1u);
    EXPECT_EQ(presents[0]->result, S_OK);
    EXPECT_EQ(d3d9layer::GetWindowImage(other).presentCount, 1u);
    EXPECT_EQ(d3d9layer::GetWindowImage(m_Window).presentCount, 0u);
    // The object still presents into the extra window, so it is shut down before that window is
    // destroyed. Tear-down's own Shutdown then finds nothing to do.
    m_pAPI->Shutdown();
    d3d9layer::DestroyWindow(other);
}

TEST_F(ShaderAPIDeviceTest, LossDeactivatesAndSetModeRestoresOnce) {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    d3d9layer::LoseDevice(m_pAPI->Device());
    d3d9layer::CallRecord().Clear();
    // The loss is noticed inside the frame: drawing stops and the services release their objects,
    // yet the device object still exists, so IsDeviceActive stays true.
    m_pAPI->SwapBuffers();
    EXPECT_TRUE(m_pAPI->IsDeactivated());
    EXPECT_FALSE(m_pAPI->CanDraw());
    EXPECT_TRUE(m_pAPI->IsDeviceActive());
    EXPECT_EQ(d3d9layer::CallRecord().Count("BeginScene"), 0u);
    EXPECT_EQ(m_Services.releaseCount, 1);

    // Focus back: the device answers "not reset", is not reset in place and opens no scene.
    d3d9layer::RestoreFocus(m_pAPI->Device());
    d3d9layer::CallRecord().Clear();
    m_pAPI->SwapBuffers();
    // The previous frame opened no scene, so there is none to end, but Present is still tried.
    EXPECT_EQ(d3d9layer::CallRecord().Count("EndScene"), 0u);
    EXPECT_EQ(d3d9layer::CallRecord().Count("Present"), 1u);
    EXPECT_EQ(d3d9layer::CallRecord().Count("BeginScene"), 0u);
    EXPECT_FALSE(m_pAPI->CanDraw());
    EXPECT_EQ(m_Services.releaseCount, 1);

    // The caller's SetMode re-creates: no second release, one restore after the new device and its state.
    EventLog().clear();
    ASSERT_TRUE(SetWindowedMode());
    EXPECT_TRUE(m_pAPI->CanDraw());
    EXPECT_EQ(m_Services.releaseCount, 1);
    EXPECT_EQ(m_Services.restoreCount, 1);
    const size_t teardown = Index("ClearTransitionTable");
    const size_t defaults = Index("InitDefaultSnapshot");
    const size_t restore = Index("RestoreDeviceObjects after CreateDevice #1");  // the record was cleared at the loss
    EXPECT_LT(teardown, defaults);
    EXPECT_LT(defaults, restore);
    EXPECT_LT(restore, EventLog().size());
    // The mesh buffers come back before the material system is told to restore its own objects.
    EXPECT_LT(Index("MeshRestoreBuffers"), restore);
}

TEST_F(ShaderAPIDeviceTest, SecondSetModeReleasesBeforeAndRestoresAfter) {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    // Only the log is cleared. The call record keeps the first creation, which is why the release
    // is tagged #1 and the restore #2.
    EventLog().clear();
    ASSERT_TRUE(SetWindowedMode(320, 240));
    EXPECT_EQ(m_Services.releaseCount, 1);
    EXPECT_EQ(m_Services.restoreCount, 1);
    const size_t release = Index("ReleaseDeviceObjects after CreateDevice #1");
    const size_t meshRelease = Index("MeshReleaseBuffers");
    const size_t oldDeviceGone = Index("ClearTransitionTable");
    const size_t defaults = Index("InitDefaultSnapshot");
    const size_t restore = Index("RestoreDeviceObjects after CreateDevice #2");
    // Tear-down order: mesh buffers, then the services' objects, then the state tables of the old
    // device. The new device's default state has to stand before the restore.
    EXPECT_LT(meshRelease, release);
    EXPECT_LT(release, oldDeviceGone);
    EXPECT_LT(oldDeviceGone, defaults);
    EXPECT_LT(defaults, restore);
    EXPECT_LT(restore, EventLog().size());
}

TEST_F(ShaderAPIDeviceTest, FailedRecreationRestoresWithTheNextDevice) {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    // Three failures use up all the tries a windowed request gets, so the old device is gone and
    // no new one replaces it.
    d3d9layer::FailCalls("CreateDevice", 3, E_FAIL);
    EXPECT_FALSE(SetWindowedMode());
    EXPECT_FALSE(m_pAPI->IsDeviceActive());
    EXPECT_EQ(m_Services.releaseCount, 1);
    EXPECT_EQ(m_Services.restoreCount, 0);
    ASSERT_TRUE(SetWindowedMode());
    // The failed attempt had already released everything, so this call adds no second release, but
    // the restore that was still owed now takes place.
    EXPECT_EQ(m_Services.releaseCount, 1);
    EXPECT_EQ(m_Services.restoreCount, 1);
}

// A font source that makes one face and refuses the other, keeping a balance of fonts made and not
// yet released.
class CFailingFonts final : public IDeviceFonts {
public:
    int made = 0;
    bool CreateFont(IDirect3DDevice9*, const char16_t* face, ID3DXFont** font) override {
        // The first character of the face name is enough to tell the two requests apart.
        if (face[0] == u'\u5E7C') {  // the second face
            return false;
        }
        ++made;
        *font = reinterpret_cast<ID3DXFont*>(this);
        return true;
    }
    // The handle given out is just a non-null mark and not a real font, so releasing it only
    // lowers the balance.
    void ReleaseFont(ID3DXFont*) override { --made; }
};

TEST_F(ShaderAPIDeviceTest, AFontThatCannotBeMadeFailsSetMode) {
    CFailingFonts fonts;
    m_pAPI->SetFonts(&fonts);
    ASSERT_TRUE(Init());
    EXPECT_FALSE(SetWindowedMode());
    // The first font outlives the failed SetMode and is held until Shutdown.
    EXPECT_EQ(fonts.made, 1);
    // Shutdown is called here, while the local font source still exists; by tear-down it has been
    // destroyed and could no longer take the font back.
    m_pAPI->Shutdown();
    EXPECT_EQ(fonts.made, 0);  // released with the device
}

TEST_F(ShaderAPIDeviceTest, TheLayerFontsAreMadeWithEveryDevice) {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    ASSERT_NE(m_pAPI->SystemFont(), nullptr);
    ASSERT_NE(m_pAPI->RoundFont(), nullptr);
    TEXTMETRICA metrics{};
    ASSERT_TRUE(m_pAPI->SystemFont()->GetTextMetricsA(&metrics));
    EXPECT_EQ(metrics.tmWeight, 700);
    // The second face cannot be made: no device for the caller (and nothing leaked).
    d3d9layer::FailCalls("D3DXCreateFontW", 1, D3DERR_NOTAVAILABLE, 1);
    // The injected fault lets one font call through and refuses the next. The leak check in
    // tear-down is what shows that the first font and the device were given up.
    EXPECT_FALSE(SetWindowedMode());
}

TEST_F(ShaderAPIDeviceTest, EventQueryProbeAndUnavailableQueries) {
    ASSERT_TRUE(Init());
    // The state has three values: -1 before a device has been made, 1 when the probe query worked
    // and 0 when it was refused.
    EXPECT_EQ(m_pAPI->CreateQueryState(), -1);
    ASSERT_TRUE(SetWindowedMode());
    EXPECT_EQ(m_pAPI->CreateQueryState(), 1);
    EXPECT_NE(m_pAPI->EventQuery(), nullptr);
    m_pAPI->Shutdown();

    UseProfile("dx7", [](Profile& p) { p.eventQuery = false; });
    // A fresh object starts with no probe result. It has none of the fixture's recording parts, so
    // it also shows that a device can be made without them.
    CShaderAPIDX8 api;
    ASSERT_TRUE(api.Init(&m_Services, &FileSystem(), 0, 0));
    const ShaderDisplayMode mode = Mode(320, 240);
    ASSERT_TRUE(api.SetMode(m_Window, &mode, SHADER_MODE_WINDOWED, 0));
    EXPECT_EQ(api.CreateQueryState(), 0);
    EXPECT_EQ(api.EventQuery(), nullptr);
    // Tear-down only shuts down the fixture's object, so this one is closed here.
    api.Shutdown();
}

// Kept at namespace scope because the listener is a plain function and cannot capture a local
// list.
std::vector<std::string> g_Dropped;
void ListenToDroppedMessages(const char* text) {
    g_Dropped.push_back(text);
}

TEST_F(ShaderAPIDeviceTest, UnavailableEventQueryIsReportedAndDropped) {
    ASSERT_TRUE(Init());
    // The probe query succeeds, the device's own query is refused.
    d3d9layer::FailCalls("CreateQuery", 1, D3DERR_NOTAVAILABLE, 1);
    g_Dropped.clear();
    SetDropMessageListener(ListenToDroppedMessages);
    ASSERT_TRUE(SetWindowedMode());
    // The listener is removed right after the one call of interest, so messages of later tests do
    // not pile up in the list.
    SetDropMessageListener(nullptr);
    // The probe result and the device's own query are separate: the state still says available
    // while the query pointer is null, and SetMode succeeds all the same.
    EXPECT_EQ(m_pAPI->CreateQueryState(), 1);
    EXPECT_EQ(m_pAPI->EventQuery(), nullptr);
    EXPECT_NE(std::find(g_Dropped.begin(), g_Dropped.end(), "D3DQUERYTYPE_EVENT not available on this driver\n"),
              g_Dropped.end());
}

TEST_F(ShaderAPIDeviceTest, ServiceForwards) {
    // No SetMode follows, so these calls have to reach the services without a device.
    ASSERT_TRUE(Init());
    EventLog().clear();
    m_pAPI->BindLightmap(1);
    m_pAPI->BindBumpLightmap(2);
    m_pAPI->BindLightmapThreeStages(3);
    m_pAPI->BindWhite(4);
    m_pAPI->BindBlack(5);
    m_pAPI->BindGrey(6);
    m_pAPI->BindSpecialTexture(7, 4096);
    m_pAPI->BindUtilityTexture(0);
    // This request arrives at the services under another name, as BindFlatNormalMap(1) in the
    // expected log.
    m_pAPI->BindFullFrameBuffer(1);
    m_pAPI->BindNormalizationCubeMap(2);
    m_pAPI->ResetTextureStages();
    int w = 0, h = 0;
    m_pAPI->GetLightmapDimensions(&w, &h);
    EXPECT_EQ(EventLog(), (std::vector<std::string>{
                              "BindLightmap(1)", "BindBumpLightmap(2)", "BindLightmapThreeStages(3)", "BindWhite(4)",
                              "BindBlack(5)", "BindGrey(6)", "BindSpecialTexture(7, 4096)", "BindUtilityTexture(0)",
                              "BindFlatNormalMap(1)", "BindNormalizationCubeMap(2)", "ResetTextureStages"}));
    EXPECT_EQ(w, 512);
    EXPECT_EQ(m_pAPI->ReturnTwo(), 2);
    m_pAPI->BeginFrame();
    const double t0 = m_pAPI->GetRealTime();
    // Two readings may fall on the same clock tick, so equal times are accepted and only a clock
    // running backwards fails.
    EXPECT_GE(m_pAPI->GetRealTime(), t0);
}

TEST(ShaderAPIExports, TheLibraryObjectAndItsFaces) {
    IShaderAPI* api = GetGlobalShaderAPI();
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(api, GetGlobalShaderAPI());
    // The two interfaces are separate bases of one object and their addresses may differ, so the
    // comparison goes through the concrete class to let the casts adjust the pointer.
    EXPECT_EQ(GetHardwareConfig(), static_cast<IHardwareConfig*>(static_cast<CShaderAPIDX8*>(api)));
    // This test uses no fixture and calls no Init, so the global accessors have nothing to hand
    // out.
    EXPECT_EQ(D3D(), nullptr);
    EXPECT_EQ(D3DDevice(), nullptr);
    EXPECT_EQ(D3DFont(), nullptr);
    EXPECT_EQ(D3DYouyuanFont(), nullptr);
}

using ShaderAPIDeviceDeathTest = ShaderAPIDeviceTest;

TEST_F(ShaderAPIDeviceDeathTest, QuitAfterInitEndsTheProcessWithCodeZero) {
    // In this style the child process runs the test again from its beginning, so it performs its
    // own Init before reaching the statement.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(Init());
    // If SetMode returned instead of ending the process, the exit with code 5 behind it would fail
    // the expected code 0.
    EXPECT_EXIT(
        {
            SetWindowedMode(320, 240, SHADER_MODE_WINDOWED | SHADER_MODE_QUIT_AFTER_INIT);
            std::exit(5);
        },
        ::testing::ExitedWithCode(0), "");
    // Nothing happened in this process.
    EXPECT_FALSE(m_pAPI->IsDeviceActive());
}

}  // namespace
