// Dunmere: the renderer's small 2-D image library. IImageDataBuffer is a memory surface to paint on; CVPaper is a
// paintable image with a position and size (the sprites derive from it); CBitImage is a CVPaper built from the bytes of
// a "bim" file.
//
// The "bim" format (little-endian): "BIM1", uint32 width (>= 1), uint32 height (>= 1), uint32 pixel format (0 =
// BGRA8888 with straight alpha; anything else is refused), then width × height × 4 bytes of pixels, rows top first,
// no padding. A file whose length is not exactly 16 + 4 × width × height is refused.
//
// Not thread-safe: one thread uses an object at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/baseobj.h"
#include "platform/export.h"

// Dunmere is compiled into the renderer library, which exports it whole (the sprites derive from CVPaper).
#define DUNMERE_API PLAT_EXPORT

class IRect;

// How a paint puts source pixels on the surface.
enum PAINT_TYPE {
    PAINT_COPY = 0,   // the source pixel replaces the surface pixel
    PAINT_ALPHA = 1,  // the source is blended over the surface with its straight alpha
};

// Mirroring of InversePaint.
enum PAINT_DIRECTION {
    PAINT_NORMAL = 0,
    PAINT_MIRROR_X = 1,
    PAINT_MIRROR_Y = 2,
};

// A surface of BGRA8888 pixels (bytes blue, green, red, alpha), rows top first, pitch bytes apart. It owns its
// pixels.
class DUNMERE_API IImageDataBuffer {
public:
    IImageDataBuffer() = default;
    // A surface of width × height pixels, all zero. Sizes below 0 are taken as 0.
    IImageDataBuffer(int width, int height);

    int GetWidth() const { return m_nWidth; }
    int GetHeight() const { return m_nHeight; }
    int GetPitch() const { return m_nWidth * 4; }
    uint8_t* GetBits() { return m_Bits.data(); }
    const uint8_t* GetBits() const { return m_Bits.data(); }
    // The pixel (x, y) as 0xAARRGGBB; 0 outside the surface.
    uint32_t GetPixel(int x, int y) const;
    void SetPixel(int x, int y, uint32_t argb);
    // Every pixel set to argb.
    void Clear(uint32_t argb);

private:
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::vector<uint8_t> m_Bits;
};

// A paintable image. The base paints nothing: its operations return 0.
class DUNMERE_API CVPaper : public IBaseObj {
    DECLARE_CLASS_RECORD(CVPaper)

public:
    CVPaper() = default;
    CVPaper(const CVPaper& other) = default;
    CVPaper& operator=(const CVPaper& other) = default;
    ~CVPaper() override;

    // Makes the image from data; non-zero when it is usable.
    virtual int Build(void* data);
    // Lets the image data go.
    virtual void Release();
    // Paints the source rectangle (sx, sy, w, h) of the image with its top-left corner at (x, y) of surface, clipped
    // by clip (null: the surface) and by the surface. Non-zero when the image is usable and the surface given.
    virtual int Paint(IImageDataBuffer* surface, int x, int y, int sx, int sy, int w, int h, PAINT_TYPE type,
                      const IRect* clip);
    // The whole image at (x, y).
    virtual int Paint(IImageDataBuffer* surface, int x, int y, PAINT_TYPE type, const IRect* clip);
    virtual int PaintWithStore(IImageDataBuffer* surface, int x, int y, int sx, int sy, int w, int h,
                               IImageDataBuffer* store, int storeX, int storeY, PAINT_TYPE type, const IRect* clip);
    // The whole image at (x, y), clipped by the surface only.
    virtual int PaintNoClip(IImageDataBuffer* surface, int x, int y, PAINT_TYPE type);
    virtual int RotatePaint(IImageDataBuffer* surface, int x, int y, float angle, float scale, const IRect* clip);
    virtual int StretchPaint(IImageDataBuffer* surface, int x, int y, int w, int h, int sx, int sy, int sw, int sh,
                             PAINT_TYPE type, const IRect* clip);
    virtual int InversePaint(IImageDataBuffer* surface, int x, int y, int sx, int sy, int w, int h, PAINT_TYPE type,
                             PAINT_DIRECTION direction, const IRect* clip);
    virtual void SetExtraData(int data) { extraData = data; }

    int x = 0;   // position
    int y = 0;
    int cx = 0;  // size
    int cy = 0;
    int extraData = 0;
};

// What CBitImage::Build takes: the byte length of the file and the whole file in memory.
struct BitImageSource {
    int length;
    const void* data;
};

// An image from a "bim" file. Build keeps a view of the caller's file bytes (no copy): the caller keeps them alive
// until the image is released or destroyed.
class DUNMERE_API CBitImage : public CVPaper {
    DECLARE_CLASS_RECORD(CBitImage)

public:
    CBitImage() = default;
    ~CBitImage() override;

    // data points to a BitImageSource. Non-zero when the file is a valid "bim" image; cx and cy become its size.
    int Build(void* data) override;
    void Release() override;
    int Paint(IImageDataBuffer* surface, int x, int y, int sx, int sy, int w, int h, PAINT_TYPE type,
              const IRect* clip) override;
    int Paint(IImageDataBuffer* surface, int x, int y, PAINT_TYPE type, const IRect* clip) override;
    int PaintNoClip(IImageDataBuffer* surface, int x, int y, PAINT_TYPE type) override;

    // Drawing into the image itself is not offered (the pixels are the caller's file bytes): these return 0.
    virtual void* Prepare(IRect* rect);
    virtual int Unprepare();
    virtual int Fill(int x, int y, int w, int h, int colour);
    virtual int Fill(int colour);
    virtual int FillWithAlpha(int x, int y, int w, int h, int colour, int alpha);
    virtual int Ellipse(int x, int y, int w, int h, int colour);
    virtual int Rectangle(int x, int y, int w, int h, int colour, int width, const IRect* clip);
    virtual int Line(int x0, int y0, int x1, int y1, int colour, const IRect* clip);

    bool IsBuilt() const { return m_pPixels != nullptr; }
    // The image pixel (x, y) as 0xAARRGGBB; 0 outside the image or before Build.
    uint32_t GetPixel(int px, int py) const;

private:
    const uint8_t* m_pPixels = nullptr;
};

// Checks a "bim" file: true with its size when valid.
DUNMERE_API bool ParseBim(const void* data, size_t length, int& width, int& height);
// Makes a "bim" file from BGRA8888 pixels (rows top first, no padding).
DUNMERE_API std::vector<uint8_t> MakeBim(int width, int height, const uint8_t* bgra);
