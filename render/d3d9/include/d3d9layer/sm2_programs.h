// The project's D3D9-shaped layer: the shader model 2.0 programs built into the library as data.
//
// screenspaceeffect_vs20, Downsample_vs20, Downsample_ps20, BlurFilter_vs20, BlurFilter_ps20 and Bloom_ps20 are the
// project's own programs, written as assembly text (render/d3d9/programs) and assembled when the library is built.
// Each is one combination. Thread-safe (constant data).
#pragma once

#include <cstddef>

#include "d3d9layer/d3d9types.h"

namespace d3d9layer {

struct BuiltInProgram {
    const char* name;
    const DWORD* tokens;  // version token to end token
    UINT bytes;
};

// The program of that name (compared without regard to case), nullptr for another name.
const BuiltInProgram* FindBuiltInProgram(const char* name);
// All of them; *count gets their number.
const BuiltInProgram* BuiltInPrograms(size_t* count);

extern const BuiltInProgram g_BuiltInPrograms[];
extern const size_t g_BuiltInProgramCount;

}  // namespace d3d9layer
