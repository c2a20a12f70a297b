// Starts what a file-reading test of the studio code needs: the library's load groups (once per program), a fresh
// file system with folder mounted under pathID, and the studio engine on the fake material system that the test's
// FakeStudioServices installed.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "engine/filesystem.h"
#include "library_load.h"
#include "studioengine.h"

inline ::testing::AssertionResult StartStudioOnFolder(const std::string& folder, const char* pathID) {
    if (MirrolanResTypes().studioModel < 0) {
        RunMirrolanLoadGroups();
    }
    FileSystem().Shutdown();
    if (TheStudioEngine().Init(nullptr) != 1) return ::testing::AssertionFailure() << "the studio engine did not start";
    if (!FileSystem().AddSearchPath(folder.c_str(), pathID, 1)) {
        return ::testing::AssertionFailure() << "the folder was not mounted";
    }
    return ::testing::AssertionSuccess();
}
