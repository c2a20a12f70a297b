// Opening through the Windows-form resolver against fopen of the exact native path, and text-mode writes against
// binary ones. Each kit benchmark sets a "ratio" counter: its time over the peer's, measured in the same run.
#include "platform/files.h"

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

// A folder of 1,000 files, mapped as drive 'c', shared by all benchmarks of the run.
struct Tree {
    std::string path;
    Tree() {
        std::string pattern = (std::filesystem::temp_directory_path() / "platbenchXXXXXX").string();
        path = mkdtemp(pattern.data());
        std::filesystem::create_directory(path + "/Data");
        for (int i = 0; i < 1000; ++i) {
            FILE* f = std::fopen((path + "/Data/File" + std::to_string(i) + ".Txt").c_str(), "wb");
            std::fputs("x", f);
            std::fclose(f);
        }
        plat::SetDriveMapping('c', path);
    }
    ~Tree() { std::filesystem::remove_all(path); }
};
Tree& TheTree() {
    static Tree tree;
    return tree;
}

double g_fopenNs = 0;
double g_binaryWriteNs = 0;

double NsPerIteration(benchmark::State& state, std::chrono::steady_clock::time_point start) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / double(state.iterations());
}

void BM_FopenExactNative(benchmark::State& state) {
    std::string native = TheTree().path + "/Data/File500.Txt";
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        FILE* f = std::fopen(native.c_str(), "rb");
        benchmark::DoNotOptimize(f);
        std::fclose(f);
    }
    g_fopenNs = NsPerIteration(state, start);
}

void OpenLoop(benchmark::State& state, const char* winPath, bool flushEachTime) {
    TheTree();
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (flushEachTime) plat::FlushPathCache();
        FILE* f = plat::FOpen(winPath, "rb");
        if (!f) {
            state.SkipWithError("open failed");
            return;
        }
        std::fclose(f);
    }
    state.counters["ratio"] = NsPerIteration(state, start) / g_fopenNs;
}

void BM_FOpenExactSpelling(benchmark::State& state) { OpenLoop(state, "c:\\Data\\File500.Txt", false); }
void BM_FOpenOtherCaseCached(benchmark::State& state) { OpenLoop(state, "c:\\DATA\\file500.TXT", false); }
void BM_FOpenOtherCaseUncached(benchmark::State& state) { OpenLoop(state, "c:\\DATA\\file500.TXT", true); }

// 64-byte lines written one fputs each; the file is flushed and rewound every 4,096 lines.
void WriteLoop(benchmark::State& state, const char* mode, bool isPeer, bool flushEachLine = false) {
    TheTree();
    FILE* f = plat::FOpen("c:\\Data\\write.log", mode);
    const std::string line = std::string(63, 'a') + "\n";
    auto start = std::chrono::steady_clock::now();
    int64_t n = 0;
    for (auto _ : state) {
        std::fputs(line.c_str(), f);
        if (flushEachLine) std::fflush(f);
        if (++n % 4096 == 0) {
            std::fflush(f);
            fseeko(f, 0, SEEK_SET);
        }
    }
    double ns = NsPerIteration(state, start);
    std::fclose(f);
    state.SetBytesProcessed(state.iterations() * int64_t(line.size()));
    if (isPeer) g_binaryWriteNs = ns;
    else state.counters["ratio"] = ns / g_binaryWriteNs;
}

void BM_WriteLinesBinary(benchmark::State& state) { WriteLoop(state, "wb", true); }
void BM_WriteLinesText(benchmark::State& state) { WriteLoop(state, "w", false); }
// A binary stream flushed after every line, as a log that must reach the disk line by line: the text stream's cost.
void BM_WriteLinesBinaryFlushed(benchmark::State& state) { WriteLoop(state, "wb", false, true); }

}  // namespace

// Peers run first so the ratios can be formed.
BENCHMARK(BM_FopenExactNative);
BENCHMARK(BM_FOpenExactSpelling);
BENCHMARK(BM_FOpenOtherCaseCached);
BENCHMARK(BM_FOpenOtherCaseUncached);
BENCHMARK(BM_WriteLinesBinary);
BENCHMARK(BM_WriteLinesText);
BENCHMARK(BM_WriteLinesBinaryFlushed);

BENCHMARK_MAIN();
