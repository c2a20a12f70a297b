// The launcher's file digest on a 1 GiB file against md5sum and OpenSSL's MD5, read the same way (64 KiB blocks).
// The file is written once (in the page cache for every run) and deleted at exit. Peak memory growth over the kit's
// runs is reported as a counter: it stays flat, whatever the file's size.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "launcher/md5.h"
#include "peer_ratio.h"

namespace {

// A whole number of the 1 MiB blocks written below: 1024 of them.
constexpr size_t kFileBytes = size_t(1) << 30;

class CBigFile {
public:
    // Creates the file on first use, so callers fetch the path before their timed loop. If no
    // temporary file can be created the path stays empty, and the next call tries again.
    const std::string& Path() {
        if (m_path.empty()) Make();
        return m_path;
    }
    ~CBigFile() {
        if (!m_path.empty()) unlink(m_path.c_str());
    }

private:
    void Make() {
        // mkstemp overwrites the X characters in place, so it needs a writable buffer, and the
        // string then holds the real name.
        std::string pattern = (std::filesystem::temp_directory_path() / "bench_md5_XXXXXX").string();
        int fd = mkstemp(pattern.data());
        if (fd < 0) return;
        std::vector<unsigned char> block(size_t(1) << 20);
        std::mt19937 random(5);
        for (unsigned char& c : block) c = static_cast<unsigned char>(random());
        for (size_t done = 0; done < kFileBytes; done += block.size()) {
            block[0] = static_cast<unsigned char>(done >> 20);  // no two blocks alike
            if (write(fd, block.data(), block.size()) != ssize_t(block.size())) break;
        }
        close(fd);
        m_path = pattern;
    }
    std::string m_path;
};
CBigFile g_file;

// On Linux this is the process's peak in kilobytes, which never falls; a difference of two
// readings is zero unless the peak rose between them.
long MaxRssKB() {
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_MD5OneGiB_Kit(benchmark::State& state) {
    const std::string& path = g_file.Path();
    // Read after Path(), so the memory used to create the file is already in the baseline.
    long before = MaxRssKB();
    for (auto _ : state) {
        char text[kMD5TextLength] = "";
        if (!FileDigest(path, text)) state.SkipWithError("digest failed");
        benchmark::DoNotOptimize(text);
    }
    state.counters["rss_growth_kb"] = double(MaxRssKB() - before);
    // Two iterations make 2147483648 bytes, one more than a 32-bit int can hold, hence the 64-bit
    // casts.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

void BM_MD5OneGiB_PeerMd5sum(benchmark::State& state) {
    // The time includes starting a shell and the md5sum process; discarding the output keeps the
    // digest line out of the benchmark report.
    const std::string command = "md5sum " + g_file.Path() + " > /dev/null";
    for (auto _ : state) {
        if (std::system(command.c_str()) != 0) state.SkipWithError("md5sum failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

void BM_MD5OneGiB_PeerOpenSSL(benchmark::State& state) {
    const std::string& path = g_file.Path();
    std::vector<unsigned char> block(65536);
    for (auto _ : state) {
        int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        // Finalising ends a digest, so each iteration takes a new context and frees it.
        EVP_MD_CTX* context = EVP_MD_CTX_new();
        EVP_DigestInit_ex(context, EVP_md5(), nullptr);
        // A read may return fewer bytes than the block holds, so only n bytes are hashed; zero at
        // the end of the file, or a negative error, stops the loop.
        ssize_t n;
        while ((n = read(fd, block.data(), block.size())) > 0) EVP_DigestUpdate(context, block.data(), size_t(n));
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned length = 0;
        EVP_DigestFinal_ex(context, digest, &length);
        EVP_MD_CTX_free(context);
        close(fd);
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFileBytes));
}

BENCHMARK(BM_MD5OneGiB_Kit)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5OneGiB_PeerMd5sum)->Iterations(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MD5OneGiB_PeerOpenSSL)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS()
