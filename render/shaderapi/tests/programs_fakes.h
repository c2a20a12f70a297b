// Test doubles for the shader program manager: its shader API side and program lists made of hand-made token streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "programs/iprogramhost.h"
#include "shaderapi/shaderprogram.h"

class CFakeProgramHost final : public IProgramHost {
public:
    IDirect3DDevice9* device = nullptr;
    bool centroidHack = false;
    int lightCombo = 0;
    int bones = 0;
    int fogMode = 0;
    IDirect3DDevice9* GetDevice() override { return device; }
    bool NeedsCentroidHack() override { return centroidHack; }
    int ComputeLightCombo() override { return lightCombo; }
    int GetCurrentNumBones() override { return bones; }
    int GetVertexFogMode() override { return fogMode; }
};

// One program of hand-made combinations; each stream is the version token, a one-token comment holding the combo's
// number (so a bound object tells which combination it is), optional extra tokens and the end token.
struct CTestProgram {
    std::string name;
    std::vector<std::vector<uint32_t>> streams;
    std::vector<ShaderProgramCombo> combos;
    ShaderProgramRecord record{};

    CTestProgram(std::string programName, uint32_t version, int comboCount, int flags = 0, int centroidMask = 0,
                 const std::vector<uint32_t>& body = {})
        : name(std::move(programName)) {
        for (int i = 0; i < comboCount; ++i) {
            std::vector<uint32_t> tokens = {version, 0x0001FFFEu, uint32_t(i)};
            tokens.insert(tokens.end(), body.begin(), body.end());
            tokens.push_back(0x0000FFFFu);
            streams.push_back(std::move(tokens));
        }
        Finish(flags, centroidMask);
    }

    void Finish(int flags, int centroidMask) {
        combos.clear();
        for (const std::vector<uint32_t>& s : streams) {
            combos.push_back({s.data(), int32_t(s.size() * 4)});
        }
        record = {int32_t(combos.size()), 1, combos.data(), flags, centroidMask, name.c_str()};
    }
};

class CTestProgramSource final : public IShaderProgramSource {
public:
    explicit CTestProgramSource(int type) : m_Type(type) {}
    void Add(const CTestProgram& program) { m_Records.push_back(&program.record); }
    int GetType() override { return m_Type; }
    int GetCount() override { return int(m_Records.size()); }
    const ShaderProgramRecord* GetRecord(int index) override { return m_Records[index]; }

private:
    int m_Type;
    std::vector<const ShaderProgramRecord*> m_Records;
};

// The combination number a program object was made from (see CTestProgram).
template <class Shader>
int ComboOf(Shader* shader) {
    if (!shader) {
        return -1;
    }
    UINT size = 0;
    shader->GetFunction(nullptr, &size);
    std::vector<uint32_t> tokens(size / 4);
    shader->GetFunction(tokens.data(), &size);
    return tokens.size() > 2 ? int(tokens[2]) : -1;
}
