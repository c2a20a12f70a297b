// The studio engine: start-up and shutdown of the renderer, the resource manager for models, 2-D views, screen and
// world conversions, the cloth material table and the small state the game keeps in it. Its debug drawing and text
// are in studiodraw2d.cpp.
#include "studioengine.h"

#include <cstdio>
#include <cstring>

#include "engine/resourcemgr.h"
#include "engine/scratch.h"
#include "excel_table.h"
#include "materialsystem/imaterial.h"
#include "models/camera.h"
#include "models/viewmath.h"
#include "modelstore.h"

namespace {

// Valid cloth indexes run from 0 to 99, and LoadClothMaterials stores sheet row r at index r - 1.
constexpr int kClothTableSize = 100;
// An even count, so the pairs that AddLine appends behind these points still start at even
// positions.
constexpr int kInitialLinePoints = 10000;

// Kept in the order of EngineMaterialIndex: Init stores name i in slot i and GetEngineMaterial is
// asked by enum value, so moving a name here without its enum value hands out the wrong material.
const char* const kEngineMaterialNames[EngineMaterialCount] = {
    "engine/shadowbuild",
    "engine/rendershadow2",
    "debug/debugwireframevertexcolor",
    "debug/debugwireframevertexcoloralpha",
    "debug/debugwireframefillvertexcolor",
    "screen/gamma",
};

// State shared by the free accessors and the engine's methods. A null materialSystem means the
// renderer is not started, and the forwarding methods then do nothing or return zero or null. Of
// the two material arrays, only engineMaterials holds references.
struct StudioModule {
    IMaterialSystem* materialSystem = nullptr;
    IStudioHardware* hardware = nullptr;
    CResourceMgr* resourceMgr = nullptr;
    IMaterial* engineMaterials[EngineMaterialCount] = {};
    IMaterial* clothMaterials[kClothTableSize] = {};
};

// The function-local static is built on first use, so a call made during another file's static
// initialisation still finds a constructed module.
StudioModule& Module() {
    static StudioModule module;
    return module;
}

void EmptyRestoreCallback() {}

// Transposes the matrix. A translation in m.m[0][3] ends up in r.m[3][0], where a row vector
// multiplied from the left picks it up.
matrix4_t RowVectorForm(const VMatrix& m) {
    matrix4_t r;
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            r.m[i][j] = m.m[j][i];
        }
    }
    return r;
}

}  // namespace

CStudioEngine& TheStudioEngine() {
    static CStudioEngine engine;
    return engine;
}

IStuidoEngine* StudioEngine() {
    return &TheStudioEngine();
}

IMaterialSystem* StudioMaterials() {
    return Module().materialSystem;
}

IStudioHardware* StudioHardware() {
    return Module().hardware;
}

CResourceMgr* StudioResourceMgr() {
    return Module().resourceMgr;
}

// Null for an index outside 0 to 5, and also before Init, after Shutdown or when the name was not
// found. The caller gets no reference of its own; the module's reference keeps the material until
// Shutdown.
IMaterial* GetEngineMaterial(int index) {
    if (index < 0 || index >= EngineMaterialCount) {
        return nullptr;
    }
    return Module().engineMaterials[index];
}

IMaterial* FindMaterialWithRef(const char* name) {
    IMaterialSystem* ms = StudioMaterials();
    if (ms == nullptr) {
        return nullptr;
    }
    // The flag is filled in but not consulted; the null test below decides.
    bool found = false;
    IMaterial* material = ms->FindMaterial(name, &found, true);
    if (material != nullptr) {
        material->AddRef();
    }
    return material;
}

MaterialSystemConfig StudioDefaultConfig() {
    MaterialSystemConfig config;  // every other field zero or false (so no buffered primitives)
    config.displayGamma = 2.2f;
    config.textureGamma = 2.2f;
    config.overbright = 2.0f;
    config.carriedFloatA = 4.0f;
    config.carriedFloatB = 1.0f;
    config.filterLightmaps = true;
    config.filterTextures = true;
    config.mipmapTextures = true;
    config.useBumpmaps = true;
    config.drawSpecular = true;
    config.drawDiffuse = true;
    config.compressedTextures = true;
    config.carriedInt = 1;
    return config;
}

CStudioEngine::CStudioEngine() {
    // GetUserMatrix therefore gives an all-zero matrix, not an identity, until SetUserMatrix is
    // called.
    std::memset(m_UserMatrix.m, 0, sizeof(m_UserMatrix.m));
}

CStudioEngine::~CStudioEngine() = default;

// The material system has to start first, because all later steps go through it; if it does not,
// the result is 0 and nothing else is set up. A null hardware configuration or an engine material
// that is not found does not fail the start.
int CStudioEngine::Init(void*) {
    StudioModule& module = Module();
    module.materialSystem = StudioServicesMaterialSystem();
    if (module.materialSystem == nullptr || !module.materialSystem->Init()) {
        // Forwarding calls must not reach a material system that did not start.
        module.materialSystem = nullptr;
        return 0;
    }
    IMaterialSystem* ms = module.materialSystem;
    module.hardware = StudioServicesHardware();
    ms->AddReleaseFunc(PurgeModelsCallback);
    ms->AddRestoreFunc(EmptyRestoreCallback);
    CreateStudioRender(ms, module.hardware);

    // Emptying first makes a repeated Init end with the same list. The zero points stay at its
    // head until ClearLines.
    m_Lines.RemoveAll();
    const Vector zero(0.0f, 0.0f, 0.0f);
    for (int i = 0; i < kInitialLinePoints; ++i) {
        m_Lines.InsertBefore(0, zero);
    }

    MaterialSystemConfig config = StudioDefaultConfig();
    ms->UpdateConfig(&config, false);

    // Both rects are empty until SetViewRect, so it has to run before a 2-D view is set up. The
    // 2-D mode starts switched on, which Set2DViewAt requires.
    m_ViewRect.Set(0, 0, 0, 0);
    m_DrawRect.Set(0, 0, 0, 0);
    m_ViewOrigin.Set(0, 0);
    m_pViewVector = nullptr;
    m_b2DMode = 1;

    for (int i = 0; i < EngineMaterialCount; ++i) {
        module.engineMaterials[i] = FindMaterialWithRef(kEngineMaterialNames[i]);
    }
    return 1;
}

// Takes things down in dependency order: material references, then the studio render, then the
// material system they both rely on. A second call, or one after a failed Init, skips that block
// and only clears the remaining state. The resource manager is left to ReleaseResourceMgr.
void CStudioEngine::Shutdown() {
    StudioModule& module = Module();
    if (module.materialSystem != nullptr) {
        for (IMaterial*& material : module.engineMaterials) {
            if (material != nullptr) {
                material->ReleaseRef();
            }
            material = nullptr;
        }
        ShutdownStudioRender();
        module.materialSystem->Shutdown();
        module.materialSystem = nullptr;
    }
    m_Lines.RemoveAllAndFree();
    MemScratchRelease();
    // Otherwise GetClothMaterial would still hand out pointers from the material system that has
    // just been shut down.
    ClearClothTable();
    m_pViewVector = nullptr;
}

// Null detaches the stored manager without calling its Release and returns 0. Otherwise Release
// runs before Build, so that a manager used earlier is built afresh, and the result is that of
// Build. The object is never deleted here.
int CStudioEngine::SetResourceMgr(CResourceMgr* mgr) {
    Module().resourceMgr = mgr;
    if (mgr == nullptr) {
        return 0;
    }
    mgr->Release();
    return mgr->Build(u"STUDIO_PATH", 10000000);
}

void CStudioEngine::ReleaseResourceMgr() {
    StudioModule& module = Module();
    if (module.resourceMgr != nullptr) {
        module.resourceMgr->Release();
        module.resourceMgr = nullptr;
    }
}

void CStudioEngine::ClearBuffers() {
    if (IMaterialSystem* ms = StudioMaterials()) {
        ms->ClearBuffers(true, true);
    }
}

void CStudioEngine::ClearDepth() {
    if (IMaterialSystem* ms = StudioMaterials()) {
        // The false keeps the colour buffer, so later drawing is no longer hidden by the depth of
        // what is already on screen.
        ms->ClearBuffers(false, true);
    }
}

void CStudioEngine::SwapBuffers() {
    if (IMaterialSystem* ms = StudioMaterials()) {
        ms->SwapBuffers();
    }
}

// Needs a successful Init. When the mode is refused the result is 0, and the configuration, the
// materials and the cloth table stay as they were.
int CStudioEngine::SetVideoMode(void* window, bool windowed, int width, int height) {
    IMaterialSystem* ms = StudioMaterials();
    if (ms == nullptr) {
        return 0;
    }
    ShaderDisplayMode mode;
    mode.width = width;
    mode.height = height;
    mode.format = 17;  // IMAGE_FORMAT_BGR565
    mode.refreshRate = 0;
    if (!ms->SetMode(window, &mode, windowed ? 3 : 0, 0)) {
        return 0;
    }
    // The configuration goes in before the reload, so the reloaded materials are set up under it.
    // The cloth table is emptied before it is filled, because a sheet with fewer rows leaves the
    // remaining slots untouched.
    MaterialSystemConfig config = StudioDefaultConfig();
    ms->UpdateConfig(&config, false);
    ms->ReloadMaterials(nullptr);
    ClearClothTable();
    LoadClothMaterials(u"GlobalMaterialStr.xml", u"DATA_PATH");
    return 1;
}

// Replaces the projection and the view completely and leaves the view matrix mode selected. The
// origin is the centre: 800 by 600 spans -400 to 400 and -300 to 300, and at scale 2 a point 100
// units out lands where 200 would without scaling.
void CStudioEngine::Set2DView(int width, int height, float scale, float tx, float ty, float angle) {
    IMaterialSystem* ms = StudioMaterials();
    if (ms == nullptr) {
        return;
    }
    ms->Viewport(0, 0, m_ViewRect.CX(), m_ViewRect.CY());
    ms->MatrixMode(kMatrixProjection);
    ms->LoadIdentity();
    // Integer halves: a width of 801 gives 400 on either side, a span of 800 units.
    const int halfWidth = width / 2;
    const int halfHeight = height / 2;
    ms->Ortho(-halfWidth, -halfHeight, halfWidth, halfHeight, -60000.0, 60000.0);
    ms->Scale(scale, scale, scale);
    ms->MatrixMode(kMatrixView);
    ms->LoadIdentity();
    ms->Translate(tx, ty, 0.0f);
    ms->Rotate(angle, 0.0f, 0.0f, 1.0f);
}

void CStudioEngine::Set2DViewAt(const IRect* rect, const IPoint* point, float scale, float angle) {
    // A zero m_b2DMode switches off this view only; the other two 2-D views do not test it.
    if (rect == nullptr || point == nullptr || m_b2DMode == 0) {
        return;
    }
    const int w = rect->CX();
    const int h = rect->CY();
    // The point's distance from the centre of the rect, with y negated because screen y grows
    // downwards. For a rect at (10, 20) of 200 by 100 and the point (160, 40), x is 150 - 100 = 50
    // and y is -(20 - 50) = 30.
    const int x = (point->X() - rect->X()) - w / 2;
    const int y = -((point->Y() - rect->Y()) - h / 2);
    Set2DView(w, h, scale, float(x), float(y), angle);
}

void CStudioEngine::Set2DViewRect(const IRect* rect, const IPoint* offset, float scale, float angle) {
    if (rect == nullptr || offset == nullptr) {
        return;
    }
    // Dividing by scale cancels the scaling in Set2DView, so the offset is in unscaled units: 100
    // at scale 2 becomes a translation of 50, which is scaled back to 100. The scale must not be
    // zero.
    Set2DView(rect->CX(), rect->CY(), scale, float(offset->X()) / scale, float(offset->Y()) / scale, angle);
}

void CStudioEngine::Set2DViewCentred(float scale, float angle) {
    Set2DView(m_ViewRect.CX(), m_ViewRect.CY(), scale, 0.0f, 0.0f, angle);
}

// The draw rect is overwritten too, so a differing SetDrawRect has to come after this call.
void CStudioEngine::SetViewRect(const IRect& rect) {
    m_ViewRect.Set(rect.X(), rect.Y(), rect.CX(), rect.CY());
    m_DrawRect.Set(rect.X(), rect.Y(), rect.CX(), rect.CY());
}

void CStudioEngine::SetDrawRect(const IRect& rect) {
    m_DrawRect.Set(rect.X(), rect.Y(), rect.CX(), rect.CY());
}

void CStudioEngine::SetViewOrigin(const IPoint& origin) {
    m_ViewOrigin.Set(origin.X(), origin.Y());
}

void CStudioEngine::ClearLines() {
    m_Lines.RemoveAll();
}

void CStudioEngine::AddLine(const Vector& a, const Vector& b) {
    m_Lines.AddToTail(a);
    m_Lines.AddToTail(b);
}

// Adds no reference, unlike FindMaterialWithRef, so the caller must not release the result.
IMaterial* CStudioEngine::FindMaterial(const char* name) {
    IMaterialSystem* ms = StudioMaterials();
    return ms != nullptr ? ms->FindMaterial(name, nullptr, true) : nullptr;
}

void CStudioEngine::PurgeUnusedResources() {
    if (CResourceMgr* mgr = StudioResourceMgr()) {
        mgr->RemoveAllNoUseByRef(0);
    }
    if (IMaterialSystem* ms = StudioMaterials()) {
        ms->UncacheUnusedMaterials();
    }
}

// Plain nulling is enough: the table is filled through FindMaterial, which adds no reference to
// drop.
void CStudioEngine::ClearClothTable() {
    for (IMaterial*& material : Module().clothMaterials) {
        material = nullptr;
    }
}

// If the file or the sheet cannot be read, the table keeps its contents, as do slots beyond the
// last row; a caller who wants neither clears the table first.
void CStudioEngine::LoadClothMaterials(const char16_t* file, const char16_t* pathID) {
    CExcelTable table;
    if (!table.Open(file, pathID) || !table.ReadSheet(u"Cloth")) {
        return;
    }
    // Row 0 is the header; at most rows 1 … 100 are stored.
    const int rows = table.RowCount();
    for (int r = 1; r < rows && r <= kClothTableSize; ++r) {
        // Column 0 is read and dropped; the slot follows from the row's position, not from this
        // number.
        int unused = 0;
        table.ReadInt(r, 0, unused);
        // A fresh buffer per row: a failed read gives a null entry, never the previous row's name.
        char name[512] = {};
        Module().clothMaterials[r - 1] = table.ReadStr(r, 1, name, sizeof name) ? FindMaterial(name) : nullptr;
    }
}

IMaterial* CStudioEngine::GetClothMaterial(int index) {
    if (index < 0 || index >= kClothTableSize) {
        return nullptr;
    }
    return Module().clothMaterials[index];
}

int CStudioEngine::GetTextureMemoryUsed() {
    IMaterialSystem* ms = StudioMaterials();
    return ms != nullptr ? ms->GetTextureMemoryUsed() : 0;
}

// Works from the given camera's matrices, not those loaded in the material system. The result is 0
// both for a missing argument and when the conversion itself fails.
int CStudioEngine::ScreenToGround(Vector* out, float x, float y, CCamera* camera) {
    IMaterialSystem* ms = StudioMaterials();
    if (ms == nullptr || camera == nullptr || out == nullptr) {
        return 0;
    }
    ViewportRect viewport;
    ms->GetViewport(&viewport.x, &viewport.y, &viewport.width, &viewport.height);
    return ::ScreenToGround(camera->GetViewMatrix(), camera->GetProjMatrix(), camera->GetEyePt(), viewport, x, y, out)
               ? 1
               : 0;
}

// Uses the view and projection loaded in the material system at this moment, so the result depends
// on the view set last. Without a material system out comes back unwritten, so a non-null result
// is no sign of success.
float* CStudioEngine::WorldToScreen(const Vector& world, float* out) {
    IMaterialSystem* ms = StudioMaterials();
    if (ms == nullptr || out == nullptr) {
        return out;
    }
    VMatrix view;
    VMatrix projection;
    ms->GetMatrix(kMatrixView, &view);
    ms->GetMatrix(kMatrixProjection, &projection);
    ViewportRect viewport;
    ms->GetViewport(&viewport.x, &viewport.y, &viewport.width, &viewport.height);
    return ::WorldToScreen(RowVectorForm(view), RowVectorForm(projection), viewport, world, out);
}

void CStudioEngine::CopyFrameBufferToTexture(ITexture* texture) {
    if (IMaterialSystem* ms = StudioMaterials()) {
        ms->CopyFrameBufferToTexture(texture);
    }
}

bool CStudioEngine::SupportsRGBA16161616() {
    IStudioHardware* hw = StudioHardware();
    return hw != nullptr && hw->SupportsRGBA16161616();
}

bool CStudioEngine::SupportsPixelShaders() {
    IStudioHardware* hw = StudioHardware();
    return hw != nullptr && hw->SupportsPixelShaders();
}

bool CStudioEngine::IsNotRage128() {
    IStudioHardware* hw = StudioHardware();
    return hw != nullptr && hw->IsNotRage128();
}

// The buffer must hold kTextSize bytes whatever the length of the text, because that whole size is
// zeroed. Without a material system the description stays empty and the result is 15, the length
// of the prefix.
int CStudioEngine::GetDisplayCardText(char* out) {
    if (out == nullptr) {
        return 0;
    }
    ShaderAdapterInfo info;
    std::memset(&info, 0, sizeof info);
    if (IMaterialSystem* ms = StudioMaterials()) {
        ms->GetDisplayAdapterInfo(0, &info);
    }
    // Ends the description inside its array, so that %s cannot read past it.
    info.driverDescription[sizeof info.driverDescription - 1] = '\0';
    constexpr size_t kTextSize = sizeof("Display Card = ") + sizeof info.driverDescription;
    std::memset(out, 0, kTextSize);
    return std::snprintf(out, kTextSize, "Display Card = %s", info.driverDescription);
}

void CStudioEngine::SetCubeMapsDisabled(bool off) {
    if (IStudioHardware* hw = StudioHardware()) {
        hw->SetCubeMapsDisabled(off);
    }
}

bool CStudioEngine::IsDeviceDeactivated() {
    IMaterialSystem* ms = StudioMaterials();
    return ms != nullptr && ms->IsDeviceDeactivated();
}

void PurgeModelsCallback() {
    ModelCatalog::PurgeModels();
}
