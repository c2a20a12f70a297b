// Helpers of the image tests: a temporary folder, whole-file reads and writes, running the reference tools (Python
// with Pillow, ImageMagick), seeded random bytes and exactly sized heap buffers with a guard check.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace imagetest {

inline std::string TempDir() {
    static const std::string dir = [] {
        char pattern[] = "/tmp/oribane_images_XXXXXX";
        const char* made = mkdtemp(pattern);
        return std::string(made ? made : "/tmp");
    }();
    return dir;
}

inline std::string TempPath(const std::string& name) {
    return TempDir() + "/" + name;
}

inline void WriteFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary);
    out.write(static_cast<const char*>(data), std::streamsize(size));
}

inline void WriteFile(const std::string& path, const std::string& text) {
    WriteFile(path, text.data(), text.size());
}

inline std::vector<uint8_t> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    const std::string s = out.str();
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Runs a shell command; true when it exits with 0.
inline bool RunCommand(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

inline bool HavePillow() {
    static const bool have = RunCommand(std::string(ORIBANE_PYTHON) + " -c 'import PIL' >/dev/null 2>&1");
    return have;
}

inline bool HaveImageMagick() {
    static const bool have = RunCommand("convert -version >/dev/null 2>&1");
    return have;
}

// Runs a Python script (with Pillow) given as text; true when it exits with 0.
inline bool RunPython(const std::string& script, const std::string& name = "script.py") {
    const std::string path = TempPath(name);
    WriteFile(path, script);
    return RunCommand(std::string(ORIBANE_PYTHON) + " " + path);
}

inline std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> v(n);
    for (auto& b : v) b = uint8_t(rng());
    return v;
}

// A heap block of exactly size bytes, so the sanitizer build catches a write past it; the bytes start as fill.
struct ExactBuffer {
    explicit ExactBuffer(size_t size, uint8_t fill = 0xCD) : data(new uint8_t[size]), size(size) {
        std::fill(data, data + size, fill);
    }
    ~ExactBuffer() { delete[] data; }
    ExactBuffer(const ExactBuffer&) = delete;
    ExactBuffer& operator=(const ExactBuffer&) = delete;
    bool AllEqual(uint8_t value) const {
        for (size_t i = 0; i < size; ++i)
            if (data[i] != value) return false;
        return true;
    }
    uint8_t* data;
    size_t size;
};

}  // namespace imagetest
