// A shader API object on the layer's core for tests, with a stand-in material system (the real one does not exist
// yet): a fake IShaderServices face, recording stand-ins for the mesh manager, program manager and state tables, a
// chosen capability profile, an injected processor clock figure, a private "EXECUTABLE_PATH" folder for
// "dxsupport.cfg" and "vidmem.cfg", a command line, a window, and no real pause between device-creation attempts.
// Recording is on; tear-down shuts the object down and fails on anything the layer reports leaked.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "d3d9layer/d3d9layer_control.h"
#include "device/shaderapi_dx8.h"
#include "engine/commandline.h"
#include "engine/filesystem.h"
#include "fakes/fake_shader_services.h"
#include "mathlib/processor.h"

class CRecordingParts final : public IDeviceMeshManager, public IDeviceProgramManager, public IDeviceStateTables {
public:
    void Init() override { EventLog().push_back("Init"); }
    void Shutdown() override { EventLog().push_back("Shutdown"); }
    void ReleaseBuffers() override { EventLog().push_back("MeshReleaseBuffers"); }
    void RestoreBuffers() override { EventLog().push_back("MeshRestoreBuffers"); }
    void DestroyVertexBuffers() override { EventLog().push_back("MeshDestroyVertexBuffers"); }
    void Flush() override { EventLog().push_back("MeshFlush"); }
    void DiscardVertexBuffers() override { EventLog().push_back("MeshDiscardVertexBuffers"); }
    void ReleaseDeclarations() override { EventLog().push_back("ReleaseDeclarations"); }
    void InitShadowState(IHardwareConfig*) override { EventLog().push_back("InitShadowState"); }
    void InitTransitionTable() override { EventLog().push_back("InitTransitionTable"); }
    void SetDefaultShadowState() override { EventLog().push_back("SetDefaultShadowState"); }
    void InitDefaultSnapshot() override { EventLog().push_back("InitDefaultSnapshot"); }
    void ClearTransitionTable() override { EventLog().push_back("ClearTransitionTable"); }
};

class CShaderAPITest : public ::testing::Test {
protected:
    static inline int64_t s_ClockFigure = 1000;  // what the processor probe reports (about 1000 on real machines)
    static int64_t InjectedClock() { return s_ClockFigure; }
    static void NoSleep(unsigned milliseconds) { EventLog().push_back("Sleep(" + std::to_string(milliseconds) + ")"); }

    void SetUp() override {
        d3d9layer::ResetFaults();
        d3d9layer::TakeLeakReport();
        m_LiveAtStart = d3d9layer::LiveObjectCount();
        s_ClockFigure = 1000;
        static const ProcessorProbe probe{nullptr, nullptr, InjectedClock};
        SetProcessorProbeForTesting(&probe);
        CShaderAPIDX8::SetSleepFunction(NoSleep);
        EventLog().clear();
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        m_Folder = std::filesystem::temp_directory_path() /
                   ("shaderapi_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        std::filesystem::remove_all(m_Folder);
        std::filesystem::create_directories(m_Folder);
        ASSERT_TRUE(FileSystem().AddSearchPath(m_Folder.string().c_str(), "EXECUTABLE_PATH", PATH_ADD_TO_TAIL));
        CommandLine().BuildFromText("game.exe");
        m_pAPI = std::make_unique<CShaderAPIDX8>();
        m_pAPI->SetMeshManager(&m_Parts);
        m_pAPI->SetProgramManager(&m_Parts);
        m_pAPI->SetStateTables(&m_Parts);
        m_Window = d3d9layer::CreateWindow(640, 480);
        UseProfile("dx7", [](d3d9layer::CapabilityProfile&) {});
    }

    void TearDown() override {
        m_pAPI->Shutdown();
        m_pAPI.reset();
        d3d9layer::DestroyWindow(m_Window);
        d3d9layer::CallRecord().SetEnabled(false);
        d3d9layer::CallRecord().Clear();
        d3d9layer::ResetFaults();
        d3d9layer::ResetProfile();
        CShaderAPIDX8::SetSleepFunction(nullptr);
        SetProcessorProbeForTesting(nullptr);
        FileSystem().RemoveSearchPath(nullptr, "EXECUTABLE_PATH");
        CommandLine().BuildFromText("");
        std::filesystem::remove_all(m_Folder);
        std::string text;
        for (const std::string& leak : d3d9layer::TakeLeakReport()) {
            text += leak + "\n";
        }
        EXPECT_TRUE(text.empty()) << text;
        EXPECT_EQ(d3d9layer::LiveObjectCount(), m_LiveAtStart);
    }

    // A built-in profile with changes made by edit.
    template <typename Edit>
    static void UseProfile(const char* base, Edit edit) {
        d3d9layer::CapabilityProfile profile = *d3d9layer::BuiltInProfile(base);
        profile.videoMemory = 8u << 20;  // keeps the texture-memory probe short (64 textures)
        edit(profile);
        d3d9layer::SetProfile(profile);
    }

    void WriteFile(const char* name, const std::string& text) {
        std::ofstream(m_Folder / name, std::ios::binary) << text;
    }

    bool Init(int flags = 0) {
        d3d9layer::CallRecord().SetEnabled(true);
        return m_pAPI->Init(&m_Services, &FileSystem(), 0, flags);
    }

    static ShaderDisplayMode Mode(int width, int height, ImageFormatCode format = IMAGE_FORMAT_BGRX8888,
                                  int refresh = 0) {
        return ShaderDisplayMode{width, height, format, refresh};
    }

    bool SetWindowedMode(int width = 640, int height = 480, int flags = SHADER_MODE_WINDOWED) {
        const ShaderDisplayMode mode = Mode(width, height);
        return m_pAPI->SetMode(m_Window, &mode, flags, 0);
    }

    std::filesystem::path m_Folder;
    CFakeShaderServices m_Services;
    CRecordingParts m_Parts;
    std::unique_ptr<CShaderAPIDX8> m_pAPI;
    HWND m_Window = nullptr;
    size_t m_LiveAtStart = 0;
};
