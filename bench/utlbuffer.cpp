// The byte buffer as the network libraries use it: packets of a 24-byte header and a payload queued with Put and
// taken out again with Get, against std::vector with memcpy; and one large Put into a buffer with a small grow size,
// which takes every grow step in one re-allocation, against std::vector::insert.
#include "engine/utlbuffer.h"

#include <cstring>
#include <vector>

#include "peer_ratio.h"

namespace {

constexpr int kPackets = 1000;
constexpr int kHeader = 24;

void BM_Packets_Kit(benchmark::State& state) {
    const int payload = static_cast<int>(state.range(0));
    std::vector<unsigned char> header(kHeader, 0x11), body(size_t(payload), 0x22), out(size_t(kHeader + payload));
    for (auto _ : state) {
        CUtlBuffer buffer;
        for (int i = 0; i < kPackets; ++i) {
            buffer.Put(header.data(), kHeader);
            buffer.Put(body.data(), payload);
        }
        while (buffer.TellPut() - buffer.TellGet() >= kHeader + payload) {
            buffer.Get(out.data(), kHeader + payload);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kPackets * (kHeader + payload));
}

void BM_Packets_PeerStdVector(benchmark::State& state) {
    const size_t payload = size_t(state.range(0));
    std::vector<unsigned char> header(kHeader, 0x11), body(payload, 0x22), out(kHeader + payload);
    for (auto _ : state) {
        std::vector<unsigned char> buffer;
        for (int i = 0; i < kPackets; ++i) {
            buffer.insert(buffer.end(), header.begin(), header.end());
            buffer.insert(buffer.end(), body.begin(), body.end());
        }
        for (size_t get = 0; buffer.size() - get >= kHeader + payload; get += kHeader + payload) {
            std::memcpy(out.data(), buffer.data() + get, kHeader + payload);
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * kPackets * int64_t(kHeader + payload));
}

void BM_LargePut_Kit(benchmark::State& state) {
    const std::vector<unsigned char> data(size_t(state.range(0)), 0x33);
    for (auto _ : state) {
        CUtlBuffer buffer(64, 0, false);
        buffer.Put(data.data(), static_cast<int>(data.size()));
        benchmark::DoNotOptimize(buffer.Base());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_LargePut_PeerStdVector(benchmark::State& state) {
    const std::vector<unsigned char> data(size_t(state.range(0)), 0x33);
    for (auto _ : state) {
        std::vector<unsigned char> buffer;
        buffer.insert(buffer.end(), data.begin(), data.end());
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

}  // namespace

BENCHMARK(BM_Packets_Kit)->Arg(40)->Arg(1000);
BENCHMARK(BM_Packets_PeerStdVector)->Arg(40)->Arg(1000);
BENCHMARK(BM_LargePut_Kit)->Arg(1 << 20);
BENCHMARK(BM_LargePut_PeerStdVector)->Arg(1 << 20);

ORIBANE_BENCH_MAIN_WITH_RATIOS()
