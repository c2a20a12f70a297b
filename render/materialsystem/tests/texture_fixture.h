// Texture tests over a recording shader API: it keeps the ids it was asked to create, answers the nearest-format
// question from a table (a format maps to itself unless the test says otherwise), and copies every upload's pixels.
// The fixture gives the library's texture manager that shader API, a hardware configuration, a configuration like
// the material system's, a private "GAME" folder for "materials/..." files and a collector of DropMessage texts.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dropmessage.h"
#include "engine/filesystem.h"
#include "fakes/fake_hardwareconfig.h"
#include "fakes/recording_shaderapi.h"
#include "matsys_globals.h"
#include "texture.h"
#include "texturemanager.h"

// Records what texture code sends to the shader API, so that a test can compare it with the file
// the texture came from. ModifyTexture selects an id, and each TexImage2D or TexSubImage2D after
// it appends a TextureUpload stamped with that id; UploadsOf later picks them out in call order.
// TextureFixture puts its own api and hardware objects into MatSysGlobals before the texture
// manager is installed, and shuts the manager down while both still exist. Tests steer the outcome
// by changing the public members of api, the hardware limits or the configuration before they load
// or download.
struct TextureUpload {
    int id, level, face, x, y, width, height, stride;
    // A partial upload has no device format of its own, so TexSubImage2D stores IMAGE_FORMAT_NONE
    // in dstFormat; a full upload stores 0 for x, y and stride.
    ImageFormatCode dstFormat, srcFormat;
    std::vector<uint8_t> bytes;  // the rows sent (width x height pixels of srcFormat)
};

class TextureShaderAPI : public RecordingShaderAPI {
public:
    bool deviceActive = true;
    bool canDraw = true;
    bool display16Bit = false;
    std::map<ImageFormatCode, ImageFormatCode> nearest;  // absent: the format itself
    std::set<int> textures;
    std::vector<TextureUpload> uploads;
    // Stays -1 until the first ModifyTexture. The upload calls carry no id, so this is how an
    // upload is tied to its texture.
    int selected = -1;
    int backBufferWidth = 640, backBufferHeight = 480;
    ImageFormatCode backBufferFormat = IMAGE_FORMAT_BGRX8888;

    bool CanDraw() override { return canDraw; }
    bool IsDeviceActive() override { return deviceActive; }
    bool IsDisplay16Bit() override { return display16Bit; }
    // A test can also map a format to IMAGE_FORMAT_NONE, which answers that the device has nothing
    // near it.
    ImageFormatCode GetNearestSupportedFormat(ImageFormatCode format) override {
        auto it = nearest.find(format);
        return it == nearest.end() ? format : it->second;
    }
    void CreateTexture(int id, int width, int height, ImageFormatCode format, int mips, int copies,
                       int flags) override {
        RecordingShaderAPI::CreateTexture(id, width, height, format, mips, copies, flags);
        textures.insert(id);
    }
    void CreateDepthTexture(int id, ImageFormatCode format, int width, int height) override {
        RecordingShaderAPI::CreateDepthTexture(id, format, width, height);
        textures.insert(id);
    }
    void DeleteTexture(int id) override {
        RecordingShaderAPI::DeleteTexture(id);
        textures.erase(id);
    }
    bool IsTexture(int id) override { return textures.count(id) != 0; }
    void ModifyTexture(int id) override {
        RecordingShaderAPI::ModifyTexture(id);
        selected = id;
    }
    void TexImage2D(int level, int face, ImageFormatCode dst, int width, int height, ImageFormatCode src,
                    void* data) override {
        // The base class gets nullptr for the pixels; they are copied below, because the caller's
        // buffer need not outlive this call.
        RecordingShaderAPI::TexImage2D(level, face, dst, width, height, src, nullptr);
        // Rows are taken as tightly packed, so data must hold the whole level: 8 x 8 in a 3-byte
        // format reads 192 bytes.
        const int bytes = GetImageMemoryRequired(width, height, src, false);
        const uint8_t* p = static_cast<const uint8_t*>(data);
        uploads.push_back({selected, level, face, 0, 0, width, height, 0, dst, src, {p, p + bytes}});
    }
    void TexSubImage2D(int level, int face, int x, int y, int width, int height, ImageFormatCode src, int stride,
                       void* data) override {
        RecordingShaderAPI::TexSubImage2D(level, face, x, y, width, height, src, stride, nullptr);
        TextureUpload u{selected, level, face, x, y, width, height, stride, IMAGE_FORMAT_NONE, src, {}};
        // Counts whole bytes per pixel, so this suits uncompressed formats. A rectangle 8 pixels
        // wide in a 3-byte format keeps 24 bytes of each row, even where the stride is 96.
        const int rowBytes = width * GetImageFormatInfo(src)->m_NumBytes;
        for (int row = 0; row < height; ++row) {
            // data points at the first pixel of the rectangle, not of the level; stride then steps
            // over the pixels outside it.
            const uint8_t* p = static_cast<const uint8_t*>(data) + row * stride;
            u.bytes.insert(u.bytes.end(), p, p + rowBytes);
        }
        uploads.push_back(u);
    }
    void GetBackBufferDimensions(int* width, int* height) override {
        *width = backBufferWidth;
        *height = backBufferHeight;
    }
    ImageFormatCode GetBackBufferFormat() override { return backBufferFormat; }
};

// Lives outside the fixture because the listener is a lambda without captures and cannot reach
// fixture members. The static inside an inline function is one list for the whole program, so it
// must be cleared between tests.
inline std::vector<std::string>& TextureMessages() {
    static std::vector<std::string> messages;
    return messages;
}

class TextureFixture : public ::testing::Test {
protected:
    TextureShaderAPI api;
    FakeHardwareConfig hardware;

    void SetUp() override {
        // Starts from default globals, so a configuration changed by an earlier test in the same
        // process does not carry over.
        MatSysGlobals() = MaterialSystemGlobals();
        MaterialSystemGlobals& g = MatSysGlobals();
        g.shaderAPI = &api;
        g.hardwareConfig = &hardware;
        g.config.displayGamma = g.config.textureGamma = 2.2f;
        g.config.overbright = 2.0f;
        g.config.filterTextures = g.config.mipmapTextures = g.config.compressedTextures = true;
        hardware.maxTextureWidth = hardware.maxTextureHeight = 4096;
        hardware.supportsCubeMaps = hardware.supportsMipmappedCubemaps = true;
        hardware.supportsCompressedTextures = true;
        InstallTextureManager();
        TextureMessages().clear();
        SetDropMessageListener([](const char* text) { TextureMessages().push_back(text); });
        const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
        // The process id and the test's name keep test processes that run at the same time out of
        // each other's folders.
        m_Root = std::filesystem::temp_directory_path() /
                 ("textures_" + std::to_string(getpid()) + "_" + info->test_suite_name() + "_" + info->name());
        // A run that ended before TearDown may have left files under the same name, and a test for
        // a missing file must not find them.
        std::filesystem::remove_all(m_Root);
        std::filesystem::create_directories(m_Root / "materials");
        ASSERT_TRUE(FileSystem().AddSearchPath(m_Root.string().c_str(), "GAME", PATH_ADD_TO_TAIL));
    }

    void TearDown() override {
        // Comes first, while the globals still point at a live api that can take the calls made
        // for releasing textures.
        TextureManagerObject().Shutdown();
        SetDropMessageListener(nullptr);
        FileSystem().RemoveSearchPath(nullptr, "GAME");
        std::filesystem::remove_all(m_Root);
        // Drops the pointers to api and hardware before the fixture that owns them is destroyed.
        MatSysGlobals() = MaterialSystemGlobals();
    }

    // The name may contain subfolders. The stream is a temporary, so the file is closed and
    // complete when this returns.
    void WriteMaterialFile(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::filesystem::path path = m_Root / "materials" / name;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    bool Said(const std::string& part) const {
        for (const std::string& m : TextureMessages()) {
            if (m.find(part) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Returns copies, which stay valid when api.uploads is cleared or grows. Uploads from before a
    // repeated download are included, so tests clear api.uploads first when they want just the new
    // ones.
    std::vector<TextureUpload> UploadsOf(int id) const {
        std::vector<TextureUpload> out;
        for (const TextureUpload& u : api.uploads) {
            if (u.id == id) {
                out.push_back(u);
            }
        }
        return out;
    }

    std::filesystem::path m_Root;
};
