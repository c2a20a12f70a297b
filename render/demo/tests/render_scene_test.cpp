// The whole renderer as the game loads it: libMirrolan.so opened with dlopen, the studio engine started headless on a
// layer window, the sample scene's quad model drawn through the material system, the shader API and the layer's
// OpenGL backend, and the presented frame checked analytically: the clear colour outside the quad's projected
// corners, each texture quadrant where the camera puts it, and the quadrants turned with the bone in the second
// sequence; then against a golden PNG made on this renderer (ORIBANE_UPDATE_GOLDENS=1 rewrites it), and the same
// frame skinned by the device against the frame skinned on the CPU.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "../../../platform/tests/temp_folder.h"
#include "../../d3d9/src/picture/png_image.h"
#include "sample_scene.h"

namespace {

constexpr int kSize = 128;
constexpr int kTolerance = 8;  // the back buffer holds 5-6-5 bits a pixel

::testing::AssertionResult SameColour(const uint8_t* pixel, const uint8_t* expected) {
    for (int k = 0; k < 3; ++k) {
        if (std::abs(int(pixel[k]) - int(expected[k])) > kTolerance) {
            return ::testing::AssertionFailure() << "pixel (" << int(pixel[0]) << ", " << int(pixel[1]) << ", "
                                                 << int(pixel[2]) << "), expected (" << int(expected[0]) << ", "
                                                 << int(expected[1]) << ", " << int(expected[2]) << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// The quadrant a texture coordinate falls in (the order of kQuadrantColours).
int Quadrant(float u, float v) { return (u >= 0.5f ? 1 : 0) + (v >= 0.5f ? 2 : 0); }

d3d9layer::CImage Image(const SceneFrame& frame) { return d3d9layer::CImage{frame.width, frame.height, frame.rgba}; }

class SampleSceneTest : public ::testing::Test {
protected:
    void Start(QuadSkinning skinning) {
        WriteSampleArt(m_Art.Path(), skinning);
        m_Scene = std::make_unique<SampleScene>(MIRROLAN_PATH, m_Art.Path());
        m_Scene->Start(kSize, kSize);
    }
    void TearDown() override { m_Scene.reset(); }

    // Checks the frame against the quad turned by `turns` quarter turns about z.
    void CheckFrame(const SceneFrame& frame, int turns) {
        ASSERT_EQ(frame.width, kSize);
        ASSERT_EQ(frame.height, kSize);
        // (i) Outside the projected corners, shrunk by a pixel: the clear colour.
        float lo[2] = {1e9f, 1e9f}, hi[2] = {-1e9f, -1e9f};
        for (float x : {-1.0f, 1.0f}) {
            for (float y : {-1.0f, 1.0f}) {
                float p[2];
                m_Scene->Project(Vector(x, y, 0), p);
                for (int k = 0; k < 2; ++k) {
                    lo[k] = std::min(lo[k], p[k]);
                    hi[k] = std::max(hi[k], p[k]);
                }
            }
        }
        ASSERT_GT(lo[0], 4.0f);
        ASSERT_LT(hi[0], kSize - 4.0f);
        int outside = 0;
        for (int y = 0; y < kSize; ++y) {
            for (int x = 0; x < kSize; ++x) {
                if (x >= lo[0] - 1 && x <= hi[0] + 1 && y >= lo[1] - 1 && y <= hi[1] + 1) continue;
                ASSERT_TRUE(SameColour(frame.At(x, y), kSceneClearColour)) << "at " << x << ", " << y;
                ++outside;
            }
        }
        EXPECT_GT(outside, kSize * kSize / 2);
        // (ii) Each quadrant's centre shows its colour: the model point under the world point is the world point
        // turned back, and its texture coordinate is ((x + 1) / 2, (y + 1) / 2).
        for (float wx : {-0.5f, 0.5f}) {
            for (float wy : {-0.5f, 0.5f}) {
                float mx = wx, my = wy;
                for (int t = 0; t < turns; ++t) {
                    const float x = mx;
                    mx = my;
                    my = -x;
                }
                float p[2];
                m_Scene->Project(Vector(wx, wy, 0), p);
                const int q = Quadrant((mx + 1) / 2, (my + 1) / 2);
                EXPECT_TRUE(SameColour(frame.At(int(p[0]), int(p[1])), kQuadrantColours[q]))
                    << "world (" << wx << ", " << wy << ") at pixel " << int(p[0]) << ", " << int(p[1]);
            }
        }
    }

    TempFolder m_Art;
    std::unique_ptr<SampleScene> m_Scene;
};

TEST_F(SampleSceneTest, TheQuadShowsItsQuadrantsWhereTheCameraPutsThemAndTurnsWithItsBone) {
    Start(QuadSkinning::Software);
    const SceneFrame first = m_Scene->Draw(0);
    CheckFrame(first, 0);
    // (iii) The second sequence turns the bone a quarter turn: every quadrant moves on by one.
    const SceneFrame turned = m_Scene->Draw(1);
    CheckFrame(turned, 1);
    // And back: the same frame as the first.
    EXPECT_EQ(m_Scene->Draw(0).rgba, first.rgba);

    // (iv) The regression net: the golden frame, made here and looked at before it was committed.
    const std::string golden = std::string(GOLDEN_DIR) + "/quad_frame.png";
    std::string error;
    if (std::getenv("ORIBANE_UPDATE_GOLDENS")) {
        ASSERT_TRUE(d3d9layer::WritePNG(golden, Image(first), &error)) << error;
    }
    d3d9layer::CImage expected;
    ASSERT_TRUE(d3d9layer::ReadPNG(golden, expected, &error)) << error;
    const d3d9layer::CImageDifference difference = d3d9layer::CompareImages(Image(first), expected, 2);
    EXPECT_TRUE(difference.sameSize);
    EXPECT_LE(difference.differing, 8) << "largest channel difference " << difference.largest;
}

// A strip group the device skins draws the frame the CPU skinning draws, in both poses.
TEST_F(SampleSceneTest, TheDeviceSkinnedQuadMatchesTheSoftwareSkinnedOne) {
    Start(QuadSkinning::Software);
    const SceneFrame software[2] = {m_Scene->Draw(0), m_Scene->Draw(1)};
    m_Scene.reset();
    Start(QuadSkinning::Hardware);
    for (int sequence = 0; sequence < 2; ++sequence) {
        const SceneFrame hardware = m_Scene->Draw(sequence);
        CheckFrame(hardware, sequence);
        const d3d9layer::CImageDifference difference =
            d3d9layer::CompareImages(Image(hardware), Image(software[sequence]), 2);
        EXPECT_TRUE(difference.sameSize);
        EXPECT_LE(difference.differing, 8) << "sequence " << sequence << ", largest " << difference.largest;
    }
}

}  // namespace
