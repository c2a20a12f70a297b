// Window objects of the layer.
#include "core/window.h"

#include <algorithm>

namespace d3d9layer {

namespace {
// Keeps a four-byte-per-pixel image for each window, sized to the client area, and passes it to
// the window's surface to be shown. Size changes go through one helper that raises negative sizes
// to 0 and clears the pixels. Asking for the client rectangle first takes the size from an
// attached surface, so that call can replace the image.
void Resize(WindowImage& image, int width, int height) {
    image.width = std::max(0, width);
    image.height = std::max(0, height);
    image.pixels.assign(size_t(image.width) * size_t(image.height) * 4, 0);
}
}  // namespace

HWND CreateWindow(int width, int height) {
    auto* window = new LayerWindow;
    Resize(window->image, width, height);
    return window;
}

void DestroyWindow(HWND window) {
    // Also destroys the surface, which the window owns.
    delete window;
}

void SetWindowClientSize(HWND window, int width, int height) {
    if (window) {
        Resize(window->image, width, height);
    }
}

bool GetClientRect(HWND window, RECT* rect) {
    if (!window || !rect) {
        return false;
    }
    if (window->surface) {
        int width = window->image.width, height = window->image.height;
        window->surface->ClientSize(width, height);
        // Resize zeroes the pixels, so an unchanged size must skip it to keep the picture.
        if (width != window->image.width || height != window->image.height) {
            Resize(window->image, width, height);
        }
    }
    *rect = RECT{0, 0, window->image.width, window->image.height};
    return true;
}

const WindowImage& GetWindowImage(HWND window) {
    return window->image;
}
WindowImage& MutableWindowImage(HWND window) {
    return window->image;
}

void ShowWindowImage(HWND window) {
    if (window && window->surface) {
        window->surface->Show(window->image);
    }
}

}  // namespace d3d9layer
