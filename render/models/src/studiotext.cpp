/*
 * Draws and measures text through a D3DX font supplied by the caller; drawing needs a real font,
 * while measuring gives zeroed metrics when there is none.
 */
#include "studiotext.h"

#include <cstring>

#include "d3d9layer/d3dx9.h"

int DrawStudioText(ID3DXFont* font, const char16_t* text, int left, int top, int right, int bottom, uint32_t colour) {
    RECT box;
    box.left = left;
    box.top = top;
    box.right = right;
    box.bottom = bottom;
    return font->DrawTextW(nullptr, text, -1, &box, DT_CENTER | DT_WORDBREAK | DT_EXPANDTABS, colour);
}

void GetStudioTextMetrics(ID3DXFont* font, TEXTMETRICA* out) {
    TEXTMETRICA metrics;
    std::memset(&metrics, 0, sizeof metrics);
    if (font != nullptr) {
        font->GetTextMetricsA(&metrics);
    }
    *out = metrics;
}
