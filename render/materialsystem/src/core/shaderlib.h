// CShaderLibrary: the registry into which every built-in shader object and every precompiled shader program puts
// itself while the renderer library starts; the shader driver reads it when it initialises.
// Registration runs in static initialisation (one thread); everything else on the rendering thread.
#pragma once

#include <cstdint>

#include "engine/utlvector.h"
#include "shaderapi/shaderprogram.h"

class IMaterialShader;

// A precompiled program's record (ShaderProgramRecord, shaderapi/shaderprogram.h) as a built-in program registers it:
// {1, 1, its one combination, 64, 0, name}. The two program lists are the sources the shader driver hands to the shader
// API's LoadShaderDictionary (type 0 vertex, 1 pixel); out of range they answer nullptr.
constexpr int32_t kBuiltInProgramFlags = 64;

// The query face, read by the shader driver.
class IShaderLibrary {
public:
    // Fetches the hardware configuration, the configuration record and the pass helper; false when one is missing.
    virtual bool Connect() = 0;
    virtual void Disconnect() = 0;
    virtual int GetShaderCount() = 0;
    // nullptr out of range.
    virtual IMaterialShader* GetShader(int index) = 0;
    virtual int GetProgramListCount() = 0;
    virtual IShaderProgramSource* GetProgramList(int n) = 0;

protected:
    ~IShaderLibrary() = default;
};

// The registration face.
class IShaderLibraryRegistry {
public:
    virtual void AddShader(IMaterialShader* shader) = 0;
    // list 0 or 1; other numbers are ignored.
    virtual void AddShaderProgram(int list, const ShaderProgramRecord* record) = 0;

protected:
    ~IShaderLibraryRegistry() = default;
};

// Both create the one library object on first use.
IShaderLibraryRegistry* GetShaderLibrary();
IShaderLibrary* GetShaderLibraryObject();
// Deletes the library and its lists (at library unload).
void DestroyShaderLibrary();
