// A device on the layer's core for tests: a window, a factory over a chosen profile and a windowed device with a
// depth buffer. Recording is on; on tear-down the fixture releases everything and fails on anything leaked.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "d3d9layer/d3d9layer_control.h"

class CLayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        d3d9layer::ResetFaults();
        d3d9layer::TakeLeakReport();
        m_LiveAtStart = d3d9layer::LiveObjectCount();
    }

    void TearDown() override {
        ReleaseDevice();
        if (m_pD3D) {
            EXPECT_EQ(m_pD3D->Release(), 0u);
            m_pD3D = nullptr;
        }
        if (m_Window) {
            d3d9layer::DestroyWindow(m_Window);
        }
        d3d9layer::CallRecord().SetEnabled(false);
        d3d9layer::CallRecord().Clear();
        d3d9layer::ResetFaults();
        d3d9layer::ResetProfile();
        const std::vector<std::string> leaks = d3d9layer::TakeLeakReport();
        std::string text;
        for (const std::string& l : leaks) {
            text += l + "\n";
        }
        EXPECT_TRUE(leaks.empty()) << text;
        EXPECT_EQ(d3d9layer::LiveObjectCount(), m_LiveAtStart);
    }

    // Factory over the profile (the built-in "dx7" when nullptr).
    IDirect3D9* Factory(const d3d9layer::CapabilityProfile* profile = nullptr) {
        if (!m_pD3D) {
            if (profile) {
                d3d9layer::SetProfile(*profile);
            }
            m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
        }
        return m_pD3D;
    }

    static D3DPRESENT_PARAMETERS Windowed(HWND window) {
        D3DPRESENT_PARAMETERS pp{};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        pp.hDeviceWindow = window;
        pp.EnableAutoDepthStencil = TRUE;
        pp.AutoDepthStencilFormat = D3DFMT_D24S8;
        pp.Flags = D3DPRESENTFLAG_LOCKABLE_BACKBUFFER;
        pp.BackBufferFormat = D3DFMT_A8R8G8B8;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        return pp;
    }

    // A windowed width × height device; recording on from here.
    IDirect3DDevice9* Device(int width = 64, int height = 32, const d3d9layer::CapabilityProfile* profile = nullptr) {
        if (!m_Window) {
            m_Window = d3d9layer::CreateWindow(width, height);
        }
        D3DPRESENT_PARAMETERS pp = Windowed(m_Window);
        EXPECT_EQ(Factory(profile)->CreateDevice(0, D3DDEVTYPE_HAL, m_Window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp,
                                                 &m_pDevice),
                  S_OK);
        d3d9layer::CallRecord().SetEnabled(true);
        d3d9layer::CallRecord().Clear();
        return m_pDevice;
    }

    void ReleaseDevice() {
        if (m_pDevice) {
            EXPECT_EQ(m_pDevice->Release(), 0u);
            m_pDevice = nullptr;
        }
    }

    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    HWND m_Window = nullptr;
    size_t m_LiveAtStart = 0;
};
