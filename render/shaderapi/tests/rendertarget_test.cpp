// Render targets through the OpenGL backend: switching to a texture and back clamps the viewport to the target,
// a depth id that is not a depth texture keeps the current targets, a copy of the target lands in a texture,
// ReadPixels returns what was presented, and buffered drawing is flushed before the target changes or is copied.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakes/layer_device.h"
#include "fakes/texture_host.h"
#include "fakes/transform_host.h"
#include "textures/textures_dx8.h"
#include "transforms/transforms_dx8.h"

// Mesa's llvmpipe and LLVM keep allocations until the process ends; only theirs are not reported as leaks.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libLLVM\nleak:libgallium\nleak:swrast_dri\nleak:libEGL_mesa\nleak:libglapi\nleak:libdrm\n"
           "leak:dri2_\nleak:llvmpipe\nleak:lp_\n";
}

namespace {

using d3d9layer::CallRecord;

constexpr int kWidth = 64, kHeight = 32;

// The viewport limit as the shader API object answers it: the texture target, else the back buffer.
class TargetTransformHost : public FakeTransformHost {
public:
    bool GetViewportLimit(int* width, int* height) override {
        if (textures->GetRenderTargetSize(width, height)) return true;
        *width = kWidth;
        *height = kHeight;
        return true;
    }
    CTexturesDX8* textures = nullptr;
};

// A texture host whose flushes note how many target switches and copies the device had seen by then.
class FlushLogHost : public FakeTextureHost {
public:
    void FlushBufferedPrimitives() override {
        FakeTextureHost::FlushBufferedPrimitives();
        log.push_back("flush after " + std::to_string(CallRecord().Count("SetRenderTarget")) + " switches, " +
                      std::to_string(CallRecord().Count("StretchRect")) + " copies");
    }
    std::vector<std::string> log;
};

class RenderTargetTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_Device.Create(kWidth, kHeight, true));
        m_TextureHost.Attach(m_Device.Device());
        m_Textures.SetHost(&m_TextureHost);
        m_TransformHost.device = m_Device.Device();
        m_TransformHost.textures = &m_Textures;
        m_Transforms.SetHost(&m_TransformHost);
        ASSERT_TRUE(m_Transforms.CreateStacks());
        m_Transforms.Reset(0, 0, kWidth, kHeight);
    }
    void TearDown() override {
        m_Textures.DeleteAll();
        m_Transforms.ReleaseStacks();
        m_TextureHost.Detach();
        m_Device.Destroy();
    }
    IDirect3DDevice9* Device() { return m_Device.Device(); }
    uint64_t TargetSerial() {
        IDirect3DSurface9* target = nullptr;
        Device()->GetRenderTarget(0, &target);
        const uint64_t serial = d3d9layer::ObjectSerial(target);
        target->Release();
        return serial;
    }

    LayerDevice m_Device;
    FlushLogHost m_TextureHost;
    TargetTransformHost m_TransformHost;
    CTexturesDX8 m_Textures;
    CTransformsDX8 m_Transforms;
};

TEST_F(RenderTargetTest, SwitchingTargetsClampsTheViewport) {
    m_Textures.CreateTexture(1, 16, 8, IMAGE_FORMAT_BGRA8888, 1, 1, CTexturesDX8::kRenderTarget);
    m_Textures.CreateDepthTexture(2, IMAGE_FORMAT_BGRA8888, 16, 8);
    ASSERT_TRUE(m_Textures.IsTexture(1));
    ASSERT_TRUE(m_Textures.IsTexture(2));
    const uint64_t backBuffer = TargetSerial();

    m_Textures.SetRenderTarget(1, 2);
    EXPECT_TRUE(m_Textures.IsRenderingToTexture());
    EXPECT_NE(TargetSerial(), backBuffer);
    m_Transforms.Viewport(0, 0, kWidth, kHeight);
    int x, y, w, h;
    m_Transforms.GetViewport(&x, &y, &w, &h);
    EXPECT_EQ(w, 16);
    EXPECT_EQ(h, 8);

    // Not a depth texture, or unknown: the targets stay.
    m_Textures.SetRenderTarget(-1, 1);
    m_Textures.SetRenderTarget(-1, 77);
    EXPECT_TRUE(m_Textures.IsRenderingToTexture());
    EXPECT_NE(TargetSerial(), backBuffer);

    m_Textures.SetRenderTarget(-1, -1);
    EXPECT_FALSE(m_Textures.IsRenderingToTexture());
    EXPECT_EQ(TargetSerial(), backBuffer);
    m_Transforms.Viewport(0, 0, 1000, 1000);
    m_Transforms.GetViewport(&x, &y, &w, &h);
    EXPECT_EQ(w, kWidth);
    EXPECT_EQ(h, kHeight);
}

TEST_F(RenderTargetTest, ReadPixelsReturnsThePresentedPixels) {
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 10, 20, 30), 1.0f, 0);
    const RECT rect{8, 4, 24, 12};
    Device()->Clear(1, &rect, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 200, 150, 100), 1.0f, 0);
    Device()->EndScene();
    ASSERT_EQ(Device()->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    Device()->BeginScene();

    std::vector<uint8_t> pixels(kWidth * kHeight * 4, 0);
    m_Textures.ReadPixels(0, 0, kWidth, kHeight, pixels.data(), IMAGE_FORMAT_RGBA8888);
    const d3d9layer::WindowImage& image = d3d9layer::GetWindowImage(m_Device.Window());
    ASSERT_EQ(image.width, kWidth);
    ASSERT_EQ(image.height, kHeight);
    EXPECT_EQ(pixels, image.pixels);
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + (5 * kWidth + 9) * 4, pixels.begin() + (5 * kWidth + 10) * 4),
              (std::vector<uint8_t>{200, 150, 100, 255}));

    // A part of the target, into another format.
    std::vector<uint8_t> part(2 * 2 * 3, 0);
    m_Textures.ReadPixels(23, 11, 2, 2, part.data(), IMAGE_FORMAT_BGR888);
    EXPECT_EQ(part, (std::vector<uint8_t>{100, 150, 200, 30, 20, 10, 30, 20, 10, 30, 20, 10}));
    // A rectangle outside the target writes nothing.
    std::vector<uint8_t> outside(4, 7);
    m_Textures.ReadPixels(kWidth, 0, 1, 1, outside.data(), IMAGE_FORMAT_RGBA8888);
    EXPECT_EQ(outside, std::vector<uint8_t>(4, 7));
}

TEST_F(RenderTargetTest, CopyRenderTargetToTextureCopiesTheTarget) {
    m_Textures.CreateTexture(5, kWidth, kHeight, IMAGE_FORMAT_BGRA8888, 1, 1, CTexturesDX8::kRenderTarget);
    Device()->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_ARGB(255, 1, 2, 3), 1.0f, 0);
    m_Textures.CopyRenderTargetToTexture(5);
    m_Textures.CopyRenderTargetToTexture(6);  // unknown: nothing
    EXPECT_EQ(CallRecord().Count("StretchRect"), 1u);
    m_Textures.SetRenderTarget(5, -1);
    std::vector<uint8_t> pixel(4, 0);
    m_Textures.ReadPixels(3, 3, 1, 1, pixel.data(), IMAGE_FORMAT_RGBA8888);
    EXPECT_EQ(pixel, (std::vector<uint8_t>{1, 2, 3, 255}));
    m_Textures.SetRenderTarget(-1, -1);
}

// What is buffered was drawn for the current target: it reaches that target before a switch or a copy.
TEST_F(RenderTargetTest, BufferedDrawingIsFlushedBeforeTheTargetChangesOrIsCopied) {
    m_Textures.CreateTexture(5, kWidth, kHeight, IMAGE_FORMAT_BGRA8888, 1, 1, CTexturesDX8::kRenderTarget);
    CallRecord().Clear();
    m_TextureHost.log.clear();
    m_Textures.SetRenderTarget(5, -1);
    m_Textures.SetRenderTarget(-1, -1);
    m_Textures.CopyRenderTargetToTexture(5);
    EXPECT_EQ(m_TextureHost.log, (std::vector<std::string>{"flush after 0 switches, 0 copies",
                                                           "flush after 1 switches, 0 copies",
                                                           "flush after 2 switches, 0 copies"}));
    EXPECT_EQ(CallRecord().Count("StretchRect"), 1u);
}

// The internal texture follows the transforms' ambient cube, as the device object wires them.
TEST_F(RenderTargetTest, TheAmbientCubeTextureFollowsTheTransformsCube) {
    m_Textures.CreateAmbientCubeTexture();
    Vector4 cube[6];
    for (auto& face : cube) face = Vector4(1, 1, 1, 1);
    m_Transforms.SetAmbientLightCube(cube);
    ASSERT_TRUE(m_Transforms.TakeAmbientTextureDirty());
    m_Textures.UpdateAmbientCubeTexture(m_Transforms.AmbientCube());
    m_Textures.ApplyTextureEnable(true, 0);
    m_Textures.BindAmbientCubeTexture();
    const auto& record = m_Textures.Texture(m_Textures.FindIndex(CTexturesDX8::kAmbientCubeId));
    const auto binds = CallRecord().Find("SetTexture", {0});
    ASSERT_FALSE(binds.empty());
    EXPECT_EQ(binds.back()->args[1], static_cast<uint32_t>(d3d9layer::ObjectSerial(record.Current())));
    // White from every side: every texel is white.
    IDirect3DSurface9* surface = nullptr;
    static_cast<IDirect3DCubeTexture9*>(record.Current())->GetCubeMapSurface(D3DCUBEMAP_FACE_NEGATIVE_Y, 0, &surface);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
    const auto* texel = static_cast<const uint8_t*>(locked.pBits) + 3 * locked.Pitch + 5 * 4;
    EXPECT_EQ(texel[0], 255);
    EXPECT_EQ(texel[1], 255);
    EXPECT_EQ(texel[2], 255);
    surface->UnlockRect();
    surface->Release();
}

}  // namespace
