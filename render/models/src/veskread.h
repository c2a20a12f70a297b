// The readers of the vesk text files and the layout of a mesh into a model's arrays. Everything read is checked:
// counts within reason and within what the text can hold, indices inside their lists, span fields within 16 bits,
// numbers decimal and finite. Thread-safe apart from rand() (the raw reader's phases).
#pragma once

#include <array>
#include <vector>

#include "models/veskabi.h"

// The parts of a mesh before they are laid out as a model's arrays.
struct VeskBuild {
    std::vector<VeskVertex> vertices;
    std::vector<float> baseUV;                  // two per vertex
    std::vector<std::array<int, 3>> triangles;  // vertex indices, first vertex the top one
    int firstRow = 0;
    std::vector<std::vector<VeskSpan>> rows;
    int minX = 0, maxX = 0, minY = 0, maxY = 0;  // extent of the screen positions
};

// Lays the parts out in h (freeing what it held): one block of vertices, triangles, rows and spans, the stamps and UV
// arrays apart; nMinX and nMaxX from the rows' first and last spans.
void VeskAssemble(const VeskBuild& m, s_veskmodelheader& h);
// The ladder text into parts; false when it does not hold together.
bool VeskParseLadder(const char* text, unsigned length, VeskBuild& m);
// The raw mesh text into screen-space parts (no rows yet): scaled, projected at 35°, truncated to whole numbers,
// faces (a, b, c) as triangles (a, c, b) rotated so that the top vertex comes first, texture coordinates × 256,
// phases rand() % 360. False when it does not hold together or a position leaves the 16-bit range.
bool VeskParseRaw(const char* text, unsigned length, VeskBuild& m);
// Rasterises the triangles whose corners turn the positive way ((y1 − y0)(x2 − x0) − (y2 − y0)(x1 − x0) > 0) into
// spans of height + 1 rows from screen y minY: rows from the ceiling of the top y to the ceiling of the bottom y
// minus 1, pixels from the ceiling of the left edge to the ceiling of the right edge minus 1. Rows grow as needed.
// Returns the spans recorded, or −1 when they would pass the 1,048,576 a ladder file may hold (the rows are then
// incomplete and the mesh is to be refused).
int VeskRasterise(VeskBuild& m, int height, int minY);
// Sorts each row's spans by first x, drops spans whose last x is not above 0 and rows above screen y 0: the rows then
// run from firstRow = max(minY, 0) up to maxY.
void VeskFinishRows(VeskBuild& m);
