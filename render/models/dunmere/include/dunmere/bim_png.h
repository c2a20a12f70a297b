// Converters between PNG files and "bim" images, for tools and tests (libpng; not part of the renderer library).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Reads a PNG file (any colour type) as straight-alpha BGRA8888 and makes a "bim" file of it. False (out untouched)
// when the file cannot be read or is not a PNG.
bool PngFileToBim(const std::string& pngPath, std::vector<uint8_t>& out);
// Writes a "bim" image as an RGBA PNG file. False when bim is not a valid "bim" file or the file cannot be written.
bool BimToPngFile(const std::vector<uint8_t>& bim, const std::string& pngPath);
