// Generated test maps: a grid of square walkable cells with some cells left out as obstacles.
#pragma once

#include <random>
#include <string>
#include <vector>

#include "map_builder.h"

struct GridMap {
    int cols = 0, rows = 0;
    float size = 64;
    std::vector<int> sectorOf;  // per cell (row-major), -1 for an obstacle
    CMapBuilder builder;

    bool Walkable(int c, int r) const {
        return c >= 0 && r >= 0 && c < cols && r < rows && sectorOf[size_t(r * cols + c)] >= 0;
    }
    // A vertex of the grid is open when all four cells around it are walkable.
    bool OpenVertex(float x, float y) const {
        const int c = int(x / size + 0.5f), r = int(y / size + 0.5f);
        return Walkable(c - 1, r - 1) && Walkable(c, r - 1) && Walkable(c - 1, r) && Walkable(c, r);
    }
    float CentreX(int c) const { return (float(c) + 0.5f) * size; }
    float CentreY(int r) const { return (float(r) + 0.5f) * size; }
};

// cols × rows cells of the given size; `blocked` lists obstacle cells (c, r).
inline GridMap MakeGrid(int cols, int rows, float size, const std::vector<std::pair<int, int>>& blocked) {
    GridMap g;
    g.cols = cols, g.rows = rows, g.size = size;
    g.sectorOf.assign(size_t(cols * rows), 0);
    for (auto [c, r] : blocked) g.sectorOf[size_t(r * cols + c)] = -1;
    int next = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            int& s = g.sectorOf[size_t(r * cols + c)];
            if (s < 0) continue;
            s = next++;
            g.builder.Box(float(c) * size, float(r) * size, float(c + 1) * size, float(r + 1) * size);
        }
    return g;
}

// A grid with a share of random obstacles.
inline GridMap RandomGrid(std::mt19937& rng, int cols, int rows, float size, double obstacleShare) {
    std::vector<std::pair<int, int>> blocked;
    std::bernoulli_distribution obstacle(obstacleShare);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (obstacle(rng)) blocked.emplace_back(c, r);
    return MakeGrid(cols, rows, size, blocked);
}

// The map as a sector source file (text): one vertex per builder vertex, each sector's loop as its own lines.
inline std::string SourceText(const CMapBuilder& b) {
    std::string vertices, lines, sectors;
    int lineCount = 0;
    for (const Vector& v : b.Vertices()) vertices += std::to_string(v.x) + " " + std::to_string(v.y) + " 0\n";
    for (const CMapBuilder::Polygon& p : b.Polygons()) {
        sectors += std::to_string(p.type) + " " + std::to_string(p.vertices.size()) + ",";
        for (size_t k = 0; k < p.vertices.size(); ++k) {
            lines += std::to_string(p.vertices[k]) + " " + std::to_string(p.vertices[(k + 1) % p.vertices.size()]) + "\n";
            sectors += " " + std::to_string(lineCount++);
        }
        sectors += "\n";
    }
    return std::to_string(b.Vertices().size()) + " " + std::to_string(lineCount) + " " +
           std::to_string(b.Polygons().size()) + "\n" + vertices + lines + sectors + "0\n0\n0\n";
}
