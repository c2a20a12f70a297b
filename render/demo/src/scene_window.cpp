/*
 * Forwards each call to the layer, carrying its window as a void* and casting back to HWND, so
 * callers need none of the layer's types. Image copies the pixels, so a frame stays unchanged by
 * later presents.
 */
#include "scene_window.h"

#include "d3d9layer/d3d9layer_control.h"

namespace scenewindow {

void* Create(int width, int height) { return d3d9layer::CreateWindow(width, height); }

void Destroy(void* window) { d3d9layer::DestroyWindow(static_cast<HWND>(window)); }

void Image(void* window, int* width, int* height, std::vector<uint8_t>* rgba) {
    const d3d9layer::WindowImage& image = d3d9layer::GetWindowImage(static_cast<HWND>(window));
    *width = image.width;
    *height = image.height;
    *rgba = image.pixels;
}

bool SavePng(void* window, const std::string& path, std::string* error) {
    return d3d9layer::SaveWindowImage(static_cast<HWND>(window), path.c_str(), error);
}

}  // namespace scenewindow
