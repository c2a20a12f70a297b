// Pictures of the skin: BMP files decoded into cairo image surfaces, the resource look-up by id or name, and the
// window region built from a mask picture.
//
// Surfaces are CAIRO_FORMAT_RGB24, owned by the caller (cairo_surface_destroy). Thread-safe (no shared state).
#pragma once

#include <cairo.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Decodes an uncompressed Windows BMP (1, 4, 8 bits with a palette, 24 or 32 bits; bottom-up or top-down). Returns
// null for anything else, a truncated file or a size above 16384 x 16384.
cairo_surface_t* DecodeBmp(const unsigned char* data, size_t size);

// The embedded picture of that id or name ("150", "STARTGAMEU"), decoded; null when there is none.
cairo_surface_t* LoadBitmapResource(const std::string& name);

// One rectangle of a region: [x0, x1) x [y0, y1).
struct RegionRect {
    int x0, y0, x1, y1;
    bool operator==(const RegionRect&) const = default;
};

// The window region of a mask: for each row from the top, the runs of pixels that are not the key colour
// (0x00BBGGRR), each a rectangle one row high, left to right. Empty when the picture is null.
std::vector<RegionRect> RegionFromSurface(cairo_surface_t* mask, uint32_t keyColour);

// CreateRegionFromBitmap: the region of the embedded picture of that name; empty when the picture is missing.
std::vector<RegionRect> CreateRegionFromBitmap(const std::string& name, uint32_t keyColour);
