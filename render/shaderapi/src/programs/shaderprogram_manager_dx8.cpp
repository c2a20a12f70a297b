/*
 * Turns named program records into device shaders and picks one combination of them at draw time.
 * Records are loaded into a dictionary, which must be made active before programs are requested by
 * name; a request yields a handle. Binding finds the dictionary from the handle, so it does not
 * depend on the active one, and adds the dynamic index set beforehand to the static index. The
 * device comes from the host, so SetHost has to precede creation and binding. The last bound
 * pointers are remembered to drop repeated binds, and releasing shaders invalidates that memory.
 */
#include "programs/shaderprogram_manager_dx8.h"

#include <algorithm>

#include "engine/spew.h"
#include "programs/centroid_patch.h"
#include "programs/iprogramhost.h"
#include "state/drop_message.h"
#include "stats/materialsystem_stats.h"

namespace {

// Folds only ASCII A-Z, whatever the locale. Both the record tables and the instance tables are
// keyed by the result, so lookups must fold the same way. name must not be null; the callers check
// it first.
std::string FoldName(const char* name) {
    std::string folded(name);
    for (char& c : folded) {
        if (c >= 'A' && c <= 'Z') {
            c = char(c - 'A' + 'a');
        }
    }
    return folded;
}

// Dictionary 2 with instance 5 gives 0x20005; the bind methods take it apart with >> 16 and &
// 0xFFFF.
constexpr int MakeHandle(int dictionary, int index) {
    return (dictionary << 16) | index;
}

// Light types of the combination rows 2-11 (rows 12-21 repeat them), -1 = none.
const int g_LightCombos[10][2] = {{-1, -1}, {0, -1}, {1, -1}, {2, -1}, {0, 0},
                                  {0, 1},   {0, 2},  {1, 1},  {1, 2},  {2, 2}};

}  // namespace

CShaderProgramManagerDX8::CShaderProgramManagerDX8() = default;

CShaderProgramManagerDX8::~CShaderProgramManagerDX8() {
    for (std::unique_ptr<Dictionary>& d : m_Dictionaries) {
        if (d) {
            ReleaseInstances(*d);
        }
    }
}

CShaderProgramManagerDX8& GetShaderProgramManager() {
    static CShaderProgramManagerDX8 s_Manager;
    return s_Manager;
}

IDirect3DDevice9* CShaderProgramManagerDX8::Device() {
    return m_pHost ? m_pHost->GetDevice() : nullptr;
}

// A negative id, an id past the table and the empty slot of a destroyed dictionary all give
// nullptr, so callers need just one test.
CShaderProgramManagerDX8::Dictionary* CShaderProgramManagerDX8::Find(int id) {
    return id >= 0 && size_t(id) < m_Dictionaries.size() ? m_Dictionaries[id].get() : nullptr;
}

CShaderProgramManagerDX8::Dictionary* CShaderProgramManagerDX8::Active() {
    return m_ActiveDictionary == NO_DICTIONARY ? nullptr : Find(m_ActiveDictionary);
}

// The name-to-record tables stay, so a later request by name can rebuild a program without loading
// the dictionary again. Instance numbering restarts at 0, so handles given out before this call
// must be requested again: an old one may match nothing or a different program.
void CShaderProgramManagerDX8::ReleaseInstances(Dictionary& dictionary) {
    for (VertexInstance& v : dictionary.vertexInstances) {
        for (IDirect3DVertexShader9* s : v.combos) {
            if (s) {
                s->Release();
            }
        }
    }
    for (PixelInstance& p : dictionary.pixelInstances) {
        for (IDirect3DPixelShader9* s : p.combos) {
            if (s) {
                s->Release();
            }
        }
    }
    dictionary.vertexInstances.clear();
    dictionary.pixelInstances.clear();
    dictionary.vertexIndex.clear();
    dictionary.pixelIndex.clear();
    // A released object's address may come back for a new one: never skip the next bind.
    m_VertexBindKnown = m_PixelBindKnown = false;
}

// Every dictionary's objects go (not only the first one's): they belong to the device being released or replaced.
void CShaderProgramManagerDX8::Init() {
    for (std::unique_ptr<Dictionary>& d : m_Dictionaries) {
        if (d) {
            ReleaseInstances(*d);
        }
    }
}

void CShaderProgramManagerDX8::Shutdown() {
    Init();
}

// Freed ids are reused, the last freed first: after destroying 3 and then 5, the next dictionary
// gets 5.
uint16_t CShaderProgramManagerDX8::CreateShaderDictionary() {
    uint16_t id;
    if (!m_FreeSlots.empty()) {
        id = m_FreeSlots.back();
        m_FreeSlots.pop_back();
    } else {
        // At most 0xFFFF slots exist, so the highest id is 0xFFFE and none can equal
        // NO_DICTIONARY.
        if (m_Dictionaries.size() >= 0xFFFF) {
            SpewError("CUtlLinkedList overflow!\n");
            return NO_DICTIONARY;
        }
        id = uint16_t(m_Dictionaries.size());
        m_Dictionaries.emplace_back();
    }
    m_Dictionaries[id] = std::make_unique<Dictionary>();
    return id;
}

// The slot is emptied but stays in the vector, because erasing it would shift the ids of the later
// dictionaries and break their handles.
void CShaderProgramManagerDX8::DestroyShaderDictionary(uint16_t id) {
    Dictionary* d = Find(id);
    if (!d) {
        return;
    }
    ReleaseInstances(*d);
    m_Dictionaries[id].reset();
    m_FreeSlots.push_back(id);
}

// Only pointers to the records are stored, so the records must outlive their use in the
// dictionary. emplace keeps the first record when a folded name occurs twice, also across several
// sources.
bool CShaderProgramManagerDX8::LoadShaderDictionary(uint16_t id, IShaderProgramSource* source) {
    Dictionary* d = Find(id);
    if (!d || !source) {
        return false;
    }
    const int type = source->GetType();
    if (type != 0 && type != 1) {
        return false;
    }
    for (int i = 0; i < source->GetCount(); ++i) {
        const ShaderProgramRecord* record = source->GetRecord(i);
        if (record && record->name) {
            d->sources[type].emplace(FoldName(record->name), record);
        }
    }
    return false;
}

// The id is not checked here; Active() looks it up on each use and gives nullptr if no such
// dictionary exists.
void CShaderProgramManagerDX8::SetActiveShaderDictionary(int id) {
    m_ActiveDictionary = id < 0 ? NO_DICTIONARY : uint16_t(id);
}

const ShaderProgramRecord* CShaderProgramManagerDX8::FindShaderByName(int type, const char* name) {
    Dictionary* d = Active();
    if (!d || !name || (type != 0 && type != 1)) {
        return nullptr;
    }
    const auto found = d->sources[type].find(FoldName(name));
    if (found == d->sources[type].end()) {
        DropMessage("shader \"%s\" not found!\n", name);
        return nullptr;
    }
    return found->second;
}

// All or nothing: the instance is registered only after every combination has been created. The
// static index is not needed here, since SetVertexShader applies it when binding. A name that
// already has an instance returns its handle without touching the device.
int CShaderProgramManagerDX8::CreateVertexShader(const char* name, int) {
    Dictionary* d = Active();
    if (!d || !name) {
        return -1;
    }
    const std::string key = FoldName(name);
    const auto existing = d->vertexIndex.find(key);
    if (existing != d->vertexIndex.end()) {
        return MakeHandle(m_ActiveDictionary, existing->second);
    }
    const ShaderProgramRecord* record = FindShaderByName(0, name);
    IDirect3DDevice9* device = Device();
    // The upper limit keeps the count within the 16-bit comboCount.
    if (!record || !device || record->comboCount <= 0 || record->comboCount > 0xFFFF) {
        return -1;
    }
    VertexInstance instance{std::vector<IDirect3DVertexShader9*>(size_t(record->comboCount), nullptr),
                            uint16_t(record->comboCount), record->flags};
    for (int i = 0; i < record->comboCount; ++i) {
        GetMaterialSystemStats().IncrementCountedStat(MATERIAL_SYSTEM_STATS_NUM_VERTEX_SHADER_CREATES, 1);
        const ShaderProgramCombo& combo = record->combos[i];
        if (!combo.tokens || FAILED(device->CreateVertexShader(combo.tokens, &instance.combos[i]))) {
            // One failure gives back the shaders made so far. Nothing was registered yet, so the
            // next request for this name starts over.
            for (IDirect3DVertexShader9* s : instance.combos) {
                if (s) {
                    s->Release();
                }
            }
            return -1;
        }
    }
    const int index = int(d->vertexInstances.size());
    d->vertexInstances.push_back(std::move(instance));
    d->vertexIndex.emplace(key, index);
    return MakeHandle(m_ActiveDictionary, index);
}

// The instance is registered with empty slots first, and shaders are filled in by later requests
// for the same name with other static indices. The handle is returned even if a slot stays
// nullptr, for instance without a device; binding such a slot binds no pixel program.
int CShaderProgramManagerDX8::CreatePixelShader(const char* name, int staticIndex) {
    Dictionary* d = Active();
    if (!d || !name) {
        return -1;
    }
    const std::string key = FoldName(name);
    int index;
    const auto existing = d->pixelIndex.find(key);
    if (existing != d->pixelIndex.end()) {
        index = existing->second;
    } else {
        const ShaderProgramRecord* record = FindShaderByName(1, name);
        if (!record || record->comboCount <= 0 || record->comboCount > 0xFFFF) {
            return -1;
        }
        index = int(d->pixelInstances.size());
        d->pixelInstances.push_back(
            {record, std::vector<IDirect3DPixelShader9*>(size_t(record->comboCount), nullptr),
             uint16_t(record->comboCount)});
        d->pixelIndex.emplace(key, index);
    }
    PixelInstance& instance = d->pixelInstances[index];
    if (staticIndex < 0 || staticIndex >= instance.comboCount) {
        return -1;
    }
    IDirect3DDevice9* device = Device();
    const ShaderProgramRecord& record = *instance.record;
    // A request fills a run of combosPerRequest slots, at least one, cut off at the end. With 10
    // combinations, static index 8 and 4 per request, last is min(10, 12) = 10, so slots 8 and 9
    // are made.
    const int last = std::min<int>(instance.comboCount, staticIndex + std::max(1, record.combosPerRequest));
    for (int i = staticIndex; i < last && device; ++i) {
        if (instance.combos[i]) {
            continue;
        }
        const ShaderProgramCombo& combo = record.combos[i];
        // A four-byte stream holding 0 is a combination without a program.
        if (!combo.tokens || combo.byteSize < 4 || (combo.byteSize == 4 && combo.tokens[0] == 0)) {
            continue;
        }
        // A device was obtained, so m_pHost is not null here.
        if (record.centroidMask != 0 && m_pHost->NeedsCentroidHack()) {
            // The patch works on a copy because the record's own tokens are const.
            std::vector<uint32_t> tokens(combo.tokens, combo.tokens + combo.byteSize / 4);
            if (!PatchCentroidSampling(tokens, uint32_t(record.centroidMask))) {
                DropMessage("shader \"%s\": malformed token stream\n", record.name);
                // The slot stays nullptr, so a later request covering it tries again.
                continue;
            }
            device->CreatePixelShader(tokens.data(), &instance.combos[i]);
        } else {
            device->CreatePixelShader(combo.tokens, &instance.combos[i]);
        }
    }
    return MakeHandle(m_ActiveDictionary, index);
}

// Packs the state into one index, fog varying fastest, then light, then bones. The factor 22
// matches the values 0-21 that ComputeLightCombination can return. Light 5 with 2 bones gives 5 +
// 44 = 49; with the fog flag and fog mode 2 that becomes 49 * 2 + 1 = 99. Without a host every
// input counts as 0.
int CShaderProgramManagerDX8::ComputedVertexCombo(int32_t flags) {
    const int bones = m_pHost ? m_pHost->GetCurrentNumBones() : 0;
    int combo = bones;
    if (flags & SHADER_PROGRAM_USES_LIGHT_COMBOS) {
        combo = (m_pHost ? m_pHost->ComputeLightCombo() : 0) + 22 * bones;
    }
    if (flags & SHADER_PROGRAM_FOG_DOUBLED) {
        combo = combo * 2 + ((m_pHost && m_pHost->GetVertexFogMode() == 2) ? 1 : 0);
    }
    return combo;
}

void CShaderProgramManagerDX8::SetVertexShader(int handle, int staticIndex) {
    if (handle == -1) {
        BindVertex(nullptr);
        return;
    }
    Dictionary* d = Find(handle >> 16);
    const int index = handle & 0xFFFF;
    if (!d || index >= int(d->vertexInstances.size())) {
        BindVertex(nullptr);
        return;
    }
    const VertexInstance& instance = d->vertexInstances[index];
    // A negative dynamic index replaces the whole sum, so staticIndex is ignored then. Otherwise
    // static 6 and dynamic 3 select combination 9.
    const int combo =
        m_VertexDynamicIndex < 0 ? ComputedVertexCombo(instance.flags) : staticIndex + m_VertexDynamicIndex;
    // A combo outside the program's combinations binds no program instead of reading past them.
    if (combo < 0 || combo >= instance.comboCount) {
        DropMessage("vertex shader combo %d out of range (%d)\n", combo, int(instance.comboCount));
        BindVertex(nullptr);
        return;
    }
    BindVertex(instance.combos[combo]);
}

void CShaderProgramManagerDX8::SetPixelShader(int handle, int staticIndex) {
    if (handle == -1) {
        BindPixel(nullptr);
        return;
    }
    Dictionary* d = Find(handle >> 16);
    const int index = handle & 0xFFFF;
    if (!d || index >= int(d->pixelInstances.size())) {
        BindPixel(nullptr);
        return;
    }
    const PixelInstance& instance = d->pixelInstances[index];
    // Pixel programs have no computed combination, so a negative dynamic index is simply added and
    // a negative sum is caught by the range check.
    const int combo = staticIndex + m_PixelDynamicIndex;
    if (combo < 0 || combo >= instance.comboCount) {
        DropMessage("pixel shader combo %d out of range (%d)\n", combo, int(instance.comboCount));
        BindPixel(nullptr);
        return;
    }
    BindPixel(instance.combos[combo]);
}

void CShaderProgramManagerDX8::BindVertex(IDirect3DVertexShader9* shader) {
    // The flag is needed besides the pointer: at start m_pBoundVertex is nullptr while the
    // device's state is unknown, and a first bind of nullptr must still be sent.
    if (m_VertexBindKnown && shader == m_pBoundVertex) {
        return;
    }
    IDirect3DDevice9* device = Device();
    // Without a device nothing is recorded, so the same bind is sent once a device exists.
    if (!device) {
        return;
    }
    device->SetVertexShader(shader);
    m_pBoundVertex = shader;
    m_VertexBindKnown = true;
    GetMaterialSystemStats().IncrementCountedStat(MATERIAL_SYSTEM_STATS_DYNAMIC_STATE, 1);
}

void CShaderProgramManagerDX8::BindPixel(IDirect3DPixelShader9* shader) {
    if (m_PixelBindKnown && shader == m_pBoundPixel) {
        return;
    }
    IDirect3DDevice9* device = Device();
    if (!device) {
        return;
    }
    device->SetPixelShader(shader);
    m_pBoundPixel = shader;
    m_PixelBindKnown = true;
    GetMaterialSystemStats().IncrementCountedStat(MATERIAL_SYSTEM_STATS_DYNAMIC_STATE, 1);
}

// Bypasses BindVertex and BindPixel so that both calls reach the device even if nullptr is already
// recorded. Without a device the flags stay false, which forces the next binds through.
void CShaderProgramManagerDX8::ResetShaderState() {
    m_pBoundVertex = nullptr;
    m_pBoundPixel = nullptr;
    m_VertexBindKnown = m_PixelBindKnown = false;
    if (IDirect3DDevice9* device = Device()) {
        device->SetVertexShader(nullptr);
        device->SetPixelShader(nullptr);
        m_VertexBindKnown = m_PixelBindKnown = true;
    }
}

IDirect3DVertexDeclaration9* CShaderProgramManagerDX8::CreateVertexDeclaration(VertexFormat format, bool colorStream) {
    return m_Declarations.Get(Device(), format, colorStream);
}

// Lights must be given in the table's order: types {0, 1} match row 5 and give 7, or 17 with the
// second flag, while {1, 0} match nothing and give 0.
int CShaderProgramManagerDX8::ComputeLightCombination(int count, const int* types, bool ambient, bool secondFlag) {
    if (count <= 0 && !ambient) {
        return secondFlag ? 1 : 0;
    }
    if (count < 0 || count > 2 || (count > 0 && !types)) {
        return 0;
    }
    for (int row = 0; row < 10; ++row) {
        const int* listed = g_LightCombos[row];
        // Counts the entries that are not -1. With ambient and no lights, count 0 matches row 0
        // and gives 2, or 12 with the second flag.
        const int listedCount = (listed[0] >= 0) + (listed[1] >= 0);
        if (listedCount != count) {
            continue;
        }
        bool same = true;
        for (int i = 0; i < count; ++i) {
            same = same && listed[i] == types[i];
        }
        if (same) {
            return row + 2 + (secondFlag ? 10 : 0);
        }
    }
    return 0;
}
