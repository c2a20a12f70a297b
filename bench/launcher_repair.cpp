// The repair's local scan: 20,000 plain files (1 to 8 KiB in 100 folders) listed and digested by ScanFolder, and a
// pack of 20,000 stored entries (made by Info-ZIP zip -0) digested by ScanPackEntries, each against
// `find -type f -print0 | xargs -0 md5sum` over the same bytes. Both read from the page cache.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "launcher/repair.h"
#include "launcher/updater.h"
#include "peer_ratio.h"

namespace {

namespace fs = std::filesystem;

// Files written per tree and the count both kit scans must reach; spread over 100 folders that is
// 200 files each.
constexpr int kFiles = 20000;

// Holds two trees of different random content: Game/data for the plain-file scan, and packsrc/art,
// which is zipped into Game/base/art.dat and also read loose by the pack's md5sum peer.
class CInstallation {
public:
    // Builds on the first call only. Once the temporary folder exists, a failure in a later step
    // leaves m_ready false, and every benchmark skips without building again.
    bool Ready() {
        if (m_folder.empty()) Make();
        return m_ready;
    }
    std::string Folder(const std::string& relative) const { return m_folder + "/" + relative; }
    ~CInstallation() {  // the updater is left running: the process ends right after
        std::error_code ignored;
        if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
    }

private:
    static void Fill(const fs::path& folder, std::mt19937& random) {
        for (int i = 0; i < kFiles; ++i) {
            // File 12345 becomes dir45/f12345.bin; the number in the name keeps names unique, so
            // exactly kFiles files result.
            fs::path file = folder / ("dir" + std::to_string(i % 100)) / ("f" + std::to_string(i) + ".bin");
            fs::create_directories(file.parent_path());
            // 1024 plus 0 to 7167, so 1,024 to 8,191 bytes.
            std::string bytes(1024 + random() % (7 * 1024), '\0');
            for (char& c : bytes) c = char(random());
            std::ofstream(file, std::ios::binary) << bytes;
        }
    }
    void Make() {
        std::string pattern = (fs::temp_directory_path() / "bench_repair_XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        m_folder = pattern;
        // The fixed seed repeats the same sizes and bytes in every run. Both Fill calls draw from
        // this one generator, so the second tree differs from the first.
        std::mt19937 random(24);
        Fill(m_folder + "/Game/data", random);
        Fill(m_folder + "/packsrc/art", random);
        fs::create_directories(m_folder + "/Game/bin");
        fs::create_directories(m_folder + "/Game/base");
        std::ofstream(m_folder + "/Game/bin/run.cfg") << "pathcount 1\r\npath1 base/art\r\n";
        // Run inside packsrc so that entry names start at art/. With -0 the entries hold the
        // files' bytes unchanged, so digesting the pack covers the same data as md5sum over
        // packsrc.
        const std::string zip = "cd " + m_folder + "/packsrc && zip -q -0 -r ../Game/base/art.dat art";
        if (std::system(zip.c_str()) != 0) return;
        // Only the path is handed over, before InitUpdater runs; no executable is created there.
        SetUpdaterModulePath(m_folder + "/Game/bin/Brackwind.exe");
        m_ready = InitUpdater(nullptr);
    }
    std::string m_folder;
    bool m_ready = false;
};
CInstallation g_install;

// The time includes starting the shell, find and md5sum. The status checked is that of xargs, the
// last command in the pipe, which is non-zero if an md5sum run fails.
void RunPeer(benchmark::State& state, const std::string& folder) {
    const std::string command = "find " + folder + " -type f -print0 | xargs -0 md5sum > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("md5sum failed");
    }
}

void BM_ScanFiles_Kit(benchmark::State& state) {
    if (!g_install.Ready()) return state.SkipWithError("no installation");
    const std::string folder = g_szRootPath + "data\\";
    for (auto _ : state) {
        // Emptied on each pass, inside the timed part, so the count checked below can come only
        // from this pass.
        g_CurVerFiles.Clear();
        ScanFolder(folder);
        if (g_CurVerFiles.Count() != size_t(kFiles)) state.SkipWithError("files missing");
    }
}

void BM_ScanFiles_PeerMd5sum(benchmark::State& state) {
    if (!g_install.Ready()) return state.SkipWithError("no installation");
    RunPeer(state, g_install.Folder("Game/data"));
}

void BM_ScanPack_Kit(benchmark::State& state) {
    if (!g_install.Ready()) return state.SkipWithError("no installation");
    const std::string pack = g_szRootPath + "base\\art.dat";
    for (auto _ : state) {
        g_CurVerFiles.Clear();
        // zip -r also stores entries for art/ and its 100 folders, so the count equals kFiles only
        // if those folder entries are left out of g_CurVerFiles.
        if (!ScanPackEntries(pack) || g_CurVerFiles.Count() != size_t(kFiles)) state.SkipWithError("scan failed");
    }
}

void BM_ScanPack_PeerMd5sum(benchmark::State& state) {
    if (!g_install.Ready()) return state.SkipWithError("no installation");
    // The pack itself lies under Game/base, so this folder holds just the loose files that went
    // into it.
    RunPeer(state, g_install.Folder("packsrc"));
}

// Wall time is needed for the comparison: the peers work in child processes, whose CPU time is not
// part of this process's own.
BENCHMARK(BM_ScanFiles_Kit)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ScanFiles_PeerMd5sum)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ScanPack_Kit)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ScanPack_PeerMd5sum)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS()
