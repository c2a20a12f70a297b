#include "sample_scene.h"

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>

#include "engine/filesystem.h"
#include "engine/resourcemgr.h"
#include "materialsystem/imaterialsystem.h"
#include "mirrolan_host.h"
#include "models/baseanimating.h"
#include "models/camera.h"
#include "models/istudioengine.h"
#include "scene_window.h"
#include "studio_builder.h"

const uint8_t kQuadrantColours[4][3] = {{220, 40, 40}, {40, 200, 60}, {50, 70, 230}, {240, 220, 40}};
const uint8_t kSceneClearColour[3] = {24, 28, 36};

namespace {

namespace st = studiotest;

void WriteFile(const std::filesystem::path& path, const void* data, size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    WriteFile(path, bytes.data(), bytes.size());
}

// A 4 × 4 RGBA8888 texture file (version 7.1) of the four quadrant colours, with its 2 × 2 and 1 × 1 levels, point
// sampled, clamped and without mipmapping. Levels are stored smallest first.
std::vector<uint8_t> QuadrantTexture() {
    std::vector<uint8_t> file(64, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
    auto putF = [&](size_t at, float v) { std::memcpy(&file[at], &v, 4); };
    std::memcpy(&file[0], "VTF", 4);
    put32(4, 7);
    put32(8, 1);
    put32(12, 64);
    put16(16, 4);
    put16(18, 4);
    put32(20, 0x1 | 0x4 | 0x8 | 0x100);  // point sampling, clamp s and t, no mipmaps
    put16(24, 1);
    for (int i = 0; i < 3; ++i) putF(32 + size_t(i) * 4, 0.5f);
    putF(48, 1.0f);
    put32(52, 0);     // RGBA8888
    file[56] = 3;     // levels held
    put32(57, ~0u);   // no low-resolution image
    auto texel = [&](int size, int x, int y) {
        const int quadrant = (x * 2 >= size ? 1 : 0) + (y * 2 >= size ? 2 : 0);
        const uint8_t* c = kQuadrantColours[quadrant];
        file.insert(file.end(), {c[0], c[1], c[2], 255});
    };
    // 1 × 1: the average; 2 × 2: one texel a quadrant; 4 × 4: two by two texels a quadrant.
    unsigned sum[3] = {0, 0, 0};
    for (const auto& c : kQuadrantColours)
        for (int k = 0; k < 3; ++k) sum[k] += c[k];
    file.insert(file.end(), {uint8_t(sum[0] / 4), uint8_t(sum[1] / 4), uint8_t(sum[2] / 4), 255});
    for (int size : {2, 4})
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x) texel(size, x, y);
    return file;
}

// The quad with two stored poses: sequence 0 the bone at rest, sequence 1 the bone turned 90° about z.
std::vector<uint8_t> QuadModel() {
    st::ModelDesc d = st::QuadModel("quad.mdl");
    d.animations.resize(2);
    d.sequences.resize(2);
    d.sequences[1].label = "turned";
    st::AnimBone turned;
    const float half = float(M_PI) / 4.0f;
    turned.quaternion = {0, 0, std::sin(half), std::cos(half)};
    d.animations[0].bones = {st::AnimBone()};
    d.animations[1].bones = {turned};
    return st::BuildModel(d);
}

}  // namespace

void WriteSampleArt(const std::string& folder, QuadSkinning skinning) {
    const std::filesystem::path root(folder);
    WriteFile(root / "models/quad.mdl", QuadModel());
    st::MeshDesc mesh = st::QuadMesh(1);
    if (skinning == QuadSkinning::Hardware) {
        // Skinned by the device: one strip over the whole group, with bone 0 in hardware slot 0.
        st::StripGroup& group = mesh.bodyParts[0].models[0].lods[0].meshes[0].groups[0];
        group.flags = 0x2;
        st::Strip strip;
        strip.numIndices = 6;
        strip.numVerts = 4;
        strip.changes = {{0, 0}};
        group.strips = {strip};
    }
    WriteFile(root / "models/quad.vet", st::BuildMesh(mesh));
    // The unlit shader asks for CPU skinning unless the material says otherwise.
    const std::string material = std::string("\"UnlitGeneric_DX6\"\n{\n\t\"$basetexture\" \"models/quadrants\"\n") +
                                 (skinning == QuadSkinning::Hardware ? "\t\"$softwareskin\" \"0\"\n" : "") + "}\n";
    WriteFile(root / "materials/models/quad.vmt", material.data(), material.size());
    WriteFile(root / "materials/models/quadrants.vtf", QuadrantTexture());
}

struct SampleScene::State {
    State(const std::string& libraryPath, const std::string& artFolder) : library(libraryPath), art(artFolder) {
        engine = library.Function<IStuidoEngine*()>("_Z12StudioEnginev")();
        materials = library.Function<IMaterialSystem*()>("_Z23GetGlobalMaterialSystemv")();
        setViewParams = library.Function<void(CCamera*, Vector&, Vector&, Vector&)>(
            "_ZN7CCamera13SetViewParamsER6VectorS1_S1_");
        setProjParams = library.Function<void(CCamera*, float, float, float, float)>("_ZN7CCamera13SetProjParamsEffff");
        setSequence = library.Function<void(C_BaseAnimating*, int, int)>("_ZN15C_BaseAnimating11SetSequenceEii");
        if (!engine || !materials) throw std::runtime_error("the renderer's studio engine or material system is null");
    }

    void PlaceCamera() {
        Vector eye(0, 0, -4), at(0, 0, 0), up(0, 1, 0);
        setViewParams(camera->Get(), eye, at, up);
        setProjParams(camera->Get(), 60.0f, float(width) / float(height), 1.0f, 100.0f);
    }

    MirrolanLibrary library;
    std::string art;
    IStuidoEngine* engine = nullptr;
    IMaterialSystem* materials = nullptr;
    void (*setViewParams)(CCamera*, Vector&, Vector&, Vector&) = nullptr;
    void (*setProjParams)(CCamera*, float, float, float, float) = nullptr;
    void (*setSequence)(C_BaseAnimating*, int, int) = nullptr;
    CResourceMgr resources;
    void* window = nullptr;
    int width = 0;
    int height = 0;
    bool engineStarted = false;
    bool mounted = false;
    bool resourcesGiven = false;
    std::optional<ExportedObject<CCamera>> camera;
    std::optional<ExportedObject<C_BaseAnimating>> quad;
    bool quadBuilt = false;
};

SampleScene::SampleScene(const std::string& libraryPath, const std::string& artFolder)
    : m_State(std::make_unique<State>(libraryPath, artFolder)) {}

SampleScene::~SampleScene() { Stop(); }

void SampleScene::Start(int width, int height) {
    State& s = *m_State;
    s.width = width;
    s.height = height;
    if (s.engine->Init(nullptr) != 1) throw std::runtime_error("the studio engine did not start (Init)");
    s.engineStarted = true;
    s.window = scenewindow::Create(width, height);
    if (s.engine->SetVideoMode(s.window, true, width, height) != 1) {
        throw std::runtime_error("the studio engine made no device (SetVideoMode)");
    }
    if (!FileSystem().AddSearchPath(s.art.c_str(), "STUDIO_PATH", 1)) {
        throw std::runtime_error("the art folder " + s.art + " could not be mounted");
    }
    s.mounted = true;
    if (!FileSystem().AddSearchPath(s.art.c_str(), "EXECUTABLE_PATH", 1)) {
        throw std::runtime_error("the art folder " + s.art + " could not be mounted");
    }
    if (s.engine->SetResourceMgr(&s.resources) != 1) throw std::runtime_error("SetResourceMgr failed");
    s.resourcesGiven = true;
    s.camera.emplace(s.library, "_ZN7CCameraC1Ev");
    s.quad.emplace(s.library, "_ZN15C_BaseAnimatingC1Ev");
    if ((*s.quad)->BuildModel("models/quad.mdl") != 1) throw std::runtime_error("models/quad.mdl did not load");
    s.quadBuilt = true;
}

SceneFrame SampleScene::Draw(int sequence) {
    State& s = *m_State;
    s.setSequence(s.quad->Get(), sequence, 0);
    (*s.quad)->StudioFrameAdvance(0.0f);
    s.materials->ClearColor3ub(kSceneClearColour[0], kSceneClearColour[1], kSceneClearColour[2]);
    s.engine->ClearBuffers();
    s.PlaceCamera();
    (*s.quad)->DrawModel(1);
    s.engine->SwapBuffers();
    SceneFrame frame;
    scenewindow::Image(s.window, &frame.width, &frame.height, &frame.rgba);
    return frame;
}

void SampleScene::Project(const Vector& world, float out[2]) {
    m_State->PlaceCamera();
    m_State->engine->WorldToScreen(world, out);
}

bool SampleScene::Save(const std::string& path, std::string* error) {
    return scenewindow::SavePng(m_State->window, path, error);
}

void SampleScene::Stop() {
    if (!m_State) return;
    State& s = *m_State;
    if (s.quadBuilt) (*s.quad)->Release();
    s.quadBuilt = false;
    s.quad.reset();
    s.camera.reset();
    if (s.resourcesGiven) s.engine->ReleaseResourceMgr();
    s.resourcesGiven = false;
    if (s.engineStarted) s.engine->Shutdown();
    s.engineStarted = false;
    if (s.mounted) {
        FileSystem().RemoveSearchPath(s.art.c_str(), "STUDIO_PATH");
        FileSystem().RemoveSearchPath(s.art.c_str(), "EXECUTABLE_PATH");
    }
    s.mounted = false;
    if (s.window) scenewindow::Destroy(s.window);
    s.window = nullptr;
    m_State.reset();
}
