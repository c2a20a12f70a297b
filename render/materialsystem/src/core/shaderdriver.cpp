/*
 * Connects materials to shader code by calling the same shader entry point, DrawElements, in two
 * ways. With a shadow state it records: the shader calls back into TakeSnapshot, which stores
 * state ids in the material's RenderPassRecord. With the shader API it draws: DrawPass commits the
 * state and queues the next recorded id. CaptureOn and CaptureOff bracket these calls and set the
 * record, combination and pass that the callbacks read. Init must come before look-ups, and
 * snapshots before drawing; debug views reuse the same path with substitute materials.
 */
#include "shaderdriver.h"

#include <strings.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

#include "../dropmessage.h"
#include "imaterialshader.h"
#include "itexturemanager.h"
#include "material.h"
#include "materialflags.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialsystem.h"
#include "materialsystem/imaterialvar.h"
#include "materialsystem/itexture.h"
#include "materialvar.h"
#include "mathlib/vmatrix.h"
#include "matsys_globals.h"
#include "name_fold.h"
#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishaderapi.h"
#include "shaderlib.h"

namespace {

constexpr unsigned short kNoDictionary = 0xFFFF;
// Bounds the indices into a combination's snapshots when recording and when drawing.
constexpr int kMaxPassesPerCombination = 4;
constexpr int kVertexShaderFormat = 0x100;

// The debug materials: shader name and set-up.
struct DebugMaterialDesc {
    const char* shader;
    bool model;
    bool fixedFunction;
    bool hasSelfIllum;
};

// DrawElements and DrawLightmapView pick entries by literal index, so the order is fixed: 0-1 fill
// rate, 2-3 normal map, 4-6 lightmap, 7-10 unlit, 11-12 vertex lit, 13-14 bumped vertex lit. A new
// or moved row needs those numbers changed too.
constexpr DebugMaterialDesc kDebugMaterials[kShaderDriverDebugMaterials] = {
    {"FillRate", false, false, false},
    {"FillRate_Dx6", false, false, false},
    {"DebugNormalMap", false, false, false},
    {"DebugNormalMap", true, false, false},
    {"DebugLightmap", false, false, false},
    {"DebugLightmap", false, true, false},
    {"DebugBumpedLightmap", false, false, false},
    {"DebugUnlit", false, true, false},
    {"DebugUnlit", true, true, false},
    {"DebugUnlit", false, false, false},
    {"DebugUnlit", true, false, false},
    {"DebugVertexLit", true, true, false},
    {"DebugVertexLit", true, false, false},
    {"DebugBumpedVertexLit", true, false, false},
    {"DebugBumpedVertexLit", true, false, true},
};

struct VertexFlagName {
    int bit;
    const char* name;
};

// Used only for report text; a bit without an entry, such as 0x40, adds nothing to it.
constexpr VertexFlagName kVertexFlagNames[] = {
    {0x1, "VERTEX_POSITION|"},    {0x2, "VERTEX_NORMAL|"},
    {0x4, "VERTEX_COLOR|"},       {0x8, "VERTEX_SPECULAR|"},
    {0x10, "VERTEX_TANGENT_S|"},  {0x20, "VERTEX_TANGENT_T|"},
    {0x80, "VERTEX_BONE_INDEX|"}, {0x100, "VERTEX_FORMAT_VERTEX_SHADER|"},
};

IShaderAPI* Api() {
    return MatSysGlobals().shaderAPI;
}

IHardwareConfig* Hardware() {
    return MatSysGlobals().hardwareConfig;
}

const MaterialSystemConfig& Config() {
    return MatSysGlobals().config;
}

// Formats pack 3-bit fields above the flag bits. For 0x8C487, shift 9 gives 2, shift 12 gives 4,
// shift 15 gives 1 and shift 18 gives 2.
int Field3(int format, int shift) {
    return (format >> shift) & 7;
}

std::string VertexFlagText(int flags) {
    std::string text;
    for (const VertexFlagName& f : kVertexFlagNames) {
        if (flags & f.bit) {
            text += f.name;
        }
    }
    return text;
}

// Decimal parsing of a default text, independent of the process locale.
int DefaultInt(const char* text) {
    // from_chars leaves the value untouched when nothing parses, so null, empty or non-numeric
    // text yields 0. Parsing stops at the first character that doesn't fit: "1.5" gives 1.
    int value = 0;
    if (text) {
        std::from_chars(text, text + std::strlen(text), value);
    }
    return value;
}

float DefaultFloat(const char* text) {
    float value = 0.0f;
    if (text) {
        std::from_chars(text, text + std::strlen(text), value);
    }
    return value;
}

// A missing parameter array or flags variable counts as a clear flag. With several bits given, one
// set bit is enough.
bool HasFlag(IMaterialVariable** params, int bit) {
    return params && params[FLAGS] && (params[FLAGS]->GetIntValue() & bit) != 0;
}

bool HasFlag2(IMaterialVariable** params, int bit) {
    return params && params[FLAGS2] && (params[FLAGS2]->GetIntValue() & bit) != 0;
}

// The driver whose capture is active. CaptureSpew is installed as a plain function pointer and has
// no object of its own, so it reaches the buffer through this.
CShaderDriver* g_Capturing = nullptr;

}  // namespace

CShaderDriver& ShaderDriverObject() {
    static CShaderDriver driver;
    return driver;
}

void InstallShaderDriver() {
    // One object fills both roles, so the shader's pass callbacks see the same capture state that
    // the driver set up.
    MaterialSystemGlobals& g = MatSysGlobals();
    g.shaderDriver = &ShaderDriverObject();
    g.passHelper = &ShaderDriverObject();
}

CShaderDriver::CShaderDriver() {
    m_Capture.reserve(512);
}

CShaderDriver::~CShaderDriver() {
    // If the driver dies during a capture, the process would keep calling CaptureSpew; put the
    // saved function back first.
    if (g_Capturing == this) {
        SetSpewFunction(m_SavedSpew);
        g_Capturing = nullptr;
    }
}

// ---- Start and stop, libraries and look-ups.

int CShaderDriver::Init() {
    m_SavedSpew = nullptr;
    // This only forgets the pointers and releases nothing, so debug materials from an earlier run
    // must go through DestroyDebugMaterials before Init is called again.
    std::fill(std::begin(m_DebugMaterials), std::end(m_DebugMaterials), nullptr);
    m_DebugMaterialsMade = false;
    IShaderLibrary* library = GetShaderLibraryObject();
    library->Connect();
    ShaderLibraryRecord record;
    record.library = library;
    // Inserted at the front, so the new record has index 0, which is what the next call loads.
    m_Records.insert(m_Records.begin(), std::move(record));
    LoadLibraryShaders(0);
    return 1;
}

void CShaderDriver::LoadLibraryShaders(int index) {
    ShaderLibraryRecord& record = m_Records[static_cast<size_t>(index)];
    // The dictionary has to exist before the loop, because each shader is given its id here and
    // CaptureOn later reads it back from the shader to make that dictionary active.
    record.dictionary = Api()->CreateShaderDictionary();
    IShaderLibrary* library = record.library;
    for (int i = 0; i < library->GetShaderCount(); ++i) {
        IMaterialShader* shader = library->GetShader(i);
        shader->SetDictionary(record.dictionary);
        // Keys are folded to lower case here and in FindShader; the two must stay in step or
        // look-ups miss.
        record.shaders.emplace(LowerCaseName(shader->GetName()), shader);
    }
    for (int n = 0; n < library->GetProgramListCount(); ++n) {
        if (IShaderProgramList* list = library->GetProgramList(n)) {
            Api()->LoadShaderDictionary(record.dictionary, list);
        }
    }
}

void CShaderDriver::DestroyRecord(ShaderLibraryRecord& record) {
    // The shader API may already be gone; then there is no dictionary to destroy, but the library
    // is still disconnected.
    if (Api()) {
        Api()->DestroyShaderDictionary(record.dictionary);
    }
    record.library->Disconnect();
}

void CShaderDriver::Shutdown() {
    for (size_t i = m_Records.size(); i-- > 0;) {
        DestroyRecord(m_Records[i]);
    }
    m_Records.clear();
    // Disconnecting keeps the library's registrations, so a later Init finds its shaders again.
    GetShaderLibraryObject()->Disconnect();
}

void CShaderDriver::UnloadShaderLibrary(const char* name) {
    // Names match without regard to case, and at most one record goes per call. Returning right
    // after the erase means the shifted indices are not used again.
    for (size_t i = m_Records.size(); i-- > 0;) {
        if (strcasecmp(m_Records[i].name.c_str(), name ? name : "") == 0) {
            DestroyRecord(m_Records[i]);
            m_Records.erase(m_Records.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
    }
}

IMaterialShader* CShaderDriver::FindShader(const char* name) {
    const std::string key = LowerCaseName(name);
    // Walks from the back of the list, and Init inserts at the front, so the record added earliest
    // wins when two libraries have the same shader name. Within a record, lower_bound lands on the
    // shader that was registered first.
    for (size_t i = m_Records.size(); i-- > 0;) {
        auto it = m_Records[i].shaders.lower_bound(key);
        if (it != m_Records[i].shaders.end() && it->first == key) {
            return it->second;
        }
    }
    return nullptr;
}

int CShaderDriver::GetModelVertexFormat(int kind) {
    if (kind == 0) {
        // The two values differ only in the 3-bit field at shift 12, which is 4 with pixel shaders
        // and 0 without. Both have position, normal, colour and bone index flags, 2 in the bone
        // field and one coordinate set of size 2. Unknown hardware gets the smaller format.
        return Hardware() && Hardware()->SupportsPixelShaders() ? 0x8C487 : 0x88487;
    }
    return kind == 1 ? 8 : 1;
}

const char* CShaderDriver::GetFlagName(int bit) {
    // Out-of-range bits give an empty string rather than null, so callers can print the result
    // directly.
    return bit >= 0 && bit < kMaterialFlagCount ? g_MaterialFlagNames[bit] : "";
}

// ---- Message capture.

SpewResult CShaderDriver::CaptureSpew(SpewType type, const char* text) {
    // Text of every type is collected, including the types that go on to return SPEW_DEBUGGER
    // below.
    if (g_Capturing && text) {
        g_Capturing->m_Capture += text;
    }
    switch (type) {
        case SPEW_MESSAGE:
        case SPEW_WARNING:
        case SPEW_LOG:
            return SPEW_CONTINUE;
        default:
            return SPEW_DEBUGGER;
    }
}

void CShaderDriver::CaptureOn(IMaterialShader* shader, RenderPassRecord* record, int combination) {
    // A capture begun while one is active (shader code that reaches the driver again) keeps the outer saved
    // function, so the process's own function is what comes back at the end.
    if (m_CaptureDepth++ == 0) {
        m_SavedSpew = GetSpewFunction();
        SetSpewFunction(&CaptureSpew);
        g_Capturing = this;
    }
    // TakeSnapshot and DrawPass take no arguments saying which material they serve; they rely on
    // these fields. A null record, as in the initialisation calls, makes them store and queue
    // nothing.
    m_Record = record;
    m_Combination = static_cast<uint8_t>(combination);
    m_Pass = 0;
    m_Dictionary = static_cast<unsigned short>(shader->GetDictionary());
    Api()->SetActiveShaderDictionary(m_Dictionary);
}

void CShaderDriver::CaptureOff() {
    if (m_CaptureDepth > 0 && --m_CaptureDepth == 0) {
        SetSpewFunction(m_SavedSpew);
        m_SavedSpew = nullptr;
        g_Capturing = nullptr;
    }
    // Copied before the buffer is cleared, so LastCapturedText still has the text afterwards, or
    // an empty string if this capture held none.
    m_LastCaptured = m_Capture;
    if (!m_Capture.empty()) {
        // The captured text is passed as an argument, not as the format, so percent signs in
        // shader messages are not interpreted.
        DropMessage("%s", m_Capture.c_str());
        m_Capture.clear();
    }
    m_Record = nullptr;
    m_Dictionary = kNoDictionary;
    Api()->SetActiveShaderDictionary(-1);
}

// ---- Textures.

void CShaderDriver::LoadTextureVar(IMaterialVariable* var, bool bumpMap, bool report) {
    ITextureManager* textures = Textures();
    ITexture* error = textures ? textures->ErrorTexture() : MatSysGlobals().errorTexture;
    const MaterialVarType type = var->GetType();
    if (type == MATERIAL_VAR_TYPE_TEXTURE) {
        return;
    }
    if (type != MATERIAL_VAR_TYPE_STRING) {
        var->SetTextureValue(error);
        return;
    }
    std::string name = var->GetStringValue();
    ITexture* texture = textures ? textures->FindOrLoadTexture(name.c_str(), bumpMap) : nullptr;
    if (!texture || texture == error || texture->IsError()) {
        // The message is given only while no device is active, and not for "env_cubemap", which is
        // a special name and not a file.
        if (report && !(Api() && Api()->IsDeviceActive()) && name != "env_cubemap") {
            DropMessage("Shader_t::LoadTexture: texture \"%s.vtf\" doesn't exist\n", name.c_str());
        }
        texture = error;
    }
    var->SetTextureValue(texture);
}

void CShaderDriver::LoadTexture(IMaterialVariable* var) {
    LoadTextureVar(var, false, true);
}

void CShaderDriver::LoadBumpMap(IMaterialVariable* var) {
    LoadTextureVar(var, true, false);
}

void CShaderDriver::LoadCubeMap(IMaterialVariable** params, IMaterialVariable* var) {
    if (!Hardware() || !Hardware()->SupportsCubeMaps()) {
        return;
    }
    if (var->GetType() == MATERIAL_VAR_TYPE_STRING && std::strcmp(var->GetStringValue(), "env_cubemap") == 0) {
        // Stores a marker instead of a real texture. BindTexture swaps it for the current local
        // cube map at bind time, so the map can change without touching the material. The
        // comparison above is case-sensitive.
        var->SetTextureValue(kLocalCubeMapTexture);
        if (params && params[FLAGS2]) {
            params[FLAGS2]->SetIntValue(params[FLAGS2]->GetIntValue() | MATERIAL_VAR2_ENV_CUBEMAP);
        }
        return;
    }
    LoadTextureVar(var, false, false);
}

// ---- Debug materials.

void CShaderDriver::CreateDebugMaterials() {
    if (m_DebugMaterialsMade) {
        return;
    }
    // Set before the work starts, so a call that comes back here during creation returns at once
    // instead of making a second set.
    m_DebugMaterialsMade = true;
    IMaterialSystem* system = GetGlobalMaterialSystem();
    for (int i = 0; i < kShaderDriverDebugMaterials; ++i) {
        char name[64];
        // Several entries share a shader, so the index keeps names unique, as in
        // "___DebugUnlit_7.vmt" and "___DebugUnlit_8.vmt".
        std::snprintf(name, sizeof(name), "___%s_%d.vmt", kDebugMaterials[i].shader, i);
        IMaterial* material = CreateMaterial(name, false);
        material->SetShader(kDebugMaterials[i].shader);
        // This reference belongs to the driver and is given back in DestroyDebugMaterials.
        material->AddRef();
        system->AddMaterial(material);
        m_DebugMaterials[i] = material;
    }
    for (int i = 0; i < kShaderDriverDebugMaterials; ++i) {
        const DebugMaterialDesc& desc = kDebugMaterials[i];
        IMaterial* material = m_DebugMaterials[i];
        if (desc.model) {
            material->SetFlag(MATERIAL_VAR_MODEL, true);
        }
        if (desc.fixedFunction) {
            material->FindVar("$fixedfunction", nullptr, true)->SetIntValue(1);
        }
        if (desc.hasSelfIllum) {
            material->FindVar("$hasselfillum", nullptr, true)->SetIntValue(1);
        }
    }
    // Reloading comes last, after the loop above has put the flags and variables in place on all
    // the materials.
    for (IMaterial* material : m_DebugMaterials) {
        material->Reload();
    }
}

void CShaderDriver::DestroyDebugMaterials() {
    // The shared "$dummyVar" stays: callers may have kept it, and it lives until the library unloads.
    if (!m_DebugMaterialsMade) {
        return;
    }
    IMaterialSystem* system = GetGlobalMaterialSystem();
    // Iterating by reference to the pointer lets the loop null the array slots, so DebugMaterial
    // returns nullptr from here on.
    for (IMaterial*& material : m_DebugMaterials) {
        if (material) {
            material->ReleaseRef();
            system->RemoveMaterial(material);
            material = nullptr;
        }
    }
    m_DebugMaterialsMade = false;
}

IMaterial* CShaderDriver::DebugMaterial(int index) const {
    return index >= 0 && index < kShaderDriverDebugMaterials ? m_DebugMaterials[index] : nullptr;
}

// ---- Initialisation and snapshots.

void CShaderDriver::InitShaderParams(IMaterialShader* shader, IMaterialVariable** params, const char* materialName) {
    CaptureOn(shader, nullptr, 0);
    shader->InitShaderParams(params, materialName);
    CaptureOff();

    // Colour and alpha are settled before the loop, which then passes over them.
    // InitRenderStateSnapshots reads both as numbers.
    if (!params[COLOR]->IsDefined()) {
        params[COLOR]->SetVecValue3(1.0f, 1.0f, 1.0f);
    }
    if (!params[ALPHA]->IsDefined()) {
        params[ALPHA]->SetFloatValue(1.0f);
    }
    for (int i = shader->GetNumParams() - 1; i >= 0; --i) {
        IMaterialVariable* var = params[i];
        if (!var || var->IsDefined()) {
            continue;
        }
        // Only integer, boolean and float parameters use the default text. Colours become white
        // and vectors zero whatever the text says.
        const char* text = shader->GetParamDefault(i);
        switch (shader->GetParamType(i)) {
            case SHADER_PARAM_TYPE_INTEGER:
            case SHADER_PARAM_TYPE_BOOL:
                var->SetIntValue(DefaultInt(text));
                break;
            case SHADER_PARAM_TYPE_COLOR:
                var->SetVecValue3(1.0f, 1.0f, 1.0f);
                break;
            case SHADER_PARAM_TYPE_VEC2:
                var->SetVecValue2(0.0f, 0.0f);
                break;
            case SHADER_PARAM_TYPE_VEC3:
                var->SetVecValue3(0.0f, 0.0f, 0.0f);
                break;
            case SHADER_PARAM_TYPE_VEC4:
                var->SetVecValue4(0.0f, 0.0f, 0.0f, 0.0f);
                break;
            case SHADER_PARAM_TYPE_FLOAT:
                var->SetFloatValue(DefaultFloat(text));
                break;
            case SHADER_PARAM_TYPE_FOURCC:
                var->SetFourCCValue(0, nullptr);
                break;
            case SHADER_PARAM_TYPE_MATRIX:
                var->SetMatrixValue(IdentityVMatrix());
                break;
            case SHADER_PARAM_TYPE_MATERIAL:
                var->SetMaterialValue(nullptr);
                break;
            default:  // textures and parameters without a default stay undefined
                break;
        }
    }
}

void CShaderDriver::InitShaderInstance(IMaterialShader* shader, IMaterialVariable** params, const char* materialName) {
    CaptureOn(shader, nullptr, 0);
    shader->InitShaderInstance(params, this, materialName);
    CaptureOff();
}

// Records state by running the shader once per modulation combination, then derives the usage
// flags and vertex format from combination 0. Returns false if that combination has no pass or a
// model material's format check fails.
bool CShaderDriver::InitRenderStateSnapshots(IMaterialShader* shader, int, IMaterialVariable** params,
                                             RenderPassRecord* record, const char* materialName) {
    record->usageFlags = 0;
    float color[3];
    params[COLOR]->GetVecValueN(color, 3);
    const float alpha = params[ALPHA]->GetFloatValue();

    // Bit 0 of the index stands for modulated colour and bit 1 for modulated alpha. Index 2, for
    // example, runs with colour 1 and alpha 0.5. DrawElements selects with the same two bits.
    for (int i = 0; i < 4; ++i) {
        const float c = (i & 1) ? 0.5f : 1.0f;
        params[COLOR]->SetVecValue3(c, c, c);
        params[ALPHA]->SetFloatValue((i & 2) ? 0.5f : 1.0f);
        CaptureOn(shader, record, i);
        // TakeSnapshot appends at passCount, so it must be zero before the shader runs; otherwise
        // a second recording would add to the old passes.
        record->combinations[i].passCount = 0;
        shader->DrawElements(params, i, MatSysGlobals().shadowState, nullptr);
        CaptureOff();
    }
    // The loop overwrote the material's own colour and alpha, so put back the values saved above
    // before any return.
    params[COLOR]->SetVecValue3(color[0], color[1], color[2]);
    params[ALPHA]->SetFloatValue(alpha);

    if (record->combinations[0].passCount == 0) {
        DropMessage("Material \"%s\":\n   No render states in shader \"%s\"\n", materialName, shader->GetName());
        return false;
    }
    // Only the first pass of the unmodulated combination classifies the material. Translucency is
    // tested first, so a state that is both translucent and alpha-tested gets 0x40 and not 0x10.
    const StateSnapshot_t first = static_cast<StateSnapshot_t>(record->combinations[0].snapshots[0]);
    if (Api()->IsTranslucent(first)) {
        record->usageFlags |= 0x40;
    } else if (Api()->IsAlphaTested(first)) {
        record->usageFlags |= 0x10;
    } else {
        record->usageFlags |= 0x20;
    }
    if (Api()->UsesAmbientCube(first)) {
        record->usageFlags |= 0x100;
    }
    if (!ComputeVertexFormat(params, record)) {
        DropMessage("Material \"%s\":\n   Shader \"%s\" can't be used with models!\n", materialName, shader->GetName());
        // With the counts at zero, DrawElements returns early for this material instead of drawing
        // with a format that doesn't fit.
        CleanupRenderStateSnapshots(record);
        return false;
    }
    return true;
}

bool CShaderDriver::ComputeVertexFormat(IMaterialVariable** params, RenderPassRecord* record) {
    const RenderPassRecord::Combination& c = record->combinations[0];
    StateSnapshot_t ids[kMaxPassesPerCombination];
    for (int i = 0; i < c.passCount; ++i) {
        ids[i] = static_cast<StateSnapshot_t>(c.snapshots[i]);
    }
    const int usage = static_cast<int>(Api()->ComputeVertexFormat(c.passCount, ids));
    record->vertexUsage = usage;
    if (HasFlag(params, MATERIAL_VAR_MODEL)) {
        // Model vertices have a fixed format, so the passes are checked against it. The vertex
        // shader bit is copied from the usage and therefore can't be reported as missing.
        const int format = GetModelVertexFormat(0) | (usage & kVertexShaderFormat);
        record->vertexFormat = format;
        std::string report;
        if (!VertexFormatCovers(usage, format, &report)) {
            // The report is empty when the mismatch is in the bone or coordinate fields, since
            // only missing flag bits produce text.
            DropMessage("%s", report.c_str());
            return false;
        }
        return true;
    }
    record->vertexFormat = static_cast<int>(Api()->ComputeVertexUsage(c.passCount, ids));
    return true;
}

bool CShaderDriver::VertexFormatCovers(int needed, int has, std::string* report) {
    // Only the low nine flag bits are compared here. Needing 0x13 with 0x87 present leaves 0x10,
    // reported as VERTEX_TANGENT_S.
    const int missing = needed & ~has & 0x1FF;
    if (missing) {
        if (report) {
            *report = "Format needs: " + VertexFlagText(needed) + "\nFormat has: " + VertexFlagText(has) +
                      "\nFormat missing: " + VertexFlagText(missing);
        }
        return false;
    }
    const int neededBones = Field3(needed, 9);
    const int hasBones = Field3(has, 9);
    // A need for 3 is accepted when 2 are present; other shortfalls fail.
    if (hasBones < neededBones && !(neededBones == 3 && hasBones == 2)) {
        return false;
    }
    // Having more than needed is fine in both fields. Needing 0x8C487 with 0x88487 present fails
    // here, because the field at shift 12 is 0 where 4 is needed.
    if (Field3(has, 12) < Field3(needed, 12) || Field3(has, 15) < Field3(needed, 15)) {
        return false;
    }
    for (int i = 0; i < Field3(needed, 15); ++i) {
        // Sizes of the needed coordinate sets must match exactly; a larger one doesn't do. Extra
        // sets in the format are not looked at.
        if (Field3(needed, 18 + 3 * i) != Field3(has, 18 + 3 * i)) {
            return false;
        }
    }
    return true;
}

void CShaderDriver::CleanupRenderStateSnapshots(RenderPassRecord* record) {
    for (RenderPassRecord::Combination& c : record->combinations) {
        // Stale snapshot ids can stay in place, because the drawing code goes by the count.
        c.passCount = 0;
    }
}

// ---- Passes.

void CShaderDriver::TakeSnapshot() {
    // The API takes its snapshot even when there is no record to store the id in.
    const StateSnapshot_t id = Api()->TakeSnapshot();
    if (!m_Record) {
        return;
    }
    RenderPassRecord::Combination& c = m_Record->combinations[m_Combination];
    // A combination holds at most four passes; further ones are not recorded.
    if (c.passCount >= 0 && c.passCount < kMaxPassesPerCombination) {
        c.snapshots[c.passCount++] = static_cast<uint16_t>(id);
    }
}

void CShaderDriver::DrawPass() {
    // Commits the current pass, then queues the one after it. With two passes, DrawPasses queues
    // snapshot 0, the first call here commits it and queues snapshot 1, and the second call
    // commits that and queues nothing.
    Api()->CommitShaderState();
    ++m_Pass;
    if (m_Record) {
        const RenderPassRecord::Combination& c = m_Record->combinations[m_Combination];
        if (m_Pass < c.passCount && m_Pass < kMaxPassesPerCombination) {
            Api()->SetPendingSnapshot(static_cast<StateSnapshot_t>(c.snapshots[m_Pass]));
        }
    }
}

bool CShaderDriver::IsDeviceReady() {
    return Api() && Api()->IsDeviceActive();
}

void CShaderDriver::BindTexture(int stage, ITexture* texture, int frame) {
    // The marker from LoadCubeMap is recognised by its address and must be tested first, or Bind
    // would be called on it. Without a local texture the stage is left as it was.
    if (texture == kLocalCubeMapTexture) {
        if (ITexture* local = GetGlobalMaterialSystem()->GetLocalTexture()) {
            local->Bind(stage, 0);
        }
    } else if (texture) {
        texture->Bind(stage, frame);
    }
}

void CShaderDriver::DrawPasses(IMaterialShader* shader, IMaterialVariable** params, RenderPassRecord* record,
                               int combination) {
    if (record->combinations[combination].passCount <= 0) {
        return;
    }
    Api()->ResetTextureStages();
    if (HasFlag(params, MATERIAL_VAR_FLAT)) {
        Api()->ShadeMode(0);
    }
    CaptureOn(shader, record, combination);
    // Pass 0 has to be queued here, since DrawPass only queues the passes that follow it.
    Api()->SetPendingSnapshot(static_cast<StateSnapshot_t>(record->combinations[combination].snapshots[0]));
    // A null shadow state together with a live API tells the shader to draw, the reverse of the
    // call in InitRenderStateSnapshots.
    shader->DrawElements(params, combination, nullptr, Api());
    CaptureOff();
}

void CShaderDriver::DrawUsingDebugMaterial(int index) {
    IMaterial* debug = DebugMaterial(index);
    // Without the debug material nothing is drawn, and the original material is not used in its
    // place.
    if (!debug) {
        return;
    }
    RenderPassRecord* record = debug->GetRenderStates();
    IMaterialShader* shader = debug->GetShader();
    if (!record || !shader) {
        return;
    }
    // The substitute draws with its own variables, shader and record; values from the real
    // material reach it only if they were copied beforehand.
    IMaterialVariable** vars = debug->GetVars();
    DrawPasses(shader, vars, record, shader->ComputeModulationFlags(vars));
}

void CShaderDriver::CopyVarToDebugMaterial(IMaterialVariable** params, IMaterial* debug, const char* name) {
    IMaterialVariable* target = debug->FindVar(name, nullptr, true);
    IMaterialShader* shader = m_DrawShader;
    // Parameter positions differ between shaders, so the match is by name, ignoring case. The
    // params array must belong to m_DrawShader, and DrawElements sets that before it gets here.
    for (int i = shader ? shader->GetNumParams() - 1 : -1; i >= 0; --i) {
        if (strcasecmp(shader->GetParamName(i), name) == 0) {
            target->CopyFrom(params[i]);
            return;
        }
    }
    // Debug materials are shared by many draws, so a parameter this shader lacks is cleared;
    // otherwise the previous material's value would show.
    target->SetUndefined();
}

void CShaderDriver::CopyBumpVars(IMaterialVariable** params, IMaterial* debug) {
    for (const char* name : {"$bumpmap", "$bumpframe", "$bumptransform"}) {
        CopyVarToDebugMaterial(params, debug, name);
    }
}

// Picks the substitute by the first matching property: bumped lightmap, lightmap, bumped vertex
// lighting, vertex lighting, then unlit. With bump maps turned off, both bumped cases fall through
// to the later tests.
void CShaderDriver::DrawLightmapView(IMaterialVariable** params, RenderPassRecord* record) {
    const int b = (record->vertexFormat & kVertexShaderFormat) ? 1 : 0;
    const int model = HasFlag(params, MATERIAL_VAR_MODEL) ? 1 : 0;
    const bool bump = Config().useBumpmaps;
    int index;
    if (bump && HasFlag2(params, MATERIAL_VAR2_BUMPED)) {
        index = 6;
        if (IMaterial* debug = DebugMaterial(index)) {
            CopyBumpVars(params, debug);
        }
    } else if (HasFlag2(params, MATERIAL_VAR2_PROPERTY_0)) {
        // Gives 4 for a material with the vertex shader bit and 5, the fixed-function entry, for
        // one without.
        index = 5 - b;
    } else if (bump && HasFlag2(params, 0x10)) {
        const bool selfIllum = HasFlag(params, MATERIAL_VAR_SELFILLUM);
        index = 13 + (selfIllum ? 1 : 0);
        if (IMaterial* debug = DebugMaterial(index)) {
            CopyBumpVars(params, debug);
            CopyVarToDebugMaterial(params, debug, "$selfillumtint");
            debug->FindVar("$hasselfillum", nullptr, true)->SetIntValue(selfIllum ? 1 : 0);
        }
    } else if (HasFlag2(params, MATERIAL_VAR2_USES_VERTEX_LIGHTING)) {
        index = Config().lowestShaderLevel || b == 0 ? 11 : 12;
    } else {
        // Entries 7 and 8 are fixed-function, 9 and 10 are not, and the second of each pair is for
        // models. A model with the vertex shader bit gets 9 + 1 = 10.
        index = (b == 0 ? 7 : 9) + model;
    }
    DrawUsingDebugMaterial(index);
}

void CShaderDriver::DrawElements(IMaterialShader* shader, IMaterialVariable** params, RenderPassRecord* record) {
    const int i = shader->ComputeModulationFlags(params) & 3;
    // Also catches materials whose snapshots were cleaned up, before any device state is changed.
    if (record->combinations[i].passCount <= 0) {
        return;
    }
    const bool model = HasFlag(params, MATERIAL_VAR_MODEL);
    if (model) {
        Api()->SetSkinningMatrices();
    }
    // Valid only for the length of this draw, for the by-name copies into debug materials; reset
    // to null below.
    m_DrawShader = shader;
    const MaterialSystemConfig& config = Config();
    if (!(config.measureFillRate || config.visualizeFillRate) || HasFlag(params, MATERIAL_VAR_USE_IN_FILLRATE_MODE)) {
        if (config.substituteBumpedMaterials && HasFlag2(params, MATERIAL_VAR2_BUMPED)) {
            const int index = model ? 3 : 2;
            if (IMaterial* debug = DebugMaterial(index)) {
                if (config.noBumpInSubstitutes) {
                    debug->FindVar("$bumpmap", nullptr, true)->SetUndefined();
                } else {
                    CopyBumpVars(params, debug);
                }
            }
            DrawUsingDebugMaterial(index);
        } else if (!config.substituteUnlitMaterials || HasFlag(params, MATERIAL_VAR_NO_FULLBRIGHT)) {
            DrawPasses(shader, params, record, i);
        } else {
            DrawLightmapView(params, record);
        }
    } else {
        const int index = (record->vertexFormat & kVertexShaderFormat) ? 0 : 1;
        if (IMaterial* debug = DebugMaterial(index)) {
            // Gives the fill-rate shader the real material's pass count, since the substitute's
            // own passes say nothing about that cost.
            debug->FindVar("$passcount", nullptr, true)->SetIntValue(record->combinations[i].passCount);
        }
        DrawUsingDebugMaterial(index);
    }
    m_DrawShader = nullptr;
    GetGlobalMaterialSystem()->ForceDepthFuncEquals(false);
}
