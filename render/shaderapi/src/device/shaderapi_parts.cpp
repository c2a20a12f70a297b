/*
 * Wires the shader API object to the mesh, program, shadow state, transition and statistics
 * objects through small adapters that forward each call. Host adapters carry calls from those
 * objects back into the API, while the device adapters carry calls from the API into them. One
 * CShaderAPIParts owns the adapters and hands out raw pointers to them in its constructor, then
 * clears those pointers in Disconnect before freeing the adapters. The API and the five objects
 * are only borrowed, so they must outlive the connection.
 */
#include "device/shaderapi_parts.h"

#include "device/shaderapi_dx8.h"
#include "materialsystem/imaterialsystem.h"
#include "meshes/meshhost.h"
#include "meshes/meshmanager.h"
#include "programs/iprogramhost.h"
#include "programs/shaderprogram_manager_dx8.h"
#include "state/ishadowstatehost.h"
#include "state/itransitionhost.h"
#include "state/shadowstate_dx8.h"
#include "state/transition_table.h"
#include "stats/istatshost.h"
#include "stats/materialsystem_stats.h"

// Returns plain pointers, with no ownership passed on. The transition table is a function-local
// static, built on the first call, so each later call returns the same table. Two CShaderAPIParts
// made from these objects would therefore replace each other's hosts.
ShaderAPIPartObjects LibraryShaderAPIParts() {
    static CStateTransitionTable s_Transitions;
    return ShaderAPIPartObjects{GetMeshManager(), &GetShaderProgramManager(), &GetShadowStateDX8(), &s_Transitions,
                                &GetMaterialSystemStats()};
}

namespace {

class CMeshHost final : public IMeshHost {
public:
    CMeshHost(CShaderAPIDX8& api, CMaterialSystemStats& stats) : m_API(api), m_Stats(stats) {}
    IDirect3DDevice9* Device() override { return m_API.Device(); }
    // A missing device counts as deactivated, whatever the API's own flag says. CTransitionHost
    // below reports the flag alone, so the two answers can differ while there is no device.
    bool IsDeactivated() override { return !m_API.Device() || m_API.IsDeactivated(); }
    // The config pointer may be null; drawing then goes ahead, since only a config with
    // skipRendering set suppresses it.
    bool IsDrawingSkipped() override {
        const MaterialSystemConfig* config = m_API.Config();
        return config && config->skipRendering;
    }
    // Without a config the answer is false, so buffering has to be switched on explicitly.
    bool AllowsBufferedDrawing() override {
        const MaterialSystemConfig* config = m_API.Config();
        return config && config->bufferPrimitives;
    }
    IMaterial* GetBoundMaterial() override { return m_API.GetBoundMaterial(); }
    // Materials carry no mesh-builder callback of their own.
    MeshBuilderCallback_t GetMeshBuilderCallback(IMaterial*) override { return nullptr; }
    void DrawMesh(IRenderMesh* mesh) override { m_API.DrawMesh(mesh); }
    void FlushBufferedPrimitives() override { m_API.FlushBufferedPrimitives(); }
    CMeshBuilder* GetMeshBuilder() override { return m_API.GetMeshBuilder(); }
    void ApplyPendingTransition() override { m_API.ApplyPendingTransition(); }
    bool IsInSelectionMode() override { return m_API.IsInSelectionMode(); }
    void RegisterSelectionHit(float minZ, float maxZ) override { m_API.RegisterSelectionHit(minZ, maxZ); }
    void GetMatrix(int mode, float* dst) override { m_API.GetMatrix(mode, dst); }
    int GetCullMode() override { return m_API.GetCurrentCullMode(); }
    int GetTextureUnitCount() override { return m_API.GetNumTextureUnits(); }
    void IncrementCountedStat(MeshCountedStat stat, int value, bool force) override {
        // The cast keeps the number and changes only the type: a MeshCountedStat of 3 arrives as
        // the MaterialSystemCountedStat of 3. Both enums must therefore keep matching values, or
        // counts land on the wrong statistic without a compile error.
        m_Stats.IncrementCountedStat(static_cast<MaterialSystemCountedStat>(stat), value, force);
    }
    IShaderAPI* ShaderAPI() override { return &m_API; }

private:
    CShaderAPIDX8& m_API;
    CMaterialSystemStats& m_Stats;
};

class CShadowStateHost final : public IShadowStateHost {
public:
    explicit CShadowStateHost(CShaderAPIDX8& api) : m_API(api) {}
    // The defaults come from the API's shader services, not from the shadow state object. While no
    // services are set, the call leaves the state as it was.
    void SetDefaultShadowState() override {
        if (IShaderServices* services = m_API.Services()) {
            services->SetDefaultShadowState();
        }
    }
    // A null config means depth is not reversed.
    bool IsDepthReversed() override {
        const MaterialSystemConfig* config = m_API.Config();
        return config && config->reverseDepth;
    }

private:
    CShaderAPIDX8& m_API;
};

class CTransitionHost final : public ITransitionHost {
public:
    explicit CTransitionHost(CShaderAPIDX8& api) : m_API(api) {}
    IDirect3DDevice9* GetDevice() override { return m_API.Device(); }
    bool IsDeactivated() override { return m_API.IsDeactivated(); }
    int GetNumTextureUnits() override { return m_API.GetNumTextureUnits(); }
    int GetNumTextureStages() override { return m_API.GetNumTextureStages(); }
    void ApplyConfigConstants(const ShadowStateSnapshot& state) override { m_API.ApplyConfigConstants(state); }
    void ApplyCullEnable(bool enable) override { m_API.ApplyCullEnable(enable); }
    void ApplyVertexBlend(int boneCount) override { m_API.ApplyVertexBlend(boneCount); }
    void ApplyScaleConstant(float scale) override { m_API.ApplyScaleConstant(scale); }
    void ApplyTextureEnable(const ShadowStateSnapshot& state, int stage) override {
        m_API.ApplyTextureEnable(state, stage);
    }

private:
    CShaderAPIDX8& m_API;
};

class CProgramHost final : public IProgramHost {
public:
    explicit CProgramHost(CShaderAPIDX8& api) : m_API(api) {}
    IDirect3DDevice9* GetDevice() override { return m_API.Device(); }
    bool NeedsCentroidHack() override { return m_API.NeedsCentroidHack(); }
    int ComputeLightCombo() override { return m_API.ComputeLightCombo(); }
    int GetCurrentNumBones() override { return m_API.GetCurrentNumBones(); }
    int GetVertexFogMode() override { return m_API.GetVertexFogMode(); }

private:
    CShaderAPIDX8& m_API;
};

class CStatsHost final : public IStatsHost {
public:
    explicit CStatsHost(CShaderAPIDX8& api) : m_API(api) {}
    void FlushBufferedPrimitives() override { m_API.FlushBufferedPrimitives(); }
    void ReadBackBufferForStats() override { m_API.ReadBackBufferForStats(); }
    void GetWindowSize(int* width, int* height) override { m_API.GetWindowSize(width, height); }
    const MaterialSystemConfig* GetConfig() override { return m_API.Config(); }

private:
    CShaderAPIDX8& m_API;
};

// From here on the direction turns round: the API calls these adapters through its device
// interfaces, and they forward to the concrete managers.
class CDeviceMeshes final : public IDeviceMeshManager {
public:
    explicit CDeviceMeshes(CMeshManagerDX8& meshes) : m_Meshes(meshes) {}
    void Init() override { m_Meshes.Init(); }
    void Shutdown() override { m_Meshes.Shutdown(); }
    void ReleaseBuffers() override { m_Meshes.ReleaseBuffers(); }
    void RestoreBuffers() override { m_Meshes.RestoreBuffers(); }
    void DestroyVertexBuffers() override { m_Meshes.DestroyVertexBuffers(); }
    void Flush() override { m_Meshes.Flush(); }
    void DiscardVertexBuffers() override { m_Meshes.DiscardVertexBuffers(); }

private:
    CMeshManagerDX8& m_Meshes;
};

class CDevicePrograms final : public IDeviceProgramManager {
public:
    explicit CDevicePrograms(CShaderProgramManagerDX8& programs) : m_Programs(programs) {}
    void Init() override { m_Programs.Init(); }
    void Shutdown() override { m_Programs.Shutdown(); }
    void ReleaseDeclarations() override { m_Programs.ReleaseDeclarations(); }

private:
    CShaderProgramManagerDX8& m_Programs;
};

// Holds a copy of the pointer struct, but references to the two hosts, which live beside it in the
// same Adapters object and so share its lifetime.
class CDeviceStateTables final : public IDeviceStateTables {
public:
    CDeviceStateTables(const ShaderAPIPartObjects& objects, CTransitionHost& host, CShadowStateHost& shadowHost)
        : m_Objects(objects), m_Host(host), m_ShadowHost(shadowHost) {}
    void InitShadowState(IHardwareConfig* hardware) override { m_Objects.shadowState->Init(hardware); }
    void InitTransitionTable() override {
        // These are the same three arguments the CShaderAPIParts constructor passes, so a later
        // Init from the API keeps the table on the same host, shadow state and programs.
        m_Objects.transitions->Init(&m_Host, m_Objects.shadowState, m_Objects.programs);
    }
    // Goes through the shadow host, so the request ends in the API's shader services and does
    // nothing while there are none.
    void SetDefaultShadowState() override { m_ShadowHost.SetDefaultShadowState(); }
    void InitDefaultSnapshot() override { m_Objects.transitions->InitDefaultSnapshot(); }
    void ClearTransitionTable() override { m_Objects.transitions->Reset(); }

private:
    ShaderAPIPartObjects m_Objects;
    CTransitionHost& m_Host;
    CShadowStateHost& m_ShadowHost;
};

}  // namespace

// Keeps all adapters in one allocation, so they appear and vanish together. The constructor
// dereferences the stats, meshes and programs pointers, so these must not be null.
struct CShaderAPIParts::Adapters {
    Adapters(CShaderAPIDX8& api, const ShaderAPIPartObjects& objects)
        : meshHost(api, *objects.stats),
          shadowHost(api),
          transitionHost(api),
          programHost(api),
          statsHost(api),
          meshes(*objects.meshes),
          programs(*objects.programs),
          tables(objects, transitionHost, shadowHost) {}
    CMeshHost meshHost;
    CShadowStateHost shadowHost;
    CTransitionHost transitionHost;
    CProgramHost programHost;
    CStatsHost statsHost;
    CDeviceMeshes meshes;
    CDevicePrograms programs;
    // Declared last because members are built in declaration order: the two hosts it refers to
    // exist before it and are destroyed after it.
    CDeviceStateTables tables;
};

// The adapters sit on the heap, so the addresses handed out below stay fixed until Disconnect
// frees them.
CShaderAPIParts::CShaderAPIParts(CShaderAPIDX8& api, const ShaderAPIPartObjects& objects)
    : m_API(api), m_Objects(objects), m_pAdapters(std::make_unique<Adapters>(api, objects)) {
    Adapters& a = *m_pAdapters;
    m_Objects.meshes->SetHost(&a.meshHost);
    m_Objects.programs->SetHost(&a.programHost);
    m_Objects.shadowState->SetHost(&a.shadowHost);
    m_Objects.shadowState->SetProgramManager(m_Objects.programs);
    // The table has no separate host setter here; Init supplies its host together with the objects
    // it works with.
    m_Objects.transitions->Init(&a.transitionHost, m_Objects.shadowState, m_Objects.programs);
    m_Objects.stats->SetHost(&a.statsHost);
    // The API is connected last, so every object already has its host when the API can first call
    // it through an adapter.
    m_API.SetMeshManager(&a.meshes);
    m_API.SetProgramManager(&a.programs);
    m_API.SetStateTables(&a.tables);
}

// Safe to run after an explicit Disconnect, which leaves m_pAdapters null and turns this second
// call into an early return.
CShaderAPIParts::~CShaderAPIParts() {
    Disconnect();
}

void CShaderAPIParts::Disconnect() {
    if (!m_pAdapters) {
        return;
    }
    // The API is cut off first, so it can no longer reach the managers through the adapters while
    // their hosts are being removed.
    m_API.SetMeshManager(nullptr);
    m_API.SetProgramManager(nullptr);
    m_API.SetStateTables(nullptr);
    m_Objects.meshes->SetHost(nullptr);
    m_Objects.programs->SetHost(nullptr);
    m_Objects.shadowState->SetHost(nullptr);
    m_Objects.shadowState->SetProgramManager(nullptr);
    // Passing three nulls undoes the constructor's Init and drops the table's pointer to the
    // transition host.
    m_Objects.transitions->Init(nullptr, nullptr, nullptr);
    m_Objects.stats->SetHost(nullptr);
    // Must stay last: freeing the adapters any earlier would leave the API and the objects holding
    // dangling pointers.
    m_pAdapters.reset();
}
