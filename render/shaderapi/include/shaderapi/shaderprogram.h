// The compiled shader programs of a shader library, as the shader API's program manager reads them: a record per
// program (its combinations' token streams) and the source object through which a library hands its two lists
// (vertex programs, pixel programs) to IShaderAPI::LoadShaderDictionary.
//
// The shader library owns the records and their token streams for the life of the library; the shader API keeps
// pointers to them. Not thread-safe: the renderer's one thread only.
#pragma once

#include <cstdint>

// One combination of a program: its token stream (32-bit tokens, beginning with the version token) and its size.
struct ShaderProgramCombo {
    const uint32_t* tokens;
    int32_t byteSize;
};

// Flag bits of ShaderProgramRecord::flags.
enum : int32_t {
    SHADER_PROGRAM_USES_LIGHT_COMBOS = 0x2,  // vertex combo = light combination + 22 × bone count
    SHADER_PROGRAM_FOG_DOUBLED = 0x4,        // vertex combo doubled, + 1 for vertex fog
};

struct ShaderProgramRecord {
    int32_t comboCount;
    int32_t combosPerRequest;  // pixel programs: combinations made per CreatePixelShader request (1)
    const ShaderProgramCombo* combos;
    int32_t flags;
    int32_t centroidMask;  // pixel programs: bit i asks for centroid sampling of texture coordinate register i
    const char* name;
};

// A list of programs of one type.
class IShaderProgramSource {
public:
    // 0 vertex programs, 1 pixel programs.
    virtual int GetType() = 0;
    virtual int GetCount() = 0;
    // index in [0, GetCount()); never null.
    virtual const ShaderProgramRecord* GetRecord(int index) = 0;

protected:
    ~IShaderProgramSource() = default;
};
