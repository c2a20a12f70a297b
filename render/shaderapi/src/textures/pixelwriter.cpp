/*
 * Writes single pixels into locked image memory in one of eight packed formats. SetPixelMemory
 * copies the format's table row into the writer, Seek places the cursor by pixel, and each write
 * builds the pixel as one integer, stores it low byte first and leaves the cursor on the next
 * pixel. SetPixelMemory has to come first, and Seek at each new row, because writing on does not
 * skip the padding at a row's end.
 */
#include "shaderapi/pixelwriter.h"

#include <cstddef>

#include "state/drop_message.h"

namespace {

struct WriterFormat {
    ImageFormatCode format;
    int bytes;
    // Shifts and masks are in the order red, green, blue, alpha; a mask of 0 drops the channel.
    int8_t shifts[4];
    uint8_t masks[4];
};

constexpr WriterFormat kFormats[] = {
    {IMAGE_FORMAT_BGR888, 3, {16, 8, 0, 0}, {255, 255, 255, 0}},
    {IMAGE_FORMAT_A8, 1, {0, 0, 0, 0}, {0, 0, 0, 255}},
    {IMAGE_FORMAT_BGRA8888, 4, {16, 8, 0, 24}, {255, 255, 255, 255}},
    {IMAGE_FORMAT_BGRX8888, 4, {16, 8, 0, 24}, {255, 255, 255, 0}},
    {IMAGE_FORMAT_BGR565, 2, {8, 3, -3, 0}, {248, 252, 248, 0}},
    {IMAGE_FORMAT_BGRX5551, 2, {7, 2, -3, 8}, {248, 248, 248, 128}},
    {IMAGE_FORMAT_BGRA5551, 2, {7, 2, -3, 8}, {248, 248, 248, 128}},
    {IMAGE_FORMAT_BGRA4444, 2, {4, 0, -4, 8}, {240, 240, 240, 240}},
};

// Masking keeps the top bits of an 8-bit channel; a negative shift moves them right. Blue 255 in
// BGR565: 255 & 248 = 248, and 248 >> 3 = 31.
uint32_t Shifted(int value, uint8_t mask, int8_t shift) {
    const uint32_t v = static_cast<uint32_t>(value) & mask;
    return shift >= 0 ? v << shift : v >> -shift;
}

}  // namespace

bool CPixelWriter::SetPixelMemory(ImageFormatCode format, void* base, int stride) {
    m_pBase = m_pCursor = static_cast<uint8_t*>(base);
    m_Stride = stride;
    for (const WriterFormat& f : kFormats) {
        if (f.format != format) continue;
        m_BytesPerPixel = f.bytes;
        m_RedShift = f.shifts[0];
        m_GreenShift = f.shifts[1];
        m_BlueShift = f.shifts[2];
        m_AlphaShift = f.shifts[3];
        m_RedMask = f.masks[0];
        m_GreenMask = f.masks[1];
        m_BlueMask = f.masks[2];
        m_AlphaMask = f.masks[3];
        return true;
    }
    // With zero bytes per pixel both write methods return at once, so memory stays untouched.
    m_BytesPerPixel = 0;
    m_RedMask = m_GreenMask = m_BlueMask = m_AlphaMask = 0;
    DropMessage("CPixelWriter::SetPixelMemory:  Unsupported image format %i\n", static_cast<int>(format));
    return false;
}

void CPixelWriter::Seek(int x, int y) {
    if (m_pBase)
        m_pCursor = m_pBase + static_cast<ptrdiff_t>(y) * m_Stride + static_cast<ptrdiff_t>(x) * m_BytesPerPixel;
}

void CPixelWriter::WritePixel(int r, int g, int b, int a) {
    if (!m_pCursor || m_BytesPerPixel == 0) return;
    const uint32_t value = Shifted(r, m_RedMask, m_RedShift) | Shifted(g, m_GreenMask, m_GreenShift) |
                           Shifted(b, m_BlueMask, m_BlueShift) | Shifted(a, m_AlphaMask, m_AlphaShift);
    for (int i = 0; i < m_BytesPerPixel; ++i) *m_pCursor++ = static_cast<uint8_t>(value >> (8 * i));
}

void CPixelWriter::WriteColorKeepAlpha(int r, int g, int b) {
    if (!m_pCursor || m_BytesPerPixel == 0) return;
    // All bits the three colour channels can occupy; the rest of the old pixel is kept.
    const uint32_t colourBits = Shifted(0xFF, m_RedMask, m_RedShift) | Shifted(0xFF, m_GreenMask, m_GreenShift) |
                                Shifted(0xFF, m_BlueMask, m_BlueShift);
    uint32_t old = 0;
    for (int i = 0; i < m_BytesPerPixel; ++i) old |= static_cast<uint32_t>(m_pCursor[i]) << (8 * i);
    const uint32_t value = (old & ~colourBits) | Shifted(r, m_RedMask, m_RedShift) |
                           Shifted(g, m_GreenMask, m_GreenShift) | Shifted(b, m_BlueMask, m_BlueShift);
    for (int i = 0; i < m_BytesPerPixel; ++i) *m_pCursor++ = static_cast<uint8_t>(value >> (8 * i));
}
