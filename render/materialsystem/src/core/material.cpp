/*
 * Turns a material's key-value file into a shader and an array of variables, then has the shader
 * driver record render states from them. Precache drives the path: PrecacheVars loads the file and
 * expands patches, InitializeShader parses the keys against a shader and follows its fallbacks,
 * and RebuildRenderStates records the result or switches to the wireframe error shader. The bits
 * in m_State guard these stages: variables must be loaded before the material counts as precached,
 * and it must be precached before render states are built. Uncache undoes the stages in reverse,
 * and SetShader replaces the file by a shader with undefined variables.
 */
#include "material.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "../dropmessage.h"
#include "engine/filesystem.h"
#include "engine/keyvalues.h"
#include "imaterialshader.h"
#include "ishaderdriver.h"
#include "material_values.h"
#include "materialflags.h"
#include "materialsystem/itexture.h"
#include "materialvar.h"
#include "mathlib/vector.h"
#include "matsys_globals.h"
#include "name_fold.h"
#include "shaderapi/ihardwareconfig.h"
#include "shaderapi/ishaderapi.h"

namespace {

// Longest path the material system builds for a material file; longer names are refused, never cut (a cut name
// would open another file).
constexpr size_t kMaxMaterialPath = 255;
// Fallback steps followed before a material gives up and draws as wireframe (a chain that loops would never end).
constexpr int kMaxFallbackSteps = 8;
// A patch that includes itself would otherwise be expanded forever.
constexpr int kMaxPatchExpansions = 10;

IShaderDriver* Driver() {
    return MatSysGlobals().shaderDriver;
}

// A missing shader API counts as an inactive device.
bool DeviceActive() {
    IShaderAPI* api = MatSysGlobals().shaderAPI;
    return api && api->IsDeviceActive();
}

bool IsPatchRoot(KeyValues* kv) {
    return strcasecmp(kv->GetName(), "patch") == 0;
}

// The bit of a "$flags" name (case ignored), or 0.
int FlagBitOfName(const char* name) {
    // The position in the name table is the bit number: a match at index 3 returns 1 << 3 = 8.
    for (int i = 0; i < kMaterialFlagCount; ++i) {
        if (strcasecmp(name, g_MaterialFlagNames[i]) == 0) {
            return 1 << i;
        }
    }
    return 0;
}

// The shader parameter of that name (case ignored, searched from the last), or -1.
int FindParam(IMaterialShader* shader, const char* name) {
    for (int i = shader->GetNumParams() - 1; i >= 0; --i) {
        if (strcasecmp(shader->GetParamName(i), name) == 0) {
            return i;
        }
    }
    return -1;
}

// The shader of that name, or (reported with message, which takes the material and the shader name in the order
// given by shaderFirst) the wireframe shader; nullptr when not even that exists.
IMaterialShader* FindShaderOrWireframe(const char* name, const char* materialName, const char* message,
                                       bool shaderFirst) {
    IShaderDriver* driver = Driver();
    if (!driver) {
        return nullptr;
    }
    IMaterialShader* shader = driver->FindShader(name);
    if (!shader) {
        if (shaderFirst) {
            DropMessage(message, name, materialName);
        } else {
            DropMessage(message, materialName, name);
        }
        // The substitute is looked up only after the message, so the log names the shader that was
        // asked for.
        shader = driver->FindShader("wireframe");
    }
    return shader;
}

// Leaves the vector at its size with null entries. Unused slots are already null, and deleting
// null does nothing, so a partly filled array may be passed.
void DeleteVars(std::vector<IMaterialVariable*>& vars) {
    for (IMaterialVariable*& var : vars) {
        delete var;
        var = nullptr;
    }
}

}  // namespace

// Built on the first call. Failed look-ups share this one object, so a value written through it is
// seen by the next caller that misses; the found result of FindVar tells it from a real variable.
IMaterialVariable* DummyMaterialVar() {
    static std::unique_ptr<IMaterialVariable> dummy(CreateMaterialVarInt(nullptr, "$dummyVar", 0));
    return dummy.get();
}

// The caller ends the material with DeleteMaterial. AddRef and ReleaseRef only count and do not
// delete at zero.
IMaterial* CreateMaterial(const char* name, bool fromFile) {
    return new CMaterial(name, fromFile);
}

void DeleteMaterial(IMaterial* material) {
    delete material;
}

// The last four characters are cut without checking what they are: "Wall.vmt" becomes "wall", but
// "wall" passed without its extension would become empty.
CMaterial::CMaterial(const char* name, bool fromFile) {
    std::string lower = LowerCaseName(name);
    // Callers append the ".vmt" extension; a name too short to have one stays as it is (empty stays empty).
    if (lower.size() >= 4) {
        lower.resize(lower.size() - 4);
    }
    m_Name = CUtlSymbol(lower.c_str());
    if (!fromFile) {
        m_State |= MATERIAL_MADE_IN_CODE;
    }
}

CMaterial::~CMaterial() {
    // Forced, so that the variables of a material made in code are released too, and the driver
    // gets its snapshots back first.
    Uncache(true);
    FreeVars();  // variables added to a material that never loaded any
    // Outstanding references are only reported; the object goes away regardless, and pointers
    // still held to it dangle.
    if (m_RefCount != 0) {
        DropMessage("Reference Count for Material %s (%d) != 0\n", GetName(), m_RefCount);
    }
}

const char* CMaterial::GetName() {
    return m_Name.String();
}

// Does not load the material: without variables it returns 0, so GetFlag reads each bit as clear
// until something has loaded them.
int CMaterial::Flags() {
    return m_Vars && m_VarCount > FLAGS && m_Vars[FLAGS] ? m_Vars[FLAGS]->GetIntValue() : 0;
}

int CMaterial::Flags2() {
    return m_Vars && m_VarCount > FLAGS2 && m_Vars[FLAGS2] ? m_Vars[FLAGS2]->GetIntValue() : 0;
}

// Takes a bit mask, not a bit number, and does nothing while no variables are loaded. The bit is
// entered in FLAGS_DEFINED for both on and off, which records that the flag was set explicitly,
// whatever its value.
void CMaterial::WriteFlag(int bit, bool on) {
    if (!m_Vars || m_VarCount <= FLAGS_DEFINED) {
        return;
    }
    int flags = Flags();
    m_Vars[FLAGS]->SetIntValue(on ? flags | bit : flags & ~bit);
    m_Vars[FLAGS_DEFINED]->SetIntValue(m_Vars[FLAGS_DEFINED]->GetIntValue() | bit);
}

// ---- Reading the file.

bool CMaterial::LoadVMTFile(KeyValues* kv) {
    std::string path;
    // The first pass tries the scrambled file and the second the plain one, each from its own
    // override path if that is not empty. An overlong path ends the search at once. With the
    // default paths the name may have 241 characters: 10 for "materials/", 241, and 4 for the
    // extension make 255.
    for (int i = 0; i < 2; ++i) {
        path = !m_SourceFiles[i].empty()
                   ? m_SourceFiles[i]
                   : LowerCaseName(("materials/" + std::string(GetName()) + (i == 0 ? ".mat" : ".vmt")).c_str());
        if (path.size() > kMaxMaterialPath) {
            DropMessage("CMaterial::LoadVMTFile: material name too long \"%s\"\n", path.c_str());
            return false;
        }
        if (kv->LoadFromFile(&FileSystem(), path.c_str(), nullptr)) {
            ExpandMaterialPatch(kv);
            return true;
        }
    }
    DropMessage("CMaterial::LoadVMTFile: can't LoadVMTFile \"%s\"\n", path.c_str());
    return false;
}

// Takes effect at the next read of the file; variables already loaded stay as they are until an
// uncache drops them. An empty path keeps the default for that slot.
void CMaterial::SetSourceFiles(std::string matPath, std::string vmtPath) {
    m_SourceFiles[0] = std::move(matPath);
    m_SourceFiles[1] = std::move(vmtPath);
}

// Each round loads the file named by "include", lays the keys of "insert" over it and writes the
// result into the caller's own node, so the pointer the caller later releases stays the same. The
// rounds repeat because the included file may be a patch itself.
void ExpandMaterialPatch(KeyValues*& kv) {
    for (int expansion = 0; expansion < kMaxPatchExpansions; ++expansion) {
        if (!IsPatchRoot(kv)) {
            return;
        }
        KeyValues* included = new KeyValues("vmt");
        // When the included file does not load, kv keeps its "patch" root, and InitializeShader
        // then looks "patch" up as a shader name.
        if (!included->LoadFromFile(&FileSystem(), kv->GetString("include"), nullptr)) {
            included->deleteThis();
            return;
        }
        if (KeyValues* insert = kv->FindKey("insert")) {
            for (KeyValues* key = insert->GetFirstSubKey(); key; key = key->GetNextKey()) {
                // Keys are copied by their stored type so that numbers stay numbers. Keys of other
                // types, such as nested sections, are not carried over.
                switch (key->GetDataType()) {
                    case KeyValues::TYPE_STRING:
                        included->SetString(key->GetName(), key->GetString());
                        break;
                    case KeyValues::TYPE_INT:
                        included->SetInt(key->GetName(), key->GetInt());
                        break;
                    case KeyValues::TYPE_FLOAT:
                        included->SetFloat(key->GetName(), key->GetFloat());
                        break;
                    case KeyValues::TYPE_PTR:
                        included->SetPtr(key->GetName(), key->GetPtr());
                        break;
                    default:
                        break;
                }
            }
        }
        // A patch without "insert" takes the included file unchanged.
        *kv = *included;
        included->deleteThis();
    }
    // Reached only after all ten expansions; a root that stopped being a patch on the tenth is
    // accepted without a message.
    if (IsPatchRoot(kv)) {
        DropMessage("Infinite recursion in patch file?\n");
    }
}

// Fills vars with the shader's parameters at their own indices, followed by extra keys, and
// returns how many slots count. The vector is longer than that, padded with nulls. The fallback
// section is read before the root, so its values win for flags and parameters. The caller owns the
// variables until StoreVars takes them.
int CMaterial::ParseVars(IMaterialShader* shader, KeyValues* root, KeyValues* fallbackSection, bool keepModel,
                         std::vector<IMaterialVariable*>& vars) {
    const int paramCount = shader->GetNumParams();
    vars.assign(static_cast<size_t>(std::max(paramCount, kMaxMaterialVars)), nullptr);
    std::vector<bool> fromFallback(vars.size(), false);
    const int seed = keepModel ? MATERIAL_VAR_MODEL : 0;
    // The flag variables must exist before the keys are read, because flag names write into them
    // instead of making variables of their own.
    for (int i = FLAGS; i <= FLAGS_DEFINED2; ++i) {
        vars[static_cast<size_t>(i)] = CreateMaterialVarInt(this, shader->GetParamName(i), seed);
    }
    // Extra keys start behind the last parameter, so indices such as FLAGS and ALPHA keep their
    // meaning.
    int count = paramCount;
    int flagsSet[2] = {0, 0};  // bits set by the fallback section and by the root
    const bool skipToolKeys = DeviceActive() && !MatSysGlobals().config.editorKeys;
    const char* name = GetName();

    KeyValues* sections[2] = {fallbackSection, root};
    for (int s = 0; s < 2; ++s) {
        if (!sections[s]) {
            continue;
        }
        const bool inRoot = s == 1;
        for (KeyValues* key = sections[s]->GetFirstSubKey(); key; key = key->GetNextKey()) {
            const char* keyName = key->GetName();
            if (keyName[0] == '%' && skipToolKeys) {
                continue;
            }
            // Flags are tracked bit by bit for each section. If the fallback section sets a flag
            // to 0 and the root sets it to 1, the root's key is skipped silently and the flag
            // stays 0; the same flag twice in one section is reported, and the first value holds.
            if (int bit = FlagBitOfName(keyName)) {
                if (flagsSet[s] & bit) {
                    DropMessage("Error! Flag \"%s\" is multiply defined in material \"%s\"!\n", keyName, name);
                } else if (!(inRoot && (flagsSet[0] & bit))) {
                    int flags = vars[FLAGS]->GetIntValue();
                    vars[FLAGS]->SetIntValue(key->GetInt() ? flags | bit : flags & ~bit);
                    vars[FLAGS_DEFINED]->SetIntValue(vars[FLAGS_DEFINED]->GetIntValue() | bit);
                    flagsSet[s] |= bit;
                }
                continue;
            }
            int param = FindParam(shader, keyName);
            if (param >= 0) {
                auto slot = static_cast<size_t>(param);
                if (vars[slot]) {
                    // A root key that repeats a parameter from the fallback section is an expected
                    // override and passes silently. Other repeats are reported, and the first
                    // value stays.
                    if (!(fromFallback[slot] && inRoot)) {
                        DropMessage("Error! Variable \"%s\" is multiply defined in material \"%s\"!\n", keyName, name);
                    }
                    continue;
                }
                vars[slot] = CreateMaterialVarFromKeyValue(this, key);
                fromFallback[slot] = vars[slot] && !inRoot;
                continue;
            }
            if (count >= kMaxMaterialVars) {
                DropMessage("Too many variables in material \"%s\": \"%s\" dropped\n", name, keyName);
                continue;
            }
            // A key that yields no variable uses up no slot.
            if (IMaterialVariable* var = CreateMaterialVarFromKeyValue(this, key)) {
                vars[static_cast<size_t>(count++)] = var;
            }
        }
    }
    // Gives each parameter the keys left out an undefined variable, so that shader code can index
    // the parameters without null checks.
    for (int i = 0; i < paramCount; ++i) {
        if (!vars[static_cast<size_t>(i)]) {
            vars[static_cast<size_t>(i)] = CreateMaterialVarUndefined(this, shader->GetParamName(i));
        }
    }
    return count;
}

// Ownership of the first count variables passes to the material, so the caller must not run
// DeleteVars on them afterwards. The padding behind them is not copied.
void CMaterial::StoreVars(IMaterialShader* shader, const std::vector<IMaterialVariable*>& vars, int count) {
    m_Shader = shader;
    m_VarCount = count;
    m_Vars = new IMaterialVariable*[static_cast<size_t>(std::max(count, 1))];
    std::copy(vars.begin(), vars.begin() + count, m_Vars);
}

// Resetting the pointer and the count makes a second call harmless and lets Flags and Flags2 read
// 0 afterwards.
void CMaterial::FreeVars() {
    for (int i = 0; i < m_VarCount; ++i) {
        delete m_Vars[i];
    }
    delete[] m_Vars;
    m_Vars = nullptr;
    m_VarCount = 0;
}

// Each step parses the root afresh for one shader, lets the shader set its parameters and asks for
// a fallback; without one, the variables are stored. Steps 0 to 8 may fall back, step 8 forces
// wireframe, and step 9 is kept whatever it answers.
void CMaterial::InitializeShader(KeyValues* root) {
    const char* name = GetName();
    std::string shaderName = root->GetName();
    if (shaderName.empty()) {
        DropMessage("Shader not specified in material %s\nUsing wireframe instead...\n", name);
        shaderName = "Wireframe";
    }
    KeyValues* fallbackSection = nullptr;
    bool keepModel = false;
    std::vector<IMaterialVariable*> vars;
    for (int step = 0;; ++step) {
        IMaterialShader* shader = FindShaderOrWireframe(shaderName.c_str(), name,
                                                        "Error: Material \"%s\" uses unknown shader \"%s\"\n", false);
        if (!shader) {
            return;  // not even the wireframe shader exists: the material stays without a shader
        }
        int count = ParseVars(shader, root, fallbackSection, keepModel, vars);
        Driver()->InitShaderParams(shader, vars.data(), name);
        const char* fallback = shader->GetFallbackShader(vars.data());
        if (!fallback || step > kMaxFallbackSteps) {
            StoreVars(shader, vars, count);
            return;
        }
        IHardwareConfig* hardware = MatSysGlobals().hardwareConfig;
        // The model bit carries over to the next shader only on hardware with pixel shaders or
        // hardware lighting. Otherwise keepModel stays false and the next round's flags start at
        // 0.
        if (hardware && (hardware->SupportsPixelShaders() || hardware->SupportsHardwareLighting())) {
            keepModel = (vars[FLAGS]->GetIntValue() & MATERIAL_VAR_MODEL) != 0;
        }
        // A chain that does not end draws as wireframe rather than loop.
        shaderName = step == kMaxFallbackSteps ? "wireframe" : fallback;
        // A subsection of the root named after the fallback shader holds the values to use with
        // that shader.
        fallbackSection = root->FindKey(shaderName.c_str());
        if (fallbackSection) {
            fallbackSection->ChainKeyValue(root);
        }
        // The fallback name was obtained from these variables, so it is copied into shaderName
        // before they are deleted.
        DeleteVars(vars);
    }
}

bool CMaterial::PrecacheVars() {
    if (m_State & MATERIAL_VARS_LOADED) {
        return m_Shader != nullptr;
    }
    KeyValues* kv = new KeyValues("vmt");
    bool ok = LoadVMTFile(kv);
    if (ok) {
        // Set before the shader is initialised, so that a FindVar on this material during that
        // work returns from PrecacheVars instead of reading the file again. After a failed read
        // the bit stays clear and the next call tries once more.
        m_State |= MATERIAL_VARS_LOADED;
        InitializeShader(kv);
    } else {
        DropMessage("CMaterial::PrecacheVars: error loading vmt file for %s\n", GetName());
    }
    kv->deleteThis();
    return ok && m_Shader;
}

// ---- Precache and render states.

bool CMaterial::Precache() {
    if (IsPrecached()) {
        return true;
    }
    if (!PrecacheVars()) {
        return false;
    }
    // RebuildRenderStates returns at once unless this bit is set, so it comes first. The
    // representative texture is chosen last, because a failed rebuild swaps the variables for
    // those of the error shader.
    m_State |= MATERIAL_PRECACHED;
    Driver()->InitShaderInstance(m_Shader, m_Vars, GetName());
    RebuildRenderStates();
    FindRepresentativeTexture();
    return true;
}

// The first of the names that holds a texture wins; names whose variable is missing or of another
// type are passed over. The error texture stands in for none, and its size is then the material's
// size.
void CMaterial::FindRepresentativeTexture() {
    m_RepresentativeTexture = nullptr;
    for (const char* name : {"$baseTexture", "$envmapmask", "$bumpmap", "$dudvmap", "$normalmap"}) {
        bool found = false;
        IMaterialVariable* var = FindVar(name, &found, false);
        if (found && var->GetType() == MATERIAL_VAR_TYPE_TEXTURE) {
            m_RepresentativeTexture = var->GetTextureValue();
            // This marker is compared by address and dropped before a method is called on it, and
            // the search goes on with the next name.
            if (m_RepresentativeTexture == kLocalCubeMapTexture) {
                m_RepresentativeTexture = nullptr;
                continue;
            }
            break;
        }
    }
    if (m_RepresentativeTexture) {
        m_RepresentativeTexture->PrecacheHeader();
    } else {
        m_RepresentativeTexture = MatSysGlobals().errorTexture;
    }
    if (m_RepresentativeTexture) {
        m_TextureWidth = static_cast<uint16_t>(m_RepresentativeTexture->GetWidth());
        m_TextureHeight = static_cast<uint16_t>(m_RepresentativeTexture->GetHeight());
    } else {
        m_TextureWidth = m_TextureHeight = 64;
    }
}

// Needs a precached material with a shader. States already built are kept, so an uncache has to
// come first to record them anew.
void CMaterial::RebuildRenderStates() {
    if (!IsPrecached() || RenderStatesBuilt() || !m_Shader) {
        return;
    }
    if (Driver()->InitRenderStateSnapshots(m_Shader, m_VarCount, m_Vars, &m_RenderStates, GetName())) {
        m_State |= MATERIAL_RENDER_STATES_BUILT;
        return;
    }
    SetUpErrorShader();
}

void CMaterial::SetUpErrorShader() {
    // Read before FreeVars, which would make the flags read 0.
    const bool wasModel = (Flags() & MATERIAL_VAR_MODEL) != 0;
    FreeVars();
    m_Shader = nullptr;
    IMaterialShader* wireframe = Driver()->FindShader("wireframe");
    // Without a wireframe shader the material stays precached but has neither shader nor render
    // states, and IsHidden reports it as hidden.
    if (!wireframe) {
        return;
    }
    std::vector<IMaterialVariable*> vars(static_cast<size_t>(wireframe->GetNumParams()));
    for (size_t i = 0; i < vars.size(); ++i) {
        vars[i] = CreateMaterialVarUndefined(this, wireframe->GetParamName(static_cast<int>(i)));
    }
    StoreVars(wireframe, vars, static_cast<int>(vars.size()));
    if (wasModel) {
        for (int i : {FLAGS, FLAGS_DEFINED}) {
            m_Vars[i]->SetIntValue(m_Vars[i]->GetIntValue() | MATERIAL_VAR_MODEL);
        }
    }
    Driver()->InitShaderParams(wireframe, m_Vars, "Error");
    Driver()->InitShaderInstance(wireframe, m_Vars, "Error");
    if (Driver()->InitRenderStateSnapshots(wireframe, m_VarCount, m_Vars, &m_RenderStates, GetName())) {
        m_State |= MATERIAL_RENDER_STATES_BUILT;
    }
}

// Works backwards through the stages and leaves the lightmap mark alone. A fully built file
// material goes from 0x0E to 0. One made in code goes from 0x1E to 0x14, still loaded, because
// there is no file to restore its variables from; force drops them too.
void CMaterial::Uncache(bool force) {
    if (IsPrecached()) {
        if (RenderStatesBuilt()) {
            if (Driver()) {
                Driver()->CleanupRenderStateSnapshots(&m_RenderStates);
            }
            m_State &= static_cast<uint8_t>(~MATERIAL_RENDER_STATES_BUILT);
        }
        m_State &= static_cast<uint8_t>(~MATERIAL_PRECACHED);
    }
    if ((m_State & MATERIAL_VARS_LOADED) && (force || !(m_State & MATERIAL_MADE_IN_CODE))) {
        FreeVars();
        m_Shader = nullptr;
        m_State &= static_cast<uint8_t>(~MATERIAL_VARS_LOADED);
    }
}

void CMaterial::SetShader(const char* shaderName) {
    Uncache(false);
    // The uncache keeps the variables of a material made in code, so they are released here.
    FreeVars();
    const char* name = GetName();
    std::string current = shaderName ? shaderName : "";
    std::vector<IMaterialVariable*> vars;
    IMaterialShader* shader = nullptr;
    for (int step = 0;; ++step) {
        shader =
            FindShaderOrWireframe(current.c_str(), name, "SetShader: Couldn't find shader %s for material %s!\n", true);
        if (!shader) {
            return;
        }
        vars.assign(static_cast<size_t>(shader->GetNumParams()), nullptr);
        for (size_t i = 0; i < vars.size(); ++i) {
            vars[i] = CreateMaterialVarUndefined(this, shader->GetParamName(static_cast<int>(i)));
        }
        Driver()->InitShaderParams(shader, vars.data(), name);
        // Fallbacks are followed only with an active device; without one the requested shader is
        // taken as it is.
        const char* fallback = DeviceActive() ? shader->GetFallbackShader(vars.data()) : nullptr;
        // The ninth shader is kept even if it names another fallback.
        if (!fallback || step >= kMaxFallbackSteps) {
            break;
        }
        current = fallback;
        DeleteVars(vars);
    }
    StoreVars(shader, vars, static_cast<int>(vars.size()));
    Driver()->InitShaderInstance(shader, m_Vars, name);
    // Keeps a later PrecacheVars from reading a file over these variables. The precached bit stays
    // clear, so the next Precache records the render states.
    m_State |= MATERIAL_VARS_LOADED;
}
