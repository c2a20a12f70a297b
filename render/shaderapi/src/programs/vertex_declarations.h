// Vertex declarations of vertex format words: the element list of a format (with an optional second stream that
// carries one colour per vertex) and the cache of device declarations, one per {format, colour stream}.
#pragma once

#include <cstddef>
#include <map>
#include <utility>

#include "d3d9layer/d3d9.h"
#include "materialsystem/imesh.h"

// Fills elements (room for at least 16) with the declaration of format, the end marker last; returns the count
// including the end marker. Stream 0 holds the components in layout order; colorStream adds a stream-1 COLOR1.
int BuildVertexElements(VertexFormat format, bool colorStream, D3DVERTEXELEMENT9* elements);

class CVertexDeclarationCache {
public:
    // The declaration of {format, colorStream} on device, made on first use; nullptr when the device refuses it
    // (nothing is cached then).
    IDirect3DVertexDeclaration9* Get(IDirect3DDevice9* device, VertexFormat format, bool colorStream);
    // Releases every cached declaration and empties the cache.
    void Release();
    size_t Size() const { return m_Declarations.size(); }
    ~CVertexDeclarationCache() { Release(); }

private:
    std::map<std::pair<VertexFormat, bool>, IDirect3DVertexDeclaration9*> m_Declarations;
};
