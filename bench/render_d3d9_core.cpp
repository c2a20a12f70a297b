// The D3D9-shaped layer's core: the cost of one state call and one draw call (recording off, no drawing backend),
// each against a bare virtual call that stores its arguments, so the layer's own overhead is known.
#include <benchmark/benchmark.h>

#include <array>

#include "d3d9layer/d3d9layer_control.h"
#include "peer_ratio.h"
#include "render_d3d9_bench.h"

namespace {

// The peer: one virtual call through an interface the compiler cannot see through, storing its arguments.
class IPeerSink {
public:
    virtual ~IPeerSink() = default;
    virtual int32_t Set(uint32_t state, uint32_t value) = 0;
};

class CPeerSink final : public IPeerSink {
public:
    int32_t Set(uint32_t state, uint32_t value) override {
        m_Values[state % m_Values.size()] = value;
        return 0;
    }

private:
    std::array<uint32_t, 256> m_Values{};
};

struct CLayerSetup {
    HWND window = d3d9layer::CreateWindow(64, 64);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DDevice9* device = nullptr;
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    IDirect3DVertexDeclaration9* decl = nullptr;

    CLayerSetup() {
        device = MakeBenchDevice(d3d, window);
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
        device->CreateVertexDeclaration(elements, &decl);
        device->CreateVertexBuffer(12 * 1024, D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr);
        device->CreateIndexBuffer(2 * 3072, D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT, &ib, nullptr);
        device->SetVertexDeclaration(decl);
        device->SetStreamSource(0, vb, 0, 12);
        device->SetIndices(ib);
        device->BeginScene();
    }
    ~CLayerSetup() {
        device->EndScene();
        device->SetVertexDeclaration(nullptr);
        device->SetStreamSource(0, nullptr, 0, 0);
        device->SetIndices(nullptr);
        decl->Release();
        vb->Release();
        ib->Release();
        device->Release();
        d3d->Release();
        d3d9layer::DestroyWindow(window);
    }
};

void BM_StateCall_Kit(benchmark::State& state) {
    CLayerSetup layer;
    IDirect3DDevice9* device = layer.device;
    benchmark::DoNotOptimize(device);
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(device->SetRenderState(D3DRS_TEXTUREFACTOR, i++));
    }
}

void BM_StateCall_PeerVirtual(benchmark::State& state) {
    CPeerSink sink;
    IPeerSink* peer = &sink;
    benchmark::DoNotOptimize(peer);
    uint32_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(peer->Set(60, i++));
    }
}

void BM_DrawCall_Kit(benchmark::State& state) {
    CLayerSetup layer;
    IDirect3DDevice9* device = layer.device;
    benchmark::DoNotOptimize(device);
    for (auto _ : state) {
        benchmark::DoNotOptimize(device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 1024, 0, 1000));
    }
}

BENCHMARK(BM_StateCall_Kit);
BENCHMARK(BM_StateCall_PeerVirtual);
BENCHMARK(BM_DrawCall_Kit);
// The same bare virtual call is the peer of both cases.
BENCHMARK(BM_StateCall_PeerVirtual)->Name("BM_DrawCall_PeerVirtual");

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS()
