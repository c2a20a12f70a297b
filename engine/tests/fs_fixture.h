// Test fixture for the file system: a temporary tree, the file system emptied before and after each test, and every
// warning recorded through the warning callback.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "../../platform/tests/temp_folder.h"
#include "engine/filesystem.h"

class FsTest : public ::testing::Test {
protected:
    void SetUp() override {
        FileSystem().Shutdown();
        FileSystem().SetWarningFunc(&Record);
        FileSystem().SetWarningLevel(1);
        s_Warnings.clear();
    }
    void TearDown() override {
        FileSystem().Shutdown();
        FileSystem().SetWarningFunc(nullptr);
    }

    static CBaseFileSystem& Fs() { return FileSystem(); }

    // The path of a file of the tree as the system writes paths ('/' works as a separator).
    std::string At(const std::string& relative) const { return m_Tree.Path() + "/" + relative; }
    // The text the file system stores for a folder path: lower-cased, '\\' separators, a trailing '\\'.
    static std::string FolderText(std::string path) {
        std::replace(path.begin(), path.end(), '/', '\\');
        for (char& c : path) c = char(tolower(static_cast<unsigned char>(c)));
        if (path.empty() || path.back() != '\\') path += '\\';
        return path;
    }

    // Reads an open file to its end through the file system.
    static std::string ReadAll(FileHandle_t file) {
        std::string out;
        char piece[4096];
        int got;
        while ((got = Fs().Read(piece, sizeof(piece), file)) > 0) out.append(piece, size_t(got));
        return out;
    }
    // The content of a file opened through the file system, or "<none>" when it does not open.
    static std::string Load(const char* name, const char* pathID = nullptr) {
        FileHandle_t file = Fs().Open(name, "rb", pathID);
        if (!file) return "<none>";
        std::string out = ReadAll(file);
        Fs().Close(file);
        return out;
    }

    static int Record(const char* text) {
        s_Warnings.push_back(text);
        return 0;
    }

    static inline std::vector<std::string> s_Warnings;
    TempFolder m_Tree;
};

// Runs a shell command; true when it exits with 0.
inline bool RunShell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

// Quotes a text for the shell.
inline std::string Quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}
