// The skin: BMP decoding and the window region against an independent decoder (Python's PIL), and the drawing rules
// of the skinned controls checked on cairo image surfaces.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdio>
#include <set>
#include <string>
#include <utility>

#include "skin_bitmap.h"
#include "skin_controls.h"
#include "skin_draw.h"
#include "test_util.h"

namespace {

uint32_t Pixel(cairo_surface_t* s, int x, int y) {
    cairo_surface_flush(s);
    const unsigned char* row = cairo_image_surface_get_data(s) + size_t(y) * cairo_image_surface_get_stride(s);
    return reinterpret_cast<const uint32_t*>(row)[x] & 0xFFFFFF;
}

cairo_surface_t* Solid(int w, int h, double r, double g, double b) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    cairo_destroy(cr);
    return s;
}

// A background whose every pixel differs from its neighbours: 0xRRGGBB = (x, y, 0x40).
cairo_surface_t* Gradient(int w, int h) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_surface_flush(s);
    for (int y = 0; y < h; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s) + size_t(y) * cairo_image_surface_get_stride(s));
        for (int x = 0; x < w; ++x) row[x] = (uint32_t(x & 0xFF) << 16) | (uint32_t(y & 0xFF) << 8) | 0x40;
    }
    cairo_surface_mark_dirty(s);
    return s;
}

std::string Output(const std::string& command) { return RunCommand(command).output; }

bool IsTextColour(uint32_t p) { return p == 0xC8C800; }  // red 200, green 200, blue 0

}  // namespace

TEST(SkinPictures, ResourcesHaveTheirSizesAndDepths) {
    struct Row {
        const char* name;
        int w, h;
    } rows[] = {{"150", 1000, 637}, {"151", 1000, 637}, {"185", 769, 11},   {"STARTGAMEU", 127, 35},
                {"SETX", 127, 35},  {"REGD", 127, 35},  {"MANPATCHF", 84, 25}, {"BBSU", 84, 25},
                {"WEBU", 84, 25},   {"CLOSEU", 84, 25}, {"CancelU", 30, 28}};
    for (const Row& r : rows) {
        cairo_surface_t* s = LoadBitmapResource(r.name);
        ASSERT_NE(s, nullptr) << r.name;
        EXPECT_EQ(cairo_image_surface_get_width(s), r.w) << r.name;
        EXPECT_EQ(cairo_image_surface_get_height(s), r.h) << r.name;
        cairo_surface_destroy(s);
    }
    EXPECT_EQ(LoadBitmapResource("AUTOPATCHU"), nullptr);
    // The bit depths as the files say (offset 28 of the file).
    const std::string depths = Output("python3 -c \"import struct,sys\nfor n in ('150','151','185','STARTGAMEU'):\n"
                                   " d=open('" LAUNCHER_SKIN_DIR "/'+n+'.bmp','rb').read(); print(n, struct.unpack_from('<H',d,28)[0])\"");
    EXPECT_EQ(depths, "150 24\n151 1\n185 24\nSTARTGAMEU 24\n");
}

// Each button's caption, in each of its four pictures, as the Tesseract OCR engine reads it: a person can tell the
// buttons apart in every state. The close button shows a cross.
TEST(SkinPictures, EveryButtonPictureShowsItsCaption) {
    if (Output("command -v tesseract") .empty() || Output("/usr/bin/python3 -c 'import PIL; print(1)'") != "1\n") {
        GTEST_SKIP() << "tesseract or python3-pil is missing";
    }
    const std::pair<const char*, const char*> buttons[] = {
        {"STARTGAME", "Enter"}, {"SET", "Settings"}, {"REG", "Register"}, {"MANPATCH", "Manual"},
        {"BBS", "Forum"},       {"WEB", "Home"},     {"CLOSE", "Quit"},   {"Cancel", "x"}};
    std::string files, expected;
    for (auto [name, caption] : buttons) {
        for (const char* state : {"U", "D", "F", "X"}) {
            files += std::string(" " LAUNCHER_SKIN_DIR "/") + name + state + ".bmp";
            expected += std::string(name) + state + ".bmp " + caption + "\n";
        }
    }
    const std::string read = Output("OMP_THREAD_LIMIT=1 /usr/bin/python3 " ORIBANE_SOURCE_DIR
                                    "/launcher/tests/read_caption.py" + files + " 2>&1");
    std::string lowered = read;
    // The cross reads as the letter x in either case.
    for (size_t at = 0; (at = lowered.find("Cancel", at)) != std::string::npos; at = lowered.find('\n', at)) {
        const size_t x = lowered.find(' ', at) + 1;
        if (x < lowered.size() && lowered[x] == 'X') lowered[x] = 'x';
    }
    EXPECT_EQ(lowered, expected);
}

TEST(SkinPictures, DecoderRefusesDamagedFiles) {
    const unsigned char notBmp[60] = {'X', 'Y'};
    EXPECT_EQ(DecodeBmp(notBmp, sizeof notBmp), nullptr);
    // A 2 x 2 24-bit file cut one byte short of its pixels.
    unsigned char bmp[54 + 16] = {'B', 'M'};
    bmp[10] = 54, bmp[14] = 40, bmp[18] = 2, bmp[22] = 2, bmp[26] = 1, bmp[28] = 24;
    bmp[54] = 0x11, bmp[55] = 0x22, bmp[56] = 0x33;  // bottom-left pixel: blue, green, red
    cairo_surface_t* s = DecodeBmp(bmp, sizeof bmp);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(Pixel(s, 0, 1), 0x332211u);
    cairo_surface_destroy(s);
    EXPECT_EQ(DecodeBmp(bmp, sizeof bmp - 1), nullptr);
}

// The region covers exactly the mask's non-white pixels as row runs; the reference is PIL's own reading of the BMP.
TEST(SkinRegion, EqualsAnIndependentPixelDumpOfTheMask) {
    if (Output("/usr/bin/python3 -c 'import PIL; print(1)'") != "1\n") GTEST_SKIP() << "python3-pil is not installed";
    const std::string dump = Output(
        "/usr/bin/python3 -c \"from PIL import Image\nim=Image.open('" LAUNCHER_SKIN_DIR "/151.bmp').convert('RGB')\n"
        "w,h=im.size\npx=im.load()\nfor y in range(h):\n x=0\n while x<w:\n  x0=x\n"
        "  while x<w and px[x,y]!=(255,255,255): x+=1\n  if x>x0: print(x0,y,x,y+1)\n  x+=1\"");
    std::string mine;
    for (const RegionRect& r : CreateRegionFromBitmap("151", 0x00FFFFFF)) {
        mine += std::to_string(r.x0) + " " + std::to_string(r.y0) + " " + std::to_string(r.x1) + " " +
                std::to_string(r.y1) + "\n";
    }
    ASSERT_FALSE(dump.empty());
    EXPECT_EQ(mine, dump);
    // The shape is not the whole rectangle: corners and the sides of the tab are outside.
    EXPECT_EQ(mine.substr(0, 4), "312 ");                         // the tab's rounded top row
    EXPECT_NE(mine.find("\n0 300 1000 301\n"), std::string::npos);  // a full row of the body
    EXPECT_TRUE(CreateRegionFromBitmap("missing", 0x00FFFFFF).empty());
}

TEST(SkinProgress, FillPercentageAndNothingForAnEmptyRange) {
    cairo_surface_t* background = Gradient(400, 100);
    // Range 0..200 at 50 on a 200 x 30 bar at (10, 20) without a fill picture: a hatch over the left quarter.
    CNewProgressCtrl bar(1003, {10, 20, 200, 30});
    bar.SetBackground(background);
    bar.SetRange(0, 200);
    bar.SetPos(50);
    EXPECT_EQ(bar.FillWidth(), 50);
    EXPECT_EQ(bar.PercentText(), "25%");
    cairo_surface_t* out = Solid(200, 30, 1, 1, 1);
    cairo_t* cr = cairo_create(out);
    ASSERT_TRUE(bar.Paint(cr));
    cairo_destroy(cr);
    // The hatch: black lines at x = 0, 8, ... and y = 0, 8, ... inside the fill; the gaps show the background piece
    // (taken from the bar's place in the parent); right of the fill only the background.
    EXPECT_EQ(Pixel(out, 8, 3), 0u);
    EXPECT_EQ(Pixel(out, 3, 16), 0u);
    EXPECT_EQ(Pixel(out, 3, 3), Pixel(background, 13, 23));
    EXPECT_EQ(Pixel(out, 52, 3), Pixel(background, 62, 23));
    EXPECT_EQ(Pixel(out, 56, 16), Pixel(background, 66, 36));  // no line past the fill
    // The percentage in the text colour, centred.
    int minX = 1000, maxX = -1;
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 200; ++x)
            if (IsTextColour(Pixel(out, x, y))) minX = std::min(minX, x), maxX = std::max(maxX, x);
    ASSERT_GE(maxX, 0) << "no text drawn";
    EXPECT_NEAR((minX + maxX) / 2.0, 100, 3);
    cairo_surface_destroy(out);

    struct Case {
        int lower, upper, pos;
        const char* text;
        int fill;
    } cases[] = {{0, 3, 1, "33%", 66}, {0, 100, 29, "29%", 58}, {0, 200, 200, "100%", 200}, {0, 200, 0, "0%", 0}};
    for (const Case& c : cases) {
        bar.SetRange(c.lower, c.upper);
        bar.SetPos(c.pos);
        EXPECT_EQ(bar.PercentText(), c.text);
        EXPECT_EQ(bar.FillWidth(), c.fill) << c.text;
    }

    // Range 0 to 0, a negative range, or no background: the control stays unpainted.
    for (auto [lower, upper, bg] : {std::tuple{0, 0, true}, {5, 1, true}, {0, 200, false}}) {
        CNewProgressCtrl empty(1000, {0, 0, 50, 20});
        if (bg) empty.SetBackground(background);
        empty.SetRange(lower, upper);
        empty.SetPos(1);
        cairo_surface_t* white = Solid(50, 20, 1, 1, 1);
        cairo_t* c2 = cairo_create(white);
        EXPECT_FALSE(empty.Paint(c2));
        cairo_destroy(c2);
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 50; ++x) ASSERT_EQ(Pixel(white, x, y), 0xFFFFFFu);
        cairo_surface_destroy(white);
    }
    cairo_surface_destroy(background);
}

TEST(SkinProgress, FillPictureShowsItsLeftPart) {
    cairo_surface_t* background = Gradient(800, 40);
    CNewProgressCtrl bar(1003, {5, 10, 769, 11});
    bar.SetBackground(background);
    ASSERT_TRUE(bar.LoadBarPicture("185"));
    bar.SetRange(0, 200);
    bar.SetPos(50);
    cairo_surface_t* picture = LoadBitmapResource("185");
    cairo_surface_t* out = Solid(769, 11, 1, 1, 1);
    cairo_t* cr = cairo_create(out);
    ASSERT_TRUE(bar.Paint(cr));
    cairo_destroy(cr);
    const int fill = 769 * 50 / 200;  // 192
    EXPECT_EQ(Pixel(out, 0, 0), Pixel(picture, 0, 0));
    EXPECT_EQ(Pixel(out, fill - 1, 10), Pixel(picture, fill - 1, 10));
    EXPECT_EQ(Pixel(out, fill, 0), Pixel(background, fill + 5, 10));
    EXPECT_EQ(Pixel(out, 700, 10), Pixel(background, 705, 20));
    cairo_surface_destroy(out);
    cairo_surface_destroy(picture);
    cairo_surface_destroy(background);
}

// The shadow is the text's own shape moved one pixel right and down: every visible black pixel has a text pixel up
// and left of it, and every text pixel has text or shadow down and right of it. Drawn without antialiasing, so that
// each pixel is either text, shadow or background.
TEST(SkinText, ShadowLiesOnePixelRightAndDown) {
    cairo_surface_t* out = Solid(200, 40, 1, 1, 1);
    cairo_t* cr = cairo_create(out);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_NONE);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    DrawShadowedText(cr, "Enter 25%", 10, 5, 180, 30, kDtSingleLine | kDtVCenter);
    cairo_destroy(cr);
    std::set<std::pair<int, int>> text, shadow;
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 200; ++x) {
            const uint32_t p = Pixel(out, x, y);
            if (IsTextColour(p)) text.insert({x, y});
            else if (p == 0) shadow.insert({x, y});
            else ASSERT_EQ(p, 0xFFFFFFu) << "antialiased pixel at " << x << "," << y;
        }
    ASSERT_GT(text.size(), 20u);
    ASSERT_GT(shadow.size(), 5u);
    for (auto [x, y] : shadow) EXPECT_TRUE(text.count({x - 1, y - 1})) << x << "," << y;
    for (auto [x, y] : text) EXPECT_TRUE(text.count({x + 1, y + 1}) || shadow.count({x + 1, y + 1})) << x << "," << y;
    cairo_surface_destroy(out);
}

TEST(SkinText, MsgStaticPaintsTheBackgroundPieceAndBreaksLines) {
    cairo_surface_t* background = Gradient(300, 200);
    CMsgStatic field(1040, {20, 30, 160, 60});
    field.SetBackground(background);
    field.SetWindowText(" version: 1 \n New: 2          \n(updated) ");
    cairo_surface_t* out = Solid(160, 60, 1, 1, 1);
    cairo_t* cr = cairo_create(out);
    field.Draw(cr);
    cairo_destroy(cr);
    EXPECT_EQ(Pixel(out, 159, 59), Pixel(background, 179, 89));  // the piece at the field's place
    // Three lines from the top: text rows in each 16-pixel band.
    bool band[3] = {};
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 160; ++x)
            if (IsTextColour(Pixel(out, x, y)) && y / 19 < 3) band[y / 19] = true;
    EXPECT_TRUE(band[0] && band[1] && band[2]);
    cairo_surface_destroy(out);
    cairo_surface_destroy(background);
}

TEST(SkinButton, PictureChoiceAndHoverRules) {
    CNewBmpButton button(1012, {100, 50, 10, 10});
    ASSERT_TRUE(button.LoadBitmaps("STARTGAME"));
    EXPECT_EQ(button.GetRect().w, 127);  // takes the normal picture's size
    EXPECT_EQ(button.GetRect().h, 35);
    int redraws = 0;
    button.SetRedrawHandler([&](CSkinControl&) { ++redraws; });
    auto centre = [&] {
        cairo_surface_t* out = Solid(127, 35, 1, 1, 1);
        cairo_t* cr = cairo_create(out);
        button.Draw(cr);
        cairo_destroy(cr);
        const uint32_t p = Pixel(out, 63, 5);
        cairo_surface_destroy(out);
        return p;
    };
    auto picture = [](const char* name) {
        cairo_surface_t* s = LoadBitmapResource(name);
        const uint32_t p = Pixel(s, 63, 5);
        cairo_surface_destroy(s);
        return p;
    };
    const uint32_t u = picture("STARTGAMEU"), d = picture("STARTGAMED"), f = picture("STARTGAMEF"),
                   x = picture("STARTGAMEX");
    EXPECT_EQ(centre(), u);
    // Another window holds the capture: the pointer over the button does not light it.
    EXPECT_FALSE(button.HoverTest(150, 60, kCaptureElsewhere));
    EXPECT_EQ(centre(), u);
    EXPECT_EQ(redraws, 0);
    // The button itself holds it, or nobody does: it lights, once.
    EXPECT_TRUE(button.HoverTest(150, 60, 1012));
    EXPECT_FALSE(button.HoverTest(151, 61, kNoCapture));
    EXPECT_EQ(redraws, 1);
    EXPECT_EQ(centre(), f);
    button.SetPressed(true);
    EXPECT_EQ(centre(), d);
    button.SetPressed(false);
    // Disabled while lit: the disabled picture, and it stays lit while disabled even when the pointer leaves.
    button.EnableWindow(false);
    EXPECT_EQ(centre(), x);
    EXPECT_FALSE(button.HoverTest(0, 0, kNoCapture));
    EXPECT_TRUE(button.IsHover());
    button.EnableWindow(true);
    EXPECT_EQ(centre(), f);
    EXPECT_TRUE(button.HoverTest(0, 0, kNoCapture));
    EXPECT_EQ(centre(), u);
    // The pointer on another control that holds the capture: nothing changes here.
    EXPECT_FALSE(button.HoverTest(150, 60, 14));
    EXPECT_FALSE(button.IsHover());
}

TEST(SkinButton, MissingPicturesDrawNothing) {
    CNewBmpButton button(6, {0, 0, 80, 24});
    EXPECT_FALSE(button.LoadBitmaps("AUTOPATCH"));
    EXPECT_EQ(button.GetRect().w, 80);  // the template size stays
    for (bool enabled : {true, false}) {
        button.EnableWindow(enabled);
        EXPECT_EQ(button.ChoosePicture(), nullptr);
        cairo_surface_t* out = Solid(80, 24, 1, 1, 1);
        cairo_t* cr = cairo_create(out);
        button.Draw(cr);
        cairo_destroy(cr);
        for (int y = 0; y < 24; ++y)
            for (int x = 0; x < 80; ++x) ASSERT_EQ(Pixel(out, x, y), 0xFFFFFFu);
        cairo_surface_destroy(out);
    }
}

TEST(SkinListBox, ItemsBackgroundAndSelection) {
    cairo_surface_t* background = Gradient(300, 200);
    CNewListBox list(1008, {40, 50, 120, 70});
    list.SetBackground(background);
    list.AddString("East");
    list.AddString("Alpha");
    list.SetCurSel(1);
    cairo_surface_t* out = Solid(120, 70, 1, 1, 1);
    cairo_t* cr = cairo_create(out);
    list.Draw(cr);
    cairo_destroy(cr);
    // Every item and the empty area below them show the top piece of the picture at the control's place.
    EXPECT_EQ(Pixel(out, 119, 0), Pixel(background, 159, 50));
    EXPECT_EQ(Pixel(out, 119, 45), Pixel(background, 159, 55));
    EXPECT_EQ(Pixel(out, 119, 69), Pixel(background, 159, 79));
    // The selected item: grey fill and green text.
    EXPECT_EQ(Pixel(out, 119, 39), 0x808080u);
    bool green = false;
    for (int y = 20; y < 40; ++y)
        for (int x = 0; x < 120; ++x) green = green || Pixel(out, x, y) == 0x00FF00u;
    EXPECT_TRUE(green);
    cairo_surface_destroy(out);
    cairo_surface_destroy(background);
}
