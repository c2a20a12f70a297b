// Lightmap upload through the material system: one 512 x 256 page written by UpdateLightmap (the plain path through
// the display gamma table, the bumped path with its four maps, and the HDR encoding), against a direct loop that
// turns the same samples into the same texels with three pow calls a texel and stores them as the device does.
// A level load writes about 64 such pages. The shader API is the tests' texture-memory double, so only the material
// system's own work is measured.
#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "fakes/default_gamma_table.h"
#include "fakes/fake_hardwareconfig.h"
#include "fakes/texture_memory_shaderapi.h"
#include "materialsystem.h"
#include "matsys_globals.h"
#include "peer_ratio.h"
#include "stub_objects.h"

namespace {

constexpr int kPageWidth = 512;
constexpr int kPageHeight = 256;
constexpr size_t kTexels = size_t(kPageWidth) * kPageHeight;

std::vector<float> Samples(unsigned seed, size_t texels) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> light(0.0f, 2.0f);
    std::vector<float> s(texels * 4);
    for (float& v : s) v = light(random);
    return s;
}

// A material system with one 512 x 256 page on the tests' shader-API double.
struct Page {
    TextureMemoryShaderAPI api;
    FakeHardwareConfig hardware;
    CMaterialSystem system;
    explicit Page(bool hdr) {
        MatSysGlobals() = MaterialSystemGlobals();
        MatSysGlobals().shaderAPI = &api;
        MatSysGlobals().hardwareConfig = &hardware;
        hardware.maxTextureWidth = hardware.maxTextureHeight = 2048;
        hardware.maxTextureAspectRatio = 8;
        hardware.getDXSupportLevel = 71;
        FillDefaultGammaTable();
        auto* material = new StubMaterial("bench");
        system.AddMaterial(material);
        system.BeginLightmapAllocation();
        int offset[2];
        system.AllocateLightmap(kPageWidth, 200, offset, material);
        system.EndLightmapAllocation();
        hardware.supportsHDR = hdr;
        api.calls.reserve(1 << 16);
    }
    ~Page() { MatSysGlobals() = MaterialSystemGlobals(); }
};

void Update(benchmark::State& state, bool hdr, bool bumped) {
    Page page(hdr);
    const int width = bumped ? kPageWidth / 4 : kPageWidth;
    const size_t texels = size_t(width) * kPageHeight;
    std::vector<float> light = Samples(1, texels), b1 = Samples(2, texels), b2 = Samples(3, texels),
                       b3 = Samples(4, texels);
    int size[2] = {width, kPageHeight};
    int offset[2] = {0, 0};
    for (auto _ : state) {
        page.system.UpdateLightmap(0, size, offset, light.data(), bumped ? b1.data() : nullptr,
                                   bumped ? b2.data() : nullptr, bumped ? b3.data() : nullptr);
        page.api.ClearCalls();
        benchmark::DoNotOptimize(page.api.textures.at(20000).memory.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kTexels));
}

// The peer: each texel's colour through pow directly, limited, rounded and stored as BGRA bytes.
void BM_LightmapPage_PeerPow(benchmark::State& state) {
    std::vector<float> light = Samples(1, kTexels);
    std::vector<uint8_t> out(kTexels * 4);
    for (auto _ : state) {
        const float* s = light.data();
        uint8_t* d = out.data();
        for (size_t i = 0; i < kTexels; ++i, s += 4, d += 4) {
            float c[3];
            for (int k = 0; k < 3; ++k) c[k] = std::pow(std::max(s[k], 0.0f), 0.45454544f) * 0.5f;
            const float m = std::max({c[0], c[1], c[2]});
            const float scale = m > 1.0f ? 1.0f / m : 1.0f;
            d[0] = uint8_t(std::nearbyint(c[2] * scale * 255.0f));
            d[1] = uint8_t(std::nearbyint(c[1] * scale * 255.0f));
            d[2] = uint8_t(std::nearbyint(c[0] * scale * 255.0f));
            d[3] = uint8_t(std::nearbyint(std::clamp(s[3], 0.0f, 1.0f) * 255.0f));
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(kTexels));
}

void BM_LightmapPage_KitPlain(benchmark::State& state) {
    Update(state, false, false);
}
void BM_LightmapPage_KitBumped(benchmark::State& state) {
    Update(state, false, true);
}
void BM_LightmapPage_KitHDR(benchmark::State& state) {
    Update(state, true, false);
}
BENCHMARK(BM_LightmapPage_KitPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightmapPage_KitBumped)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightmapPage_KitHDR)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LightmapPage_PeerPow)->Unit(benchmark::kMillisecond);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS();
