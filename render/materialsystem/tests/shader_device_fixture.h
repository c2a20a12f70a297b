// The built-in shaders on a real device: the shader API with its own parts (mesh manager, program manager, shadow
// state, transition table) drawing on the layer's OpenGL backend (EGL surfaceless, llvmpipe), the material system
// object as its service face, the library's shader driver, and materials read from ".vmt" files written into a
// private "GAME" folder. Textures are test-only objects that bind shader API textures the test creates: the texture
// manager proper is not used here. Frames are read back from the window after SwapBuffers.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "device/shaderapi_parts.h"
#include "dropmessage.h"
#include "engine/filesystem.h"
#include "fakes/empty_texture_manager.h"
#include "material.h"
#include "materialdict.h"
#include "materialsystem.h"
#include "matsys_globals.h"
#include "picture/png_image.h"
#include "shaderapi_fixture.h"
#include "shaderdriver.h"
#include "state/shadowstate_dx8.h"
#include "stub_objects.h"

// A test-only texture: a shader API texture made by the test, bound by id.
class LayerTexture : public StubTexture {
public:
    LayerTexture(IShaderAPI* api, const char* name, int id, int width, int height, const std::vector<uint8_t>& rgba,
                 bool translucent, bool linear)
        : StubTexture(name, translucent), m_Api(api), m_Id(id) {
        this->width = width;
        this->height = height;
        api->CreateTexture(id, width, height, IMAGE_FORMAT_BGRA8888, 1, 1, 0x4);
        api->ModifyTexture(id);
        api->TexImage2D(0, 0, IMAGE_FORMAT_BGRA8888, width, height, IMAGE_FORMAT_RGBA8888,
                        const_cast<uint8_t*>(rgba.data()));
        // Nearest keeps texels exact; linear is what filtering effects sample with.
        api->TexMinFilter(linear ? 1 : 0);
        api->TexMagFilter(linear ? 1 : 0);
    }
    ~LayerTexture() override { m_Api->DeleteTexture(m_Id); }
    void Bind(int stage, int) override { m_Api->BindTexture(stage, m_Id); }
    int GetTextureHandle(int) override { return m_Id; }

private:
    IShaderAPI* m_Api;
    int m_Id;
};

// Textures by name; anything else is the error texture (a 1 × 1 magenta one).
class LayerTextureManager : public EmptyTextureManager {
public:
    std::map<std::string, std::unique_ptr<LayerTexture>> textures;
    std::unique_ptr<LayerTexture> error;

    ITexture* FindOrLoadTexture(const char* name, bool) override {
        auto it = textures.find(name);
        return it == textures.end() ? error.get() : it->second.get();
    }
    ITexture* ErrorTexture() override { return error.get(); }
};

class ShaderDeviceTest : public CShaderAPITest {
protected:
    static constexpr int kFirstTextureId = 4096;

    void SetUp() override {
        d3d9layer::SetDrawingBackend(true);
        CShaderAPITest::SetUp();
        m_GameFolder = m_Folder / "game";
        std::filesystem::create_directories(m_GameFolder / "materials");
        ASSERT_TRUE(FileSystem().AddSearchPath(m_GameFolder.string().c_str(), "GAME", PATH_ADD_TO_TAIL));
    }

    void TearDown() override {
        m_Materials.clear();
        m_Textures.textures.clear();
        m_Textures.error.reset();
        if (m_DriverStarted) {
            m_Driver.Shutdown();
        }
        FileSystem().RemoveSearchPath(m_GameFolder.string().c_str(), "GAME");
        MatSysGlobals() = MaterialSystemGlobals();
        CShaderAPITest::TearDown();
        d3d9layer::SetDrawingBackend(false);
    }

    // Starts the shader API on the current profile with the material system's service face, makes a windowed
    // device of size × size and starts the shader driver (which loads the built-in programs).
    bool Start(int size) {
        MaterialSystemGlobals& g = MatSysGlobals();
        g = MaterialSystemGlobals();
        g.shaderAPI = m_pAPI.get();
        g.hardwareConfig = m_pAPI.get();
        g.shadowState = &GetShadowStateDX8();
        g.textureManager = &m_Textures;
        g.shaderDriver = &m_Driver;
        g.passHelper = &m_Driver;
        g.config.overbright = 2.0f;
        g.config.drawDiffuse = true;
        g.config.drawSpecular = true;
        m_pAPI->ConnectParts(LibraryShaderAPIParts());
        d3d9layer::SetWindowClientSize(m_Window, size, size);
        d3d9layer::CallRecord().SetEnabled(true);
        if (!m_pAPI->Init(&MaterialSystemObject(), &FileSystem(), 0, 0) || !SetWindowedMode(size, size)) {
            return false;
        }
        m_Textures.error = std::make_unique<LayerTexture>(m_pAPI.get(), "error", m_NextTextureId++, 1, 1,
                                                          std::vector<uint8_t>{255, 0, 255, 255}, false, false);
        g.errorTexture = m_Textures.error.get();
        m_Driver.Init();
        m_DriverStarted = true;
        return true;
    }

    // A texture the materials can name.
    void AddTexture(const char* name, int width, int height, const std::vector<uint8_t>& rgba, bool translucent = false,
                    bool linear = false) {
        m_Textures.textures[name] = std::make_unique<LayerTexture>(m_pAPI.get(), name, m_NextTextureId++, width,
                                                                   height, rgba, translucent, linear);
    }

    // A material read from "materials/<name>.vmt" with the given text, precached (its render states built).
    CMaterial* LoadMaterial(const char* name, const std::string& vmt) {
        std::ofstream(m_GameFolder / "materials" / (std::string(name) + ".vmt"), std::ios::binary) << vmt;
        auto material = std::make_unique<CMaterial>((std::string(name) + ".vmt").c_str(), true);
        material->Precache();
        m_Materials.push_back(std::move(material));
        return m_Materials.back().get();
    }

    // Clears to a colour and opens the frame.
    void Clear(uint8_t r, uint8_t g, uint8_t b) {
        m_pAPI->ClearColor4ub(r, g, b, 255);
        m_pAPI->ClearBuffers(true, true, -1, -1);
    }

    // Identity view and model, an orthographic projection of [-1, 1]².
    void FlatCamera() {
        m_pAPI->MatrixMode(1);
        m_pAPI->LoadIdentity();
        m_pAPI->Ortho(-1, -1, 1, 1, -1, 1);
        m_pAPI->MatrixMode(0);
        m_pAPI->LoadIdentity();
        m_pAPI->MatrixMode(10);
        m_pAPI->LoadIdentity();
    }

    // Model materials blend their vertices between bone matrices: all of vertex's weight goes to matrix 0 (the
    // model matrix). Without weights in the mesh this writes to the lock's scratch area.
    static void WeightToFirstBone(CMeshBuilder& builder, int vertex) {
        float* w = reinterpret_cast<float*>(reinterpret_cast<unsigned char*>(builder.boneWeight) +
                                            vertex * builder.boneWeightStride);
        for (int i = 0; i < std::max(1, builder.boneWeightCount); ++i) {
            w[i] = i == 0 ? 1.0f : 0.0f;
        }
        builder.boneIndex[vertex * builder.boneIndexStride] = 0;
    }

    // Draws triangles with the material: vertices as (x, y, z, u, v) and a normal facing the camera.
    void DrawTriangles(IMaterial* material, const std::vector<std::array<float, 5>>& vertices,
                       const std::vector<unsigned short>& indices) {
        m_pAPI->BindMaterial(material);
        IRenderMesh* mesh = m_pAPI->GetDynamicMesh(material, false, nullptr, nullptr);
        ASSERT_NE(mesh, nullptr);
        CMeshBuilder builder;
        builder.Begin(mesh, MATERIAL_TRIANGLES, static_cast<int>(vertices.size()), static_cast<int>(indices.size()));
        for (size_t i = 0; i < vertices.size(); ++i) {
            const auto& v = vertices[i];
            WeightToFirstBone(builder, static_cast<int>(i));
            builder.Position3f(v[0], v[1], v[2]);
            builder.Normal3f(0.0f, 0.0f, 1.0f);
            builder.Color4ub(255, 255, 255, 255);
            builder.TexCoord2f(0, v[3], v[4]);
            builder.NextVertex();
        }
        for (unsigned short i : indices) {
            builder.Index(static_cast<unsigned short>(builder.firstVertex + i));
        }
        builder.End();
        mesh->Draw();
    }

    // A screen-filling quad of the material (texture coordinates 0..1, v down).
    void DrawScreenQuad(IMaterial* material) {
        DrawTriangles(material, {{-1, 1, 0, 0, 0}, {1, 1, 0, 1, 0}, {1, -1, 0, 1, 1}, {-1, -1, 0, 0, 1}},
                      {0, 1, 2, 0, 2, 3});
    }

    // Presents the frame and reads it back.
    d3d9layer::CImage Present() {
        m_pAPI->SwapBuffers();
        const d3d9layer::WindowImage& w = d3d9layer::GetWindowImage(m_Window);
        return d3d9layer::CImage{w.width, w.height, w.pixels};
    }

    static std::array<int, 4> Pixel(const d3d9layer::CImage& image, int x, int y) {
        const size_t at = (static_cast<size_t>(y) * static_cast<size_t>(image.width) + static_cast<size_t>(x)) * 4;
        return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
    }

    std::filesystem::path m_GameFolder;
    LayerTextureManager m_Textures;
    CShaderDriver m_Driver;
    bool m_DriverStarted = false;
    int m_NextTextureId = kFirstTextureId;
    std::vector<std::unique_ptr<CMaterial>> m_Materials;
};
