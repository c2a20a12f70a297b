// A recording fake of the material system for the studio code's tests, standing in for the renderer's material system
// until it exists. It keeps what the tests look at: the materials it hands out (with their reference counts), the
// matrix stacks (composed as the shader API composes them, so tests check where points land rather than which calls
// were made), the viewport, the configuration applied and the release callbacks.
#pragma once

#include <gtest/gtest.h>

#include <array>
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

// A material variable holding a text, an int, a float or a vector.
class FakeMaterialVar : public NullMaterialVariable {
public:
    MaterialVarType type = MATERIAL_VAR_TYPE_UNDEFINED;
    std::string text;
    ITexture* texture = nullptr;
    int intValue = 0;
    float floatValue = 0.0f;
    std::array<float, 4> vec{};
    int floatWrites = 0;
    const char* GetStringValue() override { return text.c_str(); }
    ITexture* GetTextureValue() override { return texture; }
    int GetIntValue() override { return intValue; }
    float GetFloatValue() override { return floatValue; }
    void SetFloatValue(float v) override {
        floatValue = v;
        ++floatWrites;
    }
    void GetVecValueN(float* out, int count) override {
        for (int i = 0; i < count && i < 4; ++i) out[i] = vec[size_t(i)];
    }
    MaterialVarType GetType() override { return type; }
    bool IsDefined() override { return type != MATERIAL_VAR_TYPE_UNDEFINED; }
};

// A material with a name, a reference count and the properties a test gives it.
class FakeMaterial : public NullMaterial {
public:
    explicit FakeMaterial(std::string name) : m_Name(std::move(name)) {}
    const char* GetName() override { return m_Name.c_str(); }
    void AddRef() override { ++m_nRefs; }
    void ReleaseRef() override { --m_nRefs; }
    int GetReferenceCount() override { return m_nRefs; }
    int refs() const { return m_nRefs; }

    bool flags2Bit5 = false, flags2Bit6 = false, shaderParams = false, softwareSkinned = false;
    int textureWidth = 0, textureHeight = 0, animationFrames = 1;
    int GetTextureWidth() override { return textureWidth; }
    int GetTextureHeight() override { return textureHeight; }
    int GetNumAnimationFrames() override { return animationFrames; }
    int passes = 1, textureMemory = 0, shaderFlags = 0;
    float alphaModulation = -1.0f;
    std::array<float, 3> colorModulation{-1, -1, -1};
    bool IsSoftwareSkinned() override { return softwareSkinned; }
    int GetShaderFlags() override { return shaderFlags; }
    bool IsTranslucent() override { return false; }
    bool IsAlphaTested() override { return false; }
    void SetAlphaModulation(float a) override { alphaModulation = a; }
    void SetColorModulation(float r, float g, float b) override { colorModulation = {r, g, b}; }
    std::map<std::string, FakeMaterialVar> vars;
    bool GetFlags2Bit5() override { return flags2Bit5; }
    bool GetFlags2Bit6() override { return flags2Bit6; }
    bool QueryShaderParams() override { return shaderParams; }
    int GetPassCount() override { return passes; }
    int GetTextureMemory() override { return textureMemory; }
    IMaterialVariable* FindVar(const char* name, bool* found, bool) override {
        auto it = vars.find(name);
        if (found) *found = it != vars.end();
        return it != vars.end() ? &it->second : &m_Dummy;
    }

private:
    std::string m_Name;
    int m_nRefs = 0;
    FakeMaterialVar m_Dummy;
};

// A texture with a name and a reference count (1 when made, as procedural textures are).
class FakeTexture : public NullTexture {
public:
    explicit FakeTexture(std::string name) : m_Name(std::move(name)) {}
    const char* GetName() override { return m_Name.c_str(); }
    void AddRef() override { ++refs; }
    void ReleaseRef() override { --refs; }
    int GetRefCount() override { return refs; }
    int refs = 1;

private:
    std::string m_Name;
};

// A static mesh that keeps the indices written into it and the draws made with it.
class FakeRenderMesh : public NullRenderMesh {
public:
    std::vector<uint16_t> indices;
    std::vector<std::array<int, 3>> draws;  // primitive, first index, index count
    void SetPrimitiveType(int type) override { m_nPrimitive = type; }
    void SetColorMesh(IRenderMesh*) override {}
    void Draw(int firstIndex, int indexCount) override { draws.push_back({m_nPrimitive, firstIndex, indexCount}); }
    // The vertices written at load (hardware-skinnable groups): positions, bone slots and the first weight.
    std::vector<float> positions, weights;
    std::vector<unsigned char> boneIndices;
    int LockMesh(int vertexCount, int indexCount, MeshLockDesc& desc) override {
        std::memset(&desc, 0, sizeof desc);
        m_Scratch.assign(64, 0.0f);
        for (float** p : {&desc.normal, &desc.tangentS, &desc.tangentT, &desc.userData}) {
            *p = m_Scratch.data();
        }
        for (auto& t : desc.texCoord) t = m_Scratch.data();
        desc.color = desc.specular = reinterpret_cast<unsigned char*>(m_Scratch.data());
        positions.assign(size_t(vertexCount) * 3 + 3, 0.0f);
        weights.assign(size_t(vertexCount) * 3 + 3, 0.0f);
        boneIndices.assign(size_t(vertexCount) * 4 + 4, 0);
        desc.position = positions.data();
        desc.positionStride = 12;
        desc.boneWeight = weights.data();
        desc.boneWeightStride = 12;
        desc.boneIndex = boneIndices.data();
        desc.boneIndexStride = 4;
        indices.assign(size_t(indexCount), 0xFFFF);
        desc.indices = indices.data();
        return 0;
    }
    void UnlockMesh(int, int indexCount, MeshLockDesc&) override { indices.resize(size_t(indexCount)); }

private:
    std::vector<float> m_Scratch;
    int m_nPrimitive = 0;
};

// The dynamic mesh: keeps the vertices written into it (position, normal, texture coordinate, colour) and the draws.
class FakeDynamicMesh : public NullRenderMesh {
public:
    struct DrawCall {
        int primitive, firstIndex, indexCount;
    };
    std::vector<float> positions, normals, texCoords;
    std::vector<unsigned char> colors;
    std::vector<DrawCall> draws;
    int vertexCount = 0;
    int LockMesh(int count, int, MeshLockDesc& desc) override {
        std::memset(&desc, 0, sizeof desc);
        // Storage grows only, so that steady drawing allocates nothing.
        if (positions.size() < size_t(count) * 3) {
            positions.resize(size_t(count) * 3);
            normals.resize(size_t(count) * 3);
            texCoords.resize(size_t(count) * 2);
            colors.resize(size_t(count) * 4);
        }
        desc.position = positions.data();
        desc.positionStride = 12;
        desc.normal = normals.data();
        desc.normalStride = 12;
        desc.texCoord[0] = texCoords.data();
        desc.texCoordStride[0] = 8;
        desc.color = colors.data();
        desc.colorStride = 4;
        return 0;
    }
    void UnlockMesh(int count, int, MeshLockDesc&) override { vertexCount = count; }
    void MeshBuilderDone(CMeshBuilder&) override {}
    // The builder's index generation: counted, not kept (and not recorded, so that steady drawing allocates nothing).
    int quadIndexRequests = 0;
    void GenerateSequentialIndexBuffer(unsigned short*, int, int) override {}
    void GenerateQuadIndexBuffer(unsigned short*, int, int) override { ++quadIndexRequests; }
    void SetPrimitiveType(int type) override { m_nPrimitive = type; }
    void SetColorMesh(IRenderMesh*) override {}
    void Draw(int firstIndex, int indexCount) override { draws.push_back({m_nPrimitive, firstIndex, indexCount}); }
    std::array<float, 3> Position(int i) const { return {positions[size_t(i) * 3], positions[size_t(i) * 3 + 1], positions[size_t(i) * 3 + 2]}; }

private:
    int m_nPrimitive = 0;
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
    IRenderMesh* CreateStaticMesh(int, bool) override {
        meshes.push_back(std::make_unique<FakeRenderMesh>());
        return meshes.back().get();
    }
    void DestroyStaticMesh(IRenderMesh* mesh) override {
        for (auto it = meshes.begin(); it != meshes.end(); ++it) {
            if (it->get() == mesh) {
                meshes.erase(it);
                return;
            }
        }
        ADD_FAILURE() << "a mesh destroyed that was not made, or destroyed twice";
    }
    std::vector<std::unique_ptr<FakeRenderMesh>> meshes;  // the live static meshes

    // ---- Drawing, without recording call names (so that steady drawing allocates nothing).
    FakeDynamicMesh dynamicMesh;
    IRenderMesh* lastIndexSource = nullptr;
    IRenderMesh* GetDynamicMesh(bool, IRenderMesh*, IRenderMesh* indices, IMaterial*) override {
        lastIndexSource = indices;
        return &dynamicMesh;
    }
    std::vector<IMaterial*> binds;
    void Bind(IMaterial* material, void*) override { binds.push_back(material); }
    std::vector<int> boneWeightCounts;
    void SetNumBoneWeights(int n) override { boneWeightCounts.push_back(n); }
    // (matrix mode, first float) of every LoadMatrixArray.
    std::vector<std::pair<int, matrix4_t>> matrixLoads;
    int pushes = 0, pops = 0, flushes = 0;
    // Each matrix mode has a stack of a few entries; popping an empty stack is a test failure.
    void PushMatrix() override {
        ++pushes;
        ASSERT_LT(m_nMode, kModes);
        int& depth = m_StackDepth[m_nMode];
        ASSERT_LT(depth, kStackDepth) << "matrix stack " << m_nMode << " overflows";
        m_Stacks[m_nMode][depth++] = m_Matrices[m_nMode];
    }
    void PopMatrix() override {
        ++pops;
        ASSERT_LT(m_nMode, kModes);
        int& depth = m_StackDepth[m_nMode];
        ASSERT_GT(depth, 0) << "matrix stack " << m_nMode << " popped without a push";
        m_Matrices[m_nMode] = m_Stacks[m_nMode][--depth];
    }
    int StackDepth(int mode) const { return m_StackDepth[mode]; }
    // The render target (null: the back buffer), its size, the clear colour and the clears.
    ITexture* renderTarget = nullptr;
    int renderTargetSize[2] = {256, 128};
    std::array<int, 4> clearColor{-1, -1, -1, -1};
    int colorClears = 0;
    void SetRenderTarget(ITexture* texture) override { renderTarget = texture; }
    ITexture* GetRenderTarget() override { return renderTarget; }
    void GetRenderTargetDimensions(int* width, int* height) override {
        *width = renderTargetSize[0];
        *height = renderTargetSize[1];
    }
    void ClearColor4ub(unsigned char r, unsigned char g, unsigned char b, unsigned char a) override {
        clearColor = {r, g, b, a};
    }
    void ClearBuffers(bool color, bool) override { colorClears += color ? 1 : 0; }
    void Flush(bool) override { ++flushes; }
    // The leading fields of the shader API's light record, copied out of it (its header is the device layer's).
    struct RecordedLight {
        int32_t type;
        float color[3];
        float position[3];
        float direction[3];
    };
    std::vector<std::pair<int, RecordedLight>> lights;
    void SetLight(int index, const ShaderLightDesc& light) override {
        RecordedLight r;
        std::memcpy(&r, &light, sizeof r);
        lights.push_back({index, r});
    }
    std::array<float, 3> ambient{-1, -1, -1};
    void SetAmbient(float r, float g, float b) override { ambient = {r, g, b}; }
    std::vector<Vector4> ambientCube;
    void SetAmbientLightCube(const Vector4 cube[6]) override { ambientCube.assign(cube, cube + 6); }
    void ClearDrawRecords() {
        binds.clear();
        boneWeightCounts.clear();
        matrixLoads.clear();
        lights.clear();
        dynamicMesh.draws.clear();
        for (auto& m : meshes) m->draws.clear();
    }
    ITexture* CreateProceduralTexture(const char* name, int width, int height, int format, int flags) override {
        Record("CreateProceduralTexture");
        textures.push_back(std::make_unique<FakeTexture>(name));
        lastTextureArgs = {width, height, format, flags};
        return textures.back().get();
    }
    std::vector<std::unique_ptr<FakeTexture>> textures;
    std::array<int, 4> lastTextureArgs{};
    void RemoveReleaseFunc(MaterialBufferReleaseFunc_t f) override { Remove(releaseFuncs, f); }
    void RemoveRestoreFunc(MaterialBufferRestoreFunc_t f) override { Remove(restoreFuncs, f); }
    void RunRestoreFuncs() {
        for (auto f : restoreFuncs) f();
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
    void LoadMatrixArray(const float* m) override {
        std::memcpy(m_Matrices[m_nMode].m, m, 64);
        matrixLoads.push_back({m_nMode, m_Matrices[m_nMode]});
    }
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
    template <typename F>
    static void Remove(std::vector<F>& list, F f) {
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (*it == f) {
                list.erase(it);
                return;
            }
        }
    }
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
    static constexpr int kModes = 32, kStackDepth = 8;
    matrix4_t m_Stacks[kModes][kStackDepth];
    int m_StackDepth[kModes] = {};
};

// The device's capability answers, as a test sets them.
class FakeHardware : public IStudioHardware {
public:
    bool pixelShaders = false, hardwareLighting = true, cubeMaps = true;
    int maxLights = 8;
    bool SupportsRGBA16161616() override { return false; }
    bool SupportsPixelShaders() override { return pixelShaders; }
    bool IsNotRage128() override { return true; }
    void SetCubeMapsDisabled(bool) override {}
    bool SupportsHardwareLighting() override { return hardwareLighting; }
    bool SupportsCubeMaps() override { return cubeMaps; }
    int MaxNumLights() override { return maxLights; }
};

// Points the studio code at a fake for the life of a test; the studio engine is shut down before the fake goes.
class FakeStudioServices {
public:
    // With withHardware the studio code gets hw as its hardware configuration, else none.
    explicit FakeStudioServices(bool withHardware = false) { SetStudioServices(&ms, withHardware ? &hw : nullptr); }
    ~FakeStudioServices() {
        TheStudioEngine().Shutdown();
        SetStudioServices(nullptr, nullptr);
    }
    FakeMaterialSystem ms;
    FakeHardware hw;
};
