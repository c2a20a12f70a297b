// CEngineSprite: the sprite record the model catalog builds for a material model: the material's texture size and
// frame count and the sprite parameters of the material. It keeps the material name it was made from. One record is
// shared by every sprite of the same model, so its map position and sprite mode are shared too.
#pragma once

#include <string>

#include "mathlib/vector.h"

class IMaterial;

class CEngineSprite {
public:
    // Looks the material up (no reference taken; the model store holds one) and reads its size, frame count and
    // sprite parameters. False, with no material kept, when the material system has no material of that name.
    bool Init(const char* materialName);
    const char* GetMaterialName() const { return m_MaterialName.c_str(); }

    int width = 0;
    int height = 0;
    int frameCount = 0;
    IMaterial* material = nullptr;
    // height / 2, -height / 2, -width / 2, width / 2; set only in sprite modes 0 and 1.
    float up = 0.0f, down = 0.0f, left = 0.0f, right = 0.0f;
    Vector mapPosition{0.0f, 0.0f, 0.0f};
    int originWidth = 0;
    int originHeight = 0;
    int spriteMode = 0;
    int mirrorMode = 0;  // 0 none, 1 horizontal, 2 vertical, 3 both

private:
    std::string m_MaterialName;
};
