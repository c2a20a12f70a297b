// The picture harness: frames written as PNG are accepted by tools nobody here wrote (pngfix, ImageMagick, Pillow),
// and a composed scene (lit, textured, fogged) matches its golden PNG within a small tolerance. The golden belongs to
// Mesa's llvmpipe; ORIBANE_UPDATE_GOLDENS=1 rewrites it into the source tree, to be looked at before it is committed.
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include "d3d9layer/d3dx9.h"
#include "gl_fixture.h"
#include "picture/png_image.h"

namespace {

using d3d9layer::CImage;

// Renders one small 3D scene through the Direct3D 9 layer and judges the resulting picture twice.
// DrawScene builds the geometry, states and draw call, presents, and hands back the window's
// picture as a CImage. One test compares that picture with a stored PNG and counts background
// pixels; the other saves it, reads it back and shows the file to external programs. Both rely on
// the 64×64 size that DrawScene fixes, and the background count relies on its clear colour too.
const std::filesystem::path kGoldens = std::filesystem::path(ORIBANE_SOURCE_DIR) / "render/d3d9/tests/golden";

// Eight floats, 32 bytes, copied raw into the vertex buffer. The vertex declaration in DrawScene
// repeats this layout by hand as offsets 0, 12 and 24, so a field added or moved here has to be
// followed there.
struct CSceneVertex {
    float x, y, z, nx, ny, nz, u, v;
};

// A unit cube, two triangles per face, with face normals and a full texture per face.
std::vector<CSceneVertex> Cube() {
    std::vector<CSceneVertex> v;
    const float faces[6][3] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (const auto& n : faces) {
        // Two unit axes across the face with a × b = n, so every face winds counter-clockwise seen from outside.
        const float a[3] = {n[2] != 0 ? 1.0f : 0.0f, n[0] != 0 ? 1.0f : 0.0f, n[1] != 0 ? 1.0f : 0.0f};
        // b is n × a, which makes a × b equal n again because a is a unit vector at right angles
        // to n. For n = (1, 0, 0), a is (0, 1, 0) and b is (0, 0, 1).
        const float b[3] = {n[1] * a[2] - n[2] * a[1], n[2] * a[0] - n[0] * a[2], n[0] * a[1] - n[1] * a[0]};
        // s and t run from -1 to 1 around the face centre n, so the cube spans -1 to 1 on each
        // axis, and (s + 1) / 2 turns the same range into texture coordinates 0 to 1.
        auto corner = [&](float s, float t) {
            return CSceneVertex{n[0] + s * a[0] + t * b[0],
                                n[1] + s * a[1] + t * b[1],
                                n[2] + s * a[2] + t * b[2],
                                n[0],
                                n[1],
                                n[2],
                                (s + 1) / 2,
                                (t + 1) / 2};
        };
        // Two triangles share the diagonal from (-1, -1) to (1, 1). Six corners on six faces give
        // 36 vertices, the 12 triangles that DrawScene asks for. The first pair spells out its
        // type so that the braced list can be deduced.
        for (auto [s, t] : {std::pair{-1.f, -1.f}, {1.f, -1.f}, {1.f, 1.f}, {-1.f, -1.f}, {1.f, 1.f}, {-1.f, 1.f}}) {
            v.push_back(corner(s, t));
        }
    }
    return v;
}

class PictureTest : public CGLTest {
protected:
    // The scene: a textured cube turned towards the camera, lit by one directional light, in linear fog.
    CImage DrawScene() {
        IDirect3DDevice9* d = GLDevice(64, 64);
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                              {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                              D3DDECL_END()};
        IDirect3DVertexDeclaration9* decl = nullptr;
        IDirect3DVertexBuffer9* vb = nullptr;
        const std::vector<CSceneVertex> cube = Cube();
        EXPECT_EQ(d->CreateVertexDeclaration(elements, &decl), S_OK);
        EXPECT_EQ(d->CreateVertexBuffer(UINT(cube.size() * sizeof(CSceneVertex)), D3DUSAGE_WRITEONLY, 0,
                                        D3DPOOL_DEFAULT, &vb, nullptr),
                  S_OK);
        void* p = nullptr;
        // Offset 0 with size 0 locks the whole buffer, here 36 × 32 = 1152 bytes.
        vb->Lock(0, 0, &p, 0);
        std::memcpy(p, cube.data(), cube.size() * sizeof(CSceneVertex));
        vb->Unlock();
        std::vector<uint32_t> checker(8 * 8);
        for (int i = 0; i < 64; ++i) {
            // Squares of 2×2 texels: (i % 8) / 2 is the column pair and i / 16 the row pair, and
            // an odd sum picks the first colour. Texel 2 gives 1 + 0, odd; texel 18, two rows
            // below, gives 1 + 1, even.
            checker[size_t(i)] = ((i % 8) / 2 + (i / 16)) % 2 ? 0xFFE0C020 : 0xFF2040C0;
        }
        IDirect3DTexture9* texture = Texture(8, 8, checker);

        D3DXMATRIX world, view, projection, rx, ry;
        const D3DXVECTOR3 xAxis(1, 0, 0), yAxis(0, 1, 0), eye(0, 0, 4), at(0, 0, 0), up(0, 1, 0);
        D3DXMatrixRotationAxis(&rx, &xAxis, 0.5f);
        D3DXMatrixRotationAxis(&ry, &yAxis, 0.7f);
        // Direct3D multiplies row vectors from the left, so the cube turns about y first and then
        // about x. Swapping the factors changes the picture and with it the golden.
        D3DXMatrixMultiply(&world, &ry, &rx);
        D3DXMatrixLookAtRH(&view, &eye, &at, &up);
        // Width and height are measured at the near plane, so at the cube's centre, 4 away from
        // the eye, the view is 4 units across. The corners lie at most √3 from the centre, well
        // between the planes at 1 and 10.
        D3DXMatrixPerspectiveRH(&projection, 1.0f, 1.0f, 1.0f, 10.0f);
        d->SetTransform(D3DTS_WORLD, &world);
        d->SetTransform(D3DTS_VIEW, &view);
        d->SetTransform(D3DTS_PROJECTION, &projection);
        D3DMATERIAL9 material{};
        material.Diffuse = {1, 1, 1, 1};
        material.Ambient = {1, 1, 1, 1};
        d->SetMaterial(&material);
        D3DLIGHT9 light{};
        light.Type = D3DLIGHT_DIRECTIONAL;
        light.Diffuse = {0.9f, 0.9f, 0.8f, 1};
        light.Direction = {-0.4f, -0.5f, -0.77f};
        d->SetLight(0, &light);
        d->LightEnable(0, TRUE);
        d->SetRenderState(D3DRS_LIGHTING, TRUE);
        d->SetRenderState(D3DRS_AMBIENT, 0xFF303030);
        d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
        d->SetRenderState(D3DRS_FOGENABLE, TRUE);
        d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        d->SetRenderState(D3DRS_FOGCOLOR, 0xFF8090A0);
        // Linear fog leaves (6 - depth) / 3 of the lit colour: two thirds at the cube's centre,
        // depth 4. No corner is deeper than about 5.73, so the cube never fades out completely.
        // The distances are floats passed by their bits, since render states take a DWORD.
        d->SetRenderState(D3DRS_FOGSTART, d3d9layer::FloatBits(3.0f));
        d->SetRenderState(D3DRS_FOGEND, d3d9layer::FloatBits(6.0f));
        d->SetTexture(0, texture);
        d->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        d->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        d->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
        d->SetVertexDeclaration(decl);
        d->SetStreamSource(0, vb, 0, sizeof(CSceneVertex));
        // The clear colour equals the fog colour, so the cube fades towards its background.
        // SceneMatchesItsGolden counts pixels of exactly this colour.
        d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF8090A0, 1.0f, 0);
        d->BeginScene();
        EXPECT_EQ(d->DrawPrimitive(D3DPT_TRIANGLELIST, 0, 12), S_OK);
        d->EndScene();
        EXPECT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
        // The device holds references to what is bound, so everything is unbound before the test
        // gives up its own references.
        d->SetStreamSource(0, nullptr, 0, 0);
        d->SetTexture(0, nullptr);
        d->SetVertexDeclaration(nullptr);
        decl->Release();
        vb->Release();
        texture->Release();
        const d3d9layer::WindowImage& w = d3d9layer::GetWindowImage(m_Window);
        return CImage{w.width, w.height, w.pixels};
    }
};

TEST_F(PictureTest, SceneMatchesItsGolden) {
    const CImage frame = DrawScene();
    const std::filesystem::path golden = kGoldens / "lit_textured_fogged_cube.png";
    std::string error;
    // The variable counts as soon as it exists, whatever its value. An update run then reads back
    // the file it has just written, so the comparison below is with the frame itself, and the
    // background count is what still tests the picture.
    if (std::getenv("ORIBANE_UPDATE_GOLDENS")) {
        ASSERT_TRUE(d3d9layer::WritePNG(golden.string(), frame, &error)) << error;
    }
    CImage expected;
    ASSERT_TRUE(d3d9layer::ReadPNG(golden.string(), expected, &error)) << error;
    const d3d9layer::CImageDifference difference = d3d9layer::CompareImages(frame, expected, 2);
    EXPECT_TRUE(difference.sameSize);
    EXPECT_LE(difference.differing, 16) << "largest channel difference " << difference.largest;
    // The scene is not trivially empty: the cube covers a good part of the frame and is not one colour.
    int background = 0;
    // Four bytes per pixel, with alpha left out of the comparison. An empty frame would count 4096
    // and break the upper limit of 3072; a wrong clear colour would count near 0 and miss the
    // lower limit of 1024.
    for (size_t i = 0; i < frame.rgba.size(); i += 4) {
        background += frame.rgba[i] == 0x80 && frame.rgba[i + 1] == 0x90 && frame.rgba[i + 2] == 0xA0 ? 1 : 0;
    }
    EXPECT_GT(background, 64 * 64 / 4);
    EXPECT_LT(background, 64 * 64 * 3 / 4);
}

TEST_F(PictureTest, WrittenFramesAreAcceptedByOtherReaders) {
    const CImage frame = DrawScene();
    const std::filesystem::path path = std::filesystem::path(ORIBANE_TEST_BINARY_DIR) / "frame.png";
    std::string error;
    ASSERT_TRUE(d3d9layer::SaveWindowImage(m_Window, path.c_str(), &error)) << error;
    CImage back;
    ASSERT_TRUE(d3d9layer::ReadPNG(path.string(), back, &error)) << error;
    // PNG is lossless, so the round trip has to be exact, without the tolerance the golden gets.
    EXPECT_EQ(back.rgba, frame.rgba);
    const std::string file = "'" + path.string() + "'";
    // The shell also returns non-zero when a program is not installed, so these tools are
    // requirements of the test and their absence fails it.
    EXPECT_EQ(std::system(("pngfix -q " + file + " > /dev/null 2>&1").c_str()), 0);
    // A pipeline's status is that of its last command, so grep decides; -x demands the whole line,
    // and a width of 164 would not pass.
    EXPECT_EQ(std::system(("identify -format '%w %h' " + file + " | grep -qx '64 64'").c_str()), 0);
    // Pillow (Debian's, beside the system Python) reads the same pixel as libpng wrote.
    const int x = 32, y = 32;
    // Rows are tightly packed, so pixel (32, 32) starts at byte (32 × 64 + 32) × 4 = 8320.
    const uint8_t* px = &frame.rgba[(size_t(y) * 64 + x) * 4];
    char script[512];
    std::snprintf(script, sizeof(script),
                  "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('%s').convert('RGBA'); "
                  "import sys; sys.exit(0 if im.getpixel((%d, %d)) == (%d, %d, %d, %d) else 1)\"",
                  path.c_str(), x, y, px[0], px[1], px[2], px[3]);
    EXPECT_EQ(std::system(script), 0);
    EXPECT_FALSE(d3d9layer::ReadPNG((path.string() + ".missing"), back, &error));
    std::filesystem::remove(path);
}

}  // namespace
