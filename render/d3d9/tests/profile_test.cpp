// Capability profiles: the built-ins answer every factory query consistently; profile texts and their errors.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "d3d9layer/d3d9layer_control.h"
#include "layer_fixture.h"

namespace {

using d3d9layer::BuiltInProfile;
using d3d9layer::CapabilityProfile;

// Checks capability profiles from two sides: what the factory answers when it runs on one, and how
// profile texts and files are turned into one. The parameterised test takes a built-in profile by
// name, hands it to the fixture's Factory and uses the profile's own format lists as the expected
// answers. The other tests compare built-ins field by field, derive variants from a base and feed
// broken texts to the parser. Factory applies a profile only when it creates the object, so each
// test has to pass its profile on the first call.
class ProfileQueries : public CLayerTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ProfileQueries, AnswerConsistently) {
    const CapabilityProfile* profile = BuiltInProfile(GetParam());
    ASSERT_NE(profile, nullptr);
    IDirect3D9* d3d = Factory(profile);
    ASSERT_NE(d3d, nullptr);
    EXPECT_EQ(d3d->GetAdapterCount(), 1u);

    D3DADAPTER_IDENTIFIER9 id{};
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, 0, &id), S_OK);
    EXPECT_GT(std::strlen(id.Description), 0u);
    EXPECT_EQ(id.WHQLLevel, 0u);
    // The same query with the flag has to turn the level from 0 into 1; without it the caller is
    // told nothing about certification.
    ASSERT_EQ(d3d->GetAdapterIdentifier(0, D3DENUM_WHQL_LEVEL, &id), S_OK);
    EXPECT_EQ(id.WHQLLevel, 1u);
    EXPECT_EQ(id.VendorId, 0x1af4u);
    // With one adapter, 0 is the sole valid index, and 1 is the first that must be refused.
    EXPECT_EQ(d3d->GetAdapterIdentifier(1, 0, &id), D3DERR_INVALIDCALL);

    D3DDISPLAYMODE desktop{};
    ASSERT_EQ(d3d->GetAdapterDisplayMode(0, &desktop), S_OK);
    const UINT count = d3d->GetAdapterModeCount(0, desktop.Format);
    ASSERT_GT(count, 0u);
    bool desktopListed = false;
    for (UINT i = 0; i < count; ++i) {
        D3DDISPLAYMODE mode{};
        ASSERT_EQ(d3d->EnumAdapterModes(0, desktop.Format, i, &mode), S_OK);
        EXPECT_EQ(mode.Format, desktop.Format);
        // Size is enough here, as the format was checked on the line before; the refresh rate is
        // not compared.
        desktopListed |= mode.Width == desktop.Width && mode.Height == desktop.Height;
    }
    EXPECT_TRUE(desktopListed);
    D3DDISPLAYMODE mode{};
    // Valid indices run from 0 to count - 1, so count itself is the first one past the end.
    EXPECT_EQ(d3d->EnumAdapterModes(0, desktop.Format, count, &mode), D3DERR_INVALIDCALL);
    // This function returns a count, not an HRESULT, so a format that is no display format shows
    // up as 0 modes.
    EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_A8L8), 0u);

    D3DCAPS9 caps{};
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), S_OK);
    EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_HAL);
    EXPECT_NE(caps.DevCaps & D3DDEVCAPS_HWTRANSFORMANDLIGHT, 0u);
    EXPECT_NE(caps.TextureCaps & D3DPTEXTURECAPS_CUBEMAP, 0u);
    EXPECT_NE(caps.TextureCaps & D3DPTEXTURECAPS_MIPCUBEMAP, 0u);
    EXPECT_EQ(caps.MaxVertexBlendMatrices, 4u);
    EXPECT_EQ(caps.MaxSimultaneousTextures, 8u);
    EXPECT_EQ(caps.MaxTextureBlendStages, 8u);
    // Comparing the masked value with both bits demands both; a test for non-zero would pass with
    // either one.
    EXPECT_EQ(caps.RasterCaps & (D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS),
              D3DPRASTERCAPS_DEPTHBIAS | D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS);
    EXPECT_EQ(caps.TextureOpCaps & (D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_ADD),
              D3DTEXOPCAPS_MODULATE2X | D3DTEXOPCAPS_ADD);
    // The reference device answers as well, and the type in the caps follows the request instead
    // of staying HAL.
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_REF, &caps), S_OK);
    EXPECT_EQ(caps.DeviceType, D3DDEVTYPE_REF);

    // Every listed format is offered for its use, on the desktop format; nothing on a format that is no display.
    for (D3DFORMAT f : profile->textureFormats) {
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, desktop.Format, 0, D3DRTYPE_TEXTURE, f), S_OK) << f;
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, desktop.Format, 0, D3DRTYPE_CUBETEXTURE, f), S_OK) << f;
        // The same texture format is refused once the display format is L8, so the answer depends
        // on the pair and not on the texture format alone.
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_L8, 0, D3DRTYPE_TEXTURE, f), D3DERR_NOTAVAILABLE);
    }
    for (D3DFORMAT f : profile->renderTargetFormats) {
        EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, desktop.Format, D3DUSAGE_RENDERTARGET, D3DRTYPE_SURFACE, f),
                  S_OK);
        // Each listed colour format has to go with each listed depth format, so a built-in that
        // gains a mismatched pair fails here. VariantsStartFromABase covers a profile that does
        // have one.
        for (D3DFORMAT depth : profile->depthFormats) {
            EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, desktop.Format, f, depth), S_OK);
        }
    }
    // These three are written out instead of read from the profile, so a built-in that drops one
    // of them is noticed.
    for (D3DFORMAT depth : {D3DFMT_D24S8, D3DFMT_D24X8, D3DFMT_D16}) {
        EXPECT_EQ(
            d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, desktop.Format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, depth),
            S_OK);
    }
    EXPECT_EQ(
        d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, desktop.Format, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE, D3DFMT_D32),
        D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, desktop.Format, 0, D3DRTYPE_TEXTURE, D3DFMT_P8),
              D3DERR_NOTAVAILABLE);
    // A wrong adapter is a bad call, INVALIDCALL, although the format itself would be available;
    // NOTAVAILABLE is kept for valid questions answered with no.
    EXPECT_EQ(d3d->CheckDeviceFormat(1, D3DDEVTYPE_HAL, desktop.Format, 0, D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
              D3DERR_INVALIDCALL);

    DWORD quality = 0;
    EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE, D3DMULTISAMPLE_NONE, &quality),
              S_OK);
    EXPECT_EQ(
        d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE, D3DMULTISAMPLE_4_SAMPLES, &quality),
        S_OK);
    // The value is the number of quality levels, so 1 leaves 0 as the sole level a caller may ask
    // for.
    EXPECT_EQ(quality, 1u);
    EXPECT_EQ(
        d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_A8R8G8B8, TRUE, D3DMULTISAMPLE_8_SAMPLES, &quality),
        D3DERR_NOTAVAILABLE);
}

// One run per name. A new built-in gets the checks above when its name is added here, provided it
// shares the fixed values they expect, such as the vendor and the 8 texture stages.
INSTANTIATE_TEST_SUITE_P(BuiltIn, ProfileQueries, ::testing::Values("dx7", "dx7-16bit", "sm20"));

TEST_F(CLayerTest, BuiltInProfilesDifferWhereTheyShould) {
    const CapabilityProfile& dx7 = *BuiltInProfile("dx7");
    const CapabilityProfile& dx7_16 = *BuiltInProfile("dx7-16bit");
    const CapabilityProfile& sm20 = *BuiltInProfile("sm20");
    EXPECT_EQ(dx7.desktop.Format, D3DFMT_X8R8G8B8);
    EXPECT_EQ(dx7_16.desktop.Format, D3DFMT_R5G6B5);
    // A comparison of all bytes: the 16-bit variant may differ in its display side, but a change
    // to any cap of one has to be made in the other too.
    EXPECT_EQ(std::memcmp(&dx7.caps, &dx7_16.caps, sizeof(D3DCAPS9)), 0);
    EXPECT_EQ(dx7.caps.VertexShaderVersion, 0u);
    EXPECT_EQ(dx7.caps.PixelShaderVersion, 0u);
    EXPECT_TRUE(dx7.srgbReadFormats.empty());
    // The macro puts a marker in the high word, giving 0xFFFE0200 for vertex and 0xFFFF0200 for
    // pixel shaders, so a plain 0x0200 in the profile would not match. Zero, as in dx7, means no
    // shader support.
    EXPECT_EQ(sm20.caps.VertexShaderVersion, D3DVS_VERSION(2, 0));
    EXPECT_EQ(sm20.caps.PixelShaderVersion, D3DPS_VERSION(2, 0));
    EXPECT_GT(sm20.caps.MaxUserClipPlanes, 0u);
    EXPECT_NE(sm20.caps.PrimitiveMiscCaps & D3DPMISCCAPS_SEPARATEALPHABLEND, 0u);
    EXPECT_NE(sm20.caps.Caps3 & D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD, 0u);
    EXPECT_NE(std::memcmp(&dx7.identifier.DeviceIdentifier, &sm20.identifier.DeviceIdentifier, sizeof(GUID)), 0);

    IDirect3D9* d3d = Factory(&sm20);
    // Both query flags are asked in one call, so the format has to support sRGB reading and
    // writing together.
    EXPECT_EQ(
        d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_SRGBREAD | D3DUSAGE_QUERY_SRGBWRITE,
                               D3DRTYPE_TEXTURE, D3DFMT_A8R8G8B8),
        S_OK);
    // DXT1 is a compressed format and no render target, so sRGB writing is refused.
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_QUERY_SRGBWRITE, D3DRTYPE_TEXTURE,
                                     D3DFMT_DXT1),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_A16B16G16R16),
              S_OK);
}

TEST_F(CLayerTest, VariantsStartFromABase) {
    CapabilityProfile p;
    std::string error;
    // Keys given here override the base, and fields without a key keep the base's value. Inside
    // Caps this works per field: the width becomes 256 while the height stays at 2048.
    ASSERT_TRUE(d3d9layer::ParseProfile(R"(
        "Profile"
        {
            "Base"          "dx7"
            "Name"          "dx7-class test adapter without cube maps"
            "Description"   "Rage Pro test string"
            "VendorId"      "0x1002"
            "Caps"          { "TextureCaps" "0x100" "MaxTextureWidth" "256" "MaxTextureAspectRatio" "2" }
            "DepthMismatches" "R5G6B5:D24S8"
            "EventQuery"    "0"
            "LockPitchPadding" "12"
        }
    )",
                                        p, &error))
        << error;
    EXPECT_EQ(p.name, "dx7-class test adapter without cube maps");
    EXPECT_STREQ(p.identifier.Description, "Rage Pro test string");
    EXPECT_EQ(p.identifier.VendorId, 0x1002u);
    EXPECT_EQ(p.caps.MaxTextureWidth, 256u);
    EXPECT_EQ(p.caps.MaxTextureHeight, 2048u);  // kept from the base
    EXPECT_EQ(p.caps.MaxVertexBlendMatrices, 4u);
    EXPECT_FALSE(p.eventQuery);
    EXPECT_EQ(p.lockPitchPadding, 12u);

    IDirect3D9* d3d = Factory(&p);
    // TextureCaps is replaced, not merged: 0x100 lacks the cube map bit (0x800) that dx7 has, and
    // the factory has to draw the consequence for cube textures of a format it otherwise offers.
    EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_CUBETEXTURE, D3DFMT_A8R8G8B8),
              D3DERR_NOTAVAILABLE);
    EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_D24S8),
              D3DERR_NOTAVAILABLE);
    // The mismatch names one pair, so the same colour format still goes with D16.
    EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_R5G6B5, D3DFMT_D16), S_OK);
}

TEST_F(CLayerTest, ProfileErrorsNameTheKey) {
    // The body is placed between the braces of a "Profile" block; expected is a piece of the
    // message, so wording around it may change freely.
    struct Case {
        const char* body;
        const char* expected;
    };
    // Each body has one thing wrong. R9G9B9 follows a valid format, so the whole list must be
    // read; 0x1ffffffff needs 33 bits and overflows a DWORD; "1024 768" lacks refresh rate and
    // format; D16 is a depth format in a display mode; the last has no base to inherit modes from.
    const Case cases[] = {
        {R"("Colour" "red")", "\"Colour\""},
        {R"("Base" "dx99")", "built-in"},
        {R"("Base" "dx7" "TextureFormats" "A8R8G8B8 R9G9B9")", "\"TextureFormats\""},
        {R"("Base" "dx7" "DeviceIdentifier" "not-a-guid")", "GUID"},
        {R"("Base" "dx7" "Caps" { "MaxWidgets" "3" })", "MaxWidgets"},
        {R"("Base" "dx7" "Caps" { "MaxTextureWidth" "0x1ffffffff" })", "MaxTextureWidth"},
        {R"("Base" "dx7" "Desktop" "1024 768")", "\"Desktop\""},
        {R"("Base" "dx7" "Modes" { "Mode" "640 480 60 D16" })", "\"Modes\""},
        {R"("Base" "dx7" "LockPitchPadding" "3")", "\"LockPitchPadding\""},
        {R"("Name" "no modes")", "no display modes"},
    };
    for (const Case& c : cases) {
        CapabilityProfile p;
        // A marker for the rule that a failed parse leaves the caller's profile alone, even when
        // "Base" was accepted before the error came up.
        p.name = "untouched";
        std::string error;
        EXPECT_FALSE(d3d9layer::ParseProfile(std::string("\"Profile\" { ") + c.body + " }", p, &error)) << c.body;
        EXPECT_NE(error.find(c.expected), std::string::npos) << c.body << " -> " << error;
        EXPECT_EQ(p.name, "untouched");
    }
}

TEST_F(CLayerTest, ProfileFilesLoad) {
    const std::filesystem::path path = std::filesystem::path(ORIBANE_TEST_BINARY_DIR) / "variant.profile";
    // The stream is a temporary and closes at the end of this statement, so the text is on disk
    // before it is loaded. A named stream would still be open and perhaps unflushed.
    std::ofstream(path) << "\"Profile\" { \"Base\" \"sm20\" \"Desktop\" \"800 600 60 R5G6B5\" }\n";
    CapabilityProfile p;
    std::string error;
    ASSERT_TRUE(d3d9layer::LoadProfileFile(path.c_str(), p, &error)) << error;
    EXPECT_EQ(p.desktop.Width, 800u);
    // The file sets just the desktop mode, so shader version 2.0 shows that the base was applied
    // for files too.
    EXPECT_EQ(p.caps.PixelShaderVersion, D3DPS_VERSION(2, 0));
    EXPECT_FALSE(d3d9layer::LoadProfileFile((path.string() + ".missing").c_str(), p, &error));
    // An unreadable file has a message of its own, distinct from the parser's complaints about
    // keys.
    EXPECT_NE(error.find("cannot read"), std::string::npos);
    std::filesystem::remove(path);
}

}  // namespace
