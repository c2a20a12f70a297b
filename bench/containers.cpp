// Containers against the standard library: CUtlVector::AddToTail against std::vector::push_back, and red-black
// tree insert, find and remove of 10^5 keys (through CUtlMap) against std::multimap.
#include <algorithm>
#include <map>
#include <numeric>
#include <random>
#include <vector>

#include "engine/utlmap.h"
#include "engine/utlvector.h"
#include "peer_ratio.h"

namespace {

// Also the multiplier in every SetItemsProcessed call, so changing it keeps the reported rates per
// element on both sides.
constexpr int kKeys = 100000;

// The lambda runs on the first call only, and later calls return a reference to the same vector,
// so loops over it copy nothing. The keys are a permutation of 0 to 99999 without duplicates, and
// the fixed seed gives both containers the same insertion order.
const std::vector<int>& RandomKeys() {
    static const std::vector<int> keys = [] {
        std::vector<int> k(kKeys);
        std::iota(k.begin(), k.end(), 0);
        std::shuffle(k.begin(), k.end(), std::mt19937(42));
        return k;
    }();
    return keys;
}

// A strict order: equal keys compare false both ways, which is how a tree recognises a match.
bool IntLess(const int& a, const int& b) {
    return a < b;
}

void BM_AddToTail_Kit(benchmark::State& state) {
    for (auto _ : state) {
        // Built afresh in each iteration with no reserved space, so the time includes every
        // reallocation as it grows, and its destruction.
        CUtlVector<int> v;
        for (int i = 0; i < kKeys; ++i) {
            v.AddToTail(i);
        }
        benchmark::DoNotOptimize(v.Base());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_AddToTail_PeerStdVector(benchmark::State& state) {
    for (auto _ : state) {
        std::vector<int> v;
        for (int i = 0; i < kKeys; ++i) {
            v.push_back(i);
        }
        benchmark::DoNotOptimize(v.data());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_TreeInsert_Kit(benchmark::State& state) {
    for (auto _ : state) {
        CUtlMap<int, int, int> map(0, 0, IntLess);
        for (int k : RandomKeys()) {
            map.Insert(k, k);
        }
        benchmark::DoNotOptimize(map.Count());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_TreeInsert_PeerStdMultimap(benchmark::State& state) {
    for (auto _ : state) {
        // Accepts equal keys without a uniqueness check; as the keys are distinct, it still ends
        // with 100000 elements.
        std::multimap<int, int> map;
        for (int k : RandomKeys()) {
            map.emplace(k, k);
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_TreeFind_Kit(benchmark::State& state) {
    // Filled before the timed loop, so only look-ups are measured.
    CUtlMap<int, int, int> map(0, 0, IntLess);
    for (int k : RandomKeys()) {
        map.Insert(k, k);
    }
    for (auto _ : state) {
        long sum = 0;
        for (int k : RandomKeys()) {
            // Find yields an index that operator[] turns into the value. Every key was inserted
            // above, so no miss is handled. The sum reaches 4999950000, which needs a 64-bit long.
            sum += map[map.Find(k)];
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_TreeFind_PeerStdMultimap(benchmark::State& state) {
    std::multimap<int, int> map;
    for (int k : RandomKeys()) {
        map.emplace(k, k);
    }
    for (auto _ : state) {
        long sum = 0;
        for (int k : RandomKeys()) {
            sum += map.find(k)->second;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

// Removal of every key in random order (the build is not timed).
void BM_TreeRemove_Kit(benchmark::State& state) {
    // A copy, because the shuffle would otherwise disturb the shared keys; the second seed makes
    // removal order differ from insertion order.
    std::vector<int> order = RandomKeys();
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (auto _ : state) {
        // Each iteration empties the map, so it must be refilled, with the clock stopped, before
        // the next.
        state.PauseTiming();
        CUtlMap<int, int, int> map(0, 0, IntLess);
        for (int k : RandomKeys()) {
            map.Insert(k, k);
        }
        state.ResumeTiming();
        for (int k : order) {
            map.RemoveAt(map.Find(k));
        }
        benchmark::DoNotOptimize(map.Count());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_TreeRemove_PeerStdMultimap(benchmark::State& state) {
    std::vector<int> order = RandomKeys();
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (auto _ : state) {
        state.PauseTiming();
        std::multimap<int, int> map;
        for (int k : RandomKeys()) {
            map.emplace(k, k);
        }
        state.ResumeTiming();
        for (int k : order) {
            // Erasing by iterator removes one element after an explicit search, matching the kit's
            // Find and RemoveAt; erasing by key would remove every equal element.
            map.erase(map.find(k));
        }
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

}  // namespace

BENCHMARK(BM_AddToTail_Kit);
BENCHMARK(BM_AddToTail_PeerStdVector);
BENCHMARK(BM_TreeInsert_Kit);
BENCHMARK(BM_TreeInsert_PeerStdMultimap);
BENCHMARK(BM_TreeFind_Kit);
BENCHMARK(BM_TreeFind_PeerStdMultimap);
BENCHMARK(BM_TreeRemove_Kit);
BENCHMARK(BM_TreeRemove_PeerStdMultimap);

ORIBANE_BENCH_MAIN_WITH_RATIOS()
