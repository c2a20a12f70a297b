// Text through the device layer's fonts, kept apart from the studio engine's headers (the layer has a rectangle
// record of its own).
#pragma once

#include <cstdint>

struct ID3DXFont;
struct TEXTMETRICA;

// DrawTextW of the whole NUL-terminated text into the rectangle with the studio engine's text format (centred,
// word-broken, tabs expanded) in colour 0xAARRGGBB; the drawn height.
int DrawStudioText(ID3DXFont* font, const char16_t* text, int left, int top, int right, int bottom, uint32_t colour);
// out zeroed, then filled by the font's metrics when there is a font.
void GetStudioTextMetrics(ID3DXFont* font, TEXTMETRICA* out);
