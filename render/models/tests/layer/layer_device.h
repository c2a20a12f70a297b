// What the drawing tests need of the D3D9-shaped layer, behind a face without the layer's types (its rectangle record
// clashes with the platform's, which the studio headers use): a device on a headless layer window with an optional
// primitive limit, text fonts made on it, the ink in its back buffer, and a fake text font
// that records what it is asked to draw.
#pragma once

#include <cstdint>
#include <string>

struct IDirect3DDevice9;
struct ID3DXFont;
struct TEXTMETRICA;

class LayerDevice {
public:
    // A width × height device of the layer's default profile; maxPrimitiveCount >= 0 replaces the profile's limit.
    LayerDevice(int width, int height, int maxPrimitiveCount = -1);
    ~LayerDevice();
    LayerDevice(const LayerDevice&) = delete;
    LayerDevice& operator=(const LayerDevice&) = delete;

    IDirect3DDevice9* Device() const { return m_pDevice; }
    // A text font of the device (the renderer's face name), pixelHeight pixels high; null when it cannot be made.
    ID3DXFont* MakeFont(int pixelHeight);
    // Back-buffer pixels inside [left, right) × [top, bottom) with a colour channel above 0x40.
    int InkPixels(int left, int top, int right, int bottom);
    // Fills the back buffer with black.
    void Clear();

private:
    void* m_pWindow = nullptr;
    void* m_pFactory = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
};

void ReleaseFont(ID3DXFont* font);

// What a fake font was asked: the last DrawTextW and GetTextMetricsA.
struct FakeFontLog {
    int drawCalls = 0;
    bool spriteWasNull = false;
    std::u16string text;
    int count = 0;
    int left = 0, top = 0, right = 0, bottom = 0;
    uint32_t format = 0, colour = 0;
    int drawResult = 0;     // what DrawTextW returns
    int metricsHeight = 0;  // the tmHeight that GetTextMetricsA reports
    int metricsCalls = 0;
};
// A fake font writing into log (kept by the caller); DestroyFakeFont frees it.
ID3DXFont* MakeFakeFont(FakeFontLog* log);
void DestroyFakeFont(ID3DXFont* font);

// The record's size and its height field, for tests that hold a metrics record as bytes.
size_t TextMetricsSize();
int TextMetricsHeight(const TEXTMETRICA* metrics);
