// The fixed-function pipeline against the published D3D9 equations: full-screen quads whose pixels have closed
// forms (stage operations and arguments, alpha test, blending, linear fog), lighting of a large quad, and the
// program cache.
#include <cmath>
#include <functional>

#include "d3d9layer/d3dx9.h"
#include "gl_fixture.h"

namespace {

using Color = std::array<double, 4>;  // r, g, b, a in [0, 1]

// D3DCOLOR packs its bytes as 0xAARRGGBB, so alpha moves from the top byte to index 3. For example
// 0xC000FF40 becomes {0, 1, 0.251, 0.753}.
Color Of(D3DCOLOR c) {
    return {((c >> 16) & 255) / 255.0, ((c >> 8) & 255) / 255.0, (c & 255) / 255.0, (c >> 24) / 255.0};
}

// The inverse of Of: clamps a channel to [0, 1] and rounds it to the nearest of 256 steps. The
// lambda returns an unsigned value so that shifting alpha into the top byte cannot overflow a
// signed int.
D3DCOLOR Pack(const Color& c) {
    auto b = [](double v) { return uint32_t(std::lround(std::clamp(v, 0.0, 1.0) * 255.0)); };
    return (b(c[3]) << 24) | (b(c[0]) << 16) | (b(c[1]) << 8) | b(c[2]);
}

// Applies f to alpha as well as to r, g and b. Where the alpha operation differs from the colour
// operation, the caller overwrites index 3 afterwards with withAlpha.
Color Map(const Color& a, const Color& b, const std::function<double(double, double)>& f) {
    return {f(a[0], b[0]), f(a[1], b[1]), f(a[2], b[2]), f(a[3], b[3])};
}

constexpr D3DCOLOR kBackground = 0xFF406080;
// Red is 0, green is 1 and blue is about 0.25, so a single draw shows an operation at both ends of
// the range and in between. The alpha 0xC0 is the value that the alpha test cases compare with
// their reference.
constexpr D3DCOLOR kDiffuse = 0xC000FF40;
constexpr D3DCOLOR kFactor = 0x60336699;
constexpr D3DCOLOR kTexel = 0xA0808080;

// Adds a known starting state and a quad with normals to the CGLTest fixture. The helpers work on
// m_pDevice, m_pVB and m_pDecl from the base class, so a test calls GLDevice before it uses them.
class FixedFunctionTest : public CGLTest {
protected:
    // Puts back the stage and enable states that the table cases change. Blend factors, alpha
    // function and reference, and fog parameters keep their last values; they have no effect while
    // their enable flag is FALSE, and a case that turns a flag on sets the ones it needs.
    void Reset() {
        IDirect3DDevice9* d = m_pDevice;
        for (DWORD stage = 0; stage < 8; ++stage) {
            // In stage 0 CURRENT means the diffuse colour, so with no texture bound the default
            // result is white times diffuse for the colour and 1 for alpha. Cases that need the
            // diffuse alpha must select it themselves.
            d->SetTextureStageState(stage, D3DTSS_COLOROP, stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE);
            d->SetTextureStageState(stage, D3DTSS_ALPHAOP, stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE);
            d->SetTextureStageState(stage, D3DTSS_COLORARG1, D3DTA_TEXTURE);
            d->SetTextureStageState(stage, D3DTSS_COLORARG2, D3DTA_CURRENT);
            d->SetTextureStageState(stage, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
            d->SetTextureStageState(stage, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
            d->SetTexture(stage, nullptr);
        }
        d->SetRenderState(D3DRS_TEXTUREFACTOR, kFactor);
        d->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        // Two cases change the blend operation; without this line a later blending case would
        // inherit REVSUBTRACT or MAX.
        d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_ADD);
        d->SetRenderState(D3DRS_FOGENABLE, FALSE);
        // The blending cases use this colour as their destination, and the rejected alpha test
        // case expects to find it untouched.
        d->Clear(0, nullptr, D3DCLEAR_TARGET, kBackground, 1.0f, 0);
    }

    // A full-screen quad at z = 0.5 whose corners all have the normal n, with a position + normal declaration.
    void NormalQuad(float nx, float ny, float nz) {
        struct NormalVertex {
            float x, y, z, nx, ny, nz;
        };
        // The declaration is created on the first call and reused by later ones; TearDown releases
        // it.
        if (!m_pNormalDecl) {
            const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                                  {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                                  D3DDECL_END()};
            // A failed ASSERT returns from this helper alone; the test that called it goes on.
            ASSERT_EQ(m_pDevice->CreateVertexDeclaration(elements, &m_pNormalDecl), S_OK);
        }
        // Strip order: top left, top right, bottom left, bottom right. With x and y at ±1 the two
        // triangles fill the viewport, and equal normals at the corners give the whole quad one
        // normal.
        const NormalVertex v[4] = {
            {-1, 1, 0.5f, nx, ny, nz}, {1, 1, 0.5f, nx, ny, nz}, {-1, -1, 0.5f, nx, ny, nz}, {1, -1, 0.5f, nx, ny, nz}};
        void* p = nullptr;
        // The vertex buffer is shared with the CVertex draws, so its old contents are discarded
        // and replaced by these 96 bytes.
        ASSERT_EQ(m_pVB->Lock(0, sizeof(v), &p, D3DLOCK_DISCARD), S_OK);
        std::memcpy(p, v, sizeof(v));
        m_pVB->Unlock();
        m_pDevice->SetVertexDeclaration(m_pNormalDecl);
        m_pDevice->SetStreamSource(0, m_pVB, 0, sizeof(NormalVertex));
        m_pDevice->BeginScene();
        m_pDevice->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        m_pDevice->EndScene();
        // Puts back the usual declaration and stride. Otherwise a later CVertex draw relying on
        // them would be read with the 24-byte layout of NormalVertex.
        m_pDevice->SetVertexDeclaration(m_pDecl);
        m_pDevice->SetStreamSource(0, m_pVB, 0, sizeof(CVertex));
    }

    // The declaration is released before the base class cleans up, while the device that created
    // it is still there. The pointer is null in tests that never call NormalQuad.
    void TearDown() override {
        if (m_pNormalDecl) {
            m_pNormalDecl->Release();
        }
        CGLTest::TearDown();
    }

    IDirect3DVertexDeclaration9* m_pNormalDecl = nullptr;
};

// Runs a table of cases. A case changes device state in setup and holds the colour it expects,
// worked out on the CPU in doubles from the same four constants. The loop draws the same quad for
// all of them and compares one pixel.
TEST_F(FixedFunctionTest, QuadsMatchTheClosedForms) {
    IDirect3DDevice9* d = GLDevice(4, 4);
    // With a single texel the sampled colour does not depend on the texture coordinates, so the
    // expected value can use kTexel directly.
    IDirect3DTexture9* texture = Texture(1, 1, {kTexel});
    const Color diffuse = Of(kDiffuse), factor = Of(kFactor), texel = Of(kTexel), background = Of(kBackground);
    // Sets the colour and alpha halves of one stage together. Where a case passes 0 for an
    // argument, the chosen operation does not read it; 0 is also the value of D3DTA_DIFFUSE.
    auto stage = [&](DWORD s, DWORD op, DWORD a1, DWORD a2, DWORD aop, DWORD aa1, DWORD aa2) {
        d->SetTextureStageState(s, D3DTSS_COLOROP, op);
        d->SetTextureStageState(s, D3DTSS_COLORARG1, a1);
        d->SetTextureStageState(s, D3DTSS_COLORARG2, a2);
        d->SetTextureStageState(s, D3DTSS_ALPHAOP, aop);
        d->SetTextureStageState(s, D3DTSS_ALPHAARG1, aa1);
        d->SetTextureStageState(s, D3DTSS_ALPHAARG2, aa2);
    };
    // Takes the colour by value, so the constants it is called with stay unchanged for the
    // following cases.
    auto withAlpha = [](Color c, double a) {
        c[3] = a;
        return c;
    };
    struct Case {
        const char* what;
        std::function<void()> setup;
        Color expected;
    };
    const auto sat = [](double v) { return std::clamp(v, 0.0, 1.0); };
    const Case cases[] = {
        // A stage without a texture reads TEXTURE as opaque white.
        {"diffuse through an empty stage 0", [] {}, withAlpha(diffuse, 1.0)},
        {"select the factor",
         [&] { stage(0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0); }, factor},
        {"texture × diffuse",
         [&] {
             // Alpha is multiplied too: 0xA0 × 0xC0 / 255 gives 0x78. Red is 0, green stays 0x80
             // and blue is 0x80 × 0x40 / 255 = 0x20.
             d->SetTexture(0, texture);
             stage(0, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE);
         },
         Map(texel, diffuse, [](double a, double b) { return a * b; })},
        {"modulate 4x",
         [&] {
             // Green is 4 × 0.502 × 1, about 2, and saturates to 1, while blue is 4 × 0.502 ×
             // 0.251 = 0.504 and stays in range. Alpha bypasses the multiplication through
             // SELECTARG2.
             d->SetTexture(0, texture);
             stage(0, D3DTOP_MODULATE4X, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG2, 0, D3DTA_DIFFUSE);
         },
         withAlpha(Map(texel, diffuse, [&](double a, double b) { return sat(4 * a * b); }), diffuse[3])},
        {"add saturates",
         [&] { stage(0, D3DTOP_ADD, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTOP_ADD, D3DTA_DIFFUSE, D3DTA_TFACTOR); },
         Map(diffuse, factor, [&](double a, double b) { return sat(a + b); })},
        {"subtract clamps at 0",
         [&] {
             // The arguments are swapped between colour and alpha. Colour is factor minus diffuse,
             // where green 0x66 - 0xFF clamps to 0 and blue gives 0x99 - 0x40 = 0x59; alpha is
             // diffuse minus factor, 0xC0 - 0x60 = 0x60.
             stage(0, D3DTOP_SUBTRACT, D3DTA_TFACTOR, D3DTA_DIFFUSE, D3DTOP_SUBTRACT, D3DTA_DIFFUSE, D3DTA_TFACTOR);
         },
         {sat(factor[0] - diffuse[0]), sat(factor[1] - diffuse[1]), sat(factor[2] - diffuse[2]),
          sat(diffuse[3] - factor[3])}},
        {"add signed 2x",
         [&] { stage(0, D3DTOP_ADDSIGNED2X, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0); },
         withAlpha(Map(diffuse, factor, [&](double a, double b) { return sat(2 * (a + b - 0.5)); }), factor[3])},
        {"blend by the factor's alpha",
         [&] { stage(0, D3DTOP_BLENDFACTORALPHA, D3DTA_DIFFUSE, D3DTA_TFACTOR, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0); },
         withAlpha(Map(diffuse, factor, [&](double a, double b) { return a * factor[3] + b * (1 - factor[3]); }),
                   diffuse[3])},
        {"complement and alpha replicate",
         [&] {
             // The modifier bits are combined with the argument by OR. Red becomes (1 - 0) × 0.376
             // = 0x60 and green (1 - 1) × 0.376 = 0, because ALPHAREPLICATE puts the factor's
             // alpha into all colour channels. Alpha is 0xFF - 0x60 = 0x9F.
             stage(0, D3DTOP_MODULATE, D3DTA_DIFFUSE | D3DTA_COMPLEMENT, D3DTA_TFACTOR | D3DTA_ALPHAREPLICATE,
                   D3DTOP_SELECTARG1, D3DTA_TFACTOR | D3DTA_COMPLEMENT, 0);
         },
         {(1 - diffuse[0]) * factor[3], (1 - diffuse[1]) * factor[3], (1 - diffuse[2]) * factor[3], 1 - factor[3]}},
        {"second stage modulate 2x with current",
         [&] {
             d->SetTexture(1, texture);
             // Stage 0 ignores the texture and puts the factor into CURRENT, which stage 1 then
             // multiplies. SELECTARG2 in stage 1 carries the factor's alpha through unchanged.
             stage(0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0);
             stage(1, D3DTOP_MODULATE2X, D3DTA_TEXTURE, D3DTA_CURRENT, D3DTOP_SELECTARG2, 0, D3DTA_CURRENT);
         },
         withAlpha(Map(texel, factor, [&](double a, double b) { return sat(2 * a * b); }), factor[3])},
        {"a disabled stage ends the cascade",
         [&] {
             stage(0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0);
             stage(1, D3DTOP_DISABLE, 0, 0, D3DTOP_DISABLE, 0, 0);
             // Stage 2 is fully set up, so if the cascade went on past stage 1 the pixel would be
             // kDiffuse instead of kFactor.
             stage(2, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0);
         },
         factor},
        {"alpha blending over the target",
         [&] {
             // Alpha is blended with the same factors as colour: 0.753 × 0.753 + 1 × 0.247 =
             // 0.814. Green gives 1 × 0.753 + 0.376 × 0.247 = 0.846.
             d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
             d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
             d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
             stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0);
         },
         Map(diffuse, background, [&](double s, double t) { return s * diffuse[3] + t * (1 - diffuse[3]); })},
        {"reverse subtract",
         [&] {
             // Reverse subtract is destination minus source: red 0x40 - 0x33 = 0x0D, green 0x60 -
             // 0x66 clamps to 0, alpha 0xFF - 0x60 = 0x9F.
             d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
             d->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
             d->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
             d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_REVSUBTRACT);
             stage(0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0, D3DTOP_SELECTARG1, D3DTA_TFACTOR, 0);
         },
         Map(factor, background, [&](double s, double t) { return sat(t - s); })},
        {"max",
         [&] {
             // No blend factors are set because MAX ignores them. The stage keeps its Reset state,
             // whose alpha of 1 equals the background's, so the result is 0xFF40FF80.
             d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
             d->SetRenderState(D3DRS_BLENDOP, D3DBLENDOP_MAX);
         },
         Map(diffuse, background, [](double s, double t) { return std::max(s, t); })},
        {"alpha test keeps 0xC0 > 0xBF",
         [&] {
             // The diffuse alpha must be selected here: the default stage yields 0xFF, which would
             // pass whatever the reference in these cases.
             stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0);
             d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
             d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
             d->SetRenderState(D3DRS_ALPHAREF, 0xBF);
         },
         diffuse},
        {"alpha test drops 0xC0 > 0xC0",
         [&] {
             // GREATER is strict, so equal values fail and the pixel keeps the colour that Reset
             // cleared to.
             stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0);
             d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
             d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
             d->SetRenderState(D3DRS_ALPHAREF, 0xC0);
         },
         background},
        {"alpha test keeps 0xC0 >= 0xC0",
         [&] {
             // The same alpha and reference as in the previous case, but GREATEREQUAL accepts
             // equality and the quad is drawn.
             stage(0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, 0);
             d->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
             d->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATEREQUAL);
             d->SetRenderState(D3DRS_ALPHAREF, 0xC0);
         },
         diffuse},
        {"linear vertex fog halfway",
         [&] {
             // Fog mixes the colour channels and leaves alpha at the default stage's 1. With f =
             // 0.5, red and green both come to 0.5 and blue to about 0.125.
             d->SetRenderState(D3DRS_FOGENABLE, TRUE);
             d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
             d->SetRenderState(D3DRS_FOGCOLOR, 0xFFFF0000);
             // Render states are DWORDs, so a float parameter is passed as its bit pattern and not
             // converted to an integer.
             d->SetRenderState(D3DRS_FOGSTART, d3d9layer::FloatBits(0.25f));
             d->SetRenderState(D3DRS_FOGEND, d3d9layer::FloatBits(0.75f));
         },
         // The quad lies at camera depth 0.5: f = (0.75 - 0.5) / (0.75 - 0.25) = 0.5.
         withAlpha(Map(diffuse, Of(0xFFFF0000), [](double c, double fog) { return 0.5 * c + 0.5 * fog; }), 1.0)},
    };
    for (const Case& c : cases) {
        // Resetting before setup makes a case independent of the ones before it.
        Reset();
        c.setup();
        FullScreen(kDiffuse);
        const uint32_t got = PixelAt(2, 2);
        // Near leaves room for rounding in the GPU's 8-bit target. EXPECT lets the remaining cases
        // run after a failure, and the message names the case.
        EXPECT_TRUE(Near(got, Pack(c.expected)))
            << c.what << ": got " << std::hex << got << ", expected " << Pack(c.expected);
    }
    // Unbinds the texture from the stages before the test gives up its own reference.
    Reset();
    texture->Release();
}

// A position + normal quad facing the camera, lit by a directional, a point and a spot light.
TEST_F(FixedFunctionTest, LightingFollowsTheEquations) {
    IDirect3DDevice9* d = GLDevice(8, 8);
    // Zero initialisation leaves specular and emissive black, so the result holds just the ambient
    // and diffuse terms computed below.
    D3DMATERIAL9 material{};
    material.Diffuse = {0.5f, 0.5f, 0.5f, 0.5f};
    material.Ambient = {0.5f, 0.5f, 0.5f, 1.0f};
    d->SetMaterial(&material);
    d->SetRenderState(D3DRS_LIGHTING, TRUE);
    d->SetRenderState(D3DRS_AMBIENT, 0xFF202020);
    // Stage 0 passes the lit vertex colour through unchanged, so the pixel read back is the
    // lighting result itself.
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    // At z = 0.5, facing the viewer (+z, the camera looks down -z).
    auto draw = [&] {
        // Clears to 0, so a quad that failed to draw would read as black instead of the previous
        // result.
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        NormalQuad(0, 0, 1);
        return Of(PixelAt(4, 4));
    };
    // The ambient term is material times global ambient, about 0.063; it is present with or
    // without a light, so the sums below all start from it.
    const double ambient = 0.5 * 0x20 / 255.0;
    EXPECT_NEAR(draw()[0], ambient, 1.5 / 255);  // no light on: ambient only

    D3DLIGHT9 light{};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = {1.0f, 0.5f, 0.25f, 1.0f};
    // Direction points away from the light, so L is (0, 0.6, 0.8), already of unit length. Red is
    // then 0.063 + 0.5 × 1 × 0.8 = 0.463.
    light.Direction = {0.0f, -0.6f, -0.8f};  // N·L = 0.8
    d->SetLight(0, &light);
    d->LightEnable(0, TRUE);
    Color c = draw();
    EXPECT_NEAR(c[0], ambient + 0.5 * 1.0 * 0.8, 1.5 / 255);
    EXPECT_NEAR(c[1], ambient + 0.5 * 0.5 * 0.8, 1.5 / 255);
    EXPECT_NEAR(c[2], ambient + 0.5 * 0.25 * 0.8, 1.5 / 255);
    EXPECT_NEAR(c[3], 0.5, 1.5 / 255);  // the material's diffuse alpha

    // A point light 2 units in front of the centre with attenuation 1 / (1 + 0.5 d). Lighting is per vertex: the
    // four corners (±1, ±1) get the same light, so the whole quad has it.
    d->LightEnable(0, FALSE);
    // Clears the fields left over from the previous light type. The earlier light is also switched
    // off, since enabled lights add up.
    light = D3DLIGHT9{};
    light.Type = D3DLIGHT_POINT;
    light.Diffuse = {1, 1, 1, 1};
    light.Position = {0, 0, 2.5f};
    light.Range = 100;
    light.Attenuation0 = 1;
    light.Attenuation1 = 0.5f;
    d->SetLight(1, &light);
    d->LightEnable(1, TRUE);
    c = draw();
    // The light at z = 2.5 is 2 above the quad, and a corner is √6 = 2.449 away. N·L is 2 / 2.449
    // = 0.816 and the attenuation 1 / 2.225 = 0.449, so the light adds about 0.18.
    const double dz = 2.0, dist = std::sqrt(1 + 1 + dz * dz);
    EXPECT_NEAR(c[0], ambient + 0.5 * (dz / dist) / (1 + 0.5 * dist), 1.5 / 255);
    // Out of range: nothing.
    light.Range = 1.5f;
    // The changed struct has to be set again for the device to see it. The range of 1.5 is shorter
    // than the 2.449 to the corners, and light 1 is still enabled.
    d->SetLight(1, &light);
    EXPECT_NEAR(draw()[0], ambient, 1.5 / 255);

    // A spot light straight down the axis: the corners lie 35 degrees off the axis, inside theta/2 = 0.8 rad.
    d->LightEnable(1, FALSE);
    light = D3DLIGHT9{};
    light.Type = D3DLIGHT_SPOT;
    light.Diffuse = {1, 1, 1, 1};
    light.Position = {0, 0, 2.5f};
    light.Direction = {0, 0, -1};
    light.Range = 100;
    light.Attenuation0 = 1;
    // Theta and Phi are full cone angles, so the limits are half of them. The corner angle is
    // atan(√2 / 2) = 0.615 rad, below 0.8, so the spot factor is 1. With Attenuation1 left at 0
    // there is no distance falloff, and N·L alone scales the light.
    light.Theta = 1.6f;
    light.Phi = 2.0f;
    light.Falloff = 1;
    d->SetLight(2, &light);
    d->LightEnable(2, TRUE);
    c = draw();
    EXPECT_NEAR(c[0], ambient + 0.5 * (dz / dist), 1.5 / 255);
    light.Theta = 0.5f;  // the corners are now outside phi/2 = 0.5 rad
    light.Phi = 1.0f;
    d->SetLight(2, &light);
    // The pixel near the axis is dark as well: lighting is computed at the corners, 0.615 rad off
    // the axis, and then interpolated.
    EXPECT_NEAR(draw()[0], ambient, 1.5 / 255);
}

TEST_F(FixedFunctionTest, NoProgramIsCompiledAfterWarmUp) {
    IDirect3DDevice9* d = GLDevice(4, 4);
    IDirect3DTexture9* texture = Texture(1, 1, {kTexel});
    // One frame makes two draws in different states and turns fog and blending off again at the
    // end, so all frames issue the same two state combinations.
    auto frame = [&] {
        d->SetTexture(0, texture);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
        FullScreen(kDiffuse);
        d->SetTexture(0, nullptr);
        d->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
        d->SetRenderState(D3DRS_FOGENABLE, TRUE);
        d->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
        FullScreen(kDiffuse);
        d->SetRenderState(D3DRS_FOGENABLE, FALSE);
    };
    frame();
    // Taken after one frame, when both combinations have been drawn once.
    const size_t warm = d3d9layer::ProgramCompiles(d);
    EXPECT_EQ(warm, 2u);  // blending is GL state: only the fog changes the program
    for (int i = 0; i < 5; ++i) {
        frame();
    }
    // Ten more draws must leave the count at 2; compiling on each draw would bring it to 12.
    EXPECT_EQ(d3d9layer::ProgramCompiles(d), warm);
    texture->Release();
}

}  // namespace

namespace {

TEST_F(FixedFunctionTest, TextureTransformsClipPlanesAndSRGB) {
    IDirect3DDevice9* d = GLDevice(4, 4, d3d9layer::BuiltInProfile("sm20"));
    // The left texel is red and the right one green, with centres at u = 0.25 and u = 0.75.
    IDirect3DTexture9* texture = Texture(2, 1, {0xFFFF0000, 0xFF00FF00});
    d->SetTexture(0, texture);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    auto quad = [&](float u, float v) {
        // All corners carry the same u and v, so the whole quad samples one point. The range -0.5
        // to 3.5 spans the four pixels of the target, with pixel centres at whole numbers.
        Draw(D3DPT_TRIANGLESTRIP,
             {At(-0.5f, -0.5f, 0xFFFFFFFF, u, v), At(3.5f, -0.5f, 0xFFFFFFFF, u, v), At(-0.5f, 3.5f, 0xFFFFFFFF, u, v),
              At(3.5f, 3.5f, 0xFFFFFFFF, u, v)},
             2);
    };
    quad(0.25f, 0.5f);
    EXPECT_EQ(PixelAt(1, 1), 0xFFFF0000u);
    // COUNT2 on a 2-float set: the input is (u, v, 1, 0), so the translation comes from row 3 (m[2]).
    D3DMATRIX shift = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0.5f, 0, 1, 0}, {0, 0, 0, 1}}};
    // u becomes 0.25 + 1 × 0.5 = 0.75, the centre of the green texel.
    d->SetTransform(D3DTS_TEXTURE0, &shift);
    d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT2);
    quad(0.25f, 0.5f);
    EXPECT_EQ(PixelAt(1, 1), 0xFF00FF00u);
    // The clip plane check below expects red at u = 0.25, so the shift must be off again.
    d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);

    // A clip-space plane x >= 0 keeps the right half.
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
    const float plane[4] = {1, 0, 0, 0};
    d->SetClipPlane(0, plane);
    // The value is a bit mask; bit 0 enables plane 0. On the 4-pixel target, x >= 0 leaves columns
    // 2 and 3, and column 0 keeps the clear value.
    d->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    quad(0.25f, 0.5f);
    EXPECT_EQ(PixelAt(0, 1), 0u);
    EXPECT_EQ(PixelAt(3, 1), 0xFFFF0000u);
    d->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
    d->SetTexture(0, nullptr);
    texture->Release();

    // sRGB read: IEC 61966-2-1 decoding of 0x80, 0x40 and 0xC0 (within 1).
    texture = Texture(1, 1, {0xFF8040C0});
    d->SetTexture(0, texture);
    d->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, TRUE);
    quad(0.5f, 0.5f);
    // The three inputs lie above the linear segment and take the power branch: 0x80 becomes 0x37,
    // 0x40 becomes 0x0D and 0xC0 becomes 0x86. Alpha is not decoded and stays 0xFF.
    auto decode = [](double c) {
        c /= 255.0;
        return uint32_t(std::lround(255.0 * (c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4))));
    };
    const uint32_t expected = 0xFF000000u | decode(0x80) << 16 | decode(0x40) << 8 | decode(0xC0);
    EXPECT_TRUE(Near(PixelAt(1, 1), expected)) << std::hex << PixelAt(1, 1) << " " << expected;
    d->SetSamplerState(0, D3DSAMP_SRGBTEXTURE, FALSE);
    quad(0.5f, 0.5f);
    // Without decoding, the texel must come back bit for bit, so this compares exactly instead of
    // with Near.
    EXPECT_EQ(PixelAt(1, 1), 0xFF8040C0u);
    d->SetTexture(0, nullptr);
    texture->Release();
}

}  // namespace

namespace {

TEST_F(FixedFunctionTest, VertexBlendingDepthBiasAndSRGBWrite) {
    IDirect3DDevice9* d = GLDevice(8, 8, d3d9layer::BuiltInProfile("sm20"));
    // Vertex blending with one explicit weight: p × (w·World0 + (1 − w)·World1).
    struct BlendVertex {
        float x, y, z, w;
    };
    // The declaration has no colour element. The diffuse colour then defaults to opaque white,
    // which is why the checks below look for 0xFFFFFFFF.
    const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                          {0, 12, D3DDECLTYPE_FLOAT1, 0, D3DDECLUSAGE_BLENDWEIGHT, 0},
                                          D3DDECL_END()};
    IDirect3DVertexDeclaration9* decl = nullptr;
    ASSERT_EQ(d->CreateVertexDeclaration(elements, &decl), S_OK);
    d->SetVertexDeclaration(decl);
    d->SetStreamSource(0, m_pVB, 0, sizeof(BlendVertex));
    // Positions are row vectors multiplied from the left, so the translation sits in the fourth
    // row.
    D3DMATRIX left = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {-0.5f, 0, 0, 1}}};
    D3DMATRIX right = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0.5f, 0, 0, 1}}};
    d->SetTransform(D3DTS_WORLDMATRIX(0), &left);
    d->SetTransform(D3DTS_WORLDMATRIX(1), &right);
    // One weight is stored per vertex; the second matrix gets the remainder, 1 - w.
    d->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_1WEIGHTS);
    auto quad = [&](float weight) {
        const float s = 0.2f;  // a small quad about the centre
        const BlendVertex v[4] = {
            {-s, s, 0.5f, weight}, {s, s, 0.5f, weight}, {-s, -s, 0.5f, weight}, {s, -s, 0.5f, weight}};
        void* p = nullptr;
        ASSERT_EQ(m_pVB->Lock(0, sizeof(v), &p, D3DLOCK_DISCARD), S_OK);
        std::memcpy(p, v, sizeof(v));
        m_pVB->Unlock();
        // Without a clear before each draw, a quad from an earlier weight would still show at its
        // old place.
        d->Clear(0, nullptr, D3DCLEAR_TARGET, 0, 1.0f, 0);
        d->BeginScene();
        d->DrawPrimitive(D3DPT_TRIANGLESTRIP, 0, 2);
        d->EndScene();
    };
    // The quad covers pixel 4 of row 4 (ndc 0); shifted by ±0.5 it covers pixel 2 or 6.
    quad(1.0f);  // all World0: moved left
    EXPECT_EQ(PixelAt(2, 4), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(6, 4), 0u);
    quad(0.0f);  // all World1: moved right
    EXPECT_EQ(PixelAt(2, 4), 0u);
    EXPECT_EQ(PixelAt(6, 4), 0xFFFFFFFFu);
    // The shifts cancel: 0.5 × -0.5 + 0.5 × 0.5 = 0.
    quad(0.5f);  // halfway: in the middle
    EXPECT_EQ(PixelAt(4, 4), 0xFFFFFFFFu);
    EXPECT_EQ(PixelAt(2, 4), 0u);
    d->SetRenderState(D3DRS_VERTEXBLEND, D3DVBF_DISABLE);
    d->SetTransform(D3DTS_WORLDMATRIX(0), &right);
    quad(1.0f);  // blending off: World0 alone
    EXPECT_EQ(PixelAt(6, 4), 0xFFFFFFFFu);
    const D3DMATRIX identity = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}};
    // The full-screen quads below are drawn with World0, so the shift must be removed. World1
    // keeps its value, which is not read while vertex blending is disabled.
    d->SetTransform(D3DTS_WORLDMATRIX(0), &identity);
    d->SetVertexDeclaration(m_pDecl);
    d->SetStreamSource(0, m_pVB, 0, sizeof(CVertex));
    decl->Release();

    // Depth bias: a coplanar second quad fails LESS, and passes with a bias towards the viewer.
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    d->SetRenderState(D3DRS_ZFUNC, D3DCMP_LESS);
    d->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0, 1.0f, 0);
    // The green quad writes its depth. The red one has the same depth, fails LESS, and leaves
    // green visible.
    FullScreen(0xFF00FF00);
    FullScreen(0xFFFF0000);
    EXPECT_EQ(PixelAt(4, 4), 0xFF00FF00u);
    // The bias is added to the depth, and smaller means nearer: d - 0.001 < d, so the same red
    // quad now passes.
    d->SetRenderState(D3DRS_DEPTHBIAS, d3d9layer::FloatBits(-0.001f));
    FullScreen(0xFFFF0000);
    EXPECT_EQ(PixelAt(4, 4), 0xFFFF0000u);
    d->SetRenderState(D3DRS_DEPTHBIAS, 0);
    // With the depth test off, the quads below are not rejected by the depth the biased quad left
    // behind.
    d->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);

    // sRGB write: linear 0x80 stored as the IEC 61966-2-1 encoding (within 1).
    d->SetRenderState(D3DRS_SRGBWRITEENABLE, TRUE);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    FullScreen(0xFF804000);
    // The inverse of the sRGB read curve: 0x80 becomes 0xBC, 0x40 becomes 0x89, and 0 takes the
    // linear branch and stays 0. Alpha is written without encoding.
    auto encode = [](double c) {
        c /= 255.0;
        return uint32_t(std::lround(255.0 * (c <= 0.0031308 ? 12.92 * c : 1.055 * std::pow(c, 1 / 2.4) - 0.055)));
    };
    const uint32_t expected = 0xFF000000u | encode(0x80) << 16 | encode(0x40) << 8 | encode(0);
    EXPECT_TRUE(Near(PixelAt(4, 4), expected)) << std::hex << PixelAt(4, 4) << " " << expected;
    d->SetRenderState(D3DRS_SRGBWRITEENABLE, FALSE);
    FullScreen(0xFF804000);
    EXPECT_EQ(PixelAt(4, 4), 0xFF804000u);
}

}  // namespace

namespace {

// The ambient-cube road: a cube texture sampled through the camera-space normal, with a COUNT3 texture transform
// (a generated 3-vector takes its translation from row 4), and the specular term added after the cascade.
TEST_F(FixedFunctionTest, CameraSpaceNormalsSampleCubeFaces) {
    IDirect3DDevice9* d = GLDevice(4, 4);
    IDirect3DCubeTexture9* cube = nullptr;
    ASSERT_EQ(d->CreateCubeTexture(1, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), S_OK);
    // Indexed in the order of D3DCUBEMAP_FACES: +x, -x, +y, -y, +z, -z. The six colours differ, so
    // a pixel identifies the face it came from.
    const uint32_t faces[6] = {0xFFFF0000, 0xFF00FFFF, 0xFF00FF00, 0xFFFF00FF, 0xFF0000FF, 0xFFFFFF00};
    for (int f = 0; f < 6; ++f) {
        D3DLOCKED_RECT locked{};
        ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACES(f), 0, &locked, nullptr, 0), S_OK);
        // A face is a single texel of 4 bytes, so the row pitch does not matter.
        std::memcpy(locked.pBits, &faces[f], 4);
        cube->UnlockRect(D3DCUBEMAP_FACES(f), 0);
    }
    d->SetTexture(0, cube);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    // The stage takes its coordinates from the camera-space normal instead of a vertex texture
    // set; NormalQuad's vertices have none.
    d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, D3DTSS_TCI_CAMERASPACENORMAL);
    auto draw = [&](float nx, float ny, float nz) {
        NormalQuad(nx, ny, nz);
        return PixelAt(2, 2);
    };
    EXPECT_EQ(draw(0, 0, 1), faces[4]);   // +z
    EXPECT_EQ(draw(-1, 0, 0), faces[1]);  // -x
    EXPECT_EQ(draw(0, 1, 0), faces[2]);   // +y
    // A COUNT3 transform whose row 4 adds (0, 0, -2): the normal +z becomes -z.
    const D3DMATRIX shift = {{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, -2, 1}}};
    // The generated input is (0, 0, 1, 1), so z becomes 1 - 2 = -1 and the lookup moves from face
    // 4 to face 5.
    d->SetTransform(D3DTS_TEXTURE0, &shift);
    d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_COUNT3);
    EXPECT_EQ(draw(0, 0, 1), faces[5]);
    d->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    // Returns the stage to vertex texture set 0 and, on the next line, unbinds the cube before its
    // release.
    d->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    d->SetTexture(0, nullptr);
    cube->Release();
}

}  // namespace
