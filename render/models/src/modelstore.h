// The model store, the model catalog and the model resource unit. Every model that an entity or a sprite shows is a
// model_t record held by a StudioModelUnit of the game's resource manager (the one the studio engine was given): a
// studio model (the ".mod"/".mdl" file image with its mesh file) or a material sprite (a model made from one
// material). The model store loads and frees a model's data; the catalog is what the entities and sprites ask.
//
// Not thread-safe: used from the rendering thread.
#pragma once

#include <cstdint>

#include "engine/resourceunit.h"
#include "mathlib/vector.h"
#include "studiorender.h"

class CEngineSprite;

enum ModelType {
    MODEL_MATERIAL_SPRITE = 2,
    MODEL_STUDIO = 3,
};

// One loaded model. The record lives as long as its unit (a purge frees only its data, so pointers to it stay valid;
// load flags then read 0 until it is loaded again).
struct model_t {
    char name[64] = {};
    char pathID[64] = {};
    int loadFlags = 0;  // bit 0: the data is loaded
    int type = 0;
    int flags = 0;  // four flag bits the catalog reports; nothing sets them
    Vector mins{0, 0, 0};
    Vector maxs{0, 0, 0};
    float radius = 0.0f;
    studiohdr_t* studioData = nullptr;  // the whole model file (a buffer of LoadFileToBuffer)
    // Studio model: the studio renderer's data. Material sprite: the frame count and the sprite.
    studiohwdata_t hardwareData;
    int spriteFrames = 0;
    CEngineSprite* sprite = nullptr;
    uint8_t hardwareDataValid = 0;  // the studio renderer accepted the mesh file
    uint32_t studioSize = 0;        // bytes of the model file image
};

// The resource unit of a model name.
class StudioModelUnit : public ResourceUnit {
    DECLARE_CLASS_RECORD(StudioModelUnit)

public:
    ~StudioModelUnit() override;
    // Unloads the model's data (the record itself stays until the unit goes).
    void Release() override;
    // Interns the name and path identifier; length 0. 1, or 0 for a null name.
    int Build(_ResourceUnit_Info* info) override;
    // Makes the record on first use and loads the model: ".mdl" names are studio models, ".vmt" names material
    // sprites, anything else fails, as do names of 64 characters or more. 1 on success.
    int Load() override;

    model_t* GetModel() const { return m_pModel; }

private:
    model_t* m_pModel = nullptr;
};

// The unit creator registered under the studio model type number.
ResourceUnit* CreateStudioModelUnit(const char* name, const char* pathID);

// The material name of a material sprite's model name: with ".vmt" (any case) and a '/' in it, a leading
// "materials/" or "materials\" (any case) is dropped; the extension is stripped. out holds outLen bytes.
void NormalizeSpriteMaterialName(const char* modelName, char* out, int outLen);

// ---- The model store. Without a resource manager (before SetResourceMgr or after ReleaseResourceMgr) GetData gives
// null, BuildData 0, and ReleaseData and PurgeModels do nothing.
namespace ModelStore {
// The model's data, loading it on first use: the file image of a studio model (*size = its bytes), the sprite of a
// material sprite (*size = 0); null for null, another type or a failed load.
void* GetModelData(model_t* m, int* size);
// The unit of name created (and loaded) when it does not exist, with one more reference; 1 on success.
int BuildData(const char* name);
// The model of name, loaded on demand; null when it cannot be made.
model_t* GetData(const char* name);
// One reference less.
void ReleaseData(const char* name);
// Frees the model's data; load flags 0.
void UnloadModel(model_t* m);
// Releases the data of every model unit.
void PurgeModels();
}  // namespace ModelStore

// ---- The model catalog.
namespace ModelCatalog {
model_t* GetModel(const char* name);
const char* GetModelName(const model_t* m);  // "?" for null
void GetModelBounds(const model_t* m, Vector& mins, Vector& maxs);
// The bounding box of sequence (sequence 0 when out of range); zero for anything but a loaded studio model.
void GetModelRenderBounds(model_t* m, int sequence, Vector& mins, Vector& maxs);
// Material sprite: its frame count; studio model: the product of the model counts of its body parts (at least 1);
// otherwise 1.
int GetModelFrameCount(model_t* m);
int GetModelType(const model_t* m);  // -1 for null
studiohdr_t* GetStudioHeader(model_t* m);
bool IsFlag1(const model_t* m);
bool IsFlag2(const model_t* m);
bool IsFlag4(const model_t* m);
bool IsFlag8(const model_t* m);
// The trailing block of a studio model's header when its count is not 0, else null.
const void* GetHeaderBlock(model_t* m);
float GetModelRadius(const model_t* m);
// One more reference for a studio model or material sprite (1), else 0.
int AddModelRef(const model_t* m);
void ReleaseModel(const char* name);
void PurgeModels();
}  // namespace ModelCatalog

// The studio renderer's model loading (see studiorender.cpp).
bool StudioRenderLoadModel(studiohdr_t* header, size_t headerSize, const void* meshFile, size_t meshSize,
                           studiohwdata_t* hardware);
void StudioRenderUnloadModel(studiohwdata_t* hardware);
