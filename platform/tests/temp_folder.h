// A temporary folder for file tests, removed with everything in it (symbolic links are removed, never followed).
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "platfilesXXXXXX").string();
        if (mkdtemp(pattern.data())) m_path = pattern;
        EXPECT_FALSE(m_path.empty());
    }
    ~TempFolder() {
        std::error_code ignored;
        // Read-only entries do not stop the removal: the folders stay writable.
        std::filesystem::remove_all(m_path, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return m_path; }
    std::string operator/(const std::string& relative) const { return m_path + "/" + relative; }

    // Creates a file (and its folders) with the given bytes; `relative` is a native UTF-8 path.
    void Write(const std::string& relative, const std::string& bytes) const {
        std::filesystem::path full = m_path + "/" + relative;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream out(full, std::ios::binary);
        out << bytes;
    }
    std::string Read(const std::string& relative) const {
        std::ifstream in(m_path + "/" + relative, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    bool Exists(const std::string& relative) const {
        std::error_code ignored;
        return std::filesystem::exists(std::filesystem::symlink_status(m_path + "/" + relative, ignored));
    }

private:
    std::string m_path;
};
