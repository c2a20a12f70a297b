/*
 * Builds a window, a Direct3D object and a device in that order, opens a scene, and takes them
 * down again in reverse. Create notes the number of live layer objects before it makes anything,
 * and Destroy compares the count with that figure at the end. The call record is switched on only
 * once the device is ready, so the setup calls are not counted.
 */
#include "fakes/layer_device.h"

bool LayerDevice::Create(int width, int height, bool drawing) {
    // Faults and leak reports left by an earlier user are dropped first, so that they cannot be
    // blamed on this device.
    d3d9layer::ResetFaults();
    d3d9layer::SetDrawingBackend(drawing);
    d3d9layer::TakeLeakReport();
    m_LiveAtStart = d3d9layer::LiveObjectCount();
    m_Window = d3d9layer::CreateWindow(width, height);
    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    EXPECT_NE(m_pD3D, nullptr);
    if (!m_pD3D) return false;
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.hDeviceWindow = m_Window;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    const HRESULT hr =
        m_pD3D->CreateDevice(0, D3DDEVTYPE_HAL, m_Window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_pDevice);
    EXPECT_EQ(hr, S_OK);
    // A failed return leaves the window and the Direct3D object in the members; Destroy still
    // gives them back.
    if (hr != S_OK) return false;
    m_pDevice->BeginScene();
    d3d9layer::CallRecord().SetEnabled(true);
    d3d9layer::CallRecord().Clear();
    return true;
}

void LayerDevice::Destroy() {
    // Makes a second call harmless, such as the destructor's after an explicit Destroy.
    if (!m_pD3D && !m_Window) return;
    d3d9layer::CallRecord().SetEnabled(false);
    d3d9layer::CallRecord().Clear();
    if (m_pDevice) {
        m_pDevice->EndScene();
        // Bindings keep objects alive: drop them before the count is checked.
        for (DWORD i = 0; i < 8; ++i) m_pDevice->SetTexture(i, nullptr);
        // Release returns the references that remain, so 0 shows that nobody else still holds the
        // device.
        EXPECT_EQ(m_pDevice->Release(), 0u);
        m_pDevice = nullptr;
    }
    if (m_pD3D) {
        EXPECT_EQ(m_pD3D->Release(), 0u);
    }
    m_pD3D = nullptr;
    d3d9layer::DestroyWindow(m_Window);
    m_Window = nullptr;
    d3d9layer::ResetFaults();
    d3d9layer::SetDrawingBackend(false);
    std::string text;
    for (const std::string& leak : d3d9layer::TakeLeakReport()) text += leak + "\n";
    EXPECT_TRUE(text.empty()) << text;
    EXPECT_EQ(d3d9layer::LiveObjectCount(), m_LiveAtStart);
}
