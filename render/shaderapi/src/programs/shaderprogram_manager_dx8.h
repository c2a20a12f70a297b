// CShaderProgramManagerDX8: the shader program dictionaries (one per shader library) with their device objects, the
// combo binding at draw time, and the vertex declaration cache (GetShaderProgramManager).
//
// A dictionary holds the library's program records by name (case-insensitive) and the instances made from them:
// vertex programs make every combination on first request, pixel programs one requested combination at a time.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "programs/ishaderprogrammanager.h"
#include "programs/vertex_declarations.h"
#include "shaderapi/shaderprogram.h"

class IProgramHost;

class CShaderProgramManagerDX8 final : public IShaderProgramManager {
public:
    static constexpr uint16_t NO_DICTIONARY = 0xFFFF;

    CShaderProgramManagerDX8();
    ~CShaderProgramManagerDX8();

    void Init() override;
    void Shutdown() override;
    int CreateVertexShader(const char* name, int staticIndex) override;
    int CreatePixelShader(const char* name, int staticIndex) override;
    void SetVertexShaderIndex(int index) override { m_VertexDynamicIndex = index; }
    void SetPixelShaderIndex(int index) override { m_PixelDynamicIndex = index; }
    void SetVertexShader(int handle, int staticIndex) override;
    void SetPixelShader(int handle, int staticIndex) override;
    void ResetShaderState() override;
    IDirect3DVertexShader9* GetCurrentVertexShader() override { return m_pBoundVertex; }
    IDirect3DPixelShader9* GetCurrentPixelShader() override { return m_pBoundPixel; }
    uint16_t CreateShaderDictionary() override;
    void DestroyShaderDictionary(uint16_t id) override;
    bool LoadShaderDictionary(uint16_t id, IShaderProgramSource* source) override;
    void SetActiveShaderDictionary(int id) override;

    // The shader API side (not owned; nullptr: no device).
    void SetHost(IProgramHost* host) { m_pHost = host; }
    // The cached declaration of {format, colorStream}; nullptr without a device or when the device refuses it.
    IDirect3DVertexDeclaration9* CreateVertexDeclaration(VertexFormat format, bool colorStream);
    // Releases every cached declaration (before the device goes away).
    void ReleaseDeclarations() { m_Declarations.Release(); }
    // The record of a program of type (0 vertex, 1 pixel) in the active dictionary; nullptr when there is none.
    const ShaderProgramRecord* FindShaderByName(int type, const char* name);
    uint16_t GetActiveShaderDictionary() const { return m_ActiveDictionary; }

    // The light combination of up to two lights (their type codes 0-2, in order), the ambient flag (the ambient cube
    // is not all zero) and the second flag: 0 or 1 without lights and ambient, else the table's value 2-11, + 10 with
    // the second flag; 0 when no row matches.
    static int ComputeLightCombination(int count, const int* types, bool ambient, bool secondFlag);

private:
    struct VertexInstance {
        std::vector<IDirect3DVertexShader9*> combos;
        uint16_t comboCount;
        int32_t flags;
    };
    struct PixelInstance {
        const ShaderProgramRecord* record;
        std::vector<IDirect3DPixelShader9*> combos;
        uint16_t comboCount;
    };
    struct Dictionary {
        std::unordered_map<std::string, const ShaderProgramRecord*> sources[2];
        std::unordered_map<std::string, int> vertexIndex;
        std::unordered_map<std::string, int> pixelIndex;
        std::vector<VertexInstance> vertexInstances;
        std::vector<PixelInstance> pixelInstances;
    };

    Dictionary* Active();
    Dictionary* Find(int id);
    IDirect3DDevice9* Device();
    void ReleaseInstances(Dictionary& dictionary);
    void BindVertex(IDirect3DVertexShader9* shader);
    void BindPixel(IDirect3DPixelShader9* shader);
    int ComputedVertexCombo(int32_t flags);

    IProgramHost* m_pHost = nullptr;
    std::vector<std::unique_ptr<Dictionary>> m_Dictionaries;  // slots by id; nullptr = free
    std::vector<uint16_t> m_FreeSlots;
    uint16_t m_ActiveDictionary = NO_DICTIONARY;
    IDirect3DVertexShader9* m_pBoundVertex = nullptr;
    IDirect3DPixelShader9* m_pBoundPixel = nullptr;
    // False after device objects were released: the next bind is sent whatever it is.
    bool m_VertexBindKnown = false;
    bool m_PixelBindKnown = false;
    int m_VertexDynamicIndex = 0;
    int m_PixelDynamicIndex = 0;
    CVertexDeclarationCache m_Declarations;
};

CShaderProgramManagerDX8& GetShaderProgramManager();
