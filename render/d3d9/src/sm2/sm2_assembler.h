// The project's small shader model 2.0 assembler: program text to a token stream (sm2_tokens.h).
//
// Text: "vs_2_0" or "ps_2_0" first, then one instruction a line; "//" and ";" start comments. Instructions:
// mov add sub mad mul rcp rsq dp3 dp4 min max slt sge lrp frc m4x4 abs cmp texld, each with "_sat" allowed;
// dcl_position|normal|color|texcoord|blendweight[N] vN (vertex), dcl tN / dcl vN / dcl_centroid tN (pixel),
// dcl_2d sN / dcl_cube sN; def cN, a, b, c, d. Registers r# v# c# t# s# oPos oFog oD# oT# oC#, destinations with a
// write mask (.xy), sources with a swizzle (.xxyy, or one component replicated) and an optional '-'.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace d3d9layer::sm2 {

// Assembles text into tokens (version to end token). False with "line N: what" in *error.
bool Assemble(std::string_view text, std::vector<uint32_t>& tokens, std::string* error);

}  // namespace d3d9layer::sm2
