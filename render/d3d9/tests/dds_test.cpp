// Block-compressed textures through the backend against readers nobody here wrote: the same blocks wrapped in a
// DDS file and decoded by Pillow and by ImageMagick give the texels the backend samples (point sampling at texel
// centres; end colours exact, interpolated ones within 1).
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "gl_fixture.h"

namespace {

void Put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        out += char((v >> (8 * i)) & 0xFF);
    }
}

// A DDS file of one level of width × height blocks of the FourCC.
void WriteDDS(const std::filesystem::path& path, const char* fourCC, int width, int height,
              const std::vector<uint8_t>& blocks) {
    std::string f = "DDS ";
    Put32(f, 124);
    Put32(f, 0x1 | 0x2 | 0x4 | 0x1000 | 0x80000);  // caps, height, width, pixel format, linear size
    Put32(f, uint32_t(height));
    Put32(f, uint32_t(width));
    Put32(f, uint32_t(blocks.size()));
    Put32(f, 0);
    Put32(f, 0);
    for (int i = 0; i < 11; ++i) {
        Put32(f, 0);
    }
    Put32(f, 32);
    Put32(f, 0x4);  // FourCC
    f.append(fourCC, 4);
    for (int i = 0; i < 5; ++i) {
        Put32(f, 0);
    }
    Put32(f, 0x1000);  // texture
    for (int i = 0; i < 4; ++i) {
        Put32(f, 0);
    }
    f.append(reinterpret_cast<const char*>(blocks.data()), blocks.size());
    std::ofstream(path, std::ios::binary) << f;
}

// Runs a command and returns its standard output.
std::string Output(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

class DDSTest : public CGLTest {};

TEST_F(DDSTest, BlocksDecodeAsPillowAndImageMagickDecodeThem) {
    IDirect3DDevice9* d = GLDevice(8, 4);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    struct Case {
        const char* fourCC;
        D3DFORMAT format;
        std::vector<uint8_t> blocks;  // two blocks side by side
    };
    const Case cases[] = {
        // Four-colour block (c0 > c1) and a three-colour block with transparent black (c0 <= c1).
        {"DXT1",
         D3DFMT_DXT1,
         {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0x1B, 0x4E, 0xB1, 0xE0, 0x07, 0xFF, 0xFF, 0x1B, 0xE4, 0xFF, 0x00}},
        // Explicit 4-bit alpha over a four-colour block.
        {"DXT3", D3DFMT_DXT3, {0x10, 0x32, 0x54, 0x76, 0x98, 0xBA, 0xDC, 0xFE, 0xE0, 0x07, 0x1F,
                               0x00, 0xE4, 0x1B, 0x4E, 0xB1, 0xFF, 0xFF, 0x00, 0x00, 0xF0, 0xF0,
                               0x0F, 0x0F, 0x00, 0xF8, 0xE0, 0x07, 0x55, 0xAA, 0x55, 0xAA}},
        // Interpolated alpha: eight levels (a0 > a1) and six levels with 0 and 255 (a0 <= a1).
        {"DXT5", D3DFMT_DXT5, {0xF0, 0x10, 0x88, 0xC6, 0xFA, 0x05, 0x39, 0x77, 0x00, 0xF8, 0x1F,
                               0x00, 0xE4, 0x1B, 0x4E, 0xB1, 0x20, 0xE0, 0x1F, 0x77, 0xAB, 0x98,
                               0xFE, 0x3D, 0xE0, 0x07, 0xFF, 0xFF, 0x1B, 0xE4, 0x39, 0x93}},
    };
    for (const Case& c : cases) {
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(d->CreateTexture(8, 4, 1, 0, c.format, D3DPOOL_MANAGED, &t, nullptr), S_OK);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), S_OK);
        std::memcpy(locked.pBits, c.blocks.data(), c.blocks.size());
        t->UnlockRect(0);
        d->SetTexture(0, t);
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        FullScreen();
        const std::vector<uint32_t> drawn = Pixels();
        d->SetTexture(0, nullptr);
        t->Release();

        const std::filesystem::path dds = std::filesystem::path(ORIBANE_TEST_BINARY_DIR) / "blocks.dds";
        WriteDDS(dds, c.fourCC, 8, 4, c.blocks);
        const std::string pillow = Output(
            "/usr/bin/python3 -c \"import sys; from PIL import Image; "
            "sys.stdout.buffer.write(Image.open('" +
            dds.string() + "').convert('RGBA').tobytes())\"");
        const std::string magick = Output("convert '" + dds.string() + "' -depth 8 rgba:- 2>/dev/null");
        ASSERT_EQ(pillow.size(), 8u * 4u * 4u) << c.fourCC << ": Pillow";
        ASSERT_EQ(magick.size(), 8u * 4u * 4u) << c.fourCC << ": ImageMagick";
        for (size_t i = 0; i < drawn.size(); ++i) {
            auto word = [&](const std::string& rgba) {
                const auto* p = reinterpret_cast<const uint8_t*>(rgba.data()) + 4 * i;
                return uint32_t(p[3]) << 24 | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
            };
            EXPECT_TRUE(Near(drawn[i], word(pillow)))
                << c.fourCC << " texel " << i << ": " << std::hex << drawn[i] << " vs Pillow " << word(pillow);
            // ImageMagick gives transparent texels a colour of its own choosing: compare colour where alpha is not 0.
            const uint32_t m = word(magick);
            EXPECT_TRUE((m >> 24) == 0 ? (drawn[i] >> 24) == 0 : Near(drawn[i], m))
                << c.fourCC << " texel " << i << ": " << std::hex << drawn[i] << " vs ImageMagick " << m;
        }
        std::filesystem::remove(dds);
    }
}

}  // namespace
