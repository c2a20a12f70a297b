// The meshes on the layer's core (recording off, no drawing backend):
// - MeshFill: 256 model vertices (position, normal, colour, two 2-float sets; 48 bytes) written through the mesh
//   builder into the shared dynamic vertex buffer, one no-overwrite lock per batch, against memcpy of the same bytes.
//   The allocations per batch are counted (none are expected).
// - Strips: 200 strips of 4 vertices drawn through the buffered mesh (joined into one draw call) against the same
//   strips drawn one by one through the dynamic mesh; the device draw calls per frame are counted.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "d3d9layer/d3d9layer_control.h"
#include "fakes/mesh_material.h"
#include "meshes/meshhost.h"
#include "meshes/meshmanager.h"
#include "peer_ratio.h"

namespace {

std::atomic<long long> g_Allocations{0};

}  // namespace

// The replacement pair counts every allocation of the program; GCC cannot see that the two match.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(size_t size) {
    ++g_Allocations;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, size_t) noexcept {
    std::free(p);
}

namespace {

constexpr VertexFormat kModelFormat = 0x490007;  // position, normal, colour, two 2-float sets

// The shader API face of the benchmark: one pass per draw, counted.
class CBenchHost : public IMeshHost {
public:
    IDirect3DDevice9* Device() override { return device; }
    bool IsDeactivated() override { return false; }
    bool IsDrawingSkipped() override { return false; }
    bool AllowsBufferedDrawing() override { return true; }
    IMaterial* GetBoundMaterial() override { return &material; }
    MeshBuilderCallback_t GetMeshBuilderCallback(IMaterial*) override { return nullptr; }
    void DrawMesh(IRenderMesh* mesh) override {
        ++draws;
        mesh->BeginPass();
        mesh->RenderPass();
    }
    void FlushBufferedPrimitives() override { GetMeshManager()->Flush(); }
    CMeshBuilder* GetMeshBuilder() override { return &builder; }
    void ApplyPendingTransition() override {}
    bool IsInSelectionMode() override { return false; }
    void RegisterSelectionHit(float, float) override {}
    void GetMatrix(int, float* dst) override { std::memset(dst, 0, 64); }
    int GetCullMode() override { return D3DCULL_NONE; }
    int GetTextureUnitCount() override { return 4; }
    void IncrementCountedStat(MeshCountedStat, int, bool) override {}
    IShaderAPI* ShaderAPI() override { return nullptr; }

    IDirect3DDevice9* device = nullptr;
    FakeMeshMaterial material{static_cast<int>(kModelFormat)};
    CMeshBuilder builder;
    long long draws = 0;
};

struct CMeshSetup {
    HWND window = d3d9layer::CreateWindow(64, 64);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    IDirect3DVertexDeclaration9* decl = nullptr;
    CBenchHost host;

    CMeshSetup() {
        D3DPRESENT_PARAMETERS pp{};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &host.device);
        const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
        host.device->CreateVertexDeclaration(elements, &decl);
        host.device->SetVertexDeclaration(decl);
        host.device->BeginScene();
        GetMeshManager()->SetHost(&host);
        GetMeshManager()->Init();
    }
    ~CMeshSetup() {
        GetMeshManager()->Shutdown();
        GetMeshManager()->SetHost(nullptr);
        host.device->EndScene();
        host.device->SetVertexDeclaration(nullptr);
        decl->Release();
        host.device->Release();
        d3d->Release();
        d3d9layer::DestroyWindow(window);
    }
};

constexpr int kVertices = 256;

void WriteModelVertex(CMeshBuilder& b, int i) {
    const float f = static_cast<float>(i);
    b.Position3f(f, f + 1.0f, f + 2.0f);
    b.Normal3f(0.0f, 0.0f, 1.0f);
    b.Color4ub(255, 128, 64, 255);
    b.TexCoord2f(0, f * 0.5f, f * 0.25f);
    b.TexCoord2f(1, f * 0.125f, 1.0f);
    b.NextVertex();
}

void BM_MeshFill_Kit(benchmark::State& state) {
    CMeshSetup setup;
    IRenderMesh* mesh = GetMeshManager()->GetDynamicMesh(&setup.host.material, false, nullptr, nullptr);
    CMeshBuilder builder;
    const long long before = g_Allocations;
    for (auto _ : state) {
        builder.Begin(mesh, MATERIAL_TRIANGLES, kVertices, 0);
        for (int i = 0; i < kVertices; ++i) WriteModelVertex(builder, i);
        builder.End();
        benchmark::ClobberMemory();
    }
    state.counters["allocs/batch"] =
        static_cast<double>(g_Allocations - before) / static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVertices * 48);
}

void BM_MeshFill_PeerMemcpy(benchmark::State& state) {
    std::vector<unsigned char> source(kVertices * 48, 7);
    std::vector<unsigned char> target(32768 * 48);
    size_t offset = 0;
    for (auto _ : state) {
        if (offset + source.size() > target.size()) offset = 0;
        std::memcpy(target.data() + offset, source.data(), source.size());
        offset += source.size();
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kVertices * 48);
}

constexpr int kStrips = 200;

void DrawStrips(IRenderMesh* mesh, CMeshBuilder& b) {
    for (int s = 0; s < kStrips; ++s) {
        b.Begin(mesh, MATERIAL_TRIANGLE_STRIP, 4, 4);
        for (int i = 0; i < 4; ++i) {
            WriteModelVertex(b, i);
            b.Index(static_cast<unsigned short>(b.firstVertex + i));
        }
        b.End(false, true);
    }
}

// One frame of strips per iteration, buffered (joined) or drawn one by one.
void RunStrips(benchmark::State& state, bool buffered) {
    CMeshSetup setup;
    CMeshBuilder builder;
    for (auto _ : state) {
        IRenderMesh* mesh = GetMeshManager()->GetDynamicMesh(&setup.host.material, buffered, nullptr, nullptr);
        DrawStrips(mesh, builder);
        GetMeshManager()->Flush();
        GetMeshManager()->DiscardVertexBuffers();
    }
    state.counters["draws/frame"] = static_cast<double>(setup.host.draws) / static_cast<double>(state.iterations());
}

void BM_Strips_Kit(benchmark::State& state) {
    RunStrips(state, true);
}
void BM_Strips_PeerUnbuffered(benchmark::State& state) {
    RunStrips(state, false);
}

BENCHMARK(BM_MeshFill_Kit);
BENCHMARK(BM_MeshFill_PeerMemcpy);
BENCHMARK(BM_Strips_Kit);
BENCHMARK(BM_Strips_PeerUnbuffered);

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS()
