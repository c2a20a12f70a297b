/*
 * Converts through libpng's simplified API, with both directions in BGRA, so the pixel bytes need
 * no reordering. MakeBim supplies the header on reading, and ParseBim checks it before writing.
 */
#include "dunmere/bim_png.h"

#include <png.h>

#include <cstring>

#include "dunmere/dunmere.h"

bool PngFileToBim(const std::string& pngPath, std::vector<uint8_t>& out) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, pngPath.c_str())) {
        return false;
    }
    // Set before PNG_IMAGE_SIZE, which works out the buffer size from the format.
    image.format = PNG_FORMAT_BGRA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    out = MakeBim(int(image.width), int(image.height), pixels.data());
    return true;
}

bool BimToPngFile(const std::vector<uint8_t>& bim, const std::string& pngPath) {
    int width = 0, height = 0;
    // Success also guarantees width × height × 4 bytes after the 16-byte header, which the write
    // below relies on.
    if (!ParseBim(bim.data(), bim.size(), width, height)) {
        return false;
    }
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(width);
    image.height = png_uint_32(height);
    image.format = PNG_FORMAT_BGRA;
    return png_image_write_to_file(&image, pngPath.c_str(), 0, bim.data() + 16, 0, nullptr) != 0;
}
