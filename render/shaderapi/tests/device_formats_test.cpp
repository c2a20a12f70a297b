// The device's image formats: the code map, the two preference tables of the nearest-format search on 32- and 16-bit
// desktops, the compressed-texture rule and the depth-format choice, on the layer's capability profiles.
#include "device/device_formats.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "d3d9layer/d3d9layer_control.h"

namespace {

// Holds one Direct3D object and one format table for a test. Probe installs a capability profile
// and fills both; TearDown undoes it. The profile belongs to the layer rather than to the fixture,
// so an edited one would reach the next test if it were not reset.
class DeviceFormatsTest : public ::testing::Test {
protected:
    void TearDown() override {
        // The pointer stays null in tests that never call Probe, such as the one on the unprobed
        // state and the preference tables, which create their own objects.
        if (m_pD3D) {
            m_pD3D->Release();
        }
        d3d9layer::ResetProfile();
    }

    // Probes a profile derived from a built-in one.
    template <typename Edit>
    void Probe(const char* base, Edit edit) {
        // Works on a copy, so the edit leaves the built-in profile as it was for later probes. The
        // result is dereferenced unchecked, so base must name a built-in profile.
        d3d9layer::CapabilityProfile profile = *d3d9layer::BuiltInProfile(base);
        edit(profile);
        // The profile has to be in place before the object is created and queried, so that the
        // answers come from the edited lists.
        d3d9layer::SetProfile(profile);
        // Overwrites the pointer without releasing the old object. A test that probes twice must
        // call Release on the first object itself before the second call.
        m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_pD3D, nullptr);
        // The desktop format goes in as an image code; it decides whether the 32-bit or the 16-bit
        // preferences apply.
        m_Formats.InitSupportedFormats(m_pD3D, 0, D3DDEVTYPE_HAL, D3DFormatToImageFormat(profile.desktop.Format));
    }

    static void Remove(std::vector<D3DFORMAT>& list, const std::vector<D3DFORMAT>& formats) {
        for (D3DFORMAT f : formats) {
            // std::remove moves the kept entries forward and returns the new end, and erase cuts
            // off the rest. Duplicates all go, and a format that is not in the list changes
            // nothing.
            list.erase(std::remove(list.begin(), list.end(), f), list.end());
        }
    }

    IDirect3D9* m_pD3D = nullptr;
    CDeviceFormats m_Formats;
};

TEST(DeviceFormatMap, PairsBothWaysAndDxt1SharesItsFormat) {
    const struct {
        ImageFormatCode image;
        D3DFORMAT d3d;
    } pairs[] = {
        {IMAGE_FORMAT_BGR888, D3DFMT_R8G8B8},
        {IMAGE_FORMAT_I8, D3DFMT_L8},
        {IMAGE_FORMAT_IA88, D3DFMT_A8L8},
        {IMAGE_FORMAT_P8, D3DFMT_P8},
        {IMAGE_FORMAT_A8, D3DFMT_A8},
        {IMAGE_FORMAT_BGRA8888, D3DFMT_A8R8G8B8},
        {IMAGE_FORMAT_DXT1, D3DFMT_DXT1},
        {IMAGE_FORMAT_DXT3, D3DFMT_DXT3},
        {IMAGE_FORMAT_DXT5, D3DFMT_DXT5},
        {IMAGE_FORMAT_BGRX8888, D3DFMT_X8R8G8B8},
        {IMAGE_FORMAT_BGR565, D3DFMT_R5G6B5},
        {IMAGE_FORMAT_BGRX5551, D3DFMT_X1R5G5B5},
        {IMAGE_FORMAT_BGRA4444, D3DFMT_A4R4G4B4},
        {IMAGE_FORMAT_BGRA5551, D3DFMT_A1R5G5B5},
        {IMAGE_FORMAT_UV88, D3DFMT_V8U8},
        {IMAGE_FORMAT_UVWQ8888, D3DFMT_Q8W8V8U8},
        {IMAGE_FORMAT_RGBA16161616F, D3DFMT_A16B16G16R16F},
        {IMAGE_FORMAT_RGBA16161616_UNORM, D3DFMT_A16B16G16R16},
    };
    // Only one-to-one pairs can stand in this table, because each row is checked in both
    // directions.
    for (const auto& p : pairs) {
        EXPECT_EQ(ImageFormatToD3DFormat(p.image), p.d3d) << p.image;
        EXPECT_EQ(D3DFormatToImageFormat(p.d3d), p.image) << p.d3d;
    }
    // Checked one way only: D3DFMT_DXT1 maps back to plain IMAGE_FORMAT_DXT1, so the one-bit-alpha
    // code does not survive a round trip.
    EXPECT_EQ(ImageFormatToD3DFormat(IMAGE_FORMAT_DXT1_ONEBITALPHA), D3DFMT_DXT1);
    // No direct counterpart does not mean no answer from the search: RGBA8888 has none here, yet
    // the nearest-format search gives BGRA8888 for it on a 32-bit desktop.
    for (ImageFormatCode other : {IMAGE_FORMAT_RGBA8888, IMAGE_FORMAT_RGB888, IMAGE_FORMAT_RGB565,
                                  IMAGE_FORMAT_RGB888_BLUESCREEN, IMAGE_FORMAT_ARGB8888, IMAGE_FORMAT_NONE}) {
        EXPECT_EQ(ImageFormatToD3DFormat(other), NO_D3D_FORMAT) << other;
    }
    // A depth format has no image code, and the "no format" value of one side maps to that of the
    // other.
    EXPECT_EQ(D3DFormatToImageFormat(D3DFMT_D24S8), IMAGE_FORMAT_NONE);
    EXPECT_EQ(D3DFormatToImageFormat(NO_D3D_FORMAT), IMAGE_FORMAT_NONE);
}

TEST_F(DeviceFormatsTest, NothingIsSupportedBeforeTheFirstProbe) {
    EXPECT_EQ(m_Formats.FindNearestSupportedFormat(IMAGE_FORMAT_BGRA8888), IMAGE_FORMAT_NONE);
    EXPECT_FALSE(m_Formats.SupportsCompressedTextureFormats());
    EXPECT_EQ(m_Formats.DisplayFormat(), IMAGE_FORMAT_NONE);
}

// Each row: the code asked for, the formats the device lacks, the answer on a 32-bit and on a 16-bit desktop.
struct PreferenceCase {
    ImageFormatCode requested;
    // Taken out of the texture list only; the profile's render-target and depth lists stay whole.
    std::vector<D3DFORMAT> missing;
    ImageFormatCode on32;
    ImageFormatCode on16;
};

TEST_F(DeviceFormatsTest, PreferenceTablesOn32And16BitDesktops) {
    // Rows for one request show the order of preference. RGB888 gets BGR888 on 32 bits; with
    // R8G8B8 gone, the BGR888 request moves on to BGRX8888, and with both X8R8G8B8 and A8R8G8B8
    // gone too, RGB888 ends at BGR565. The 16-bit desktop answers BGR565 throughout.
    const PreferenceCase cases[] = {
        {IMAGE_FORMAT_RGBA8888, {}, IMAGE_FORMAT_BGRA8888, IMAGE_FORMAT_BGRA4444},
        {IMAGE_FORMAT_ARGB8888, {D3DFMT_A4R4G4B4}, IMAGE_FORMAT_BGRA8888, IMAGE_FORMAT_BGRA8888},
        {IMAGE_FORMAT_ABGR8888, {D3DFMT_A8R8G8B8}, IMAGE_FORMAT_BGRA4444, IMAGE_FORMAT_BGRA4444},
        {IMAGE_FORMAT_RGB888, {}, IMAGE_FORMAT_BGR888, IMAGE_FORMAT_BGR565},
        {IMAGE_FORMAT_BGR888, {D3DFMT_R8G8B8}, IMAGE_FORMAT_BGRX8888, IMAGE_FORMAT_BGR565},
        {IMAGE_FORMAT_RGB888,
         {D3DFMT_R8G8B8, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8},
         IMAGE_FORMAT_BGR565,
         IMAGE_FORMAT_BGR565},
        {IMAGE_FORMAT_BGRX8888, {}, IMAGE_FORMAT_BGRX8888, IMAGE_FORMAT_BGRX8888},
        {IMAGE_FORMAT_BGRX8888, {D3DFMT_X8R8G8B8}, IMAGE_FORMAT_BGR888, IMAGE_FORMAT_BGR565},
        {IMAGE_FORMAT_RGB565, {D3DFMT_R5G6B5}, IMAGE_FORMAT_BGRX5551, IMAGE_FORMAT_BGRX5551},
        {IMAGE_FORMAT_BGRX5551, {D3DFMT_X1R5G5B5, D3DFMT_A1R5G5B5}, IMAGE_FORMAT_BGR565, IMAGE_FORMAT_BGR565},
        {IMAGE_FORMAT_BGRA5551, {D3DFMT_A1R5G5B5}, IMAGE_FORMAT_BGRA4444, IMAGE_FORMAT_BGRA4444},
        {IMAGE_FORMAT_BGRA4444, {D3DFMT_A4R4G4B4}, IMAGE_FORMAT_BGRA8888, IMAGE_FORMAT_BGRA8888},
        {IMAGE_FORMAT_I8, {D3DFMT_L8}, IMAGE_FORMAT_BGRA8888, IMAGE_FORMAT_BGRA8888},
        {IMAGE_FORMAT_IA88, {}, IMAGE_FORMAT_IA88, IMAGE_FORMAT_IA88},
        {IMAGE_FORMAT_A8, {}, IMAGE_FORMAT_A8, IMAGE_FORMAT_A8},
        {IMAGE_FORMAT_P8, {}, IMAGE_FORMAT_NONE, IMAGE_FORMAT_NONE},  // no profile offers palettes
        {IMAGE_FORMAT_DXT1_ONEBITALPHA, {}, IMAGE_FORMAT_DXT1, IMAGE_FORMAT_DXT1},
        {IMAGE_FORMAT_UV88, {}, IMAGE_FORMAT_UV88, IMAGE_FORMAT_UV88},
        {IMAGE_FORMAT_UVWQ8888, {}, IMAGE_FORMAT_UVWQ8888, IMAGE_FORMAT_UVWQ8888},
        {IMAGE_FORMAT_RGBA16161616F, {}, IMAGE_FORMAT_NONE, IMAGE_FORMAT_NONE},  // the dx7 profile has none
        {IMAGE_FORMAT_RGB888_BLUESCREEN, {}, IMAGE_FORMAT_NONE, IMAGE_FORMAT_NONE},
        {IMAGE_FORMAT_BGR888_BLUESCREEN, {}, IMAGE_FORMAT_NONE, IMAGE_FORMAT_NONE},
    };
    for (const PreferenceCase& c : cases) {
        for (const char* base : {"dx7", "dx7-16bit"}) {
            // A new table for each probe, so no answer can be left over from the previous row or
            // desktop.
            CDeviceFormats formats;
            d3d9layer::CapabilityProfile profile = *d3d9layer::BuiltInProfile(base);
            DeviceFormatsTest::Remove(profile.textureFormats, c.missing);
            d3d9layer::SetProfile(profile);
            // Kept in a local and released at the end of the round, so the fixture's pointer stays
            // null.
            IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
            formats.InitSupportedFormats(d3d, 0, D3DDEVTYPE_HAL, D3DFormatToImageFormat(profile.desktop.Format));
            // The std::string makes this a comparison of text; two const char pointers would
            // compare addresses.
            const bool is16 = std::string(base) == "dx7-16bit";
            EXPECT_EQ(formats.IsDisplay16Bit(), is16);
            EXPECT_EQ(formats.FindNearestSupportedFormat(c.requested), is16 ? c.on16 : c.on32)
                << "requested " << c.requested << " on " << base;
            d3d->Release();
        }
    }
}

TEST_F(DeviceFormatsTest, RenderTargetTableUsesRenderTargetFormats) {
    Probe("dx7", [](d3d9layer::CapabilityProfile&) {});
    // The dx7 profile renders to A8R8G8B8, X8R8G8B8 and the 16-bit formats only.
    EXPECT_EQ(m_Formats.FindNearestRenderTargetFormat(IMAGE_FORMAT_RGBA8888), IMAGE_FORMAT_BGRA8888);
    // As a texture the same request gives BGR888 on this profile; R8G8B8 cannot be rendered to, so
    // the target search goes on to BGRX8888.
    EXPECT_EQ(m_Formats.FindNearestRenderTargetFormat(IMAGE_FORMAT_RGB888), IMAGE_FORMAT_BGRX8888);
    EXPECT_EQ(m_Formats.FindNearestRenderTargetFormat(IMAGE_FORMAT_I8), IMAGE_FORMAT_BGRA8888);
    // Together with the next check this shows that the two searches use separate lists: DXT1 can
    // be sampled but not rendered to.
    EXPECT_EQ(m_Formats.FindNearestRenderTargetFormat(IMAGE_FORMAT_DXT1), IMAGE_FORMAT_NONE);
    EXPECT_EQ(m_Formats.FindNearestSupportedFormat(IMAGE_FORMAT_DXT1), IMAGE_FORMAT_DXT1);
}

TEST_F(DeviceFormatsTest, CompressedTexturesNeedAllThreeDxtFormats) {
    Probe("dx7", [](d3d9layer::CapabilityProfile&) {});
    EXPECT_TRUE(m_Formats.SupportsCompressedTextureFormats());
    // Probe is about to replace the pointer, so the first object is released here.
    m_pD3D->Release();
    Probe("dx7", [](d3d9layer::CapabilityProfile& p) { Remove(p.textureFormats, {D3DFMT_DXT3}); });
    EXPECT_FALSE(m_Formats.SupportsCompressedTextureFormats());
    // The overall answer is false with one format missing, yet the search still returns the DXT
    // formats that remain.
    EXPECT_EQ(m_Formats.FindNearestSupportedFormat(IMAGE_FORMAT_DXT1), IMAGE_FORMAT_DXT1);
    EXPECT_EQ(m_Formats.FindNearestSupportedFormat(IMAGE_FORMAT_DXT5), IMAGE_FORMAT_DXT5);
}

TEST_F(DeviceFormatsTest, DepthChoiceFollowsTheRequestAndFallsBackToD16) {
    Probe("dx7", [](d3d9layer::CapabilityProfile&) {});
    EXPECT_EQ(m_Formats.FindNearestDepthFormat(D3DFMT_D24S8, NO_D3D_FORMAT), D3DFMT_D24S8);
    EXPECT_EQ(m_Formats.FindNearestDepthFormat(D3DFMT_D24X8, NO_D3D_FORMAT), D3DFMT_D24X8);
    EXPECT_EQ(m_Formats.FindNearestDepthFormat(D3DFMT_D16, D3DFMT_X8R8G8B8), D3DFMT_D16);
    // D32 goes straight to D16, although the checks above show that both 24-bit formats are
    // available.
    EXPECT_EQ(m_Formats.FindNearestDepthFormat(D3DFMT_D32, NO_D3D_FORMAT), D3DFMT_D16);
    m_pD3D->Release();

    // Without D24S8 the D24S8 request takes D24X8; without D16 the D16 request takes D24X8; a render target that
    // matches no 24-bit format with the desktop gets D16 even though the device refuses D16.
    Probe("dx7", [](d3d9layer::CapabilityProfile& p) {
        Remove(p.depthFormats, {D3DFMT_D24S8, D3DFMT_D16});
        // The pair is render-target format, then depth format. It blocks D24X8 for an R5G6B5
        // target only, so the two requests that fall back on the 32-bit desktop format still get
        // D24X8.
        p.depthMismatches = {{D3DFMT_R5G6B5, D3DFMT_D24X8}};
    });
    EXPECT_EQ(m_Formats.FindNearestDepthFormat(D3DFMT_D24S8, NO_D3D_FORMAT), D3DFMT_D24X8);
    EXPECT_EQ(m_Formats.FindNearestDepthFormat(D3DFMT_D16, NO_D3D_FORMAT), D3DFMT_D24X8);
    EXPECT_EQ(m_Formats.FindNearestDepthFormat(D3DFMT_D24S8, D3DFMT_R5G6B5), D3DFMT_D16);
}

TEST_F(DeviceFormatsTest, SixteenBitDesktopMatchesDepthAgainstItsFormat) {
    // The display format stands in for a render target of -1: on the 16-bit desktop the mismatch applies.
    Probe("dx7-16bit", [](d3d9layer::CapabilityProfile& p) { p.depthMismatches = {{D3DFMT_R5G6B5, D3DFMT_D24S8}}; });
    // The mismatch rules out D24S8 alone, so the search stops at D24X8 and never needs D16.
    EXPECT_EQ(m_Formats.FindNearestDepthFormat(D3DFMT_D24S8, NO_D3D_FORMAT), D3DFMT_D24X8);
    // An explicit target replaces the desktop format in the match, so the R5G6B5 pair no longer
    // applies and the request is met exactly.
    EXPECT_EQ(m_Formats.FindNearestDepthFormat(D3DFMT_D24S8, D3DFMT_X8R8G8B8), D3DFMT_D24S8);
}

}  // namespace
