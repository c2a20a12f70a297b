// Code-page conversion against plain iconv in the same run: a raw conversion on a descriptor opened once (the floor),
// and the naive open-convert-close per call. Each iteration converts the same 64-byte sample, to UTF-16 and to UTF-8.
#include <iconv.h>

#include <string>

#include "peer_ratio.h"
#include "platform/codepage.h"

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

// The floor: a raw conversion on a descriptor opened once.
void BM_MbToWide_PeerIconvOpenedOnce(benchmark::State& state) {
    iconv_t cd = iconv_open("UTF-16LE", "CP936");
    for (auto _ : state) benchmark::DoNotOptimize(RawConvert(cd, Sample()));
    iconv_close(cd);
}

// The naive way: open, convert, close on every call.
void BM_MbToWide_PeerIconvOpenedEachCall(benchmark::State& state) {
    for (auto _ : state) {
        iconv_t cd = iconv_open("UTF-16LE", "CP936");
        benchmark::DoNotOptimize(RawConvert(cd, Sample()));
        iconv_close(cd);
    }
}

void BM_MbToWide_Kit(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(plat::MbToWide(Sample()));
}

// To UTF-8, against the same floor: a raw conversion on a descriptor opened once, into room for three bytes a byte.
void BM_MbToUtf8_PeerIconvOpenedOnce(benchmark::State& state) {
    iconv_t cd = iconv_open("UTF-8", "CP936");
    for (auto _ : state) {
        const std::string& in = Sample();
        std::string out(in.size() * 3, '\0');
        char* pin = const_cast<char*>(in.data());
        size_t inLeft = in.size();
        char* pout = out.data();
        size_t outLeft = out.size();
        iconv(cd, &pin, &inLeft, &pout, &outLeft);
        out.resize(out.size() - outLeft);
        benchmark::DoNotOptimize(out);
    }
    iconv_close(cd);
}

void BM_MbToUtf8_Kit(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(plat::MbToUtf8(Sample()));
}

}  // namespace

BENCHMARK(BM_MbToWide_Kit);
BENCHMARK(BM_MbToWide_PeerIconvOpenedOnce);
BENCHMARK(BM_MbToWide_PeerIconvOpenedEachCall);
BENCHMARK(BM_MbToUtf8_Kit);
BENCHMARK(BM_MbToUtf8_PeerIconvOpenedOnce);

ORIBANE_BENCH_MAIN_WITH_RATIOS()
