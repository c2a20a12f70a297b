// The shader model 2.0 token stream of the project's D3D9-shaped layer: the encoding its assembler writes and its
// translator reads. The version, comment and end tokens, the instruction length field, the dcl opcode, the sampler
// type field, the texcoord register type and the centroid bit are the ones the renderer relies on; every other
// number here is the layer's own.
//
// Stream: version token, then instructions, then 0x0000FFFF.
//   version   0xFFFE0200 vs_2_0, 0xFFFF0200 ps_2_0
//   comment   0xFFFE | (length << 16), then length tokens
//   instruction: opcode in bits 0-15, the count of parameter tokens that follow in bits 24-27
//   parameter: bit 31 set; register number bits 0-10; register type: low three bits in 28-30, high two in 11-12
//     destination: write mask bits 16-19 (x y z w); saturate 0x100000; centroid 0x200000 (on a dcl's register)
//     source: swizzle bits 16-23 (two bits per component, x = 0 .. w = 3); negate bit 24
//   dcl: the instruction, a usage token (bit 31; usage bits 0-4, usage index bits 16-19, sampler type bits 27-30)
//        and the register's destination token
//   def: the instruction, a constant register's destination token and four float tokens
#pragma once

#include <cstdint>

namespace d3d9layer::sm2 {

constexpr uint32_t kVertexVersion = 0xFFFE0200;
constexpr uint32_t kPixelVersion = 0xFFFF0200;
constexpr uint32_t kEnd = 0x0000FFFF;
constexpr uint32_t kComment = 0xFFFE;

enum Opcode : uint32_t {
    OP_NOP = 0,
    OP_MOV = 1,
    OP_ADD = 2,
    OP_SUB = 3,
    OP_MAD = 4,
    OP_MUL = 5,
    OP_RCP = 6,
    OP_RSQ = 7,
    OP_DP3 = 8,
    OP_DP4 = 9,
    OP_MIN = 10,
    OP_MAX = 11,
    OP_SLT = 12,
    OP_SGE = 13,
    OP_LRP = 18,
    OP_FRC = 19,
    OP_M4X4 = 20,
    OP_ABS = 35,
    OP_DCL = 31,
    OP_TEXLD = 66,
    OP_DEF = 81,
    OP_CMP = 88,
};

enum RegisterType : uint32_t {
    REG_TEMP = 0,
    REG_INPUT = 1,      // v#
    REG_CONST = 2,      // c#
    REG_TEXTURE = 3,    // t# (pixel program texture coordinates)
    REG_RASTOUT = 4,    // oPos (0), oFog (1)
    REG_ATTROUT = 5,    // oD#
    REG_TEXCRDOUT = 6,  // oT#
    REG_COLOROUT = 7,   // oC#
    REG_SAMPLER = 10,   // s#
};

enum SamplerType : uint32_t {
    SAMPLER_2D = 2,
    SAMPLER_CUBE = 3,
};

constexpr uint32_t kParameter = 0x80000000u;
constexpr uint32_t kSaturate = 0x100000u;
constexpr uint32_t kCentroid = 0x200000u;
constexpr uint32_t kNegate = 0x1000000u;
constexpr uint32_t kIdentitySwizzle = 0xE4;  // x y z w

constexpr uint32_t Instruction(uint32_t opcode, uint32_t parameters) {
    return opcode | (parameters << 24);
}
constexpr uint32_t Register(RegisterType type, uint32_t number) {
    return kParameter | ((uint32_t(type) & 7) << 28) | ((uint32_t(type) >> 3) << 11) | (number & 0x7FF);
}
constexpr RegisterType TypeOf(uint32_t token) {
    return RegisterType(((token >> 28) & 7) | (((token >> 11) & 3) << 3));
}
constexpr uint32_t NumberOf(uint32_t token) {
    return token & 0x7FF;
}

}  // namespace d3d9layer::sm2
