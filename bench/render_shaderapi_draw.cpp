// The shader API's draw path, whole: a material bound, a triangle written into the dynamic mesh, the mesh drawn, and
// for each of the material's passes its snapshot set pending, the transition applied and the pass drawn. One and
// three passes (opaque, blended, alpha-tested), with the layer's drawing backend detached (core only) and attached.
// The peer makes the same number of bare device calls per draw straight to the core (buffer locks, render states,
// the draw), so the ratio is the shader API's cost over the device calls it makes. Counters: device calls per draw.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "d3d9layer/d3d9layer_control.h"
#include "device/shaderapi_dx8.h"
#include "fakes/mesh_material.h"
#include "meshes/meshmanager.h"
#include "peer_ratio.h"
#include "state/shadowstate_dx8.h"

namespace {

class CBenchMaterial final : public FakeMeshMaterial {
public:
    CBenchMaterial() : FakeMeshMaterial(VERTEX_POSITION) {}
    void DrawElements(IRenderMesh*) override {
        for (StateSnapshot_t id : passes) {
            api->SetPendingSnapshot(id);
            api->CommitShaderState();
        }
    }
    IShaderAPI* api = nullptr;
    std::vector<StateSnapshot_t> passes;
};

void NoSleep(unsigned) {}

// A shader API with its parts on a 64 × 64 window, the material's passes recorded.
class CDrawWorld {
public:
    CDrawWorld(int passes, bool backend) {
        d3d9layer::SetDrawingBackend(backend);
        CShaderAPIDX8::SetSleepFunction(NoSleep);
        m_Window = d3d9layer::CreateWindow(64, 64);
        m_API.ConnectParts(LibraryShaderAPIParts());
        const ShaderDisplayMode mode{64, 64, IMAGE_FORMAT_BGRX8888, 0};
        m_bReady = m_API.Init(nullptr, nullptr, 0, 0) && m_API.SetMode(m_Window, &mode, SHADER_MODE_WINDOWED, 0);
        d3d9layer::SetDrawingBackend(false);
        if (!m_bReady) return;
        CShadowStateDX8& shadow = GetShadowStateDX8();
        for (int i = 0; i < passes; ++i) {
            // The shadow state's defaults leave blending and alpha testing as the last pass set them.
            shadow.SetDefaultState();
            shadow.EnableBlending(i == 1);
            shadow.EnableAlphaTest(i == 2);
            m_Material.passes.push_back(m_API.TakeSnapshot());
        }
        m_Material.api = &m_API;
        m_API.BindMaterial(&m_Material);
    }
    ~CDrawWorld() {
        m_API.Shutdown();
        m_API.DisconnectParts();
        d3d9layer::DestroyWindow(m_Window);
        CShaderAPIDX8::SetSleepFunction(nullptr);
    }
    bool Ready() const { return m_bReady; }
    IDirect3DDevice9* Device() const { return m_API.Device(); }

    void Draw() {
        IRenderMesh* mesh = m_API.GetDynamicMesh(&m_Material, false, nullptr, nullptr);
        m_Builder.Begin(mesh, MATERIAL_TRIANGLES, 3, 3);
        for (int i = 0; i < 3; ++i) {
            m_Builder.Position3f(float(i), float(i & 1), 0.5f);
            m_Builder.NextVertex();
        }
        for (int i = 0; i < 3; ++i) m_Builder.Index(static_cast<unsigned short>(m_Builder.firstVertex + i));
        m_Builder.End();
        mesh->Draw();
    }

    // Device calls one draw makes, counted on the layer's call record.
    double CallsPerDraw() {
        Draw();  // warm: the declaration and the first transition are made
        d3d9layer::CallRecord().Clear();
        d3d9layer::CallRecord().SetEnabled(true);
        constexpr int kDraws = 16;
        for (int i = 0; i < kDraws; ++i) Draw();
        d3d9layer::CallRecord().SetEnabled(false);
        const double calls = double(d3d9layer::CallRecord().Calls().size()) / kDraws;
        d3d9layer::CallRecord().Clear();
        return calls;
    }

private:
    HWND m_Window = nullptr;
    CShaderAPIDX8 m_API;
    CBenchMaterial m_Material;
    CMeshBuilder m_Builder;
    bool m_bReady = false;
};

void BM_Draw_Kit(benchmark::State& state) {
    CDrawWorld world(int(state.range(0)), state.range(1) != 0);
    if (!world.Ready()) {
        state.SkipWithError("no device (the drawing backend needs a GL context)");
        return;
    }
    const double calls = world.CallsPerDraw();
    for (auto _ : state) {
        world.Draw();
    }
    state.counters["calls/draw"] = calls;
}

// As many bare core calls per iteration as the kit's draw makes: the two buffer locks, one draw a pass and render
// states for the rest.
void BM_Draw_PeerCore(benchmark::State& state) {
    CDrawWorld world(int(state.range(0)), state.range(1) != 0);
    if (!world.Ready()) {
        state.SkipWithError("no device (the drawing backend needs a GL context)");
        return;
    }
    const int calls = static_cast<int>(world.CallsPerDraw() + 0.5);
    IDirect3DDevice9* device = world.Device();
    IDirect3DVertexBuffer9* vb = nullptr;
    IDirect3DIndexBuffer9* ib = nullptr;
    device->CreateVertexBuffer(3 * 16 * 1024, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, 0, D3DPOOL_DEFAULT, &vb, nullptr);
    device->CreateIndexBuffer(3 * 2 * 1024, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DFMT_INDEX16, D3DPOOL_DEFAULT,
                              &ib, nullptr);
    device->SetStreamSource(0, vb, 0, 16);
    device->SetIndices(ib);
    const int passes = int(state.range(0));
    const int states = std::max(0, calls - 4 - passes);
    unsigned frame = 0;
    for (auto _ : state) {
        const unsigned slot = frame++ & 1023;
        void* data = nullptr;
        vb->Lock(slot * 48, 48, &data, slot ? D3DLOCK_NOOVERWRITE : D3DLOCK_DISCARD);
        float* v = static_cast<float*>(data);
        for (int i = 0; i < 3; ++i) {
            v[i * 4] = float(i);
            v[i * 4 + 1] = float(i & 1);
            v[i * 4 + 2] = 0.5f;
        }
        vb->Unlock();
        ib->Lock(slot * 6, 6, &data, slot ? D3DLOCK_NOOVERWRITE : D3DLOCK_DISCARD);
        unsigned short* idx = static_cast<unsigned short*>(data);
        for (int i = 0; i < 3; ++i) idx[i] = static_cast<unsigned short>(slot * 3 + i);
        ib->Unlock();
        for (int i = 0; i < states; ++i) {
            device->SetRenderState(D3DRS_ALPHABLENDENABLE, (frame + i) & 1);
        }
        for (int i = 0; i < passes; ++i) {
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, 3 * 1024, slot * 3, 1);
        }
    }
    device->SetStreamSource(0, nullptr, 0, 0);
    device->SetIndices(nullptr);
    vb->Release();
    ib->Release();
    state.counters["calls/draw"] = double(calls);
}

// (passes, backend attached)
BENCHMARK(BM_Draw_Kit)->Args({1, 0})->Args({3, 0})->Args({1, 1})->Args({3, 1});
BENCHMARK(BM_Draw_PeerCore)->Args({1, 0})->Args({3, 0})->Args({1, 1})->Args({3, 1});

}  // namespace

ORIBANE_BENCH_MAIN_WITH_RATIOS()
