// The map conversion: the sector source file becomes a checked, built map, written as the binary sector file.
#include <algorithm>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "engine/ifile.h"
#include "engine/spew.h"
#include "route/house_info.h"
#include "route_internal.h"
#include "sector_source.h"

using namespace route;

namespace {

// The raw records of the running conversion (library-wide: one conversion at a time).
RawSourceMap* g_pRaw = nullptr;

// Releases the raw records on every way out of a conversion.
struct RawScope {
    RawSourceMap records;
    // The pointer leads to a member of this stack object, so the steps that read it
    // (Create_GameSector, create_height, CreateInclineHeight) can run only while the scope lives.
    RawScope() { g_pRaw = &records; }
    ~RawScope() { g_pRaw = nullptr; }
};

bool IsGeometryKind(int type) { return type == SECTORKIND_SOLID || type == SECTORKIND_WALK; }

// Positive when b turns left from a, negative when it turns right, zero when they are parallel:
// (1, 0) and (0, 1) give 1.
float Cross(const line_s& a, const line_s& b) { return a.fDx * b.fDy - a.fDy * b.fDx; }

// Two raw vertices are close: 3-D distance below 1.5, or x-y distance below 1.5 with heights less than 10 apart
// (the first implies the second).
bool Close(const RawVertex& a, const RawVertex& b) {
    const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    if (std::sqrt(dx * dx + dy * dy + dz * dz) < 1.5f) return true;
    return std::sqrt(dx * dx + dy * dy) < 1.5f && std::fabs(dz) < 10.0f;
}

// Greedy merge in index order: each vertex without a target takes every later close vertex without one. The buckets
// of a 1.5-unit grid find the candidates; the result is that of comparing every pair.
void MergeVertices(RawSourceMap& raw) {
    // The cell side equals the merge distance, so two close vertices lie at most one cell apart in
    // each direction: x = 1.4 falls into cell 0 and x = 2.8 into cell 1. Looking at the 3 by 3
    // cells around a vertex is therefore enough.
    auto key = [](float x, float y) {
        return std::make_pair(int64_t(std::floor(double(x) / 1.5)), int64_t(std::floor(double(y) / 1.5)));
    };
    std::map<std::pair<int64_t, int64_t>, std::vector<int>> buckets;
    for (size_t i = 0; i < raw.vertices.size(); ++i) buckets[key(raw.vertices[i].x, raw.vertices[i].y)].push_back(int(i));
    for (size_t i = 0; i < raw.vertices.size(); ++i) {
        RawVertex& v = raw.vertices[i];
        // A vertex already taken takes no others, so merges do not chain: of x = 0, 1 and 2 on one
        // line, the second joins the first, while the third is 2 away from the first and stays on
        // its own.
        if (v.target != -1) continue;
        const auto [bx, by] = key(v.x, v.y);
        for (int64_t dx = -1; dx <= 1; ++dx)
            for (int64_t dy = -1; dy <= 1; ++dy) {
                auto it = buckets.find({bx + dx, by + dy});
                if (it == buckets.end()) continue;
                for (int j : it->second)
                    if (size_t(j) > i && raw.vertices[size_t(j)].target == -1 && Close(v, raw.vertices[size_t(j)]))
                        raw.vertices[size_t(j)].target = int(i);
            }
        v.target = int(i);
    }
    // Only the lines are redirected. Merged vertices keep their place in the array, so the vertex
    // indices stay valid.
    for (RawLine& l : raw.lines) {
        l.v1 = raw.vertices[size_t(l.v1)].target;
        l.v2 = raw.vertices[size_t(l.v2)].target;
    }
}

}  // namespace

void CHouse_info::create_data() {
    // The conversion hands its result over through the written file, so the reading step follows
    // on both paths.
    if (m_bConvert) transfer_rawsector();
    ReadRawSectorFile();
}

bool CHouse_info::transfer_rawsector() {
    RawScope scope;
    RawSourceMap& raw = scope.records;
    {
        CFileStdio file;
        if (!file.Open(m_szSourceFile, "rt", "RES_PATH")) {
            SpewLog("transfer_rawsector: cannot open %s", m_szSourceFile);
            return false;
        }
        std::string error;
        const bool read = ReadSectorSource(file, raw, error);
        file.Close();
        if (!read) {
            SpewLog("transfer_rawsector: %s: %s", m_szSourceFile, error.c_str());
            return false;
        }
    }
    // Raw centres and incline marks, from the unmerged vertices.
    for (RawSector& s : raw.sectors) {
        float zmin = 0, zmax = 0, sx = 0, sy = 0, sz = 0;
        bool first = true;
        for (int li : s.lines) {
            for (int vi : {raw.lines[size_t(li)].v1, raw.lines[size_t(li)].v2}) {
                const RawVertex& v = raw.vertices[size_t(vi)];
                sx += v.x, sy += v.y, sz += v.z;
                zmin = first ? v.z : std::min(zmin, v.z);
                zmax = first ? v.z : std::max(zmax, v.z);
                first = false;
            }
        }
        if (!s.lines.empty()) {
            // Both ends of each line are summed, so a closed outline counts every corner twice:
            // four lines give eight terms.
            const float n2 = 2.0f * float(s.lines.size());
            s.cx = sx / n2, s.cy = sy / n2, s.cz = sz / n2;
        }
        if (s.kind == SECTORKIND_WALK) {
            // Heights from 0 to 2.5 still count as flat, while a spread of exactly 3 is an
            // incline.
            s.flat = zmax - zmin < 3.0f;
            s.inclined = !s.flat;
        }
    }
    // Merging must come after the centres and incline marks. It replaces a vertex by one whose
    // height may differ by almost 10, which could turn a flat sector into an inclined one.
    MergeVertices(raw);

    free_sectordata();
    FreeCellRects();
    Create_GameSector();
    // Chaining swaps only the vertex indices of a line, so it has to be done before the pointers
    // and edge vectors are derived from them below.
    if (const int broken = ensure_first_end()) {
        SpewLog("transfer_rawsector: %s: %d sectors whose lines do not form a closed outline", m_szSourceFile, broken);
        return false;
    }
    for (int i = 0; i < m_nLineCount; ++i) {
        line_s& l = m_pLines[i];
        l.pV1 = &m_pVertices[l.nV1];
        l.pV2 = &m_pVertices[l.nV2];
        l.fDx = l.pV2->x - l.pV1->x;
        l.fDy = l.pV2->y - l.pV1->y;
    }
    for (int i = 0; i < m_nSectorCount; ++i) {
        sector_s& s = m_pSectors[i];
        float sx = 0, sy = 0;
        // In a closed chain each corner is the start of exactly one line, so summing the starts
        // counts it once. The centre is the mean of the corners, not the centroid of the area.
        for (int k = 0; k < s.nLines; ++k) sx += s.pFirstLine[k].pV1->x, sy += s.pFirstLine[k].pV1->y;
        if (s.nLines > 0) s.fCenterX = sx / float(s.nLines), s.fCenterY = sy / float(s.nLines);
    }
    auto failed = [&](const char* check, int count) {
        SpewLog("transfer_rawsector: %s: %d sectors fail the %s check", m_szSourceFile, count, check);
        return false;
    };
    if (const int n = check_wallerror()) return failed("wall", n);
    // The count is no failure here: sectors without area just leave the geometry, and the
    // convexity check then skips them.
    check_errrorsector();
    if (const int n = check_convax()) return failed("convexity", n);
    // This must precede create_shareline, which pairs only lines running in opposite directions.
    // Two adjoining sectors run over their common edge in opposite directions when both have the
    // same winding.
    EnsureCounterClock();
    if (const int n = create_height()) return failed("height", n);
    create_shareline();
    // Needs the neighbours set by create_shareline; before that every walkable sector would count
    // as an island.
    if (const int n = check_island()) return failed("island", n);
    create_sectorgroup();
    bool anyGeometry = false;
    for (int i = 0; i < m_nSectorCount; ++i) anyGeometry |= IsGeometryKind(m_pSectors[i].nType);
    // A map without solid or walkable sectors may go on without cells; with at least one of them,
    // a missing grid ends the conversion.
    if (anyGeometry && !m_pCells) return failed("grid", m_nSectorCount);

    for (int i = 0; i < m_nSectorCount; ++i) m_pSectors[i].nPickStamp = 0, m_pSectors[i].nFlags = 0;
    // List k sets bit k of this table. The bits are combined with OR, so a sector named in several
    // lists gets them all. The lists count sectors from 1, and numbers out of range are passed
    // over.
    const int bits[3] = {SECTOR_ENDPOINT_ONLY, SECTOR_USER1, SECTOR_USER2};
    for (int k = 0; k < 3; ++k)
        for (int number : raw.lists[k])
            if (number >= 1 && number <= m_nSectorCount) m_pSectors[number - 1].nFlags |= bits[k];
    // The walk flag follows the type as the checks have left it, so a sector that was turned into
    // an ignored one does not get it.
    for (int i = 0; i < m_nSectorCount; ++i)
        if (m_pSectors[i].nType == SECTORKIND_WALK) m_pSectors[i].nFlags |= SECTOR_WALK;
    CreateValidPosofAllCells();
    const bool written = WriteRawSectorFile();
    free_createsectorgroup();
    release_sec();
    return written;
}

void CHouse_info::Create_GameSector() {
    RawSourceMap& raw = *g_pRaw;
    m_nVertexCount = int(raw.vertices.size());
    m_nSectorCount = int(raw.sectors.size());
    // Lines are counted through the sectors, not taken from the raw line list: a raw line used by
    // two sectors becomes two records, one in each sector's run.
    int lines = 0;
    for (const RawSector& s : raw.sectors) lines += int(s.lines.size());
    m_nLineCount = lines;
    m_pVertices = AllocArray<Vector>(size_t(m_nVertexCount));
    m_pSectors = AllocArray<sector_s>(size_t(m_nSectorCount));
    m_pLines = AllocArray<line_s>(size_t(m_nLineCount));
    RegisterMap(this);
    // Heights are dropped from the vertices; they live on in the raw records, from which
    // create_height makes each sector's floor plane.
    for (int i = 0; i < m_nVertexCount; ++i) m_pVertices[i].Set(raw.vertices[size_t(i)].x, raw.vertices[size_t(i)].y, 0);
    int next = 0;
    for (int i = 0; i < m_nSectorCount; ++i) {
        const RawSector& r = raw.sectors[size_t(i)];
        sector_s& s = m_pSectors[i];
        s.nLines = int(r.lines.size());
        s.nType = r.kind;
        s.bInclined = r.inclined;
        s.bFlat = r.flat;
        s.nIndex = i;
        s.nNumber = i + 1;
        s.pFirstLine = s.nLines ? &m_pLines[next] : nullptr;
        for (int li : r.lines) {
            line_s& l = m_pLines[next++];
            l.pSector = &s;
            l.nV1 = raw.lines[size_t(li)].v1;
            l.nV2 = raw.lines[size_t(li)].v2;
        }
    }
}

bool CHouse_info::ensure_first_end(int index) {
    sector_s& s = m_pSectors[index];
    const int n = s.nLines;
    // Fewer than three lines make no polygon: such a sector of kind 1 or 2 becomes an ignored one. A walkable sector
    // without lines stays, for the island check to refuse.
    if (n < 3) {
        if (n > 0 && IsGeometryKind(s.nType)) s.nType = SECTORKIND_IGNORED;
        return true;
    }
    line_s* l = s.pFirstLine;
    // The first line is turned only when its start touches the second line and its end does not:
    // (1,2), (1,3) becomes (2,1), (1,3). The loop below can then orient every later line by the
    // one before it.
    if (l[0].nV2 != l[1].nV1 && l[0].nV2 != l[1].nV2 && (l[0].nV1 == l[1].nV1 || l[0].nV1 == l[1].nV2))
        std::swap(l[0].nV1, l[0].nV2);
    for (int k = 1; k < n; ++k)
        if (l[k].nV1 != l[k - 1].nV2) std::swap(l[k].nV1, l[k].nV2);
    auto isChain = [&]() {
        for (int k = 0; k < n; ++k)
            if (l[(k + 1) % n].nV1 != l[k].nV2) return false;
        return true;
    };
    if (isChain()) return true;
    // Listed out of order: chain the lines by their shared vertices, from the first line on.
    for (int k = 1; k < n; ++k) {
        int found = -1;
        for (int q = k; q < n && found < 0; ++q)
            if (l[q].nV1 == l[k - 1].nV2 || l[q].nV2 == l[k - 1].nV2) found = q;
        // No remaining line touches the end of the chain, so the outline is open there.
        if (found < 0) return false;
        std::swap(l[k], l[found]);
        if (l[k].nV1 != l[k - 1].nV2) std::swap(l[k].nV1, l[k].nV2);
    }
    return isChain();
}

int CHouse_info::ensure_first_end() {
    int broken = 0;
    // The loop goes on after a failure, so that the log gets the full number of broken sectors.
    for (int i = 0; i < m_nSectorCount; ++i)
        if (!ensure_first_end(i)) {
            m_pSectors[i].bNotConvex = 1;
            ++broken;
        }
    return broken;
}

int CHouse_info::check_wallerror() {
    int count = 0;
    for (int i = 0; i < m_nSectorCount; ++i) {
        sector_s& s = m_pSectors[i];
        s.bWallError = 0;
        if (!IsGeometryKind(s.nType)) continue;
        // Equal indices mean a line without length, which arises for instance when merging joins
        // both ends of a very short line. The mark is 0 or 1, so a sector counts once however many
        // such lines it has.
        for (int k = 0; k < s.nLines; ++k)
            if (s.pFirstLine[k].nV1 == s.pFirstLine[k].nV2) s.bWallError = 1;
        count += s.bWallError;
    }
    return count;
}

int CHouse_info::check_errrorsector() {
    int count = 0;
    for (int i = 0; i < m_nSectorCount; ++i) {
        sector_s& s = m_pSectors[i];
        if (!IsGeometryKind(s.nType) || s.nLines < 3) continue;
        bool allParallel = true;
        // The pair of last and first line is left out: among lines that have a length, being
        // parallel carries over from each to the next.
        for (int k = 0; k + 1 < s.nLines && allParallel; ++k)
            allParallel = Cross(s.pFirstLine[k], s.pFirstLine[k + 1]) == 0.0f;
        if (allParallel) {
            s.nType = SECTORKIND_IGNORED;
            ++count;
        }
    }
    return count;
}

int CHouse_info::check_convax() {
    int count = 0;
    for (int i = 0; i < m_nSectorCount; ++i) {
        sector_s& s = m_pSectors[i];
        s.bNotConvex = 0;
        if (!IsGeometryKind(s.nType) || s.nLines < 3) continue;
        float reference = 0.0f;
        double turning = 0.0;
        for (int k = 0; k < s.nLines; ++k) {
            const line_s& a = s.pFirstLine[k];
            const line_s& b = s.pFirstLine[(k + 1) % s.nLines];
            const float c = Cross(a, b);
            // Sums the signed angle from each line to the next. A square gives four quarter turns,
            // 2π. A five-pointed star turns the same way at every corner and passes the sign test,
            // but its five turns of 144 degrees add up to 4π.
            turning += std::atan2(double(c), double(a.fDx) * b.fDx + double(a.fDy) * b.fDy);
            if (c == 0.0f) continue;
            // The first real turn sets the expected direction, so either winding passes. Corners
            // on a straight line have a zero product and are skipped.
            if (reference == 0.0f) reference = c;
            if ((c > 0) != (reference > 0)) s.bNotConvex = 1;
        }
        // One turn around in all: a star or a folded outline turns more often (or not at all).
        if (std::fabs(std::fabs(turning) - 2 * M_PI) > 1e-3) s.bNotConvex = 1;
        count += s.bNotConvex;
    }
    return count;
}

// A clockwise sector is turned counter-clockwise: its lines in reverse order, each running the other way, so that the
// chain stays a forward chain.
void CHouse_info::EnsureCounterClock() {
    for (int i = 0; i < m_nSectorCount; ++i) {
        sector_s& s = m_pSectors[i];
        if (!IsGeometryKind(s.nType) || s.nLines < 3) continue;
        // Twice the signed area, positive for counter-clockwise: the unit square from (0,0) over
        // (1,0) gives 0 + 1 + 1 + 0 = 2.
        double area = 0;
        for (int k = 0; k < s.nLines; ++k) {
            const Vector &a = *s.pFirstLine[k].pV1, &b = *s.pFirstLine[k].pV2;
            area += double(a.x) * b.y - double(b.x) * a.y;
        }
        if (area >= 0) continue;
        // The lines a→b, b→c, c→a become c→a, b→c, a→b, and after the swaps a→c, c→b, b→a. The
        // pointers and edge vectors were set earlier, so they are turned along with the indices.
        std::reverse(s.pFirstLine, s.pFirstLine + s.nLines);
        for (int k = 0; k < s.nLines; ++k) {
            line_s& l = s.pFirstLine[k];
            std::swap(l.nV1, l.nV2);
            std::swap(l.pV1, l.pV2);
            l.fDx = -l.fDx;
            l.fDy = -l.fDy;
        }
    }
}

int CHouse_info::create_height() {
    int count = 0;
    for (int i = 0; i < m_nSectorCount; ++i) {
        sector_s& s = m_pSectors[i];
        s.bHeightError = 0;
        if (!IsGeometryKind(s.nType)) continue;
        // Raw sectors and built sectors share their index. The raw centre height serves as a level
        // floor; for an inclined sector the plane replaces it.
        s.fC = g_pRaw->sectors[size_t(i)].cz;
        s.fA = s.fB = 0.0f;
        if (s.bInclined && !CreateInclineHeight(i)) {
            s.bHeightError = 1;
            ++count;
        }
    }
    return count;
}

// The plane through the first two vertices below the raw centre height (both taken at the first one's height) and
// the first vertex above it that does not lie on their line.
bool CHouse_info::CreateInclineHeight(int index) {
    sector_s& s = m_pSectors[index];
    const float centreZ = g_pRaw->sectors[size_t(index)].cz;
    std::vector<int> low, high;
    for (int k = 0; k < s.nLines; ++k) {
        // The index is that of the merged vertex, so its height counts, while the centre height
        // still comes from the unmerged ones. A vertex exactly at the centre height goes into
        // neither list.
        const int v = s.pFirstLine[k].nV1;
        const float z = g_pRaw->vertices[size_t(v)].z;
        if (z < centreZ) low.push_back(v);
        if (z > centreZ) high.push_back(v);
    }
    if (low.size() < 2 || high.empty()) return false;
    const RawVertex &l1 = g_pRaw->vertices[size_t(low[0])], &l2 = g_pRaw->vertices[size_t(low[1])];
    const float x1 = l1.x, y1 = l1.y, z1 = l1.z, x2 = l2.x, y2 = l2.y;
    const float g = x1 * y2 - y1 * x2, dX = x2 - x1, dY = y1 - y2;
    for (int v : high) {
        const RawVertex& hv = g_pRaw->vertices[size_t(v)];
        // Zero on the line through the two low vertices and growing evenly with the distance from
        // it. For lows (0,0,0) and (10,0,0) and a high (10,10,5), h is 100 and the slope factor
        // 0.05, so fB is 0.5 and the floor reaches 5 at y = 10.
        const float h = dX * hv.y + dY * hv.x + g;
        if (h == 0.0f) continue;
        const float sl = (hv.z - z1) / h;
        s.fC = z1 + g * sl;
        s.fA = dY * sl;
        s.fB = dX * sl;
        // A high vertex almost on the low line makes h tiny, and the quotient can overflow; such a
        // plane is refused.
        return std::isfinite(s.fC) && std::isfinite(s.fA) && std::isfinite(s.fB);
    }
    return false;
}

void CHouse_info::create_shareline() {
    // Lines of kind-1/2 sectors by (start, end), in array order, to find "the first later line running the other way".
    std::unordered_map<uint64_t, std::vector<int>> byEdge;
    // The direction is part of the key: 3→7 and 7→3 differ, so a line finds its opposite by asking
    // for its own ends swapped.
    auto key = [](int a, int b) { return (uint64_t(uint32_t(a)) << 32) | uint32_t(b); };
    for (int i = 0; i < m_nLineCount; ++i) {
        line_s& l = m_pLines[i];
        l.bShared = 0;
        l.pOtherSector = nullptr;
        l.pPartner = nullptr;
        if (IsGeometryKind(l.pSector->nType)) byEdge[key(l.nV1, l.nV2)].push_back(i);
    }
    for (int q = 0; q < m_nLineCount; ++q) {
        line_s& lq = m_pLines[q];
        if (!IsGeometryKind(lq.pSector->nType) || lq.bShared) continue;
        auto it = byEdge.find(key(lq.nV2, lq.nV1));
        if (it == byEdge.end()) continue;
        for (int p : it->second) {
            line_s& lp = m_pLines[p];
            if (p <= q || lp.bShared) continue;
            lq.bShared = lp.bShared = 1;
            lq.pPartner = &lp, lp.pPartner = &lq;
            lq.pOtherSector = lp.pSector, lp.pOtherSector = lq.pSector;
            break;
        }
    }
}

int CHouse_info::check_island() {
    int count = 0;
    for (int i = 0; i < m_nSectorCount; ++i) {
        sector_s& s = m_pSectors[i];
        s.bIsland = 0;
        if (s.nType != SECTORKIND_WALK) continue;
        bool neighbour = false;
        // A solid neighbour counts as well, since create_shareline pairs lines of both kinds.
        for (int k = 0; k < s.nLines; ++k) neighbour |= s.pFirstLine[k].pOtherSector != nullptr;
        if (!neighbour) {
            s.bIsland = 1;
            ++count;
        }
    }
    return count;
}
