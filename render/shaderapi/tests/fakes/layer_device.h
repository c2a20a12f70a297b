// A windowed device of the project's D3D9-shaped layer (its core, 64 × 32, D24S8 depth, inside a scene) for the
// transforms and texture tests, with the call record on and a leak check when it goes away.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "d3d9layer/d3d9layer_control.h"

class LayerDevice {
public:
    // Makes the device (drawing through the OpenGL backend when drawing is set); false (with a test failure) when
    // it cannot be made.
    bool Create(int width = 64, int height = 32, bool drawing = false);
    void Destroy();
    ~LayerDevice() { Destroy(); }

    IDirect3DDevice9* Device() const { return m_pDevice; }
    HWND Window() const { return m_Window; }
    static size_t Calls(const char* name) { return d3d9layer::CallRecord().Count(name); }
    static void ClearCalls() { d3d9layer::CallRecord().Clear(); }

private:
    HWND m_Window = nullptr;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    size_t m_LiveAtStart = 0;
};
