// Random snapshots for the transition table's tests and benchmark: valid device values, drawn from small palettes so
// that snapshots share many fields, as the passes of real materials do.
#pragma once

#include <random>

#include "d3d9layer/d3d9types.h"
#include "shaderapi/ishadershadow.h"

// Every value comes from rng in a fixed sequence, so a seed reproduces its snapshots with the same
// standard library. Adding, removing or moving a draw changes all later ones for that seed.
inline ShadowStateSnapshot RandomSnapshot(std::mt19937& rng, int stages) {
    // The distribution includes its upper bound, hence size() - 1. The list must not be empty, or
    // the subtraction would wrap around.
    auto pick = [&](std::initializer_list<int32_t> values) {
        std::uniform_int_distribution<size_t> d(0, values.size() - 1);
        return *(values.begin() + d(rng));
    };
    // The distribution runs over int because the standard does not allow it for 8-bit types; the
    // result is narrowed afterwards.
    auto flip = [&]() { return uint8_t(std::uniform_int_distribution<int>(0, 1)(rng)); };
    ShadowStateSnapshot s{};
    s.depthFunc = pick({D3DCMP_LESSEQUAL, D3DCMP_LESS, D3DCMP_EQUAL, D3DCMP_ALWAYS});
    s.depthWrite = flip();
    s.depthTest = flip();
    s.polyOffset = flip();
    s.culling = flip();
    s.colorWriteMask = pick({0x7, 0xF, 0x0, 0x8});
    s.fillMode = pick({D3DFILL_SOLID, D3DFILL_WIREFRAME, D3DFILL_POINT});
    s.constantColorNoFreeStage = flip();
    s.lighting = flip();
    s.specular = flip();
    s.srgbWrite = flip();
    s.pixelShaderFactor = float(pick({1, 2, 4}));
    s.alphaBlending = flip();
    s.srcBlend = pick({D3DBLEND_ONE, D3DBLEND_SRCALPHA, D3DBLEND_DESTCOLOR, D3DBLEND_ZERO});
    s.dstBlend = pick({D3DBLEND_ZERO, D3DBLEND_INVSRCALPHA, D3DBLEND_ONE, D3DBLEND_SRCCOLOR});
    s.blendOp = pick({D3DBLENDOP_ADD, D3DBLENDOP_SUBTRACT, D3DBLENDOP_MAX});
    s.separateAlphaBlending = flip();
    s.srcBlendAlpha = pick({D3DBLEND_ONE, D3DBLEND_SRCALPHA, D3DBLEND_ZERO});
    s.dstBlendAlpha = pick({D3DBLEND_ZERO, D3DBLEND_INVSRCALPHA, D3DBLEND_ONE});
    s.alphaTest = flip();
    s.alphaFunc = pick({D3DCMP_GREATEREQUAL, D3DCMP_GREATER, D3DCMP_LESS});
    s.alphaRef = pick({0, 127, 178, 255});
    s.fixedFunctionPending = flip();
    s.vertexBlend = flip();
    s.ambientCube = flip();
    s.vertexFormat = uint32_t(pick({0x1, 0x5, 0x8003, 0x100 | 0x8003}));
    // Bounded by both the requested count and the array size. Stages beyond that stay zero from
    // the initialiser, so they never make two snapshots differ.
    for (int i = 0; i < stages && i < SHADOW_STATE_STAGES; ++i) {
        ShadowStageState& t = s.stages[i];
        t.colorOp = pick({D3DTOP_DISABLE, D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTOP_MODULATE2X, D3DTOP_ADD});
        t.colorArg1 = pick({D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_DIFFUSE});
        t.colorArg2 = pick({D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTA_TFACTOR});
        t.alphaOp = pick({D3DTOP_DISABLE, D3DTOP_MODULATE, D3DTOP_SELECTARG1, D3DTOP_SELECTARG2});
        t.alphaArg1 = pick({D3DTA_TEXTURE, D3DTA_TFACTOR, D3DTA_CURRENT});
        t.alphaArg2 = pick({D3DTA_DIFFUSE, D3DTA_CURRENT, D3DTA_TFACTOR});
        // Own index, set 0, set 1 or a generated coordinate. For stage 0 the first two coincide,
        // so 0 is drawn half the time.
        t.texCoordIndex = pick({i, 0, 1, int32_t(D3DTSS_TCI_CAMERASPACENORMAL)});
        t.textureEnable = flip();
        t.textureTransform = flip();
    }
    return s;
}
