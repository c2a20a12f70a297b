// Where the device's life reaches the shader API's other parts: the mesh manager, the shader program manager, the
// shadow state with the state transition table, and the text fonts. CShaderAPIDX8 calls them at fixed points of
// device creation, release, re-creation and the frame; each part plugs its object in with the matching
// CShaderAPIDX8::Set* call. Until one is plugged in, a do-nothing object stands in (the fonts: the layer's own).
#pragma once

#include "d3d9layer/d3d9.h"

class IHardwareConfig;
struct ID3DXFont;

// The mesh manager's device-bound operations.
class IDeviceMeshManager {
public:
    virtual void Init() = 0;
    virtual void Shutdown() = 0;
    // Around a device re-creation: the dynamic buffers go before the device, come back after it.
    virtual void ReleaseBuffers() = 0;
    virtual void RestoreBuffers() = 0;
    virtual void DestroyVertexBuffers() = 0;
    // Draws what the buffered mesh holds.
    virtual void Flush() = 0;
    // Once per frame after Present: the next lock of each dynamic buffer discards.
    virtual void DiscardVertexBuffers() = 0;

protected:
    ~IDeviceMeshManager() = default;
};

// The shader program manager's device-bound operations.
class IDeviceProgramManager {
public:
    virtual void Init() = 0;
    virtual void Shutdown() = 0;
    // Releases every cached vertex declaration and empties the cache.
    virtual void ReleaseDeclarations() = 0;

protected:
    ~IDeviceProgramManager() = default;
};

// The shadow state and the state transition table, as the device's creation and release drive them.
class IDeviceStateTables {
public:
    // The shadow state learns the hardware configuration.
    virtual void InitShadowState(IHardwareConfig* hardware) = 0;
    // Clears the table's state-block flag.
    virtual void InitTransitionTable() = 0;
    // The shadow state's default pass (through the material system's service).
    virtual void SetDefaultShadowState() = 0;
    // Takes the default snapshot when the table has none and makes it current.
    virtual void InitDefaultSnapshot() = 0;
    // Forgets every snapshot (the device goes away).
    virtual void ClearTransitionTable() = 0;

protected:
    ~IDeviceStateTables() = default;
};

// The two text fonts made after every device creation. face is UTF-16.
class IDeviceFonts {
public:
    // Height -20, weight 700, antialiased; false when the font cannot be made (*font untouched).
    virtual bool CreateFont(IDirect3DDevice9* device, const char16_t* face, ID3DXFont** font) = 0;
    virtual void ReleaseFont(ID3DXFont* font) = 0;

protected:
    ~IDeviceFonts() = default;
};
