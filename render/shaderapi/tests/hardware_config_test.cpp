// The hardware configuration on the layer's capability profiles: the capability level and its rules, the clamps and
// chip rules, "dxsupport.cfg" records with the command-line switches, the forced level of the material system's
// configuration (a stand-in record here: the material system does not exist yet), high dynamic range, and the
// "vidmem.cfg" texture-memory cache.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <random>

#include "device/vidmem_config.h"
#include "shaderapi_fixture.h"

namespace {

using Profile = d3d9layer::CapabilityProfile;

class HardwareConfigTest : public CShaderAPITest {
protected:
    IHardwareConfig& Hw() { return *m_pAPI->GetHardwareConfig(); }

    // Shader versions for the level rules.
    static void Shaders(Profile& p, DWORD vs, DWORD ps, DWORD constants) {
        p.caps.VertexShaderVersion = vs;
        p.caps.PixelShaderVersion = ps;
        p.caps.MaxVertexShaderConst = constants;
    }

    std::vector<uint8_t> ReadVidMem() {
        std::ifstream in(m_Folder / "vidmem.cfg", std::ios::binary);
        return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    }
};

struct LevelCase {
    const char* what;
    void (*edit)(Profile&);
    int64_t clock;  // the processor's clock figure
    int level;      // 0: Init refuses the device (level below 60)
};

TEST_F(HardwareConfigTest, CapabilityLevelRules) {
    const LevelCase cases[] = {
        {"dx7 class: T&L, cube maps, 4 blend matrices", [](Profile&) {}, 1000, 71},
        {"two blend matrices", [](Profile& p) { p.caps.MaxVertexBlendMatrices = 2; }, 1000, 70},
        {"one blend matrix: multitexture only", [](Profile& p) { p.caps.MaxVertexBlendMatrices = 1; }, 1000, 60},
        {"no cube maps", [](Profile& p) { p.caps.TextureCaps &= ~D3DPTEXTURECAPS_CUBEMAP; }, 1000, 60},
        {"single texture unit", [](Profile& p) { p.caps.DevCaps = 0, p.caps.MaxSimultaneousTextures = 1; }, 1000, 0},
        {"Rage Pro without T&L",
         [](Profile& p) { p.caps.DevCaps = 0, std::strcpy(p.identifier.Description, "ATI Rage Pro"); }, 1000, 0},
        {"Rage Pro with T&L keeps the level-70 rule",
         [](Profile& p) { std::strcpy(p.identifier.Description, "rage pro turbo"); }, 1000, 71},
        // The measured figure (about 1000) is far below both thresholds, so the shader rules fall through.
        {"shader model 2 on the real clock figure",
         [](Profile& p) { Shaders(p, D3DVS_VERSION(2, 0), D3DPS_VERSION(2, 0), 256); }, 1000, 71},
        {"shader model 2, fast processor",
         [](Profile& p) { Shaders(p, D3DVS_VERSION(2, 0), D3DPS_VERSION(2, 0), 256); }, 1350000000, 90},
        {"shader model 2 without clip planes",
         [](Profile& p) {
             Shaders(p, D3DVS_VERSION(2, 0), D3DPS_VERSION(2, 0), 256);
             p.caps.MaxUserClipPlanes = 0;
         },
         1350000000, 81},
        {"pixel shader 1.4", [](Profile& p) { Shaders(p, D3DVS_VERSION(1, 1), D3DPS_VERSION(1, 4), 96); }, 850000000,
         81},
        {"pixel shader 1.1", [](Profile& p) { Shaders(p, D3DVS_VERSION(1, 1), D3DPS_VERSION(1, 1), 96); }, 850000000,
         80},
        {"pixel shader 1.1, slow processor",
         [](Profile& p) { Shaders(p, D3DVS_VERSION(1, 1), D3DPS_VERSION(1, 1), 96); }, 849999999, 71},
    };
    for (const LevelCase& c : cases) {
        UseProfile("dx7", c.edit);
        s_ClockFigure = c.clock;
        SetProcessorProbeForTesting(nullptr);
        static const ProcessorProbe probe{nullptr, nullptr, InjectedClock};
        SetProcessorProbeForTesting(&probe);
        CShaderAPIDX8 api;
        const bool ok = api.Init(&m_Services, &FileSystem(), 0, 0);
        EXPECT_EQ(ok, c.level != 0) << c.what;
        if (ok) {
            EXPECT_EQ(api.GetDXSupportLevel(), c.level) << c.what;
        }
        if (std::strstr(c.what, "Rage Pro")) {
            EXPECT_EQ(api.GetNumTextureUnits(), 1) << c.what;
            EXPECT_FALSE(api.SupportsMultitexture()) << c.what;
        }
        api.Shutdown();
    }
}

TEST_F(HardwareConfigTest, ClampsAndChipRules) {
    UseProfile("dx7", [](Profile& p) {
        p.caps.MaxActiveLights = 8;
        p.caps.MaxUserClipPlanes = 8;
        p.caps.MaxSimultaneousTextures = 16;
        p.caps.MaxTextureBlendStages = 12;
        std::strcpy(p.identifier.Description, "Voodoo 3 3000");
    });
    ASSERT_TRUE(Init());
    EXPECT_EQ(Hw().MaxNumLights(), 2);
    EXPECT_EQ(Hw().MaxUserClipPlanes(), 6);
    EXPECT_EQ(Hw().GetNumTextureUnits(), 8);
    EXPECT_EQ(m_pAPI->GetMaxTextureUnits(), 8);
    EXPECT_EQ(Hw().GetNumTextureStages(), 8);
    EXPECT_FALSE(Hw().SupportsModulate2X());
    EXPECT_TRUE(Hw().IsNotRage128());
    // No vertex shaders: no shader blend matrices (never a negative count), 96 constants, no pixel constants.
    EXPECT_EQ(Hw().MaxVertexShaderBlendMatrices(), 0);
    EXPECT_EQ(Hw().NumVertexShaderConstants(), 96);
    EXPECT_EQ(Hw().NumPixelShaderConstants(), 0);
    EXPECT_EQ(Hw().MaximumAnisotropicLevel(), 16);
    EXPECT_EQ(Hw().MaxTextureAspectRatio(), 2048);  // 0 in the caps: the larger maximum size
    EXPECT_TRUE(Hw().UseFastClipping() == false);
    EXPECT_EQ(Hw().GetShaderDLLNameOrNull(), nullptr);
    EXPECT_STREQ(Hw().GetShaderDLLName(), "");
    EXPECT_FALSE(Hw().SupportsCompressedTextures());  // no device yet: no format is known
    m_pAPI->Shutdown();

    UseProfile("sm20", [](Profile& p) { std::strcpy(p.identifier.Description, "Rage 128 / G400"); });
    ASSERT_TRUE(Init());
    EXPECT_FALSE(Hw().IsNotRage128());
    EXPECT_FALSE(Hw().SupportsModulate2X());
    EXPECT_EQ(Hw().MaxVertexShaderBlendMatrices(), 16);
    EXPECT_EQ(Hw().NumVertexShaderConstants(), 100);
    EXPECT_EQ(Hw().NumPixelShaderConstants(), 32);
    EXPECT_TRUE(Hw().SupportsPixelShaders_2_0());
}

TEST_F(HardwareConfigTest, MaterialSystemForcedLevelLowersTheAnswers) {
    UseProfile("sm20", [](Profile&) {});
    WriteFile("dxsupport.cfg", R"("dxsupport" { "sm20" { "VendorID" "1af4" "MinDeviceID" "0x20" "MaxDeviceID" "0x20"
        "DXLevel" "90" } })");
    ASSERT_TRUE(Init());
    EXPECT_EQ(Hw().GetDXSupportLevel(), 90);
    EXPECT_TRUE(Hw().SupportsPixelShaders());

    m_Services.config.forcedDxLevel = 70;
    EXPECT_EQ(Hw().GetDXSupportLevel(), 70);
    EXPECT_FALSE(Hw().SupportsPixelShaders());
    EXPECT_FALSE(Hw().SupportsPixelShaders_2_0());
    EXPECT_FALSE(Hw().SupportsVertexShaders_2_0());
    EXPECT_EQ(Hw().GetNumTextureUnits(), 2);
    EXPECT_EQ(Hw().GetNumTextureStages(), 2);
    EXPECT_EQ(m_pAPI->GetMaxTextureUnits(), 8);  // the capability itself, unlowered
    EXPECT_TRUE(Hw().SupportsCubeMaps());        // cube maps go only below 70
    m_Services.config.forcedDxLevel = 60;
    EXPECT_FALSE(Hw().SupportsCubeMaps());
    EXPECT_FALSE(Hw().SupportsHardwareLighting());
    EXPECT_EQ(Hw().MaxBlendMatrices(), 1);
    // A forced level above the device's changes nothing; the texture-unit limit applies on its own.
    m_Services.config.forcedDxLevel = 95;
    EXPECT_EQ(Hw().GetDXSupportLevel(), 90);
    m_Services.config.forcedDxLevel = 0;
    m_Services.config.textureUnitLimit = 3;
    EXPECT_EQ(Hw().GetNumTextureUnits(), 3);
    Hw().SetCubeMapsDisabled(true);
    EXPECT_FALSE(Hw().SupportsCubeMaps());
    m_pAPI->Shutdown();

    // Init judges the level with the forced one applied.
    m_Services.config.forcedDxLevel = 50;
    EXPECT_FALSE(Init());
}

// The level with the "dxsupport.cfg" record and "-dxlevel": on a device computed at 81 (injected processor figure),
// a matching record at 70 lowers it; "-dxlevel" raises it only with a match, never lowers it.
TEST_F(HardwareConfigTest, DxSupportRecordAndDxLevelSwitch) {
    const char* matching = R"("dxsupport" { "a" { "VendorID" "0x1af4" "MinDeviceID" "0x0" "MaxDeviceID" "0xff"
        "DXLevel" "70" } })";
    const char* other = R"("dxsupport" { "a" { "VendorID" "0x10de" "MinDeviceID" "0" "MaxDeviceID" "ffff"
        "DXLevel" "70" } })";
    const struct {
        const char* file;
        const char* commandLine;
        int level;
    } cases[] = {
        {matching, "game.exe", 70},
        {matching, "game.exe -dxlevel 90", 90},
        {matching, "game.exe -dxlevel 60", 81},
        {matching, "game.exe -dxlevel 90 -ignoredxsupportcfg", 81},
        {other, "game.exe -dxlevel 90", 81},
        {nullptr, "game.exe -dxlevel 90", 81},
    };
    for (const auto& c : cases) {
        UseProfile("dx7", [](Profile& p) { Shaders(p, D3DVS_VERSION(1, 1), D3DPS_VERSION(1, 4), 96); });
        s_ClockFigure = 900000000;
        std::filesystem::remove(m_Folder / "dxsupport.cfg");
        if (c.file) {
            WriteFile("dxsupport.cfg", c.file);
        }
        CommandLine().BuildFromText(c.commandLine);
        ASSERT_TRUE(Init()) << c.commandLine;
        EXPECT_EQ(Hw().GetDXSupportLevel(), c.level) << c.commandLine << (c.file == matching ? " (match)" : "");
        m_pAPI->Shutdown();
    }
}

TEST_F(HardwareConfigTest, RecordsAreSkippedMatchedAndCopied) {
    // Records without three hexadecimal ids are skipped; the first match wins; its values replace the defaults.
    const std::string longName(40, 'x');
    WriteFile("dxsupport.cfg", R"("dxsupport"
{
    "no vendor"     { "MinDeviceID" "0" "MaxDeviceID" "ffff" "DXLevel" "60" }
    "not hex"       { "VendorID" "1af4" "MinDeviceID" "zz" "MaxDeviceID" "ffff" "DXLevel" "60" }
    "out of range"  { "VendorID" "1af4" "MinDeviceID" "8" "MaxDeviceID" "ffff" "DXLevel" "60" }
    "match"         { "VendorID" "0x1AF4" "MinDeviceID" "7" "MaxDeviceID" "7" "ShaderDLL" ")" +
                                   longName + R"("
                      "FastZReject" "1" "FastClip" "2" "CentroidHack" "1" "CreateQuery" "0" }
    "second match"  { "VendorID" "1af4" "MinDeviceID" "0" "MaxDeviceID" "ffff" "DXLevel" "60" }
})");
    ASSERT_TRUE(Init());
    EXPECT_EQ(Hw().GetDXSupportLevel(), 71);                    // the record's level 0 keeps the computed one
    EXPECT_EQ(std::string(Hw().GetShaderDLLName()), longName);  // held whole, not cut at 31 characters
    EXPECT_STREQ(Hw().GetShaderDLLNameOrNull(), longName.c_str());
    EXPECT_TRUE(Hw().UseFastZReject());
    EXPECT_TRUE(Hw().UseFastZReject2());
    EXPECT_TRUE(Hw().UseFastClipping());
    EXPECT_TRUE(Hw().NeedsCentroidHack());
    // "CreateQuery" 0: the device gets no event query.
    ASSERT_TRUE(SetWindowedMode());
    EXPECT_EQ(m_pAPI->CreateQueryState(), 0);
    EXPECT_EQ(m_pAPI->EventQuery(), nullptr);
}

TEST_F(HardwareConfigTest, MissingCreateQueryMeansEventQueriesAreUsed) {
    WriteFile("dxsupport.cfg", R"("dxsupport" { "a" { "VendorID" "1af4" "MinDeviceID" "0" "MaxDeviceID" "ff" } })");
    ASSERT_TRUE(Init());
    EXPECT_EQ(m_pAPI->CreateQueryState(), 1);
    ASSERT_TRUE(SetWindowedMode());
    EXPECT_NE(m_pAPI->EventQuery(), nullptr);
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreateQuery"), 1u);  // no probe query: the record already said
}

TEST_F(HardwareConfigTest, HighDynamicRangeNeedsTheShaderSwitch) {
    const struct {
        const char* commandLine;
        bool hdr;
    } cases[] = {
        {"game.exe", false},
        {"game.exe -shader vertexlit", false},
        {"game.exe -shader lit_HDR_full", true},
        {"game.exe -shader -dxlevel 90", false},  // a switch is not a value
    };
    for (const auto& c : cases) {
        UseProfile("sm20", [](Profile&) {});
        CommandLine().BuildFromText(c.commandLine);
        ASSERT_TRUE(Init());
        EXPECT_EQ(Hw().SupportsHDR(), c.hdr) << c.commandLine;
        m_pAPI->Shutdown();
    }
    // The dx7 profile lacks the caps whatever the switch says.
    UseProfile("dx7", [](Profile&) {});
    CommandLine().BuildFromText("game.exe -shader _hdr_");
    ASSERT_TRUE(Init());
    EXPECT_FALSE(Hw().SupportsHDR());
}

TEST_F(HardwareConfigTest, VidMemFileIsWrittenByteForByteAndReused) {
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    // 64 textures of 256 × 256 × 2 bytes fill the 8 MB budget; all of them are given back.
    EXPECT_EQ(Hw().TextureMemorySize(), 8 << 20);
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreateTexture"), 65u);  // 64 made, the 65th refused
    // GUID 4f52494e-4241-4e45-8007-000000000007 as the identifier holds it, then 0x00800000, little-endian.
    const std::vector<uint8_t> expected = {0x4e, 0x49, 0x52, 0x4f, 0x41, 0x42, 0x45, 0x4e, 0x80, 0x07,
                                           0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x80, 0x00};
    EXPECT_EQ(ReadVidMem(), expected);

    // The next device of the same adapter reads the file and probes nothing.
    d3d9layer::CallRecord().Clear();
    ASSERT_TRUE(SetWindowedMode());
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreateTexture"), 0u);
    EXPECT_EQ(Hw().TextureMemorySize(), 8 << 20);
}

TEST_F(HardwareConfigTest, VidMemProbeRunsAgainForAnotherAdapterOrAShortFile) {
    // A file of another adapter: probed anew (here with 4 MB) and rewritten for this one.
    const uint8_t otherAdapter[20] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 0, 0, 0, 1};
    WriteFile("vidmem.cfg", std::string(reinterpret_cast<const char*>(otherAdapter), 20));
    UseProfile("dx7", [](Profile& p) { p.videoMemory = 4u << 20; });
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    EXPECT_EQ(Hw().TextureMemorySize(), 4 << 20);
    std::vector<uint8_t> file = ReadVidMem();
    ASSERT_EQ(file.size(), 20u);
    EXPECT_EQ(file[0], 0x4e);
    EXPECT_EQ(file[18], 0x40);
    m_pAPI->Shutdown();

    // A file cut short after the right identifier is not trusted.
    file.resize(18);
    WriteFile("vidmem.cfg", std::string(file.begin(), file.end()));
    d3d9layer::CallRecord().Clear();
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    EXPECT_GT(d3d9layer::CallRecord().Count("CreateTexture"), 0u);
    EXPECT_EQ(Hw().TextureMemorySize(), 4 << 20);
    EXPECT_EQ(ReadVidMem().size(), 20u);
}

TEST_F(HardwareConfigTest, ReferenceDeviceAnswers64MegabytesWithoutAFile) {
    ASSERT_TRUE(Init(SHADER_INIT_REFERENCE_DEVICE));
    ASSERT_TRUE(SetWindowedMode());
    EXPECT_EQ(Hw().TextureMemorySize(), 0x4000000);
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreateTexture"), 0u);
    EXPECT_FALSE(std::filesystem::exists(m_Folder / "vidmem.cfg"));
    EXPECT_EQ(d3d9layer::CallRecord().Find("CreateDevice")[0]->args[1], uint32_t(D3DDEVTYPE_REF));
}

}  // namespace

namespace {

// A device without a memory limit would take textures for ever: the 32-bit total bounds the probe instead of
// wrapping (each texture is counted here as 768 MB, so the third would pass INT32_MAX).
TEST_F(HardwareConfigTest, ProbeStopsBeforeTheTotalWraps) {
    UseProfile("dx7", [](Profile& p) { p.videoMemory = 0; });
    // The device's own probe is skipped by a file that matches the adapter (it would take 2 GB of textures).
    const uint8_t matching[20] = {0x4e, 0x49, 0x52, 0x4f, 0x41, 0x42, 0x45, 0x4e, 0x80, 0x07,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x07, 0x00, 0x00, 0x10, 0x00};
    WriteFile("vidmem.cfg", std::string(reinterpret_cast<const char*>(matching), 20));
    ASSERT_TRUE(Init());
    ASSERT_TRUE(SetWindowedMode());
    EXPECT_EQ(Hw().TextureMemorySize(), 0x100000);
    d3d9layer::CallRecord().Clear();
    EXPECT_EQ(ProbeTextureMemory(m_pAPI->Device(), D3DFMT_R5G6B5, 0x30000000), 0x60000000);
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreateTexture"), 2u);
    EXPECT_EQ(d3d9layer::VideoMemoryInUse(m_pAPI->Device()), 0u);  // all given back
    EXPECT_EQ(ProbeTextureMemory(m_pAPI->Device(), D3DFMT_R5G6B5, 0), 0);
}

}  // namespace

namespace {

// "dxsupport.cfg" is outside data: random texts made of its own tokens never break Init (the sanitizer build
// checks the memory), and whatever record is read only ever yields a level the rules know or a record's own.
TEST_F(HardwareConfigTest, RandomDxSupportFilesAreReadSafely) {
    const char* tokens[] = {"\"dxsupport\"",
                            "{",
                            "}",
                            "\"VendorID\"",
                            "\"MinDeviceID\"",
                            "\"MaxDeviceID\"",
                            "\"DXLevel\"",
                            "\"ShaderDLL\"",
                            "\"CreateQuery\"",
                            "\"0x1af4\"",
                            "\"0\"",
                            "\"ffff\"",
                            "\"7\"",
                            "\"-1\"",
                            "\"0x\"",
                            "\"zz\"",
                            "\"90\"",
                            "\"",
                            "\"xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx\"",
                            "\n",
                            "//",
                            "#include",
                            "\"dxsupport.cfg\""};
    std::mt19937 random(20261227);
    for (int round = 0; round < 150; ++round) {
        std::string text;
        const int count = static_cast<int>(random() % 60);
        for (int i = 0; i < count; ++i) {
            text += tokens[random() % std::size(tokens)];
            text += ' ';
        }
        WriteFile("dxsupport.cfg", text);
        ASSERT_TRUE(Init()) << text;
        const int level = Hw().GetDXSupportLevel();
        EXPECT_TRUE(level == 71 || level == 90 || level == 7) << level << " from " << text;
        m_pAPI->Shutdown();
    }
}

}  // namespace
