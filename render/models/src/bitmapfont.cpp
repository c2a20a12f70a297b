// The bitmap font: loading and checking the font file, turning text into ink, outline and underline points, the
// point buffer and the text extents.
#include "models/bitmapfont.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "d3d9layer/d3d9.h"
#include "engine/ifile.h"

DEFINE_CLASS_RECORD(CDunmereFont, IBaseObj);

namespace {

// One glyph for each char16_t value, so a code unit can index the glyph and size tables without a
// range check.
constexpr int kGlyphCount = 65536;
constexpr int kHeaderSize = int(sizeof(FONTHEADER));
// Stands in for a negative charsPerLine, and also caps the point buffer size taken from the device
// in OnCreateDevice.
constexpr int kNoLineLimit = 0xFFFFFF;

constexpr char16_t kTab = 9;
constexpr char16_t kLineFeed = 10;
constexpr char16_t kSpace = 32;

// Splits a colour with alpha in the top byte: 0x80FF4000 gives a 128, r 255, g 64, b 0. The other
// members stay zero.
ScreenPoint ColourPoint(uint32_t colour) {
    ScreenPoint p{};
    p.r = static_cast<unsigned char>(colour >> 16);
    p.g = static_cast<unsigned char>(colour >> 8);
    p.b = static_cast<unsigned char>(colour);
    p.a = static_cast<unsigned char>(colour >> 24);
    return p;
}

// The header and length of a file that can be drawn from without reading outside it: glyphs of 1 ... 255 pixels a
// side whose rows fit the glyph's bytes, and every glyph and size entry inside the file.
bool HeaderHoldsTogether(const FONTHEADER& h, unsigned length) {
    if (!h.IsValid() || h.wWidth < 1 || h.wWidth > 255 || h.wHeight < 1 || h.wHeight > 255) {
        return false;
    }
    // Rows are padded to whole bytes: a glyph 12 wide and 16 high takes 2 bytes a row and needs at
    // least 32.
    if (int(h.byBytesPerGlyph) < int(h.wHeight) * ((int(h.wWidth) + 7) / 8)) {
        return false;
    }
    // The 2 is the glyph's entry in the size table behind the bitmaps. The sum is done in 64 bits
    // so that it cannot wrap and let a short file pass.
    return uint64_t(length) >= uint64_t(kHeaderSize) + uint64_t(kGlyphCount) * (uint64_t(h.byBytesPerGlyph) + 2);
}

// The code units ShowText and GetTextSize walk: up to the NUL, and no more than count when count >= 0.
int TextLength(const char16_t* text, int count) {
    int n = 0;
    while ((count < 0 || n < count) && text[n] != 0) {
        ++n;
    }
    return n;
}

}  // namespace

CDunmereFont::CDunmereFont() {
    std::memset(static_cast<void*>(&m_Header), 0, sizeof m_Header);
}

CDunmereFont::CDunmereFont(const CDunmereFont& other) : IBaseObj(other) {
    *this = other;
}

// The glyph data is shared, which keeps the copied m_pSizes valid because it points into that same
// block. The point buffer is owned singly, so the copy gets its own, filled with just the pending
// points. The self-check matters: without it the reset below would free the points about to be
// copied.
CDunmereFont& CDunmereFont::operator=(const CDunmereFont& other) {
    if (this == &other) {
        return *this;
    }
    m_Header = other.m_Header;
    m_pGlyphs = other.m_pGlyphs;
    m_pSizes = other.m_pSizes;
    m_nRowStride = other.m_nRowStride;
    m_nSpaceWidth = other.m_nSpaceWidth;
    m_nSpaceHeight = other.m_nSpaceHeight;
    m_nPointsBufferSize = other.m_nPointsBufferSize;
    m_nPointsPending = other.m_nPointsPending;
    m_nPointsAllocated = other.m_nPointsAllocated;
    m_pPoints.reset();
    if (other.m_pPoints != nullptr) {
        m_pPoints.reset(new ScreenPoint[size_t(m_nPointsAllocated)]);
        std::copy_n(other.m_pPoints.get(), m_nPointsPending, m_pPoints.get());
    }
    return *this;
}

CDunmereFont::~CDunmereFont() {
    Release();
}

bool CDunmereFont::OnCreateDevice(IDirect3DDevice9* device) {
    if (device == nullptr) {
        return false;
    }
    IDirect3D9* d3d = nullptr;
    if (FAILED(device->GetDirect3D(&d3d)) || d3d == nullptr) {
        return false;
    }
    D3DCAPS9 caps;
    std::memset(&caps, 0, sizeof caps);
    const HRESULT hr = d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps);
    // GetDirect3D added a reference; it is given back before the result is tested, so both
    // outcomes release it.
    d3d->Release();
    if (FAILED(hr)) {
        return false;
    }
    // The cap is applied while the value is still unsigned: a device reporting 0xFFFFFFFF gives
    // 0xFFFFFF, not a negative int.
    const int limit = int(std::min<DWORD>(caps.MaxPrimitiveCount, DWORD(kNoLineLimit)));
    // The device limit can only lower the current size, and a reported limit of 0 still leaves
    // room for one point.
    SetPointsBufferSize(std::min(m_nPointsBufferSize, std::max(limit, 1)));
    return true;
}

int CDunmereFont::OnResetDevice(IDirect3DDevice9*) {
    return 1;
}

int CDunmereFont::OnLostDevice(IDirect3DDevice9*) {
    return 1;
}

int CDunmereFont::OnDestroyDevice(IDirect3DDevice9*) {
    return 1;
}

// Returns 1 on success and 0 on failure. A file that cannot be opened or whose header is refused
// leaves the present font untouched. Once the header is accepted the old glyphs are dropped, so a
// failed allocation or read after that leaves no glyphs, and ShowText then draws nothing.
int CDunmereFont::LoadFromFile(const char* name) {
    if (name == nullptr) {
        return 0;
    }
    CFileStdio file;
    if (!file.Open(name, "rb", "RES_PATH")) {
        return 0;
    }
    const unsigned length = file.GetLength();
    FONTHEADER header;
    if (length < unsigned(kHeaderSize) || file.Read(&header, kHeaderSize) != kHeaderSize ||
        !HeaderHoldsTogether(header, length)) {
        return 0;
    }
    m_Header = header;
    m_pGlyphs.reset();
    m_pSizes = nullptr;
    const unsigned dataLength = length - unsigned(kHeaderSize);
    std::shared_ptr<unsigned char[]> glyphs(new (std::nothrow) unsigned char[dataLength]);
    if (glyphs == nullptr || file.Read(glyphs.get(), dataLength) != int(dataLength)) {
        return 0;
    }
    m_pGlyphs = std::move(glyphs);
    // The size table follows the last bitmap: at 32 bytes a glyph it starts at byte 2097152. It is
    // not a separate allocation and must be cleared whenever m_pGlyphs is.
    m_pSizes = m_pGlyphs.get() + size_t(m_Header.byBytesPerGlyph) * kGlyphCount;
    // Cannot be smaller than the width needs, since HeaderHoldsTogether has compared the bytes per
    // glyph with height times row bytes. It has also ruled out a zero height.
    m_nRowStride = m_Header.byBytesPerGlyph / m_Header.wHeight;
    file.Close();
    // Allocates on the first load and after Release, when the allocated size is 0; a later load
    // with an unchanged size keeps the buffer.
    if (m_nPointsAllocated != m_nPointsBufferSize) {
        AllocatePoints(m_nPointsBufferSize);
    }
    return 1;
}

void CDunmereFont::AllocatePoints(int size) {
    // Points waiting in the old buffer are drawn, not lost.
    ShowRemainText();
    m_pPoints.reset(new ScreenPoint[size_t(size)]);
    m_nPointsAllocated = size;
}

// Before a buffer exists this only records the size, and LoadFromFile allocates it. Sizes below 1
// are ignored.
void CDunmereFont::SetPointsBufferSize(int size) {
    if (size < 1) {
        return;
    }
    m_nPointsBufferSize = size;
    if (m_pPoints != nullptr && m_nPointsAllocated != size) {
        AllocatePoints(size);
    }
}

void CDunmereFont::ShowRemainText() {
    if (m_nPointsPending > 0) {
        const int count = m_nPointsPending;
        // Cleared before the draw call, so a flush reached from inside it would find nothing
        // pending.
        m_nPointsPending = 0;
        StudioEngine()->DrawPoints2D(m_pPoints.get(), count);
    }
}

// Emits the ink pixels and a one-pixel outline around them in a single scan. A clear bit is ink
// and a set bit is background, with the top bit of each byte leftmost.
void CDunmereFont::AddGlyph(int x, int y, const unsigned char* bitmap, int width, const ScreenPoint& ink,
                            const ScreenPoint& outline) {
    const int height = m_Header.wHeight;
    // Whole bytes are scanned, never more than a row holds.
    const int bytes = std::min(std::max(1, (width + 7) / 8), m_nRowStride);
    const int stride = m_nRowStride;
    // Column 10 is tested in the row's byte 1 after a shift of 5. Callers must keep row and column
    // inside the glyph, which is why the edge tests come first in each condition.
    auto isInk = [&](int row, int column) { return ((bitmap[row * stride + column / 8] >> (7 - column % 8)) & 1) == 0; };
    for (int row = 0; row < height; ++row) {
        const unsigned char* line = bitmap + row * stride;
        for (int byte = 0; byte < bytes; ++byte) {
            const unsigned bits = line[byte];
            for (int bit = 7; bit >= 0; --bit) {
                const int column = byte * 8 + (7 - bit);
                const int px = x + column;
                const int py = y + row;
                if (((bits >> bit) & 1) == 0) {
                    AddPoint(px, py, ink);
                    if (column == 0 || !isInk(row, column - 1)) {
                        AddPoint(px - 1, py, outline);
                    }
                    // Within a byte: when the next pixel is background; the last pixel of a byte: when the byte has
                    // any background.
                    if (bit > 0 ? ((bits >> (bit - 1)) & 1) != 0 : bits != 0) {
                        AddPoint(px + 1, py, outline);
                    }
                    if (row == 0 || !isInk(row - 1, column)) {
                        AddPoint(px, py - 1, outline);
                    }
                    // Only the last row puts the outline below itself. For the other rows the
                    // background pixel underneath does it when the scan reaches it, in the branch
                    // below.
                    if (row == height - 1) {
                        AddPoint(px, py + 1, outline);
                    }
                } else if (row > 0 && isInk(row - 1, column)) {
                    AddPoint(px, py, outline);
                }
            }
        }
    }
}

// Queues points without flushing at the end, so whatever is still pending waits for
// ShowRemainText. Does nothing until a font has been loaded.
void CDunmereFont::ShowText(IDirect3DDevice9*, int x, int y, int charsPerLine, uint32_t colour, const char16_t* text,
                            int count, unsigned char underline, uint32_t outlineColour) {
    if (text == nullptr || m_pGlyphs == nullptr || m_pPoints == nullptr) {
        return;
    }
    const int limit = charsPerLine < 0 ? kNoLineLimit : charsPerLine;
    const int length = TextLength(text, count);
    const int height = m_Header.wHeight;
    const ScreenPoint ink = ColourPoint(colour);
    const ScreenPoint outline = ColourPoint(outlineColour);
    int penX = x;
    int penY = y;
    int weight = 0;
    for (int i = 0; i < length; ++i) {
        const char16_t ch = text[i];
        int advance = 0;
        const int chWeight = Measure(ch, limit, advance);
        if (ch != kTab && ch != kSpace && ch != kLineFeed) {
            AddGlyph(penX, penY, m_pGlyphs.get() + size_t(ch) * m_Header.byBytesPerGlyph, advance, ink, outline);
        }
        // The underline is the pixel row just below the glyph cell. It covers the gap after each
        // character too, so it runs unbroken through spaces and tabs.
        if (underline != 0 && ch != kLineFeed) {
            for (int u = 0; u < advance + m_nSpaceWidth; ++u) {
                AddPoint(penX + u, penY + height, ink);
            }
        }
        weight += chWeight;
        // The line breaks after the character that reaches the limit: with a limit of 8, a tab (4)
        // and four letters fill a line. A limit of 0 breaks after each character.
        if (weight < limit) {
            penX += advance + m_nSpaceWidth;
        } else {
            penX = x;
            penY += height + m_nSpaceHeight;
            weight = 0;
        }
    }
}

// Gives the pen advance in pixels and returns the weight counted against the line limit. With
// glyphs 16 wide, a tab advances 32 and a space 8. ShowText and GetTextSize both use it, so they
// break lines at the same characters.
int CDunmereFont::Measure(char16_t ch, int limit, int& advance) const {
    switch (ch) {
        case kTab:
            advance = m_Header.wWidth * 2;
            return 4;
        case kSpace:
            advance = m_Header.wWidth / 2;
            return 1;
        case kLineFeed:
            // Weighs a whole line, so the pen goes to the next one.
            advance = 0;
            return limit;
        default:
            advance = TableWidth(ch);
            return 1;
    }
}

IPoint CDunmereFont::GetTextSize(char16_t ch) const {
    const int advance = ch == kSpace ? m_Header.wWidth / 2 : TableWidth(ch);
    return IPoint(advance, m_Header.wHeight + m_nSpaceHeight);
}

IPoint CDunmereFont::GetRealTextSize(char16_t ch) const {
    const int advance = ch == kSpace ? m_Header.wWidth / 2 : TableWidth(ch);
    // Each size entry is two bytes, and the second is the glyph's own height. Without a font the
    // height is 0.
    return IPoint(advance, m_pSizes != nullptr ? m_pSizes[2 * size_t(ch) + 1] : 0);
}

IPoint CDunmereFont::GetTextSize(const char16_t* text, int count, int charsPerLine) const {
    const int glyphHeight = m_Header.wHeight;
    if (text == nullptr) {
        return IPoint(0, glyphHeight);
    }
    const int limit = charsPerLine < 0 ? kNoLineLimit : charsPerLine;
    const int length = TextLength(text, count);
    int width = 0;
    int height = 0;
    int weight = 0;
    for (int i = 0; i < length; ++i) {
        int advance = 0;
        const int chWeight = Measure(text[i], limit, advance);
        width += advance + m_nSpaceWidth;
        weight += chWeight;
        // The same test as in ShowText, seen from the other side. With glyphs 16 high, a line gap
        // of 2 and a limit of 4, eight letters give a height of 36; text that never reaches the
        // limit gets the plain glyph height, 16.
        if (weight >= limit) {
            height += glyphHeight + m_nSpaceHeight;
            weight = 0;
        }
    }
    return IPoint(width, std::max(height, glyphHeight));
}

// Pending points are discarded, not drawn. The wanted buffer size is kept while the allocated one
// becomes 0, so the next LoadFromFile allocates again.
void CDunmereFont::Release() {
    OnDestroyDevice(nullptr);
    m_pGlyphs.reset();
    m_pSizes = nullptr;
    m_pPoints.reset();
    m_nPointsAllocated = 0;
    m_nPointsPending = 0;
}

CDunmereFont& DunmereFont() {
    // One font shared by all callers, constructed on the first call.
    static CDunmereFont font;
    return font;
}
