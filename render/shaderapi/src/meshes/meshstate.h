// State shared by every mesh of the module: the installed host, the binding cache of streams 0 and 1 and the index
// buffer, the parameters of the draw in progress (read by RenderPass) and the scratch area absent components point
// at. One copy: the renderer draws from one thread.
#pragma once

#include "engine/spew.h"
#include "materialsystem/imesh.h"
#include "meshes/meshhost.h"

class CVertexBufferDX8;
class CIndexBufferDX8;

// The renderer's warning sink (discarded).
void DropMessage(const char* format, ...) SPEW_PRINTF(1, 2);

// Ranges a single draw can carry.
constexpr int MAX_DRAW_RANGES = 64;

struct MeshDrawState {
    IMeshHost* host = nullptr;
    // Binding cache (nullptr / -1: unknown).
    CVertexBufferDX8* stream0 = nullptr;
    IRenderMesh* stream1 = nullptr;
    bool stream1Known = false;
    CIndexBufferDX8* indices = nullptr;
    int indexBaseVertex = -1;
    // The draw in progress.
    const MeshIndexRange* ranges = nullptr;
    int rangeCount = 0;
    int firstVertex = 0;
    int vertexCount = 0;
    // The range of a temp-mesh draw.
    int tempFirstIndex = 0;
    int tempIndexCount = 0;
    // Non-standard vertex format warnings given.
    int nonStandardWarnings = 0;
    // Where writes of absent components land.
    alignas(16) unsigned char scratch[64] = {};
};

MeshDrawState& MeshState();

inline IMeshHost* MeshHost() {
    return MeshState().host;
}

// Forgets every cached binding (the device's state is unknown).
inline void ForgetMeshBindings() {
    MeshDrawState& s = MeshState();
    s.stream0 = nullptr;
    s.stream1 = nullptr;
    s.stream1Known = false;
    s.indices = nullptr;
    s.indexBaseVertex = -1;
}

inline void CountMeshStat(MeshCountedStat stat, int value, bool force = false) {
    if (IMeshHost* host = MeshHost()) {
        host->IncrementCountedStat(stat, value, force);
    }
}

inline bool MeshDeactivated() {
    IMeshHost* host = MeshHost();
    return host == nullptr || host->IsDeactivated() || host->Device() == nullptr;
}

inline bool MeshDrawingSkipped() {
    IMeshHost* host = MeshHost();
    return host == nullptr || host->IsDrawingSkipped();
}
