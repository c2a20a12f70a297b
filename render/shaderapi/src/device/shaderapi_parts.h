// The shader API's parts behind the device: the mesh manager, the shader program manager, the shadow state with the
// state transition table, and the statistics. CShaderAPIParts holds the object of each part (none owned) and the small
// adapters between them and CShaderAPIDX8: the device seams (device_seams.h) the device's life drives, and the host
// faces each part asks the shader API through (IMeshHost, IShadowStateHost, ITransitionHost, IProgramHost,
// IStatsHost). CShaderAPIDX8::ConnectParts makes one and installs every adapter. Not thread-safe.
#pragma once

#include <memory>

class CShaderAPIDX8;
class CMeshManagerDX8;
class CShaderProgramManagerDX8;
class CShadowStateDX8;
class CStateTransitionTable;
class CMaterialSystemStats;

struct ShaderAPIPartObjects {
    CMeshManagerDX8* meshes;
    CShaderProgramManagerDX8* programs;
    CShadowStateDX8* shadowState;
    CStateTransitionTable* transitions;
    CMaterialSystemStats* stats;
};

// The library's own part objects (GetMeshManager, GetShaderProgramManager, GetShadowStateDX8, the library's
// transition table, GetMaterialSystemStats).
ShaderAPIPartObjects LibraryShaderAPIParts();

class CShaderAPIParts {
public:
    CShaderAPIParts(CShaderAPIDX8& api, const ShaderAPIPartObjects& objects);
    ~CShaderAPIParts();
    CShaderAPIParts(const CShaderAPIParts&) = delete;
    CShaderAPIParts& operator=(const CShaderAPIParts&) = delete;

    CMeshManagerDX8& Meshes() const { return *m_Objects.meshes; }
    CShaderProgramManagerDX8& Programs() const { return *m_Objects.programs; }
    CShadowStateDX8& ShadowState() const { return *m_Objects.shadowState; }
    CStateTransitionTable& Transitions() const { return *m_Objects.transitions; }
    CMaterialSystemStats& Stats() const { return *m_Objects.stats; }

    // Takes every host face back from the parts (their hosts become nullptr).
    void Disconnect();

private:
    struct Adapters;
    CShaderAPIDX8& m_API;
    ShaderAPIPartObjects m_Objects;
    std::unique_ptr<Adapters> m_pAdapters;
};
