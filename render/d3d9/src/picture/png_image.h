// Frames as PNG files (libpng), and the comparison of two frames with a tolerance, for picture tests and for a
// person looking at what the layer drew.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace d3d9layer {

struct CImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;  // R, G, B, A per pixel, rows top first
};

// Writes an 8-bit RGBA PNG. False with a message when the file cannot be written.
bool WritePNG(const std::string& path, const CImage& image, std::string* error);
// Reads a PNG of any colour type and depth as 8-bit RGBA. False with a message for a missing or malformed file.
bool ReadPNG(const std::string& path, CImage& image, std::string* error);

struct CImageDifference {
    bool sameSize = false;
    int differing = 0;  // pixels with a channel off by more than the tolerance
    int largest = 0;    // the largest channel difference
};
CImageDifference CompareImages(const CImage& a, const CImage& b, int tolerance);

}  // namespace d3d9layer
