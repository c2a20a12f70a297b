// PNG files through libpng.
#include "picture/png_image.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace d3d9layer {

namespace {

// Moves CImage pixels to and from PNG files through libpng and measures how far two images differ.
// Both file functions follow one pattern: open the file, create the libpng structs, set the setjmp
// point, then do the transfer. FilePtr closes the file on return, while the libpng structs are
// destroyed by hand on each way out.
struct CFileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using FilePtr = std::unique_ptr<FILE, CFileCloser>;

bool Fail(std::string* error, const std::string& what) {
    if (error) {
        *error = what;
    }
    return false;
}

}  // namespace

bool WritePNG(const std::string& path, const CImage& image, std::string* error) {
    // Checked before the file is opened, so a bad image does not truncate an existing file. The
    // exact size match also keeps the row pointers below inside the buffer.
    if (image.width <= 0 || image.height <= 0 || image.rgba.size() != size_t(image.width) * image.height * 4) {
        return Fail(error, "no image to write");
    }
    FilePtr file(std::fopen(path.c_str(), "wb"));
    if (!file) {
        return Fail(error, "cannot write " + path);
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A null info covers both failed allocations, since info stays null when png is null.
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return Fail(error, "out of memory");
    }
    // libpng reports errors by jumping back here with a non-zero value, so this must come before
    // the first call that can fail.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return Fail(error, "cannot write " + path);
    }
    png_init_io(png, file.get());
    png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (int y = 0; y < image.height; ++y) {
        png_write_row(png, image.rgba.data() + size_t(y) * image.width * 4);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return true;
}

bool ReadPNG(const std::string& path, CImage& image, std::string* error) {
    FilePtr file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        return Fail(error, "cannot read " + path);
    }
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_read_struct(&png, nullptr, nullptr);
        return Fail(error, "out of memory");
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Fail(error, path + " is not a readable PNG");
    }
    png_init_io(png, file.get());
    png_read_info(png, info);
    // These four steps bring other layouts to 8-bit RGBA: palette, low-bit grey and transparency
    // chunks are expanded, 16-bit channels cut to 8, grey spread to RGB, and opaque alpha added
    // where none exists.
    png_set_expand(png);
    png_set_strip_16(png);
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // Makes the row size asked for below reflect the transformations above.
    png_read_update_info(png, info);
    const png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
    // The row size check confirms four bytes a pixel; the size limit keeps width * 4 at 65536 or
    // less.
    if (width == 0 || height == 0 || width > 16384 || height > 16384 || png_get_rowbytes(png, info) != width * 4) {
        png_destroy_read_struct(&png, &info, nullptr);
        return Fail(error, path + ": unsupported size or layout");
    }
    CImage result;
    result.width = int(width);
    result.height = int(height);
    result.rgba.resize(size_t(width) * height * 4);
    std::vector<png_bytep> rows(height);
    for (png_uint_32 y = 0; y < height; ++y) {
        rows[y] = result.rgba.data() + size_t(y) * width * 4;
    }
    png_read_image(png, rows.data());
    png_read_end(png, nullptr);
    png_destroy_read_struct(&png, &info, nullptr);
    // The caller's image is replaced only after the whole file has been read.
    image = std::move(result);
    return true;
}

// With different sizes both counts stay 0, so callers must test sameSize first.
CImageDifference CompareImages(const CImage& a, const CImage& b, int tolerance) {
    CImageDifference d;
    d.sameSize = a.width == b.width && a.height == b.height && a.rgba.size() == b.rgba.size();
    if (!d.sameSize) {
        return d;
    }
    for (size_t i = 0; i < a.rgba.size(); i += 4) {
        int worst = 0;
        for (int c = 0; c < 4; ++c) {
            worst = std::max(worst, std::abs(int(a.rgba[i + c]) - int(b.rgba[i + c])));
        }
        d.largest = std::max(d.largest, worst);
        // A pixel counts once, by its worst channel: with tolerance 2, a difference of 2 passes
        // and 3 counts. The largest difference ignores the tolerance.
        d.differing += worst > tolerance ? 1 : 0;
    }
    return d;
}

}  // namespace d3d9layer
