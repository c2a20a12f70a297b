// The tool library's line reader: CmdLib_FGets reads one byte per file-system Read (each with its statistics and
// checks), against the C library's fgets on the same file.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "engine/cmdlib.h"
#include "peer_ratio.h"

namespace {

constexpr int kLines = 10000;

// A file of kLines lines of 40 bytes, made once.
const std::string& LinesFile() {
    static const std::string path = [] {
        char pattern[] = "/tmp/bench_cmdlib_XXXXXX";
        const int fd = mkstemp(pattern);
        std::FILE* f = fdopen(fd, "wb");
        for (int i = 0; i < kLines; ++i) std::fprintf(f, "%038d\n", i);
        std::fclose(f);
        std::atexit([] { unlink(LinesFile().c_str()); });
        return std::string(pattern);
    }();
    return path;
}

void BM_ReadLines_Kit(benchmark::State& state) {
    char line[256];
    for (auto _ : state) {
        FileHandle_t file = FileSystem().Open(LinesFile().c_str(), "rb");
        int lines = 0;
        while (CmdLib_FGets(line, sizeof(line), file) != nullptr) ++lines;
        FileSystem().Close(file);
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

void BM_ReadLines_PeerFgets(benchmark::State& state) {
    char line[256];
    for (auto _ : state) {
        std::FILE* file = std::fopen(LinesFile().c_str(), "rb");
        int lines = 0;
        while (std::fgets(line, sizeof(line), file) != nullptr) ++lines;
        std::fclose(file);
        benchmark::DoNotOptimize(lines);
    }
    state.SetItemsProcessed(state.iterations() * kLines);
}

}  // namespace

BENCHMARK(BM_ReadLines_Kit);
BENCHMARK(BM_ReadLines_PeerFgets);

ORIBANE_BENCH_MAIN_WITH_RATIOS()
