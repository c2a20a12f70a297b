// BMP decoding, the embedded resources and the region of a mask picture.
#include "skin_bitmap.h"

#include <cstring>

#include "skin_resources.h"

namespace {

// Turns BMP bytes into cairo pictures and turns a mask picture into row-high rectangles. A name is
// looked up in the embedded table, its bytes are decoded into a new RGB24 surface, and the region
// code scans that surface for pixels that differ from the key colour. Failures travel as a null
// surface, which the region code accepts and answers with an empty list. The two readers here
// assemble little-endian values byte by byte, so fields may lie at unaligned addresses.
uint32_t U32(const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }
uint16_t U16(const unsigned char* p) { return uint16_t(p[0] | (p[1] << 8)); }

}  // namespace

cairo_surface_t* DecodeBmp(const unsigned char* data, size_t size) {
    // 54 is the 14-byte file header plus the smallest accepted info header of 40 bytes, so the
    // fixed-offset reads below, the last ending at byte 50, stay inside the data.
    if (!data || size < 54 || data[0] != 'B' || data[1] != 'M') return nullptr;
    const uint32_t offset = U32(data + 10);
    const uint32_t infoSize = U32(data + 14);
    if (infoSize < 40 || 14 + uint64_t(infoSize) > size) return nullptr;
    const int32_t width = int32_t(U32(data + 18));
    int32_t height = int32_t(U32(data + 22));
    const uint16_t bits = U16(data + 28);
    const uint32_t compression = U32(data + 30);
    uint32_t colours = U32(data + 46);
    const bool topDown = height < 0;
    if (topDown) height = -height;
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384 || compression != 0) return nullptr;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return nullptr;
    const unsigned char* palette = data + 14 + infoSize;
    if (bits <= 8) {
        // A count of zero means a full palette, and a larger count than the pixel depth can
        // address is cut to it: 4 bits give at most 16 entries. The bounds check below relies on
        // this.
        if (colours == 0 || colours > (1u << bits)) colours = 1u << bits;
        if (palette + size_t(colours) * 4 > data + size) return nullptr;
    }
    // Rows are padded to whole 32-bit words: 5 pixels at 24 bits are 120 bits, which round up to 4
    // words or 16 bytes.
    const uint64_t stride = ((uint64_t(width) * bits + 31) / 32) * 4;
    // The offset is tested first, because size - offset would wrap round if the offset were
    // larger.
    if (offset > size || stride * uint64_t(height) > size - offset) return nullptr;

    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(surface);
        return nullptr;
    }
    cairo_surface_flush(surface);
    unsigned char* out = cairo_image_surface_get_data(surface);
    const int outStride = cairo_image_surface_get_stride(surface);
    for (int y = 0; y < height; ++y) {
        // Bottom-up files store the last row first, so output row 0 then comes from stored row
        // height - 1.
        const unsigned char* row = data + offset + stride * uint64_t(topDown ? y : height - 1 - y);
        uint32_t* dst = reinterpret_cast<uint32_t*>(out + size_t(y) * outStride);
        for (int x = 0; x < width; ++x) {
            uint32_t b, g, r;
            if (bits >= 24) {
                const unsigned char* p = row + size_t(x) * (bits / 8);
                b = p[0], g = p[1], r = p[2];
            } else {
                const unsigned bitPos = unsigned(x) * bits;
                // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 gives bitPos 8 and
                // a shift of 4, the high half of byte 1; x = 3 gives bitPos 12 and a shift of 0,
                // the low half.
                const unsigned index = (row[bitPos / 8] >> (8 - bits - bitPos % 8)) & ((1u << bits) - 1);
                if (index >= colours) {
                    b = g = r = 0;
                } else {
                    b = palette[index * 4], g = palette[index * 4 + 1], r = palette[index * 4 + 2];
                }
            }
            dst[x] = (r << 16) | (g << 8) | b;
        }
    }
    // Cairo must be told that the pixels were written directly, or it may go on using cached
    // contents.
    cairo_surface_mark_dirty(surface);
    return surface;
}

// Names are compared exactly and the first match wins. Each call decodes afresh, so the caller
// owns a separate surface every time; null can also mean that the entry did not decode.
cairo_surface_t* LoadBitmapResource(const std::string& name) {
    for (size_t i = 0; i < kSkinResourceCount; ++i) {
        if (name == kSkinResources[i].name) return DecodeBmp(kSkinResources[i].data, kSkinResources[i].size);
    }
    return nullptr;
}

std::vector<RegionRect> RegionFromSurface(cairo_surface_t* mask, uint32_t keyColour) {
    std::vector<RegionRect> rects;
    if (!mask || cairo_surface_get_type(mask) != CAIRO_SURFACE_TYPE_IMAGE) return rects;
    cairo_surface_flush(mask);
    const int width = cairo_image_surface_get_width(mask);
    const int height = cairo_image_surface_get_height(mask);
    const int stride = cairo_image_surface_get_stride(mask);
    const unsigned char* data = cairo_image_surface_get_data(mask);
    // The key is a COLORREF (0x00BBGGRR); the surface holds 0x00RRGGBB.
    const uint32_t key = ((keyColour & 0xFF) << 16) | (keyColour & 0xFF00) | ((keyColour >> 16) & 0xFF);
    for (int y = 0; y < height; ++y) {
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + size_t(y) * stride);
        int x = 0;
        while (x < width) {
            // A run ends at a key pixel or at the row's end. With width 6 and key pixels at 0 and
            // 3, the first pass is empty and adds nothing, then [1, 3) and [4, 6) are added.
            const int x0 = x;
            while (x < width && (row[x] & 0xFFFFFF) != key) ++x;
            if (x > x0) rects.push_back({x0, y, x, y + 1});
            ++x;  // the key pixel
        }
    }
    return rects;
}

std::vector<RegionRect> CreateRegionFromBitmap(const std::string& name, uint32_t keyColour) {
    cairo_surface_t* mask = LoadBitmapResource(name);
    std::vector<RegionRect> rects = RegionFromSurface(mask, keyColour);
    if (mask) cairo_surface_destroy(mask);
    return rects;
}
