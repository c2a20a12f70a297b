// A scope of the disabled profiler against no scope: every file-system operation runs inside one, so its cost must
// vanish next to the work it wraps. Two bodies: an empty one (the bare Enter/Exit pair, about a nanosecond) and a
// stat(2) of a file (the least a file-system operation does).
#include "engine/profiler.h"

#include <sys/stat.h>

#include <cstdint>
#include <string>

#include "peer_ratio.h"
#include "platform/module.h"

namespace {

const std::string& Path() {
    static const std::string path = plat::ExecutablePath();
    return path;
}

void BM_EmptyScope_Kit(benchmark::State& state) {
    GetProfileTree();  // the tree exists and is disabled, as in the delivered libraries after first use
    uint64_t counter = 0;
    for (auto _ : state) {
        ProfileScope scope("CBaseFileSystem::Open", 0, "FileSystem");
        benchmark::DoNotOptimize(++counter);
    }
}

void BM_EmptyScope_PeerNoScope(benchmark::State& state) {
    uint64_t counter = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(++counter);
    }
}

int StatPath(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info);
}

void BM_StatScope_Kit(benchmark::State& state) {
    GetProfileTree();
    const std::string& path = Path();
    for (auto _ : state) {
        ProfileScope scope("CBaseFileSystem::Open", 0, "FileSystem");
        benchmark::DoNotOptimize(StatPath(path));
    }
}

void BM_StatScope_PeerNoScope(benchmark::State& state) {
    const std::string& path = Path();
    for (auto _ : state) {
        benchmark::DoNotOptimize(StatPath(path));
    }
}

BENCHMARK(BM_EmptyScope_Kit);
BENCHMARK(BM_EmptyScope_PeerNoScope);
BENCHMARK(BM_StatScope_Kit);
BENCHMARK(BM_StatScope_PeerNoScope);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS()
