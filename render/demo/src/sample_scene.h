// The sample scene of the renderer's demo and of its whole-library test: placeholder art written into a folder, drawn
// headless through libMirrolan.so loaded the way the game loads it (dlopen, exported functions and classes), on the
// D3D9-shaped layer over OpenGL (llvmpipe when there is no GPU).
//
// The art: a one-bone quad model (2 × 2 units in the x-y plane) whose material shows a 4 × 4 texture of four one-colour
// quadrants, its second sequence turning the bone 90° about z; a 32 × 32 diamond badge drawn as a sprite; a soft glow
// texture for additive particles. The whole scene adds a ring of particles around the quad, the badge in the top-left
// corner and a line of text (Latin and CJK) along the bottom.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "mathlib/vector.h"

// The colours of the quad's texture quadrants, by texture coordinate: u < 0.5 and v < 0.5 first, then u >= 0.5,
// v < 0.5; u < 0.5, v >= 0.5; u >= 0.5, v >= 0.5. Each is R, G, B.
extern const uint8_t kQuadrantColours[4][3];
// The clear colour of every frame (R, G, B).
extern const uint8_t kSceneClearColour[3];
// The inside of the badge sprite, and the particles' vertex colour (R, G, B).
extern const uint8_t kBadgeColour[3];
extern const uint8_t kParticleColour[3];

// How the quad's strip group is skinned: on the CPU into the dynamic mesh, or by the device from its bone matrices.
enum class QuadSkinning { Software, Hardware };

// Writes the scene's files under folder (made when missing): models/quad.mdl and models/quad.vet,
// materials/models/quad.vmt and materials/models/quadrants.vtf.
void WriteSampleArt(const std::string& folder, QuadSkinning skinning = QuadSkinning::Software);

// Where the whole scene put its 2-D pieces, in pixels (y down).
struct SceneLayout {
    int badgeLeft = 0, badgeTop = 0, badgeSize = 0;          // the sprite's square
    std::vector<std::array<float, 2>> particles;              // each particle's centre
    float particleRadius = 0;                                 // half a particle quad's side
    int textLeft = 0, textTop = 0, textRight = 0, textBottom = 0;  // the text's rectangle
};

// A frame as the window showed it: R, G, B, A per pixel, rows top first.
struct SceneFrame {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> rgba;
    const uint8_t* At(int x, int y) const { return &rgba[(size_t(y) * size_t(width) + size_t(x)) * 4]; }
};

class SampleScene {
public:
    // Loads the library (throws std::runtime_error when it or one of the exports the scene needs is missing).
    SampleScene(const std::string& libraryPath, const std::string& artFolder);
    ~SampleScene();
    SampleScene(const SampleScene&) = delete;
    SampleScene& operator=(const SampleScene&) = delete;

    // Mounts the art folder as "STUDIO_PATH" and as "EXECUTABLE_PATH" (where the device reads its configuration and
    // keeps its video-memory record), starts the studio engine on a headless window of width × height, gives the
    // engine a resource manager, places the camera and builds the quad, the badge and the particle batch. Throws
    // std::runtime_error naming the step that failed.
    void Start(int width, int height);
    // Clears, draws the quad in sequence `sequence` (0: as built; 1: turned 90°), presents and returns the frame.
    SceneFrame Draw(int sequence);
    // Draws the whole scene (the quad in sequence 0, the particles, the badge, the text), presents and returns the frame;
    // *layout (may be nullptr) says where the 2-D pieces went.
    SceneFrame DrawScene(SceneLayout* layout);
    // Where a world point lands on the screen under the scene's camera (pixels, y down).
    void Project(const Vector& world, float out[2]);
    // Writes the last frame as a PNG file; false with a message in *error.
    bool Save(const std::string& path, std::string* error);
    // Releases the entity, stops the engine and unloads the library; the destructor does it otherwise.
    void Stop();

private:
    struct State;
    std::unique_ptr<State> m_State;
};
