/*
 * Stores materials in slots whose index is the handle, with an ordered map from name symbol to
 * handle that gives both look-up and walking order. A slot remembers its place in the map, so Next
 * continues from a handle without searching, and a freed slot has a null material and waits in
 * m_Free for Add. Find loads a material on its first request and falls back to the error material.
 * The built-in pair is also published through MatSysGlobals, where flatMaterial doubles as the
 * sign that the pair exists.
 */
#include "materialdict.h"

#include "../dropmessage.h"
#include "engine/filesystem.h"
#include "engine/strtools.h"
#include "engine/utlsymbol.h"
#include "ishaderdriver.h"
#include "itexturemanager.h"
#include "material.h"
#include "materialflags.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialvar.h"
#include "materialvar.h"
#include "matsys_globals.h"
#include "name_fold.h"

namespace {

// Longest material file name; a longer one is not looked for (a cut name would find another file).
constexpr size_t kMaxMaterialFileName = 255;

// A file time of 0 is taken to mean that there is no such file.
bool FileExists(const std::string& path) {
    return FileSystem().GetFileTime(path.c_str(), nullptr) != 0;
}

uint16_t NameSymbol(const char* name) {
    return static_cast<uint16_t>(static_cast<unsigned short>(CUtlSymbol(name)));
}

}  // namespace

CMaterialDict::CMaterialDict() {
    m_Entries.reserve(256);
}

CMaterialDict::~CMaterialDict() {
    for (const auto& [symbol, handle] : m_Order) {
        DeleteMaterial(m_Entries[handle].material);
    }
}

// Names are not checked for duplicates: two materials with one name get separate handles under the
// same key. The slot freed last is reused first, so an old handle may come to mean another
// material.
void CMaterialDict::Add(IMaterial* material) {
    MaterialHandle_t handle;
    if (!m_Free.empty()) {
        handle = m_Free.back();
        m_Free.pop_back();
    } else {
        handle = static_cast<MaterialHandle_t>(m_Entries.size());
        m_Entries.emplace_back();
    }
    Entry& entry = m_Entries[handle];
    entry.material = material;
    // Map iterators survive the insertion and removal of other elements, so the stored position
    // stays good until this entry is erased.
    entry.position = m_Order.emplace(NameSymbol(material->GetName()), handle);
}

// The key is computed again from the name, so the name must still be the one Add saw. The
// reference count is not consulted.
void CMaterialDict::Remove(IMaterial* material) {
    auto range = m_Order.equal_range(NameSymbol(material->GetName()));
    for (auto it = range.first; it != range.second; ++it) {
        Entry& entry = m_Entries[it->second];
        // Materials can share a key, so the pointer decides. The handle is saved before the erase
        // that invalidates the iterator, and the slot is cleared before the material is deleted.
        if (entry.material == material) {
            m_Free.push_back(it->second);
            m_Order.erase(it);
            entry.material = nullptr;
            DeleteMaterial(material);
            return;
        }
    }
}

MaterialHandle_t CMaterialDict::First() const {
    return m_Order.empty() ? kInvalid : m_Order.begin()->second;
}

// A removed handle gives kInvalid, so a walk that removes materials must fetch the next handle
// first.
MaterialHandle_t CMaterialDict::Next(MaterialHandle_t handle) const {
    if (handle >= m_Entries.size() || !m_Entries[handle].material) {
        return kInvalid;
    }
    auto next = std::next(m_Entries[handle].position);
    return next == m_Order.end() ? kInvalid : next->second;
}

IMaterial* CMaterialDict::Get(MaterialHandle_t handle) const {
    return handle < m_Entries.size() ? m_Entries[handle].material : nullptr;
}

// found reports that an entry or a file exists, not that the returned pointer is non-null: it is
// already true if CreateMaterial then fails.
IMaterial* CMaterialDict::Find(const char* name, bool* found, bool complain) {
    const std::string folded = LowerCaseName(name, true);
    if (found) {
        *found = false;
    }
    const uint16_t key = NameSymbol(folded.c_str());
    auto it = m_Order.find(key);
    if (it != m_Order.end()) {
        if (found) {
            *found = true;
        }
        return m_Entries[it->second].material;
    }

    std::string vmtPath = "materials/" + folded;
    if (!StrIStrConst(folded.c_str(), ".vmt")) {
        vmtPath += ".vmt";
    }
    vmtPath = LowerCaseName(vmtPath.c_str(), true);
    // Both "brick/wall" and "brick/wall.vmt" lead to "materials/brick/wall.vmt" and
    // "materials/brick/wall.mat".
    std::string matPath = StrIStrConst(vmtPath.c_str(), ".vmt") ? vmtPath.substr(0, vmtPath.find(".vmt")) : vmtPath;
    matPath += ".mat";
    if (vmtPath.size() <= kMaxMaterialFileName && matPath.size() <= kMaxMaterialFileName &&
        (FileExists(matPath) || FileExists(vmtPath))) {
        if (found) {
            *found = true;
        }
        auto* material = static_cast<CMaterial*>(CreateMaterial((folded + ".vmt").c_str(), true));
        if (!material) {
            return nullptr;
        }
        // The material reads the files that were found (a name given with its ".vmt" keeps it as its name).
        material->SetSourceFiles(matPath, vmtPath);
        Add(material);
        return material;
    }
    // A quiet miss does not use up the single report, because the name is inserted only when
    // complain is set. The miss is not entered in the dictionary either, so a file that appears
    // later is found by the next call.
    if (complain && m_Missing.insert(key).second) {
        DropMessage("material \"%s\" not found\n", folded.c_str());
    }
    return MatSysGlobals().errorMaterial;
}

void CMaterialDict::CreateStandardMaterials() {
    MaterialSystemGlobals& g = MatSysGlobals();
    if (g.flatMaterial) {
        return;
    }
    IMaterial* error = CreateMaterial("___error.vmt", false);
    error->SetShader("UnlitGeneric");
    error->SetFlag(MATERIAL_VAR_MODEL, true);
    error->AddVar(CreateMaterialVarFloat(error, "$decalscale", 0.05f));
    // BASETEXTURE is 6, so the material needs at least seven variables before that slot can be
    // indexed.
    if (error->GetVarCount() > BASETEXTURE) {
        ITexture* errorTexture = Textures() ? Textures()->ErrorTexture() : g.errorTexture;
        error->GetVars()[BASETEXTURE]->SetTextureValue(errorTexture);
    }
    // This reference keeps the material out of UncacheUnusedMaterials, which takes counts of zero
    // or below.
    error->AddRef();
    Add(error);

    IMaterial* flat = CreateMaterial("___flat.vmt", false);
    flat->SetShader("UnlitGeneric");
    flat->SetFlag(MATERIAL_VAR_VERTEXCOLOR, true);
    flat->SetFlag(MATERIAL_VAR_FLAT, true);
    flat->AddRef();
    Add(flat);

    g.errorMaterial = error;
    g.flatMaterial = flat;
    error->Reload();
    flat->Reload();
    if (g.shaderDriver) {
        g.shaderDriver->CreateDebugMaterials();
    }
}

void CMaterialDict::RebuildStandardMaterials() {
    MaterialSystemGlobals& g = MatSysGlobals();
    if (!g.flatMaterial) {
        CreateStandardMaterials();
        return;
    }
    IMaterial* error = g.errorMaterial;
    if (error->GetVarCount() > BASETEXTURE) {
        error->GetVars()[BASETEXTURE]->SetTextureValue(Textures() ? Textures()->ErrorTexture() : g.errorTexture);
    }
    error->Reload();
    g.flatMaterial->Reload();
    if (g.shaderDriver) {
        g.shaderDriver->DestroyDebugMaterials();
        g.shaderDriver->CreateDebugMaterials();
    }
}

// The current material is dropped first so that it never points at a deleted object. Clearing the
// globals at the end makes a second call return at once and lets CreateStandardMaterials build the
// pair again.
void CMaterialDict::DestroyStandardMaterials() {
    MaterialSystemGlobals& g = MatSysGlobals();
    if (!g.flatMaterial) {
        return;
    }
    if (g.currentMaterial == g.errorMaterial || g.currentMaterial == g.flatMaterial) {
        g.currentMaterial = nullptr;
    }
    g.errorMaterial->ReleaseRef();
    g.flatMaterial->ReleaseRef();
    Remove(g.errorMaterial);
    Remove(g.flatMaterial);
    g.errorMaterial = nullptr;
    g.flatMaterial = nullptr;
    if (g.shaderDriver) {
        g.shaderDriver->DestroyDebugMaterials();
    }
}

// Call DestroyStandardMaterials before this: the built-in materials are deleted here too if still
// entered, but their globals are not reset. The set of missing names is kept.
void CMaterialDict::DeleteAll() {
    MaterialSystemGlobals& g = MatSysGlobals();
    for (const auto& [symbol, handle] : m_Order) {
        if (m_Entries[handle].material == g.currentMaterial) {
            g.currentMaterial = nullptr;
        }
        DeleteMaterial(m_Entries[handle].material);
    }
    m_Order.clear();
    m_Entries.clear();
    m_Free.clear();
}

// The indices are a snapshot of the present walk, so they have to be assigned again after
// materials are added or removed.
void CMaterialDict::NumberMaterials() {
    int index = 0;
    for (MaterialHandle_t h = First(); h != kInvalid; h = Next(h)) {
        Get(h)->SetEnumerationIndex(index++);
    }
}
