// The route library's files: loading a binary sector file (ReadRawSectorFile, with every check) against reading its
// bytes through the same file system, and converting a source file (transfer_rawsector) against reading the same text
// with the C library and writing the same number of bytes. Counters: MB/s, sectors, peak resident memory.
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "engine/ifile.h"
#include "map_gen.h"
#include "peer_ratio.h"

namespace {

// An empty folder marks an entry that has not been generated yet; GetFiles tests it to decide
// whether there is work to do.
struct Files {
    std::string folder;
    size_t binaryBytes = 0, textBytes = 0;
    int sectors = 0;
};

// A generated map of side × side cells, as "map<side>.txt" and "map<side>.sec" under a RES_PATH folder.
Files& GetFiles(int side) {
    // The maps are kept between calls because the library may call a benchmark function several
    // times while it settles on an iteration count. Elements of a std::map do not move, so a
    // returned reference stays valid when another side is added.
    static std::map<int, Files> all;
    Files& f = all[side];
    if (!f.folder.empty()) return f;
    // The process id keeps runs at the same time apart. All sides share this one folder, so the
    // side has to be part of each file name.
    f.folder = (std::filesystem::temp_directory_path() / ("route_bench_" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(f.folder);
    FileSystem().AddSearchPath(f.folder.c_str(), "RES_PATH", PATH_ADD_TO_TAIL);
    // Seeding with the side gives the same map on each run. The braces matter: with parentheses
    // this line would declare a function.
    std::mt19937 rng{uint32_t(side)};
    GridMap g = RandomGrid(rng, side, side, 32, 0.2);
    const std::string text = SourceText(g.builder);
    // The temporary stream is destroyed at the end of the statement, so the text is flushed and
    // closed before a benchmark opens it.
    std::ofstream(f.folder + "/map" + std::to_string(side) + ".txt") << text;
    f.textBytes = text.size();
    auto map = std::make_unique<CHouse_info>();
    map->Init("bench");
    g.builder.Build(*map);
    const std::string name = "map" + std::to_string(side) + ".sec";
    std::strcpy(map->m_szSectorFile, name.c_str());
    map->WriteRawSectorFile();
    // The size is asked for at the path where the sector file is expected; file_size throws if
    // WriteRawSectorFile has not put it there.
    f.binaryBytes = std::filesystem::file_size(f.folder + "/" + name);
    f.sectors = map->m_nSectorCount;
    return f;
}

// On Linux ru_maxrss is in kilobytes, so 51,200 becomes 50 MB. It is the highest value of the
// whole process so far and does not fall again, so it also contains the peaks of benchmarks that
// ran earlier.
double PeakRssMB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_Load_Kit(benchmark::State& state) {
    Files& f = GetFiles(int(state.range(0)));
    auto map = std::make_unique<CHouse_info>();
    map->Init("bench");
    const std::string name = "map" + std::to_string(state.range(0)) + ".sec";
    std::strcpy(map->m_szSectorFile, name.c_str());
    // The same map object is read into again and again, so each pass after the first also has to
    // deal with the sectors of the pass before it.
    for (auto _ : state) benchmark::DoNotOptimize(map->ReadRawSectorFile());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.binaryBytes));
    state.counters["sectors"] = f.sectors;
    state.counters["peak_rss_MB"] = PeakRssMB();
}

void BM_Load_PeerReadBytes(benchmark::State& state) {
    Files& f = GetFiles(int(state.range(0)));
    const std::string name = "map" + std::to_string(state.range(0)) + ".sec";
    // The vector lives outside the loop, so only the first pass allocates and zeroes it. What
    // remains is the open, the length query, the read and the close.
    std::vector<unsigned char> bytes;
    for (auto _ : state) {
        CFileStdio file;
        file.Open(name.c_str(), "rb", "RES_PATH");
        bytes.resize(file.GetLength());
        benchmark::DoNotOptimize(file.Read(bytes.data(), unsigned(bytes.size())));
        file.Close();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.binaryBytes));
}

void BM_Convert_Kit(benchmark::State& state) {
    Files& f = GetFiles(int(state.range(0)));
    auto map = std::make_unique<CHouse_info>();
    map->Init("bench");
    const std::string side = std::to_string(state.range(0));
    std::strcpy(map->m_szSourceFile, ("map" + side + ".txt").c_str());
    // The output gets a name of its own, so converting does not overwrite the map<side>.sec that
    // the load benchmarks read.
    std::strcpy(map->m_szSectorFile, ("out" + side + ".sec").c_str());
    for (auto _ : state) benchmark::DoNotOptimize(map->transfer_rawsector());
    // Both conversion benchmarks count the bytes of the source text, not of the output, which
    // makes their rates comparable.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.textBytes));
    state.counters["sectors"] = f.sectors;
    state.counters["peak_rss_MB"] = PeakRssMB();
}

// The floor of any conversion: scanning the same numbers with the C library and writing a file of the same size.
void BM_Convert_PeerScanAndWrite(benchmark::State& state) {
    Files& f = GetFiles(int(state.range(0)));
    const std::string side = std::to_string(state.range(0));
    const std::string in = f.folder + "/map" + side + ".txt", out = f.folder + "/peer" + side + ".sec";
    std::vector<float> values;
    const std::string bytes(f.binaryBytes, '\0');
    for (auto _ : state) {
        FILE* file = std::fopen(in.c_str(), "r");
        values.clear();
        // Each scan step reads one number and skips the spaces, commas and line ends after it. The
        // skipped part is not counted in the result, so 1 means that a number was read, also for
        // the last one. The loop ends at the end of the file or at text that is no number.
        float v;
        while (std::fscanf(file, "%f%*[ ,\n]", &v) == 1) values.push_back(v);
        std::fclose(file);
        FILE* o = std::fopen(out.c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), o);
        std::fclose(o);
        benchmark::DoNotOptimize(values.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(f.textBytes));
}

}  // namespace

// The arguments are the side of the map, so these runs cover 2,500 and 40,000 cells.
BENCHMARK(BM_Load_Kit)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Load_PeerReadBytes)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert_Kit)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Convert_PeerScanAndWrite)->Arg(50)->Arg(200)->Unit(benchmark::kMillisecond);

ORIBANE_BENCH_MAIN_WITH_RATIOS()
