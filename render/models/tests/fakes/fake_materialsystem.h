// A recording fake of the material system for the studio code's tests, standing in for the renderer's material system
// until it exists. It keeps what the tests look at: the materials it hands out (with their reference counts), the
// matrix stacks (composed as the shader API composes them, so tests check where points land rather than which calls
// were made), the viewport, the configuration applied and the release callbacks.
#pragma once

#include <cmath>
#include <cstring>
#include <glm/glm.hpp>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/gtc/type_ptr.hpp>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "models/viewmath.h"
#include "null_interfaces.h"
#include "studioengine.h"
#include "studioservices.h"

// A material with a name, a reference count and the variables a test gives it.
class FakeMaterial : public NullMaterial {
public:
    explicit FakeMaterial(std::string name) : m_Name(std::move(name)) {}
    const char* GetName() override { return m_Name.c_str(); }
    void AddRef() override { ++m_nRefs; }
    void ReleaseRef() override { --m_nRefs; }
    int GetReferenceCount() override { return m_nRefs; }
    int refs() const { return m_nRefs; }

private:
    std::string m_Name;
    int m_nRefs = 0;
};

class FakeMaterialSystem : public NullMaterialSystem {
public:
    FakeMaterialSystem() : m_ErrorMaterial("___error") {
        for (int mode = 0; mode < 12; ++mode) {
            m_Matrices[mode] = IdentityMatrix4();
        }
    }

    // ---- What the test sets up.
    int initResult = 1;
    bool setModeResult = true;
    std::string adapterDescription = "Fake Adapter";
    // Names that have a material file; any other name gives the error material.
    void AddMaterialFile(const std::string& name) { m_Files.insert(name); }

    // ---- What the test looks at.
    FakeMaterial* Material(const std::string& name) {
        auto it = m_Materials.find(name);
        return it == m_Materials.end() ? nullptr : it->second.get();
    }
    FakeMaterial& ErrorMaterial() { return m_ErrorMaterial; }
    const matrix4_t& Matrix(int mode) { return m_Matrices[mode]; }
    ViewportRect viewport;
    MaterialSystemConfig lastConfig;
    int updateConfigCalls = 0;
    ShaderDisplayMode lastMode;
    int lastModeFlags = -1;
    std::vector<MaterialBufferReleaseFunc_t> releaseFuncs;
    std::vector<MaterialBufferRestoreFunc_t> restoreFuncs;
    std::vector<std::string> findMaterialNames;
    void RunReleaseFuncs() {
        for (auto f : releaseFuncs) f();
    }

    // ---- The operations with a behaviour.
    int Init() override {
        Record("Init");
        return initResult;
    }
    bool SetMode(void*, const ShaderDisplayMode* mode, int flags, int) override {
        Record("SetMode");
        lastMode = *mode;
        lastModeFlags = flags;
        return setModeResult;
    }
    bool UpdateConfig(MaterialSystemConfig* config, bool) override {
        Record("UpdateConfig");
        lastConfig = *config;
        ++updateConfigCalls;
        return false;
    }
    IMaterial* FindMaterial(const char* name, bool* found, bool) override {
        Record("FindMaterial");
        findMaterialNames.push_back(name);
        if (m_Files.count(name) == 0) {
            if (found) *found = false;
            return &m_ErrorMaterial;
        }
        if (found) *found = true;
        auto& slot = m_Materials[name];
        if (!slot) slot = std::make_unique<FakeMaterial>(name);
        return slot.get();
    }
    void AddReleaseFunc(MaterialBufferReleaseFunc_t f) override { releaseFuncs.push_back(f); }
    void AddRestoreFunc(MaterialBufferRestoreFunc_t f) override { restoreFuncs.push_back(f); }
    void GetDisplayAdapterInfo(int, ShaderAdapterInfo* info) override {
        std::memset(info, 0, sizeof *info);
        std::strncpy(info->driverDescription, adapterDescription.c_str(), sizeof info->driverDescription - 1);
    }

    // Matrix stacks: the "local" composition of the shader API, new top = M × top in row-vector form, so the matrix
    // given last acts first on a point.
    void MatrixMode(int mode) override { m_nMode = mode; }
    void LoadIdentity() override { m_Matrices[m_nMode] = IdentityMatrix4(); }
    void LoadMatrixArray(const float* m) override { std::memcpy(m_Matrices[m_nMode].m, m, 64); }
    void GetMatrixArray(int mode, float* out) override { std::memcpy(out, m_Matrices[mode].m, 64); }
    void GetMatrix(int mode, VMatrix* out) override {
        for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) out->m[i][j] = m_Matrices[mode].m[j][i];
    }
    void Ortho(double left, double bottom, double right, double top, double zNear, double zFar) override {
        Local(glm::orthoRH_ZO(float(left), float(right), float(bottom), float(top), float(zNear), float(zFar)));
    }
    void PerspectiveX(double fovx, double aspect, double zNear, double zFar) override {
        const double w = 2.0 * zNear * std::tan(fovx * 3.14159265358979323846 / 360.0);
        const double h = w / aspect;
        Local(glm::frustumRH_ZO(float(-w / 2), float(w / 2), float(-h / 2), float(h / 2), float(zNear), float(zFar)));
    }
    void Scale(float x, float y, float z) override { Local(glm::scale(glm::mat4(1.0f), glm::vec3(x, y, z))); }
    void Translate(float x, float y, float z) override {
        Local(glm::translate(glm::mat4(1.0f), glm::vec3(x, y, z)));
    }
    void Rotate(float angle, float x, float y, float z) override {
        Local(glm::rotate(glm::mat4(1.0f), glm::radians(angle), glm::vec3(x, y, z)));
    }
    void Viewport(int x, int y, int width, int height) override {
        Record("Viewport");
        viewport = {x, y, width, height};
    }
    void GetViewport(int* x, int* y, int* width, int* height) override {
        *x = viewport.x;
        *y = viewport.y;
        *width = viewport.width;
        *height = viewport.height;
    }

private:
    // GLM keeps column-vector matrices column by column: the same floats as the row-vector form row by row.
    void Local(const glm::mat4& g) {
        Record("MatrixOp");
        matrix4_t m;
        std::memcpy(m.m, glm::value_ptr(g), 64);
        m_Matrices[m_nMode] = MultiplyMatrix4(m, m_Matrices[m_nMode]);
    }

    FakeMaterial m_ErrorMaterial;
    std::map<std::string, std::unique_ptr<FakeMaterial>> m_Materials;
    std::set<std::string> m_Files;
    std::map<int, matrix4_t> m_Matrices;
    int m_nMode = 0;
};

// Points the studio code at a fake for the life of a test; the studio engine is shut down before the fake goes.
class FakeStudioServices {
public:
    FakeStudioServices() { SetStudioServices(&ms, nullptr); }
    ~FakeStudioServices() {
        TheStudioEngine().Shutdown();
        SetStudioServices(nullptr, nullptr);
    }
    FakeMaterialSystem ms;
};
