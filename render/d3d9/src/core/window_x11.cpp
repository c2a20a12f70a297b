// Windows on an X11 display: the window image is put into the window with XPutImage after each present.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>
#include <vector>

#include "core/window.h"

namespace d3d9layer {

namespace {

// Shows window images on an X11 display. Creating a window opens a display connection for it,
// checks the depth, maps the window and attaches a surface to a new handle. From then on the
// surface owns the connection and the window. Each Show packs the image into 32-bit words and
// sends them to the server.
class CX11Surface final : public IWindowSurface {
public:
    CX11Surface(Display* display, Window window) : m_Display(display), m_Window(window) {
        m_Gc = XCreateGC(display, window, 0, nullptr);
    }
    ~CX11Surface() override {
        // The context and the window are freed through the connection, so it has to close last.
        XFreeGC(m_Display, m_Gc);
        XDestroyWindow(m_Display, m_Window);
        XCloseDisplay(m_Display);
    }

    void ClientSize(int& width, int& height) override {
        Window root;
        int x, y;
        unsigned w, h, border, depth;
        // If the query fails, both values stay as the caller set them, so the present size stands.
        if (XGetGeometry(m_Display, m_Window, &root, &x, &y, &w, &h, &border, &depth)) {
            width = int(w);
            height = int(h);
        }
    }

    void Show(const WindowImage& image) override {
        if (image.width <= 0 || image.height <= 0) {
            return;
        }
        // 24-bit TrueColor with the usual masks: 0x00RRGGBB words.
        m_Pixels.resize(size_t(image.width) * image.height);
        for (size_t i = 0; i < m_Pixels.size(); ++i) {
            const uint8_t* p = &image.pixels[i * 4];
            // Bytes 0x12, 0x34, 0x56 become 0x00123456; the fourth byte is dropped.
            m_Pixels[i] = uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
        }
        XImage* ximage = XCreateImage(m_Display, DefaultVisual(m_Display, DefaultScreen(m_Display)), 24, ZPixmap, 0,
                                      reinterpret_cast<char*>(m_Pixels.data()), unsigned(image.width),
                                      unsigned(image.height), 32, image.width * 4);
        if (!ximage) {
            return;
        }
        XPutImage(m_Display, m_Window, m_Gc, ximage, 0, 0, 0, 0, unsigned(image.width), unsigned(image.height));
        // XDestroyImage would otherwise free the vector's buffer.
        ximage->data = nullptr;  // the pixels are ours
        XDestroyImage(ximage);
        XFlush(m_Display);
    }

private:
    Display* m_Display;
    Window m_Window;
    GC m_Gc;
    std::vector<uint32_t> m_Pixels;
};

}  // namespace

HWND CreateX11Window(int width, int height, const char* title, std::string* error) {
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        if (error) {
            *error = "cannot open the X11 display";
        }
        return nullptr;
    }
    const int screen = DefaultScreen(display);
    // Show builds 24-bit images, and XPutImage needs the depth of the window to match.
    if (DefaultDepth(display, screen) != 24) {
        XCloseDisplay(display);
        if (error) {
            *error = "the X11 display is not 24-bit TrueColor";
        }
        return nullptr;
    }
    const Window window =
        XCreateSimpleWindow(display, RootWindow(display, screen), 0, 0, unsigned(width), unsigned(height), 0,
                            BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window, title ? title : "Oribane");
    XMapWindow(display, window);
    XSync(display, False);
    HWND handle = CreateWindow(width, height);
    // The surface now closes the display, when the handle is destroyed.
    handle->surface = std::make_unique<CX11Surface>(display, window);
    return handle;
}

}  // namespace d3d9layer
