// The ground route search: the blocked test and the straight route, the best-first search over the sector graph, the
// result records, and the funnel that pulls the route tight while keeping the sprite's radius from blocking corners.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "route/sprite_route.h"
#include "route_internal.h"

namespace route {

bool g_bLiteralOpenList = false;
SearchStats g_LastSearch = {0, 0};

int FindRayCrossing(const sector_s& s, float sx, float sy, float dx, float dy, bool exit, float& t) {
    if (!s.pFirstLine || s.nLines <= 0) return -1;
    auto left = [&](const Vector* q) { return dx * (q->y - sy) - dy * (q->x - sx) >= 0.0f; };
    bool prev = left(s.pFirstLine[0].pV1);
    for (int i = 0; i < s.nLines; ++i) {
        const line_s& l = s.pFirstLine[i];
        const bool now = left(l.pV2);
        if (exit ? (!prev && now) : (prev && !now)) {
            const float den = dy * l.fDx - dx * l.fDy;
            t = den == 0.0f ? 1.0f : (l.fDy * (sx - l.pV1->x) - l.fDx * (sy - l.pV1->y)) / den;
            return i;
        }
        prev = now;
    }
    return -1;
}

}  // namespace route

using namespace route;

namespace {

constexpr int kMaxCreatedNodes = 20000;
constexpr int kMaxStraightSteps = 30000;

float Cross2(float ax, float ay, float bx, float by) { return ax * by - ay * bx; }

// The open list of the search, ordered by f = g + h ascending and, among equal f, by insertion (first in, first out);
// at most one node per sector is open.
class COpenList {
public:
    virtual ~COpenList() = default;
    virtual void Insert(RouteNode* node) = 0;
    virtual RouteNode* Head() = 0;  // nullptr when empty
    virtual void Remove(RouteNode* node) = 0;
    virtual RouteNode* FindSector(const sector_s* sector) = 0;  // the open node of the sector, or nullptr
};

// The list as first written: a circular doubly linked list through pPrev/pNext with a sentinel, each node inserted
// before the first node of strictly greater f.
class CSortedOpenList final : public COpenList {
public:
    CSortedOpenList() { m_Sentinel.pPrev = m_Sentinel.pNext = &m_Sentinel; }
    void Insert(RouteNode* n) override {
        const float f = n->fG + n->fH;
        RouteNode* at = m_Sentinel.pNext;
        while (at != &m_Sentinel && !(at->fG + at->fH > f)) at = at->pNext;
        n->pNext = at;
        n->pPrev = at->pPrev;
        at->pPrev->pNext = n;
        at->pPrev = n;
    }
    RouteNode* Head() override { return m_Sentinel.pNext == &m_Sentinel ? nullptr : m_Sentinel.pNext; }
    void Remove(RouteNode* n) override {
        n->pPrev->pNext = n->pNext;
        n->pNext->pPrev = n->pPrev;
        n->pPrev = n->pNext = nullptr;
    }
    RouteNode* FindSector(const sector_s* s) override {
        for (RouteNode* at = m_Sentinel.pNext; at != &m_Sentinel; at = at->pNext)
            if (at->pSector == s) return at;
        return nullptr;
    }

private:
    RouteNode m_Sentinel{};
};

// The same order in a binary heap keyed (f, insertion number), with the open node of each sector at hand. Removing a
// node marks it; marked nodes leave the heap when they reach its top.
class CHeapOpenList final : public COpenList {
public:
    void Insert(RouteNode* n) override {
        m_Heap.push_back({n->fG + n->fH, m_Sequence++, n});
        std::push_heap(m_Heap.begin(), m_Heap.end(), Later);
        m_Open[n->pSector] = n;
        m_InList[size_t(n->nNode)] = 1;
    }
    RouteNode* Head() override {
        while (!m_Heap.empty() && !m_InList[size_t(m_Heap.front().node->nNode)]) {
            std::pop_heap(m_Heap.begin(), m_Heap.end(), Later);
            m_Heap.pop_back();
        }
        return m_Heap.empty() ? nullptr : m_Heap.front().node;
    }
    void Remove(RouteNode* n) override {
        m_InList[size_t(n->nNode)] = 0;
        auto it = m_Open.find(n->pSector);
        if (it != m_Open.end() && it->second == n) m_Open.erase(it);
    }
    RouteNode* FindSector(const sector_s* s) override {
        auto it = m_Open.find(s);
        return it == m_Open.end() ? nullptr : it->second;
    }

private:
    struct Entry {
        float f;
        unsigned sequence;
        RouteNode* node;
    };
    static bool Later(const Entry& a, const Entry& b) {
        return a.f > b.f || (a.f == b.f && a.sequence > b.sequence);
    }
    std::vector<Entry> m_Heap;
    std::unordered_map<const sector_s*, RouteNode*> m_Open;
    std::vector<char> m_InList = std::vector<char>(size_t(kNodePoolSize), 0);  // by pool index
    unsigned m_Sequence = 0;
};

Vector Midpoint(const line_s& l) {
    return Vector((l.pV1->x + l.pV2->x) * 0.5f, (l.pV1->y + l.pV2->y) * 0.5f, 0.0f);
}

// The index of a line within its sector, -1 when it is not one of the sector's lines.
int LineIndexIn(const sector_s* s, const line_s* l) {
    if (!s || !l || !s->pFirstLine) return -1;
    const ptrdiff_t k = l - s->pFirstLine;
    return k >= 0 && k < s->nLines ? int(k) : -1;
}

// A wedge from the apex: e1 and e2, valid when e2 lies counter-clockwise of e1 or along it.
struct Wedge {
    float e1x, e1y, e2x, e2y;
    bool Valid() const { return Cross2(e1x, e1y, e2x, e2y) >= 0.0f; }
};

// 3 between e1 and e2, 2 clockwise of e1 but not beyond e2, 1 beyond e2 and not clockwise of e1, 0 both.
int Classify(const Wedge& w, float vx, float vy) {
    const bool cw1 = Cross2(w.e1x, w.e1y, vx, vy) < 0.0f;
    const bool beyond2 = Cross2(w.e2x, w.e2y, vx, vy) > 0.0f;
    if (!cw1 && !beyond2) return 3;
    if (cw1 && !beyond2) return 2;
    if (!cw1 && beyond2) return 1;
    return 0;
}

}  // namespace

bool CSprite_route::CanEnterInSearch(sector_s* s) {
    if (!CanCrossSector(s)) return false;
    return !(s->nFlags & SECTOR_ENDPOINT_ONLY) || s == m_StartPos.pSector || s == m_EndPos.pSector;
}

int CSprite_route::TestLineCrossBlocked() {
    sector_s* start = m_StartPos.pSector;
    sector_s* end = m_EndPos.pSector;
    if (!start || !end || start == end) return 0;
    const float sx = m_StartPos.vPos.x, sy = m_StartPos.vPos.y;
    const float dx = m_EndPos.vPos.x - sx, dy = m_EndPos.vPos.y - sy;
    sector_s* cur = start;
    for (int step = 0; step <= kMaxStraightSteps; ++step) {
        float t = 0;
        if (cur != start && FindRayCrossing(*cur, sx, sy, dx, dy, false, t) < 0) return 1;
        const int exit = FindRayCrossing(*cur, sx, sy, dx, dy, true, t);
        if (exit < 0) return 1;
        sector_s* next = cur->pFirstLine[exit].pOtherSector;
        if (!CanCrossSector(next)) return 1;
        if (next == end) return 0;
        cur = next;
    }
    return 1;
}

int CSprite_route::BuildDirectGroundRoute() {
    sector_s* start = m_StartPos.pSector;
    sector_s* end = m_EndPos.pSector;
    if (!start || !end) return 0;
    std::vector<RouteNode> records;  // grows past the node pool: up to the straight walk's step limit
    auto add = [&](sector_s* s, const Vector& p, int exitLine) {
        RouteNode r{};
        r.pSector = s;
        r.vPoint = p;
        r.nExitLine = exitLine;
        r.nDepth = int(records.size()) + 1;
        r.nEntryLine = records.empty() || records.back().nExitLine < 0
                           ? -1
                           : LineIndexIn(s, records.back().pSector->pFirstLine[records.back().nExitLine].pPartner);
        records.push_back(r);
    };
    if (start != end) {
        const Vector& S = m_StartPos.vPos;
        const float dx = m_EndPos.vPos.x - S.x, dy = m_EndPos.vPos.y - S.y, dz = m_EndPos.vPos.z - S.z;
        sector_s* cur = start;
        for (;;) {
            if (int(records.size()) >= kMaxStraightSteps) return 0;
            float t = 0;
            if (cur != start && FindRayCrossing(*cur, S.x, S.y, dx, dy, false, t) < 0) return 0;
            const int exit = FindRayCrossing(*cur, S.x, S.y, dx, dy, true, t);
            if (exit < 0) return 0;
            sector_s* next = cur->pFirstLine[exit].pOtherSector;
            if (!CanCrossSector(next)) return 0;
            add(cur, Vector(S.x + t * dx, S.y + t * dy, S.z + t * dz), exit);
            if (next == end) break;
            cur = next;
        }
    }
    add(end, m_EndPos.vPos, -1);
    m_pRecords = new RouteNode[records.size()];
    std::memcpy(static_cast<void*>(m_pRecords), records.data(), sizeof(RouteNode) * records.size());
    m_nCrossNum = int(records.size());
    m_nLastRecord = m_nCrossNum - 1;
    m_nCrossCount = 0;
    return 1;
}

int CSprite_route::FailGroundRoute() {
    ReleaseRecords();
    m_nCrossNum = m_nCrossCount = 0;
    m_bLastMovePending = 1;
    m_bDirectGroundCross = 0;
    return 0;
}

int CSprite_route::BuildGroundRoute() {
    ReleaseRecords();
    m_nCrossNum = m_nCrossCount = 0;
    m_bLastMovePending = 1;
    m_bDirectGroundCross = 0;
    // Without both sectors there is nothing to walk on (a one-record route without a sector would crash the walk).
    if (!m_StartPos.pSector || !m_EndPos.pSector) return 0;
    if (Dist2D(m_StartPos.vPos, m_EndPos.vPos) <= 2.0f || IsTooFar()) return 0;
    if (!TestLineCrossBlocked()) {
        m_bDirectGroundCross = 1;
        return BuildDirectGroundRoute() ? 1 : FailGroundRoute();
    }
    const int goal = SearchSectors();
    if (goal < 0) return FailGroundRoute();
    m_nGoalNode = goal;
    GetInDirectGroundRouteResult();
    if (m_nCrossNum > 1) route2step();
    if (m_nCrossNum > 2) CheckRouteResult();
    return 1;
}

// The best-first search over sectors; the goal node's index in the pool, or -1.
int CSprite_route::SearchSectors() {
    CRouteStorage& storage = RouteStorage();
    RouteNode* pool = storage.pNodes;
    // Clear only what the last search wrote.
    for (int i = 0; i < storage.nNodesDirty; ++i) {
        pool[i] = RouteNode{};
        pool[i].nNode = i;
    }
    storage.nNodesDirty = 0;
    g_LastSearch = {0, 0};

    sector_s* goalSector = m_EndPos.pSector;
    const Vector& start = m_StartPos.vPos;
    const Vector& end = m_EndPos.vPos;
    CSortedOpenList literal;
    CHeapOpenList heap;
    COpenList& open = g_bLiteralOpenList ? static_cast<COpenList&>(literal) : heap;

    RouteNode& first = pool[0];
    first.nDepth = 1;
    first.nEntryLine = -1;
    first.nExitLine = -1;
    first.pSector = m_StartPos.pSector;
    if (first.pSector == goalSector) {
        first.bGoal = 1;
        first.vPoint.Set(end.x, end.y, 0.0f);
    }
    open.Insert(&first);
    int created = 1;
    storage.nNodesDirty = 1;
    bool firstExpansion = true;
    auto done = [&](int result) {
        g_LastSearch.nNodes = created;
        return result;
    };
    for (;;) {
        RouteNode* r = open.Head();
        if (!r) return done(-1);
        // The length limit is tested before the goal, so a goal reached only beyond the limit fails.
        if (r->fG + r->fH >= m_fMaxLength) {
            InitRouteResult();
            return done(-1);
        }
        if (r->bGoal) return done(r->nNode);
        open.Remove(r);
        ++g_LastSearch.nExpanded;
        sector_s* here = r->pSector;
        for (int j = 0; j < here->nLines; ++j) {
            line_s& L = here->pFirstLine[j];
            sector_s* Q = L.pOtherSector;
            if (!CanEnterInSearch(Q) || !L.pPartner || L.pPartner->pOtherSector != L.pSector || j == r->nEntryLine)
                continue;
            if (Q == here) continue;
            bool ancestor = false;
            for (RouteNode* a = r->pParent; a && !ancestor; a = a->pParent) ancestor = a->pSector == Q;
            if (ancestor) continue;
            const int entry = LineIndexIn(Q, L.pPartner);
            if (entry < 0) continue;
            const Vector M = Midpoint(L);
            float g;
            if (firstExpansion) {
                g = Dist2D(M, start);
            } else {
                const Vector M2 = Midpoint(here->pFirstLine[r->nEntryLine]);
                g = r->fG + Dist2D(M, M2);
            }
            float h;
            if (Q == goalSector) {
                h = Dist2D(M, end);
            } else {
                h = Dist2D(Q->fCenterX, Q->fCenterY, end.x, end.y) + Dist2D(M.x, M.y, Q->fCenterX, Q->fCenterY);
            }
            const float f = g + h;
            if (RouteNode* existing = open.FindSector(Q)) {
                if (existing->fG + existing->fH <= f) continue;
                open.Remove(existing);
            }
            if (created >= kNodePoolSize) return done(-1);
            RouteNode& n = pool[created];
            n.nNode = created;
            ++created;
            storage.nNodesDirty = created;
            n.pParent = r;
            n.nDepth = r->nDepth + 1;
            n.pSector = Q;
            n.bGoal = Q == goalSector;
            n.fG = g;
            n.fH = h;
            n.nEntryLine = entry;
            n.nExitLine = -1;
            open.Insert(&n);
        }
        if (created >= kMaxCreatedNodes) return done(-1);
        firstExpansion = false;
    }
}

void CSprite_route::GetInDirectGroundRouteResult() {
    RouteNode* pool = RouteStorage().pNodes;
    if (m_nGoalNode < 0 || m_nGoalNode >= kNodePoolSize) return;
    const RouteNode& goal = pool[m_nGoalNode];
    const int n = goal.nDepth;
    ReleaseRecords();
    m_pRecords = new RouteNode[size_t(n)];
    m_nCrossNum = n;
    m_nLastRecord = n - 1;
    m_nCrossCount = 0;
    const RouteNode* at = &goal;
    for (int k = n - 1; k >= 0 && at; --k, at = at->pParent) m_pRecords[k] = *at;
    for (int k = 0; k + 1 < n; ++k) {
        const RouteNode& next = m_pRecords[k + 1];
        const line_s* entry = &next.pSector->pFirstLine[next.nEntryLine];
        m_pRecords[k].nExitLine = LineIndexIn(m_pRecords[k].pSector, entry->pPartner);
    }
    m_pRecords[n - 1].nExitLine = -1;
    if (n > 1) {
        m_pRecords[n - 1].vPoint.x = m_EndPos.vPos.x;
        m_pRecords[n - 1].vPoint.y = m_EndPos.vPos.y;
    }
}

void CSprite_route::route2step() {
    const int n = m_nCrossNum;
    if (!m_pRecords || n < 2) return;
    float ax = m_StartPos.vPos.x, ay = m_StartPos.vPos.y;
    auto portal = [&](int k) -> line_s* {
        const RouteNode& r = m_pRecords[k];
        return r.nExitLine >= 0 && r.nExitLine < r.pSector->nLines ? &r.pSector->pFirstLine[r.nExitLine] : nullptr;
    };
    // The wedge from the apex through portal k; when the apex lies beyond the portal, rebuilt from the farther end F
    // and the far end O of the next sector's line that meets the partner at F (the portal itself when there is none).
    auto wedgeOf = [&](int k) {
        const line_s* p = portal(k);
        Wedge w{p->pV1->x - ax, p->pV1->y - ay, p->pV2->x - ax, p->pV2->y - ay};
        if (w.Valid() || !p->pPartner) return w;
        const line_s* partner = p->pPartner;
        const sector_s* next = partner->pSector;
        const int at = LineIndexIn(next, partner);
        if (at < 0 || next->nLines < 2) return w;
        const float d1 = Dist2D(ax, ay, p->pV1->x, p->pV1->y), d2 = Dist2D(ax, ay, p->pV2->x, p->pV2->y);
        const bool farIsEnd = d2 >= d1;
        const Vector* F = farIsEnd ? p->pV2 : p->pV1;
        const Vector* O;
        if (farIsEnd) {
            // F is the partner's start: the line before the partner ends there.
            O = next->pFirstLine[(at + next->nLines - 1) % next->nLines].pV1;
        } else {
            // F is the partner's end: the line after the partner starts there.
            O = next->pFirstLine[(at + 1) % next->nLines].pV2;
        }
        if (farIsEnd) return Wedge{F->x - ax, F->y - ay, O->x - ax, O->y - ay};
        return Wedge{O->x - ax, O->y - ay, F->x - ax, F->y - ay};
    };
    for (int j = 0; j + 1 < n; ++j) {
        line_s* pj = portal(j);
        if (!pj) continue;
        Wedge w = wedgeOf(j);
        float dirx = 0, diry = 0;
        for (int k = j + 1; k < n; ++k) {
            if (k == n - 1) {
                const float ux = m_EndPos.vPos.x - ax, uy = m_EndPos.vPos.y - ay;
                const bool ccwOf1 = Cross2(w.e1x, w.e1y, ux, uy) >= 0.0f;
                const bool cwOf2 = Cross2(w.e2x, w.e2y, ux, uy) < 0.0f;
                if (ccwOf1 && cwOf2) {
                    dirx = ux, diry = uy;
                } else if (!ccwOf1 && cwOf2) {
                    dirx = w.e1x, diry = w.e1y;
                } else {
                    dirx = w.e2x, diry = w.e2y;
                }
                break;
            }
            if (!portal(k)) continue;
            const Wedge w2 = wedgeOf(k);
            const int c2 = Classify(w, w2.e2x, w2.e2y), c1 = Classify(w, w2.e1x, w2.e1y);
            bool stop = false;
            if (c2 == 2) {
                dirx = w.e1x, diry = w.e1y, stop = true;
            } else if (c2 == 1) {
                if (c1 == 1) dirx = w.e2x, diry = w.e2y, stop = true;
                else if (c1 == 3) w = Wedge{w2.e1x, w2.e1y, w.e2x, w.e2y};
            } else if (c2 == 3) {
                if (c1 == 3) w = w2;
                else if (c1 == 2) w = Wedge{w.e1x, w.e1y, w2.e2x, w2.e2y};
                else if (c1 == 1) dirx = w.e2x, diry = w.e2y, stop = true;
            }
            if (stop) break;
        }
        const Vector& V1 = *pj->pV1;
        const Vector& V2 = *pj->pV2;
        const float e = (V2.x - V1.x) * diry - (V2.y - V1.y) * dirx;
        Vector X;
        if (e == 0.0f) {
            X = V2;
        } else {
            const float t = (diry * (ax - V1.x) - dirx * (ay - V1.y)) / e;
            X = Vector(V1.x + t * (V2.x - V1.x), V1.y + t * (V2.y - V1.y), 0.0f);
        }
        GetTurn_result(pj, X, m_fRadius);
        m_pRecords[j].vPoint.Set(X.x, X.y, 0.0f);
        ax = X.x, ay = X.y;
    }
}

void CSprite_route::GetTurn_result(line_s* line, Vector& X, float radius) {
    const Vector& V1 = *line->pV1;
    const Vector& V2 = *line->pV2;
    const float lx = V2.x - V1.x, ly = V2.y - V1.y;
    const float L = std::sqrt(lx * lx + ly * ly);
    const float ux = L > 0 ? lx / L : 0.0f, uy = L > 0 ? ly / L : 0.0f;
    const float bx = radius * ux, by = radius * uy;
    float w = Dist2D(V1, X);
    int blocked1 = -1, blocked2 = -1;  // the corners' test, made when first needed
    auto atStart = [&]() { return blocked1 < 0 ? (blocked1 = IsShareSectorNoTransit(line, true)) : blocked1; };
    auto atEnd = [&]() { return blocked2 < 0 ? (blocked2 = IsShareSectorNoTransit(line, false)) : blocked2; };
    if (w == 0.0f) {
        if (atStart()) X.x += bx, X.y += by;
        else X.x = V1.x, X.y = V1.y;
    } else if (w == L) {
        if (atEnd()) X.x -= bx, X.y -= by;
        else X.x = V2.x, X.y = V2.y;
    } else {
        const bool useY = lx == 0.0f || X.x - V1.x == 0.0f;
        const bool against = useY ? ((X.y - V1.y) > 0) != (ly > 0) : ((X.x - V1.x) > 0) != (lx > 0);
        if (against) w = -w;
        if (w > L - radius) {
            if (atEnd()) X.x = V2.x - bx, X.y = V2.y - by;
            else X.x = V2.x, X.y = V2.y;
        } else if (w < radius) {
            if (atStart()) X.x = V1.x + bx, X.y = V1.y + by;
            else X.x = V1.x, X.y = V1.y;
        }
    }
    // The point stays on the portal: a portal shorter than the radius would otherwise push it into a wall or a
    // third sector. Squeezed between two blocked corners it takes the portal's middle.
    if (L > 0) {
        const float s = (X.x - V1.x) * ux + (X.y - V1.y) * uy;
        if (s < 0.0f || s > L) {
            const float c = std::clamp(s, 0.0f, L);
            X.x = V1.x + c * ux, X.y = V1.y + c * uy;
            if (atStart() && atEnd()) X.x = (V1.x + V2.x) * 0.5f, X.y = (V1.y + V2.y) * 0.5f;
        }
    }
}

bool CSprite_route::IsShareSectorNoTransit(line_s* line, bool atStart) {
    // On a consistent map the walk around a vertex ends within the map's line count; a corrupt one is cut off there
    // and counts as blocked.
    const CHouse_info* map = FindMapOfSector(line->pSector);
    const int bound = map ? map->m_nLineCount + 1 : 100000;
    line_s* p = line;
    for (int step = 0; step < bound; ++step) {
        sector_s* Q = p->pOtherSector;
        if (!CanCrossSector(Q) || !p->pPartner) return true;
        const int k = LineIndexIn(Q, p->pPartner);
        if (k < 0) return true;
        p = &Q->pFirstLine[atStart ? (k + 1) % Q->nLines : (k + Q->nLines - 1) % Q->nLines];
        if (p == line) return false;
    }
    return true;
}

void CSprite_route::test_search_route(Vector& from, Vector& to, int fromIndex, int toIndex, sector_s* sectors) {
    set_spritestartpos(from.x, from.y, sectors[fromIndex].fC, &sectors[fromIndex]);
    m_CurPos = m_StartPos;
    set_spriteendpos(to.x, to.y, sectors[toIndex].fC, &sectors[toIndex]);
    BuildGroundRoute();
}
