// The layer's window objects: a client size and the image that Present writes.
#pragma once

#include <memory>

#include "d3d9layer/d3d9layer_control.h"

namespace d3d9layer {

// A window on a display that shows the window image (X11, window_x11.cpp).
class IWindowSurface {
public:
    virtual ~IWindowSurface() = default;
    // The client size now (the person may have resized the window).
    virtual void ClientSize(int& width, int& height) = 0;
    // Shows the image.
    virtual void Show(const WindowImage& image) = 0;
};

}  // namespace d3d9layer

struct LayerWindow {
    d3d9layer::WindowImage image;
    std::unique_ptr<d3d9layer::IWindowSurface> surface;  // nullptr for a headless window
};
