// Alloc/free pairs per second of CMemoryPool and SmallBlockAlloc against glibc malloc/free, on one thread and on
// eight threads sharing one pool (one lock), measured in the same run and reported as ratios to malloc/free.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "engine/mempool.h"
#include "engine/smallblock.h"

namespace {

constexpr int kBatch = 16;        // blocks held at once per thread
constexpr size_t kBlockSize = 24;  // a typical node; SmallBlockAlloc adds its 8-byte header

CMemoryPool& SharedPool()
{
    static CMemoryPool s_Pool(int(kBlockSize), 1024, CMemoryPool::GROW_FAST);
    return s_Pool;
}

template <typename Alloc, typename Free>
void RunPairs(benchmark::State& state, Alloc alloc, Free release)
{
    void* blocks[kBatch];
    for (auto _ : state) {
        for (void*& block : blocks) {
            block = alloc();
            benchmark::DoNotOptimize(block);
        }
        for (void* block : blocks)
            release(block);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
}

void BM_Malloc(benchmark::State& state)
{
    RunPairs(state, [] { return malloc(kBlockSize); }, [](void* p) { free(p); });
}

void BM_MemoryPool(benchmark::State& state)
{
    CMemoryPool& pool = SharedPool();
    RunPairs(state, [&] { return pool.Alloc(); }, [&](void* p) { pool.Free(p); });
}

void BM_SmallBlock(benchmark::State& state)
{
    RunPairs(state, [] { return SmallBlockAlloc(kBlockSize); }, [](void* p) { SmallBlockFree(p); });
}

BENCHMARK(BM_Malloc)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MemoryPool)->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_SmallBlock)->Threads(1)->Threads(8)->UseRealTime();

// Keeps the items per second of every run so the ratios can be printed after the table.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    RatioReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            auto it = run.counters.find("items_per_second");
            if (it != run.counters.end() && run.run_type == Run::RT_Iteration)
                m_Rates[run.benchmark_name()] = it->second.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }

    void PrintRatios() const
    {
        for (const char* threads : {"threads:1", "threads:8"}) {
            const double peer = Rate("BM_Malloc", threads);
            for (const char* name : {"BM_MemoryPool", "BM_SmallBlock"}) {
                const double rate = Rate(name, threads);
                if (peer > 0 && rate > 0)
                    std::printf("%s/%s: %.3g pairs/s, %.2f x malloc/free (%.3g pairs/s)\n", name, threads, rate,
                                rate / peer, peer);
            }
        }
    }

private:
    double Rate(const std::string& name, const std::string& threads) const
    {
        auto it = m_Rates.find(name + "/real_time/" + threads);
        return it != m_Rates.end() ? it->second : 0.0;
    }

    std::map<std::string, double> m_Rates;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    reporter.PrintRatios();
    benchmark::Shutdown();
    return 0;
}
