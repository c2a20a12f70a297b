/*
 * Gives mesh tests a host that counts what it is asked, a fixture that sets up and tears down a
 * device around the mesh manager, and two captures for error and drop texts. A draw goes from the
 * host straight back into the mesh as one pass, and a flush goes on to the manager. The captures
 * share file-wide lists, because the hooks they install are plain functions that carry no object.
 */
#include "fakes/mesh_host.h"

#include <cstring>

#include "engine/spew.h"

void SetDropMessageListener(void (*listener)(const char* text));

namespace {

void Identity(float* m) {
    // In a 4 × 4 matrix the indices 0, 5, 10 and 15 are the diagonal, the multiples of 5 below 16.
    for (int i = 0; i < 16; ++i) m[i] = (i % 5 == 0) ? 1.0f : 0.0f;
}

std::vector<std::string> g_SpewErrors;
SpewOutputFunc g_PreviousSpew = nullptr;
std::vector<std::string> g_DropMessages;

SpewResult CaptureSpew(SpewType type, const char* text) {
    if (type == SPEW_ERROR) {
        g_SpewErrors.emplace_back(text);
    }
    return SPEW_CONTINUE;
}

void CaptureDrop(const char* text) {
    g_DropMessages.emplace_back(text);
}

}  // namespace

void FakeMeshHost::DrawMesh(IRenderMesh* mesh) {
    ++drawMeshCalls;
    mesh->BeginPass();
    mesh->RenderPass();
}

void FakeMeshHost::FlushBufferedPrimitives() {
    ++flushes;
    GetMeshManager()->Flush();
}

void FakeMeshHost::GetMatrix(int mode, float* dst) {
    // Mode 0 is the view and 1 the projection; any other value gets the world matrix.
    const float* m = mode == 0 ? view : mode == 1 ? projection : world;
    std::memcpy(dst, m, sizeof(float) * 16);
}

void FakeMeshHost::IncrementCountedStat(MeshCountedStat stat, int value, bool force) {
    stats[stat] += value;
    // Forced amounts are counted in both arrays, so forcedStats is a part of stats and not a
    // separate sum.
    if (force) forcedStats[stat] += value;
}

void MeshTest::SetUp() {
    d3d9layer::ResetFaults();
    d3d9layer::TakeLeakReport();
    m_LiveAtStart = d3d9layer::LiveObjectCount();
    m_Window = d3d9layer::CreateWindow(64, 32);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    // A failed ASSERT leaves SetUp at once, but the framework still runs TearDown, hence the null
    // checks there.
    ASSERT_NE(m_pD3D, nullptr);
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = m_Window;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    ASSERT_EQ(m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, m_Window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_pDevice),
              S_OK);
    const D3DVERTEXELEMENT9 elements[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, D3DDECLMETHOD_DEFAULT, D3DDECLUSAGE_POSITION, 0},
        D3DDECL_END(),
    };
    ASSERT_EQ(m_pDevice->CreateVertexDeclaration(elements, &m_pDecl), S_OK);
    m_pDevice->SetVertexDeclaration(m_pDecl);
    m_pDevice->BeginScene();
    Identity(m_Host.view);
    Identity(m_Host.projection);
    Identity(m_Host.world);
    // The host is filled in before the manager gets it, so whatever Init asks of it already has an
    // answer.
    m_Host.device = m_pDevice;
    m_Host.material = &m_Material;
    Manager().SetHost(&m_Host);
    Manager().Init();
    d3d9layer::CallRecord().SetEnabled(true);
    d3d9layer::CallRecord().Clear();
}

void MeshTest::TearDown() {
    // Shutdown comes first, while the host and the device still exist; anything the manager kept
    // would otherwise show up in the reference and live-object checks below.
    Manager().Shutdown();
    Manager().SetHost(nullptr);
    d3d9layer::CallRecord().SetEnabled(false);
    d3d9layer::CallRecord().Clear();
    if (m_pDevice) {
        m_pDevice->EndScene();
        // Unbound before its release, so that the device no longer refers to the declaration.
        m_pDevice->SetVertexDeclaration(nullptr);
        m_pDecl->Release();
        EXPECT_EQ(m_pDevice->Release(), 0u);
    }
    if (m_pD3D) {
        EXPECT_EQ(m_pD3D->Release(), 0u);
    }
    d3d9layer::DestroyWindow(m_Window);
    d3d9layer::ResetFaults();
    std::string text;
    for (const std::string& leak : d3d9layer::TakeLeakReport()) text += leak + "\n";
    EXPECT_TRUE(text.empty()) << text;
    EXPECT_EQ(d3d9layer::LiveObjectCount(), m_LiveAtStart);
}

SpewErrorCapture::SpewErrorCapture() {
    g_SpewErrors.clear();
    // There is one slot for the previous function, so two of these captures must not overlap.
    g_PreviousSpew = GetSpewFunction();
    SetSpewFunction(CaptureSpew);
}
SpewErrorCapture::~SpewErrorCapture() {
    SetSpewFunction(g_PreviousSpew);
}
const std::vector<std::string>& SpewErrorCapture::Errors() const {
    // The list is file-wide: it outlives the capture and is emptied when the next one starts.
    return g_SpewErrors;
}

DropMessageCapture::DropMessageCapture() {
    g_DropMessages.clear();
    SetDropMessageListener(CaptureDrop);
}
DropMessageCapture::~DropMessageCapture() {
    // Removes the listener outright; unlike the spew capture, no earlier one is put back.
    SetDropMessageListener(nullptr);
}
const std::vector<std::string>& DropMessageCapture::Messages() const {
    return g_DropMessages;
}
