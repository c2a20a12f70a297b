// The shader API's state transition table: building the table for 100, 500 and 2,000 distinct snapshots (time, bytes
// held, ops stored) against diffing the same pairs of snapshots plainly, and switching snapshots at draw time (one
// look-up and the stored steps) against diffing the two snapshots at every draw. No device is attached: the steps
// reach a host that does nothing, so only the table's own cost is measured.
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "d3d9layer/d3d9types.h"
#include "peer_ratio.h"
#include "state/itransitionhost.h"
#include "state/transition_table.h"

namespace {

// The stage count is shared by three users that must agree: the host's two answers, the stages
// PassSnapshots fills, and the count passed to ListTransitionOps. With different values, the table
// and the plain diff would compare different amounts of state.
constexpr int kStages = 4;

// Each Apply method hands one value of its argument to DoNotOptimize, so the compiler has to
// produce that value although nothing is drawn. The table receives this host by pointer in Init,
// so the benchmarks declare the host before the table and it is destroyed after it.
class CNullHost final : public ITransitionHost {
public:
    IDirect3DDevice9* GetDevice() override { return nullptr; }
    bool IsDeactivated() override { return false; }
    int GetNumTextureUnits() override { return kStages; }
    int GetNumTextureStages() override { return kStages; }
    void ApplyConfigConstants(const ShadowStateSnapshot& s) override { benchmark::DoNotOptimize(s.polyOffset); }
    void ApplyCullEnable(bool enable) override { benchmark::DoNotOptimize(enable); }
    void ApplyVertexBlend(int boneCount) override { benchmark::DoNotOptimize(boneCount); }
    void ApplyScaleConstant(float scale) override { benchmark::DoNotOptimize(scale); }
    void ApplyTextureEnable(const ShadowStateSnapshot& s, int stage) override {
        benchmark::DoNotOptimize(s.stages[stage].textureEnable);
    }
};

// n distinct snapshots shaped like the passes of real materials: a common base with a few fields chosen per pass.
std::vector<ShadowStateSnapshot> PassSnapshots(int n) {
    // Value-initialisation zeroes the fields that are not set below, so two snapshots differ only
    // where the loop over k makes them differ.
    ShadowStateSnapshot base{};
    base.depthFunc = D3DCMP_LESSEQUAL;
    base.depthWrite = 1;
    base.depthTest = 1;
    base.culling = 1;
    base.colorWriteMask = 7;
    base.fillMode = D3DFILL_SOLID;
    base.pixelShaderFactor = 1.0f;
    base.srcBlend = D3DBLEND_ONE;
    base.dstBlend = D3DBLEND_ZERO;
    base.blendOp = D3DBLENDOP_ADD;
    base.srcBlendAlpha = D3DBLEND_ONE;
    base.dstBlendAlpha = D3DBLEND_ZERO;
    base.alphaFunc = D3DCMP_GREATEREQUAL;
    base.fixedFunctionPending = 1;
    base.vertexFormat = 0x1;
    for (int i = 0; i < kStages; ++i) {
        // Stage 0 has no earlier stage whose result it could take, so its second argument is the
        // diffuse colour; the later stages take the running result.
        const int32_t arg2 = i ? D3DTA_CURRENT : D3DTA_DIFFUSE;
        // The values are matched to the stage struct's fields by position, so reordering those
        // fields would change this base without an error.
        base.stages[i] = {D3DTOP_DISABLE, D3DTA_TEXTURE, arg2, D3DTOP_DISABLE, D3DTA_TEXTURE, arg2, i, 0, 0, {0, 0}};
    }
    std::vector<ShadowStateSnapshot> out;
    for (int k = 0; k < n; ++k) {
        ShadowStateSnapshot s = base;
        // The id k is read as a number with mixed digits, each taken with % and then divided away.
        // For k = 77: 77 % 4 gives 1 texture and leaves 19; blending is 1, leaving 9; 9 % 2 picks
        // D3DBLEND_ONE, leaving 4; alpha test is 0, leaving 2; lighting is 0, leaving 1, which
        // becomes alphaRef.
        int v = k;
        const int textures = v % 4;  // 0-3 textured stages
        v /= 4;
        for (int i = 0; i < textures; ++i) {
            // Textured stages fill up from stage 0 without a gap, because Direct3D 9 ends the
            // texture cascade at the first stage whose colour operation is D3DTOP_DISABLE.
            s.stages[i].colorOp = s.stages[i].alphaOp = D3DTOP_MODULATE;
            s.stages[i].textureEnable = 1;
        }
        s.alphaBlending = v % 2;
        v /= 2;
        // A blended pass departs from the base in four fields at once: the blend switch, both
        // blend factors and depth writing. Switching between a blended and an opaque snapshot
        // therefore yields several steps, not one.
        if (s.alphaBlending) {
            s.srcBlend = D3DBLEND_SRCALPHA;
            s.dstBlend = (v % 2) ? D3DBLEND_ONE : D3DBLEND_INVSRCALPHA;
            s.depthWrite = 0;
        }
        v /= 2;
        s.alphaTest = v % 2;
        v /= 2;
        s.lighting = v % 2;
        v /= 2;
        // The format follows from choices already made, so it changes together with them. Two
        // textures with lighting give 0x1 | 0x6 | 0x10000 = 0x10007.
        s.vertexFormat = 0x1 | (s.lighting ? 0x6u : 0u) | (unsigned(textures) << 15);
        s.alphaRef = v % 256;  // the rest of the id keeps every snapshot distinct
        out.push_back(s);
    }
    return out;
}

void BuildTable(CStateTransitionTable& table, const std::vector<ShadowStateSnapshot>& snapshots) {
    for (const ShadowStateSnapshot& s : snapshots) {
        table.AddSnapshot(s, {-1, -1, 0, 0});
    }
}

// The snapshots are made before timing starts. Each iteration builds a new table, so its
// construction and destruction are timed too, and the two counters report the table of the last
// iteration.
void BM_TransitionBuild_Kit(benchmark::State& state) {
    const std::vector<ShadowStateSnapshot> snapshots = PassSnapshots(int(state.range(0)));
    CNullHost host;
    size_t bytes = 0;
    size_t ops = 0;
    for (auto _ : state) {
        CStateTransitionTable table;
        table.Init(&host, nullptr, nullptr);
        BuildTable(table, snapshots);
        bytes = table.MemoryBytes();
        ops = table.OpCount();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["bytes"] = double(bytes);
    state.counters["ops"] = double(ops);
}

// The same pairs diffed with no storage: the work a table spares the draws.
void BM_TransitionBuild_PeerDiff(benchmark::State& state) {
    const std::vector<ShadowStateSnapshot> snapshots = PassSnapshots(int(state.range(0)));
    std::vector<CStateTransitionTable::TransitionOp> ops;
    // clear() keeps the capacity, so the list is not allocated again for each pair while it stays
    // within the largest size reached.
    ops.reserve(64);
    for (auto _ : state) {
        size_t total = 0;
        // This visits the ordered pairs without the diagonal, n * (n - 1) of them: 9,900 for n =
        // 100 and 3,998,000 for n = 2,000. Both directions count, since going from a to b needs
        // other values than going from b to a.
        for (size_t a = 0; a < snapshots.size(); ++a) {
            for (size_t b = 0; b < snapshots.size(); ++b) {
                if (a != b) {
                    ops.clear();
                    CStateTransitionTable::ListTransitionOps(snapshots[a], &snapshots[b], kStages, ops);
                    total += ops.size();
                }
            }
        }
        benchmark::DoNotOptimize(total);
    }
}

// The fixed seed gives both switch benchmarks the same sequence for the same n. The length is a
// power of two, so the callers wrap around with & 4095 instead of a division. An id may follow
// itself, which makes some switches go to the snapshot already in use.
std::vector<StateSnapshot_t> DrawOrder(int n) {
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> pick(0, n - 1);
    std::vector<StateSnapshot_t> order(4096);
    for (StateSnapshot_t& id : order) {
        id = StateSnapshot_t(pick(rng));
    }
    return order;
}

void BM_TransitionSwitch_Kit(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<ShadowStateSnapshot> snapshots = PassSnapshots(n);
    const std::vector<StateSnapshot_t> order = DrawOrder(n);
    CNullHost host;
    CStateTransitionTable table;
    table.Init(&host, nullptr, nullptr);
    // The whole table is built before the timed loop, which leaves one UseSnapshot per iteration
    // to measure.
    BuildTable(table, snapshots);
    size_t i = 0;
    for (auto _ : state) {
        table.UseSnapshot(order[i++ & 4095]);
    }
}

void BM_TransitionSwitch_PeerDiff(benchmark::State& state) {
    const int n = int(state.range(0));
    const std::vector<ShadowStateSnapshot> snapshots = PassSnapshots(n);
    const std::vector<StateSnapshot_t> order = DrawOrder(n);
    std::vector<CStateTransitionTable::TransitionOp> ops;
    ops.reserve(64);
    size_t i = 0;
    // The diff needs the snapshot it starts from, so the loop carries it along, beginning with
    // snapshot 0. The steps are listed but not run on a host.
    int current = 0;
    for (auto _ : state) {
        const int next = order[i++ & 4095];
        ops.clear();
        CStateTransitionTable::ListTransitionOps(snapshots[next], &snapshots[current], kStages, ops);
        benchmark::DoNotOptimize(ops.data());
        current = next;
    }
}

BENCHMARK(BM_TransitionBuild_Kit)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransitionBuild_PeerDiff)->Arg(100)->Arg(500)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TransitionSwitch_Kit)->Arg(100)->Arg(500)->Arg(2000);
BENCHMARK(BM_TransitionSwitch_PeerDiff)->Arg(100)->Arg(500)->Arg(2000);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS()
