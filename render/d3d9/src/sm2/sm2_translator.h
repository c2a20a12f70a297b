// Shader model 2.0 token streams to GLSL 4.50 for the drawing backend.
//
// Vertex programs read v# by their dcl usage (attribute locations of the fixed-function pipeline), c# from the
// uniform array "vc", write oPos (then the y flip and half-pixel shift), oD0/oD1, oT0-7 and oFog into the varyings the
// fixed-function pixel stage reads too, so either half may be a program and the other fixed function. Pixel programs
// read v0/v1 and t0-7 from those varyings (centroid where the dcl says so), c# from "pc", s# from "uTex#", and write
// oC0.
#pragma once

#include <cstdint>
#include <string>

namespace d3d9layer::sm2 {

struct CTranslation {
    bool vertex = false;
    std::string glsl;
    uint32_t samplerTypes[16] = {};  // SAMPLER_2D / SAMPLER_CUBE per declared sampler, 0 when none
};

// Translates count tokens (version through end token). False with a message for anything outside the subset:
// an unknown opcode or register, lengths running past the end, registers beyond the limits, a missing end token.
bool Translate(const uint32_t* tokens, size_t count, CTranslation& out, std::string* error);

}  // namespace d3d9layer::sm2
