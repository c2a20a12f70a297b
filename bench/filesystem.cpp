// The file system's hot paths against their peers in the same run: open+read+close of small pack entries against
// pread of the same byte ranges, a large entry's read rate against a plain file's, and an open that the fifth of five
// search paths serves against fopen of the exact path (against fopen with the fstat the kit's open makes, and against
// fopen tried in each of the five folders in turn).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "peer_ratio.h"

namespace {

void Put16(std::string& out, uint16_t v) {
    out += char(v & 0xFF);
    out += char(v >> 8);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, uint16_t(v & 0xFFFF));
    Put16(out, uint16_t(v >> 16));
}

struct Entry {
    std::string name;
    std::string data;
    uint32_t dataOffset = 0;
};

// Writes a zip of stored entries (CRCs are not read by either side) and records where each entry's data lie.
void WriteStoredZip(const std::string& path, std::vector<Entry>& entries) {
    std::string bytes, directory;
    for (Entry& e : entries) {
        const uint32_t header = uint32_t(bytes.size());
        Put32(bytes, 0x04034B50);
        Put16(bytes, 10), Put16(bytes, 0), Put16(bytes, 0), Put16(bytes, 0), Put16(bytes, 0);
        Put32(bytes, 0), Put32(bytes, uint32_t(e.data.size())), Put32(bytes, uint32_t(e.data.size()));
        Put16(bytes, uint16_t(e.name.size())), Put16(bytes, 0);
        bytes += e.name;
        e.dataOffset = uint32_t(bytes.size());
        bytes += e.data;
        Put32(directory, 0x02014B50);
        Put16(directory, 20), Put16(directory, 10), Put16(directory, 0), Put16(directory, 0);
        Put16(directory, 0), Put16(directory, 0), Put32(directory, 0);
        Put32(directory, uint32_t(e.data.size())), Put32(directory, uint32_t(e.data.size()));
        Put16(directory, uint16_t(e.name.size())), Put16(directory, 0), Put16(directory, 0);
        Put16(directory, 0), Put16(directory, 0), Put32(directory, 0), Put32(directory, header);
        directory += e.name;
    }
    const uint32_t directoryOffset = uint32_t(bytes.size());
    bytes += directory;
    Put32(bytes, 0x06054B50);
    Put16(bytes, 0), Put16(bytes, 0), Put16(bytes, uint16_t(entries.size())), Put16(bytes, uint16_t(entries.size()));
    Put32(bytes, uint32_t(directory.size())), Put32(bytes, directoryOffset), Put16(bytes, 0);
    FILE* f = fopen(path.c_str(), "wb");
    fwrite(bytes.data(), 1, bytes.size(), f);
    fclose(f);
}

// A lower-case tree (no case-insensitive resolution is needed) shared by the whole run:
//   small.dat: 1,000 entries of 100-400 bytes; large.dat: one 32 MB entry, and large.bin with the same bytes;
//   p1 .. p5: five folder search paths, the file only in p5.
struct Tree {
    std::string root;
    std::vector<Entry> small;
    std::vector<Entry> large;
    Tree() {
        root = (std::filesystem::temp_directory_path() / ("fsbench-" + std::to_string(getpid()))).string();
        std::filesystem::create_directories(root);
        for (int i = 0; i < 1000; ++i)
            small.push_back({"small/e" + std::to_string(i) + ".txt", std::string(size_t(100 + (i * 37) % 300), 'a'), 0});
        WriteStoredZip(root + "/small.dat", small);
        std::string big(32u << 20, '\0');
        for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 131 + (i >> 12));
        large.push_back({"large/big.bin", big, 0});
        WriteStoredZip(root + "/large.dat", large);
        FILE* f = fopen((root + "/large.bin").c_str(), "wb");
        fwrite(big.data(), 1, big.size(), f);
        fclose(f);
        for (int i = 1; i <= 5; ++i) std::filesystem::create_directories(root + "/p" + std::to_string(i));
        f = fopen((root + "/p5/found.txt").c_str(), "wb");
        fputs("found", f);
        fclose(f);
    }
    ~Tree() { std::filesystem::remove_all(root); }
};
Tree& TheTree() {
    static Tree tree;
    return tree;
}

// ---- 1,000 small entries

void BM_SmallEntries_Kit(benchmark::State& state) {
    Tree& tree = TheTree();
    CBaseFileSystem& fs = FileSystem();
    fs.RemoveAllSearchPaths();
    if (!fs.AddSearchPath((tree.root + "/small").c_str(), "PACK", PATH_ADD_TO_TAIL)) {
        state.SkipWithError("mount failed");
        return;
    }
    std::vector<std::string> names;
    for (const Entry& e : tree.small) names.push_back(e.name.substr(6));  // without "small/"
    char buffer[512];
    for (auto _ : state) {
        for (const std::string& name : names) {
            FileHandle_t file = fs.Open(name.c_str(), "rb", "PACK");
            benchmark::DoNotOptimize(fs.Read(buffer, fs.Size(file), file));
            fs.Close(file);
        }
    }
    fs.RemoveAllSearchPaths();
}

void BM_SmallEntries_PeerPread(benchmark::State& state) {
    Tree& tree = TheTree();
    const int fd = open((tree.root + "/small.dat").c_str(), O_RDONLY | O_CLOEXEC);
    char buffer[512];
    for (auto _ : state)
        for (const Entry& e : tree.small)
            benchmark::DoNotOptimize(pread(fd, buffer, e.data.size(), off_t(e.dataOffset)));
    close(fd);
}

// ---- One large entry, read in 64 KB pieces

constexpr int kPiece = 65536;

void BM_LargeEntry_Kit(benchmark::State& state) {
    Tree& tree = TheTree();
    CBaseFileSystem& fs = FileSystem();
    fs.RemoveAllSearchPaths();
    if (!fs.AddSearchPath((tree.root + "/large").c_str(), "PACK", PATH_ADD_TO_TAIL)) {
        state.SkipWithError("mount failed");
        return;
    }
    std::vector<char> buffer(kPiece);
    for (auto _ : state) {
        FileHandle_t file = fs.Open("big.bin", "rb", "PACK");
        while (fs.Read(buffer.data(), kPiece, file) > 0) {
        }
        fs.Close(file);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(tree.large[0].data.size()));
    fs.RemoveAllSearchPaths();
}

void BM_LargeEntry_PeerPlainFile(benchmark::State& state) {
    Tree& tree = TheTree();
    const std::string path = tree.root + "/large.bin";
    std::vector<char> buffer(kPiece);
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "rb");
        while (fread(buffer.data(), 1, kPiece, f) > 0) {
        }
        fclose(f);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(tree.large[0].data.size()));
}

// ---- An open served by the fifth of five folder search paths

void AddFiveFolders(const Tree& tree) {
    CBaseFileSystem& fs = FileSystem();
    fs.RemoveAllSearchPaths();
    for (int i = 1; i <= 5; ++i)
        fs.AddSearchPath((tree.root + "/p" + std::to_string(i)).c_str(), "GAME", PATH_ADD_TO_TAIL);
}

void OpenLoop(benchmark::State& state, const char* pathID) {
    Tree& tree = TheTree();
    AddFiveFolders(tree);
    CBaseFileSystem& fs = FileSystem();
    for (auto _ : state) {
        FileHandle_t file = fs.Open("found.txt", "rb", pathID);
        if (!file) {
            state.SkipWithError("open failed");
            break;
        }
        fs.Close(file);
    }
    fs.RemoveAllSearchPaths();
}

// Scoped: only the identifier's five folders are tried.
void BM_FifthPath_KitScoped(benchmark::State& state) {
    OpenLoop(state, "GAME");
}
// Unscoped: the bare name is tried in the current folder first.
void BM_FifthPath_KitUnscoped(benchmark::State& state) {
    OpenLoop(state, nullptr);
}

void BM_FifthPath_PeerFopenExact(benchmark::State& state) {
    const std::string path = TheTree().root + "/p5/found.txt";
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "rb");
        benchmark::DoNotOptimize(f);
        fclose(f);
    }
}

// The same with the fstat that the kit's open makes for the handle's size and time and to refuse a folder.
void BM_FifthPath_PeerFopenFstat(benchmark::State& state) {
    const std::string path = TheTree().root + "/p5/found.txt";
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "rb");
        struct stat st;
        benchmark::DoNotOptimize(fstat(fileno(f), &st));
        fclose(f);
    }
}

// The same work done by hand, as a caller without the file system would: fopen tried in each of the five folders in
// order until one opens.
void BM_FifthPath_PeerFopenEachFolder(benchmark::State& state) {
    std::vector<std::string> paths;
    for (int i = 1; i <= 5; ++i) paths.push_back(TheTree().root + "/p" + std::to_string(i) + "/found.txt");
    for (auto _ : state) {
        FILE* f = nullptr;
        for (const std::string& path : paths)
            if ((f = fopen(path.c_str(), "rb"))) break;
        benchmark::DoNotOptimize(f);
        fclose(f);
    }
}

}  // namespace

BENCHMARK(BM_SmallEntries_Kit);
BENCHMARK(BM_SmallEntries_PeerPread);
BENCHMARK(BM_LargeEntry_Kit);
BENCHMARK(BM_LargeEntry_PeerPlainFile);
BENCHMARK(BM_FifthPath_KitScoped);
BENCHMARK(BM_FifthPath_KitUnscoped);
BENCHMARK(BM_FifthPath_PeerFopenExact);
BENCHMARK(BM_FifthPath_PeerFopenFstat);
BENCHMARK(BM_FifthPath_PeerFopenEachFolder);

ORIBANE_BENCH_MAIN_WITH_RATIOS()
