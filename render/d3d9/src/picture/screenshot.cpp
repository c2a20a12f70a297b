// Screenshots: the window image as a PNG file.
#include "core/window.h"
#include "picture/png_image.h"

namespace d3d9layer {

bool SaveWindowImage(HWND window, const char* path, std::string* error) {
    if (!window || !path) {
        if (error) {
            *error = "no window or no path";
        }
        return false;
    }
    const WindowImage& w = GetWindowImage(window);
    CImage image;
    image.width = w.width;
    image.height = w.height;
    image.rgba = w.pixels;
    return WritePNG(path, image, error);
}

}  // namespace d3d9layer
