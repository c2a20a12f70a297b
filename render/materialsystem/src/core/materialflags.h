// The named bits of a material's "$flags" (bit n = 1 << n) and the "$flags2" bits the material tests, with the
// indices of the standard shader parameters every shader shares.
#pragma once

enum MaterialVarFlags : int {
    MATERIAL_VAR_DEBUG = 1 << 0,
    MATERIAL_VAR_NO_FULLBRIGHT = 1 << 1,
    MATERIAL_VAR_NO_DRAW = 1 << 2,
    MATERIAL_VAR_USE_IN_FILLRATE_MODE = 1 << 3,
    MATERIAL_VAR_VERTEXCOLOR = 1 << 4,
    MATERIAL_VAR_VERTEXALPHA = 1 << 5,
    MATERIAL_VAR_SELFILLUM = 1 << 6,
    MATERIAL_VAR_ADDITIVE = 1 << 7,
    MATERIAL_VAR_ALPHATEST = 1 << 8,
    MATERIAL_VAR_MULTIPASS = 1 << 9,
    MATERIAL_VAR_ZNEARER = 1 << 10,
    MATERIAL_VAR_MODEL = 1 << 11,
    MATERIAL_VAR_FLAT = 1 << 12,
    MATERIAL_VAR_NOCULL = 1 << 13,
    MATERIAL_VAR_NOFOG = 1 << 14,
    MATERIAL_VAR_IGNOREZ = 1 << 15,
    MATERIAL_VAR_DECAL = 1 << 16,
    MATERIAL_VAR_ENVMAPSPHERE = 1 << 17,
    MATERIAL_VAR_NOALPHAMOD = 1 << 18,
    MATERIAL_VAR_ENVMAPCAMERASPACE = 1 << 19,
    MATERIAL_VAR_NOOVERBRIGHT = 1 << 20,
    MATERIAL_VAR_BASEALPHAENVMAPMASK = 1 << 21,
    MATERIAL_VAR_TRANSLUCENT = 1 << 22,
    MATERIAL_VAR_NORMALMAPALPHAENVMAPMASK = 1 << 23,
    MATERIAL_VAR_SOFTWARESKIN = 1 << 24,
    MATERIAL_VAR_OPAQUETEXTURE = 1 << 25,
    MATERIAL_VAR_ENVMAPMODE = 1 << 26,
};

constexpr int kMaterialFlagCount = 27;

// The names of the "$flags" bits, bit n at index n.
extern const char* const g_MaterialFlagNames[kMaterialFlagCount];

enum MaterialVarFlags2 : int {
    MATERIAL_VAR2_NO_DETAIL_OR_BUMP = 0x1,  // set by shaders whose material has neither a detail nor a bump map
    MATERIAL_VAR2_USES_VERTEX_LIGHTING = 0x2,
    MATERIAL_VAR2_PROPERTY_0 = 0x4,
    MATERIAL_VAR2_BUMPED = 0x8,
    MATERIAL_VAR2_DIFFUSE_BUMPED_MODEL = 0x10,  // a model drawn with a diffuse bump map
    MATERIAL_VAR2_ENV_CUBEMAP = 0x20,
    MATERIAL_VAR2_BIT6 = 0x40,
    MATERIAL_VAR2_BIT7 = 0x80,
    MATERIAL_VAR2_BIT8 = 0x100,
};

// The standard parameters, in every shader's parameter order.
enum StandardShaderParam : int {
    FLAGS = 0,
    FLAGS_DEFINED = 1,
    FLAGS2 = 2,
    FLAGS_DEFINED2 = 3,
    COLOR = 4,
    ALPHA = 5,
    BASETEXTURE = 6,
    FRAME = 7,
    BASETEXTURETRANSFORM = 8,
    NUM_STANDARD_SHADER_PARAMS = 9,
};
