// A material for the meshes' tests and benchmarks: a name, a vertex format and a vertex usage; every other answer
// is empty. Header-only (no test framework).
#pragma once

#include <string>

#include "../../../materialsystem/tests/fakes/empty_material.h"

class FakeMeshMaterial : public EmptyMaterial {
public:
    explicit FakeMeshMaterial(int format = 0) : m_nFormat(format) {}
    const char* GetName() override { return m_Name.c_str(); }
    int GetVertexFormat() override { return m_nFormat; }
    int GetVertexUsage() override { return m_nUsage; }
    IMaterialVariable** GetVars() override { return m_Vars; }

    std::string m_Name = "fake";
    int m_nFormat = 0;
    int m_nUsage = 0;
    IMaterialVariable* m_Vars[1] = {nullptr};
};
