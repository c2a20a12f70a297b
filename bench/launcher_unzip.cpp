// Extracting a many-file package (2,000 deflated files of 1 to 16 KiB in 40 folders, made by Info-ZIP zip) with
// CZipReader against `unzip -q`. Each iteration extracts into an empty folder; emptying it is not timed.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "launcher/zip_reader.h"
#include "peer_ratio.h"

namespace {

namespace fs = std::filesystem;

class CPackage {
public:
    // An empty result means the package could not be made; both benchmarks then skip.
    const std::string& Archive() {
        if (m_archive.empty()) Make();
        return m_archive;
    }
    // Valid only after Archive() has created the temporary folder: before that m_folder is empty
    // and this would name "/out" at the root.
    std::string Output() const { return m_folder + "/out"; }
    ~CPackage() {
        std::error_code ignored;
        if (!m_folder.empty()) fs::remove_all(m_folder, ignored);
    }

private:
    void Make() {
        std::string pattern = (fs::temp_directory_path() / "bench_unzip_XXXXXX").string();
        if (!mkdtemp(pattern.data())) return;
        m_folder = pattern;
        std::mt19937 random(9);
        for (int i = 0; i < 2000; ++i) {
            // File 85 goes to dir5, since 85 % 40 is 5; each folder gets 50 files.
            fs::path file = fs::path(m_folder) / "src" / ("dir" + std::to_string(i % 40)) / ("f" + std::to_string(i));
            fs::create_directories(file.parent_path());
            std::string bytes(1024 + random() % (15 * 1024), '\0');
            // Eight equally likely letters carry 3 bits per byte, so deflate can bring the data
            // down to roughly 3/8 and the extractors have real decoding to do.
            for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = char('a' + (random() % 8));  // compressible text
            std::ofstream(file, std::ios::binary) << bytes;
        }
        // Zipped from inside src to keep entry names relative; the archive is written beside src,
        // so zip does not meet its own output.
        std::string command = "cd " + m_folder + "/src && zip -q -r ../package.zip .";
        // Set only when zip succeeds, as callers take a non-empty path for a finished archive.
        if (std::system(command.c_str()) == 0) m_archive = m_folder + "/package.zip";
    }
    std::string m_folder;
    std::string m_archive;
};
CPackage g_package;

void EmptyOutput() {
    // A folder not there yet, as on the first iteration, is no error for remove_all; the error
    // code keeps other failures from throwing.
    std::error_code ignored;
    fs::remove_all(g_package.Output(), ignored);
}

void BM_ExtractPackage_Kit(benchmark::State& state) {
    const std::string archive = g_package.Archive();
    if (archive.empty()) return state.SkipWithError("no package");
    for (auto _ : state) {
        state.PauseTiming();
        EmptyOutput();
        state.ResumeTiming();
        if (!CZipReader::Unzip(archive.c_str(), g_package.Output().c_str(), false)) state.SkipWithError("failed");
    }
}

void BM_ExtractPackage_PeerUnzip(benchmark::State& state) {
    const std::string archive = g_package.Archive();  // made first: the output folder lies beside it
    if (archive.empty()) return state.SkipWithError("no package");
    // -o overwrites without asking, so unzip cannot stop at a prompt if a file is left over.
    const std::string command = "unzip -q -o " + archive + " -d " + g_package.Output();
    for (auto _ : state) {
        state.PauseTiming();
        EmptyOutput();
        state.ResumeTiming();
        if (std::system(command.c_str()) != 0) state.SkipWithError("unzip failed");
    }
}

// Wall time, since unzip runs as a child process whose CPU time would not be counted.
BENCHMARK(BM_ExtractPackage_Kit)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_ExtractPackage_PeerUnzip)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS()
