// The studio renderer's model loading.
#include "modelstore.h"
#include "studiofile.h"

bool StudioRenderLoadModel(studiohdr_t* header, size_t headerSize, const void* meshFile, size_t meshSize,
                           studiohwdata_t* hardware) {
    if (header == nullptr || meshFile == nullptr || hardware == nullptr) {
        return false;
    }
    return studio::ValidateStudioMesh(header, headerSize, meshFile, meshSize);
}

void StudioRenderUnloadModel(studiohwdata_t* hardware) {
    if (hardware != nullptr) {
        *hardware = studiohwdata_t();
    }
}
