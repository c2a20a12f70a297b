// A device that draws through the OpenGL backend (headless, EGL surfaceless, llvmpipe), with helpers that draw
// screen-space quads and triangles and read pixels back.
#pragma once

#include <cstring>
#include <vector>

#include "layer_fixture.h"

// Mesa's llvmpipe and LLVM keep allocations until the process ends; only theirs are not reported as leaks.
extern "C" inline const char* __lsan_default_suppressions() {
    return "leak:libLLVM\nleak:libgallium\nleak:swrast_dri\nleak:libEGL_mesa\nleak:libglapi\nleak:libdrm\n"
           "leak:dri2_\nleak:llvmpipe\nleak:lp_\n";
}

struct CVertex {
    float x, y, z;
    D3DCOLOR color;
    float u, v;
};

class CGLTest : public CLayerTest {
protected:
    void SetUp() override {
        CLayerTest::SetUp();
        d3d9layer::SetDrawingBackend(true);
    }
    void TearDown() override {
        if (m_pDevice) {
            m_pDevice->SetStreamSource(0, nullptr, 0, 0);
            m_pDevice->SetVertexDeclaration(nullptr);
            for (DWORD i = 0; i < 8; ++i) {
                m_pDevice->SetTexture(i, nullptr);
            }
        }
        if (m_pVB) {
            m_pVB->Release();
        }
        if (m_pDecl) {
            m_pDecl->Release();
        }
        CLayerTest::TearDown();
        d3d9layer::SetDrawingBackend(false);
    }

    // A w × h device with identity transforms, lighting and culling off, ready for screen-space draws.
    IDirect3DDevice9* GLDevice(int w, int h, const d3d9layer::CapabilityProfile* profile = nullptr) {
        IDirect3DDevice9* d = Device(w, h, profile);
        Prepare(d, w, h);
        return d;
    }

    // Makes the fixture's declaration and vertex buffer on a device the test made, and sets it up as GLDevice does.
    void Prepare(IDirect3DDevice9* d, int w, int h) {
        m_pDevice = d;
        EXPECT_TRUE(d3d9layer::HasDrawingBackend(d));
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                              {0, 12, D3DDECLTYPE_D3DCOLOR, 0, D3DDECLUSAGE_COLOR, 0},
                                              {0, 16, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
                                              D3DDECL_END()};
        EXPECT_EQ(d->CreateVertexDeclaration(elements, &m_pDecl), S_OK);
        EXPECT_EQ(d->CreateVertexBuffer(sizeof(CVertex) * 64, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC, 0, D3DPOOL_DEFAULT,
                                        &m_pVB, nullptr),
                  S_OK);
        d->SetVertexDeclaration(m_pDecl);
        d->SetStreamSource(0, m_pVB, 0, sizeof(CVertex));
        d->SetRenderState(D3DRS_LIGHTING, FALSE);
        d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        d->SetRenderState(D3DRS_ZENABLE, FALSE);
        m_Width = w;
        m_Height = h;
    }

    // Lets go of the fixture's declaration and buffer and of the device (for tests that make several devices).
    void Unprepare() {
        m_pDevice->SetStreamSource(0, nullptr, 0, 0);
        m_pDevice->SetVertexDeclaration(nullptr);
        m_pVB->Release();
        m_pDecl->Release();
        m_pVB = nullptr;
        m_pDecl = nullptr;
        ReleaseDevice();
    }

    // A vertex at D3D pixel coordinates (pixel centres on integers, row 0 at the top).
    CVertex At(float px, float py, D3DCOLOR color = 0xFFFFFFFF, float u = 0, float v = 0, float z = 0.5f) const {
        return CVertex{2.0f * px / float(m_Width) - 1.0f, 1.0f - 2.0f * py / float(m_Height), z, color, u, v};
    }

    void Draw(D3DPRIMITIVETYPE type, const std::vector<CVertex>& vertices, UINT primitives) {
        void* p = nullptr;
        ASSERT_EQ(m_pVB->Lock(0, UINT(vertices.size() * sizeof(CVertex)), &p, D3DLOCK_DISCARD), S_OK);
        std::memcpy(p, vertices.data(), vertices.size() * sizeof(CVertex));
        ASSERT_EQ(m_pVB->Unlock(), S_OK);
        ASSERT_EQ(m_pDevice->BeginScene(), S_OK);
        EXPECT_EQ(m_pDevice->DrawPrimitive(type, 0, primitives), S_OK);
        ASSERT_EQ(m_pDevice->EndScene(), S_OK);
    }

    // The rectangle [x0, x1) × [y0, y1) of pixel centres as two triangles.
    void Rect(float x0, float y0, float x1, float y1, D3DCOLOR color = 0xFFFFFFFF, float z = 0.5f) {
        Draw(D3DPT_TRIANGLESTRIP,
             {At(x0, y0, color, 0, 0, z), At(x1, y0, color, 1, 0, z), At(x0, y1, color, 0, 1, z),
              At(x1, y1, color, 1, 1, z)},
             2);
    }
    void FullScreen(D3DCOLOR color = 0xFFFFFFFF, float z = 0.5f) {
        Rect(-0.5f, -0.5f, float(m_Width) - 0.5f, float(m_Height) - 0.5f, color, z);
    }

    // The back buffer (A8R8G8B8) as 0xAARRGGBB words, rows top first.
    std::vector<uint32_t> Pixels() {
        IDirect3DSurface9* back = nullptr;
        std::vector<uint32_t> pixels(size_t(m_Width) * m_Height);
        EXPECT_EQ(m_pDevice->GetRenderTarget(0, &back), S_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(back->LockRect(&locked, nullptr, D3DLOCK_READONLY), S_OK);
        for (int y = 0; y < m_Height; ++y) {
            std::memcpy(&pixels[size_t(y) * m_Width], static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch,
                        size_t(m_Width) * 4);
        }
        back->UnlockRect();
        back->Release();
        return pixels;
    }
    uint32_t PixelAt(int x, int y) { return Pixels()[size_t(y) * m_Width + x]; }

    // A texture filled with one colour per texel (A8R8G8B8 words, row by row).
    IDirect3DTexture9* Texture(int w, int h, const std::vector<uint32_t>& texels, D3DFORMAT format = D3DFMT_A8R8G8B8) {
        IDirect3DTexture9* t = nullptr;
        EXPECT_EQ(m_pDevice->CreateTexture(UINT(w), UINT(h), 1, 0, format, D3DPOOL_MANAGED, &t, nullptr), S_OK);
        D3DLOCKED_RECT locked{};
        EXPECT_EQ(t->LockRect(0, &locked, nullptr, 0), S_OK);
        for (int y = 0; y < h; ++y) {
            std::memcpy(static_cast<uint8_t*>(locked.pBits) + size_t(y) * locked.Pitch, &texels[size_t(y) * w],
                        size_t(w) * 4);
        }
        t->UnlockRect(0);
        return t;
    }

    IDirect3DVertexDeclaration9* m_pDecl = nullptr;
    IDirect3DVertexBuffer9* m_pVB = nullptr;
    int m_Width = 0;
    int m_Height = 0;
};

// Channel-wise comparison of two 0xAARRGGBB words within a tolerance.
inline bool Near(uint32_t a, uint32_t b, int tolerance = 1) {
    for (int shift = 0; shift < 32; shift += 8) {
        const int da = int((a >> shift) & 255) - int((b >> shift) & 255);
        if (da > tolerance || da < -tolerance) {
            return false;
        }
    }
    return true;
}
