// Attribute locations by declaration usage.
#include "gl/attributes.h"

namespace d3d9layer {

// Maps a Direct3D vertex declaration element to one of the sixteen attribute locations shared by
// the shaders and the vertex binding. On false the caller must ignore location, which may already
// have been written. For example, TEXCOORD 3 gives 5 + 3 = 8 and true, while TEXCOORD 8 computes
// 13, the slot of the blend indices, and returns false.
bool AttributeLocationOf(const D3DVERTEXELEMENT9& e, GLuint& location) {
    switch (e.Usage) {
        case D3DDECLUSAGE_POSITION:
            location = kAttrPosition;
            return e.UsageIndex == 0;
        case D3DDECLUSAGE_BLENDWEIGHT:
            location = kAttrBlendWeight;
            return e.UsageIndex == 0;
        case D3DDECLUSAGE_BLENDINDICES:
            location = kAttrBlendIndices;
            return e.UsageIndex == 0;
        case D3DDECLUSAGE_NORMAL:
            location = kAttrNormal;
            return e.UsageIndex == 0;
        case D3DDECLUSAGE_COLOR:
            location = e.UsageIndex == 0 ? kAttrColor0 : kAttrColor1;
            return e.UsageIndex <= 1;
        case D3DDECLUSAGE_TEXCOORD:
            location = kAttrTexCoord0 + e.UsageIndex;
            return e.UsageIndex < 8;
        case D3DDECLUSAGE_TANGENT:
            location = kAttrTangent;
            return e.UsageIndex == 0;
        case D3DDECLUSAGE_BINORMAL:
            location = kAttrBinormal;
            return e.UsageIndex == 0;
        default:
            return false;
    }
}

}  // namespace d3d9layer
