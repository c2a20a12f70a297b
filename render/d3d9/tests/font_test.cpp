// D3DX fonts: the two faces the renderer names resolve to WenQuanYi Micro Hei, metrics, layout (centring, word
// breaks, tabs, measuring), drawing on the core and through the backend without touching device state.
#include "d3d9layer/d3dx9.h"
#include "gl_fixture.h"

namespace {

const char16_t kHeiti[] = u"\u9ED1\u4F53";
const char16_t kYouyuan[] = u"\u5E7C\u5706";

ID3DXFont* MakeFont(IDirect3DDevice9* d, const char16_t* face, HRESULT expected = S_OK) {
    ID3DXFont* font = nullptr;
    EXPECT_EQ(D3DXCreateFontW(d, -20, 0, 700, 1, FALSE, 1, 0, 4, 0, face, &font), expected);
    return font;
}

// Lit pixels of the back buffer (any colour channel above 0x40) and their extent.
struct CInk {
    int count = 0, left = 1 << 30, right = -1, top = 1 << 30, bottom = -1;
};

CInk InkOf(const std::vector<uint32_t>& pixels, int w) {
    CInk ink;
    for (size_t i = 0; i < pixels.size(); ++i) {
        if ((pixels[i] & 0xFF) > 0x40 || ((pixels[i] >> 8) & 0xFF) > 0x40 || ((pixels[i] >> 16) & 0xFF) > 0x40) {
            const int x = int(i % size_t(w)), y = int(i / size_t(w));
            ++ink.count;
            ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
            ink.top = std::min(ink.top, y), ink.bottom = std::max(ink.bottom, y);
        }
    }
    return ink;
}

class FontTest : public CGLTest {
protected:
    // Core device reads: the back buffer's memory.
    std::vector<uint32_t> CorePixels(IDirect3DDevice9* d) {
        D3DSURFACE_DESC desc{};
        IDirect3DSurface9* back = nullptr;
        d->GetRenderTarget(0, &back);
        back->GetDesc(&desc);
        back->Release();
        m_Width = int(desc.Width);
        m_Height = int(desc.Height);
        return Pixels();
    }
};

TEST_F(FontTest, BothFacesResolveToTheSameFont) {
    d3d9layer::SetDrawingBackend(false);
    IDirect3DDevice9* d = Device(64, 32);
    ID3DXFont* heiti = MakeFont(d, kHeiti);
    ID3DXFont* youyuan = MakeFont(d, kYouyuan);
    ASSERT_TRUE(heiti && youyuan);
    TEXTMETRICA a{}, b{};
    ASSERT_TRUE(heiti->GetTextMetricsA(&a));
    ASSERT_TRUE(youyuan->GetTextMetricsA(&b));
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
    EXPECT_EQ(a.tmAscent + a.tmDescent, a.tmHeight);
    EXPECT_GE(a.tmHeight, 20);  // a 20-pixel character height plus the internal leading
    EXPECT_EQ(a.tmHeight - a.tmInternalLeading, 20);
    EXPECT_EQ(a.tmWeight, 700);
    EXPECT_EQ(a.tmCharSet, 1);
    EXPECT_GT(a.tmAveCharWidth, 0);
    EXPECT_GE(a.tmMaxCharWidth, a.tmAveCharWidth);
    EXPECT_FALSE(heiti->GetTextMetricsA(nullptr));
    heiti->Release();
    youyuan->Release();

    d3d9layer::FailCalls("D3DXCreateFontW", 1, E_FAIL);
    EXPECT_EQ(MakeFont(d, kHeiti, E_FAIL), nullptr);
    ID3DXFont* again = MakeFont(d, kHeiti);
    ASSERT_NE(again, nullptr);
    again->Release();
    ID3DXFont* none = nullptr;
    EXPECT_EQ(D3DXCreateFontW(nullptr, -20, 0, 700, 1, FALSE, 1, 0, 4, 0, kHeiti, &none), D3DERR_INVALIDCALL);
}

TEST_F(FontTest, LayoutMeasuresBreaksAndCentres) {
    d3d9layer::SetDrawingBackend(false);
    IDirect3DDevice9* d = Device(160, 64);
    ID3DXFont* font = MakeFont(d, kHeiti);
    ASSERT_NE(font, nullptr);
    TEXTMETRICA m{};
    font->GetTextMetricsA(&m);
    RECT r{0, 0, 160, 64};
    const INT one = font->DrawTextW(nullptr, u"Oribane", -1, &r, DT_CALCRECT, 0xFFFFFFFF);
    EXPECT_GT(one, 0);
    EXPECT_EQ(r.bottom - r.top, one);
    const int width = r.right - r.left;
    EXPECT_GT(width, 40);
    // Two words wider than the rectangle break into two lines; a tab counts as eight spaces.
    RECT narrow{0, 0, width + 4, 64};
    EXPECT_EQ(font->DrawTextW(nullptr, u"Oribane Oribane", -1, &narrow, DT_CALCRECT | DT_WORDBREAK, 0xFFFFFFFF),
              2 * one);
    RECT space{0, 0, 160, 64}, tab{0, 0, 160, 64};
    font->DrawTextW(nullptr, u"a        b", -1, &space, DT_CALCRECT, 0xFFFFFFFF);
    font->DrawTextW(nullptr, u"a\tb", -1, &tab, DT_CALCRECT | DT_EXPANDTABS, 0xFFFFFFFF);
    EXPECT_EQ(tab.right, space.right);
    RECT lines{0, 0, 160, 64};
    EXPECT_EQ(font->DrawTextW(nullptr, u"a\nb", 3, &lines, DT_CALCRECT, 0xFFFFFFFF), 2 * one);

    // Drawn centred: the ink lies in the rectangle, its middle near the rectangle's.
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    RECT box{20, 10, 140, 50};
    EXPECT_EQ(font->DrawTextW(nullptr, u"Oribane", -1, &box, DT_CENTER | DT_WORDBREAK | DT_EXPANDTABS, 0xFFFFFFFF),
              one);
    const CInk ink = InkOf(CorePixels(d), 160);
    EXPECT_GT(ink.count, 50);
    EXPECT_GE(ink.left, 20);
    EXPECT_LT(ink.right, 140);
    EXPECT_GE(ink.top, 10);
    EXPECT_LT(ink.bottom, 50);
    EXPECT_NEAR((ink.left + ink.right) / 2.0, 80.0, 3.0);
    // Clipped to the rectangle.
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    RECT tiny{0, 0, 10, 8};
    font->DrawTextW(nullptr, u"Oribane", -1, &tiny, 0, 0xFFFFFFFF);
    const CInk clipped = InkOf(CorePixels(d), 160);
    EXPECT_LT(clipped.right, 10);
    EXPECT_LT(clipped.bottom, 8);
    m_pDevice = d;
    EXPECT_EQ(font->DrawTextW(&box, u"x", -1, &box, 0, 0xFFFFFFFF), 0);  // sprites are not offered
    font->Release();
}

TEST_F(FontTest, ChineseTextDrawsThroughTheBackendWithoutTouchingState) {
    IDirect3DDevice9* d = GLDevice(96, 32);
    ID3DXFont* font = MakeFont(d, kYouyuan);
    ASSERT_NE(font, nullptr);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    const DWORD cull = d3d9layer::GetRenderStateValue(d, D3DRS_CULLMODE);
    d3d9layer::CallRecord().Clear();
    RECT r{0, 0, 96, 32};
    EXPECT_GT(font->DrawTextW(nullptr, kHeiti, -1, &r, 0x51, 0xFFFF0000), 0);
    EXPECT_EQ(d3d9layer::CallRecord().Count("SetRenderState"), 0u);
    EXPECT_EQ(d3d9layer::GetRenderStateValue(d, D3DRS_CULLMODE), cull);
    // Red ink where the two characters are, after a draw through GL on top of it.
    // A draw through GL with colour writes off: the text written into memory is uploaded first and stays.
    d->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
    FullScreen(0x00000000);
    const CInk ink = InkOf(Pixels(), 96);
    EXPECT_GT(ink.count, 60);
    EXPECT_EQ(Pixels()[size_t(ink.top) * 96 + size_t(ink.left)] & 0xFF00FFu, 0u);  // no blue in red ink
    font->Release();
}

}  // namespace
