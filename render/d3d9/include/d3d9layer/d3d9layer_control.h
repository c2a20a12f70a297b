// The project's D3D9-shaped layer: its own controls, for the renderer's start-up and for tests.
//
// - Capability profiles: what the factory reports (identifier, modes, caps, formats, multisampling, queries, memory
//   budget). The default is the built-in "dx7" profile; "dx7-16bit" and "sm20" are the other built-ins.
// - Windows: the layer's window objects (a client size and the image Present writes).
// - The call record: every call of the factory, the device and its objects, with its arguments and result, kept
//   while recording is on (off by default), for tests to filter and assert on.
// - Fault injection: device loss, failing calls (k times), query polls.
// - The leak report: what the caller still held when a device or factory went away.
//
// Not thread-safe: used from the thread that uses the layer.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "d3d9layer/d3d9.h"

namespace d3d9layer {

// ---- Capability profiles.

struct CapabilityProfile {
    std::string name;  // e.g. "dx7-class test adapter"
    UINT adapterCount = 1;
    D3DADAPTER_IDENTIFIER9 identifier{};
    DWORD whqlLevel = 1;
    D3DDISPLAYMODE desktop{};
    std::vector<D3DDISPLAYMODE> modes;
    D3DCAPS9 caps{};
    std::vector<D3DFORMAT> textureFormats;                         // plain texture and surface use
    std::vector<D3DFORMAT> renderTargetFormats;                    // D3DUSAGE_RENDERTARGET
    std::vector<D3DFORMAT> depthFormats;                           // D3DUSAGE_DEPTHSTENCIL
    std::vector<D3DFORMAT> srgbReadFormats;                        // D3DUSAGE_QUERY_SRGBREAD
    std::vector<D3DFORMAT> srgbWriteFormats;                       // D3DUSAGE_QUERY_SRGBWRITE
    std::vector<std::pair<D3DFORMAT, D3DFORMAT>> depthMismatches;  // (render target, depth) pairs that do not match
    std::vector<D3DMULTISAMPLE_TYPE> multiSampleTypes;
    DWORD multiSampleQualityLevels = 1;
    bool eventQuery = true;
    uint64_t videoMemory = 0;   // bytes for default-pool objects; 0: no limit
    UINT lockPitchPadding = 0;  // bytes added to every locked row pitch
};

// Parses a profile text (key-value text: a root section holding "Name", "Description", ids, "Desktop", "Modes",
// "Caps" and the format lists; "Base" names a built-in profile the text starts from). False with a message in
// *error (which may be nullptr) naming the key that is wrong; profile is then unchanged.
bool ParseProfile(std::string_view text, CapabilityProfile& profile, std::string* error);
// Reads a profile file (as ParseProfile); false when the file cannot be read.
bool LoadProfileFile(const char* path, CapabilityProfile& profile, std::string* error);
// The built-in profiles: "dx7" (default), "dx7-16bit", "sm20". nullptr for another name.
const CapabilityProfile* BuiltInProfile(std::string_view name);
// The profile Direct3DCreate9 uses from now on (a factory keeps the profile it was made with).
void SetProfile(const CapabilityProfile& profile);
const CapabilityProfile& ActiveProfile();
// Back to the built-in "dx7" profile.
void ResetProfile();

// ---- Windows.

// A window object with a client area of width × height (both >= 0). The caller destroys it with DestroyWindow after
// the devices that present into it are gone.
HWND CreateWindow(int width, int height);
void DestroyWindow(HWND window);
// A window on the X11 display named by DISPLAY, for a person to watch: every Present also shows the window image
// there, and the client size follows the X window's size. nullptr with a message in *error (may be nullptr) when no
// display can be opened. DestroyWindow closes it.
HWND CreateX11Window(int width, int height, const char* title, std::string* error);
// Shows the window image on the window's display (Present does it; nothing for a headless window).
void ShowWindowImage(HWND window);
// Resizes the client area; the window image is cleared to the new size.
void SetWindowClientSize(HWND window, int width, int height);
// The client rectangle (0, 0, width, height); false for nullptr.
bool GetClientRect(HWND window, RECT* rect);
// The image Present last wrote: width × height pixels, 4 bytes each in the order R, G, B, A, rows top first.
struct WindowImage {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    uint32_t presentCount = 0;
};
const WindowImage& GetWindowImage(HWND window);
WindowImage& MutableWindowImage(HWND window);
// Writes the window image (what Present last showed) as an 8-bit RGBA PNG file. False with a message in *error
// (may be nullptr) when it cannot be written.
bool SaveWindowImage(HWND window, const char* path, std::string* error);

// ---- The call record.

struct RecordedCall {
    const char* name;            // the operation, e.g. "SetRenderState" (a literal)
    uint64_t object;             // serial of the object called (see ObjectSerial)
    std::vector<uint32_t> args;  // integers as given, floats as their bits, objects as serials (0: nullptr),
                                 // records (matrices, lights, rectangles...) as their 32-bit words in field order
    HRESULT result;
};

class CCallRecord {
public:
    // Recording is off at start; while off nothing is gathered.
    void SetEnabled(bool enabled);
    bool IsEnabled() const;
    void Clear() { m_Calls.clear(); }
    const std::vector<RecordedCall>& Calls() const { return m_Calls; }
    // Calls of name whose arguments begin with prefix.
    size_t Count(std::string_view name, std::initializer_list<uint32_t> prefix = {}) const;
    std::vector<const RecordedCall*> Find(std::string_view name, std::initializer_list<uint32_t> prefix = {}) const;
    // "SetRenderState(60, 0xffff0000) = 0" lines, for messages; only calls of the names given (all when empty).
    std::string Format(std::initializer_list<std::string_view> names = {}) const;

    // Used by the layer.
    void Add(RecordedCall call) { m_Calls.push_back(std::move(call)); }

private:
    std::vector<RecordedCall> m_Calls;
};

CCallRecord& CallRecord();
// The serial the record uses for an object (0 for nullptr); serials count up from 1 in creation order.
uint64_t ObjectSerial(const IUnknown* object);
// The bits of a float as the record and render-state words hold them.
uint32_t FloatBits(float value);

// ---- Fault injection. ResetFaults clears all of it.

// The next count calls of the operation (e.g. "CreateDevice", "CreateVertexBuffer", "CreateTexture", "CreateQuery",
// "D3DXCreateFontW") fail with result, after skip successful ones.
void FailCalls(std::string_view operation, uint32_t count, HRESULT result, uint32_t skip = 0);
// Asked by the layer: true (and the result) when this call of operation is to fail.
bool ShouldFail(std::string_view operation, HRESULT* result);
// Loses the device: TestCooperativeLevel answers D3DERR_DEVICELOST until RestoreFocus, then D3DERR_DEVICENOTRESET.
// A new device of the factory is not lost.
void LoseDevice(IDirect3DDevice9* device);
void RestoreFocus(IDirect3DDevice9* device);
// Every GetData after an Issue answers S_FALSE this many times before S_OK.
void SetQueryPendingPolls(uint32_t polls);
void ResetFaults();

// ---- Leaks and objects.

// One line per object the caller still held when a device or a factory was released ("texture #12 (refs 1)"),
// collected since the last call; the call empties the list.
std::vector<std::string> TakeLeakReport();
// Objects of the layer alive now (factories, devices and their objects).
size_t LiveObjectCount();

// ---- The drawing backend.

// Devices made from now on draw through OpenGL 4.5 (compatibility profile, headless on EGL's surfaceless platform)
// when enabled. Disabled (the default), a device stays on the core alone: it keeps all state, clears, presents and
// copies in system memory, and draws nothing. With the backend enabled, CreateDevice answers D3DERR_NOTAVAILABLE
// when no GL context can be made.
void SetDrawingBackend(bool enabled);
bool DrawingBackendEnabled();
bool HasDrawingBackend(IDirect3DDevice9* device);
// Programs the backend compiled for the device so far (0 without a backend).
size_t ProgramCompiles(IDirect3DDevice9* device);

// ---- The device's state, as the core holds it (read by tests and by the drawing backend).

// Current values: render state word, stage state, sampler state, bytes of default-pool memory in use.
DWORD GetRenderStateValue(IDirect3DDevice9* device, D3DRENDERSTATETYPE state);
DWORD GetTextureStageStateValue(IDirect3DDevice9* device, DWORD stage, D3DTEXTURESTAGESTATETYPE type);
DWORD GetSamplerStateValue(IDirect3DDevice9* device, DWORD sampler, D3DSAMPLERSTATETYPE type);
bool GetTransformValue(IDirect3DDevice9* device, D3DTRANSFORMSTATETYPE type, D3DMATRIX* matrix);
D3DVIEWPORT9 GetViewportValue(IDirect3DDevice9* device);
uint64_t VideoMemoryInUse(IDirect3DDevice9* device);

}  // namespace d3d9layer
