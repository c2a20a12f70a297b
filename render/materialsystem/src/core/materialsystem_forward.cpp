// The operations of the material system that pass straight to the shader API, the texture manager or the image
// helpers, and the small ones around them.
#include <cstdarg>
#include <cstdio>

#include "../dropmessage.h"
#include "ishaderdriver.h"
#include "itexturemanager.h"
#include "material.h"
#include "materialsystem.h"
#include "materialsystem/imageformat.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/itexture.h"
#include "mathlib/vmatrix.h"
#include "matsys_globals.h"
#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishaderapi.h"

// Carries public calls over to the shader API, which is fetched anew through Api() for each call
// and used at once, so it has to be in place beforehand. Texture requests go to Textures()
// instead, and there a missing manager is tolerated: the caller gets null, 0 or the error texture,
// or nothing happens. What is worked out on the way is small: VMatrix arguments are transposed to
// and from the API's layout, integer formats are cast to their enum, and the size for a clear
// follows the current render target. The image helpers hand over to global functions of the same
// names.
int CMaterialSystem::GetDisplayAdapterCount() {
    return Api()->GetDisplayAdapterCount();
}
void CMaterialSystem::GetDisplayAdapterInfo(int adapter, ShaderAdapterInfo* info) {
    Api()->GetDisplayAdapterInfo(adapter, info);
}
int CMaterialSystem::GetModeCount(int adapter) {
    return Api()->GetModeCount(adapter);
}
void CMaterialSystem::GetModeInfo(int adapter, int mode, ShaderDisplayMode* info) {
    Api()->GetModeInfo(adapter, mode, info);
}
void CMaterialSystem::GetCurrentDisplayMode(ShaderDisplayMode* info) {
    Api()->GetCurrentDisplayMode(info);
}
bool CMaterialSystem::IsTextureResident(int textureId) {
    return Api()->IsResident(textureId);
}
void CMaterialSystem::NoOperation1(int value) {
    Api()->NoOperation1(value);
}
void CMaterialSystem::ChangeVideoMode(void* window) {
    Api()->ChangeVideoMode(window);
}
void CMaterialSystem::GetDriverVersionInfo(ShaderDriverInfo* info) {
    Api()->GetDriverVersionInfo(info);
}

// Returns the texture even when the search counts as failed, so a caller should judge by found and
// not by the pointer. Three cases count as failed: null, the shared error texture, and an own
// object whose IsError is true. Null is tested first because IsError is called through the
// pointer.
ITexture* CMaterialSystem::FindTexture(const char* name, bool* found, bool complain) {
    ITexture* texture = Textures() ? Textures()->FindOrLoadTexture(name, false) : MatSysGlobals().errorTexture;
    // A texture whose file could not be read is its own object showing the error pattern.
    bool isError = !texture || texture == MatSysGlobals().errorTexture || texture->IsError();
    // found may be null for callers that do not care about the outcome.
    if (found) {
        *found = !isError;
    }
    // complain decides only about the message; the returned texture and found are the same with or
    // without it.
    if (isError && complain) {
        // Printing a null pointer with %s is undefined, so a null name is replaced first.
        DropMessage("Couldn't find texture %s\n", name ? name : "");
    }
    return texture;
}

void CMaterialSystem::GetRenderTargetDimensions(int* width, int* height) {
    // A texture target answers with its actual size. With a 256 by 256 target in a 1024 by 768
    // window the result is 256 by 256, and 1024 by 768 once the target is null. Both pointers are
    // written without a test, so neither may be null.
    if (m_RenderTarget) {
        *width = m_RenderTarget->GetActualWidth();
        *height = m_RenderTarget->GetActualHeight();
    } else {
        // This is the window's size; GetBackBufferDimensions is a separate question to the API, so
        // do not swap one for the other.
        Api()->GetWindowSize(width, height);
    }
}

void CMaterialSystem::GetBackBufferDimensions(int* width, int* height) {
    Api()->GetBackBufferDimensions(width, height);
}

void CMaterialSystem::ReloadTextures() {
    if (Textures()) {
        Textures()->ReloadTextures();
    }
}

// A result of 0 can also mean that there is no texture manager yet.
int CMaterialSystem::GetTextureMemoryUsed() {
    return Textures() ? Textures()->GetTextureMemoryUsed() : 0;
}

void CMaterialSystem::DebugPrintUsedTextures() {
    if (Textures()) {
        Textures()->DebugPrintUsedTextures();
    }
}

// The public interface passes the format as a plain int. It is cast here without a range check, so
// the caller must pass a valid ImageFormatCode value. The result is null without a manager; the
// two creators below follow the same rules.
ITexture* CMaterialSystem::CreateRenderTargetTexture(int width, int height, int format, bool depth) {
    return Textures() ? Textures()->CreateRenderTargetTexture(width, height, ImageFormatCode(format), depth) : nullptr;
}

ITexture* CMaterialSystem::CreateProceduralTexture(const char* name, int width, int height, int format, int flags) {
    return Textures() ? Textures()->CreateProceduralTexture(name, width, height, ImageFormatCode(format), flags)
                      : nullptr;
}

ITexture* CMaterialSystem::CreateNamedRenderTargetTexture(const char* name, int width, int height, int format,
                                                          bool depth, bool clamp, bool flag20) {
    return Textures() ? Textures()->CreateNamedRenderTargetTexture(name, width, height, ImageFormatCode(format), depth,
                                                                   clamp, flag20)
                      : nullptr;
}

void CMaterialSystem::DepthRange(float zNear, float zFar) {
    Api()->DepthRange(zNear, zFar);
}

// The size handed on is that of the current render target, not of the viewport, so set the target
// before clearing. With a 512 by 512 target the API receives 512 and 512 whatever the window
// measures.
void CMaterialSystem::ClearBuffers(bool clearColor, bool clearDepth) {
    // Starting from 0 keeps undefined values out of the clear should the size query leave the
    // variables unwritten.
    int width = 0;
    int height = 0;
    GetRenderTargetDimensions(&width, &height);
    Api()->ClearBuffers(clearColor, clearDepth, width, height);
}

// The length of data is not passed along, so the API cannot check it. The caller must provide room
// for the whole block in dstFormat: 64 by 64 pixels at 4 bytes each need at least 16384 bytes.
// GetImageMemoryRequired can work out the size.
void CMaterialSystem::ReadPixels(int x, int y, int width, int height, unsigned char* data, int dstFormat) {
    Api()->ReadPixels(x, y, width, height, data, static_cast<ImageFormatCode>(dstFormat));
}
void CMaterialSystem::SetAmbient(float r, float g, float b) {
    Api()->SetAmbient(r, g, b);
}
void CMaterialSystem::SetLight(int index, const ShaderLightDesc& light) {
    Api()->SetLight(index, light);
}
void CMaterialSystem::SetAmbientLightCube(const Vector4 cube[6]) {
    Api()->SetAmbientLightCube(cube);
}
int CMaterialSystem::GetBackBufferFormat() {
    return Api()->GetBackBufferFormat();
}

void CMaterialSystem::ToggleMaterialNoDraw(const char* name) {
    bool found = false;
    // Passing true leaves the report of a missing name to FindMaterial, which is why there is no
    // message here.
    IMaterial* material = FindMaterial(name, &found, true);
    if (found) {
        material->ToggleNoDraw();
    }
}

void CMaterialSystem::ToggleMaterialDebug(const char* name) {
    bool found = false;
    // Passes false because the else branch prints its own message; with true a missing name could
    // be reported twice.
    IMaterial* material = FindMaterial(name, &found, false);
    if (found) {
        material->ToggleDebug();
    } else {
        DropMessage("Unknown material %s\n", name ? name : "");
    }
}

void CMaterialSystem::DrawDebugText(int x, int y, int flags, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    (void)text;
    Api()->NoOperation3(x, y, flags, 0);
}

// The load, multiply, push and pop calls take no mode, so the matrix they are meant for has to be
// selected here first. GetMatrix and GetMatrixArray name their mode themselves.
void CMaterialSystem::MatrixMode(int mode) {
    Api()->MatrixMode(mode);
}
void CMaterialSystem::PushMatrix() {
    Api()->PushMatrix();
}
void CMaterialSystem::PopMatrix() {
    Api()->PopMatrix();
}
// The API takes the transposed layout. A value of 5 in m[0][3] is float 3 of the VMatrix and
// becomes m[3][0], float 12 of the 16 handed over. The pointer leads to a local, so it is good
// only during the call.
void CMaterialSystem::LoadMatrix(const VMatrix& m) {
    VMatrix transposed;
    TransposeVMatrix(m, transposed);
    Api()->LoadMatrix(&transposed.m[0][0]);
}
// No transposition here: the 16 floats must already be in the API's layout. Passing the memory of
// a VMatrix directly would load it with rows and columns exchanged.
void CMaterialSystem::LoadMatrixArray(const float* m) {
    Api()->LoadMatrix(m);
}
void CMaterialSystem::MultMatrix(const float* m) {
    Api()->MultMatrix(m);
}
void CMaterialSystem::MultMatrixLocal(const float* m) {
    Api()->MultMatrixLocal(m);
}
// Undoes the transposition of LoadMatrix, so a matrix loaded there reads back in its own form:
// float 12 of the API's matrix returns to m[0][3].
void CMaterialSystem::GetMatrix(int mode, VMatrix* out) {
    VMatrix rowForm;
    Api()->GetMatrix(mode, &rowForm.m[0][0]);
    TransposeVMatrix(rowForm, *out);
}
// GetMatrix gives the same API call a 4 by 4 matrix to fill, so out needs room for 16 floats. They
// stay in the API's layout.
void CMaterialSystem::GetMatrixArray(int mode, float* out) {
    Api()->GetMatrix(mode, out);
}
void CMaterialSystem::LoadIdentity() {
    Api()->LoadIdentity();
}
// The order is left, bottom, right, top, unlike glOrtho with left, right, bottom, top. For a 640
// by 480 view with y running down, pass 0, 480, 640, 0.
void CMaterialSystem::Ortho(double left, double bottom, double right, double top, double zNear, double zFar) {
    Api()->Ortho(left, bottom, right, top, zNear, zFar);
}
void CMaterialSystem::PerspectiveX(double fovx, double aspect, double zNear, double zFar) {
    Api()->PerspectiveX(fovx, aspect, zNear, zFar);
}
void CMaterialSystem::PickMatrix(int x, int y, int width, int height) {
    Api()->PickMatrix(x, y, width, height);
}
void CMaterialSystem::Rotate(float angle, float x, float y, float z) {
    Api()->Rotate(angle, x, y, z);
}
void CMaterialSystem::Translate(float x, float y, float z) {
    Api()->Translate(x, y, z);
}
void CMaterialSystem::Scale(float x, float y, float z) {
    Api()->Scale(x, y, z);
}
void CMaterialSystem::Viewport(int x, int y, int width, int height) {
    Api()->Viewport(x, y, width, height);
}
void CMaterialSystem::GetViewport(int* x, int* y, int* width, int* height) {
    Api()->GetViewport(x, y, width, height);
}
void CMaterialSystem::PointSize(float size) {
    Api()->PointSize(size);
}
void CMaterialSystem::CullMode(int mode) {
    Api()->CullMode(mode);
}
void CMaterialSystem::SceneFogMode(int mode) {
    Api()->SceneFogMode(mode);
}
void CMaterialSystem::FogStart(float start) {
    Api()->FogStart(start);
}
void CMaterialSystem::FogEnd(float end) {
    Api()->FogEnd(end);
}
void CMaterialSystem::FogMaxDensity(float density) {
    Api()->FogMaxDensity(density);
}
int CMaterialSystem::GetSceneFogMode() {
    return Api()->GetSceneFogMode();
}
void CMaterialSystem::SceneFogColor3ub(unsigned char r, unsigned char g, unsigned char b) {
    Api()->SceneFogColor3ub(r, g, b);
}
void CMaterialSystem::SetNumBoneWeights(int count) {
    Api()->SetNumBoneWeights(count);
}

void CMaterialSystem::PrintDriverInfo() {
    DropMessage("ShaderAPI: %s\n", m_ShaderAPIName.c_str());
    Api()->GetDriverInfoText();
}

IRenderMesh* CMaterialSystem::CreateStaticMesh(int kind, bool inMemory) {
    // kind is the shader driver's own number and not a vertex format; the driver translates it.
    // Without a driver, format 1 is used for whatever kind was asked.
    int format = MatSysGlobals().shaderDriver ? MatSysGlobals().shaderDriver->GetModelVertexFormat(kind) : 1;
    return Api()->CreateStaticMesh(static_cast<VertexFormat>(format), inMemory);
}
IRenderMesh* CMaterialSystem::CreateStaticMeshForMaterial(IMaterial* material, bool inMemory) {
    return Api()->CreateStaticMeshForMaterial(material, inMemory);
}
void CMaterialSystem::DestroyStaticMesh(IRenderMesh* mesh) {
    Api()->DestroyStaticMesh(mesh);
}
int CMaterialSystem::SelectionMode(bool on) {
    return Api()->SelectionMode(on);
}
void CMaterialSystem::SelectionBuffer(unsigned int* buffer, int size) {
    Api()->SelectionBuffer(buffer, size);
}
void CMaterialSystem::ClearSelectionNames() {
    Api()->ClearSelectionNames();
}
void CMaterialSystem::LoadSelectionName(int name) {
    Api()->LoadSelectionName(name);
}
void CMaterialSystem::PushSelectionName(int name) {
    Api()->PushSelectionName(name);
}
void CMaterialSystem::PopSelectionName() {
    Api()->PopSelectionName();
}
void CMaterialSystem::ClearColor3ub(unsigned char r, unsigned char g, unsigned char b) {
    Api()->ClearColor3ub(r, g, b);
}
void CMaterialSystem::ClearColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) {
    Api()->ClearColor4ub(r, g, b, a);
}

// Each call builds a new object, and it is not passed to AddMaterial here, so callers should keep
// the pointer rather than call again for each use.
IMaterial* CMaterialSystem::CreateWireframeMaterial() {
    CMaterial* material = new CMaterial("", false);
    material->SetShader("Wireframe");
    // This reference is taken on behalf of the caller, who has to release it when done.
    material->AddRef();
    return material;
}

void CMaterialSystem::OverrideDepthEnable(bool enable, bool depthWrite) {
    Api()->OverrideDepthEnable(enable, depthWrite);
}
void CMaterialSystem::ReleaseDynamicBuffers() {
    Api()->ReleaseDynamicBuffers();
}
IDirect3DSurface9* CMaterialSystem::GetTextureSurface(int textureId) {
    return Api()->GetTextureSurface(textureId);
}
void CMaterialSystem::NoOperation4(int value) {
    // Unlike its neighbours, this call may come before the shader API is taken; it then does
    // nothing.
    if (m_ShaderAPITaken) {
        Api()->NoOperation4(value);
    }
}
bool CMaterialSystem::IsDeviceDeactivated() {
    return Api()->IsDeactivated();
}
void CMaterialSystem::ForceDepthFuncEquals(bool enable) {
    Api()->ForceDepthFuncEquals(enable);
}

bool CMaterialSystem::ConvertImageFormat(const uint8* src, ImageFormatCode srcFormat, uint8* dst,
                                         ImageFormatCode dstFormat, int width, int height, int srcStride,
                                         int dstStride) {
    // The leading :: is essential: without it the name would find this method itself, which has
    // the same parameters, and the call would recurse without end.
    return ::ConvertImageFormat(src, srcFormat, dst, dstFormat, width, height, srcStride, dstStride);
}
int CMaterialSystem::GetImageMemoryRequired(int width, int height, ImageFormatCode format, bool mipmaps) {
    // Needs the :: for the same reason as ConvertImageFormat.
    return ::GetImageMemoryRequired(width, height, format, mipmaps);
}
ImageFormatInfo CMaterialSystem::GetImageFormatInfo(ImageFormatCode format) {
    // The global function returns a pointer that may be null, while this interface returns a
    // value. An unknown format therefore yields a value-initialised ImageFormatInfo and no error,
    // and callers must look at the fields to notice it.
    const ImageFormatInfo* info = ::GetImageFormatInfo(format);
    return info ? *info : ImageFormatInfo{};
}
