// The model store, the model catalog and the model resource unit.
#include "modelstore.h"

#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/cmdlib.h"
#include "engine/ifile.h"
#include "engine/resourcemgr.h"
#include "enginesprite.h"
#include "library_load.h"
#include "materialsystem/imaterial.h"
#include "materialsystem/imaterialsystem.h"
#include "studioengine.h"
#include "studiofile.h"

DEFINE_CLASS_RECORD(StudioModelUnit, ResourceUnit);

namespace {

// Matches the name and pathID arrays of model_t, terminator included; the copies in
// StudioModelUnit::Load rely on it.
constexpr size_t kRecordText = 64;

int StudioModelType() {
    return MirrolanResTypes().studioModel;
}

// The name's extension after its last '.', at most 9 characters; "" when there is none or it is longer.
std::string Extension(const char* name) {
    const char* dot = std::strrchr(name, '.');
    if (dot == nullptr || std::strlen(dot + 1) > 9) {
        return std::string();
    }
    return std::string(dot + 1);
}

bool ContainsNoCase(const char* text, const char* part) {
    const size_t n = std::strlen(part);
    // The comparison stops at the text's terminator, so a part longer than what remains cannot
    // match or read past the end. An empty text contains nothing.
    for (const char* p = text; *p != '\0'; ++p) {
        if (strncasecmp(p, part, n) == 0) {
            return true;
        }
    }
    return false;
}

// A whole file through the file system, or null; an empty file counts as missing.
void* LoadWholeFile(const char* name, const char* pathID, unsigned& size) {
    size = 0;
    // The caller owns a returned buffer and must give it to ReleaseFileBuffer. The size is 0
    // whenever the result is null.
    void* buffer = LoadFileToBuffer(name, pathID, &size);
    if (buffer != nullptr && size == 0) {
        ReleaseFileBuffer(buffer);
        buffer = nullptr;
    }
    if (buffer == nullptr) {
        size = 0;
    }
    return buffer;
}

// The record stores a missing path identifier as an empty text; the file functions are given null
// for it.
const char* PathIDOrNull(const model_t* m) {
    return m->pathID[0] != '\0' ? m->pathID : nullptr;
}

// Reads the model file, checks it, and then looks for the mesh file that the renderer needs. Only
// a missing or invalid model file makes the load fail, and then the record's data fields have not
// been touched.
void* LoadStudioModel(model_t* m, int* size) {
    // ".mod" first; an empty or missing one gives way to the ".mdl".
    std::string modName = m->name;
    // Overwrites the last three characters, so the name must end in a three-letter extension:
    // "models/a.mdl" becomes "models/a.mod". StudioModelUnit::Load lets only "mdl" names reach
    // this point as studio models.
    modName.replace(modName.size() - 3, 3, "mod");
    unsigned length = 0;
    void* file = LoadWholeFile(modName.c_str(), PathIDOrNull(m), length);
    if (file == nullptr) {
        file = LoadWholeFile(m->name, PathIDOrNull(m), length);
    }
    // A file that does not validate is never read in place.
    if (file == nullptr || !studio::ValidateStudioModel(file, length)) {
        ReleaseFileBuffer(file);
        return nullptr;
    }
    m->loadFlags |= 1;
    // From here the record owns the file buffer, and UnloadModel releases it.
    m->studioData = static_cast<studiohdr_t*>(file);
    m->studioSize = length;
    *size = int(length);

    // The mesh file is named by the name stored inside the model file.
    char base[128];
    // A stored name "props/crate.mdl" leads to "models/props/crate.vet" and, if that is missing or
    // empty, to "models/props/crate.dx80.vtx".
    COM_StripExtension(studio::HdrName(m->studioData), base, sizeof base);
    std::vector<uint8_t> mesh;
    for (const char* extension : {".vet", ".dx80.vtx"}) {
        const std::string meshName = std::string("models/") + base + extension;
        unsigned meshLength = 0;
        void* meshFile = LoadWholeFile(meshName.c_str(), PathIDOrNull(m), meshLength);
        if (meshFile != nullptr) {
            // The mesh bytes are copied so that the file buffer can go at once. The copy itself
            // dies with this function, so the renderer can read it only during
            // StudioRenderLoadModel.
            mesh.assign(static_cast<uint8_t*>(meshFile), static_cast<uint8_t*>(meshFile) + meshLength);
            ReleaseFileBuffer(meshFile);
            break;
        }
    }
    // A model without an accepted mesh still counts as loaded: its header, bones and sequences can
    // be used, and CModelRender::DrawModel checks this flag before drawing.
    m->hardwareDataValid = 0;
    if (!mesh.empty()) {
        m->hardwareDataValid =
            StudioRenderLoadModel(m->studioData, m->studioSize, mesh.data(), mesh.size(), &m->hardwareData) ? 1 : 0;
    }
    return m->studioData;
}

void* BuildMaterialSprite(model_t* m) {
    m->loadFlags |= 1;
    m->type = MODEL_MATERIAL_SPRITE;
    m->spriteFrames = 1;
    m->sprite = new CEngineSprite();
    char material[260];
    NormalizeSpriteMaterialName(m->name, material, sizeof material);
    // Takes the material reference that ReleaseMaterialSprite gives back, so both must derive the
    // same material name from the record.
    FindMaterialWithRef(material);
    m->sprite->Init(material);
    return m->sprite;
}

void ReleaseMaterialSprite(model_t* m) {
    char material[260];
    NormalizeSpriteMaterialName(m->name, material, sizeof material);
    if (IMaterialSystem* ms = StudioMaterials()) {
        bool found = false;
        // The record keeps no material pointer, so the material is looked up again by name. The
        // record's name must therefore not change while the sprite exists.
        IMaterial* mat = ms->FindMaterial(material, &found, true);
        if (found && mat != nullptr) {
            mat->ReleaseRef();
        }
    }
    delete m->sprite;
    m->sprite = nullptr;
    m->spriteFrames = 0;
}

}  // namespace

void NormalizeSpriteMaterialName(const char* modelName, char* out, int outLen) {
    if (outLen <= 0) {
        return;
    }
    const char* rest = modelName;
    // "materials/sprites/glow.vmt" becomes "sprites/glow", while "materials\glow.vmt", which has
    // no '/', keeps its prefix. The 10 is the length of either prefix.
    if (ContainsNoCase(modelName, ".vmt") && std::strchr(modelName, '/') != nullptr &&
        (strncasecmp(modelName, "materials/", 10) == 0 || strncasecmp(modelName, "materials\\", 10) == 0)) {
        rest = modelName + 10;
    }
    COM_StripExtension(rest, out, outLen);
}

// ---- StudioModelUnit

StudioModelUnit::~StudioModelUnit() {
    // The only place where the record itself is deleted; pointers to it that were handed out
    // earlier end here.
    if (m_pModel != nullptr) {
        ModelStore::UnloadModel(m_pModel);
        delete m_pModel;
    }
}

void StudioModelUnit::Release() {
    if (m_pModel != nullptr) {
        ModelStore::UnloadModel(m_pModel);
    }
    m_pData = nullptr;
    m_nLength = 0;
}

int StudioModelUnit::Build(_ResourceUnit_Info* info) {
    return BuildResourceUnitNames(*this, info);
}

int StudioModelUnit::Load() {
    CUtlSymbolTable& table = CResourceMgr::GetNameTable();
    const char* name = table.String(m_Name);
    const char* pathID = m_PathID.IsValid() ? table.String(m_PathID) : "";
    // The record's texts hold 63 characters: a longer name is refused, never cut into another model's name.
    if (name == nullptr || std::strlen(name) >= kRecordText || std::strlen(pathID) >= kRecordText) {
        return 0;
    }
    const std::string extension = Extension(name);
    int type = 0;
    if (strcasecmp(extension.c_str(), "mdl") == 0) {
        type = MODEL_STUDIO;
    } else if (strcasecmp(extension.c_str(), "vmt") == 0) {
        type = MODEL_MATERIAL_SPRITE;
    } else {
        return 0;
    }
    // A record left by an earlier Release is filled again instead of being replaced, which keeps
    // older model_t pointers usable.
    if (m_pModel == nullptr) {
        m_pModel = new model_t();
    }
    std::strcpy(m_pModel->name, name);
    std::strcpy(m_pModel->pathID, pathID);
    // Must be set before GetModelData, which chooses the loader by type.
    m_pModel->type = type;
    int size = 0;
    // Data that is already present is returned as it is, so a second Load without a Release in
    // between does not read the file again.
    if (ModelStore::GetModelData(m_pModel, &size) == nullptr) {
        m_pData = nullptr;
        return 0;
    }
    // The unit's data is the record, not the file image; ModelStore::GetData depends on this when
    // it casts the manager's pointer to model_t.
    m_pData = m_pModel;
    m_nLength = size;
    return 1;
}

ResourceUnit* CreateStudioModelUnit(const char* name, const char* pathID) {
    StudioModelUnit* unit = new StudioModelUnit();
    _ResourceUnit_Info info{int32_t(sizeof(_ResourceUnit_Info)), name, pathID};
    // Build only interns the names, so a unit made here has no record and no model data until Load
    // runs.
    if (!unit->Build(&info)) {
        delete unit;
        return nullptr;
    }
    return unit;
}

// ---- ModelStore

void* ModelStore::GetModelData(model_t* m, int* size) {
    int ignored = 0;
    // Gives the code below a valid place to write, so callers that do not want the size may pass
    // null.
    if (size == nullptr) {
        size = &ignored;
    }
    *size = 0;
    if (m == nullptr) {
        return nullptr;
    }
    if (m->type == MODEL_MATERIAL_SPRITE) {
        return m->sprite != nullptr ? m->sprite : BuildMaterialSprite(m);
    }
    if (m->type == MODEL_STUDIO) {
        // Already loaded data is returned without touching the file system. Since UnloadModel
        // clears this pointer, asking for a purged model loads it again.
        if (m->studioData != nullptr) {
            *size = int(m->studioSize);
            return m->studioData;
        }
        return LoadStudioModel(m, size);
    }
    return nullptr;
}

int ModelStore::BuildData(const char* name) {
    CResourceMgr* mgr = StudioResourceMgr();
    return mgr != nullptr && name != nullptr && mgr->BuildData(name, StudioModelType()) ? 1 : 0;
}

model_t* ModelStore::GetData(const char* name) {
    CResourceMgr* mgr = StudioResourceMgr();
    if (mgr == nullptr || name == nullptr) {
        return nullptr;
    }
    return static_cast<model_t*>(mgr->GetData(name, StudioModelType()));
}

void ModelStore::ReleaseData(const char* name) {
    if (CResourceMgr* mgr = StudioResourceMgr(); mgr != nullptr && name != nullptr) {
        mgr->ReleaseData(name, 0);
    }
}

// May run twice on one record, as when a unit is released and later destroyed: the first call
// clears the pointers and the flag that the second one tests. The type and the names stay, so
// GetModelData can load the model again.
void ModelStore::UnloadModel(model_t* m) {
    if (m == nullptr) {
        return;
    }
    m->loadFlags = 0;
    if (m->type == MODEL_MATERIAL_SPRITE) {
        if (m->sprite != nullptr) {
            ReleaseMaterialSprite(m);
        }
        return;
    }
    // The renderer lets go of its data first, while the file image it was built from is still in
    // memory.
    if (m->hardwareDataValid) {
        StudioRenderUnloadModel(&m->hardwareData);
    }
    m->hardwareData = studiohwdata_t();
    m->hardwareDataValid = 0;
    ReleaseFileBuffer(m->studioData);
    m->studioData = nullptr;
    m->studioSize = 0;
}

void ModelStore::PurgeModels() {
    if (CResourceMgr* mgr = StudioResourceMgr()) {
        mgr->RemoveAllNoUseByRef(100000);
    }
}

// ---- ModelCatalog

model_t* ModelCatalog::GetModel(const char* name) {
    return ModelStore::GetData(name);
}

const char* ModelCatalog::GetModelName(const model_t* m) {
    return m != nullptr ? m->name : "?";
}

void ModelCatalog::GetModelBounds(const model_t* m, Vector& mins, Vector& maxs) {
    if (m == nullptr) {
        mins.SetZero();
        maxs.SetZero();
        return;
    }
    mins = m->mins;
    maxs = m->maxs;
}

void ModelCatalog::GetModelRenderBounds(model_t* m, int sequence, Vector& mins, Vector& maxs) {
    // Zeroed first, so that every early return below leaves an empty box.
    mins.SetZero();
    maxs.SetZero();
    if (m == nullptr || m->type != MODEL_STUDIO) {
        return;
    }
    const studiohdr_t* hdr = GetStudioHeader(m);
    if (hdr == nullptr) {
        return;
    }
    const int count = studio::HdrInt(hdr, studio::kHdrNumSeq);
    if (count <= 0) {
        return;
    }
    // Sequence 0 exists here because an empty list has already returned. With 4 sequences, asking
    // for 7 or -1 gives the box of sequence 0.
    const int s = sequence >= 0 && sequence < count ? sequence : 0;
    const uint8_t* seq = studio::Sequence(hdr, s);
    for (int i = 0; i < 3; ++i) {
        mins[i] = studio::F32(seq, studio::kSeqBBMin + size_t(i) * 4);
        maxs[i] = studio::F32(seq, studio::kSeqBBMax + size_t(i) * 4);
    }
}

int ModelCatalog::GetModelFrameCount(model_t* m) {
    if (m == nullptr) {
        return 1;
    }
    if (m->type == MODEL_MATERIAL_SPRITE) {
        return m->spriteFrames;
    }
    if (m->type != MODEL_STUDIO) {
        return 1;
    }
    const studiohdr_t* hdr = GetStudioHeader(m);
    if (hdr == nullptr) {
        return 1;
    }
    int64_t product = 1;
    for (int b = 0; b < studio::HdrInt(hdr, studio::kHdrNumBodyParts); ++b) {
        // Body parts with 2, 3 and 1 models give 2 × 3 × 1 = 6 combinations. Capping after every
        // step keeps the next 64-bit product of non-negative counts from overflowing, and the
        // final cast to int from losing bits.
        product *= studio::I32(studio::BodyPart(hdr, b), studio::kBodyPartNumModels);
        product = std::min<int64_t>(product, INT32_MAX);
    }
    // A body part with no models makes the product 0, which is raised to 1.
    return int(std::max<int64_t>(product, 1));
}

int ModelCatalog::GetModelType(const model_t* m) {
    return m != nullptr ? m->type : -1;
}

// Not a plain getter: it loads the file when the data is absent, so it can be slow and can return
// null for a model that was loaded before.
studiohdr_t* ModelCatalog::GetStudioHeader(model_t* m) {
    if (m == nullptr || m->type != MODEL_STUDIO) {
        return nullptr;
    }
    return static_cast<studiohdr_t*>(ModelStore::GetModelData(m, nullptr));
}

bool ModelCatalog::IsFlag1(const model_t* m) {
    return m != nullptr && (m->flags & 1);
}

bool ModelCatalog::IsFlag2(const model_t* m) {
    return m != nullptr && (m->flags & 2);
}

bool ModelCatalog::IsFlag4(const model_t* m) {
    return m != nullptr && (m->flags & 4);
}

bool ModelCatalog::IsFlag8(const model_t* m) {
    return m != nullptr && (m->flags & 8);
}

const void* ModelCatalog::GetHeaderBlock(model_t* m) {
    const studiohdr_t* hdr = GetStudioHeader(m);
    if (hdr == nullptr || studio::HdrInt(hdr, studio::kHdrNumBlocks) == 0) {
        return nullptr;
    }
    // The index is a byte offset from the start of the header.
    return studio::Base(hdr) + studio::HdrInt(hdr, studio::kHdrBlockIndex);
}

float ModelCatalog::GetModelRadius(const model_t* m) {
    return m != nullptr ? m->radius : 0.0f;
}

int ModelCatalog::AddModelRef(const model_t* m) {
    if (m == nullptr || (m->type != MODEL_STUDIO && m->type != MODEL_MATERIAL_SPRITE)) {
        return 0;
    }
    // The reference is taken on the unit through the name, so it is given back by calling
    // ReleaseModel with the same name.
    return ModelStore::BuildData(m->name);
}

void ModelCatalog::ReleaseModel(const char* name) {
    ModelStore::ReleaseData(name);
}

void ModelCatalog::PurgeModels() {
    ModelStore::PurgeModels();
}
