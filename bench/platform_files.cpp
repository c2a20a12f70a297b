// Opening through the Windows-form resolver against fopen of the exact native path, and text-mode writes against
// binary ones, each against its peers in the same run.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "peer_ratio.h"
#include "platform/files.h"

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

// The peers: fopen of the exact native path, with or without the fstat that the kit's open makes (its size at open,
// and the refusal of a folder), after reading the folder of 1,000 names or not.
void PeerLoop(benchmark::State& state, bool readFolder, bool withFstat) {
    const std::string folder = TheTree().path + "/Data";
    const std::string native = folder + "/File500.Txt";
    for (auto _ : state) {
        if (readFolder) {
            DIR* dir = opendir(folder.c_str());
            size_t names = 0;
            while (dirent* entry = readdir(dir)) names += entry->d_name[0] != '\0';
            closedir(dir);
            benchmark::DoNotOptimize(names);
        }
        FILE* f = std::fopen(native.c_str(), "rb");
        benchmark::DoNotOptimize(f);
        if (withFstat) {
            struct stat st;
            benchmark::DoNotOptimize(fstat(fileno(f), &st));
        }
        std::fclose(f);
    }
}

void BM_Open_PeerFopenExactNative(benchmark::State& state) {
    PeerLoop(state, false, false);
}
void BM_Open_PeerFopenFstatExactNative(benchmark::State& state) {
    PeerLoop(state, false, true);
}

void OpenLoop(benchmark::State& state, const char* winPath, bool flushEachTime) {
    TheTree();
    for (auto _ : state) {
        if (flushEachTime) plat::FlushPathCache();
        FILE* f = plat::FOpen(winPath, "rb");
        if (!f) {
            state.SkipWithError("open failed");
            return;
        }
        std::fclose(f);
    }
}

void BM_Open_KitExactSpelling(benchmark::State& state) {
    OpenLoop(state, "c:\\Data\\File500.Txt", false);
}
void BM_Open_KitOtherCaseCached(benchmark::State& state) {
    OpenLoop(state, "c:\\DATA\\file500.TXT", false);
}
// Uncached: the case cache is emptied before every open, so each one reads the folder of 1,000 names again. Its peer
// reads that folder once too (every name) and then opens the exact native path.
void BM_OpenUncached_KitOtherCase(benchmark::State& state) {
    OpenLoop(state, "c:\\DATA\\file500.TXT", true);
}
void BM_OpenUncached_PeerReadFolderFopen(benchmark::State& state) {
    PeerLoop(state, true, false);
}
void BM_OpenUncached_PeerReadFolderFopenFstat(benchmark::State& state) {
    PeerLoop(state, true, true);
}

// 64-byte lines written one fputs each; the file is flushed and rewound every 4,096 lines.
void WriteLoop(benchmark::State& state, const char* mode, bool flushEachLine) {
    TheTree();
    FILE* f = plat::FOpen("c:\\Data\\write.log", mode);
    const std::string line = std::string(63, 'a') + "\n";
    int64_t n = 0;
    for (auto _ : state) {
        std::fputs(line.c_str(), f);
        if (flushEachLine) std::fflush(f);
        if (++n % 4096 == 0) {
            std::fflush(f);
            fseeko(f, 0, SEEK_SET);
        }
    }
    std::fclose(f);  // after the timed loop
    state.SetBytesProcessed(state.iterations() * int64_t(line.size()));
}

void BM_WriteLines_KitText(benchmark::State& state) {
    WriteLoop(state, "w", false);
}
void BM_WriteLines_PeerBinary(benchmark::State& state) {
    WriteLoop(state, "wb", false);
}
// A binary stream flushed after every line, as a log that must reach the disk line by line (what each text-mode line
// cost while text streams wrote every line through).
void BM_WriteLines_PeerBinaryFlushed(benchmark::State& state) {
    WriteLoop(state, "wb", true);
}

}  // namespace

BENCHMARK(BM_Open_KitExactSpelling);
BENCHMARK(BM_Open_KitOtherCaseCached);
BENCHMARK(BM_OpenUncached_KitOtherCase);
BENCHMARK(BM_OpenUncached_PeerReadFolderFopen);
BENCHMARK(BM_OpenUncached_PeerReadFolderFopenFstat);
BENCHMARK(BM_Open_PeerFopenExactNative);
BENCHMARK(BM_Open_PeerFopenFstatExactNative);
BENCHMARK(BM_WriteLines_KitText);
BENCHMARK(BM_WriteLines_PeerBinary);
BENCHMARK(BM_WriteLines_PeerBinaryFlushed);

ORIBANE_BENCH_MAIN_WITH_RATIOS()
