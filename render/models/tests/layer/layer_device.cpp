/*
 * Puts a real device of the drawing layer on a headless window, so that a test can draw and then
 * count lit pixels in the back buffer, and offers a fake font that draws nothing and writes its
 * arguments to the caller's log instead. The device is released before its factory, and the window
 * goes last.
 */
#include "layer_device.h"

#include <gtest/gtest.h>

#include <cstring>

#include "d3d9layer/d3d9layer_control.h"
#include "d3d9layer/d3dx9.h"

namespace {

class CFakeFont final : public ID3DXFont {
public:
    explicit CFakeFont(FakeFontLog* log) : m_pLog(log) {}
    // No reference count is kept: a Release by the code that uses the font leaves it alive, and it
    // lives until DestroyFakeFont.
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    INT DrawTextW(void* sprite, const WCHAR* text, INT count, RECT* rect, DWORD format, D3DCOLOR color) override {
        ++m_pLog->drawCalls;
        m_pLog->spriteWasNull = sprite == nullptr;
        m_pLog->text = text != nullptr ? std::u16string(text) : std::u16string();
        m_pLog->count = count;
        m_pLog->left = rect->left;
        m_pLog->top = rect->top;
        m_pLog->right = rect->right;
        m_pLog->bottom = rect->bottom;
        m_pLog->format = format;
        m_pLog->colour = color;
        return m_pLog->drawResult;
    }
    BOOL GetTextMetricsA(TEXTMETRICA* metrics) override {
        ++m_pLog->metricsCalls;
        metrics->tmHeight = m_pLog->metricsHeight;
        metrics->tmAveCharWidth = 7;
        return TRUE;
    }
    virtual ~CFakeFont() = default;

private:
    FakeFontLog* m_pLog;
};

}  // namespace

LayerDevice::LayerDevice(int width, int height, int maxPrimitiveCount) {
    // The limit goes in through the layer's active profile, so it is set for the creation of the
    // factory and reset right after. 0 is a real limit; only a negative value keeps the profile's
    // own.
    if (maxPrimitiveCount >= 0) {
        d3d9layer::CapabilityProfile profile = d3d9layer::ActiveProfile();
        profile.caps.MaxPrimitiveCount = DWORD(maxPrimitiveCount);
        d3d9layer::SetProfile(profile);
    }
    IDirect3D9* factory = Direct3DCreate9(D3D_SDK_VERSION);
    if (maxPrimitiveCount >= 0) {
        d3d9layer::ResetProfile();  // the factory keeps the profile it was made with
    }
    m_pFactory = factory;
    HWND window = d3d9layer::CreateWindow(width, height);
    m_pWindow = window;
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = window;
    // InkPixels locks the render target to read it, which Direct3D 9 allows for a back buffer only
    // with this flag.
    pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    EXPECT_EQ(factory->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_pDevice),
              S_OK);
}

LayerDevice::~LayerDevice() {
    if (m_pDevice != nullptr) {
        m_pDevice->Release();
    }
    static_cast<IDirect3D9*>(m_pFactory)->Release();
    d3d9layer::DestroyWindow(static_cast<HWND>(m_pWindow));
}

ID3DXFont* LayerDevice::MakeFont(int pixelHeight) {
    ID3DXFont* font = nullptr;
    const char16_t heiti[] = u"\u9ED1\u4F53";
    // A negative height asks for the character height without internal leading; a positive one
    // would mean the whole cell.
    if (FAILED(D3DXCreateFontW(m_pDevice, -pixelHeight, 0, 400, 1, FALSE, 1, 0, 4, 0, heiti, &font))) {
        return nullptr;
    }
    return font;
}

void LayerDevice::Clear() {
    m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
}

int LayerDevice::InkPixels(int left, int top, int right, int bottom) {
    IDirect3DSurface9* back = nullptr;
    if (FAILED(m_pDevice->GetRenderTarget(0, &back))) {
        return -1;
    }
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    D3DLOCKED_RECT locked{};
    int ink = 0;
    if (SUCCEEDED(back->LockRect(&locked, nullptr, D3DLOCK_READONLY))) {
        // The rectangle is clipped to the surface, so a caller may pass one that reaches over the
        // edge; an inverted one counts 0.
        for (int y = std::max(top, 0); y < std::min(bottom, int(desc.Height)); ++y) {
            const auto* row = reinterpret_cast<const uint32_t*>(static_cast<const uint8_t*>(locked.pBits) +
                                                                size_t(y) * size_t(locked.Pitch));
            for (int x = std::max(left, 0); x < std::min(right, int(desc.Width)); ++x) {
                const uint32_t p = row[x];
                // A pixel adds 1 however many channels pass. Alpha is left out, since Clear sets
                // it to 0xFF and the black background would count as ink.
                ink += (p & 0xFF) > 0x40 || ((p >> 8) & 0xFF) > 0x40 || ((p >> 16) & 0xFF) > 0x40;
            }
        }
        back->UnlockRect();
    }
    back->Release();
    return ink;
}

void ReleaseFont(ID3DXFont* font) {
    if (font != nullptr) {
        font->Release();
    }
}

ID3DXFont* MakeFakeFont(FakeFontLog* log) {
    return new CFakeFont(log);
}

void DestroyFakeFont(ID3DXFont* font) {
    delete static_cast<CFakeFont*>(font);
}

size_t TextMetricsSize() {
    return sizeof(TEXTMETRICA);
}

int TextMetricsHeight(const TEXTMETRICA* metrics) {
    return metrics->tmHeight;
}
