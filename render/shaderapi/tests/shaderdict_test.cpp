// The shader program dictionaries on the layer's shader-model-2 device: eager vertex and lazy pixel creation, the
// combo arithmetic, binds, release on re-creation, and the centroid patch.
#include <gtest/gtest.h>

#include <vector>

#include "programs/centroid_patch.h"
#include "programs/shaderprogram_manager_dx8.h"
#include "programs_fakes.h"
#include "state_fakes.h"
#include "stats/materialsystem_stats.h"

namespace {

// The high word of a version token tells the shader kind, 0xFFFE for vertex and 0xFFFF for pixel;
// the low word holds major and minor version, so 0x0200 is 2.0.
constexpr uint32_t VS20 = 0xFFFE0200u;
constexpr uint32_t PS20 = 0xFFFF0200u;

// dcl of a texture-coordinate register and of a 2-D sampler (ps_2_0 encodings).
constexpr uint32_t DCL = 31u | (2u << 24);
// The register number goes into the low bits, so TexcoordDcl(1) is 0xB00F0001. Bit 31 is set as in
// every parameter token, 3 << 28 is the register type and 0xF << 16 the write mask.
constexpr uint32_t TexcoordDcl(uint32_t reg) {
    return 0xB00F0000u | reg;  // register type 3, write mask xyzw
}
// The texture type sits from bit 27 up, and 2 means a 2-D texture there.
constexpr uint32_t SAMPLER_USAGE = 0x80000000u | (2u << 27);
// Register type 10 does not fit the three type bits at 28, so it is split: its low bits (2) give
// 0x20000000 and its upper bits (1) go to bit 11 as 0x800.
constexpr uint32_t SAMPLER0 = 0xA00F0800u;  // register type 10

// Each test loads programs into m_Dictionary or a second dictionary, asks the manager for handles,
// and then checks the device through three witnesses: the call record, the live object count and
// the currently bound shader.
class ShaderDictionaryTest : public CLayerTest {
protected:
    // The host needs its device before the manager is given the host, and the new dictionary must
    // be made active because creation by name looks in the active one.
    void SetUp() override {
        CLayerTest::SetUp();
        m_Host.device = Device(64, 32, d3d9layer::BuiltInProfile("sm20"));
        m_Manager.SetHost(&m_Host);
        m_Dictionary = m_Manager.CreateShaderDictionary();
        m_Manager.SetActiveShaderDictionary(m_Dictionary);
    }

    // The manager is a fixture member and outlives TearDown, so its cleanup has to be called here,
    // ahead of the base fixture's own.
    void TearDown() override {
        m_Manager.Shutdown();
        m_Manager.ReleaseDeclarations();
        m_Manager.ResetShaderState();
        CLayerTest::TearDown();
    }

    // Takes pointers to programs owned by the test body. Both libraries are loaded even if one
    // list is empty, and each load is expected to return false, the empty one included.
    void Load(std::initializer_list<const CTestProgram*> vertex, std::initializer_list<const CTestProgram*> pixel,
              uint16_t dictionary) {
        CTestProgramSource vs(0);
        CTestProgramSource ps(1);
        for (const CTestProgram* p : vertex) {
            vs.Add(*p);
        }
        for (const CTestProgram* p : pixel) {
            ps.Add(*p);
        }
        EXPECT_FALSE(m_Manager.LoadShaderDictionary(dictionary, &vs));
        EXPECT_FALSE(m_Manager.LoadShaderDictionary(dictionary, &ps));
    }

    // Declared before the manager, which holds its address, so that it is destroyed after the
    // manager.
    CFakeProgramHost m_Host;
    CShaderProgramManagerDX8 m_Manager;
    uint16_t m_Dictionary = 0;
};

// One request for a vertex program makes its three combos at once, because which of them a draw
// needs is settled later, at bind time.
TEST_F(ShaderDictionaryTest, VertexProgramsAreMadeOnceWithEveryCombo) {
    CTestProgram vs("Generic_VS20", VS20, 3);
    Load({&vs}, {}, m_Dictionary);
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreateVertexShader"), 0u);  // nothing made while loading
    CMaterialSystemStats& stats = GetMaterialSystemStats();
    stats.SetCurrentCategory(MATERIAL_SYSTEM_STATS_OTHER);
    // The statistics live outside the fixture and are not reset here, so the test compares with a
    // starting total instead of an absolute number.
    const int64_t creates = stats.GetCountedStatTotal(MATERIAL_SYSTEM_STATS_NUM_VERTEX_SHADER_CREATES);

    const int handle = m_Manager.CreateVertexShader("generic_vs20", 0);
    // A handle carries the dictionary in its upper 16 bits and the program's index within it in
    // the lower ones; this is the first program, so index 0.
    EXPECT_EQ(handle, (int(m_Dictionary) << 16) | 0);
    // The name is matched without regard to case, and the static index 2 does not change a vertex
    // handle. The create count therefore stays at three.
    EXPECT_EQ(m_Manager.CreateVertexShader("GENERIC_VS20", 2), handle);
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreateVertexShader"), 3u);
    EXPECT_EQ(stats.GetCountedStatTotal(MATERIAL_SYSTEM_STATS_NUM_VERTEX_SHADER_CREATES), creates + 3);

    EXPECT_EQ(m_Manager.CreateVertexShader("missing", 0), -1);
    EXPECT_EQ(m_Manager.CreateVertexShader(nullptr, 0), -1);
    // Without an active dictionary even a name that already has its objects yields -1.
    m_Manager.SetActiveShaderDictionary(-1);
    EXPECT_EQ(m_Manager.GetActiveShaderDictionary(), CShaderProgramManagerDX8::NO_DICTIONARY);
    EXPECT_EQ(m_Manager.CreateVertexShader("generic_vs20", 0), -1);
    EXPECT_EQ(m_Manager.CreatePixelShader("generic_vs20", 0), -1);
}

TEST_F(ShaderDictionaryTest, AFailedComboFailsTheProgramAndKeepsNothing) {
    CTestProgram vs("Broken_VS20", VS20, 3);
    vs.streams[1][0] = PS20;  // a pixel stream among vertex combos: the device refuses it
    // Streams edited after construction are followed by Finish before the program is loaded.
    vs.Finish(0, 0);
    Load({&vs}, {}, m_Dictionary);
    const size_t live = d3d9layer::LiveObjectCount();
    EXPECT_EQ(m_Manager.CreateVertexShader("broken_vs20", 0), -1);
    // The count returns to its starting value, so a combo made before the failure is released and
    // not leaked.
    EXPECT_EQ(d3d9layer::LiveObjectCount(), live);
    // Asked again, it is tried again (the name was not kept).
    EXPECT_EQ(m_Manager.CreateVertexShader("broken_vs20", 0), -1);
    // Two calls for each of the two requests: a failed request does not go through with all three
    // combos.
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreateVertexShader"), 4u);
}

TEST_F(ShaderDictionaryTest, PixelCombosAreMadeOneRequestAtATime) {
    CTestProgram ps("Bloom_ps20", PS20, 3);
    ps.streams[2] = {0};  // a combination without a program
    ps.Finish(0, 0);
    Load({}, {&ps}, m_Dictionary);
    // For pixel programs the index picks the single combo to create, so one device call is made
    // here where a vertex program of this size would take three.
    const int handle = m_Manager.CreatePixelShader("bloom_ps20", 1);
    ASSERT_NE(handle, -1);
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreatePixelShader"), 1u);
    EXPECT_EQ(m_Manager.CreatePixelShader("bloom_ps20", 1), handle);
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreatePixelShader"), 1u);
    // A combo without a program still gives a valid handle, but there is nothing to send to the
    // device.
    EXPECT_EQ(m_Manager.CreatePixelShader("bloom_ps20", 2), handle);
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreatePixelShader"), 1u);
    // Three combos allow indices 0 to 2; anything outside that range is refused with -1.
    EXPECT_EQ(m_Manager.CreatePixelShader("bloom_ps20", 3), -1);
    EXPECT_EQ(m_Manager.CreatePixelShader("bloom_ps20", -1), -1);

    m_Manager.SetPixelShader(handle, 1);
    EXPECT_EQ(ComboOf(m_Manager.GetCurrentPixelShader()), 1);
    // The dynamic index stays set for later binds and is added to the static one: 1 + 1 = 2, then
    // 0 + 1 = 1, then 2 + 1 = 3.
    m_Manager.SetPixelShaderIndex(1);
    m_Manager.SetPixelShader(handle, 1);  // combo 2: no program, binds none
    EXPECT_EQ(m_Manager.GetCurrentPixelShader(), nullptr);
    m_Manager.SetPixelShader(handle, 0);  // combo 1 again
    EXPECT_EQ(ComboOf(m_Manager.GetCurrentPixelShader()), 1);
    m_Manager.SetPixelShader(handle, 2);  // combo 3: out of range, binds none
    EXPECT_EQ(m_Manager.GetCurrentPixelShader(), nullptr);
}

TEST_F(ShaderDictionaryTest, ComputedVertexCombos) {
    CTestProgram lit("Lit_VS20", VS20, 50, SHADER_PROGRAM_USES_LIGHT_COMBOS);
    CTestProgram fogged("Fogged_VS20", VS20, 12, SHADER_PROGRAM_FOG_DOUBLED);
    Load({&lit, &fogged}, {}, m_Dictionary);
    const int litHandle = m_Manager.CreateVertexShader("lit_vs20", 0);
    const int foggedHandle = m_Manager.CreateVertexShader("fogged_vs20", 0);
    ASSERT_NE(litHandle, -1);
    ASSERT_NE(foggedHandle, -1);

    // A negative dynamic index makes the manager work out the combo from the host's state and the
    // program's flags.
    m_Manager.SetVertexShaderIndex(-1);
    m_Host.bones = 2;
    m_Host.lightCombo = 5;
    m_Manager.SetVertexShader(litHandle, 0);
    // Each bone count spans 22 light combos, so 2 * 22 + 5 = 49, the last of the 50.
    EXPECT_EQ(ComboOf(m_Manager.GetCurrentVertexShader()), 49);
    m_Host.bones = 3;  // 5 + 66 is past the 50 combos: nothing is bound
    m_Manager.SetVertexShader(litHandle, 0);
    EXPECT_EQ(m_Manager.GetCurrentVertexShader(), nullptr);

    m_Host.bones = 4;
    m_Host.fogMode = 2;
    m_Manager.SetVertexShader(foggedHandle, 0);
    // Here each bone count spans two combos and fog mode 2 takes the second: 4 * 2 + 1 = 9. Mode 3
    // below takes the first, 8.
    EXPECT_EQ(ComboOf(m_Manager.GetCurrentVertexShader()), 9);
    m_Host.fogMode = 3;
    m_Manager.SetVertexShader(foggedHandle, 0);
    EXPECT_EQ(ComboOf(m_Manager.GetCurrentVertexShader()), 8);

    // A non-negative dynamic index adds to the static index.
    m_Manager.SetVertexShaderIndex(4);
    // 3 + 4 = 7: bones and fog mode are still set on the host but no longer count.
    m_Manager.SetVertexShader(foggedHandle, 3);
    EXPECT_EQ(ComboOf(m_Manager.GetCurrentVertexShader()), 7);
    // 8 + 4 = 12 is one past the last of the 12 combos, so the previous shader is unbound and not
    // left in place.
    m_Manager.SetVertexShader(foggedHandle, 8);
    EXPECT_EQ(m_Manager.GetCurrentVertexShader(), nullptr);
    m_Manager.SetVertexShader(-1, 0);
    EXPECT_EQ(m_Manager.GetCurrentVertexShader(), nullptr);
}

TEST_F(ShaderDictionaryTest, BindsAreSentOnlyOnChange) {
    CTestProgram vs("A_VS20", VS20, 1);
    Load({&vs}, {}, m_Dictionary);
    const int handle = m_Manager.CreateVertexShader("a_vs20", 0);
    m_Manager.ResetShaderState();
    // Cleared after the reset, so that calls made by the creation or the reset do not enter the
    // count below.
    d3d9layer::CallRecord().Clear();
    CMaterialSystemStats& stats = GetMaterialSystemStats();
    const int64_t dynamic = stats.GetCountedStatTotal(MATERIAL_SYSTEM_STATS_DYNAMIC_STATE);
    m_Manager.SetVertexShader(handle, 0);
    m_Manager.SetVertexShader(handle, 0);
    m_Manager.SetVertexShader(-1, 0);
    m_Manager.SetVertexShader(-1, 0);
    // Four requests contain two changes, to the shader and then to none; the repeats reach neither
    // the device nor the statistics.
    EXPECT_EQ(d3d9layer::CallRecord().Count("SetVertexShader"), 2u);
    EXPECT_EQ(stats.GetCountedStatTotal(MATERIAL_SYSTEM_STATS_DYNAMIC_STATE), dynamic + 2);
}

TEST_F(ShaderDictionaryTest, InitReleasesEveryDictionarysObjects) {
    CTestProgram a("A_VS20", VS20, 2);
    CTestProgram b("B_PS20", PS20, 1);
    const uint16_t second = m_Manager.CreateShaderDictionary();
    EXPECT_NE(second, m_Dictionary);
    Load({&a}, {}, m_Dictionary);
    Load({}, {&b}, second);
    const size_t live = d3d9layer::LiveObjectCount();
    ASSERT_NE(m_Manager.CreateVertexShader("a_vs20", 0), -1);
    m_Manager.SetActiveShaderDictionary(second);
    const int pixel = m_Manager.CreatePixelShader("b_ps20", 0);
    ASSERT_EQ(pixel >> 16, int(second));
    m_Manager.SetPixelShader(pixel, 0);
    // Unbinds again, so that no pixel shader is current when Init releases the objects.
    m_Manager.SetPixelShader(-1, 0);
    // Two vertex combos from the first dictionary and one pixel combo from the second.
    EXPECT_EQ(d3d9layer::LiveObjectCount(), live + 3);
    m_Manager.Init();
    EXPECT_EQ(d3d9layer::LiveObjectCount(), live);
    // Made again on request, and bound again even if the new object reuses the old address.
    EXPECT_EQ(m_Manager.CreatePixelShader("b_ps20", 0), pixel);
    d3d9layer::CallRecord().Clear();
    m_Manager.SetPixelShader(pixel, 0);
    EXPECT_EQ(d3d9layer::CallRecord().Count("SetPixelShader"), 1u);
    // The first dictionary's two vertex objects stay released until somebody asks for them.
    EXPECT_EQ(d3d9layer::LiveObjectCount(), live + 1);
}

TEST_F(ShaderDictionaryTest, DestroyedDictionaryReleasesAndFreesItsSlot) {
    CTestProgram a("A_VS20", VS20, 2);
    const uint16_t second = m_Manager.CreateShaderDictionary();
    Load({&a}, {}, second);
    m_Manager.SetActiveShaderDictionary(second);
    const size_t live = d3d9layer::LiveObjectCount();
    ASSERT_NE(m_Manager.CreateVertexShader("a_vs20", 0), -1);
    m_Manager.DestroyShaderDictionary(second);
    EXPECT_EQ(d3d9layer::LiveObjectCount(), live);
    EXPECT_EQ(m_Manager.CreateVertexShader("a_vs20", 0), -1);
    // Because the slot number is part of each handle, a handle kept from the destroyed dictionary
    // would now point into the new one. Callers must drop such handles.
    EXPECT_EQ(m_Manager.CreateShaderDictionary(), second);  // the slot is reused
}

TEST_F(ShaderDictionaryTest, CentroidPatchOnlyWithTheWorkaround) {
    // Two texture-coordinate declarations; the mask 0x2 given to the program selects register 1
    // and leaves register 0 alone.
    const std::vector<uint32_t> body = {DCL, 0x80000000u, TexcoordDcl(0), DCL, 0x80000000u, TexcoordDcl(1)};
    CTestProgram ps("Blur_ps20", PS20, 1, 0, 0x2, body);
    Load({}, {&ps}, m_Dictionary);
    const int handle = m_Manager.CreatePixelShader("blur_ps20", 0);
    m_Manager.SetPixelShader(handle, 0);
    // Reads back what the device was given. The first call asks for the size in bytes, hence the
    // division by 4. A shader must be bound, since the pointer is not checked.
    auto tokens = [&]() {
        IDirect3DPixelShader9* shader = m_Manager.GetCurrentPixelShader();
        UINT size = 0;
        shader->GetFunction(nullptr, &size);
        std::vector<uint32_t> t(size / 4);
        shader->GetFunction(t.data(), &size);
        return t;
    };
    EXPECT_EQ(tokens(), ps.streams[0]);

    // The patch is applied when the shader is created, so the existing object has to be released
    // before the changed flag can show.
    m_Manager.Init();
    m_Host.centroidHack = true;
    m_Manager.CreatePixelShader("blur_ps20", 0);
    m_Manager.SetPixelShader(handle, 0);
    std::vector<uint32_t> expected = ps.streams[0];
    // The body begins at token 3 of the finished stream, and t1's destination is at index 5 of the
    // body.
    expected[3 + 5] |= 0x200000u;  // t1's destination token
    EXPECT_EQ(tokens(), expected);
    // The library's own stream is untouched.
    EXPECT_EQ(ps.streams[0][3 + 5] & 0x200000u, 0u);
}

TEST_F(ShaderDictionaryTest, MalformedStreamIsNotPatchedOrCreated) {
    CTestProgram ps("Cut_ps20", PS20, 1, 0, 0x1, {DCL, 0x80000000u, TexcoordDcl(0)});
    ps.streams[0].pop_back();  // no end token
    // The flags and mask repeat those passed to the constructor.
    ps.Finish(0, 0x1);
    Load({}, {&ps}, m_Dictionary);
    m_Host.centroidHack = true;
    const int handle = m_Manager.CreatePixelShader("cut_ps20", 0);
    // A valid handle does not prove that a device shader exists: the stream was rejected, yet the
    // handle is returned and binding it gives null.
    ASSERT_NE(handle, -1);
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreatePixelShader"), 0u);
    m_Manager.SetPixelShader(handle, 0);
    EXPECT_EQ(m_Manager.GetCurrentPixelShader(), nullptr);
}

TEST(CentroidPatchTest, WalksInstructionsCommentsAndTheEndToken) {
    std::vector<uint32_t> tokens = {
        PS20,
        0x0003FFFEu, DCL, 0x80000000u, TexcoordDcl(0),  // a comment holding what looks like a dcl
        DCL, 0x80000000u, TexcoordDcl(0),
        DCL, SAMPLER_USAGE, SAMPLER0 | 0,                 // a sampler declaration
        DCL, 0x80000000u, TexcoordDcl(3),
        0x0000FFFFu,
        DCL, 0x80000000u, TexcoordDcl(1),  // after the end token
    };
    std::vector<uint32_t> want = tokens;
    // Mask 0xB covers registers 0, 1 and 3. Tokens 7 and 13 are the destinations of t0 and t3; the
    // comment's copy at 4, the sampler at 10 and t1 behind the end token must stay as they are.
    want[7] |= 0x200000u;
    want[13] |= 0x200000u;
    EXPECT_TRUE(PatchCentroidSampling(tokens, 0xB));
    EXPECT_EQ(tokens, want);

    // Register 1 not in the mask; a vertex stream is left alone.
    std::vector<uint32_t> other = {PS20, DCL, 0x80000000u, TexcoordDcl(1), 0x0000FFFFu};
    const std::vector<uint32_t> same = other;
    // True means that the stream was walked to its end, not that something was changed.
    EXPECT_TRUE(PatchCentroidSampling(other, 0x1));
    EXPECT_EQ(other, same);
    std::vector<uint32_t> vertex = {VS20, DCL, 0x80000000u, TexcoordDcl(0), 0x0000FFFFu};
    EXPECT_TRUE(PatchCentroidSampling(vertex, 0x1));
    EXPECT_EQ(vertex[3], TexcoordDcl(0));
}

TEST(CentroidPatchTest, MalformedStreamsStopInsideTheirTokens) {
    // Each stream is its own heap block, so a read past its end is caught by the sanitizer build.
    const std::vector<std::vector<uint32_t>> cases = {
        {PS20},                                // no end token
        {PS20, DCL, 0x80000000u},              // a dcl cut short
        {PS20, 0x0040FFFEu, 0, 0x0000FFFFu},   // a comment longer than the stream
        {PS20, DCL | (15u << 24), 0x0000FFFFu},  // an instruction longer than the stream
    };
    for (std::vector<uint32_t> tokens : cases) {
        // Drops spare capacity, which could otherwise hide a short overrun. The full mask in the
        // call below makes every register eligible, so that a refusal comes from the structure
        // alone.
        tokens.shrink_to_fit();
        EXPECT_FALSE(PatchCentroidSampling(tokens, 0xFFFFFFFFu)) << tokens.size();
    }
}

// With lights the type pair picks 3 to 11, and the second flag adds 10: types 0 and 2 give 8, or
// 18 with it. Ambient matters without lights only. Pairs must be in ascending order: {2, 0} gives
// 0, as does the unknown type 3.
TEST(LightCombinationTest, TableValues) {
    const struct {
        int count;
        int types[2];
        bool ambient;
        bool second;
        int combo;
    } cases[] = {
        {0, {}, false, false, 0}, {0, {}, false, true, 1},   {0, {}, true, false, 2},  {0, {}, true, true, 12},
        {1, {0}, false, false, 3}, {1, {1}, false, false, 4}, {1, {2}, true, false, 5}, {2, {0, 0}, false, false, 6},
        {2, {0, 1}, false, false, 7}, {2, {0, 2}, false, true, 18}, {2, {1, 1}, false, false, 9},
        {2, {1, 2}, false, false, 10}, {2, {2, 2}, false, false, 11}, {2, {2, 0}, false, false, 0},
        {1, {3}, false, false, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CShaderProgramManagerDX8::ComputeLightCombination(c.count, c.types, c.ambient, c.second), c.combo)
            << c.count << " " << c.types[0] << " " << c.types[1];
    }
}

}  // namespace
