// One cloth update (41 explicit Euler steps over the 0.39999998 interval) of a 10 × 21 strip. Peer: the same springs
// stepped with Eigen, vectorised over all particles (forces, integration) and over all springs (the differences,
// lengths and spring forces as whole-array operations, then one scatter of the forces). Both runs start from the same
// hanging grid and stay in agreement; the ratio is kit / peer for the same work.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cloth.h"
#include "fakes/eigen_cloth.h"
#include "peer_ratio.h"

namespace {

constexpr int kColumns = 10;
constexpr int kRows = 21;

std::vector<Vector> TopRow() {
    std::vector<Vector> row;
    for (int c = 0; c < kColumns; ++c) row.push_back(Vector(10.0f * float(c), 0.0f, 0.0f));
    return row;
}

void BM_ClothUpdate_Kit(benchmark::State& state) {
    const std::vector<Vector> top = TopRow();
    ClothSolver solver(kColumns, kRows, 20.0f, top.data());
    for (auto _ : state) {
        solver.PinTopRow(top.data());
        ForEachClothStep([&solver](float dt) { solver.Step(dt); });
        benchmark::DoNotOptimize(solver.Particles());
    }
}

void BM_ClothUpdate_PeerEigen(benchmark::State& state) {
    const std::vector<Vector> top = TopRow();
    ClothSolver reference(kColumns, kRows, 20.0f, top.data());
    EigenCloth peer(reference);
    // The two agree over a few updates before the peer is timed.
    for (int u = 0; u < 5; ++u) {
        ForEachClothStep([&](float dt) { reference.Step(dt); });
        ForEachClothStep([&](float dt) { peer.Step(dt); });
    }
    for (int i = 0; i < reference.ParticleCount(); ++i) {
        if (std::fabs(reference.Particles()[i].position.z - peer.p(2, i)) > 1e-3f) {
            std::fprintf(stderr, "the Eigen cloth disagrees with the kit at particle %d\n", i);
            std::exit(1);
        }
    }
    for (auto _ : state) {
        ForEachClothStep([&peer](float dt) { peer.Step(dt); });
        benchmark::DoNotOptimize(peer.p.data());
    }
}

BENCHMARK(BM_ClothUpdate_Kit);
BENCHMARK(BM_ClothUpdate_PeerEigen);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS();
