// The bitmap font on a font file made from GNU Unifont's hex file: it loads, the points of each glyph are the hex
// file's ink pixels plus the outline, the size rules, line breaks, tabs and underlines, batches with points left
// waiting, the device's primitive limit, refused files, copies, and no allocation per call once warm.
#include "models/bitmapfont.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <tuple>

#include "../../../platform/tests/temp_folder.h"
#include "engine/filesystem.h"
#include "fakes/allocation_hook.h"
#include "fakes/draw_recorder.h"
#include "fakes/studio_started.h"
#include "fakes/unifont_font.h"
#include "layer/layer_device.h"

namespace {

constexpr uint32_t kInk = 0xFF20C040;
constexpr uint32_t kOutline = 0x80000090;

// A drawn point: screen pixel and colour 0xAARRGGBB.
using Pixel = std::tuple<int, int, uint32_t>;

class BitmapFontTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_Glyphs = new std::vector<HexGlyph>;
        std::string error;
        s_bHexRead = ReadUnifontHex(kUnifontHexPath, *s_Glyphs, &error);
        s_Error = new std::string(error);
        s_Folder = new TempFolder;
        if (s_bHexRead) {
            s_Folder->Write("fonts/unifont.fnt", MakeUnifontFontFile(*s_Glyphs));
        }
    }
    static void TearDownTestSuite() {
        delete s_Folder;
        delete s_Glyphs;
        delete s_Error;
    }
    void SetUp() override {
        ASSERT_TRUE(s_bHexRead) << *s_Error;
        ASSERT_TRUE(StartStudioOnFolder(s_Folder->Path(), "RES_PATH"));
        TheStudioEngine().SetViewRect(IRect(0, 0, 800, 600));
    }
    void TearDown() override { FileSystem().Shutdown(); }

    static const HexGlyph& Glyph(char16_t ch) { return (*s_Glyphs)[ch]; }
    // The points drawn so far, as screen pixels with their colours.
    std::vector<Pixel> Drawn() {
        std::vector<Pixel> pixels;
        for (const auto& d : services.ms.drawn) {
            for (const auto& v : d.vertices) {
                const auto s = DrawRecordingMaterials::ToScreen(d, v);
                pixels.emplace_back(int(std::lround(s[0])), int(std::lround(s[1])),
                                    uint32_t(v.a) << 24 | uint32_t(v.r) << 16 | uint32_t(v.g) << 8 | v.b);
            }
        }
        return pixels;
    }
    std::vector<Pixel> ShowAndDraw(CDunmereFont& font, int x, int y, const char16_t* text, int charsPerLine = -1,
                                   unsigned char underline = 0) {
        services.ms.ClearDraws();
        font.ShowText(nullptr, x, y, charsPerLine, kInk, text, -1, underline, kOutline);
        font.ShowRemainText();
        return Drawn();
    }

    // What a glyph's points must be, from the hex bitmap: its ink pixels, and the outline: left of ink not preceded
    // by ink, right of ink followed by background (at a byte's last pixel: when the byte is not all ink), above ink
    // in the top row or under background, below ink in the bottom row, and background pixels under ink.
    static std::vector<Pixel> Expected(const HexGlyph& g, int x, int y) {
        std::vector<Pixel> out;
        const int columns = g.width == 16 ? 16 : 8;
        for (int r = 0; r < 16; ++r) {
            for (int c = 0; c < columns; ++c) {
                if (g.Ink(r, c)) {
                    out.emplace_back(x + c, y + r, kInk);
                    if (c == 0 || !g.Ink(r, c - 1)) out.emplace_back(x + c - 1, y + r, kOutline);
                    bool right = c % 8 != 7 ? !g.Ink(r, c + 1) : false;
                    if (c % 8 == 7) {
                        for (int k = c - 7; k <= c; ++k) right = right || !g.Ink(r, k);
                    }
                    if (right) out.emplace_back(x + c + 1, y + r, kOutline);
                    if (r == 0 || !g.Ink(r - 1, c)) out.emplace_back(x + c, y + r - 1, kOutline);
                    if (r == 15) out.emplace_back(x + c, y + r + 1, kOutline);
                } else if (r > 0 && g.Ink(r - 1, c)) {
                    out.emplace_back(x + c, y + r, kOutline);
                }
            }
        }
        return out;
    }
    static std::vector<Pixel> Sorted(std::vector<Pixel> v) {
        std::sort(v.begin(), v.end());
        return v;
    }

    static std::vector<HexGlyph>* s_Glyphs;
    static bool s_bHexRead;
    static std::string* s_Error;
    static TempFolder* s_Folder;
    DrawServices services;
};

std::vector<HexGlyph>* BitmapFontTest::s_Glyphs = nullptr;
bool BitmapFontTest::s_bHexRead = false;
std::string* BitmapFontTest::s_Error = nullptr;
TempFolder* BitmapFontTest::s_Folder = nullptr;

TEST_F(BitmapFontTest, FreshFontIsEmptyAndDrawsNothing) {
    const FONTHEADER defaults;
    EXPECT_TRUE(defaults.IsValid());
    EXPECT_TRUE(defaults.IsFWithCxCy());
    EXPECT_EQ(defaults.wWidth, 16);
    EXPECT_EQ(defaults.byBytesPerGlyph, 32);
    EXPECT_EQ(defaults.dwHeaderSize, 84u);

    CDunmereFont font;
    const FONTHEADER& h = font.GetHeader();
    const auto* bytes = reinterpret_cast<const unsigned char*>(&h);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof h, [](unsigned char b) { return b == 0; }));
    EXPECT_FALSE(h.IsValid());
    EXPECT_EQ(font.GetData(), nullptr);
    EXPECT_EQ(font.GetSpaceWidth(), 1);
    EXPECT_EQ(font.GetSpaceHeight(), 0);
    EXPECT_EQ(font.GetPointsBufferSize(), 2048);
    EXPECT_TRUE(ShowAndDraw(font, 0, 0, u"A").empty());
    EXPECT_EQ(font.GetPointsPending(), 0);

    EXPECT_EQ(&DunmereFont(), &DunmereFont());
    EXPECT_STREQ(DunmereFont().GetClass()->m_pName, "CDunmereFont");
    EXPECT_TRUE(DunmereFont().IsKindOf(&IBaseObj::classIBaseObj));
}

TEST_F(BitmapFontTest, GlyphPointsAreTheHexBitmapPlusItsOutline) {
    CDunmereFont font;
    ASSERT_EQ(font.LoadFromFile("fonts/unifont.fnt"), 1);
    EXPECT_TRUE(font.GetHeader().IsValid());
    EXPECT_EQ(font.GetFontWidth(), 16);
    EXPECT_EQ(font.GetFontHeight(), 16);
    // Latin, a descender, a full block (a byte all ink), CJK of two widths of ink, a box-drawing corner at the edges.
    for (char16_t ch : {u'A', u'j', u'@', char16_t(0x2588), char16_t(0x4E2D), char16_t(0x9F8D), char16_t(0x250C)}) {
        const std::u16string text(1, ch);
        EXPECT_EQ(Sorted(ShowAndDraw(font, 100, 50, text.c_str())), Sorted(Expected(Glyph(ch), 100, 50)))
            << "U+" << std::hex << int(ch);
    }
    // One after the other: the pen moves by the advance plus the space width.
    const std::vector<Pixel> both = ShowAndDraw(font, 10, 20, u"A\u4E2D");
    std::vector<Pixel> expected = Expected(Glyph(u'A'), 10, 20);
    const std::vector<Pixel> second = Expected(Glyph(0x4E2D), 10 + 8 + 1, 20);
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(Sorted(both), Sorted(expected));
}

TEST_F(BitmapFontTest, SizeRules) {
    CDunmereFont font;
    ASSERT_EQ(font.LoadFromFile("fonts/unifont.fnt"), 1);
    EXPECT_EQ(font.GetTextSize(u' '), IPoint(8, 16));
    EXPECT_EQ(font.GetTextSize(u'A'), IPoint(8, 16));
    EXPECT_EQ(font.GetTextSize(char16_t(0x4E2D)), IPoint(16, 16));
    EXPECT_EQ(font.GetRealTextSize(char16_t(0x4E2D)), IPoint(16, 16));
    EXPECT_EQ(font.GetTextSize(char16_t(0xFFFF)), IPoint(8, 16));  // not in the hex file: blank, 8 wide
    const struct {
        const char16_t* text;
        int count, charsPerLine, spaceHeight;
        IPoint size;
    } cases[] = {
        {u" ", -1, -1, 0, IPoint(9, 16)},
        {u"AB", -1, -1, 0, IPoint(18, 16)},
        {u"ABCD", 2, -1, 0, IPoint(18, 16)},
        {u"\t", -1, -1, 0, IPoint(33, 16)},
        {u"A\u4E2D", -1, -1, 0, IPoint(26, 16)},
        // Widths add up across lines; each break taken adds a line.
        {u"A\nB", -1, 10, 0, IPoint(19, 16)},
        {u"ABCD", -1, 2, 0, IPoint(36, 32)},
        {u"ABCD", -1, 2, 3, IPoint(36, 38)},
        {u"\tA", -1, 4, 0, IPoint(42, 16)},
        {u"", -1, -1, 0, IPoint(0, 16)},
    };
    for (const auto& c : cases) {
        font.SetSpaceHeight(c.spaceHeight);
        EXPECT_EQ(font.GetTextSize(c.text, c.count, c.charsPerLine), c.size)
            << "text of " << std::u16string(c.text).size() << " units, limit " << c.charsPerLine;
    }
    font.SetSpaceHeight(0);
    font.SetSpaceWidth(3);
    EXPECT_EQ(font.GetTextSize(u" ", -1, -1), IPoint(11, 16));
}

TEST_F(BitmapFontTest, LineFeedsLineLimitsTabsAndUnderlines) {
    CDunmereFont font;
    ASSERT_EQ(font.LoadFromFile("fonts/unifont.fnt"), 1);
    font.SetSpaceHeight(3);
    // A, a line feed and B: B at the line start one line height plus the space height lower.
    std::vector<Pixel> expected = Expected(Glyph(u'A'), 10, 20);
    std::vector<Pixel> b = Expected(Glyph(u'B'), 10, 20 + 16 + 3);
    expected.insert(expected.end(), b.begin(), b.end());
    EXPECT_EQ(Sorted(ShowAndDraw(font, 10, 20, u"A\nB", 10)), Sorted(expected));
    // One character per line: the same place.
    EXPECT_EQ(Sorted(ShowAndDraw(font, 10, 20, u"AB", 1)), Sorted(expected));

    // A tab with underline: 2 × 16 + 1 underline points along the glyph height, and no glyph points.
    std::vector<Pixel> underline;
    for (int u = 0; u < 33; ++u) underline.emplace_back(10 + u, 20 + 16, kInk);
    EXPECT_EQ(ShowAndDraw(font, 10, 20, u"\t", -1, 1), underline);
    // Underlined text: the glyph and its advance + space width underneath.
    expected = Expected(Glyph(u'A'), 10, 20);
    for (int u = 0; u < 9; ++u) expected.emplace_back(10 + u, 36, kInk);
    EXPECT_EQ(Sorted(ShowAndDraw(font, 10, 20, u"A", -1, 1)), Sorted(expected));
    // Nothing for a line feed, a null text or a count of 0.
    EXPECT_TRUE(ShowAndDraw(font, 0, 0, u"\n", -1, 1).empty());
    font.ShowText(nullptr, 0, 0, -1, kInk, nullptr, -1, 0, kOutline);
    font.ShowText(nullptr, 0, 0, -1, kInk, u"ABC", 0, 0, kOutline);
    EXPECT_EQ(font.GetPointsPending(), 0);
}

TEST_F(BitmapFontTest, FullBatchesAreDrawnAndTheRestWaits) {
    CDunmereFont font;
    ASSERT_EQ(font.LoadFromFile("fonts/unifont.fnt"), 1);
    // Each underlined tab is 2 × 16 + 68 = 100 points: 50 of them make 5000.
    font.SetSpaceWidth(68);
    const std::u16string tabs(50, u'\t');
    services.ms.ClearDraws();
    font.ShowText(nullptr, 0, 0, -1, kInk, tabs.c_str(), -1, 1, kOutline);
    ASSERT_EQ(services.ms.drawn.size(), 2u);
    EXPECT_EQ(services.ms.drawn[0].vertices.size(), 2048u);
    EXPECT_EQ(services.ms.drawn[1].vertices.size(), 2048u);
    EXPECT_EQ(font.GetPointsPending(), 904);
    // A later fill goes on from what waits.
    font.ShowText(nullptr, 0, 100, -1, kInk, u"\t", -1, 1, kOutline);
    EXPECT_EQ(font.GetPointsPending(), 1004);
    font.ShowRemainText();
    ASSERT_EQ(services.ms.drawn.size(), 3u);
    EXPECT_EQ(services.ms.drawn[2].vertices.size(), 1004u);
    EXPECT_EQ(font.GetPointsPending(), 0);
    font.ShowRemainText();
    EXPECT_EQ(services.ms.drawn.size(), 3u);

    // A new size takes effect at once; the points waiting are drawn first.
    font.ShowText(nullptr, 0, 0, -1, kInk, u"\t", -1, 1, kOutline);
    font.SetPointsBufferSize(150);
    ASSERT_EQ(services.ms.drawn.size(), 4u);
    EXPECT_EQ(services.ms.drawn[3].vertices.size(), 100u);
    font.ShowText(nullptr, 0, 0, -1, kInk, u"\t\t\t", -1, 1, kOutline);
    EXPECT_EQ(services.ms.drawn.size(), 6u);
    EXPECT_EQ(font.GetPointsPending(), 0);
    font.SetPointsBufferSize(0);  // ignored
    EXPECT_EQ(font.GetPointsBufferSize(), 150);
}

TEST_F(BitmapFontTest, DeviceLimitLowersTheBatch) {
    CDunmereFont font;
    EXPECT_FALSE(font.OnCreateDevice(nullptr));
    {
        LayerDevice layer(64, 32, 1000);
        ASSERT_NE(layer.Device(), nullptr);
        EXPECT_TRUE(font.OnCreateDevice(layer.Device()));
        EXPECT_EQ(font.GetPointsBufferSize(), 1000);
        EXPECT_EQ(font.OnResetDevice(layer.Device()), 1);
        EXPECT_EQ(font.OnLostDevice(layer.Device()), 1);
    }
    {
        LayerDevice roomy(64, 32);  // the default profile's limit is above the size: it stays
        EXPECT_TRUE(font.OnCreateDevice(roomy.Device()));
        EXPECT_EQ(font.GetPointsBufferSize(), 1000);
    }
    ASSERT_EQ(font.LoadFromFile("fonts/unifont.fnt"), 1);
    font.SetSpaceWidth(68);
    services.ms.ClearDraws();
    const std::u16string tabs(25, u'\t');
    font.ShowText(nullptr, 0, 0, -1, kInk, tabs.c_str(), -1, 1, kOutline);
    ASSERT_EQ(services.ms.drawn.size(), 2u);
    EXPECT_EQ(services.ms.drawn[0].vertices.size(), 1000u);
    EXPECT_EQ(font.GetPointsPending(), 500);
}

// Writes a font file of a header with the given fields over the real file's glyphs, cut to length bytes.
std::string FontWith(const std::string& base, int version, int width, int height, int bytesPerGlyph,
                     size_t length) {
    std::string file = base;
    file[0] = char(version);
    file[8] = char(width & 0xFF);
    file[9] = char(width >> 8);
    file[10] = char(height & 0xFF);
    file[11] = char(height >> 8);
    file[13] = char(bytesPerGlyph);
    file.resize(length);
    return file;
}

TEST_F(BitmapFontTest, FilesThatDoNotHoldTogetherAreRefused) {
    const std::string base = MakeUnifontFontFile(*s_Glyphs);
    const size_t full = base.size();
    ASSERT_EQ(full, 2228308u);
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"header only", base.substr(0, 84)},
        {"shorter than a header", base.substr(0, 40)},
        {"one byte short", base.substr(0, full - 1)},
        {"version 2", FontWith(base, 2, 16, 16, 32, full)},
        {"width 0", FontWith(base, 1, 0, 16, 32, full)},
        {"height 0", FontWith(base, 1, 16, 0, 32, full)},
        {"width 256", FontWith(base, 1, 256, 16, 32, full)},
        {"rows wider than the glyph bytes", FontWith(base, 1, 17, 16, 32, full)},
        {"empty", std::string()},
    };
    TempFolder bad;
    FileSystem().AddSearchPath(bad.Path().c_str(), "RES_PATH", 0);
    CDunmereFont font;
    ASSERT_EQ(font.LoadFromFile("fonts/unifont.fnt"), 1);
    for (const auto& c : cases) {
        bad.Write("bad.fnt", c.bytes);
        EXPECT_EQ(font.LoadFromFile("bad.fnt"), 0) << c.name;
        // The font loaded before is still whole.
        EXPECT_EQ(font.GetFontWidth(), 16) << c.name;
        EXPECT_EQ(Sorted(ShowAndDraw(font, 5, 5, u"A")), Sorted(Expected(Glyph(u'A'), 5, 5))) << c.name;
    }
    EXPECT_EQ(font.LoadFromFile("no/such.fnt"), 0);
    EXPECT_EQ(font.LoadFromFile(nullptr), 0);
    EXPECT_EQ(font.GetTextSize(u'A'), IPoint(8, 16));
}

TEST_F(BitmapFontTest, RandomHeadersAndSizeTablesNeverReadOutsideTheFile) {
    // Random glyph sizes, bytes per glyph, lengths around the least a file needs and size tables of any width: a
    // file is refused or draws inside its own bytes (the sanitizer build checks every read).
    std::mt19937 random(45);
    TempFolder folder;
    FileSystem().AddSearchPath(folder.Path().c_str(), "RES_PATH", 0);
    int loaded = 0;
    for (int round = 0; round < 40; ++round) {
        const int width = int(random() % 20), height = int(random() % 20), bytesPerGlyph = int(random() % 24) + 1;
        const size_t least = 84 + 65536 * size_t(bytesPerGlyph + 2);
        const size_t length = least - 2 + random() % 5;
        std::string file(length, '\0');
        for (char& c : file) c = char(random());
        file[0] = 1, file[1] = 0, file[2] = 0, file[3] = 0;
        file[8] = char(width), file[9] = 0, file[10] = char(height), file[11] = 0, file[13] = char(bytesPerGlyph);
        folder.Write("random.fnt", file);
        CDunmereFont font;
        const int result = font.LoadFromFile("random.fnt");
        const bool fits = width >= 1 && height >= 1 && bytesPerGlyph >= height * ((width + 7) / 8) && length >= least;
        EXPECT_EQ(result, fits ? 1 : 0) << width << "x" << height << " bpg " << bytesPerGlyph << " length " << length;
        if (result == 1) {
            ++loaded;
            std::u16string text;
            for (int i = 0; i < 64; ++i) text.push_back(char16_t(random() % 65535 + 1));
            font.ShowText(nullptr, 0, 0, 8, kInk, text.c_str(), int(text.size()), 1, kOutline);
            font.ShowRemainText();
            EXPECT_GT(font.GetTextSize(text.c_str(), int(text.size()), 8).X(), 0);
        }
    }
    EXPECT_GT(loaded, 3);
}

TEST_F(BitmapFontTest, NarrowGlyphsAndWideTableEntriesStayInsideTheirRows) {
    // An 8 × 16 font with 16 bytes per glyph (one byte per row) whose size table claims 255 pixels for 'A': rows are
    // bytes-per-glyph / height apart, and no more than a row is scanned.
    std::string file;
    const std::string base = MakeUnifontFontFile(*s_Glyphs);
    file = base.substr(0, 84);
    file[8] = 8;
    file[13] = 16;
    for (size_t c = 0; c < 65536; ++c) {
        for (int r = 0; r < 16; ++r) file.push_back(base[84 + c * 32 + size_t(r) * 2]);
    }
    for (size_t c = 0; c < 65536; ++c) {
        file.push_back(c == u'A' ? char(255) : char(8));
        file.push_back(16);
    }
    TempFolder narrow;
    narrow.Write("narrow.fnt", file);
    FileSystem().AddSearchPath(narrow.Path().c_str(), "RES_PATH", 0);
    CDunmereFont font;
    ASSERT_EQ(font.LoadFromFile("narrow.fnt"), 1);
    EXPECT_EQ(Sorted(ShowAndDraw(font, 0, 0, u"B")), Sorted(Expected(Glyph(u'B'), 0, 0)));
    EXPECT_EQ(Sorted(ShowAndDraw(font, 0, 0, u"A")), Sorted(Expected(Glyph(u'A'), 0, 0)));
    EXPECT_EQ(font.GetTextSize(u"AB", -1, -1), IPoint(255 + 1 + 8 + 1, 16));
}

TEST_F(BitmapFontTest, CopiesShareGlyphsAndOutliveTheOriginal) {
    auto original = std::make_unique<CDunmereFont>();
    ASSERT_EQ(original->LoadFromFile("fonts/unifont.fnt"), 1);
    original->ShowText(nullptr, 0, 0, -1, kInk, u"A", -1, 0, kOutline);
    const int pending = original->GetPointsPending();
    CDunmereFont copy(*original);
    CDunmereFont assigned;
    assigned = *original;
    EXPECT_EQ(copy.GetData(), original->GetData());
    EXPECT_EQ(copy.GetPointsPending(), pending);
    original.reset();
    services.ms.ClearDraws();
    copy.ShowRemainText();
    EXPECT_EQ(Sorted(Drawn()), Sorted(Expected(Glyph(u'A'), 0, 0)));
    EXPECT_EQ(Sorted(ShowAndDraw(assigned, 0, 0, u"\u4E2D")).size(),
              pending + Expected(Glyph(0x4E2D), 0, 0).size());
    assigned.Release();
    EXPECT_EQ(assigned.GetData(), nullptr);
    EXPECT_TRUE(ShowAndDraw(assigned, 0, 0, u"A").empty());
    EXPECT_FALSE(ShowAndDraw(copy, 0, 0, u"A").empty());
}

TEST_F(BitmapFontTest, ShowTextAllocatesNothingOnceWarm) {
    CDunmereFont font;
    ASSERT_EQ(font.LoadFromFile("fonts/unifont.fnt"), 1);
    std::u16string text;
    for (int i = 0; i < 100; ++i) text.push_back(char16_t(0x4E00 + 37 * i));
    services.ms.keepVertices = false;
    services.ms.calls.reserve(1 << 16);
    services.ms.matrixLoads.reserve(1 << 16);
    // Warm: the dynamic mesh's storage grows to a batch once.
    font.ShowText(nullptr, 0, 0, 40, kInk, text.c_str(), -1, 1, kOutline);
    font.ShowRemainText();
    const long drawsBefore = services.ms.drawCount;
    g_Allocations = 0;
    g_CountAllocations = true;
    for (int frame = 0; frame < 20; ++frame) {
        font.ShowText(nullptr, 0, 0, 40, kInk, text.c_str(), -1, 1, kOutline);
        font.ShowRemainText();
    }
    g_CountAllocations = false;
    EXPECT_EQ(g_Allocations.load(), 0);
    EXPECT_GT(services.ms.drawCount - drawsBefore, 20);
}

}  // namespace
