// What the D3D9-shaped layer's benchmarks share: a windowed device on a window of the given size.
#pragma once

#include "d3d9layer/d3d9layer_control.h"

// A windowed A8R8G8B8 device with a D24S8 depth buffer; nullptr when it cannot be made.
inline IDirect3DDevice9* MakeBenchDevice(IDirect3D9* d3d, HWND window) {
    D3DPRESENT_PARAMETERS pp{};
    pp.Windowed = TRUE;
    pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
    pp.BackBufferFormat = D3DFMT_A8R8G8B8;
    pp.EnableAutoDepthStencil = TRUE;
    pp.AutoDepthStencilFormat = D3DFMT_D24S8;
    IDirect3DDevice9* device = nullptr;
    d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &device);
    return device;
}
