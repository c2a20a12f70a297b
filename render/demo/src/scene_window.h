// The headless layer window the sample scene draws into, kept apart from the renderer's headers (the layer's RECT
// and the platform's RECT are two types of one name).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace scenewindow {

// A window of the D3D9-shaped layer with a client area of width × height (the handle the studio engine takes).
void* Create(int width, int height);
void Destroy(void* window);
// What Present last showed: R, G, B, A per pixel, rows top first.
void Image(void* window, int* width, int* height, std::vector<uint8_t>* rgba);
bool SavePng(void* window, const std::string& path, std::string* error);

}  // namespace scenewindow
