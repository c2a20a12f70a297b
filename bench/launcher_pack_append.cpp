// Appending a 50 MB package (50 files of 1 MiB) to a 2 GB ".dat" pack of 50,000 stored entries: the kit's
// AppendFolderToPack (which also keeps the old tail aside and flushes the pack to disk) against Info-ZIP's
// `zip -0 -g` (grow in place), and the same followed by `sync` of the pack. The pack is made sparse (its entries'
// data are holes), so building it takes no 2 GB of writes; after every iteration it is cut back to its old state.
// Counter: the bytes the kit's process wrote per append (/proc/self/io), which scale with the package and the
// directory, not with the pack.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "launcher/patch_apply.h"
#include "peer_ratio.h"

namespace {

namespace fs = std::filesystem;

constexpr int kEntries = 50000;
constexpr uint32_t kEntryBytes = 40000;
constexpr int kPackageFiles = 50;
constexpr size_t kPackageFileBytes = 1 << 20;

void Put16(std::string& out, uint32_t v) {
    out += char(v & 0xFF);
    out += char((v >> 8) & 0xFF);
}
void Put32(std::string& out, uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}

class CPack {
public:
    bool Ready() {
        if (m_tried) return m_ready;
        m_tried = true;
        std::string pattern = (fs::temp_directory_path() / "bench_pack_XXXXXX").string();
        if (!mkdtemp(pattern.data())) return false;
        m_folder = pattern;
        fs::create_directories(m_folder + "/base/art");
        m_ready = MakePack() && MakePackage();
        return m_ready;
    }
    // The pack back as it was made: cut at the old directory and the old tail written again.
    void Restore() {
        int fd = open(Pack().c_str(), O_WRONLY);
        if (fd < 0) return;
        if (ftruncate(fd, off_t(m_directoryOffset)) != 0 ||
            pwrite(fd, m_tail.data(), m_tail.size(), off_t(m_directoryOffset)) != ssize_t(m_tail.size())) {
            std::abort();
        }
        close(fd);
    }
    std::string Pack() const { return m_folder + "/base/art.dat"; }
    std::string Base() const { return m_folder + "/base"; }
    std::string WorkFolder() const { return m_folder + "/base/art/"; }
    ~CPack() {
        std::error_code ignored;
        if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
    }

private:
    bool MakePack() {
        int fd = open(Pack().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (fd < 0) return false;
        std::vector<unsigned char> zeros(kEntryBytes, 0);
        uint32_t crc = uint32_t(crc32(0, zeros.data(), kEntryBytes));
        std::string directory;
        uint64_t offset = 0;
        bool ok = true;
        for (int i = 0; i < kEntries && ok; ++i) {
            std::string name = "art\\old" + std::to_string(i) + ".bin";
            std::string header;
            Put32(header, 0x04034B50);
            Put16(header, 10);
            Put16(header, 0);
            Put16(header, 0);
            Put32(header, 0);  // time and date
            Put32(header, crc);
            Put32(header, kEntryBytes);
            Put32(header, kEntryBytes);
            Put16(header, uint32_t(name.size()));
            Put16(header, 0);
            header += name;
            ok = pwrite(fd, header.data(), header.size(), off_t(offset)) == ssize_t(header.size());
            Put32(directory, 0x02014B50);
            Put16(directory, 0);
            Put16(directory, 10);
            Put16(directory, 0);
            Put16(directory, 0);
            Put32(directory, 0);
            Put32(directory, crc);
            Put32(directory, kEntryBytes);
            Put32(directory, kEntryBytes);
            Put16(directory, uint32_t(name.size()));
            Put16(directory, 0);
            Put16(directory, 0);
            Put16(directory, 0);
            Put16(directory, 0);
            Put32(directory, 0x20);
            Put32(directory, uint32_t(offset));
            directory += name;
            offset += header.size() + kEntryBytes;  // the data is a hole: zeros, as the CRC says
        }
        m_directoryOffset = offset;
        m_tail = directory;
        Put32(m_tail, 0x06054B50);
        Put16(m_tail, 0);
        Put16(m_tail, 0);
        Put16(m_tail, kEntries);
        Put16(m_tail, kEntries);
        Put32(m_tail, uint32_t(directory.size()));
        Put32(m_tail, uint32_t(offset));
        Put16(m_tail, 0);
        ok = ok && pwrite(fd, m_tail.data(), m_tail.size(), off_t(offset)) == ssize_t(m_tail.size());
        close(fd);
        return ok;
    }
    bool MakePackage() {
        std::mt19937 random(7);
        std::string bytes(kPackageFileBytes, '\0');
        for (int i = 0; i < kPackageFiles; ++i) {
            for (char& c : bytes) c = char(random());
            std::ofstream(WorkFolder() + "new" + std::to_string(i) + ".bin", std::ios::binary) << bytes;
        }
        return true;
    }

    bool m_tried = false;
    bool m_ready = false;
    std::string m_folder;
    uint64_t m_directoryOffset = 0;
    std::string m_tail;
};
CPack g_pack;

int64_t WrittenBytes() {
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value) {
        if (key == "wchar:") return value;
    }
    return 0;
}

void BM_PackAppend_Kit(benchmark::State& state) {
    if (!g_pack.Ready()) return state.SkipWithError("no pack");
    int64_t written = 0;
    for (auto _ : state) {
        int64_t before = WrittenBytes();
        if (AppendFolderToPack(g_pack.Pack(), g_pack.WorkFolder()) != PackAppendResult::kOk) {
            state.SkipWithError("append failed");
        }
        written += WrittenBytes() - before;
        state.PauseTiming();
        g_pack.Restore();
        state.ResumeTiming();
    }
    state.counters["written_mb"] = double(written) / double(state.iterations()) / 1e6;
}

void PeerZip(benchmark::State& state, bool synced) {
    if (!g_pack.Ready()) return state.SkipWithError("no pack");
    std::string command = "cd " + g_pack.Base() + " && zip -q -0 -g -r art.dat art";
    if (synced) command += " && sync art.dat";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("zip failed");
        state.PauseTiming();
        g_pack.Restore();
        state.ResumeTiming();
    }
}

void BM_PackAppend_PeerZip(benchmark::State& state) {
    PeerZip(state, false);
}
void BM_PackAppend_PeerZipSynced(benchmark::State& state) {
    PeerZip(state, true);
}

BENCHMARK(BM_PackAppend_Kit)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackAppend_PeerZip)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackAppend_PeerZipSynced)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS()
