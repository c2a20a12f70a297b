// Ground route queries on generated grid maps (about 1k and 10k sectors, a fifth of the cells obstacles): the kit's
// BuildGroundRoute against Boost.Graph's Dijkstra over the same sector graph (centre-to-centre costs). Counters: the
// kit's p50/p99/max query time, its false failures (no route where the peer finds one), and on a small map the route
// length over the exact geodesic (GEOS + Boost.Graph).
#include <boost/graph/adjacency_list.hpp>
#include <boost/graph/dijkstra_shortest_paths.hpp>
#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "map_gen.h"
#include "oracle.h"
#include "peer_ratio.h"
#include "route_internal.h"

namespace {

using Graph = boost::adjacency_list<boost::vecS, boost::vecS, boost::undirectedS, boost::no_property,
                                    boost::property<boost::edge_weight_t, float>>;

// The end points are cell centres, and s0 and s1 are the indices of their sectors. The same
// indices address m_pSectors, the graph's vertices and the distance array.
struct Query {
    float x0, y0, x1, y1;
    int s0, s1;
};

// The entries of queries and reachable belong together by position. Graph vertex i stands for
// sector i of the map, so no translation between the two is needed.
struct Scene {
    GridMap grid;
    std::unique_ptr<CHouse_info> map = std::make_unique<CHouse_info>();
    Graph graph;
    std::vector<Query> queries;
    std::vector<char> reachable;  // by the peer
};

// This is a full search from one sector to all others, with no stop at a target. Sectors that
// cannot be reached keep Boost's default infinity, the largest float, and GetScene tests for that.
void PeerDistances(const Graph& g, int from, std::vector<float>& dist) {
    dist.assign(boost::num_vertices(g), 0.0f);
    boost::dijkstra_shortest_paths(g, size_t(from), boost::distance_map(dist.data()));
}

Scene& GetScene(int side) {
    static std::map<int, std::unique_ptr<Scene>> scenes;
    auto& slot = scenes[side];
    // A scene is built once per side and then reused by every benchmark that asks for it. The
    // callers do so before their timed loops, so the building is not measured.
    if (slot) return *slot;
    slot = std::make_unique<Scene>();
    Scene& s = *slot;
    std::mt19937 rng{uint32_t(side)};
    s.grid = RandomGrid(rng, side, side, 32, 0.2);
    s.map->Init("bench");
    s.grid.builder.Build(*s.map);
    s.graph = Graph(size_t(s.map->m_nSectorCount));
    for (int i = 0; i < s.map->m_nLineCount; ++i) {
        const line_s& l = s.map->m_pLines[i];
        // A line without a sector behind it is no passage. A passage is listed from both of its
        // sides, so only the copy seen from the lower index is kept: the line from sector 3 to 7
        // adds the edge, the one from 7 to 3 is skipped. The graph is undirected, so one edge
        // serves both directions.
        if (!l.pOtherSector || l.pSector->nIndex > l.pOtherSector->nIndex) continue;
        boost::add_edge(size_t(l.pSector->nIndex), size_t(l.pOtherSector->nIndex),
                        std::hypot(l.pSector->fCenterX - l.pOtherSector->fCenterX,
                                   l.pSector->fCenterY - l.pOtherSector->fCenterY),
                        s.graph);
    }
    std::vector<float> dist;
    while (s.queries.size() < 200) {
        const int c0 = int(rng() % uint32_t(side)), r0 = int(rng() % uint32_t(side));
        const int c1 = int(rng() % uint32_t(side)), r1 = int(rng() % uint32_t(side));
        // Pairs with a blocked end are drawn again until 200 usable ones exist. Start and end may
        // fall into the same cell.
        if (!s.grid.Walkable(c0, r0) || !s.grid.Walkable(c1, r1)) continue;
        // sectorOf is stored row by row: with side 32, column 5 of row 2 is at 2 * 32 + 5 = 69.
        Query q{s.grid.CentreX(c0), s.grid.CentreY(r0), s.grid.CentreX(c1), s.grid.CentreY(r1),
                s.grid.sectorOf[size_t(r0 * side + c0)], s.grid.sectorOf[size_t(r1 * side + c1)]};
        PeerDistances(s.graph, q.s0, dist);
        s.queries.push_back(q);
        // Half the largest float lies far above any real path on these maps and below the value of
        // an unreached sector, so the test needs no exact comparison.
        s.reachable.push_back(dist[size_t(q.s1)] < std::numeric_limits<float>::max() / 2);
    }
    return s;
}

// The route object is set up anew for each query, so callers can pass the same one repeatedly. The
// current position equals the start, which means the whole way is planned. Callers treat a result
// of 0 as no route found.
int Plan(CSprite_route& route, CHouse_info& map, const Query& q) {
    route.Init(12.0f);
    route.m_fMaxLength = 1e9f;  // as the game passes for long walks; the node limit still holds
    route.set_spritestartpos(q.x0, q.y0, 0, &map.m_pSectors[q.s0]);
    route.set_spritecurrentpos(q.x0, q.y0, 0, &map.m_pSectors[q.s0]);
    route.set_spriteendpos(q.x1, q.y1, 0, &map.m_pSectors[q.s1]);
    return route.BuildGroundRoute();
}

// Adds up the straight pieces from the start through the records m_nCrossCount up to, but not
// including, m_nCrossNum. A start at (0,0) with records (3,4) and (3,10) gives 5 + 6 = 11. It is
// meaningful only after Plan has succeeded.
double RouteLength(const CSprite_route& r) {
    double len = 0, x = r.m_StartPos.vPos.x, y = r.m_StartPos.vPos.y;
    for (int k = r.m_nCrossCount; k < r.m_nCrossNum; ++k) {
        len += std::hypot(r.m_pRecords[k].vPoint.x - x, r.m_pRecords[k].vPoint.y - y);
        x = r.m_pRecords[k].vPoint.x, y = r.m_pRecords[k].vPoint.y;
    }
    return len;
}

// Takes its own copy because it sorts. The index is q times the size, rounded down and capped at
// the last element: for 200 values, 0.5 picks index 100, 0.99 picks 198, and 1.0 would be 200 but
// is capped to 199, the maximum. No values give 0.
double Quantile(std::vector<double> v, double q) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(q * double(v.size())))];
}

void BM_Search_Kit(benchmark::State& state) {
    Scene& s = GetScene(int(state.range(0)));
    CSprite_route route;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Plan(route, *s.map, s.queries[i]));
        i = (i + 1) % s.queries.size();
    }
    // One timed pass over all queries for the distribution and the false failures.
    std::vector<double> micros;
    int falseFailures = 0, reachable = 0;
    for (size_t k = 0; k < s.queries.size(); ++k) {
        const auto t0 = std::chrono::steady_clock::now();
        const int ok = Plan(route, *s.map, s.queries[k]);
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
        reachable += s.reachable[k];
        // Only queries that the peer can solve count as false failures, so a pair cut off by
        // obstacles is not held against the kit.
        falseFailures += s.reachable[k] && !ok;
    }
    state.counters["sectors"] = s.map->m_nSectorCount;
    state.counters["p50_us"] = Quantile(micros, 0.5);
    state.counters["p99_us"] = Quantile(micros, 0.99);
    state.counters["max_us"] = Quantile(micros, 1.0);
    state.counters["false_fail_pct"] = reachable ? 100.0 * falseFailures / reachable : 0;
    state.SetItemsProcessed(state.iterations());
}

void BM_Search_PeerBoostDijkstra(benchmark::State& state) {
    Scene& s = GetScene(int(state.range(0)));
    std::vector<float> dist;
    size_t i = 0;
    for (auto _ : state) {
        PeerDistances(s.graph, s.queries[i].s0, dist);
        benchmark::DoNotOptimize(dist[size_t(s.queries[i].s1)]);
        i = (i + 1) % s.queries.size();
    }
    state.SetItemsProcessed(state.iterations());
}

// Route length over the geodesic on a small map (the oracle's visibility graph is quadratic), with the oracle's own
// query time as the peer.
void BM_Quality_Kit(benchmark::State& state) {
    // 14 by 14 is 196 cells at most.
    Scene& s = GetScene(14);
    CGeodesicOracle oracle(*s.map, [](const sector_s&) { return true; });
    CSprite_route route;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Plan(route, *s.map, s.queries[i]));
        i = (i + 1) % s.queries.size();
    }
    std::vector<double> ratios;
    int failures = 0, reachable = 0;
    for (size_t k = 0; k < s.queries.size(); ++k) {
        const Query& q = s.queries[k];
        // The oracle gets the end points cut to whole numbers, so the ratio below refers to those
        // points.
        const double geodesic = oracle.Distance(std::trunc(q.x0), std::trunc(q.y0), std::trunc(q.x1), std::trunc(q.y1));
        // An infinite distance means there is no way, and a distance under 1 would make the ratio
        // meaningless. Both are left out before counting, so here the oracle, not s.reachable,
        // decides what is reachable.
        if (!std::isfinite(geodesic) || geodesic < 1) continue;
        ++reachable;
        if (!Plan(route, *s.map, q)) {
            ++failures;
            continue;
        }
        // A ratio of 1.1 means a route 10 percent longer than the shortest possible one. Failed
        // queries add no ratio and show up only in the failure percentage.
        ratios.push_back(RouteLength(route) / geodesic);
    }
    state.counters["len_geo_p50"] = Quantile(ratios, 0.5);
    state.counters["len_geo_p90"] = Quantile(ratios, 0.9);
    state.counters["len_geo_max"] = Quantile(ratios, 1.0);
    state.counters["len_geo_min"] = Quantile(ratios, 0.0);
    state.counters["false_fail_pct"] = reachable ? 100.0 * failures / reachable : 0;
}

void BM_Quality_PeerGeodesic(benchmark::State& state) {
    Scene& s = GetScene(14);
    CGeodesicOracle oracle(*s.map, [](const sector_s&) { return true; });
    size_t i = 0;
    for (auto _ : state) {
        const Query& q = s.queries[i];
        benchmark::DoNotOptimize(oracle.Distance(q.x0, q.y0, q.x1, q.y1));
        i = (i + 1) % s.queries.size();
    }
}

}  // namespace

BENCHMARK(BM_Search_Kit)->Arg(32)->Arg(100);
BENCHMARK(BM_Search_PeerBoostDijkstra)->Arg(32)->Arg(100);
BENCHMARK(BM_Quality_Kit);
// The fixed count limits this slow benchmark to the first 20 queries.
BENCHMARK(BM_Quality_PeerGeodesic)->Iterations(20);

ORIBANE_BENCH_MAIN_WITH_RATIOS()
