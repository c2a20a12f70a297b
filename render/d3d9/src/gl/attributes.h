// The vertex attribute locations the fixed-function programs and the translated programs share.
#pragma once

#include <epoxy/gl.h>

#include "d3d9layer/d3d9types.h"

namespace d3d9layer {

// Vertex attribute locations, by declaration usage.
enum AttributeLocation : GLuint {
    kAttrPosition = 0,
    kAttrBlendWeight = 1,
    kAttrNormal = 2,
    kAttrColor0 = 3,
    kAttrColor1 = 4,
    kAttrTexCoord0 = 5,  // .. 12
    kAttrBlendIndices = 13,
    kAttrTangent = 14,
    kAttrBinormal = 15,
};
// The location of a declaration element; false for an element the pipeline does not read.
bool AttributeLocationOf(const D3DVERTEXELEMENT9& element, GLuint& location);

}  // namespace d3d9layer
