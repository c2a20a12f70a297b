// CMapBuilder: builds a walk map in memory from convex polygons, as the conversion would leave it, for tests,
// benchmarks and the demo. Not part of the library's exported face.
//
// Vertices with equal coordinates are shared; two sectors whose polygons run over the same edge in opposite
// directions become neighbours through that edge. Polygons are given counter-clockwise.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "route/house_info.h"

class CMapBuilder {
public:
    struct Polygon {
        std::vector<int> vertices;  // counter-clockwise vertex indices
        int type = SECTORKIND_WALK;
        int flags = 0;
        float fC = 0.0f, fA = 0.0f, fB = 0.0f;
        bool inclined = false;
    };

    // The index of the vertex at (x, y), added when new.
    int Vertex(float x, float y);
    // Adds a sector; returns its index.
    int Sector(const std::vector<int>& ccwVertices, int type = SECTORKIND_WALK, float height = 0.0f, int flags = 0);
    // An axis-aligned rectangle sector (counter-clockwise from its lower-left corner).
    int Box(float x0, float y0, float x1, float y1, int type = SECTORKIND_WALK, float height = 0.0f, int flags = 0);
    // The last sector's floor plane (fC + fA·x + fB·y) and incline mark.
    void Plane(int sector, float fC, float fA, float fB, bool inclined);

    // Replaces the map's data (after Init) with the built map: arrays, partners, centres, the cell grid with its
    // standing positions. The cells keep their separate lists, as after the conversion's grid steps.
    void Build(CHouse_info& map) const;

    const std::vector<Polygon>& Polygons() const { return m_Polygons; }
    const std::vector<Vector>& Vertices() const { return m_Vertices; }

private:
    std::vector<Vector> m_Vertices;
    std::map<std::pair<float, float>, int> m_ByPosition;
    std::vector<Polygon> m_Polygons;
};
