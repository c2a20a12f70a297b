// The six built-in programs of the shader library: their records, and the library's two lists loaded into a shader
// program dictionary and bound by name on the layer's shader-model-2 device.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "d3d9layer/sm2_programs.h"
#include "layer_fixture.h"
#include "programs/shaderprogram_manager_dx8.h"
#include "programs_fakes.h"
#include "shaderlib.h"

namespace {

// Checks the library's lists in two stages. The first test reads the records directly, without a
// device, and compares them with the layer's built-in programs. The fixture then loads both lists
// into one dictionary, so that the second test can go from a name to a handle and from the handle
// to a bound shader. List 0 holds vertex programs and list 1 pixel programs, and both tests depend
// on that split.
std::vector<std::string> Names(IShaderProgramSource* list) {
    std::vector<std::string> names;
    for (int i = 0; i < list->GetCount(); ++i) {
        names.emplace_back(list->GetRecord(i)->name);
    }
    return names;
}

TEST(BuiltInPrograms, RegisteredInOrderWithTheLayersTokens) {
    IShaderLibrary* library = GetShaderLibraryObject();
    IShaderProgramSource* vertex = library->GetProgramList(0);
    IShaderProgramSource* pixel = library->GetProgramList(1);
    EXPECT_EQ(vertex->GetType(), 0);
    EXPECT_EQ(pixel->GetType(), 1);
    EXPECT_EQ(Names(vertex),
              (std::vector<std::string>{"screenspaceeffect_vs20", "BlurFilter_vs20", "Downsample_vs20"}));
    EXPECT_EQ(Names(pixel), (std::vector<std::string>{"BlurFilter_ps20", "Downsample_ps20", "Bloom_ps20"}));
    for (IShaderProgramSource* list : {vertex, pixel}) {
        for (int i = 0; i < list->GetCount(); ++i) {
            const ShaderProgramRecord* r = list->GetRecord(i);
            // The same checks run for each record, so the trace puts the program's name into a
            // failure message.
            SCOPED_TRACE(r->name);
            EXPECT_EQ(r->comboCount, 1);
            EXPECT_EQ(r->combosPerRequest, 1);
            EXPECT_EQ(r->flags, 64);
            EXPECT_EQ(r->centroidMask, 0);
            const d3d9layer::BuiltInProgram* program = d3d9layer::FindBuiltInProgram(r->name);
            // A fatal check, because the lines below dereference the pointer.
            ASSERT_NE(program, nullptr);
            EXPECT_EQ(r->combos[0].tokens, program->tokens);
            EXPECT_EQ(r->combos[0].byteSize, static_cast<int32_t>(program->bytes));
            // Version token: vs_2_0 in list 0, ps_2_0 in list 1.
            EXPECT_EQ(r->combos[0].tokens[0], list->GetType() == 0 ? 0xFFFE0200u : 0xFFFF0200u);
        }
    }
}

class BuiltInProgramBindTest : public CLayerTest {
protected:
    // The host gets its device before the manager gets the host. The create calls in the test pass
    // a name and an index but no dictionary, so the loaded one has to be made active here.
    void SetUp() override {
        CLayerTest::SetUp();
        m_Host.device = Device(64, 32, d3d9layer::BuiltInProfile("sm20"));
        m_Manager.SetHost(&m_Host);
        m_Dictionary = m_Manager.CreateShaderDictionary();
        IShaderLibrary* library = GetShaderLibraryObject();
        for (int n = 0; n < library->GetProgramListCount(); ++n) {
            m_Manager.LoadShaderDictionary(m_Dictionary, library->GetProgramList(n));
        }
        m_Manager.SetActiveShaderDictionary(m_Dictionary);
    }

    // Undoes SetUp from the inside out: the manager lets go of its state first, then the
    // dictionary goes, and the base fixture comes last because the device was obtained through it.
    void TearDown() override {
        m_Manager.ResetShaderState();
        m_Manager.Shutdown();
        m_Manager.ReleaseDeclarations();
        m_Manager.DestroyShaderDictionary(m_Dictionary);
        CLayerTest::TearDown();
    }

    CFakeProgramHost m_Host;
    // Declared after the host, so it is destroyed first, while the host it was pointed at still
    // exists.
    CShaderProgramManagerDX8 m_Manager;
    uint16_t m_Dictionary = 0;
};

TEST_F(BuiltInProgramBindTest, EveryProgramIsMadeAndBoundByName) {
    // Drops the calls recorded during SetUp, since the counts below are exact.
    d3d9layer::CallRecord().Clear();
    for (const char* name : {"screenspaceeffect_vs20", "BlurFilter_vs20", "Downsample_vs20"}) {
        SCOPED_TRACE(name);
        const int handle = m_Manager.CreateVertexShader(name, 0);
        // A failed lookup gives -1, and the fatal check keeps that from reaching SetVertexShader.
        ASSERT_GE(handle, 0);
        m_Manager.SetVertexShader(handle, 0);
        EXPECT_NE(m_Manager.GetCurrentVertexShader(), nullptr);
    }
    for (const char* name : {"BlurFilter_ps20", "Downsample_ps20", "Bloom_ps20"}) {
        SCOPED_TRACE(name);
        const int handle = m_Manager.CreatePixelShader(name, 0);
        ASSERT_GE(handle, 0);
        m_Manager.SetPixelShader(handle, 0);
        EXPECT_NE(m_Manager.GetCurrentPixelShader(), nullptr);
    }
    // The device made every program from its tokens and was handed each one.
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreateVertexShader"), 3u);
    // Three names in each loop give three creates and three sets. The counts are read before the
    // extra lookups below, which therefore cannot change them.
    EXPECT_EQ(d3d9layer::CallRecord().Count("CreatePixelShader"), 3u);
    EXPECT_EQ(d3d9layer::CallRecord().Count("SetVertexShader"), 3u);
    EXPECT_EQ(d3d9layer::CallRecord().Count("SetPixelShader"), 3u);
    // Names are looked up without regard to case, and only in their own list.
    EXPECT_GE(m_Manager.CreateVertexShader("SCREENSPACEEFFECT_VS20", 0), 0);
    EXPECT_EQ(m_Manager.CreateVertexShader("Bloom_ps20", 0), -1);
    EXPECT_EQ(m_Manager.CreatePixelShader("Downsample_vs20", 0), -1);
}

}  // namespace
