// The whole renderer as the game loads it: libMirrolan.so opened with dlopen, the studio engine started headless on a
// layer window, the sample scene's quad model drawn through the material system, the shader API and the layer's
// OpenGL backend, and the presented frame checked analytically: the clear colour outside the quad's projected
// corners, each texture quadrant where the camera puts it, and the quadrants turned with the bone in the second
// sequence; then against a golden PNG made on this renderer (ORIBANE_UPDATE_GOLDENS=1 rewrites it), and the same
// frame skinned by the device against the frame skinned on the CPU; and the whole scene (the quad, a ring of additive
// particles, an alpha-tested badge sprite and a line of text) checked piece by piece and against its golden PNG.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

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
    void Start(QuadSkinning skinning, int width = kSize, int height = kSize) {
        WriteSampleArt(m_Art.Path(), skinning);
        m_Scene = std::make_unique<SampleScene>(MIRROLAN_PATH, m_Art.Path());
        m_Scene->Start(width, height);
    }
    void TearDown() override { m_Scene.reset(); }

    // Checks the frame against the quad turned by `turns` quarter turns about z.
    void CheckFrame(const SceneFrame& frame, int turns) {
        ASSERT_EQ(frame.width, kSize);
        ASSERT_EQ(frame.height, kSize);
        // (i) Outside the projected corners, grown by a pixel: the clear colour.
        float lo[2], hi[2];
        QuadBox(lo, hi);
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
        CheckQuadrants(frame, turns);
    }

    // (ii) Each quadrant's centre shows its colour: the model point under the world point is the world point turned
    // back, and its texture coordinate is ((x + 1) / 2, (y + 1) / 2).
    void CheckQuadrants(const SceneFrame& frame, int turns) {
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

    // Compares the frame with the golden PNG of that name (ORIBANE_UPDATE_GOLDENS=1 writes it first).
    static void CheckGolden(const SceneFrame& frame, const char* name) {
        const std::string golden = std::string(GOLDEN_DIR) + "/" + name;
        std::string error;
        if (std::getenv("ORIBANE_UPDATE_GOLDENS")) {
            ASSERT_TRUE(d3d9layer::WritePNG(golden, Image(frame), &error)) << error;
        }
        d3d9layer::CImage expected;
        ASSERT_TRUE(d3d9layer::ReadPNG(golden, expected, &error)) << error;
        const d3d9layer::CImageDifference difference = d3d9layer::CompareImages(Image(frame), expected, 2);
        EXPECT_TRUE(difference.sameSize);
        EXPECT_LE(difference.differing, 8) << name << ": largest channel difference " << difference.largest;
    }

    // The quad's projected corners: lo and hi in pixels.
    void QuadBox(float lo[2], float hi[2]) {
        lo[0] = lo[1] = 1e9f;
        hi[0] = hi[1] = -1e9f;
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
    CheckGolden(first, "quad_frame.png");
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

namespace {

// The whole scene on a frame of another shape: every piece where the layout says, nothing anywhere else.
TEST_F(SampleSceneTest, TheWholeSceneDrawsEachPieceWhereItsLayoutSaysAndNothingElse) {
    constexpr int kWidth = 256, kHeight = 192;
    Start(QuadSkinning::Software, kWidth, kHeight);
    SceneLayout layout;
    const SceneFrame frame = m_Scene->DrawScene(&layout);
    ASSERT_EQ(frame.width, kWidth);
    ASSERT_EQ(frame.height, kHeight);
    ASSERT_EQ(layout.particles.size(), 16u);
    ASSERT_GT(layout.particleRadius, 1.0f);

    // The union of the pieces' boxes; outside it, the clear colour.
    std::vector<bool> covered(size_t(kWidth) * kHeight, false);
    auto cover = [&](float left, float top, float right, float bottom) {
        for (int y = std::max(0, int(std::floor(top))); y <= std::min(kHeight - 1, int(std::ceil(bottom))); ++y)
            for (int x = std::max(0, int(std::floor(left))); x <= std::min(kWidth - 1, int(std::ceil(right))); ++x)
                covered[size_t(y) * kWidth + size_t(x)] = true;
    };
    float lo[2], hi[2];
    QuadBox(lo, hi);
    cover(lo[0] - 1, lo[1] - 1, hi[0] + 1, hi[1] + 1);
    const float r = layout.particleRadius + 1;
    for (const auto& p : layout.particles) cover(p[0] - r, p[1] - r, p[0] + r, p[1] + r);
    const int b = layout.badgeSize;
    cover(float(layout.badgeLeft), float(layout.badgeTop), float(layout.badgeLeft + b - 1),
          float(layout.badgeTop + b - 1));
    cover(float(layout.textLeft), float(layout.textTop), float(layout.textRight - 1), float(layout.textBottom - 1));
    int outside = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (covered[size_t(y) * kWidth + size_t(x)]) continue;
            ASSERT_TRUE(SameColour(frame.At(x, y), kSceneClearColour)) << "at " << x << ", " << y;
            ++outside;
        }
    }
    EXPECT_GT(outside, kWidth * kHeight / 3);

    // The quad's quadrants.
    CheckQuadrants(frame, 0);

    // The badge: its colour at the centre, the clear colour in its transparent corners (alpha tested away).
    const int cx = layout.badgeLeft + b / 2, cy = layout.badgeTop + b / 2;
    EXPECT_TRUE(SameColour(frame.At(cx, cy), kBadgeColour)) << "badge centre " << cx << ", " << cy;
    for (int corner = 0; corner < 4; ++corner) {
        const int x = layout.badgeLeft + (corner & 1 ? b - 2 : 1);
        const int y = layout.badgeTop + (corner & 2 ? b - 2 : 1);
        EXPECT_TRUE(SameColour(frame.At(x, y), kSceneClearColour)) << "badge corner " << x << ", " << y;
    }

    // Each particle adds its orange over the clear colour at its centre.
    for (const auto& p : layout.particles) {
        const uint8_t* pixel = frame.At(int(p[0]), int(p[1]));
        EXPECT_GT(int(pixel[0]), int(kSceneClearColour[0]) + 40) << "particle at " << p[0] << ", " << p[1];
        EXPECT_GE(int(pixel[0]), int(pixel[2])) << "particle at " << p[0] << ", " << p[1];
    }

    // The text put ink inside its rectangle.
    int ink = 0;
    for (int y = layout.textTop; y < layout.textBottom; ++y)
        for (int x = layout.textLeft; x < layout.textRight; ++x)
            if (!SameColour(frame.At(x, y), kSceneClearColour)) ++ink;
    EXPECT_GT(ink, 50);

    CheckGolden(frame, "scene_frame.png");
}

}  // namespace
