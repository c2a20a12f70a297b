// TextureMemoryShaderAPI: the recording shader API with texture memory behind it. CreateTexture keeps a plain image
// per id (RGBA8888 held as BGRA8888, as the layer's device holds it; A8, the 5551 formats and BGRA8888 as they
// are), ModifyTexture
// selects one, and TexLock hands its memory to the pixel writer; like the layer it refuses a rectangle that is not
// inside the texture. ReadPixels copies from a frame the test fills (RGB888 rows), and refuses a rectangle outside it.
// The window, back buffer and viewport are fields the calls read and write.
#pragma once

#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

#include "fakes/recording_shaderapi.h"
#include "shaderapi/pixelwriter.h"

class TextureMemoryShaderAPI : public RecordingShaderAPI {
public:
    struct Texture {
        int width = 0;
        int height = 0;
        ImageFormatCode format = IMAGE_FORMAT_NONE;
        int bytesPerPixel = 0;
        std::vector<uint8_t> memory;
        const uint8_t* Texel(int x, int y) const {
            return memory.data() + (static_cast<size_t>(y) * width + x) * bytesPerPixel;
        }
        uint8_t* Texel(int x, int y) { return memory.data() + (static_cast<size_t>(y) * width + x) * bytesPerPixel; }
    };

    std::map<int, Texture> textures;
    int modified = -1;
    // The frame ReadPixels reads: frameWidth x frameHeight RGB888 texels.
    int frameWidth = 0;
    int frameHeight = 0;
    std::vector<uint8_t> frame;
    int windowWidth = 640;
    int windowHeight = 480;
    int backBufferWidth = 640;
    int backBufferHeight = 480;
    int viewport[4] = {0, 0, 640, 480};
    bool deviceActive = true;

    void CreateTexture(int id, int width, int height, ImageFormatCode format, int mipCount, int copies,
                       int flags) override {
        RecordingShaderAPI::CreateTexture(id, width, height, format, mipCount, copies, flags);
        Texture t;
        t.width = width;
        t.height = height;
        t.format = format == IMAGE_FORMAT_RGBA8888 ? IMAGE_FORMAT_BGRA8888 : format;
        t.bytesPerPixel = t.format == IMAGE_FORMAT_A8                                              ? 1
                          : t.format == IMAGE_FORMAT_BGRX5551 || t.format == IMAGE_FORMAT_BGRA5551 ? 2
                                                                                                   : 4;
        t.memory.assign(static_cast<size_t>(width) * height * t.bytesPerPixel, 0xCD);
        textures[id] = t;
    }
    void DeleteTexture(int id) override {
        RecordingShaderAPI::DeleteTexture(id);
        textures.erase(id);
    }
    void ModifyTexture(int id) override {
        RecordingShaderAPI::ModifyTexture(id);
        modified = id;
    }
    bool TexLock(int level, int face, int x, int y, int width, int height, CPixelWriter& writer) override {
        RecordingShaderAPI::TexLock(level, face, x, y, width, height, writer);
        auto it = textures.find(modified);
        if (it == textures.end() || level != 0 || x < 0 || y < 0 || width <= 0 || height <= 0 ||
            x + width > it->second.width || y + height > it->second.height) {
            return false;
        }
        Texture& t = it->second;
        writer.SetPixelMemory(t.format, t.Texel(x, y), t.width * t.bytesPerPixel);
        return true;
    }
    void ReadPixels(int x, int y, int width, int height, unsigned char* data, ImageFormatCode format) override {
        RecordingShaderAPI::ReadPixels(x, y, width, height, data, format);
        if (format != IMAGE_FORMAT_RGB888 || x < 0 || y < 0 || x + width > frameWidth || y + height > frameHeight) {
            return;
        }
        for (int row = 0; row < height; ++row) {
            std::memcpy(data + static_cast<size_t>(row) * width * 3,
                        frame.data() + (static_cast<size_t>(y + row) * frameWidth + x) * 3,
                        static_cast<size_t>(width) * 3);
        }
    }
    void GetWindowSize(int* width, int* height) override {
        *width = windowWidth;
        *height = windowHeight;
    }
    void GetBackBufferDimensions(int* width, int* height) override {
        *width = backBufferWidth;
        *height = backBufferHeight;
    }
    void Viewport(int x, int y, int width, int height) override {
        RecordingShaderAPI::Viewport(x, y, width, height);
        const int v[4] = {x, y, width, height};
        std::memcpy(viewport, v, sizeof(v));
    }
    void GetViewport(int* x, int* y, int* width, int* height) override {
        *x = viewport[0];
        *y = viewport[1];
        *width = viewport[2];
        *height = viewport[3];
    }
    bool IsDeviceActive() override { return deviceActive; }
};
