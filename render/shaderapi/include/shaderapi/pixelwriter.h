// CPixelWriter: writes pixels into memory locked by IShaderAPI::TexLock. Each pixel is given as r, g, b, a bytes;
// every channel is masked, shifted into place (a negative shift shifts right) and the result stored little-endian
// in the format's bytes per pixel. Supports BGR888, A8, BGRA8888, BGRX8888, BGR565, BGRX5551, BGRA5551 and
// BGRA4444; any other format gets 0 bytes per pixel and writes nothing.
#pragma once

#include <cstdint>

#include "materialsystem/imageformat.h"

class CPixelWriter {
public:
    // Points the writer at memory with rows stride bytes apart, for format. False for an unsupported format.
    bool SetPixelMemory(ImageFormatCode format, void* base, int stride);
    // Moves the cursor to pixel (x, y).
    void Seek(int x, int y);
    void WritePixel(int r, int g, int b, int a = 255);
    // Writes red, green and blue like WritePixel and keeps the pixel's other bits (its alpha) as they were; the cursor
    // advances the same way.
    void WriteColorKeepAlpha(int r, int g, int b);
    int BytesPerPixel() const { return m_BytesPerPixel; }
    uint8_t AlphaMask() const { return m_AlphaMask; }

private:
    uint8_t* m_pBase = nullptr;
    uint8_t* m_pCursor = nullptr;
    int m_Stride = 0;
    int m_BytesPerPixel = 0;
    int8_t m_RedShift = 0, m_GreenShift = 0, m_BlueShift = 0, m_AlphaShift = 0;
    uint8_t m_RedMask = 0, m_GreenMask = 0, m_BlueMask = 0, m_AlphaMask = 0;
};
