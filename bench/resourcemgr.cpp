// CResourceMgr::GetData by name on 10,000 loaded units (a symbol look-up under the symbol lock, a map look-up and a
// clock read for the last-use stamp) against std::unordered_map<std::string, void*> with the same clock read.
#include "engine/resourcemgr.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/filesystem.h"
#include "peer_ratio.h"

namespace {

constexpr int kUnits = 10000;

std::vector<std::string> Names() {
    std::vector<std::string> names;
    for (int i = 0; i < kUnits; ++i) names.push_back("res_" + std::to_string(i * 7919 % 100003) + ".bin");
    return names;
}

// A temporary folder of kUnits one-byte files, mounted under "BENCH", and a manager holding every unit loaded.
struct CFixture {
    std::string folder;
    std::vector<std::string> names = Names();
    CResourceMgr mgr;

    CFixture() {
        char pattern[] = "/tmp/resbenchXXXXXX";
        folder = mkdtemp(pattern) ? pattern : "/tmp";
        for (const std::string& n : names) std::ofstream(folder + "/" + n) << 'x';
        FileSystem().AddSearchPath(folder.c_str(), "BENCH", PATH_ADD_TO_TAIL);
        mgr.Build("BENCH", 1 << 30);
        for (const std::string& n : names) {
            if (!mgr.BuildData(n.c_str(), 0) || !mgr.GetData(n.c_str(), 0)) std::fprintf(stderr, "setup failed\n");
        }
    }
    ~CFixture() {
        mgr.Release();
        FileSystem().RemoveAllSearchPaths();
        std::filesystem::remove_all(folder);
    }
};

CFixture& Fixture() {
    static CFixture fixture;
    return fixture;
}

void BM_GetData_Kit(benchmark::State& state) {
    CFixture& f = Fixture();
    std::mt19937 rng(1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(f.mgr.GetData(f.names[rng() % kUnits].c_str(), 0));
    }
}
BENCHMARK(BM_GetData_Kit);

void BM_GetData_PeerUnorderedMap(benchmark::State& state) {
    CFixture& f = Fixture();
    std::unordered_map<std::string, void*> map;
    for (const std::string& n : f.names) map[n] = &map;
    std::mt19937 rng(1);
    uint32_t stamp = 0;
    for (auto _ : state) {
        auto it = map.find(f.names[rng() % kUnits].c_str());
        stamp = uint32_t(std::chrono::steady_clock::now().time_since_epoch().count());
        benchmark::DoNotOptimize(it->second);
        benchmark::DoNotOptimize(stamp);
    }
}
BENCHMARK(BM_GetData_PeerUnorderedMap);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS();
