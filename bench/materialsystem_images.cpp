// The material system's image code against its peers, measured in the same run: DXT1 and DXT5 compression time
// against libsquish's cluster fit on the same picture (with both RMSEs as counters, decoded by libsquish), DXT1
// decoding against libsquish, and a 1024x1024 format conversion's throughput against memcpy of the same bytes.
//
// The picture is a 256x256 crop of an installed photograph (mate-backgrounds, through ImageMagick); without one, a
// seeded smooth noise image stands in.
#include <omp.h>
#include <squish.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "materialsystem/imageformat.h"
#include "peer_ratio.h"

namespace {

// libsquish spreads an image over OpenMP threads; the kit encodes on the caller's one thread, so the peer gets one
// thread too and both do the same work on one core.
const bool g_SingleThreadedPeer = [] {
    // Runs during static initialization, thus before any benchmark starts; the variable exists
    // only to trigger the call.
    omp_set_num_threads(1);
    return true;
}();

// A multiple of 4, so the picture divides exactly into 64 x 64 blocks of 4 x 4 pixels.
constexpr int kSize = 256;
// Error weights for red, green and blue in the peer's cluster fit, in the channel order of the
// RGBA picture; they sum to 1.
const float kWeights[3] = {0.3086f, 0.6094f, 0.0820f};

std::vector<uint8_t> LoadPicture() {
    const std::string out = "/tmp/oribane_bench_picture.rgba";
    // The ^ scales until the shorter side is 256 and the extent then crops the centre: 1920x1080
    // becomes about 455x256, then 256x256.
    const std::string cmd = "convert /usr/share/backgrounds/mate/nature/LadyBird.jpg -resize 256x256^ -gravity center "
                            "-extent 256x256 -depth 8 rgba:" + out + " 2>/dev/null";
    if (std::system(cmd.c_str()) == 0) {
        std::ifstream in(out, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        const std::string bytes = s.str();
        // A raw RGBA file has no header, so its length is the only check: 256 * 256 * 4 = 262,144
        // bytes. Any other length falls through to the generated image.
        if (bytes.size() == size_t(kSize) * kSize * 4) {
            return std::vector<uint8_t>(bytes.begin(), bytes.end());
        }
    }
    std::vector<uint8_t> img(size_t(kSize) * kSize * 4);
    std::mt19937 rng(7);
    for (int y = 0; y < kSize; ++y) {
        for (int x = 0; x < kSize; ++x) {
            uint8_t* p = &img[(size_t(y) * kSize + x) * 4];
            // The wave spans 28 to 228 and the noise adds 0 to 15, so the value stays within a
            // byte.
            p[0] = uint8_t(128 + 100 * std::sin(x * 0.05) + rng() % 16);
            p[1] = uint8_t(128 + 100 * std::cos(y * 0.07) + rng() % 16);
            p[2] = uint8_t((x + y) / 2 + rng() % 8);
            // Alpha varies from pixel to pixel, which gives DXT5's alpha blocks something to
            // encode.
            p[3] = uint8_t(x ^ y);
        }
    }
    return img;
}

// Loaded on first use and kept, so both encoders and Rmse work from the same bytes.
const std::vector<uint8_t>& Picture() {
    static const std::vector<uint8_t> picture = LoadPicture();
    return picture;
}

// Both encoders' blocks are decoded by the same libsquish decoder, so a difference in the result
// comes from the encoding alone.
double Rmse(const std::vector<uint8_t>& blocks, int flags) {
    const std::vector<uint8_t>& src = Picture();
    std::vector<uint8_t> decoded(src.size());
    squish::DecompressImage(decoded.data(), kSize, kSize, blocks.data(), flags);
    double sum = 0;
    for (size_t i = 0; i < src.size(); ++i) {
        // For DXT1 the alpha bytes are left out of the sum, and the divisor below shrinks to
        // match: 262,144 / 4 * 3 = 196,608 colour samples.
        if ((flags & squish::kDxt1) && i % 4 == 3) continue;
        const double d = double(src[i]) - decoded[i];
        sum += d * d;
    }
    return std::sqrt(sum / double((flags & squish::kDxt1) ? src.size() / 4 * 3 : src.size()));
}

void KitCompress(benchmark::State& state, ImageFormatCode format, int squishFlags) {
    // DXT1 takes 8 bytes per block and DXT5 takes 16: 4,096 blocks make 32,768 or 65,536 bytes.
    std::vector<uint8_t> blocks(size_t(GetImageMemoryRequired(kSize, kSize, format, false)));
    for (auto _ : state) {
        ConvertImageFormat(Picture().data(), IMAGE_FORMAT_RGBA8888, blocks.data(), format, kSize, kSize, 0, 0);
        benchmark::DoNotOptimize(blocks.data());
    }
    // Taken after the loop, so neither the decoding nor the sum is timed; it rates the blocks of
    // the last iteration.
    state.counters["rmse"] = Rmse(blocks, squishFlags);
}

void PeerCompress(benchmark::State& state, int squishFlags) {
    std::vector<uint8_t> blocks(size_t(squish::GetStorageRequirements(kSize, kSize, squishFlags)));
    // A writable copy, because CompressImage takes its weights as a plain float pointer.
    float weights[3] = {kWeights[0], kWeights[1], kWeights[2]};
    for (auto _ : state) {
        squish::CompressImage(Picture().data(), kSize, kSize, blocks.data(), squishFlags | squish::kColourClusterFit,
                              weights);
        benchmark::DoNotOptimize(blocks.data());
    }
    state.counters["rmse"] = Rmse(blocks, squishFlags);
}

void BM_Dxt1Compress_Kit(benchmark::State& state) {
    KitCompress(state, IMAGE_FORMAT_DXT1, squish::kDxt1);
}
void BM_Dxt1Compress_PeerLibsquish(benchmark::State& state) {
    PeerCompress(state, squish::kDxt1);
}
void BM_Dxt5Compress_Kit(benchmark::State& state) {
    KitCompress(state, IMAGE_FORMAT_DXT5, squish::kDxt5);
}
void BM_Dxt5Compress_PeerLibsquish(benchmark::State& state) {
    PeerCompress(state, squish::kDxt5);
}
// The default CPU time suits these pairs, as both encoders work on the calling thread.
BENCHMARK(BM_Dxt1Compress_Kit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dxt1Compress_PeerLibsquish)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dxt5Compress_Kit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Dxt5Compress_PeerLibsquish)->Unit(benchmark::kMillisecond);

// One set of blocks for both decoders, so they do the same work. It comes from libsquish's quicker
// range fit, since picture quality plays no part in decode time.
const std::vector<uint8_t>& Dxt1Blocks() {
    static const std::vector<uint8_t> blocks = [] {
        std::vector<uint8_t> b(size_t(GetImageMemoryRequired(kSize, kSize, IMAGE_FORMAT_DXT1, false)));
        squish::CompressImage(Picture().data(), kSize, kSize, b.data(), squish::kDxt1 | squish::kColourRangeFit);
        return b;
    }();
    return blocks;
}

void BM_Dxt1Decode_Kit(benchmark::State& state) {
    std::vector<uint8_t> out(size_t(kSize) * kSize * 4);
    for (auto _ : state) {
        ConvertImageFormat(Dxt1Blocks().data(), IMAGE_FORMAT_DXT1, out.data(), IMAGE_FORMAT_RGBA8888, kSize, kSize, 0,
                           0);
        benchmark::DoNotOptimize(out.data());
    }
    // The value is for one iteration; the library multiplies it by the iterations and divides by
    // the time. One picture is 0.065536 Mpixel, so 1,000 iterations in 0.1 s give 655.36 Mpixel/s.
    state.counters["Mpixel/s"] = benchmark::Counter(double(kSize) * kSize / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
void BM_Dxt1Decode_PeerLibsquish(benchmark::State& state) {
    std::vector<uint8_t> out(size_t(kSize) * kSize * 4);
    for (auto _ : state) {
        squish::DecompressImage(out.data(), kSize, kSize, Dxt1Blocks().data(), squish::kDxt1);
        benchmark::DoNotOptimize(out.data());
    }
    state.counters["Mpixel/s"] = benchmark::Counter(double(kSize) * kSize / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_Dxt1Decode_Kit);
BENCHMARK(BM_Dxt1Decode_PeerLibsquish);

// 1024x1024: a swizzle through the RGBA8888 row buffer (BGRA8888 to RGBA8888), a same-format copy, and memcpy of the
// 4 MB both move.
constexpr int kConvertSize = 1024;
// The size_t cast comes first so the product is computed in that type: 4,194,304 bytes.
constexpr size_t kConvertBytes = size_t(kConvertSize) * kConvertSize * 4;

// Filled once from a fixed seed and shared by all three conversion benchmarks.
std::vector<uint8_t>& ConvertSource() {
    static std::vector<uint8_t> src = [] {
        std::vector<uint8_t> v(kConvertBytes);
        std::mt19937 rng(3);
        for (auto& b : v) b = uint8_t(rng());
        return v;
    }();
    return src;
}

// Both formats must take 4 bytes per pixel or fewer: source and destination hold kConvertBytes
// each, and a wider format would run past them.
void Convert(benchmark::State& state, ImageFormatCode from, ImageFormatCode to) {
    std::vector<uint8_t> dst(kConvertBytes);
    for (auto _ : state) {
        ConvertImageFormat(ConvertSource().data(), from, dst.data(), to, kConvertSize, kConvertSize, 0, 0);
        benchmark::DoNotOptimize(dst.data());
    }
    // Counts the bytes of one buffer per iteration, not read plus written; the memcpy peer counts
    // the same way, so the rates compare directly.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kConvertBytes));
}
void BM_Convert1024_KitSwizzle(benchmark::State& state) {
    Convert(state, IMAGE_FORMAT_BGRA8888, IMAGE_FORMAT_RGBA8888);
}
// Equal formats on both sides leave no channel to reorder, which makes this the direct counterpart
// of the memcpy peer.
void BM_Convert1024_KitCopy(benchmark::State& state) {
    Convert(state, IMAGE_FORMAT_BGRA8888, IMAGE_FORMAT_BGRA8888);
}
void BM_Convert1024_PeerMemcpy(benchmark::State& state) {
    std::vector<uint8_t> dst(kConvertBytes);
    for (auto _ : state) {
        std::memcpy(dst.data(), ConvertSource().data(), kConvertBytes);
        benchmark::DoNotOptimize(dst.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kConvertBytes));
}
BENCHMARK(BM_Convert1024_KitSwizzle);
BENCHMARK(BM_Convert1024_KitCopy);
BENCHMARK(BM_Convert1024_PeerMemcpy);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS();
