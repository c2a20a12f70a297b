// The reference for route lengths: the exact shortest path (the geodesic) between two points inside the union of the
// admissible sectors, from GEOS (the region, its boundary vertices, which segments it covers) and Boost.Graph
// (Dijkstra over the visibility graph). Test and benchmark code only.
#pragma once

#include <geos_c.h>

#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "route/house_info.h"

class CGeodesicOracle {
public:
    // The region: every sector of the map that `admit` accepts.
    template <class Admit>
    CGeodesicOracle(CHouse_info& map, Admit admit) : m_Geos(GEOS_init_r()) {
        std::vector<GEOSGeometry*> parts;
        for (int i = 0; i < map.m_nSectorCount; ++i) {
            const sector_s& s = map.m_pSectors[i];
            if (!admit(s) || s.nLines < 3) continue;
            GEOSCoordSequence* seq = GEOSCoordSeq_create_r(m_Geos, unsigned(s.nLines + 1), 2);
            for (int k = 0; k <= s.nLines; ++k) {
                const Vector& v = *s.pFirstLine[k % s.nLines].pV1;
                GEOSCoordSeq_setXY_r(m_Geos, seq, unsigned(k), v.x, v.y);
            }
            parts.push_back(GEOSGeom_createPolygon_r(m_Geos, GEOSGeom_createLinearRing_r(m_Geos, seq), nullptr, 0));
        }
        GEOSGeometry* collection =
            GEOSGeom_createCollection_r(m_Geos, GEOS_GEOMETRYCOLLECTION, parts.data(), unsigned(parts.size()));
        m_pRegion = GEOSUnaryUnion_r(m_Geos, collection);
        GEOSGeom_destroy_r(m_Geos, collection);
        // A hair wider, so that segments along the boundary count as covered.
        m_pWide = GEOSBuffer_r(m_Geos, m_pRegion, 1e-3, 2);
        m_pPrepared = GEOSPrepare_r(m_Geos, m_pWide);
        CollectVertices(m_pRegion);
    }
    ~CGeodesicOracle() {
        GEOSPreparedGeom_destroy_r(m_Geos, m_pPrepared);
        GEOSGeom_destroy_r(m_Geos, m_pWide);
        GEOSGeom_destroy_r(m_Geos, m_pRegion);
        GEOS_finish_r(m_Geos);
    }
    CGeodesicOracle(const CGeodesicOracle&) = delete;
    CGeodesicOracle& operator=(const CGeodesicOracle&) = delete;

    // Whether the region covers the segment.
    bool Covers(double ax, double ay, double bx, double by) const {
        GEOSCoordSequence* seq = GEOSCoordSeq_create_r(m_Geos, 2, 2);
        GEOSCoordSeq_setXY_r(m_Geos, seq, 0, ax, ay);
        GEOSCoordSeq_setXY_r(m_Geos, seq, 1, bx, by);
        GEOSGeometry* line = GEOSGeom_createLineString_r(m_Geos, seq);
        const bool covered = GEOSPreparedCovers_r(m_Geos, m_pPrepared, line) == 1;
        GEOSGeom_destroy_r(m_Geos, line);
        return covered;
    }

    // The geodesic length from a to b, infinity when b cannot be reached.
    double Distance(double ax, double ay, double bx, double by) const {
        std::vector<std::pair<double, double>> nodes = m_Vertices;
        nodes.emplace_back(ax, ay);
        nodes.emplace_back(bx, by);
        const size_t n = nodes.size(), s = n - 2, t = n - 1;
        using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                            boost::property<boost::edge_weight_t, double>>;
        Graph graph(n);
        for (size_t i = 0; i < n; ++i)
            for (size_t j = i + 1; j < n; ++j) {
                // Boundary vertices see each other only through the region; the two points are added likewise.
                if (Covers(nodes[i].first, nodes[i].second, nodes[j].first, nodes[j].second))
                    boost::add_edge(i, j, std::hypot(nodes[i].first - nodes[j].first, nodes[i].second - nodes[j].second),
                                    graph);
            }
        std::vector<double> dist(n);
        boost::dijkstra_shortest_paths(graph, s, boost::distance_map(dist.data()));
        return dist[t] >= std::numeric_limits<double>::max() / 2 ? std::numeric_limits<double>::infinity() : dist[t];
    }

private:
    void CollectRing(const GEOSGeometry* ring) {
        const GEOSCoordSequence* seq = GEOSGeom_getCoordSeq_r(m_Geos, ring);
        unsigned n = 0;
        GEOSCoordSeq_getSize_r(m_Geos, seq, &n);
        for (unsigned i = 0; i + 1 < n; ++i) {
            double x, y;
            GEOSCoordSeq_getXY_r(m_Geos, seq, i, &x, &y);
            m_Vertices.emplace_back(x, y);
        }
    }
    void CollectVertices(const GEOSGeometry* g) {
        const int type = GEOSGeomTypeId_r(m_Geos, g);
        if (type == GEOS_POLYGON) {
            CollectRing(GEOSGetExteriorRing_r(m_Geos, g));
            for (int i = 0; i < GEOSGetNumInteriorRings_r(m_Geos, g); ++i)
                CollectRing(GEOSGetInteriorRingN_r(m_Geos, g, i));
        } else {
            for (int i = 0; i < GEOSGetNumGeometries_r(m_Geos, g); ++i) CollectVertices(GEOSGetGeometryN_r(m_Geos, g, i));
        }
    }

    GEOSContextHandle_t m_Geos;
    GEOSGeometry* m_pRegion = nullptr;
    GEOSGeometry* m_pWide = nullptr;
    const GEOSPreparedGeometry* m_pPrepared = nullptr;
    std::vector<std::pair<double, double>> m_Vertices;
};
