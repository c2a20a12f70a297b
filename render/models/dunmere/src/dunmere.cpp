// The Dunmere image library: the memory surface, the paper base and the "bim" image.
#include "dunmere/dunmere.h"

#include <algorithm>
#include <cstring>

#include "engine/irect.h"

DEFINE_CLASS_RECORD(CVPaper, IBaseObj);
DEFINE_CLASS_RECORD(CBitImage, CVPaper);

namespace {

constexpr size_t kBimHeaderSize = 16;

// Assembles the value byte by byte, so neither host byte order nor the alignment of p matters.
// Pixel bytes 10 20 30 FF (blue, green, red, alpha) read as 0xFF302010.
uint32_t ReadLe32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void WriteLe32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = uint8_t(v >> (8 * i));
    }
}

// s over d with s's straight alpha, rounded to the nearest value: colour s·a + d·(1 − a), alpha a + d·(1 − a).
uint8_t Blend(uint8_t s, uint8_t d, unsigned a) {
    // Adding 127, half the divisor, turns the truncating division into rounding. With s = 200, d =
    // 100, a = 128: (25600 + 12700 + 127) / 255 = 150. The sum never exceeds 255 × 255 + 127, so
    // the result fits a byte.
    return uint8_t((s * a + d * (255 - a) + 127) / 255);
}

// The part of the destination rectangle (x, y, w, h) inside the surface and the clip; false when nothing is left.
bool ClipRect(const IImageDataBuffer& surface, const IRect* clip, int& x, int& y, int& sx, int& sy, int& w, int& h) {
    long left = 0, top = 0, right = surface.GetWidth(), bottom = surface.GetHeight();
    if (clip != nullptr) {
        left = std::max<long>(left, clip->X());
        top = std::max<long>(top, clip->Y());
        right = std::min<long>(right, long(clip->X()) + clip->CX());
        bottom = std::min<long>(bottom, long(clip->Y()) + clip->CY());
    }
    long x0 = x, y0 = y, x1 = long(x) + w, y1 = long(y) + h;
    // Cutting the left edge moves the source start by the same amount, so the remaining pixels
    // keep their place. With x = -3, w = 10, sx = 5 and left = 0, the result is x = 0, sx = 8, w =
    // 7.
    if (x0 < left) {
        sx += int(left - x0);
        x0 = left;
    }
    if (y0 < top) {
        sy += int(top - y0);
        y0 = top;
    }
    x1 = std::min(x1, right);
    y1 = std::min(y1, bottom);
    // Also catches rectangles wholly outside, where the edges have crossed. sx and sy may already
    // have been moved by then, so a caller must not use them after false.
    if (x0 >= x1 || y0 >= y1) {
        return false;
    }
    x = int(x0);
    y = int(y0);
    w = int(x1 - x0);
    h = int(y1 - y0);
    return true;
}

}  // namespace

// ---- IImageDataBuffer

IImageDataBuffer::IImageDataBuffer(int width, int height)
    : m_nWidth(std::max(width, 0)), m_nHeight(std::max(height, 0)), m_Bits(size_t(m_nWidth) * m_nHeight * 4, 0) {}

uint32_t IImageDataBuffer::GetPixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) {
        return 0;
    }
    // The cast to size_t comes first so that the offset is not computed in int.
    return ReadLe32(&m_Bits[(size_t(y) * m_nWidth + x) * 4]);
}

void IImageDataBuffer::SetPixel(int x, int y, uint32_t argb) {
    // Writes outside the surface are dropped silently, matching GetPixel, which reads 0 there.
    if (x < 0 || y < 0 || x >= m_nWidth || y >= m_nHeight) {
        return;
    }
    WriteLe32(&m_Bits[(size_t(y) * m_nWidth + x) * 4], argb);
}

void IImageDataBuffer::Clear(uint32_t argb) {
    // The buffer length is a multiple of 4 by construction, so the last write ends exactly at its
    // end; an empty surface skips the loop.
    for (size_t i = 0; i < m_Bits.size(); i += 4) {
        WriteLe32(&m_Bits[i], argb);
    }
}

// ---- CVPaper

CVPaper::~CVPaper() = default;

// The base operations ignore their arguments and report 0, the same result CBitImage gives when it
// has no usable image. A derived class overrides just those it supports.
int CVPaper::Build(void*) {
    return 0;
}

void CVPaper::Release() {}

int CVPaper::Paint(IImageDataBuffer*, int, int, int, int, int, int, PAINT_TYPE, const IRect*) {
    return 0;
}

int CVPaper::Paint(IImageDataBuffer*, int, int, PAINT_TYPE, const IRect*) {
    return 0;
}

int CVPaper::PaintWithStore(IImageDataBuffer*, int, int, int, int, int, int, IImageDataBuffer*, int, int, PAINT_TYPE,
                            const IRect*) {
    return 0;
}

int CVPaper::PaintNoClip(IImageDataBuffer*, int, int, PAINT_TYPE) {
    return 0;
}

int CVPaper::RotatePaint(IImageDataBuffer*, int, int, float, float, const IRect*) {
    return 0;
}

int CVPaper::StretchPaint(IImageDataBuffer*, int, int, int, int, int, int, int, int, PAINT_TYPE, const IRect*) {
    return 0;
}

int CVPaper::InversePaint(IImageDataBuffer*, int, int, int, int, int, int, PAINT_TYPE, PAINT_DIRECTION,
                          const IRect*) {
    return 0;
}

// ---- The "bim" format

bool ParseBim(const void* data, size_t length, int& width, int& height) {
    // The length check must precede the header reads, which touch the first 16 bytes.
    if (data == nullptr || length < kBimHeaderSize) {
        return false;
    }
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (std::memcmp(p, "BIM1", 4) != 0) {
        return false;
    }
    const uint64_t w = ReadLe32(p + 4);
    const uint64_t h = ReadLe32(p + 8);
    // The upper limit is the largest int, since the sizes are returned as int.
    if (w < 1 || h < 1 || w > 0x7FFFFFFF || h > 0x7FFFFFFF || ReadLe32(p + 12) != 0) {
        return false;
    }
    // 64-bit arithmetic: w × h × 4 of two 31-bit sizes does not overflow.
    if (w * h * 4 != length - kBimHeaderSize) {
        return false;
    }
    // Written after every check has passed, so a refused file leaves the caller's width and height
    // unchanged. A 2 × 3 image, for example, passes with a length of 16 + 24 = 40.
    width = int(w);
    height = int(h);
    return true;
}

// The sizes are not checked here: bgra must hold width × height × 4 bytes, and both sizes must be
// at least 1 for ParseBim to accept the result.
std::vector<uint8_t> MakeBim(int width, int height, const uint8_t* bgra) {
    std::vector<uint8_t> out(kBimHeaderSize + size_t(width) * height * 4);
    std::memcpy(out.data(), "BIM1", 4);
    WriteLe32(&out[4], uint32_t(width));
    WriteLe32(&out[8], uint32_t(height));
    WriteLe32(&out[12], 0);
    std::memcpy(&out[kBimHeaderSize], bgra, size_t(width) * height * 4);
    return out;
}

// ---- CBitImage

CBitImage::~CBitImage() = default;

int CBitImage::Build(void* data) {
    // Dropping the old image first means a failed Build leaves the object empty rather than still
    // showing the previous file.
    Release();
    const BitImageSource* source = static_cast<const BitImageSource*>(data);
    // A negative length has to be refused before the cast to size_t, which would turn it into a
    // huge value.
    if (source == nullptr || source->length < 0) {
        return 0;
    }
    int w = 0, h = 0;
    if (!ParseBim(source->data, size_t(source->length), w, h)) {
        return 0;
    }
    // Points just past the header into the caller's own bytes.
    m_pPixels = static_cast<const uint8_t*>(source->data) + kBimHeaderSize;
    cx = w;
    cy = h;
    return 1;
}

// Only forgets the view; the file bytes belong to the caller and are not freed. Calling it
// repeatedly is harmless.
void CBitImage::Release() {
    m_pPixels = nullptr;
    cx = 0;
    cy = 0;
}

uint32_t CBitImage::GetPixel(int px, int py) const {
    if (m_pPixels == nullptr || px < 0 || py < 0 || px >= cx || py >= cy) {
        return 0;
    }
    // cx doubles as the row stride here and in Paint, so it must keep the value Build gave it
    // while the image is in use.
    return ReadLe32(m_pPixels + (size_t(py) * cx + px) * 4);
}

int CBitImage::Paint(IImageDataBuffer* surface, int dx, int dy, int sx, int sy, int w, int h, PAINT_TYPE type,
                     const IRect* clip) {
    if (m_pPixels == nullptr || surface == nullptr) {
        return 0;
    }
    // The source rectangle inside the image first, moving the destination with it.
    if (sx < 0) {
        w += sx;
        dx -= sx;
        sx = 0;
    }
    if (sy < 0) {
        h += sy;
        dy -= sy;
        sy = 0;
    }
    // Has to follow the adjustment above, because the space left in the image is measured from the
    // final sx and sy. A start beyond the image gives a size of 0 or less.
    w = std::min(w, cx - sx);
    h = std::min(h, cy - sy);
    // Nothing visible still counts as success; 0 is kept for a missing image or surface.
    if (w <= 0 || h <= 0 || !ClipRect(*surface, clip, dx, dy, sx, sy, w, h)) {
        return 1;
    }
    for (int row = 0; row < h; ++row) {
        const uint8_t* src = m_pPixels + (size_t(sy + row) * cx + sx) * 4;
        uint8_t* dst = surface->GetBits() + size_t(dy + row) * surface->GetPitch() + size_t(dx) * 4;
        // Every type other than PAINT_ALPHA copies whole rows, alpha byte included.
        if (type != PAINT_ALPHA) {
            std::memcpy(dst, src, size_t(w) * 4);
            continue;
        }
        for (int i = 0; i < w; ++i, src += 4, dst += 4) {
            const unsigned a = src[3];
            dst[0] = Blend(src[0], dst[0], a);
            dst[1] = Blend(src[1], dst[1], a);
            dst[2] = Blend(src[2], dst[2], a);
            // The source alpha is added whole instead of being weighted by itself as in Blend. The
            // sum cannot pass 255: over an opaque pixel it is a + (255 - a).
            dst[3] = uint8_t(a + (dst[3] * (255 - a) + 127) / 255);
        }
    }
    return 1;
}

int CBitImage::Paint(IImageDataBuffer* surface, int dx, int dy, PAINT_TYPE type, const IRect* clip) {
    // Before Build cx and cy are 0, but the call returns 0 because of the missing pixels, not the
    // empty size.
    return Paint(surface, dx, dy, 0, 0, cx, cy, type, clip);
}

int CBitImage::PaintNoClip(IImageDataBuffer* surface, int dx, int dy, PAINT_TYPE type) {
    // The null clip leaves the surface bounds in force, so painting partly off the surface is
    // still cut to fit.
    return Paint(surface, dx, dy, 0, 0, cx, cy, type, nullptr);
}

// Returns null even for a built image, so callers must check the result before drawing through it.
void* CBitImage::Prepare(IRect*) {
    return nullptr;
}

int CBitImage::Unprepare() {
    return 0;
}

// This and the drawing calls after it change nothing and return 0 whether or not the image is
// built.
int CBitImage::Fill(int, int, int, int, int) {
    return 0;
}

int CBitImage::Fill(int) {
    return 0;
}

int CBitImage::FillWithAlpha(int, int, int, int, int, int) {
    return 0;
}

int CBitImage::Ellipse(int, int, int, int, int) {
    return 0;
}

int CBitImage::Rectangle(int, int, int, int, int, int, const IRect*) {
    return 0;
}

int CBitImage::Line(int, int, int, int, int, const IRect*) {
    return 0;
}
