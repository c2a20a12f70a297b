// The Dunmere image library: the "bim" format (against PNG files written by ImageMagick), clipped painting with exact
// pixels, and refused files.
#include "dunmere/dunmere.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../../../platform/tests/temp_folder.h"
#include "dunmere/bim_png.h"
#include "engine/irect.h"

namespace {

// A 3 × 2 image: (0, 0) half-transparent (10, 20, 30), (2, 1) opaque orange, the rest fully transparent black.
const char kMakePng[] =
    "convert -size 3x2 xc:'#00000000' -fill '#0A141E80' -draw 'point 0,0' -fill '#FF8000FF' -draw 'point 2,1' "
    "PNG32:";

class DunmereTest : public ::testing::Test {
protected:
    std::vector<uint8_t> ImageMagickBim() {
        const std::string png = m_Tree.Path() + "/t.png";
        EXPECT_EQ(std::system((kMakePng + png).c_str()), 0);
        std::vector<uint8_t> bim;
        EXPECT_TRUE(PngFileToBim(png, bim));
        return bim;
    }
    TempFolder m_Tree;
};

TEST_F(DunmereTest, APngFromImageMagickBecomesABimWithItsPixels) {
    std::vector<uint8_t> bim = ImageMagickBim();
    ASSERT_EQ(bim.size(), 16u + 3 * 2 * 4);
    CBitImage image;
    BitImageSource source{int(bim.size()), bim.data()};
    ASSERT_NE(image.Build(&source), 0);
    EXPECT_EQ(image.cx, 3);
    EXPECT_EQ(image.cy, 2);
    EXPECT_EQ(image.GetPixel(0, 0), 0x800A141Eu);
    EXPECT_EQ(image.GetPixel(2, 1), 0xFFFF8000u);
    EXPECT_EQ(image.GetPixel(1, 0), 0u);
    EXPECT_EQ(image.GetClass(), &CBitImage::classCBitImage);
    EXPECT_EQ(image.GetClass()->m_pBaseClass, &CVPaper::classCVPaper);

    // And back: what we write, rewritten by ImageMagick, reads as the same pixels.
    const std::string out = m_Tree.Path() + "/back.png";
    ASSERT_TRUE(BimToPngFile(bim, out));
    const std::string again = m_Tree.Path() + "/again.png";
    ASSERT_EQ(std::system(("convert " + out + " PNG32:" + again).c_str()), 0);
    std::vector<uint8_t> back;
    ASSERT_TRUE(PngFileToBim(again, back));
    EXPECT_EQ(back, bim);
}

TEST_F(DunmereTest, PaintCopiesOrBlendsClippedByTheRectAndTheSurface) {
    std::vector<uint8_t> bim = ImageMagickBim();
    CBitImage image;
    BitImageSource source{int(bim.size()), bim.data()};
    ASSERT_NE(image.Build(&source), 0);

    IImageDataBuffer surface(4, 3);
    surface.Clear(0xFF646464);  // opaque grey 100
    ASSERT_EQ(image.Paint(&surface, 1, 1, PAINT_ALPHA, nullptr), 1);
    // (0, 0) of the image at (1, 1): 10·128/255 + 100·127/255 rounded, per channel.
    const auto blend = [](unsigned s, unsigned d, unsigned a) { return (s * a + d * (255 - a) + 127) / 255; };
    const uint32_t expected = 0xFF000000u | blend(30, 100, 128) | blend(20, 100, 128) << 8 | blend(10, 100, 128) << 16;
    EXPECT_EQ(surface.GetPixel(1, 1), expected);
    EXPECT_EQ(surface.GetPixel(2, 1), 0xFF646464u);  // transparent pixel leaves the surface
    EXPECT_EQ(surface.GetPixel(3, 2), 0xFFFF8000u);
    EXPECT_EQ(surface.GetPixel(0, 0), 0xFF646464u);

    // Copy mode with a clip that keeps only the column x = 3, painted partly off the surface at (1, 1).
    surface.Clear(0xFF646464);
    const IRect clip(3, 0, 5, 5);
    ASSERT_EQ(image.Paint(&surface, 1, 1, PAINT_COPY, &clip), 1);
    for (int yy = 0; yy < 3; ++yy) {
        for (int xx = 0; xx < 4; ++xx) {
            const uint32_t want = (xx == 3 && yy == 1) ? 0u : (xx == 3 && yy == 2) ? 0xFFFF8000u : 0xFF646464u;
            EXPECT_EQ(surface.GetPixel(xx, yy), want) << xx << "," << yy;
        }
    }

    // A source rectangle and a negative position: image column 2 of row 1 lands at (0, 0).
    surface.Clear(0);
    ASSERT_EQ(image.Paint(&surface, -2, -1, 0, 0, 3, 2, PAINT_COPY, nullptr), 1);
    EXPECT_EQ(surface.GetPixel(0, 0), 0xFFFF8000u);
    EXPECT_EQ(surface.GetPixel(1, 0), 0u);

    // Entirely outside, a source rect outside the image, no surface.
    EXPECT_EQ(image.Paint(&surface, 100, 100, PAINT_COPY, nullptr), 1);
    EXPECT_EQ(image.Paint(&surface, 0, 0, 5, 5, 2, 2, PAINT_COPY, nullptr), 1);
    EXPECT_EQ(image.Paint(nullptr, 0, 0, PAINT_COPY, nullptr), 0);
    EXPECT_EQ(image.PaintNoClip(&surface, 0, 0, PAINT_COPY), 1);
    EXPECT_EQ(surface.GetPixel(0, 0), 0x800A141Eu);
}

TEST(Dunmere, BadBimFilesAreRefused) {
    const uint8_t pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> good = MakeBim(2, 1, pixels);
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    std::vector<Case> cases;
    cases.push_back({"truncated by one byte", std::vector<uint8_t>(good.begin(), good.end() - 1)});
    cases.push_back({"one byte too long", good});
    cases.back().bytes.push_back(0);
    cases.push_back({"header only", std::vector<uint8_t>(good.begin(), good.begin() + 16)});
    cases.push_back({"shorter than the header", std::vector<uint8_t>(good.begin(), good.begin() + 15)});
    cases.push_back({"bad magic", good});
    cases.back().bytes[3] = '2';
    cases.push_back({"zero width", good});
    cases.back().bytes[4] = 0;
    cases.push_back({"other pixel format", good});
    cases.back().bytes[12] = 1;
    cases.push_back({"size overflowing 32 bits", good});
    for (int i = 4; i < 12; ++i) cases.back().bytes[size_t(i)] = 0xFF;
    for (const Case& c : cases) {
        // Exactly the bytes of the case on the heap, so a read past them shows under the sanitizer.
        std::vector<uint8_t> exact(c.bytes);
        CBitImage image;
        BitImageSource source{int(exact.size()), exact.data()};
        EXPECT_EQ(image.Build(&source), 0) << c.what;
        EXPECT_FALSE(image.IsBuilt()) << c.what;
    }
    CBitImage image;
    EXPECT_EQ(image.Build(nullptr), 0);
    BitImageSource source{int(good.size()), good.data()};
    EXPECT_NE(image.Build(&source), 0);
    EXPECT_EQ(image.GetPixel(1, 0), 0x08070605u);
    image.Release();
    EXPECT_FALSE(image.IsBuilt());
    EXPECT_EQ(image.Paint(nullptr, 0, 0, PAINT_COPY, nullptr), 0);
}

TEST(Dunmere, ThePaperBaseRemembersItsFieldsAndPaintsNothing) {
    CVPaper paper;
    paper.x = 1;
    paper.cy = 4;
    paper.SetExtraData(7);
    CVPaper copy(paper);
    EXPECT_EQ(copy.x, 1);
    EXPECT_EQ(copy.cy, 4);
    EXPECT_EQ(copy.extraData, 7);
    IImageDataBuffer surface(2, 2);
    EXPECT_EQ(paper.Paint(&surface, 0, 0, PAINT_COPY, nullptr), 0);
    EXPECT_EQ(paper.Build(nullptr), 0);
}

}  // namespace
