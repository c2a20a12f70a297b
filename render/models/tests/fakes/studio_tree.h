// A studio engine started on the recording fake of the material system, with a real resource manager over a temporary
// folder searched as "STUDIO_PATH": the tests of the entities write their model files into it and build entities
// from them.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../../../../platform/tests/temp_folder.h"
#include "engine/resourcemgr.h"
#include "fake_materialsystem.h"
#include "studio_started.h"

class StudioTreeTest : public ::testing::Test {
protected:
    // withHardware: the studio code gets the fake's hardware configuration, else none.
    explicit StudioTreeTest(bool withHardware = true) : m_Services(withHardware) {}
    // Material files the fake knows before the engine starts (the engine's own materials are looked up at Init).
    virtual void AddMaterialFiles() {}

    void SetUp() override {
        AddMaterialFiles();
        std::filesystem::create_directories(m_Tree.Path() + "/models");
        ASSERT_TRUE(StartStudioOnFolder(m_Tree.Path(), "STUDIO_PATH"));
        ASSERT_EQ(TheStudioEngine().SetResourceMgr(&m_Mgr), 1);
    }
    void TearDown() override {
        TheStudioEngine().ReleaseResourceMgr();
        TheStudioEngine().Shutdown();
        FileSystem().Shutdown();
    }
    void Write(const std::string& name, const std::vector<uint8_t>& bytes) {
        std::ofstream(m_Tree.Path() + "/" + name, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    FakeMaterialSystem& Ms() { return m_Services.ms; }

    FakeStudioServices m_Services;
    TempFolder m_Tree;
    CResourceMgr m_Mgr;
};
