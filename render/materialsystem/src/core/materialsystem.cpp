/*
 * Runs the material system's life cycle, configuration and per-frame state on top of a shader API
 * handed in beforehand. Init copies that API into the shared globals, brings up textures, the
 * shader driver and the standard materials in that order, then applies a first configuration;
 * Shutdown takes them down with the API last. UpdateConfig compares a new configuration with the
 * stored one and redoes just the work the differences call for. Binding methods remember the
 * current material, lightmap page and textures, and flush buffered primitives before a page or
 * texture changes. Lightmap pages and standard textures use fixed id ranges, so they can be
 * deleted and recreated around a device reset.
 */
#include "materialsystem.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>

#include "../dropmessage.h"
#include "engine/filesystem.h"
#include "engine/profiler.h"
#include "ishaderdriver.h"
#include "itexturemanager.h"
#include "material.h"
#include "materialflags.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/itexture.h"
#include "mathlib/mathlib.h"
#include "mathlib/vmatrix.h"
#include "matsys_globals.h"
#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishaderapi.h"
#include "shaderapi/ishadershadow.h"
#include "shaderdriver.h"
#include "texture_gamma.h"
#include "texturemanager.h"

namespace {

// Page n uses texture id 20000 + n, which leaves room for 256 pages. Init passes this range to the
// shader API.
constexpr int kFirstLightmapId = 20000;
constexpr int kLastLightmapId = 20255;
// The alpha texture of page n is 30000 + n, so page 3 owns ids 20003 and 30003.
constexpr int kFirstLightmapAlphaId = 30000;
// The standard textures sit just below the lightmap range, so a page id cannot collide with them.
constexpr int kWhiteTextureId = 19999;
constexpr int kBlackTextureId = 19998;
constexpr int kFlatNormalTextureId = 19997;
constexpr int kGreyTextureId = 19993;

// These hold the provided objects until Init copies them into the globals; the rest of the code
// reads the globals.
IShaderAPI* g_ProvidedShaderAPI = nullptr;
IHardwareConfig* g_ProvidedHardwareConfig = nullptr;
IShadowState* g_ProvidedShadowState = nullptr;

// The configuration Init applies (every other field zero).
MaterialSystemConfig InitialConfig() {
    MaterialSystemConfig c;
    c.displayGamma = 2.2f;
    c.textureGamma = 2.2f;
    c.overbright = 2.0f;
    c.filterLightmaps = true;
    c.filterTextures = true;
    c.mipmapTextures = true;
    c.useBumpmaps = true;
    c.drawSpecular = true;
    c.drawDiffuse = true;
    c.compressedTextures = true;
    c.bufferPrimitives = true;
    c.carriedInt = 1;
    return c;
}

// The leading :: is needed: inside this namespace the plain name finds this one-argument wrapper
// and hides the global function.
void BuildGammaRamps(const MaterialSystemConfig& c) {
    ::BuildGammaRamps(c.displayGamma, c.textureGamma, c.overbright, c.allowLowGamma, c.linearFrameBuffer);
}

}  // namespace

// Must be called before Init. A later call changes nothing until Init runs again.
void SetMaterialSystemShaderAPI(IShaderAPI* api, IHardwareConfig* hardware, IShadowState* shadow) {
    g_ProvidedShaderAPI = api;
    g_ProvidedHardwareConfig = hardware;
    g_ProvidedShadowState = shadow;
}

// Both interface getters below return this one object, built on first use.
CMaterialSystem& MaterialSystemObject() {
    static CMaterialSystem object;
    return object;
}

IMaterialSystem* GetGlobalMaterialSystem() {
    return &MaterialSystemObject();
}

IShaderServices* GetShaderServices() {
    return &MaterialSystemObject();
}

CMaterialSystem::CMaterialSystem() = default;
CMaterialSystem::~CMaterialSystem() = default;

// Null until Init has copied a provided API. Methods that call through it unchecked, such as
// BeginFrame, need a successful Init first.
IShaderAPI* CMaterialSystem::Api() const {
    return MatSysGlobals().shaderAPI;
}

// ---- Start and stop.

int CMaterialSystem::Init() {
    InitMathLibrary(2.2f, 2.2f, 0.0f, 2, true, false, false, true);
    MaterialSystemGlobals& g = MatSysGlobals();
    g.shaderAPI = g_ProvidedShaderAPI;
    g.hardwareConfig = g_ProvidedHardwareConfig;
    g.shadowState = g_ProvidedShadowState;
    m_ShaderAPITaken = g.shaderAPI != nullptr;
    // A missing or failing API stops the start here, before textures, driver or materials exist.
    if (!g.shaderAPI || !g.shaderAPI->Init(this, &FileSystem(), m_Adapter, m_DeviceFlags)) {
        return 0;
    }
    g.shaderAPI->SetTextureIdRange(kFirstLightmapId, kLastLightmapId);
    // An already installed texture manager is kept. The pointer is read again afterwards, so the
    // system can also run without one.
    if (!Textures()) {
        InstallTextureManager();
    }
    if (Textures()) {
        Textures()->Init();
        // Fetched after the manager's Init and before the standard materials; it also becomes the
        // initial local texture below.
        g.errorTexture = Textures()->ErrorTexture();
    }
    if (!g.shaderDriver) {
        InstallShaderDriver();
    }
    g.shaderDriver->Init();
    m_LocalTexture = g.errorTexture;
    // Comes after the texture manager and the shader driver are up, since materials are built from
    // both.
    m_Materials.CreateStandardMaterials();
    MaterialSystemConfig config = InitialConfig();
    // If no device is active yet, this only stores the values and builds the gamma ramps.
    UpdateConfig(&config, false);
    return 1;
}

// Tears down in the reverse direction of Init: materials go while the driver and textures still
// exist, and the API goes last because the steps before it still delete textures through it.
void CMaterialSystem::Shutdown() {
    MaterialSystemGlobals& g = MatSysGlobals();
    m_Materials.DestroyStandardMaterials();
    m_Materials.DeleteAll();
    ReleaseLightmapPages();
    if (m_StandardTexturesMade && Textures()) {
        Textures()->DeleteStandardTextures();
    }
    m_StandardTexturesMade = false;
    if (g.shaderDriver) {
        g.shaderDriver->Shutdown();
    }
    if (Textures()) {
        Textures()->Shutdown();
    }
    if (m_ShaderAPITaken && g.shaderAPI) {
        g.shaderAPI->Shutdown();
    }
    // The materials are gone by now, so the pointer must not survive into a later Init.
    g.currentMaterial = nullptr;
    m_Materials.ClearMissingNames();
}

// Only stores the values; they reach the API at the next Init.
void CMaterialSystem::SetAdapter(int adapter, int deviceFlags) {
    m_Adapter = adapter;
    m_DeviceFlags = deviceFlags;
}

bool CMaterialSystem::SetMode(void* window, const ShaderDisplayMode* mode, int flags, int sampleCount) {
    // Read before SetMode, which may create the device. Only the step from no device to a device
    // loads the textures and rebuilds the standard materials; a later mode change skips that.
    bool hadDevice = Api()->IsDeviceActive();
    if (!Api()->SetMode(window, mode, flags, sampleCount)) {
        return false;
    }
    if (!hadDevice) {
        if (Textures()) {
            Textures()->ReloadTextures();
        }
        m_Materials.RebuildStandardMaterials();
    }
    return true;
}

// ---- Configuration.

void CMaterialSystem::ApplyLightmapFilter(bool linear) {
    for (size_t i = 0; i < m_LightmapPages.size(); ++i) {
        // ModifyTexture selects the texture that the two filter calls then change, so it has to
        // come first for each page.
        Api()->ModifyTexture(kFirstLightmapId + static_cast<int>(i));
        Api()->TexMinFilter(linear ? 1 : 0);
        Api()->TexMagFilter(linear ? 1 : 0);
    }
}

// Works in three steps: drop what the hardware cannot do, collect the differences as flags, then
// store the configuration and run the flagged work. The caller's struct is changed too, where
// options are switched off. Returns true when the gamma ramps were rebuilt, but false without an
// active device even though they are built there as well.
bool CMaterialSystem::UpdateConfig(MaterialSystemConfig* config, bool force) {
    MaterialSystemConfig& current = MatSysGlobals().config;
    if (!Api() || !Api()->IsDeviceActive()) {
        current = *config;
        BuildGammaRamps(current);
        return false;
    }
    ResetTextureStages();
    IHardwareConfig* hw = MatSysGlobals().hardwareConfig;
    // Unsupported options are cleared before the comparison. Otherwise a request the hardware
    // cannot meet would look like a change at each call and reload the textures again and again.
    if (!hw->SupportsPixelShaders()) {
        config->forceTrilinear = false;
    }
    if (!(hw->SupportsCompressedTextures() && hw->SupportsCubeMaps())) {
        config->compressedTextures = false;
    }

    // The tests below need the old values, so they only set flags; the work waits until the new
    // configuration is stored.
    bool states = false, gamma = false, textures = false, reload = false, dxlevel = false, any = false;
    // Forcing redoes the filters, render states, ramps and textures even without a difference, but
    // does not by itself reload the materials.
    if (force) {
        ApplyLightmapFilter(config->filterLightmaps);
        states = gamma = textures = any = true;
    }
    if (config->useBumpmaps != current.useBumpmaps) {
        states = reload = any = true;
    }
    if (config->reverseDepth != current.reverseDepth || config->noTransparency != current.noTransparency) {
        states = any = true;
    }
    if (config->forcedDxLevel != current.forcedDxLevel) {
        dxlevel = any = true;
    }
    if (config->filterLightmaps != current.filterLightmaps) {
        ApplyLightmapFilter(config->filterLightmaps);
        states = any = true;
    }
    if (config->lowestShaderLevel != current.lowestShaderLevel) {
        reload = true;
    }
    // The hardware's overbright query always answers true, so the comparison is always made.
    if (config->overbright != current.overbright) {
        gamma = states = any = true;
    }
    const bool gammaDiffers =
        config->displayGamma != current.displayGamma || config->textureGamma != current.textureGamma ||
        config->allowLowGamma != current.allowLowGamma || config->linearFrameBuffer != current.linearFrameBuffer;
    // Gamma differences also enter the next condition: a display gamma going from 2.2 to 2.4
    // rebuilds the ramps, reloads the textures and rebuilds the render states.
    if (gammaDiffers) {
        gamma = true;
    }
    if (gammaDiffers || config->skipMipLevels != current.skipMipLevels ||
        config->showMipLevels != current.showMipLevels || config->showLowResImage != current.showLowResImage ||
        config->forceBilinear != current.forceBilinear || config->forceTrilinear != current.forceTrilinear ||
        config->anisotropicLevel != current.anisotropicLevel ||
        (config->compressedTextures != current.compressedTextures && hw->SupportsCompressedTextures())) {
        textures = states = any = true;
    }
    if (config->anisotropicLevel != current.anisotropicLevel) {
        any = true;
    }

    // Stored before the work starts, so the reloads and rebuilds below see the new values when
    // they read the global configuration.
    current = *config;
    if (dxlevel) {
        Api()->ResetToDefaultState();
        ReloadMaterials(nullptr);
    }
    // The ramps are rebuilt first, so textures reloaded for a gamma change find the new ones.
    if (gamma || textures) {
        BuildGammaRamps(current);
        if (textures && Textures()) {
            Textures()->ReloadTextures();
        }
    }
    if (reload) {
        ReloadMaterials(nullptr);
    }
    // Comes after the reloads, so the states are rebuilt for the materials as they now stand. The
    // API's render state is reset once, after the last material.
    if (states) {
        for (MaterialHandle_t h = FirstMaterial(); h != InvalidMaterial(); h = NextMaterial(h)) {
            GetMaterial(h)->RebuildRenderStates();
        }
        Api()->ResetRenderState();
    }
    if (any) {
        Api()->SetAnisotropicLevel(current.anisotropicLevel);
    }
    return gamma;
}

MaterialSystemConfig* CMaterialSystem::GetConfig() {
    return &MatSysGlobals().config;
}

// ---- Binding and frames.

void CMaterialSystem::Bind(IMaterial* material, void* proxyData) {
    // Picks the material in steps: null becomes the error material, then flat drawing may replace
    // it, and only a real change updates the current one. If no material is left, the previous one
    // stays current.
    MaterialSystemGlobals& g = MatSysGlobals();
    if (!material) {
        DropMessage("Programming error: CMaterialSystem::Bind: NULL material\n");
        material = g.errorMaterial;
    }
    // Flat drawing swaps in the flat material, except for materials that carry the no-fullbright
    // flag.
    if (material && g.config.drawFlat && !material->HasNoFullbrightFlag() && g.flatMaterial) {
        material = g.flatMaterial;
    }
    if (material && material != g.currentMaterial) {
        // A material nobody has precached is made ready on the spot. The added reference keeps it
        // in use, and nothing in this method releases it.
        if (!material->IsPrecached()) {
            DropMessage("Binding uncached material \"%s\", artificially incrementing refcount\n", material->GetName());
            material->AddRef();
            material->Precache();
        }
        g.currentMaterial = material;
    }
    if (g.currentMaterial) {
        g.currentMaterial->ReservedNoOp(static_cast<int>(reinterpret_cast<intptr_t>(proxyData)));
    }
    // Sent to the API on each call, even when the material has not changed.
    Api()->BindMaterial(g.currentMaterial);
}

IMaterial* CMaterialSystem::GetCurrentMaterial() {
    return MatSysGlobals().currentMaterial;
}

void CMaterialSystem::BeginFrame() {
    ProfileScope scope("CMaterialSystem::BeginFrame", 0, "Unaccounted");
    // The wait for the hardware has to come before the new frame begins.
    if (MatSysGlobals().config.syncEveryFrame) {
        Api()->ForceHardwareSync();
    }
    Api()->BeginFrame();
}

void CMaterialSystem::EndFrame() {
    ProfileScope scope("CMaterialSystem::EndFrame", 0, "Unaccounted");
    Api()->NoOperation2();
}

void CMaterialSystem::Flush(bool flushHardware) {
    ProfileScope scope("CMaterialSystem::Flush", 0, "Unaccounted");
    Api()->FlushBufferedPrimitives();
    if (flushHardware) {
        Api()->FlushBufferedPrimitives();
    }
}

void CMaterialSystem::SwapBuffers() {
    ProfileScope scope("CMaterialSystem::SwapBuffers", 0, "Swap Buffers");
    Api()->SwapBuffers();
}

IRenderMesh* CMaterialSystem::GetDynamicMesh(bool buffered, IRenderMesh* vertexOverride, IRenderMesh* indexOverride,
                                             IMaterial* autoBind) {
    ProfileScope scope("CMaterialSystem::GetDynamicMesh", 0, "Unaccounted");
    // The mesh is requested for the current material, so the bind must come first. Without
    // autoBind it goes to whatever was bound last; with flat drawing on, Bind may have put the
    // flat material there.
    if (autoBind) {
        Bind(autoBind, nullptr);
    }
    return Api()->GetDynamicMesh(MatSysGlobals().currentMaterial, buffered, vertexOverride, indexOverride);
}

void CMaterialSystem::SetCurrentLightmapPage(int page) {
    // Primitives already buffered were meant for the old page and must go out before BindLightmap
    // starts using the new one. Setting the same page again costs no flush.
    if (page != m_CurrentLightmapPage) {
        Api()->FlushBufferedPrimitives();
    }
    m_CurrentLightmapPage = page;
}

void CMaterialSystem::SetLocalTexture(ITexture* texture) {
    // Null is replaced before the comparison, so passing null twice does not flush a second time.
    if (!texture) {
        texture = MatSysGlobals().errorTexture;
    }
    if (texture != m_LocalTexture) {
        Api()->FlushBufferedPrimitives();
    }
    m_LocalTexture = texture;
}

// Null is kept as it is here and makes BindUtilityTexture leave its stage alone.
void CMaterialSystem::SetUtilityTexture(ITexture* texture) {
    if (texture != m_UtilityTexture) {
        Api()->FlushBufferedPrimitives();
    }
    m_UtilityTexture = texture;
}

// ---- Height clip and fog.

void CMaterialSystem::SetHeightClipMode(int mode) {
    // An unchanged mode is skipped, while SetHeightClipZ applies its value at every call.
    if (mode != m_HeightClipMode) {
        m_HeightClipMode = mode;
        ApplyHeightClip();
    }
}

void CMaterialSystem::SetHeightClipZ(float z) {
    m_HeightClipZ = z;
    ApplyHeightClip();
}

void CMaterialSystem::ApplyHeightClip() {
    IHardwareConfig* hw = MatSysGlobals().hardwareConfig;
    // Uses a real clip plane where the hardware has one and fast clipping is off; otherwise mode
    // and height go to the API, which handles them itself.
    if (hw->MaxUserClipPlanes() >= 1 && !hw->UseFastClipping()) {
        if (m_HeightClipMode == 0) {
            Api()->EnableClipPlane(0, false);
        } else if (m_HeightClipMode == 1 || m_HeightClipMode == 2) {
            // Mode 2 negates the whole plane and so keeps the opposite side. For height 64, mode 1
            // gives (0, 0, 1, 64) and mode 2 gives (0, 0, -1, -64).
            const float sign = m_HeightClipMode == 1 ? 1.0f : -1.0f;
            const float plane[4] = {0.0f, 0.0f, sign, sign * m_HeightClipZ};
            // The plane is set before it is switched on, so no stale plane takes effect.
            Api()->SetClipPlane(0, plane);
            Api()->EnableClipPlane(0, true);
        }
        return;
    }
    Api()->SetHeightClipMode(m_HeightClipMode);
    Api()->SetHeightClipZ(m_HeightClipZ);
}

void CMaterialSystem::SceneFogColor3f(float r, float g, float b) {
    auto toByte = [](float v) {
        // Truncate, then limit (NaN reads as 0).
        float scaled = v * 255.0f;
        // Written as a negated test because a comparison with NaN is false, which sends NaN here
        // along with zero and negative values.
        if (!(scaled > 0.0f)) {
            return static_cast<unsigned char>(0);
        }
        // The upper limit is tested before the cast, since converting a float too large for an int
        // is undefined. 0.5 gives 127.5 and so 127; 1.5 gives 255.
        return static_cast<unsigned char>(scaled >= 255.0f ? 255 : static_cast<int>(scaled));
    };
    Api()->SceneFogColor3ub(toByte(r), toByte(g), toByte(b));
}

void CMaterialSystem::SceneFogColor3fv(const float* rgb) {
    SceneFogColor3f(rgb[0], rgb[1], rgb[2]);
}

// Bytes are passed on unchanged; the 255 scaling applies to the float versions only.
void CMaterialSystem::SceneFogColor3ubv(const unsigned char* rgb) {
    Api()->SceneFogColor3ub(rgb[0], rgb[1], rgb[2]);
}

// ---- Texture stages, the default pass state and the standard binds.

void CMaterialSystem::ResetTextureStages() {
    IShaderAPI* api = Api();
    int units = MatSysGlobals().hardwareConfig->GetNumTextureUnits();
    for (int unit = 0; unit < units; ++unit) {
        api->DisableTextureTransform(unit);
        // Texture unit n has matrix mode n + 2. The mode must be selected before LoadIdentity,
        // which acts on the selected stack.
        api->MatrixMode(unit + 2);
        api->LoadIdentity();
        api->SetSRGBRead(unit, false);
    }
    // Moves the selection off the last texture unit: with four units the loop ends on mode 5, and
    // a later matrix load would land there.
    api->MatrixMode(10);
    api->Color4f(1.0f, 1.0f, 1.0f, 1.0f);
    api->ShadeMode(1);
    api->PointSize(1.0f);
    api->FogMode(0);
    api->SetVertexShaderIndex(-1);
    api->SetPixelShaderIndex(0);
}

// Sets each switch explicitly, so nothing from an earlier pass carries over. A missing shadow
// state makes it do nothing; missing hardware information skips just the per-stage part.
void CMaterialSystem::SetDefaultShadowState() {
    IShadowState* shadow = MatSysGlobals().shadowState;
    IHardwareConfig* hw = MatSysGlobals().hardwareConfig;
    if (!shadow) {
        return;
    }
    shadow->DepthFunc(3);
    shadow->EnableDepthWrites(true);
    shadow->EnableDepthTest(true);
    shadow->EnableColorWrites(true);
    shadow->EnableAlphaWrites(false);
    shadow->EnableAlphaTest(false);
    shadow->EnableLighting(false);
    shadow->EnableAmbientLightCube(false);
    shadow->EnableConstantColor(false);
    shadow->EnableBlending(false);
    // These factors are placeholders while blending is off. A pass that turns blending on has to
    // set its own, as CMaterialShader::ApplyBlendingShadowState does.
    shadow->BlendFunc(0, 0);
    shadow->BlendOp(0);
    shadow->EnableBlendingSeparateAlpha(false);
    shadow->BlendFuncSeparateAlpha(0, 0);
    shadow->AlphaFunc(6, 0.7f);
    shadow->PolyMode(2, 2);
    shadow->EnableCulling(true);
    shadow->EnablePolyOffset(false);
    shadow->EnableExtraPass(false);
    shadow->EnableVertexBlend(false);
    shadow->EnableSpecular(false);
    shadow->EnableSRGBWrite(false);
    shadow->DrawFlags(1);
    shadow->SetPixelShaderFactor(1.0f);
    shadow->EnableCustomPixelPipe(false);
    shadow->CustomTextureStages(0);
    shadow->EnableAlphaCombine(false);
    shadow->EnableAlphaFromConstant(false);
    shadow->EnableAlphaFromVertex(false);
    shadow->SetVertexShader(nullptr, 0);
    shadow->SetPixelShader(nullptr, 0);
    const int units = hw ? hw->GetNumTextureUnits() : 0;
    // These switches exist per stage, so each one must be reset; a second texture left on by one
    // pass would otherwise show up in the next.
    for (int stage = 0; stage < units; ++stage) {
        shadow->EnableTexture(stage, false);
        shadow->EnableTexGen(stage, false);
        shadow->SetStageScale(stage, 1.0f);
        shadow->EnableTextureAlpha(stage, false);
        shadow->CustomTextureOperation(stage, 0, 4, 0, 4);
        shadow->CustomTextureOperation(stage, 1, 4, 0, 4);
    }
}

// Creates the textures on first need. ReleaseDeviceObjects and Shutdown clear the flag, so the
// next use makes them again. Without a texture manager the flag stays false and a later call tries
// again.
void CMaterialSystem::MakeStandardTextures() {
    if (!m_StandardTexturesMade && Textures()) {
        Textures()->CreateStandardTextures();
        m_StandardTexturesMade = true;
    }
}

void CMaterialSystem::BindStandardTexture(int stage, int textureId) {
    // An id can only be bound once its texture exists, hence the creation step before each bind.
    MakeStandardTextures();
    Api()->BindTexture(stage, textureId);
}

void CMaterialSystem::BindWhite(int stage) {
    BindStandardTexture(stage, kWhiteTextureId);
}

void CMaterialSystem::BindBlack(int stage) {
    BindStandardTexture(stage, kBlackTextureId);
}

void CMaterialSystem::BindGrey(int stage) {
    BindStandardTexture(stage, kGreyTextureId);
}

void CMaterialSystem::BindFlatNormalMap(int stage) {
    BindStandardTexture(stage, kFlatNormalTextureId);
}

// Takes the id as given, so the caller must pass one that exists.
void CMaterialSystem::BindSpecialTexture(int stage, int textureId) {
    BindStandardTexture(stage, textureId);
}

void CMaterialSystem::BindLightmap(int stage) {
    // White stands in when there are no pages or lightmaps are set to fullbright, because
    // multiplying by white leaves the surface colour unchanged. The current page is not checked
    // against the page count here.
    if (!m_LightmapPages.empty() && !m_FullbrightLightmaps) {
        Api()->BindTexture(stage, kFirstLightmapId + m_CurrentLightmapPage);
    } else {
        BindWhite(stage);
    }
}

void CMaterialSystem::BindBumpLightmap(int stage) {
    // The range is tested before the page is indexed; an invalid page counts as having no alpha
    // texture and ends up with white.
    const bool hasAlpha = m_CurrentLightmapPage >= 0 &&
                          m_CurrentLightmapPage < static_cast<int>(m_LightmapPages.size()) &&
                          m_LightmapPages[static_cast<size_t>(m_CurrentLightmapPage)].hasAlphaTexture;
    if (!m_LightmapPages.empty() && !m_FullbrightLightmaps && hasAlpha) {
        Api()->BindTexture(stage, kFirstLightmapAlphaId + m_CurrentLightmapPage);
    } else {
        BindWhite(stage);
    }
}

// Puts the current page on three stages in a row: firstStage 1 fills stages 1, 2 and 3.
void CMaterialSystem::BindLightmapThreeStages(int firstStage) {
    for (int stage = firstStage; stage < firstStage + 3; ++stage) {
        if (!m_LightmapPages.empty()) {
            Api()->BindTexture(stage, kFirstLightmapId + m_CurrentLightmapPage);
        } else {
            BindWhite(stage);
        }
    }
}

void CMaterialSystem::BindUtilityTexture(int stage) {
    if (m_UtilityTexture) {
        m_UtilityTexture->Bind(stage, 0);
    }
}

void CMaterialSystem::BindNormalizationCubeMap(int stage) {
    // Without cube map support or the map itself, the stage keeps its previous texture.
    if (MatSysGlobals().hardwareConfig->SupportsCubeMaps() && Textures() && Textures()->NormalizationCubeMap()) {
        Textures()->NormalizationCubeMap()->Bind(stage, 0);
    }
}

void CMaterialSystem::GetLightmapDimensions(int* width, int* height) {
    *width = GetLightmapPageWidth(m_CurrentLightmapPage);
    *height = GetLightmapPageHeight(m_CurrentLightmapPage);
}

int CMaterialSystem::GetLightmapPageWidth(int page) {
    // An unknown page reports 1 rather than 0, so a caller can divide by the size.
    // GetLightmapPageHeight follows the same rule.
    if (page < 0 || page >= static_cast<int>(m_LightmapPages.size())) {
        return 1;
    }
    return m_LightmapPages[static_cast<size_t>(page)].width;
}

int CMaterialSystem::GetLightmapPageHeight(int page) {
    if (page < 0 || page >= static_cast<int>(m_LightmapPages.size())) {
        return 1;
    }
    return m_LightmapPages[static_cast<size_t>(page)].height;
}

void CMaterialSystem::GetLightmapPageSize(int page, int* width, int* height) {
    *width = GetLightmapPageWidth(page);
    *height = GetLightmapPageHeight(page);
}

// ---- Device objects around a reset.

void CMaterialSystem::ReleaseDeviceObjects() {
    // Gives up what lives on the device but keeps the page list, from which RestoreDeviceObjects
    // recreates the lightmap textures under the same ids.
    if (Textures()) {
        Textures()->ReleaseTextures();
        if (m_StandardTexturesMade) {
            Textures()->DeleteStandardTextures();
        }
    }
    // Cleared so that MakeStandardTextures really creates them again on restore.
    m_StandardTexturesMade = false;
    for (size_t i = 0; i < m_LightmapPages.size(); ++i) {
        Api()->DeleteTexture(kFirstLightmapId + static_cast<int>(i));
    }
    // Registered functions must not remove themselves from inside the call, because
    // RemoveReleaseFunc erases from the list being walked.
    for (MaterialBufferReleaseFunc_t func : m_ReleaseFuncs) {
        func();
    }
}

void CMaterialSystem::RestoreDeviceObjects() {
    if (Textures()) {
        Textures()->RestoreTextures();
    }
    MakeStandardTextures();
    for (size_t i = 0; i < m_LightmapPages.size(); ++i) {
        CreateLightmapPageTextures(static_cast<int>(i));
    }
    // Runs last, so the registered functions find textures and lightmap pages already back in
    // place.
    for (MaterialBufferRestoreFunc_t func : m_RestoreFuncs) {
        func();
    }
}

// Removes one entry only: a function registered twice is still called once afterwards. An unknown
// function is ignored, and RemoveRestoreFunc behaves the same way.
void CMaterialSystem::RemoveReleaseFunc(MaterialBufferReleaseFunc_t func) {
    auto it = std::find(m_ReleaseFuncs.begin(), m_ReleaseFuncs.end(), func);
    if (it != m_ReleaseFuncs.end()) {
        m_ReleaseFuncs.erase(it);
    }
}

void CMaterialSystem::RemoveRestoreFunc(MaterialBufferRestoreFunc_t func) {
    auto it = std::find(m_RestoreFuncs.begin(), m_RestoreFuncs.end(), func);
    if (it != m_RestoreFuncs.end()) {
        m_RestoreFuncs.erase(it);
    }
}
