/*
 * Collects corners and polygons as plain index lists, then turns them into the linked arrays of a
 * map. Corners go through a lookup by position first, so sectors naming equal coordinates get the
 * same vertex index, and that equality is what later pairs their edges. Building makes one pass
 * over the polygons: each takes a consecutive run of lines, and two neighbours are linked when the
 * second line of their common edge turns up. The collected data stays unchanged, so one builder
 * can fill several maps.
 */
#include "map_builder.h"

#include <map>
#include <utility>

#include "route_internal.h"

using namespace route;

int CMapBuilder::Vertex(float x, float y) {
    // The match is exact, without a tolerance: corners that differ in the last bit of a float stay
    // two vertices, and their sectors do not become neighbours.
    auto [it, added] = m_ByPosition.try_emplace({x, y}, int(m_Vertices.size()));
    if (added) m_Vertices.emplace_back(x, y, 0.0f);
    return it->second;
}

int CMapBuilder::Sector(const std::vector<int>& ccw, int type, float height, int flags) {
    Polygon p;
    p.vertices = ccw;
    p.type = type;
    p.flags = flags;
    p.fC = height;
    m_Polygons.push_back(p);
    return int(m_Polygons.size() - 1);
}

int CMapBuilder::Box(float x0, float y0, float x1, float y1, int type, float height, int flags) {
    return Sector({Vertex(x0, y0), Vertex(x1, y0), Vertex(x1, y1), Vertex(x0, y1)}, type, height, flags);
}

void CMapBuilder::Plane(int sector, float fC, float fA, float fB, bool inclined) {
    Polygon& p = m_Polygons[size_t(sector)];
    p.fC = fC, p.fA = fA, p.fB = fB, p.inclined = inclined;
}

void CMapBuilder::Build(CHouse_info& map) const {
    map.free_sectordata();
    int lineCount = 0;
    for (const Polygon& p : m_Polygons) lineCount += int(p.vertices.size());
    map.m_nVertexCount = int(m_Vertices.size());
    map.m_nLineCount = lineCount;
    map.m_nSectorCount = int(m_Polygons.size());
    map.m_pVertices = AllocArray<Vector>(m_Vertices.size());
    map.m_pLines = AllocArray<line_s>(size_t(lineCount));
    map.m_pSectors = AllocArray<sector_s>(m_Polygons.size());
    for (size_t i = 0; i < m_Vertices.size(); ++i) map.m_pVertices[i] = m_Vertices[i];

    std::map<std::pair<int, int>, int> byEdge;  // (start, end) → line of a type-1/2 sector
    int next = 0;
    for (size_t si = 0; si < m_Polygons.size(); ++si) {
        const Polygon& p = m_Polygons[si];
        sector_s& s = map.m_pSectors[si];
        s.pFirstLine = p.vertices.empty() ? nullptr : &map.m_pLines[next];
        s.nLines = int(p.vertices.size());
        s.fC = p.fC, s.fA = p.fA, s.fB = p.fB;
        s.nIndex = int(si);
        s.nNumber = int(si) + 1;
        s.nType = p.type;
        s.nFlags = p.flags | (p.type == SECTORKIND_WALK ? SECTOR_WALK : 0);
        s.bInclined = p.inclined ? 1 : 0;
        s.bFlat = p.inclined ? 0 : 1;
        float sx = 0, sy = 0;
        for (size_t k = 0; k < p.vertices.size(); ++k) {
            const int a = p.vertices[k], b = p.vertices[(k + 1) % p.vertices.size()];
            line_s& l = map.m_pLines[next];
            l.nV1 = a, l.nV2 = b;
            l.pV1 = &map.m_pVertices[a];
            l.pV2 = &map.m_pVertices[b];
            l.fDx = l.pV2->x - l.pV1->x;
            l.fDy = l.pV2->y - l.pV1->y;
            l.pSector = &s;
            sx += l.pV1->x, sy += l.pV1->y;
            if (p.type == SECTORKIND_WALK || p.type == SECTORKIND_SOLID) {
                auto other = byEdge.find({b, a});
                // If an earlier box holds the edge 1→2 and this line runs 2→1, the lookup of (1,
                // 2) finds it. A line that already has a partner is left alone, so an edge never
                // links more than two lines.
                if (other != byEdge.end() && !map.m_pLines[other->second].bShared) {
                    line_s& q = map.m_pLines[other->second];
                    l.pPartner = &q, q.pPartner = &l;
                    l.pOtherSector = q.pSector, q.pOtherSector = &s;
                    l.bShared = q.bShared = 1;
                } else {
                    byEdge[{a, b}] = next;
                }
            }
            ++next;
        }
        if (!p.vertices.empty()) {
            s.fCenterX = sx / float(p.vertices.size());
            s.fCenterY = sy / float(p.vertices.size());
        }
    }
    // Registration reads the sector array and its count, so both must be set by now.
    RegisterMap(&map);
    map.create_sectorgroup();
    map.CreateValidPosofAllCells();
}
