// CDunmereFont: UTF-16 text from a 1-bit bitmap font file that holds a glyph for each of the 65536 code units, drawn
// without textures: every ink, outline and underline pixel becomes one coloured 2-D point, handed in batches to the
// studio engine's DrawPoints2D. DunmereFont() is the library's one font.
//
// The font file (little-endian, read whole through the file system under "RES_PATH"): the 84-byte FONTHEADER, then
// 65536 glyph bitmaps of bytes-per-glyph bytes in code-unit order, then per glyph an advance-width byte and a height
// byte. A bitmap is glyph-height rows, top first, each bytes-per-glyph / glyph-height bytes; bit 7 of a byte is the
// leftmost pixel; a clear bit is ink, a set bit background. A file whose header or length does not hold together is
// refused.
//
// Drawing allocates nothing: the points go through one buffer (2048 points unless set otherwise, at most the device's
// primitive limit), drawn whenever it fills; what is left is drawn by ShowRemainText.
//
// A copy shares the (read-only) glyph data and has a point buffer of its own. Not thread-safe (rendering thread).
#pragma once

#include <cstdint>
#include <memory>

#include "engine/baseobj.h"
#include "engine/ipoint.h"
#include "models/istudioengine.h"
#include "models/mirrolan_api.h"

struct IDirect3DDevice9;

// The font file's header (84 bytes). The constructor writes the values of a 16 × 16 font with a size table.
struct FONTHEADER {
    uint16_t wVersion;        // must be 1
    uint16_t wReserved;       // must be 0
    uint32_t dwFlags;         // bit 0: the per-glyph size table is present
    uint16_t wWidth;          // glyph width in pixels
    uint16_t wHeight;         // glyph height in pixels, the line height
    uint8_t byUnused12;       // not read
    uint8_t byBytesPerGlyph;  // bytes of one glyph bitmap
    uint8_t byUnused14;       // not read
    uint8_t byUnused15;       // not read
    uint32_t dwHeaderSize;
    uint8_t byReserved[64];

    FONTHEADER()
        : wVersion(1), wReserved(0), dwFlags(1), wWidth(16), wHeight(16), byUnused12(2), byBytesPerGlyph(32),
          byUnused14(16), byUnused15(16), dwHeaderSize(84), byReserved() {}

    bool IsValid() const { return wVersion == 1 && wReserved == 0; }
    bool IsFWithCxCy() const { return (dwFlags & 1) != 0; }
};
static_assert(sizeof(FONTHEADER) == 84, "the font file's header is 84 bytes");

class MIRROLAN_API CDunmereFont : public IBaseObj {
    DECLARE_CLASS_RECORD(CDunmereFont)

public:
    // An empty font: all-zero header, no glyphs, no point buffer; it draws nothing.
    CDunmereFont();
    CDunmereFont(const CDunmereFont& other);
    CDunmereFont& operator=(const CDunmereFont& other);
    ~CDunmereFont() override;  // Release

    // Lowers the point buffer size to the device's primitive limit (adapter 0's HAL capabilities). False, with the
    // size unchanged, when the device or its capabilities cannot be had.
    virtual bool OnCreateDevice(IDirect3DDevice9* device);
    // Nothing to do for these: 1.
    virtual int OnResetDevice(IDirect3DDevice9* device);
    virtual int OnLostDevice(IDirect3DDevice9* device);
    virtual int OnDestroyDevice(IDirect3DDevice9* device);

    // Reads the font file name (under "RES_PATH") and makes the point buffer. 1 on success; 0 when the file does not
    // open or is refused (the font is then unchanged) or when its glyphs cannot be read or stored (the font then has
    // no glyphs and draws nothing).
    int LoadFromFile(const char* name);

    // Turns count code units of text (count < 0: up to the NUL; the text ends at a NUL in any case) into points with
    // the pen starting at (x, y): ink in colour (0xAARRGGBB), a one-pixel outline in outlineColour, and with underline
    // non-zero a line in colour under each character. A tab is two glyph widths, a space half a width, a line feed
    // starts a new line; after charsPerLine (< 0: no limit) weight units (a tab weighs 4, other characters 1) the pen
    // goes to a new line, glyph height + space height lower. device is not used. Points wait in the buffer, which is
    // drawn whenever it fills.
    void ShowText(IDirect3DDevice9* device, int x, int y, int charsPerLine, uint32_t colour, const char16_t* text,
                  int count, unsigned char underline, uint32_t outlineColour);
    // Draws the points still waiting.
    void ShowRemainText();

    // (advance, glyph height + space height); a space advances half a glyph width, any other code unit its table width.
    IPoint GetTextSize(char16_t ch) const;
    // (advance, the glyph's table height).
    IPoint GetRealTextSize(char16_t ch) const;
    // The extent ShowText would cover: the sum of advance + space width over all code units (across lines), and the
    // height of the line breaks taken, at least one glyph height.
    IPoint GetTextSize(const char16_t* text, int count, int charsPerLine) const;

    int GetFontWidth() const { return m_Header.wWidth; }
    int GetFontHeight() const { return m_Header.wHeight; }
    // The glyph bitmaps followed by the size table; null without a font.
    const unsigned char* GetData() const { return m_pGlyphs.get(); }
    const FONTHEADER& GetHeader() const { return m_Header; }
    int GetSpaceWidth() const { return m_nSpaceWidth; }
    void SetSpaceWidth(int width) { m_nSpaceWidth = width; }
    int GetSpaceHeight() const { return m_nSpaceHeight; }
    void SetSpaceHeight(int height) { m_nSpaceHeight = height; }
    // The points drawn per batch (sizes below 1 are ignored). A buffer already made is made again at the new size,
    // the points waiting in it drawn first.
    void SetPointsBufferSize(int size);
    int GetPointsBufferSize() const { return m_nPointsBufferSize; }
    int GetPointsPending() const { return m_nPointsPending; }

    // Frees the glyphs and the point buffer (waiting points are dropped).
    void Release();

private:
    void AllocatePoints(int size);
    void AddPoint(int x, int y, const ScreenPoint& colour) {
        ScreenPoint& p = m_pPoints[m_nPointsPending];
        p = colour;
        p.x = float(x);
        p.y = float(y);
        if (++m_nPointsPending == m_nPointsAllocated) {
            ShowRemainText();
        }
    }
    void AddGlyph(int x, int y, const unsigned char* bitmap, int width, const ScreenPoint& ink,
                  const ScreenPoint& outline);
    // The advance of ch and its weight on a line of limit units.
    int Measure(char16_t ch, int limit, int& advance) const;
    int TableWidth(char16_t ch) const { return m_pSizes != nullptr ? m_pSizes[2 * size_t(ch)] : 0; }

    FONTHEADER m_Header;
    std::shared_ptr<unsigned char[]> m_pGlyphs;  // the file from offset 84 on
    const unsigned char* m_pSizes = nullptr;      // the size table inside the glyph data
    std::unique_ptr<ScreenPoint[]> m_pPoints;
    int m_nRowStride = 0;
    int m_nSpaceWidth = 1;
    int m_nSpaceHeight = 0;
    int m_nPointsBufferSize = 2048;
    int m_nPointsPending = 0;
    int m_nPointsAllocated = 0;
};

// The library's one bitmap font, made on the first call and destroyed at exit.
MIRROLAN_API CDunmereFont& DunmereFont();
