// Alloc/free pairs per second of CMemoryPool and SmallBlockAlloc against glibc malloc/free, on one thread and on
// eight threads sharing one pool (one lock), measured in the same run and reported as ratios to malloc/free.
#include "engine/mempool.h"

#include <cstdlib>

#include "engine/smallblock.h"
#include "peer_ratio.h"

namespace {

constexpr int kBatch = 16;         // blocks held at once per thread
constexpr size_t kBlockSize = 24;  // a typical node; SmallBlockAlloc adds its 8-byte header

CMemoryPool& SharedPool() {
    static CMemoryPool s_Pool(int(kBlockSize), 1024, CMemoryPool::GROW_FAST);
    return s_Pool;
}

template <typename Alloc, typename Free>
void RunPairs(benchmark::State& state, Alloc alloc, Free release) {
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& block : blocks) {
            block = alloc();
            benchmark::DoNotOptimize(block);
        }
        for (void* block : blocks) release(block);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_AllocFree_PeerMalloc(benchmark::State& state) {
    RunPairs(
        state, [] { return malloc(kBlockSize); }, [](void* p) { free(p); });
}

void BM_AllocFree_KitMemoryPool(benchmark::State& state) {
    CMemoryPool& pool = SharedPool();
    RunPairs(
        state, [&] { return pool.Alloc(); }, [&](void* p) { pool.Free(p); });
}

void BM_AllocFree_KitSmallBlock(benchmark::State& state) {
    RunPairs(
        state, [] { return SmallBlockAlloc(kBlockSize); }, [](void* p) { SmallBlockFree(p); });
}

BENCHMARK(BM_AllocFree_PeerMalloc)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_AllocFree_KitMemoryPool)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_AllocFree_KitSmallBlock)->Threads(1)->Threads(8)->UseRealTime();

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS()
