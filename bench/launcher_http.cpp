// Downloads from nginx on 127.0.0.1: a 1 GiB file fetched by HttpDownLoadFile against the curl command line
// (`curl -s -o`, and the same followed by `sync` of the file, since the kit flushes what it records), and the preparation of a 2 GiB resume data file (CreateZeroFile, space reserved with
// posix_fallocate) against writing 2 GiB of zeros. The files live in a temporary folder removed at exit. Counters:
// the kit's peak memory growth and its CPU seconds per download (the CPU column shows the same for the kit; a
// peer that runs as another process shows almost none there).
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "../launcher/tests/test_servers.h"
#include "launcher/download.h"
#include "peer_ratio.h"

namespace {

namespace fs = std::filesystem;

constexpr int64_t kFileBytes = int64_t(1) << 30;

class CServer {
public:
    bool Ready() {
        if (m_tried) return m_ready;
        m_tried = true;
        std::string pattern = (fs::temp_directory_path() / "bench_http_XXXXXX").string();
        if (!mkdtemp(pattern.data())) return false;
        m_folder = pattern;
        fs::create_directories(m_folder + "/web/www");
        // A sparse file: nginx sends it from the page cache without touching the disk.
        FILE* f = fopen((m_folder + "/web/www/big.bin").c_str(), "wb");
        if (!f) return false;
        bool ok = ftruncate(fileno(f), off_t(kFileBytes)) == 0;
        fclose(f);
        m_ready = ok && m_nginx.Start(m_folder + "/web");
        return m_ready;
    }
    std::string Url() const { return m_nginx.Url("/big.bin"); }
    std::string Target(const char* name) const { return m_folder + "/" + name; }
    ~CServer() {
        std::error_code ignored;
        if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
    }

private:
    bool m_tried = false;
    bool m_ready = false;
    std::string m_folder;
    CNginx m_nginx;
};
CServer g_server;

long MaxRssKB() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_HttpOneGiB_Kit(benchmark::State& state) {
    if (!g_server.Ready()) return state.SkipWithError("nginx did not start");
    const std::string target = g_server.Target("kit.bin");
    long before = MaxRssKB();
    for (auto _ : state) {
        if (!HttpDownLoadFile(g_server.Url().c_str(), target.c_str())) state.SkipWithError("download failed");
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    state.counters["rss_growth_kb"] = double(MaxRssKB() - before);
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_HttpOneGiB_PeerCurl(benchmark::State& state) {
    if (!g_server.Ready()) return state.SkipWithError("nginx did not start");
    const std::string target = g_server.Target("curl.bin");
    const std::string command = "curl -s -o " + target + " " + g_server.Url();
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

// The same, with the file flushed to disk as the kit does before it records and renames it (curl leaves it in the
// page cache).
void BM_HttpOneGiB_PeerCurlSynced(benchmark::State& state) {
    if (!g_server.Ready()) return state.SkipWithError("nginx did not start");
    const std::string target = g_server.Target("curl.bin");
    const std::string command = "curl -s -o " + target + " " + g_server.Url() + " && sync " + target;
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
        state.PauseTiming();
        fs::remove(target);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_ResumeFileTwoGiB_Kit(benchmark::State& state) {
    if (!g_server.Ready()) return state.SkipWithError("no folder");
    const std::string path = g_server.Target("resume.tmp");
    long before = MaxRssKB();
    for (auto _ : state) {
        if (!CreateZeroFile(path, 2 * kFileBytes)) state.SkipWithError("failed");
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
    state.counters["rss_growth_kb"] = double(MaxRssKB() - before);
}

void BM_ResumeFileTwoGiB_PeerWriteZeros(benchmark::State& state) {
    if (!g_server.Ready()) return state.SkipWithError("no folder");
    const std::string path = g_server.Target("zeros.tmp");
    std::vector<char> zeros(1 << 20, 0);
    for (auto _ : state) {
        FILE* f = fopen(path.c_str(), "wb");
        for (int64_t done = 0; f && done < 2 * kFileBytes; done += int64_t(zeros.size())) {
            fwrite(zeros.data(), 1, zeros.size(), f);
        }
        if (f) fclose(f);
        state.PauseTiming();
        fs::remove(path);
        state.ResumeTiming();
    }
}

BENCHMARK(BM_HttpOneGiB_Kit)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpOneGiB_PeerCurl)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HttpOneGiB_PeerCurlSynced)->Iterations(2)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResumeFileTwoGiB_Kit)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ResumeFileTwoGiB_PeerWriteZeros)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS()
