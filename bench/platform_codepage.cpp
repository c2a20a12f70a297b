// Code-page conversion against plain iconv in the same run: a raw conversion on a descriptor opened once (the floor),
// and the naive open-convert-close per call. Each kit benchmark sets "ratio" counters: its time over each peer's.
#include "platform/codepage.h"

#include <benchmark/benchmark.h>

#include <iconv.h>

#include <chrono>
#include <string>

namespace {

// 64 bytes of mixed GBK and ASCII, the size of a typical log line or file name.
const std::string& Sample() {
    static const std::string s = [] {
        std::string t;
        while (t.size() < 64) t += "\xC4\xE3\xBA\xC3 data\\file";
        return t.substr(0, 64);
    }();
    return s;
}

double g_rawNs = 0;
double g_openEachNs = 0;

double NsPerIteration(benchmark::State& state, std::chrono::steady_clock::time_point start) {
    auto elapsed = std::chrono::steady_clock::now() - start;
    return std::chrono::duration<double, std::nano>(elapsed).count() / double(state.iterations());
}

std::u16string RawConvert(iconv_t cd, const std::string& in) {
    std::u16string out(in.size() + 8, u'\0');
    char* pin = const_cast<char*>(in.data());
    size_t inLeft = in.size();
    char* pout = reinterpret_cast<char*>(out.data());
    size_t outLeft = out.size() * 2;
    iconv(cd, &pin, &inLeft, &pout, &outLeft);
    out.resize(out.size() - outLeft / 2);
    return out;
}

void BM_IconvOpenedOnce(benchmark::State& state) {
    iconv_t cd = iconv_open("UTF-16LE", "CP936");
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(RawConvert(cd, Sample()));
    g_rawNs = NsPerIteration(state, start);
    iconv_close(cd);
}

void BM_IconvOpenedEachCall(benchmark::State& state) {
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        iconv_t cd = iconv_open("UTF-16LE", "CP936");
        benchmark::DoNotOptimize(RawConvert(cd, Sample()));
        iconv_close(cd);
    }
    g_openEachNs = NsPerIteration(state, start);
}

void BM_MbToWide(benchmark::State& state) {
    auto start = std::chrono::steady_clock::now();
    for (auto _ : state) benchmark::DoNotOptimize(plat::MbToWide(Sample()));
    double ns = NsPerIteration(state, start);
    state.counters["ratio_to_raw"] = ns / g_rawNs;
    state.counters["ratio_to_open_each"] = ns / g_openEachNs;
}

}  // namespace

// Peers run first so the ratios can be formed.
BENCHMARK(BM_IconvOpenedOnce);
BENCHMARK(BM_IconvOpenedEachCall);
BENCHMARK(BM_MbToWide);

BENCHMARK_MAIN();
