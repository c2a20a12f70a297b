// CEngineSprite: the sprite record the model catalog builds for a material model. It keeps the material name it was
// made from.
#pragma once

#include <string>

class CEngineSprite {
public:
    // Makes the sprite from the material of that name. True.
    bool Init(const char* materialName) {
        m_MaterialName = materialName != nullptr ? materialName : "";
        return true;
    }
    const char* GetMaterialName() const { return m_MaterialName.c_str(); }

private:
    std::string m_MaterialName;
};
