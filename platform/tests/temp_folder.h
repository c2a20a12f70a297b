// A temporary folder for file tests, removed with everything in it (symbolic links are removed, never followed):
// when it goes out of scope, or, should its process end through exit() first (a death test's child runs the test
// again and exits in the middle of it), when the process exits. A forked child that exits never removes the folders
// of its parent.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

class TempFolder {
public:
    TempFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "platfilesXXXXXX").string();
        if (mkdtemp(pattern.data())) m_path = pattern;
        EXPECT_FALSE(m_path.empty());
        if (!m_path.empty()) Live().Add(m_path);
    }
    ~TempFolder() {
        if (!m_path.empty()) Live().Remove(m_path);
        Delete(m_path);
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
    static void Delete(const std::string& path) {
        std::error_code ignored;
        // Read-only entries do not stop the removal: the folders stay writable.
        if (!path.empty()) std::filesystem::remove_all(path, ignored);
    }
    // The folders not yet removed, each with the process that made it; those of this process go at its exit.
    class CLiveFolders {
    public:
        CLiveFolders() { std::atexit([] { Live().DeleteOwn(); }); }
        void Add(const std::string& path) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_folders[path] = getpid();
        }
        void Remove(const std::string& path) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_folders.erase(path);
        }
        void DeleteOwn() {
            std::lock_guard<std::mutex> lock(m_lock);
            for (const auto& [path, owner] : m_folders)
                if (owner == getpid()) Delete(path);
            m_folders.clear();
        }

    private:
        std::mutex m_lock;
        std::map<std::string, pid_t> m_folders;
    };
    // Made on first use and never destroyed, so it outlives every folder and the exit handler.
    static CLiveFolders& Live() {
        static CLiveFolders* live = new CLiveFolders;
        return *live;
    }

    std::string m_path;
};
