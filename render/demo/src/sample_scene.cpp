/*
 * Generates a small scene's model, textures and materials, then draws them through a renderer
 * library loaded at run time. WriteSampleArt has to run before Start, which mounts the folder and
 * loads the files from it. Everything a running scene needs sits in one State: the library, the
 * engine's interfaces, and objects whose memory is held here but whose constructors are the
 * library's. The draw methods render with that state and read the presented frame back from the
 * window. Stop undoes Start using flags that record how far it got, and then drops the State, so
 * nothing can be drawn afterwards.
 */
#include "sample_scene.h"

#include <algorithm>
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
#include "models/particles.h"
#include "models/sprite.h"
#include "scene_window.h"
#include "studio_builder.h"

// These constants are visible to other files only because the header declares them extern first; a
// const at namespace scope is otherwise local to its file.
const uint8_t kQuadrantColours[4][3] = {{220, 40, 40}, {40, 200, 60}, {50, 70, 230}, {240, 220, 40}};
const uint8_t kSceneClearColour[3] = {24, 28, 36};
const uint8_t kBadgeColour[3] = {200, 60, 170};
const uint8_t kParticleColour[3] = {255, 150, 40};

namespace {

namespace st = studiotest;

// Truncates an existing file, so art written again into the same folder with another skinning
// keeps no old bytes at its end.
void WriteFile(const std::filesystem::path& path, const void* data, size_t size) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), std::streamsize(size));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

void WriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    WriteFile(path, bytes.data(), bytes.size());
}

// A texture file (version 7.1) of a square power-of-two RGBA8888 image, with every smaller level made by averaging
// 2 × 2 texels, stored smallest first, clamped; point sampled without mipmapping when asked. Only a texture flagged
// with eight-bit alpha keeps its alpha on the device.
std::vector<uint8_t> TextureFile(int size, const std::vector<uint8_t>& rgba, bool pointSampled, bool alpha) {
    // The header is 64 zeroed bytes, so a field not set below stays 0. The helpers use memcpy
    // because offset 57 is not aligned for a 32-bit write. They store the machine's own byte
    // order, which has to be little-endian for this format.
    std::vector<uint8_t> file(64, 0);
    auto put32 = [&](size_t at, uint32_t v) { std::memcpy(&file[at], &v, 4); };
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(&file[at], &v, 2); };
    auto putF = [&](size_t at, float v) { std::memcpy(&file[at], &v, 4); };
    std::vector<std::vector<uint8_t>> levels{rgba};
    // Halves down to 1 × 1, so a size of 4 gives three levels (4, 2, 1) and a size of 32 gives
    // six. A size that is not a power of two would drop texels at the odd steps.
    for (int s = size; s > 1; s /= 2) {
        // A reference into levels, so the push_back that may move the vector's elements has to
        // wait until the smaller level is complete.
        const std::vector<uint8_t>& big = levels.back();
        const int half = s / 2;
        std::vector<uint8_t> small(size_t(half) * size_t(half) * 4);
        for (int y = 0; y < half; ++y)
            for (int x = 0; x < half; ++x)
                for (int k = 0; k < 4; ++k) {
                    unsigned sum = 0;
                    for (int dy = 0; dy < 2; ++dy)
                        for (int dx = 0; dx < 2; ++dx) sum += big[(size_t(2 * y + dy) * size_t(s) + size_t(2 * x + dx)) * 4 + size_t(k)];
                    // Four bytes add up to at most 1020, and the division rounds down. Alpha is
                    // averaged like the colours and does not weight them.
                    small[(size_t(y) * size_t(half) + size_t(x)) * 4 + size_t(k)] = uint8_t(sum / 4);
                }
        levels.push_back(std::move(small));
    }
    // Four bytes are copied: the three letters and the string's closing zero.
    std::memcpy(&file[0], "VTF", 4);
    put32(4, 7);
    put32(8, 1);
    put32(12, 64);
    put16(16, uint16_t(size));
    put16(18, uint16_t(size));
    // Clamp s and t; point sampling without mipmaps; the alpha kind "eight-bit".
    put32(20, 0x4 | 0x8 | (pointSampled ? 0x1 | 0x100 : 0) | (alpha ? 0x2000 : 0));
    put16(24, 1);
    for (int i = 0; i < 3; ++i) putF(32 + size_t(i) * 4, 0.5f);
    putF(48, 1.0f);
    put32(52, 0);  // RGBA8888
    file[56] = uint8_t(levels.size());
    put32(57, ~0u);  // no low-resolution image
    // levels runs from largest to smallest, hence the reverse walk. A 4 × 4 texture comes to 64 +
    // 4 + 16 + 64 = 148 bytes.
    for (auto level = levels.rbegin(); level != levels.rend(); ++level) file.insert(file.end(), level->begin(), level->end());
    return file;
}

// 4 × 4 texels of the four quadrant colours, two by two texels each.
std::vector<uint8_t> QuadrantTexels() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // Adds 1 for the right half and 2 for the lower rows: texel (3, 0) takes colour 1, (0,
            // 3) colour 2 and (3, 3) colour 3.
            const uint8_t* c = kQuadrantColours[(x >= 2 ? 1 : 0) + (y >= 2 ? 2 : 0)];
            rgba.insert(rgba.end(), {c[0], c[1], c[2], 255});
        }
    return rgba;
}

// A 32 × 32 badge: a diamond of the badge colour with a white rim, transparent outside.
std::vector<uint8_t> BadgeTexels() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            // The sum of the horizontal and vertical distances from the centre gives a diamond. It
            // is a whole number at each texel, so the rim covers 13, 14 and 15: (1, 15) gives 14.5
            // + 0.5 = 15 and is white, while (0, 15) gives 16 and is transparent.
            const float d = std::fabs(float(x) - 15.5f) + std::fabs(float(y) - 15.5f);
            if (d > 15.0f) {
                rgba.insert(rgba.end(), {0, 0, 0, 0});
            } else if (d > 12.0f) {
                rgba.insert(rgba.end(), {255, 255, 255, 255});
            } else {
                rgba.insert(rgba.end(), {kBadgeColour[0], kBadgeColour[1], kBadgeColour[2], 255});
            }
        }
    return rgba;
}

// A 16 × 16 soft white disc for the particles (their colour comes from the vertices).
std::vector<uint8_t> GlowTexels() {
    std::vector<uint8_t> rgba;
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x) {
            const float r = std::hypot(float(x) - 7.5f, float(y) - 7.5f) / 8.0f;
            // Alpha falls with the square of the distance: texel (7, 7) gets 253 and (0, 7) gets
            // 29. In the corners r exceeds 1, and the clamp keeps the negative result from being
            // converted to an unsigned byte.
            const uint8_t a = uint8_t(255.0f * std::clamp(1.0f - r * r, 0.0f, 1.0f));
            rgba.insert(rgba.end(), {255, 255, 255, a});
        }
    return rgba;
}

void WriteText(const std::filesystem::path& path, const std::string& text) { WriteFile(path, text.data(), text.size()); }

// The quad with two stored poses: sequence 0 the bone at rest, sequence 1 the bone turned 90° about z.
std::vector<uint8_t> QuadModel() {
    st::ModelDesc d = st::QuadModel("quad.mdl");
    // Both lists are resized before anything is indexed, so that entry 1 exists in each.
    d.animations.resize(2);
    d.sequences.resize(2);
    d.sequences[1].label = "turned";
    st::AnimBone turned;
    // A quaternion holds the sine and cosine of half the angle, so a 90° turn uses 45° and comes
    // to about (0, 0, 0.707, 0.707).
    const float half = float(M_PI) / 4.0f;
    turned.quaternion = {0, 0, std::sin(half), std::cos(half)};
    d.animations[0].bones = {st::AnimBone()};
    d.animations[1].bones = {turned};
    return st::BuildModel(d);
}

}  // namespace

// The skinning choice changes two files, the strip group in quad.vet and the $softwareskin line in
// quad.vmt, and the two have to agree.
void WriteSampleArt(const std::string& folder, QuadSkinning skinning) {
    const std::filesystem::path root(folder);
    WriteFile(root / "models/quad.mdl", QuadModel());
    st::MeshDesc mesh = st::QuadMesh(1);
    if (skinning == QuadSkinning::Hardware) {
        // Skinned by the device: one strip over the whole group, with bone 0 in hardware slot 0.
        st::StripGroup& group = mesh.bodyParts[0].models[0].lods[0].meshes[0].groups[0];
        group.flags = 0x2;
        st::Strip strip;
        // Six indices are the quad's two triangles over its four vertices.
        strip.numIndices = 6;
        strip.numVerts = 4;
        strip.changes = {{0, 0}};
        group.strips = {strip};
    }
    WriteFile(root / "models/quad.vet", st::BuildMesh(mesh));
    // Point sampling keeps the quadrant edges sharp, so a pixel inside a quadrant shows that
    // quadrant's colour unblended. Alpha is 255 throughout and need not be kept.
    WriteFile(root / "materials/models/quadrants.vtf", TextureFile(4, QuadrantTexels(), true, false));
    // The unlit shader asks for CPU skinning unless the material says otherwise.
    const std::string material = std::string("\"UnlitGeneric_DX6\"\n{\n\t\"$basetexture\" \"models/quadrants\"\n") +
                                 (skinning == QuadSkinning::Hardware ? "\t\"$softwareskin\" \"0\"\n" : "") + "}\n";
    WriteText(root / "materials/models/quad.vmt", material);
    // The badge: a sprite alpha tested (render mode 0) against its texture's alpha, which the texture must keep.
    WriteText(root / "materials/sprites/badge.vmt", "\"Sprite\"\n{\n\t\"$basetexture\" \"sprites/badge\"\n}\n");
    WriteFile(root / "materials/sprites/badge.vtf", TextureFile(32, BadgeTexels(), true, true));
    // The particles: additive glows.
    WriteText(root / "materials/particles/glow.vmt",
              "\"Sprite\"\n{\n\t\"$basetexture\" \"particles/glow\"\n\t\"$spriterendermode\" \"3\"\n}\n");
    WriteFile(root / "materials/particles/glow.vtf", TextureFile(16, GlowTexels(), false, true));
}

// Member order matters here: library is declared first and so destroyed last, after the exported
// objects whose destructors call into its code.
struct SampleScene::State {
    State(const std::string& libraryPath, const std::string& artFolder) : library(libraryPath), art(artFolder) {
        // The strings are mangled linker names, which encode the parameter types. If a parameter
        // changes in the library the lookup throws, but a changed return type goes unnoticed, so
        // these casts have to be kept in step by hand.
        engine = library.Function<IStuidoEngine*()>("_Z12StudioEnginev")();
        materials = library.Function<IMaterialSystem*()>("_Z23GetGlobalMaterialSystemv")();
        // Member functions are called here as plain functions, with the object passed first in the
        // place of this.
        setViewParams = library.Function<void(CCamera*, Vector&, Vector&, Vector&)>(
            "_ZN7CCamera13SetViewParamsER6VectorS1_S1_");
        setProjParams = library.Function<void(CCamera*, float, float, float, float)>("_ZN7CCamera13SetProjParamsEffff");
        setSequence = library.Function<void(C_BaseAnimating*, int, int)>("_ZN15C_BaseAnimating11SetSequenceEii");
        if (!engine || !materials) throw std::runtime_error("the renderer's studio engine or material system is null");
    }

    void PlaceCamera() {
        // Named variables, because setViewParams takes non-const references, which cannot bind to
        // temporaries.
        Vector eye(0, 0, -5), at(0, 0, 0), up(0, 1, 0);
        setViewParams(camera->Get(), eye, at, up);
        // The casts come before the division: 640 / 480 in integers would be 1 instead of 1.33.
        setProjParams(camera->Get(), 60.0f, float(width) / float(height), 1.0f, 100.0f);
    }

    MirrolanLibrary library;
    std::string art;
    IStuidoEngine* engine = nullptr;
    IMaterialSystem* materials = nullptr;
    void (*setViewParams)(CCamera*, Vector&, Vector&, Vector&) = nullptr;
    void (*setProjParams)(CCamera*, float, float, float, float) = nullptr;
    void (*setSequence)(C_BaseAnimating*, int, int) = nullptr;
    // The engine is handed a pointer to this member, so Stop has it released before the State is
    // destroyed.
    CResourceMgr resources;
    void* window = nullptr;
    int width = 0;
    int height = 0;
    bool engineStarted = false;
    bool mounted = false;
    bool resourcesGiven = false;
    // Empty until Start has a running engine, since constructing one runs library code. Being
    // optional also lets Stop destroy these objects before the engine shuts down.
    std::optional<ExportedObject<CCamera>> camera;
    std::optional<ExportedObject<C_BaseAnimating>> quad;
    // Separate from quad itself: when BuildModel fails the object exists and must be destroyed,
    // but Stop does not call Release on it.
    bool quadBuilt = false;
    std::optional<ExportedObject<C_Sprite>> badge;
    bool badgeBuilt = false;
    std::optional<ExportedObject<CParticleEffectBinding>> sparks;
};

namespace {

constexpr int kParticleCount = 16;
constexpr float kParticleRing = 1.7f;   // world units from the quad's centre
constexpr float kParticleSize = 0.022f;  // × the glow's 16 texels: 0.35 world units
constexpr int kBadgeMargin = 8;
const char16_t kSceneText[] = u"Mirrolan 渲染 ready";

}  // namespace

// If State's constructor throws on a missing export, its members already built are destroyed,
// which unloads the library again.
SampleScene::SampleScene(const std::string& libraryPath, const std::string& artFolder)
    : m_State(std::make_unique<State>(libraryPath, artFolder)) {}

SampleScene::~SampleScene() { Stop(); }

// Each flag is set right after its step succeeds, so a throw part way leaves a State that Stop can
// take down.
void SampleScene::Start(int width, int height) {
    State& s = *m_State;
    s.width = width;
    s.height = height;
    // Mounted before the engine starts: the device reads its configuration from "EXECUTABLE_PATH" as it is made.
    s.mounted = true;
    // mounted is already true here, so if only the second mount fails, Stop still removes the
    // first.
    for (const char* id : {"STUDIO_PATH", "EXECUTABLE_PATH"}) {
        if (!FileSystem().AddSearchPath(s.art.c_str(), id, 1)) {
            throw std::runtime_error("the art folder " + s.art + " could not be mounted as " + id);
        }
    }
    if (s.engine->Init(nullptr) != 1) throw std::runtime_error("the studio engine did not start (Init)");
    s.engineStarted = true;
    // Stored before SetVideoMode is tried, so Stop destroys the window even when no device could
    // be made.
    s.window = scenewindow::Create(width, height);
    if (s.engine->SetVideoMode(s.window, true, width, height) != 1) {
        throw std::runtime_error("the studio engine made no device (SetVideoMode)");
    }
    if (s.engine->SetResourceMgr(&s.resources) != 1) throw std::runtime_error("SetResourceMgr failed");
    s.resourcesGiven = true;
    s.camera.emplace(s.library, "_ZN7CCameraC1Ev");
    s.quad.emplace(s.library, "_ZN15C_BaseAnimatingC1Ev");
    // The path is relative to the art folder mounted above, where WriteSampleArt put the file.
    if ((*s.quad)->BuildModel("models/quad.mdl") != 1) throw std::runtime_error("models/quad.mdl did not load");
    s.quadBuilt = true;
    s.badge.emplace(s.library, "_ZN8C_SpriteC1Ev");
    if ((*s.badge)->Init("materials/sprites/badge.vmt") != 1) throw std::runtime_error("the badge sprite did not load");
    s.badgeBuilt = true;
    // This class is given its destructor's name as well; ExportedObject throws without one when
    // the class has neither a virtual nor a trivial destructor.
    s.sparks.emplace(s.library, "_ZN22CParticleEffectBindingC1Ev", "_ZN22CParticleEffectBindingD1Ev");
}

// Draws the quad and the particles under the scene's camera first, then the badge and text in
// pixels over them, noting each piece's place on the way.
SceneFrame SampleScene::DrawScene(SceneLayout* layout) {
    State& s = *m_State;
    // Set on each call, so a pose left by an earlier Draw(1) does not carry over.
    s.setSequence(s.quad->Get(), 0, 0);
    (*s.quad)->StudioFrameAdvance(0.0f);
    s.materials->ClearColor3ub(kSceneClearColour[0], kSceneClearColour[1], kSceneClearColour[2]);
    s.engine->ClearBuffers();
    s.PlaceCamera();
    (*s.quad)->DrawModel(1);

    // A ring of glows around the quad, in its plane.
    CParticleEffectBinding* sparks = s.sparks->Get();
    // The material's path without "materials/" and ".vmt". Particles are added between this call
    // and EndAddParticle, and FlushDraw follows.
    sparks->StartDraw("particles/glow");
    SceneLayout where;
    for (int i = 0; i < kParticleCount; ++i) {
        // Steps of 22.5°: particle 0 sits at (1.7, 0) and particle 4 at (0, 1.7).
        const float angle = 2.0f * float(M_PI) * float(i) / float(kParticleCount);
        Particle_t p{};
        p.position = Vector(kParticleRing * std::cos(angle), kParticleRing * std::sin(angle), 0.0f);
        // Scales the byte colours to the range 0 to 1, so 150 becomes about 0.59.
        p.colour = Vector(kParticleColour[0] / 255.0f, kParticleColour[1] / 255.0f, kParticleColour[2] / 255.0f);
        p.alpha = 1.0f;
        p.scaleX = p.scaleY = 1.0f;
        p.size = kParticleSize;
        sparks->AddParticle(p);
        float at[2];
        s.engine->WorldToScreen(p.position, at);
        where.particles.push_back({at[0], at[1]});
    }
    sparks->EndAddParticle();
    sparks->FlushDraw();
    float centre[2], edge[2];
    s.engine->WorldToScreen(Vector(0, 0, 0), centre);
    // A point half a particle's side from the centre, 16 × 0.022 / 2 = 0.176 units. Its distance
    // in pixels serves for all the particles because the ring lies in the plane z = 0, at one
    // depth from the camera.
    s.engine->WorldToScreen(Vector(16.0f * kParticleSize / 2.0f, 0, 0), edge);
    where.particleRadius = std::fabs(edge[0] - centre[0]);

    // The badge in the top-left corner of the view rectangle, and the text along the bottom.
    IRect view(0, 0, s.width, s.height);
    s.engine->SetViewRect(view);
    s.engine->SetDrawRect(view);
    (*s.badge)->SetModelMode(1);
    (*s.badge)->Paint(nullptr, kBadgeMargin, kBadgeMargin, PAINT_ALPHA, nullptr);
    where.badgeLeft = where.badgeTop = kBadgeMargin;
    where.badgeSize = 32;
    // The arguments are left, top, width and height. A 640 × 480 frame gives (8, 450, 624, 24), so
    // the text box ends at x = 632 and y = 474.
    const IRect text(kBadgeMargin, s.height - 30, s.width - 2 * kBadgeMargin, 24);
    s.engine->DrawText(kSceneText, &text, 0.9f, 0.95f, 1.0f, 1.0f, 0);
    where.textLeft = text.X();
    where.textTop = text.Y();
    where.textRight = text.X() + text.CX();
    where.textBottom = text.Y() + text.CY();

    s.engine->SwapBuffers();
    if (layout) *layout = where;
    SceneFrame frame;
    // Read only after SwapBuffers, because the window's image is what was last presented.
    scenewindow::Image(s.window, &frame.width, &frame.height, &frame.rgba);
    return frame;
}

// Draws the quad alone, with the same clear colour and camera as DrawScene, so its pixels can be
// compared between poses and skinning modes.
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
    // Sets the camera again, so the answer does not depend on what was drawn before.
    m_State->PlaceCamera();
    m_State->engine->WorldToScreen(world, out);
}

bool SampleScene::Save(const std::string& path, std::string* error) {
    // Needs the window, so it works only between Start and Stop.
    return scenewindow::SavePng(m_State->window, path, error);
}

// Takes things down roughly in the reverse of Start's order. It may be called twice, or after a
// Start that failed, because each step checks its own flag or pointer.
void SampleScene::Stop() {
    if (!m_State) return;
    State& s = *m_State;
    // No flag is needed: Start has no loading step after constructing this object, so if it exists
    // it is released.
    if (s.sparks) (*s.sparks)->Release();
    s.sparks.reset();
    if (s.badgeBuilt) (*s.badge)->Release();
    s.badgeBuilt = false;
    s.badge.reset();
    if (s.quadBuilt) (*s.quad)->Release();
    s.quadBuilt = false;
    s.quad.reset();
    s.camera.reset();
    if (s.resourcesGiven) s.engine->ReleaseResourceMgr();
    s.resourcesGiven = false;
    // Comes after the objects made under the engine are gone and before the window its device
    // draws to is destroyed.
    if (s.engineStarted) s.engine->Shutdown();
    s.engineStarted = false;
    if (s.mounted) {
        FileSystem().RemoveSearchPath(s.art.c_str(), "STUDIO_PATH");
        FileSystem().RemoveSearchPath(s.art.c_str(), "EXECUTABLE_PATH");
    }
    s.mounted = false;
    if (s.window) scenewindow::Destroy(s.window);
    s.window = nullptr;
    // Destroys the State and with it the library handle, so the renderer is unloaded here. The
    // null pointer makes a later Stop return at once.
    m_State.reset();
}
