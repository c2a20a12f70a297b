// The project's D3D9-shaped layer: plain types, enumerations, constants and records.
//
// This header is the project's own. The names are the ones the renderer's shader API uses; where the renderer depends
// on a value (render-state numbers, format codes, cap bits, result codes, flag words) the value is the one it relies
// on, and every other value is the layer's own choice. Nothing here is meant to be binary compatible with any other
// implementation of these names. Matrices are row-major with row vectors (translation in row 3).
#pragma once

#include <cstdint>

// ---- Basic types.
using HRESULT = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using UINT = uint32_t;
using INT = int32_t;
using BOOL = int32_t;
using BYTE = uint8_t;
using WORD = uint16_t;
using FLOAT = float;
using D3DCOLOR = uint32_t;  // 0xAARRGGBB; bytes B, G, R, A in memory

#ifndef TRUE
// The guards leave an earlier definition of the macro in place, so a platform header that also
// defines it can be included first.
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// These are edge positions, not a position and a size. They are signed, so a rectangle may begin
// left of or above the origin.
struct RECT {
    int32_t left, top, right, bottom;
};

// The members add up to 4 + 2 + 2 + 8 = 16 bytes with no padding, so two values can be compared
// byte by byte.
struct GUID {
    uint32_t Data1;
    uint16_t Data2, Data3;
    uint8_t Data4[8];
};

// A 64-bit number in two halves. To join them, widen HighPart to 64 bits, shift it left by 32 and
// OR in LowPart, which is unsigned so that its top bit cannot sign-extend over the high half.
struct LARGE_INTEGER {
    uint32_t LowPart;
    int32_t HighPart;
};

// A window of the layer (see d3d9layer_control.h): a client size and the image that Present writes.
struct LayerWindow;
using HWND = LayerWindow*;

// Each channel is cut to its low 8 bits, so a large argument cannot spill into its neighbour, but
// it wraps instead of saturating: 256 becomes 0. For example (255, 128, 64, 32) gives 0xFF804020.
constexpr D3DCOLOR D3DCOLOR_ARGB(uint32_t a, uint32_t r, uint32_t g, uint32_t b) {
    return ((a & 0xFF) << 24) | ((r & 0xFF) << 16) | ((g & 0xFF) << 8) | (b & 0xFF);
}

// ---- Results.
constexpr HRESULT MakeResult(uint32_t code) {
    // The cast turns a code with its top bit set into a negative number, which is what SUCCEEDED
    // and FAILED test: 0x80004005 becomes -2147467259.
    return static_cast<HRESULT>(code);
}
constexpr HRESULT S_OK = 0;
// Positive, so it counts as a success. Code that must tell it from S_OK has to compare with it
// explicitly.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_OUTOFMEMORY = MakeResult(0x8007000Eu);
constexpr HRESULT E_FAIL = MakeResult(0x80004005u);
constexpr HRESULT D3DERR_OUTOFVIDEOMEMORY = MakeResult(0x8876017Cu);
constexpr HRESULT D3DERR_DEVICELOST = MakeResult(0x88760868u);
constexpr HRESULT D3DERR_DEVICENOTRESET = MakeResult(0x88760869u);
constexpr HRESULT D3DERR_NOTAVAILABLE = MakeResult(0x8876086Au);
constexpr HRESULT D3DERR_INVALIDCALL = MakeResult(0x8876F001u);  // the layer's own value
constexpr bool SUCCEEDED(HRESULT hr) {
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}

constexpr UINT D3D_SDK_VERSION = 32;
constexpr UINT D3DADAPTER_DEFAULT = 0;
constexpr DWORD D3DENUM_WHQL_LEVEL = 0x2;

// ---- Formats.
constexpr DWORD MakeFourCC(char a, char b, char c, char d) {
    // Going through uint8_t first keeps a negative char from sign-extending over the other bytes.
    // The first letter lands in the lowest byte, so 'D', 'X', 'T', '1' gives 0x31545844, which
    // reads "DXT1" in little-endian memory.
    return DWORD(uint8_t(a)) | (DWORD(uint8_t(b)) << 8) | (DWORD(uint8_t(c)) << 16) | (DWORD(uint8_t(d)) << 24);
}

// The fixed 32-bit underlying type leaves room for the four-character codes at the end. Those are
// far larger than the numbered formats, so a format value cannot serve directly as an index into a
// small table.
enum D3DFORMAT : uint32_t {
    D3DFMT_UNKNOWN = 0,
    D3DFMT_R8G8B8 = 20,
    D3DFMT_A8R8G8B8 = 21,
    D3DFMT_X8R8G8B8 = 22,
    D3DFMT_R5G6B5 = 23,
    D3DFMT_X1R5G5B5 = 24,
    D3DFMT_A1R5G5B5 = 25,
    D3DFMT_A4R4G4B4 = 26,
    D3DFMT_A8 = 28,
    // Channels are named from the highest bits down, so here red comes first in little-endian
    // memory, whereas D3DFMT_A8R8G8B8 has blue first, as D3DCOLOR does.
    D3DFMT_A16B16G16R16 = 36,
    D3DFMT_P8 = 41,
    D3DFMT_L8 = 50,
    D3DFMT_A8L8 = 51,
    D3DFMT_V8U8 = 60,
    D3DFMT_Q8W8V8U8 = 63,
    D3DFMT_D32 = 71,
    D3DFMT_D24S8 = 75,
    D3DFMT_D24X8 = 77,
    D3DFMT_D16 = 80,
    D3DFMT_INDEX16 = 101,
    D3DFMT_INDEX32 = 102,
    D3DFMT_A16B16G16R16F = 113,
    // The DXT formats store blocks of 4 × 4 texels, 8 bytes each for DXT1 and 16 for DXT3 and
    // DXT5, so sizes are counted in blocks: a 64 × 64 DXT1 image takes 16 × 16 × 8 = 2048 bytes.
    D3DFMT_DXT1 = MakeFourCC('D', 'X', 'T', '1'),
    D3DFMT_DXT3 = MakeFourCC('D', 'X', 'T', '3'),
    D3DFMT_DXT5 = MakeFourCC('D', 'X', 'T', '5'),
};

enum D3DDEVTYPE : uint32_t {
    D3DDEVTYPE_HAL = 1,
    D3DDEVTYPE_REF = 2,
};

enum D3DRESOURCETYPE : uint32_t {
    D3DRTYPE_SURFACE = 1,
    D3DRTYPE_TEXTURE = 3,
    D3DRTYPE_CUBETEXTURE = 5,
    D3DRTYPE_VERTEXBUFFER = 6,
    D3DRTYPE_INDEXBUFFER = 7,
};

enum D3DPOOL : uint32_t {
    D3DPOOL_DEFAULT = 0,
    D3DPOOL_MANAGED = 1,
    D3DPOOL_SYSTEMMEM = 2,
    D3DPOOL_SCRATCH = 3,
};

// Usage bits.
constexpr DWORD D3DUSAGE_RENDERTARGET = 0x1;
constexpr DWORD D3DUSAGE_DEPTHSTENCIL = 0x2;
constexpr DWORD D3DUSAGE_WRITEONLY = 0x8;
constexpr DWORD D3DUSAGE_DYNAMIC = 0x200;
constexpr DWORD D3DUSAGE_AUTOGENMIPMAP = 0x400;
// In Direct3D 9 the QUERY bits ask a question in a format check; they do not describe how a
// resource is created.
constexpr DWORD D3DUSAGE_QUERY_SRGBREAD = 0x10000;
constexpr DWORD D3DUSAGE_QUERY_SRGBWRITE = 0x40000;

// Lock bits.
constexpr DWORD D3DLOCK_READONLY = 0x10;
constexpr DWORD D3DLOCK_NOSYSLOCK = 0x800;
// In Direct3D 9 this is the caller's promise not to touch data that earlier draws may still read,
// while D3DLOCK_DISCARD gives up the whole old content. Breaking the promise can corrupt draws
// already issued.
constexpr DWORD D3DLOCK_NOOVERWRITE = 0x1000;
constexpr DWORD D3DLOCK_DISCARD = 0x2000;

// From 2 upwards the value equals the sample count. D3DMULTISAMPLE_NONMASKABLE is the exception:
// its 1 does not mean one sample, so the value cannot be used as a count without checking for it.
enum D3DMULTISAMPLE_TYPE : uint32_t {
    D3DMULTISAMPLE_NONE = 0,
    D3DMULTISAMPLE_NONMASKABLE = 1,
    D3DMULTISAMPLE_2_SAMPLES = 2,
    D3DMULTISAMPLE_4_SAMPLES = 4,
    D3DMULTISAMPLE_8_SAMPLES = 8,
    D3DMULTISAMPLE_16_SAMPLES = 16,
};

enum D3DSWAPEFFECT : uint32_t {
    D3DSWAPEFFECT_DISCARD = 1,
    D3DSWAPEFFECT_FLIP = 2,
    D3DSWAPEFFECT_COPY = 3,
};

constexpr DWORD D3DPRESENTFLAG_LOCKABLE_BACKBUFFER = 0x1;
constexpr UINT D3DPRESENT_INTERVAL_DEFAULT = 0;
constexpr UINT D3DPRESENT_INTERVAL_ONE = 1;
constexpr UINT D3DPRESENT_INTERVAL_IMMEDIATE = 0x80000000u;

// CreateDevice behaviour flags.
constexpr DWORD D3DCREATE_FPU_PRESERVE = 0x2;
constexpr DWORD D3DCREATE_MULTITHREADED = 0x4;
constexpr DWORD D3DCREATE_PUREDEVICE = 0x10;
constexpr DWORD D3DCREATE_SOFTWARE_VERTEXPROCESSING = 0x20;
constexpr DWORD D3DCREATE_HARDWARE_VERTEXPROCESSING = 0x40;
constexpr DWORD D3DCREATE_MIXED_VERTEXPROCESSING = 0x80;

// Clear flags.
constexpr DWORD D3DCLEAR_TARGET = 0x1;
constexpr DWORD D3DCLEAR_ZBUFFER = 0x2;
constexpr DWORD D3DCLEAR_STENCIL = 0x4;

// ---- Capability bits (D3DCAPS9).
constexpr DWORD D3DCAPS2_DYNAMICTEXTURES = 0x20000000;
constexpr DWORD D3DCAPS2_CANCALIBRATEGAMMA = 0x100000;
constexpr DWORD D3DCAPS3_ALPHA_FULLSCREEN_FLIP_OR_DISCARD = 0x20;
constexpr DWORD D3DDEVCAPS_HWTRANSFORMANDLIGHT = 0x10000;
constexpr DWORD D3DDEVCAPS_PUREDEVICE = 0x100000;
constexpr DWORD D3DPMISCCAPS_SEPARATEALPHABLEND = 0x20000;
constexpr DWORD D3DPRASTERCAPS_SLOPESCALEDEPTHBIAS = 0x2000000;
constexpr DWORD D3DPRASTERCAPS_DEPTHBIAS = 0x4000000;
constexpr DWORD D3DPTFILTERCAPS_MINFANISOTROPIC = 0x400;
constexpr DWORD D3DTEXOPCAPS_MODULATE2X = 0x10;
constexpr DWORD D3DTEXOPCAPS_ADD = 0x40;
constexpr DWORD D3DPTEXTURECAPS_POW2 = 0x2;  // the layer's own value: textures must be powers of two
constexpr DWORD D3DPTEXTURECAPS_NONPOW2CONDITIONAL = 0x100;
constexpr DWORD D3DPTEXTURECAPS_CUBEMAP = 0x800;
constexpr DWORD D3DPTEXTURECAPS_MIPCUBEMAP = 0x10000;
constexpr DWORD D3DPTEXTURECAPS_NOPROJECTEDBUMPENV = 0x200000;
constexpr DWORD D3DVTXPCAPS_TEXGEN_SPHEREMAP = 0x100;

// The major version sits in bits 8 to 15 and the minor in bits 0 to 7, so (2, 0) gives 0xFFFE0200.
// The arguments are not masked and must stay below 256. Two vertex versions can be ordered with a
// plain comparison.
constexpr DWORD D3DVS_VERSION(DWORD major, DWORD minor) {
    return 0xFFFE0000u | (major << 8) | minor;
}
// Same layout with a different high word: (2, 0) gives 0xFFFF0200. Because of that word every
// pixel version compares greater than every vertex version, so compare versions only within one
// kind.
constexpr DWORD D3DPS_VERSION(DWORD major, DWORD minor) {
    return 0xFFFF0000u | (major << 8) | minor;
}

// ---- Render states. Values 0 to 209; the numbers the renderer relies on are fixed, the rest are the layer's own
// and keep the order in which the renderer's defaults list names them.
enum D3DRENDERSTATETYPE : uint32_t {
    D3DRS_ZENABLE = 1,
    D3DRS_FILLMODE = 2,
    D3DRS_SHADEMODE = 9,
    D3DRS_ZWRITEENABLE = 10,
    D3DRS_ALPHATESTENABLE = 11,
    D3DRS_LASTPIXEL = 12,
    D3DRS_SRCBLEND = 13,
    D3DRS_DESTBLEND = 14,
    D3DRS_CULLMODE = 22,
    D3DRS_ZFUNC = 23,
    D3DRS_ALPHAREF = 24,
    D3DRS_ALPHAFUNC = 25,
    D3DRS_DITHERENABLE = 26,
    D3DRS_ALPHABLENDENABLE = 27,
    D3DRS_FOGENABLE = 28,
    D3DRS_SPECULARENABLE = 30,
    D3DRS_FOGCOLOR = 34,
    D3DRS_FOGTABLEMODE = 35,
    // Render-state words are 32-bit integers, and Direct3D 9 passes fractional states such as the
    // fog range, point sizes and depth biases as the bit pattern of a float: 1.0f is sent as
    // 0x3F800000, not as 1.
    D3DRS_FOGSTART = 36,
    D3DRS_FOGEND = 37,
    D3DRS_FOGDENSITY = 40,
    D3DRS_RANGEFOGENABLE = 41,
    D3DRS_STENCILENABLE = 44,
    D3DRS_STENCILFAIL = 45,
    D3DRS_STENCILZFAIL = 46,
    D3DRS_STENCILPASS = 47,
    D3DRS_STENCILFUNC = 48,
    D3DRS_STENCILREF = 49,
    D3DRS_STENCILMASK = 50,
    D3DRS_STENCILWRITEMASK = 51,
    D3DRS_TEXTUREFACTOR = 60,
    // WRAP0 to WRAP7 are consecutive, so set i is D3DRS_WRAP0 + i, but only up to 7; the numbering
    // resumes elsewhere at D3DRS_WRAP8.
    D3DRS_WRAP0 = 100,
    D3DRS_WRAP1 = 101,
    D3DRS_WRAP2 = 102,
    D3DRS_WRAP3 = 103,
    D3DRS_WRAP4 = 104,
    D3DRS_WRAP5 = 105,
    D3DRS_WRAP6 = 106,
    D3DRS_WRAP7 = 107,
    D3DRS_CLIPPING = 120,
    D3DRS_LIGHTING = 121,
    D3DRS_AMBIENT = 139,
    D3DRS_FOGVERTEXMODE = 140,
    D3DRS_COLORVERTEX = 141,
    D3DRS_LOCALVIEWER = 142,
    D3DRS_NORMALIZENORMALS = 143,
    D3DRS_DIFFUSEMATERIALSOURCE = 144,
    D3DRS_SPECULARMATERIALSOURCE = 145,
    D3DRS_AMBIENTMATERIALSOURCE = 146,
    D3DRS_EMISSIVEMATERIALSOURCE = 147,
    D3DRS_VERTEXBLEND = 151,
    D3DRS_CLIPPLANEENABLE = 152,
    D3DRS_POINTSIZE = 154,
    D3DRS_POINTSIZE_MIN = 155,
    D3DRS_POINTSPRITEENABLE = 156,
    D3DRS_POINTSCALEENABLE = 157,
    D3DRS_POINTSCALE_A = 158,
    D3DRS_POINTSCALE_B = 159,
    D3DRS_POINTSCALE_C = 160,
    D3DRS_MULTISAMPLEANTIALIAS = 161,
    D3DRS_MULTISAMPLEMASK = 162,
    D3DRS_PATCHEDGESTYLE = 163,
    D3DRS_DEBUGMONITORTOKEN = 164,
    D3DRS_POINTSIZE_MAX = 165,
    D3DRS_INDEXEDVERTEXBLENDENABLE = 166,
    D3DRS_COLORWRITEENABLE = 167,
    D3DRS_TWEENFACTOR = 168,
    D3DRS_BLENDOP = 169,
    D3DRS_POSITIONDEGREE = 170,
    D3DRS_NORMALDEGREE = 171,
    D3DRS_SCISSORTESTENABLE = 172,
    D3DRS_SLOPESCALEDEPTHBIAS = 175,
    D3DRS_ANTIALIASEDLINEENABLE = 176,
    D3DRS_MINTESSELLATIONLEVEL = 177,
    D3DRS_MAXTESSELLATIONLEVEL = 178,
    D3DRS_ADAPTIVETESS_X = 179,
    D3DRS_ADAPTIVETESS_Y = 180,
    D3DRS_ADAPTIVETESS_Z = 181,
    D3DRS_ADAPTIVETESS_W = 182,
    D3DRS_ENABLEADAPTIVETESSELLATION = 183,
    D3DRS_TWOSIDEDSTENCILMODE = 184,
    D3DRS_CCW_STENCILFAIL = 185,
    D3DRS_CCW_STENCILZFAIL = 186,
    D3DRS_CCW_STENCILPASS = 187,
    D3DRS_CCW_STENCILFUNC = 188,
    // The masks for targets 1 to 3 are not next to D3DRS_COLORWRITEENABLE, which is 167. For
    // target i from 1 to 3 the state is 188 + i.
    D3DRS_COLORWRITEENABLE1 = 189,
    D3DRS_COLORWRITEENABLE2 = 190,
    D3DRS_COLORWRITEENABLE3 = 191,
    D3DRS_BLENDFACTOR = 192,
    D3DRS_SRGBWRITEENABLE = 193,
    D3DRS_DEPTHBIAS = 195,
    // Second run of the wrap states: for i from 8 to 15 the state is 196 + (i - 8), so set 9 is
    // 197. Adding 9 to D3DRS_WRAP0 would give 109, which names no state.
    D3DRS_WRAP8 = 196,
    D3DRS_WRAP9 = 197,
    D3DRS_WRAP10 = 198,
    D3DRS_WRAP11 = 199,
    D3DRS_WRAP12 = 200,
    D3DRS_WRAP13 = 201,
    D3DRS_WRAP14 = 202,
    D3DRS_WRAP15 = 203,
    D3DRS_SEPARATEALPHABLENDENABLE = 204,
    D3DRS_SRCBLENDALPHA = 205,
    D3DRS_DESTBLENDALPHA = 206,
    D3DRS_BLENDOPALPHA = 207,
};
// One past the last word, so it suits both an array size and a check of the form state <
// D3DRS_MAX. The highest named state is 207; words 208 and 209 are in range without a name.
constexpr uint32_t D3DRS_MAX = 210;  // render-state words 0..209

enum D3DZBUFFERTYPE : uint32_t { D3DZB_FALSE = 0, D3DZB_TRUE = 1 };
enum D3DFILLMODE : uint32_t { D3DFILL_POINT = 1, D3DFILL_WIREFRAME = 2, D3DFILL_SOLID = 3 };
enum D3DSHADEMODE : uint32_t { D3DSHADE_FLAT = 1, D3DSHADE_GOURAUD = 2 };
enum D3DCULL : uint32_t { D3DCULL_NONE = 1, D3DCULL_CW = 2, D3DCULL_CCW = 3 };
// The value minus 1 is a three-bit mask of accepted outcomes: 1 for less, 2 for equal, 4 for
// greater. LESSEQUAL is 4, and 4 - 1 = 3 = less or equal; NOTEQUAL is 6, and 5 = less or greater.
// Renumbering would break this pattern, and 0 is not a valid function.
enum D3DCMPFUNC : uint32_t {
    D3DCMP_NEVER = 1,
    D3DCMP_LESS = 2,
    D3DCMP_EQUAL = 3,
    D3DCMP_LESSEQUAL = 4,
    D3DCMP_GREATER = 5,
    D3DCMP_NOTEQUAL = 6,
    D3DCMP_GREATEREQUAL = 7,
    D3DCMP_ALWAYS = 8,
};
// From SRCCOLOR to INVDESTCOLOR each factor is followed by its inverse, an odd value and then the
// even one after it. ZERO, ONE and SRCALPHASAT need separate handling.
enum D3DBLEND : uint32_t {
    D3DBLEND_ZERO = 1,
    D3DBLEND_ONE = 2,
    D3DBLEND_SRCCOLOR = 3,
    D3DBLEND_INVSRCCOLOR = 4,
    D3DBLEND_SRCALPHA = 5,
    D3DBLEND_INVSRCALPHA = 6,
    D3DBLEND_DESTALPHA = 7,
    D3DBLEND_INVDESTALPHA = 8,
    D3DBLEND_DESTCOLOR = 9,
    D3DBLEND_INVDESTCOLOR = 10,
    D3DBLEND_SRCALPHASAT = 11,
};
// In Direct3D 9 SUBTRACT is source minus destination and REVSUBTRACT is destination minus source;
// MIN and MAX ignore the blend factors.
enum D3DBLENDOP : uint32_t {
    D3DBLENDOP_ADD = 1,
    D3DBLENDOP_SUBTRACT = 2,
    D3DBLENDOP_REVSUBTRACT = 3,
    D3DBLENDOP_MIN = 4,
    D3DBLENDOP_MAX = 5,
};
enum D3DSTENCILOP : uint32_t { D3DSTENCILOP_KEEP = 1, D3DSTENCILOP_ZERO = 2, D3DSTENCILOP_REPLACE = 3 };
enum D3DFOGMODE : uint32_t { D3DFOG_NONE = 0, D3DFOG_EXP = 1, D3DFOG_EXP2 = 2, D3DFOG_LINEAR = 3 };
enum D3DMATERIALCOLORSOURCE : uint32_t { D3DMCS_MATERIAL = 0, D3DMCS_COLOR1 = 1, D3DMCS_COLOR2 = 2 };
// The value is the number of weights stored per vertex. Direct3D 9 blends one matrix more and
// derives the last weight as 1 minus the sum: with two weights of 0.5 and 0.3 the third matrix
// gets 0.2.
enum D3DVERTEXBLENDFLAGS : uint32_t {
    D3DVBF_DISABLE = 0,
    D3DVBF_1WEIGHTS = 1,
    D3DVBF_2WEIGHTS = 2,
    D3DVBF_3WEIGHTS = 3,
};
// COLORWRITEENABLE bits.
constexpr DWORD D3DCOLORWRITEENABLE_RED = 0x1;
// Bits run red, green, blue, alpha from the lowest, unlike the channel order in D3DCOLOR. All four
// together are 0xF.
constexpr DWORD D3DCOLORWRITEENABLE_GREEN = 0x2;
constexpr DWORD D3DCOLORWRITEENABLE_BLUE = 0x4;
constexpr DWORD D3DCOLORWRITEENABLE_ALPHA = 0x8;

// ---- Texture stages (8 stages).
enum D3DTEXTURESTAGESTATETYPE : uint32_t {
    D3DTSS_COLOROP = 1,
    D3DTSS_COLORARG1 = 2,
    D3DTSS_COLORARG2 = 3,
    D3DTSS_ALPHAOP = 4,
    D3DTSS_ALPHAARG1 = 5,
    D3DTSS_ALPHAARG2 = 6,
    D3DTSS_BUMPENVMAT00 = 7,
    D3DTSS_BUMPENVMAT01 = 8,
    D3DTSS_BUMPENVMAT10 = 9,
    D3DTSS_BUMPENVMAT11 = 10,
    D3DTSS_TEXCOORDINDEX = 11,
    D3DTSS_BUMPENVLSCALE = 12,
    D3DTSS_BUMPENVLOFFSET = 13,
    D3DTSS_TEXTURETRANSFORMFLAGS = 14,
    D3DTSS_COLORARG0 = 15,
    D3DTSS_ALPHAARG0 = 16,
    D3DTSS_RESULTARG = 17,
    D3DTSS_CONSTANT = 18,
};
// One past D3DTSS_CONSTANT, so an array of this size can be indexed by the state value itself;
// entry 0 then has no state. It must grow if a higher state is added.
constexpr uint32_t D3DTSS_MAX = 19;
constexpr uint32_t D3D_MAX_TEXTURE_STAGES = 8;

enum D3DTEXTUREOP : uint32_t {
    D3DTOP_DISABLE = 1,
    D3DTOP_SELECTARG1 = 2,
    D3DTOP_SELECTARG2 = 3,
    D3DTOP_MODULATE = 4,
    D3DTOP_MODULATE2X = 5,
    D3DTOP_MODULATE4X = 6,
    D3DTOP_ADD = 7,
    D3DTOP_ADDSIGNED = 8,
    D3DTOP_ADDSIGNED2X = 9,
    D3DTOP_SUBTRACT = 10,
    D3DTOP_BLENDDIFFUSEALPHA = 11,
    D3DTOP_BLENDTEXTUREALPHA = 12,
    D3DTOP_BLENDFACTORALPHA = 13,
    D3DTOP_BLENDCURRENTALPHA = 14,
};
// The operations run from 1 to 14 without gaps, so a range check from D3DTOP_DISABLE to this value
// accepts exactly the named ones. An operation added after the last one must also move this
// constant.
constexpr uint32_t D3DTOP_LAST = D3DTOP_BLENDCURRENTALPHA;

// Texture-stage arguments: a source in the low bits, modifiers above.
constexpr DWORD D3DTA_SELECTMASK = 0x7;
// Zero, so it cannot be found with a bit test; mask with D3DTA_SELECTMASK and compare for
// equality.
constexpr DWORD D3DTA_DIFFUSE = 0x0;
constexpr DWORD D3DTA_CURRENT = 0x1;
constexpr DWORD D3DTA_TEXTURE = 0x2;
constexpr DWORD D3DTA_TFACTOR = 0x3;
constexpr DWORD D3DTA_SPECULAR = 0x4;
constexpr DWORD D3DTA_TEMP = 0x5;
// The modifiers lie outside D3DTA_SELECTMASK and can be ORed onto a source: texture with
// complement is 0x12, and 0x12 & 0x7 gives back 0x2, the texture.
constexpr DWORD D3DTA_COMPLEMENT = 0x10;
constexpr DWORD D3DTA_ALPHAREPLICATE = 0x20;

// TEXCOORDINDEX: the coordinate set in the low 16 bits, a generation mode above.
constexpr DWORD D3DTSS_TCI_PASSTHRU = 0x0;
// The modes are numbers in the high half, not separate bits: 0x30000 for the reflection vector
// equals normal | position. Compare the whole field: 0x20001 is the camera-space position mode
// with coordinate set 1.
constexpr DWORD D3DTSS_TCI_CAMERASPACENORMAL = 0x10000;
constexpr DWORD D3DTSS_TCI_CAMERASPACEPOSITION = 0x20000;
constexpr DWORD D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR = 0x30000;
constexpr DWORD D3DTSS_TCI_SPHEREMAP = 0x40000;

enum D3DTEXTURETRANSFORMFLAGS : uint32_t {
    D3DTTFF_DISABLE = 0,
    D3DTTFF_COUNT1 = 1,
    D3DTTFF_COUNT2 = 2,
    D3DTTFF_COUNT3 = 3,
    D3DTTFF_COUNT4 = 4,
    // A flag that sits above the count and combines with it: COUNT3 with PROJECTED is 0x103. Strip
    // it before using the low bits as a count, or the comparison with COUNT3 fails.
    D3DTTFF_PROJECTED = 0x100,
};

// ---- Samplers (16 samplers).
enum D3DSAMPLERSTATETYPE : uint32_t {
    D3DSAMP_ADDRESSU = 1,
    D3DSAMP_ADDRESSV = 2,
    D3DSAMP_ADDRESSW = 3,
    D3DSAMP_BORDERCOLOR = 4,
    D3DSAMP_MAGFILTER = 5,
    D3DSAMP_MINFILTER = 6,
    D3DSAMP_MIPFILTER = 7,
    D3DSAMP_MIPMAPLODBIAS = 8,
    // In Direct3D 9 this is the index of the largest mip image that may be used, so a higher
    // number means a smaller image: 0 allows the full size.
    D3DSAMP_MAXMIPLEVEL = 9,
    D3DSAMP_MAXANISOTROPY = 10,
    D3DSAMP_SRGBTEXTURE = 11,
};
// One past D3DSAMP_SRGBTEXTURE; like D3DTSS_MAX it sizes an array indexed by the state value,
// leaving entry 0 without a state.
constexpr uint32_t D3DSAMP_MAX = 12;
constexpr uint32_t D3D_MAX_SAMPLERS = 16;

enum D3DTEXTUREADDRESS : uint32_t {
    D3DTADDRESS_WRAP = 1,
    D3DTADDRESS_MIRROR = 2,
    D3DTADDRESS_CLAMP = 3,
    D3DTADDRESS_BORDER = 4,
};
enum D3DTEXTUREFILTERTYPE : uint32_t {
    D3DTEXF_NONE = 0,
    D3DTEXF_POINT = 1,
    D3DTEXF_LINEAR = 2,
    D3DTEXF_ANISOTROPIC = 3,
};

// ---- Transforms.
enum D3DTRANSFORMSTATETYPE : uint32_t {
    D3DTS_VIEW = 2,
    D3DTS_PROJECTION = 3,
    D3DTS_TEXTURE0 = 16,
    D3DTS_TEXTURE1 = 17,
    D3DTS_TEXTURE2 = 18,
    D3DTS_TEXTURE3 = 19,
    D3DTS_TEXTURE4 = 20,
    D3DTS_TEXTURE5 = 21,
    D3DTS_TEXTURE6 = 22,
    D3DTS_TEXTURE7 = 23,
    D3DTS_WORLD = 256,
};
// Index 0 gives D3DTS_WORLD and index 3 gives 259. Nothing checks the index here: it must stay
// below D3D_MAX_WORLD_MATRICES, which makes 511 the last value. The results above 256 have no
// enumerator but are valid, because the enumeration has a fixed underlying type.
constexpr D3DTRANSFORMSTATETYPE D3DTS_WORLDMATRIX(uint32_t index) {
    return static_cast<D3DTRANSFORMSTATETYPE>(256 + index);
}
constexpr uint32_t D3D_MAX_WORLD_MATRICES = 256;

// ---- Primitives, lights, queries, cube faces.
enum D3DPRIMITIVETYPE : uint32_t {
    // The type decides how many vertices a primitive count needs. For n primitives: n for points,
    // 2n for a line list, n + 1 for a line strip, 3n for a triangle list and n + 2 for a strip or
    // fan. Four triangles take 12 vertices as a list and 6 as a strip.
    D3DPT_POINTLIST = 1,
    D3DPT_LINELIST = 2,
    D3DPT_LINESTRIP = 3,
    D3DPT_TRIANGLELIST = 4,
    D3DPT_TRIANGLESTRIP = 5,
    D3DPT_TRIANGLEFAN = 6,
};

enum D3DLIGHTTYPE : uint32_t {
    D3DLIGHT_POINT = 1,
    D3DLIGHT_SPOT = 2,
    D3DLIGHT_DIRECTIONAL = 3,
};

enum D3DQUERYTYPE : uint32_t {
    D3DQUERYTYPE_EVENT = 8,
};
constexpr DWORD D3DISSUE_END = 0x1;
constexpr DWORD D3DISSUE_BEGIN = 0x2;
constexpr DWORD D3DGETDATA_FLUSH = 0x1;

// The order encodes axis and sign: face / 2 is the axis (0 X, 1 Y, 2 Z) and an odd face is the
// negative side. Face 3 is axis 1, negative, so NEGATIVE_Y.
enum D3DCUBEMAP_FACES : uint32_t {
    D3DCUBEMAP_FACE_POSITIVE_X = 0,
    D3DCUBEMAP_FACE_NEGATIVE_X = 1,
    D3DCUBEMAP_FACE_POSITIVE_Y = 2,
    D3DCUBEMAP_FACE_NEGATIVE_Y = 3,
    D3DCUBEMAP_FACE_POSITIVE_Z = 4,
    D3DCUBEMAP_FACE_NEGATIVE_Z = 5,
};

// ---- Vertex declarations.
enum D3DDECLTYPE : uint8_t {
    // For the four float types the value is the component count minus 1, so the size is 4 × (type
    // + 1) bytes: FLOAT3 is 2 and takes 12. The rule stops at D3DDECLTYPE_D3DCOLOR.
    D3DDECLTYPE_FLOAT1 = 0,
    D3DDECLTYPE_FLOAT2 = 1,
    D3DDECLTYPE_FLOAT3 = 2,
    D3DDECLTYPE_FLOAT4 = 3,
    // In Direct3D 9 the four bytes reach the shader as red, green, blue, alpha scaled to 0..1,
    // while UBYTE4 delivers unscaled values from 0 to 255.
    D3DDECLTYPE_D3DCOLOR = 4,
    D3DDECLTYPE_UBYTE4 = 5,
    D3DDECLTYPE_SHORT2 = 6,
    D3DDECLTYPE_SHORT4 = 7,
    D3DDECLTYPE_UNUSED = 17,
};
enum D3DDECLMETHOD : uint8_t { D3DDECLMETHOD_DEFAULT = 0 };
enum D3DDECLUSAGE : uint8_t {
    D3DDECLUSAGE_POSITION = 0,
    D3DDECLUSAGE_BLENDWEIGHT = 1,
    D3DDECLUSAGE_BLENDINDICES = 2,
    D3DDECLUSAGE_NORMAL = 3,
    D3DDECLUSAGE_PSIZE = 4,
    D3DDECLUSAGE_TEXCOORD = 5,
    D3DDECLUSAGE_TANGENT = 6,
    D3DDECLUSAGE_BINORMAL = 7,
    D3DDECLUSAGE_COLOR = 10,
    D3DDECLUSAGE_FOG = 11,
};

// Two words and four bytes make 8 bytes without padding. A declaration is an array of these with
// no separate length, so a reader scans until it meets the end marker.
struct D3DVERTEXELEMENT9 {
    WORD Stream;  // 0xFF ends the list
    WORD Offset;
    BYTE Type;    // D3DDECLTYPE
    BYTE Method;  // D3DDECLMETHOD
    BYTE Usage;   // D3DDECLUSAGE
    BYTE UsageIndex;
};
// Expands to a braced initialiser, so it works only as the last element of an initialised array.
// Without it a scan for Stream 0xFF would run past the array.
#define D3DDECL_END() \
    { 0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0 }
constexpr uint32_t MAXD3DDECLLENGTH = 64;

// ---- Records.
struct D3DVECTOR {
    // D3DXVECTOR3 fills this base with D3DVECTOR{vx, vy, vz}, so the member order matters and the
    // struct must stay an aggregate.
    float x, y, z;
};
struct D3DCOLORVALUE {
    float r, g, b, a;
};
// Indexed m[row][column] and stored row by row, so m[3][0], the x translation, is the 13th of the
// 16 floats. D3DXMATRIX derives from it and adds operations but no data.
struct D3DMATRIX {
    float m[4][4];
};

struct D3DVIEWPORT9 {
    DWORD X, Y, Width, Height;
    float MinZ, MaxZ;
};

struct D3DMATERIAL9 {
    D3DCOLORVALUE Diffuse, Ambient, Specular, Emissive;
    float Power;
};

// The colours are ordered diffuse, specular, ambient here but diffuse, ambient, specular in
// D3DMATERIAL9. They share one type, so a positional initialiser copied between the two compiles
// and swaps colours.
struct D3DLIGHT9 {
    D3DLIGHTTYPE Type;
    D3DCOLORVALUE Diffuse, Specular, Ambient;
    D3DVECTOR Position, Direction;
    // Direct3D 9 fades a point or spot light by 1 / (Attenuation0 + Attenuation1 × d +
    // Attenuation2 × d²): with 1, 0 and 0.25 at distance 2 that is 1 / 2. All three at zero would
    // divide by zero. Theta and Phi are the full inner and outer cone angles in radians.
    float Range, Falloff, Attenuation0, Attenuation1, Attenuation2, Theta, Phi;
};

struct D3DDISPLAYMODE {
    UINT Width, Height, RefreshRate;
    D3DFORMAT Format;
};

// Zero-filling does not give a complete record: SwapEffect 0 matches no enumerator and must be
// set, while 0 in PresentationInterval means the default interval.
struct D3DPRESENT_PARAMETERS {
    UINT BackBufferWidth, BackBufferHeight;
    D3DFORMAT BackBufferFormat;
    UINT BackBufferCount;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    D3DSWAPEFFECT SwapEffect;
    HWND hDeviceWindow;
    BOOL Windowed;
    BOOL EnableAutoDepthStencil;
    D3DFORMAT AutoDepthStencilFormat;
    DWORD Flags;
    UINT FullScreen_RefreshRateInHz;
    UINT PresentationInterval;
};

constexpr uint32_t MAX_DEVICE_IDENTIFIER_STRING = 512;
struct D3DADAPTER_IDENTIFIER9 {
    char Driver[MAX_DEVICE_IDENTIFIER_STRING];
    char Description[MAX_DEVICE_IDENTIFIER_STRING];
    char DeviceName[32];
    LARGE_INTEGER DriverVersion;
    DWORD VendorId, DeviceId, SubSysId, Revision;
    GUID DeviceIdentifier;
    DWORD WHQLLevel;  // filled only with D3DENUM_WHQL_LEVEL
};

// The capability record. Only the fields the renderer reads and the layer's drawing honours are kept.
struct D3DCAPS9 {
    D3DDEVTYPE DeviceType;
    UINT AdapterOrdinal;
    DWORD Caps, Caps2, Caps3;
    DWORD PresentationIntervals;
    DWORD DevCaps;
    DWORD PrimitiveMiscCaps;
    DWORD RasterCaps;
    DWORD TextureCaps;
    DWORD TextureFilterCaps;
    DWORD CubeTextureFilterCaps;
    DWORD TextureAddressCaps;
    DWORD MaxTextureWidth, MaxTextureHeight;
    DWORD MaxTextureAspectRatio;  // 0: no limit
    DWORD MaxAnisotropy;
    DWORD TextureOpCaps;
    DWORD MaxTextureBlendStages;
    DWORD MaxSimultaneousTextures;
    DWORD VertexProcessingCaps;
    DWORD MaxActiveLights;
    DWORD MaxUserClipPlanes;
    DWORD MaxVertexBlendMatrices;
    // In Direct3D 9 this is the highest usable index, not a count: 255 means 256 matrices.
    DWORD MaxVertexBlendMatrixIndex;
    float MaxPointSize;
    DWORD MaxPrimitiveCount;
    DWORD MaxVertexIndex;
    DWORD MaxStreams;
    DWORD MaxStreamStride;
    DWORD VertexShaderVersion;
    DWORD MaxVertexShaderConst;
    DWORD PixelShaderVersion;
    DWORD NumSimultaneousRTs;
};

struct D3DSURFACE_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    D3DMULTISAMPLE_TYPE MultiSampleType;
    DWORD MultiSampleQuality;
    UINT Width, Height;
};

// Pitch is the byte distance from one row to the next and may exceed the row's own data, so step
// by Pitch from pBits as a byte pointer, not by the width. In DXT formats a row is a row of 4 × 4
// blocks.
struct D3DLOCKED_RECT {
    INT Pitch;
    void* pBits;
};

struct D3DVERTEXBUFFER_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
    DWORD FVF;
};

// Size is in bytes, so the index count depends on Format: 600 bytes hold 300 indices with
// D3DFMT_INDEX16 and 150 with D3DFMT_INDEX32.
struct D3DINDEXBUFFER_DESC {
    D3DFORMAT Format;
    D3DRESOURCETYPE Type;
    DWORD Usage;
    D3DPOOL Pool;
    UINT Size;
};
