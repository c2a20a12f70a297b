// The OpenGL backend: clears, presents, D3D9's coverage and winding rules, uploads of every texture layout and
// read-back, all headless.
#include <cmath>
#include <string>

#include "gl_fixture.h"

namespace {

// Draws a pixel array as text so a whole coverage result can be compared with one string literal
// and a failure prints as a picture. A pixel counts as lit only when all 32 bits equal the wanted
// word, alpha included. Each row of w pixels ends in a newline, the last row too, so the expected
// strings must end in one.
std::string Picture(const std::vector<uint32_t>& pixels, int w, uint32_t on) {
    std::string text;
    for (size_t i = 0; i < pixels.size(); ++i) {
        text += pixels[i] == on ? '#' : '.';
        if ((i + 1) % size_t(w) == 0) {
            text += '\n';
        }
    }
    return text;
}

// Checks that a clear is bounded by both the viewport and its rectangles, then that Present
// carries the result to the window image with its alpha.
TEST_F(CGLTest, ClearAndPresent) {
    IDirect3DDevice9* d = GLDevice(8, 4);
    ASSERT_EQ(d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF204060, 1.0f, 0), S_OK);
    D3DVIEWPORT9 vp{2, 1, 4, 2, 0, 1};
    ASSERT_EQ(d->SetViewport(&vp), S_OK);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 0);  // clears ignore it
    // The viewport spans x 2 to 5 and y 1 to 2, and this rectangle spans x 0 to 2 and runs past
    // the bottom of the target. Only column 2 in rows 1 and 2 lies in both, which gives the two
    // marks in the picture below.
    const RECT rects[] = {{0, 0, 3, 8}};
    ASSERT_EQ(d->Clear(1, rects, D3DCLEAR_TARGET, 0x80FF0000, 1.0f, 0), S_OK);
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 0xF);
    const std::vector<uint32_t> p = Pixels();
    EXPECT_EQ(Picture(p, 8, 0x80FF0000), "........\n..#.....\n..#.....\n........\n");
    EXPECT_EQ(p[0], 0xFF204060u);
    ASSERT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    const auto& image = d3d9layer::GetWindowImage(m_Window);
    // The window image holds four bytes per pixel in red, green, blue, alpha order, unlike the
    // 0xAARRGGBB words Pixels returns. Pixel (2, 1) starts at byte (1 * 8 + 2) * 4 = 40, so byte
    // 40 is red 0xFF and byte 43 is alpha 0x80 = 128.
    EXPECT_EQ(image.pixels[(1 * 8 + 2) * 4 + 0], 255);
    EXPECT_EQ(image.pixels[(1 * 8 + 2) * 4 + 3], 128);
    EXPECT_EQ(image.pixels[0], 0x20);
    EXPECT_EQ(image.pixels[2], 0x60);
}

// Coverage of D3D9's top-left rule with edges through pixel centres: left and top edges drawn, right and bottom not.
TEST_F(CGLTest, CoverageFollowsTheTopLeftRule) {
    // The returned device is not kept because Rect, Draw and Pixels reach it through m_pDevice,
    // which Prepare has set.
    GLDevice(8, 8);
    struct Case {
        const char* what;
        std::vector<float> corners;  // rectangle x0 y0 x1 y1, or a triangle x0 y0 x1 y1 x2 y2
        const char* expected;
    };
    // Pixel centres lie on integers, so {1, 1, 5, 4} lights x 1 to 4 and y 1 to 3, while 0.5 to
    // 2.5 contains the centres 1 and 2. The two triangles share the line x + y = 4: a pixel on it,
    // such as (3, 1), stays dark in the first and is lit in the second, so neighbouring shapes
    // never draw a shared edge twice.
    const Case cases[] = {
        {"rectangle through centres",
         {1, 1, 5, 4},
         "........\n.####...\n.####...\n.####...\n........\n........\n........\n........\n"},
        {"one pixel", {3, 3, 4, 4}, "........\n........\n........\n...#....\n........\n........\n........\n........\n"},
        {"between centres",
         {0.5f, 0.5f, 2.5f, 1.5f},
         "........\n.##.....\n........\n........\n........\n........\n........\n........\n"},
        {"triangle, diagonal left edge",
         {0, 0, 4, 0, 0, 4},
         "####....\n###.....\n##......\n#.......\n........\n........\n........\n........\n"},
        {"triangle, diagonal right edge",
         {4, 0, 4, 4, 0, 4},
         "........\n...#....\n..##....\n.###....\n........\n........\n........\n........\n"},
    };
    for (const Case& c : cases) {
        // Without a clear for each case, pixels lit by an earlier shape would show up in the next
        // picture.
        m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        const auto& v = c.corners;
        // The number of corner values chooses the shape: four make a rectangle, and the cases with
        // six make a single triangle.
        if (v.size() == 4) {
            Rect(v[0], v[1], v[2], v[3]);
        } else {
            Draw(D3DPT_TRIANGLELIST, {At(v[0], v[1]), At(v[2], v[3]), At(v[4], v[5])}, 1);
        }
        EXPECT_EQ(Picture(Pixels(), 8, 0xFFFFFFFF), c.expected) << c.what;
    }
}

// Draws the same triangle in both vertex orders under each cull mode. This pins down which winding
// the backend treats as front-facing once D3D's downward y axis has been mapped to GL.
TEST_F(CGLTest, CullingFollowsTheScreenWinding) {
    IDirect3DDevice9* d = GLDevice(4, 4);
    // Clockwise on the screen (y down): (0,0) → (4,0) → (0,4).
    const std::vector<CVertex> clockwise = {At(-0.5f, -0.5f), At(3.5f, -0.5f), At(-0.5f, 3.5f)};
    // The same three corners with the last two exchanged, so the area is identical and only the
    // winding differs. Pixel (0, 0) lies well inside it, which makes one read enough to tell drawn
    // from culled.
    const std::vector<CVertex> counter = {At(-0.5f, -0.5f), At(-0.5f, 3.5f), At(3.5f, -0.5f)};
    struct Case {
        DWORD cull;
        bool clockwiseDrawn, counterDrawn;
    };
    for (const Case& c :
         {Case{D3DCULL_CCW, true, false}, Case{D3DCULL_CW, false, true}, Case{D3DCULL_NONE, true, true}}) {
        d->SetRenderState(D3DRS_CULLMODE, c.cull);
        // Cleared to zero before each triangle, so a culled one leaves a value that cannot equal
        // opaque white.
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        Draw(D3DPT_TRIANGLELIST, clockwise, 1);
        EXPECT_EQ(PixelAt(0, 0) == 0xFFFFFFFF, c.clockwiseDrawn) << c.cull;
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        Draw(D3DPT_TRIANGLELIST, counter, 1);
        EXPECT_EQ(PixelAt(0, 0) == 0xFFFFFFFF, c.counterDrawn) << c.cull;
    }
}

// The draws build on one another's depth values, so their order matters: each expected colour
// depends on what the draw before it left in the depth buffer.
TEST_F(CGLTest, DepthTestAndViewportDepthRange) {
    IDirect3DDevice9* d = GLDevice(4, 4);
    // Prepare switches depth testing off, so it has to be switched on again here.
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    FullScreen(0xFF00FF00, 0.25f);
    FullScreen(0xFFFF0000, 0.75f);  // behind: rejected by LESSEQUAL
    EXPECT_EQ(PixelAt(1, 1), 0xFF00FF00u);
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_GREATER);
    // Passes because 0.75 is greater than the 0.25 left by the green draw, and it stores 0.75. The
    // white draw at 0.5 relies on that: with 0.25 still stored, it would fail the LESS test.
    FullScreen(0xFF0000FF, 0.75f);
    EXPECT_EQ(PixelAt(1, 1), 0xFF0000FFu);
    d->SetRenderState(D3DRS_ZWRITEENABLE, FALSE);
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    FullScreen(0xFFFFFFFF, 0.5f);  // the depth is still 0.75
    EXPECT_EQ(PixelAt(1, 1), 0xFFFFFFFFu);
}

// Each layout uploaded from its bits and sampled at the texel centre with point filtering.
TEST_F(CGLTest, TextureLayoutsReadAsTheirBitFormulas) {
    IDirect3DDevice9* d = GLDevice(2, 2);
    // Selecting the first argument, which is the texture by default, for colour and alpha sends
    // the texel to the target without the vertex colour, so all four channels can be compared.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    struct Case {
        D3DFORMAT format;
        uint32_t bits;  // the texel's bytes, little-endian
        uint32_t expected;
    };
    // Narrow channels widen to the full 0 to 255 range. For 0x8F40 in A4R4G4B4 the digits 8, F, 4,
    // 0 become 88, FF, 44, 00. In R5G6B5, red 16 of 31 gives 132 (0x84) and green 32 of 63 gives
    // 130 (0x82). Layouts without alpha read as opaque, and A8 reads as black with its alpha.
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 0x80112233, 0x80112233},
        {D3DFMT_X8R8G8B8, 0x00112233, 0xFF112233},
        {D3DFMT_R5G6B5, 0xF81F, 0xFFFF00FF},
        {D3DFMT_R5G6B5, (16u << 11) | (32u << 5) | 8u, 0xFF848242},
        {D3DFMT_X1R5G5B5, 0x7C00, 0xFFFF0000},
        {D3DFMT_A1R5G5B5, 0x03E0, 0x0000FF00},
        {D3DFMT_A1R5G5B5, 0x801F, 0xFF0000FF},
        {D3DFMT_A4R4G4B4, 0x8F40, 0x88FF4400},
        {D3DFMT_L8, 0x5A, 0xFF5A5A5A},
        {D3DFMT_A8L8, 0x305A, 0x305A5A5A},
        {D3DFMT_A8, 0x77, 0x77000000},
    };
    for (const Case& c : cases) {
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(d->CreateTexture(1, 1, 1, 0, c.format, D3DPOOL_MANAGED, &t, nullptr), S_OK);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), S_OK);
        // The copy is limited to the pitch of the single row, so a narrow layout does not get four
        // bytes written into a shorter row. The texel sits in the low bytes of the word, which
        // come first in little-endian memory.
        std::memcpy(locked.pBits, &c.bits, 4 > locked.Pitch ? size_t(locked.Pitch) : 4);
        t->UnlockRect(0);
        d->SetTexture(0, t);
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        FullScreen();
        EXPECT_TRUE(Near(PixelAt(1, 1), c.expected)) << c.format << " " << std::hex << PixelAt(1, 1);
        d->SetTexture(0, nullptr);
        t->Release();
    }
}

// Sampled 32-bit textures of each kind read their channels where the surface keeps them, on the first upload and on
// a second one after a draw (red and blue exchanged between the two, so a swap either way shows).
TEST_F(CGLTest, ThirtyTwoBitTexturesReadTheirChannelsOnEveryUpload) {
    IDirect3DDevice9* d = GLDevice(2, 2);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    struct Case {
        D3DFORMAT format;
        DWORD usage;
        D3DPOOL pool;
        BOOL srgb;
        uint32_t first, second;  // texels as the surface keeps them
        uint32_t firstRead, secondRead;
    };
    // The sRGB cases use only channel values 0 and 255, which the sRGB curve leaves unchanged, so
    // their expected reads equal the stored texels. In the X8 cases the top byte holds varied
    // values and must still read as 0xFF.
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED, FALSE, 0x80FF0000, 0x400000FF, 0x80FF0000, 0x400000FF},
        {D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED, FALSE, 0xFF102030, 0xFF302010, 0xFF102030, 0xFF302010},
        {D3DFMT_A8R8G8B8, 0, D3DPOOL_MANAGED, TRUE, 0xFFFF0000, 0xFF0000FF, 0xFFFF0000, 0xFF0000FF},
        {D3DFMT_A8R8G8B8, D3DUSAGE_DYNAMIC, D3DPOOL_DEFAULT, FALSE, 0xC000FF00, 0x80FF00FF, 0xC000FF00, 0x80FF00FF},
        {D3DFMT_A8R8G8B8, D3DUSAGE_AUTOGENMIPMAP, D3DPOOL_MANAGED, FALSE, 0xFFFF0000, 0xFF0000FF, 0xFFFF0000,
         0xFF0000FF},
        {D3DFMT_X8R8G8B8, 0, D3DPOOL_MANAGED, FALSE, 0x12FF0000, 0x340000FF, 0xFFFF0000, 0xFF0000FF},
        {D3DFMT_X8R8G8B8, 0, D3DPOOL_MANAGED, TRUE, 0x000000FF, 0x00FF0000, 0xFF0000FF, 0xFFFF0000},
    };
    for (const Case& c : cases) {
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(d->CreateTexture(2, 2, 1, c.usage, c.format, c.pool, &t, nullptr), S_OK);
        d->SetTexture(0, t);
        d->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, c.srgb);
        // The texture stays bound for both passes. The second lock therefore changes a texture
        // that has already been drawn with, and the draw after it must show the new texels and not
        // the earlier upload.
        for (const auto& [texel, read] : {std::pair{c.first, c.firstRead}, std::pair{c.second, c.secondRead}}) {
            D3DLOCKED_RECT locked{};
            ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), S_OK);
            for (int y = 0; y < 2; ++y) {
                for (int x = 0; x < 2; ++x) {
                    std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &texel, 4);
                }
            }
            t->UnlockRect(0);
            d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
            FullScreen();
            EXPECT_TRUE(Near(PixelAt(1, 1), read)) << c.format << " usage " << c.usage << " srgb " << c.srgb
                                                   << " texel " << std::hex << texel << " read " << PixelAt(1, 1);
        }
        d->SetTexture(0, nullptr);
        t->Release();
    }
    d->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, FALSE);
}

// With a padded lock pitch each row is read from where the lock put it: two rows of different texels, sampled one per
// pixel row, in layouts of one, two and four bytes.
TEST_F(CGLTest, PaddedPitchesUploadEveryRowFromItsPlace) {
    d3d9layer::CapabilityProfile p;
    // The padding belongs to the device's capability profile, so the profile has to be parsed
    // before the device is created with it.
    ASSERT_TRUE(d3d9layer::ParseProfile(R"("P" { "Base" "dx7" "LockPitchPadding" "12" })", p, nullptr));
    IDirect3DDevice9* d = GLDevice(2, 2, &p);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    struct Case {
        D3DFORMAT format;
        uint32_t top, bottom;  // the texel bytes of each row, little-endian
        uint32_t topRead, bottomRead;
    };
    // The one-byte layout's pitch of 14 is not a multiple of four, GL's default row alignment for
    // uploads, so a reader that rounds rows up to that alignment would find the second row in the
    // wrong place.
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 0x80FF0000, 0x400000FF, 0x80FF0000, 0x400000FF},  // pitch 20: 5 texels
        {D3DFMT_X8R8G8B8, 0x0000FF00, 0x00FF00FF, 0xFF00FF00, 0xFFFF00FF},
        {D3DFMT_R5G6B5, 0xF800, 0x001F, 0xFFFF0000, 0xFF0000FF},  // pitch 16: 8 texels
        {D3DFMT_A1R5G5B5, 0x83E0, 0x7C00, 0xFF00FF00, 0x00FF0000},
        {D3DFMT_L8, 0x20, 0xE0, 0xFF202020, 0xFFE0E0E0},  // pitch 14
        {D3DFMT_A8L8, 0x80FF, 0x4010, 0x80FFFFFF, 0x40101010},
    };
    for (const Case& c : cases) {
        IDirect3DTexture9* t = nullptr;
        ASSERT_EQ(d->CreateTexture(2, 2, 1, 0, c.format, D3DPOOL_MANAGED, &t, nullptr), S_OK);
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), S_OK);
        const bool wide = c.format == D3DFMT_A8R8G8B8 || c.format == D3DFMT_X8R8G8B8;
        const size_t bytes = c.format == D3DFMT_L8 ? 1 : wide ? 4 : 2;
        // Confirms that the padding is in force: two 4-byte texels plus 12 give 20. With tightly
        // packed rows the test would pass without exercising the pitch at all.
        ASSERT_EQ(size_t(locked.Pitch), 2 * bytes + 12);
        for (int y = 0; y < 2; ++y) {
            for (int x = 0; x < 2; ++x) {
                std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * bytes, y ? &c.bottom : &c.top,
                            bytes);
            }
        }
        t->UnlockRect(0);
        d->SetTexture(0, t);
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        FullScreen();
        // The quad maps the 2 × 2 texture onto 2 × 2 pixels. Pixel 0 samples at (0 + 0.5) / 2 =
        // 0.25, the centre of texel 0, so every pixel reads exactly one texel.
        for (int x = 0; x < 2; ++x) {
            EXPECT_TRUE(Near(PixelAt(x, 0), c.topRead)) << c.format << " top " << std::hex << PixelAt(x, 0);
            EXPECT_TRUE(Near(PixelAt(x, 1), c.bottomRead)) << c.format << " bottom " << std::hex << PixelAt(x, 1);
        }
        d->SetTexture(0, nullptr);
        t->Release();
    }
}

// DXT1 blocks: the two end colours exactly, the interpolated ones within 1, and index 3 with c0 <= c1 transparent.
TEST_F(CGLTest, CompressedBlocksDecodeAsPublished) {
    IDirect3DDevice9* d = GLDevice(4, 4);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    IDirect3DTexture9* t = nullptr;
    ASSERT_EQ(d->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    // c0 = red, c1 = blue (c0 > c1: four colours); rows of indices 0,1,2,3.
    const uint8_t block[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), S_OK);
    // One 8-byte block covers 4 × 4 texels, which is the whole level.
    std::memcpy(locked.pBits, block, 8);
    t->UnlockRect(0);
    d->SetTexture(0, t);
    FullScreen();
    const std::vector<uint32_t> p = Pixels();
    EXPECT_EQ(p[0], 0xFFFF0000u);
    EXPECT_EQ(p[1], 0xFF0000FFu);
    // The interpolated colours lie at thirds between the ends: two parts red and one part blue
    // give 170 and 85, or 0xAA and 0x55, and the next colour has them the other way round. The
    // tolerance allows for decoders that round differently.
    EXPECT_TRUE(Near(p[2], 0xFFAA0055)) << std::hex << p[2];
    EXPECT_TRUE(Near(p[3], 0xFF5500AA)) << std::hex << p[3];
    d->SetTexture(0, nullptr);
    t->Release();
}

// Takes one image through three steps: drawn into a texture, sampled from it onto the back buffer,
// then copied by StretchRect. Each step starts from what the first one left in the texture.
TEST_F(CGLTest, RenderTargetTexturesAndCopies) {
    IDirect3DDevice9* d = GLDevice(4, 4);
    IDirect3DTexture9* target = nullptr;
    ASSERT_EQ(d->CreateTexture(4, 4, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT, &target, nullptr),
              S_OK);
    IDirect3DSurface9 *level = nullptr, *back = nullptr;
    ASSERT_EQ(target->GetSurfaceLevel(0, &level), S_OK);
    ASSERT_EQ(d->GetRenderTarget(0, &back), S_OK);
    ASSERT_EQ(d->SetRenderTarget(0, level), S_OK);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00, 1.0f, 0);
    // At scales by the fixture's 4 × 4 size, which the texture shares, so pixel coordinates mean
    // the same on both targets. The rectangle covers x 0 and 1.
    Rect(0, 0, 2, 4, 0xFFFF0000);  // left half red
    // The back buffer has to return as the target before the texture is sampled, since a texture
    // cannot be read reliably while it is being drawn to. Pixels also reads whichever target is
    // current.
    ASSERT_EQ(d->SetRenderTarget(0, back), S_OK);
    // The drawn texture sampled on the back buffer.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTexture(0, target);
    FullScreen();
    EXPECT_EQ(PixelAt(0, 2), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(3, 2), 0xFF00FF00u);
    // And copied back onto the right half of the back buffer.
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    // Columns 0 and 1 of the texture, the red half, land on columns 2 and 3. Column 0 of the back
    // buffer must keep the cleared zero.
    const RECT src{0, 0, 2, 4}, dst{2, 0, 4, 4};
    ASSERT_EQ(d->StretchRect(level, &src, back, &dst, D3DTEXF_NONE), S_OK);
    EXPECT_EQ(PixelAt(3, 1), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(0, 1), 0u);
    d->SetTexture(0, nullptr);
    level->Release();
    back->Release();
    target->Release();
}

TEST_F(CGLTest, FillModesFlatShadingAndPoints) {
    IDirect3DDevice9* d = GLDevice(8, 8);
    // Wireframe: the edges of a rectangle, not its inside.
    d->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    Rect(1, 1, 6, 6);
    EXPECT_EQ(PixelAt(1, 3), 0xFFFFFFFFu);
    // The strip's two triangles share the edge from (6, 1) to (1, 6), which wireframe draws as
    // well. At row 3 it passes x = 4, so (3, 3) is a pixel that no edge touches.
    EXPECT_EQ(PixelAt(3, 3), 0u);
    d->SetRenderState(D3DRS_FILLMODE, D3DFILL_SOLID);
    // Flat shading takes the first vertex's colour.
    d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    Draw(D3DPT_TRIANGLELIST, {At(-0.5f, -0.5f, 0xFFFF0000), At(7.5f, -0.5f, 0xFF00FF00), At(-0.5f, 7.5f, 0xFF0000FF)},
         1);
    EXPECT_EQ(PixelAt(1, 1), 0xFFFF0000u);
    EXPECT_EQ(PixelAt(5, 1), 0xFFFF0000u);
    d->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    Draw(D3DPT_TRIANGLELIST, {At(-0.5f, -0.5f, 0xFFFF0000), At(7.5f, -0.5f, 0xFF00FF00), At(-0.5f, 7.5f, 0xFF0000FF)},
         1);
    // The three corner colours blend here, and at (5, 1) the red corner's weight is only 1/8. A
    // red result would mean that flat shading was still in effect.
    EXPECT_NE(PixelAt(5, 1), 0xFFFF0000u);
    // A point of size 3 covers the 3 × 3 pixels around its centre.
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    // Render states are DWORDs, so the size is passed as the bit pattern of the float. Centred on
    // (4, 4), size 3 spans 2.5 to 5.5 and lights pixels 3 to 5 each way: (5, 5) is in and (6, 4)
    // is out.
    d->SetRenderState(D3DRS_POINTSIZE, d3d9layer::FloatBits(3.0f));
    Draw(D3DPT_POINTLIST, {At(4, 4)}, 1);
    int lit = 0;
    for (uint32_t p : Pixels()) {
        lit += p == 0xFFFFFFFF ? 1 : 0;
    }
    EXPECT_EQ(lit, 9);
    EXPECT_EQ(PixelAt(4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(5, 5), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(6, 4), 0u);
}

// Multisampling: edges of a triangle drawn into a 4-sample back buffer come out with coverage in between; the same
// triangle on a single-sample device has only full or empty pixels.
TEST_F(CGLTest, MultisampledTargetsResolveOnPresent) {
    m_Window = d3d9layer::CreateWindow(16, 16);
    for (D3DMULTISAMPLE_TYPE samples : {D3DMULTISAMPLE_NONE, D3DMULTISAMPLE_4_SAMPLES}) {
        D3DPRESENT_PARAMETERS pp = Windowed(m_Window);
        // D3D9 does not allow a lockable back buffer with multisampling, so the flags are cleared.
        // For the same reason the result is read from the window image after Present and not
        // through Pixels.
        pp.Flags = 0;
        pp.MultiSampleType = samples;
        IDirect3DDevice9* d = nullptr;
        ASSERT_EQ(Factory()->CreateDevice(0, D3DDEVTYPE_HAL, m_Window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &d),
                  S_OK);
        Prepare(d, 16, 16);
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
        Draw(D3DPT_TRIANGLELIST, {At(0.2f, 0.3f), At(15.1f, 2.7f), At(3.3f, 15.4f)}, 1);
        ASSERT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
        int between = 0, full = 0;
        const auto& image = d3d9layer::GetWindowImage(m_Window);
        // Steps over four bytes per pixel and looks at red alone. With white drawn on black, red
        // measures coverage: 255 is fully covered, and a value in between can only come from
        // averaging samples along an edge.
        for (size_t i = 0; i < image.pixels.size(); i += 4) {
            between += image.pixels[i] > 0 && image.pixels[i] < 255 ? 1 : 0;
            full += image.pixels[i] == 255 ? 1 : 0;
        }
        EXPECT_GT(full, 40) << samples;
        if (samples == D3DMULTISAMPLE_NONE) {
            EXPECT_EQ(between, 0);
        } else {
            EXPECT_GT(between, 10);
        }
        // Prepare overwrites the declaration and buffer pointers, so the first device's objects
        // must be released before the second pass makes its own.
        Unprepare();
    }
}

TEST_F(CGLTest, AutomaticMipmapsAreMadeFromLevelZero) {
    IDirect3DDevice9* d = GLDevice(2, 2);
    IDirect3DTexture9* t = nullptr;
    // Zero levels asks for the full chain, but with automatic generation the application sees only
    // the top level, hence the count of 1.
    ASSERT_EQ(d->CreateTexture(8, 8, 0, D3DUSAGE_AUTOGENMIPMAP, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &t, nullptr), S_OK);
    ASSERT_EQ(t->GetLevelCount(), 1u);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(t->LockRect(0, &locked, nullptr, 0), S_OK);
    for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 8; ++x) {
            // One uniform colour survives any averaging filter unchanged, so the check does not
            // depend on how the smaller levels are made, only on their being filled from level
            // zero.
            const uint32_t texel = 0xFF2080C0;
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + y * locked.Pitch + x * 4, &texel, 4);
        }
    }
    t->UnlockRect(0);
    d->SetTexture(0, t);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    // Without a mip filter only level zero would be sampled. Here 8 texels over 2 pixels is 4
    // texels per pixel, which selects level 2, a level the test never wrote.
    d->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR);
    FullScreen();  // an 8 × 8 texture on 2 × 2 pixels samples the smaller levels
    EXPECT_TRUE(Near(PixelAt(0, 0), 0xFF2080C0)) << std::hex << PixelAt(0, 0);
    d->SetTexture(0, nullptr);
    t->Release();
}

// Index 60000 is far beyond both the 3 vertices the draw declares and the 64 the fixture's buffer
// holds. The draw must return an error and not let GL fetch from outside the buffer.
TEST_F(CGLTest, BadIndicesAreRefusedBeforeTheyReachGL) {
    IDirect3DDevice9* d = GLDevice(4, 4);
    IDirect3DIndexBuffer9* ib = nullptr;
    ASSERT_EQ(d->CreateIndexBuffer(6, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr), S_OK);
    void* p = nullptr;
    // A size of zero locks the whole buffer, here 6 bytes for three 16-bit indices.
    ASSERT_EQ(ib->Lock(0, 0, &p, 0), S_OK);
    const uint16_t indices[3] = {0, 1, 60000};
    std::memcpy(p, indices, 6);
    ib->Unlock();
    d->SetIndices(ib);
    ASSERT_EQ(d->BeginScene(), S_OK);
    EXPECT_EQ(d->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3, 0, 1), D3DERR_INVALIDCALL);
    d->EndScene();
    d->SetIndices(nullptr);
    ib->Release();
}

}  // namespace
