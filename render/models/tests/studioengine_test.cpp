// The studio engine against the recording fake of the material system (the renderer's material system does not exist
// yet): start-up and shutdown, the video mode, the resource manager for models, the 2-D views, the conversions and the
// cloth material table.
#include "studioengine.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "../../../platform/tests/temp_folder.h"
#include "engine/filesystem.h"
#include "engine/resourcemgr.h"
#include "fakes/fake_materialsystem.h"
#include "library_load.h"
#include "studiorender.h"

namespace {

// The order matters: the start-up test compares entry i with GetEngineMaterial(i) for each i below
// EngineMaterialCount, so a material added to the engine has to be added here at the same index.
const char* const kEngineMaterials[] = {
    "engine/shadowbuild",
    "engine/rendershadow2",
    "debug/debugwireframevertexcolor",
    "debug/debugwireframevertexcoloralpha",
    "debug/debugwireframefillvertexcolor",
    "screen/gamma",
};

// Each test gets a fresh fake in services, but engine refers to the one process-wide object, so
// whatever a test leaves in it is still there for the next. Init is left to the tests because some
// need it to fail or not to run at all.
class StudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The files must be known before Init looks the names up; a name without a file resolves
        // to the error material instead.
        for (const char* name : kEngineMaterials) {
            services.ms.AddMaterialFile(name);
        }
    }
    // Runs before the fixture's members are destroyed, so the engine lets go of the fake while it
    // still exists. Several tests have already called Shutdown, or never got through Init, so
    // these calls have to be harmless when there is nothing left to release.
    void TearDown() override {
        engine.Shutdown();
        engine.ReleaseResourceMgr();
        FileSystem().Shutdown();
    }

    FakeStudioServices services;
    CStudioEngine& engine = TheStudioEngine();
};

TEST_F(StudioEngineTest, StudioEngineReturnsTheOneEngine) {
    EXPECT_EQ(StudioEngine(), static_cast<IStuidoEngine*>(&TheStudioEngine()));
    EXPECT_EQ(engine.GetFarZ(), 60000.0);
    EXPECT_EQ(engine.GetNearZ(), -60000.0);
}

TEST_F(StudioEngineTest, InitStartsTheMaterialSystemAndHoldsTheEngineMaterials) {
    ASSERT_EQ(engine.Init(nullptr), 1);
    EXPECT_EQ(StudioMaterials(), &services.ms);
    EXPECT_EQ(engine.Is2DMode(), 1);
    EXPECT_EQ(engine.GetViewVector(), nullptr);
    // The studio defaults, with primitives not buffered.
    const MaterialSystemConfig& c = services.ms.lastConfig;
    EXPECT_FLOAT_EQ(c.displayGamma, 2.2f);
    EXPECT_FLOAT_EQ(c.overbright, 2.0f);
    EXPECT_FLOAT_EQ(c.carriedFloatA, 4.0f);
    EXPECT_FLOAT_EQ(c.carriedFloatB, 1.0f);
    EXPECT_TRUE(c.filterLightmaps && c.mipmapTextures && c.useBumpmaps && c.compressedTextures);
    EXPECT_FALSE(c.bufferPrimitives);
    EXPECT_FALSE(c.drawFlat);
    EXPECT_EQ(c.carriedInt, 1);
    // One reference on each engine material, in their order.
    for (int i = 0; i < EngineMaterialCount; ++i) {
        FakeMaterial* m = services.ms.Material(kEngineMaterials[i]);
        ASSERT_NE(m, nullptr) << kEngineMaterials[i];
        EXPECT_EQ(GetEngineMaterial(i), m);
        EXPECT_EQ(m->refs(), 1);
    }
    // 10000 zero points wait in the line list until the first ClearLines.
    ASSERT_EQ(engine.Lines().Count(), 10000);
    EXPECT_EQ(engine.Lines()[9999].x, 0.0f);
    // The model purge and the studio renderer's glint texture follow the device's objects.
    EXPECT_EQ(services.ms.releaseFuncs.size(), 2u);
    EXPECT_EQ(services.ms.restoreFuncs.size(), 2u);

    engine.Shutdown();
    for (const char* name : kEngineMaterials) {
        // The fake keeps its material objects after the engine's shutdown, which is why their
        // counts can still be read here.
        EXPECT_EQ(services.ms.Material(name)->refs(), 0) << name;
    }
    EXPECT_EQ(GetEngineMaterial(0), nullptr);
    EXPECT_EQ(services.ms.Count("Shutdown"), 1);
    EXPECT_EQ(StudioMaterials(), nullptr);
    EXPECT_EQ(engine.Lines().Count(), 0);
}

TEST_F(StudioEngineTest, TheGlintTextureIsMadeOnRestoreAndReleasedOnRelease) {
    ASSERT_EQ(engine.Init(nullptr), 1);
    ASSERT_NE(StudioRender(), nullptr);
    // Init only registers the callback; the texture comes into being when the restore functions
    // run. The second run must find it already made, so the list still holds one texture.
    services.ms.RunRestoreFuncs();
    services.ms.RunRestoreFuncs();  // made once
    ASSERT_EQ(services.ms.textures.size(), 1u);
    EXPECT_STREQ(services.ms.textures[0]->GetName(), "glint");
    EXPECT_EQ(services.ms.lastTextureArgs, (std::array<int, 4>{32, 32, 12, 256}));
    services.ms.RunReleaseFuncs();
    // The released texture stays in the fake's list with a count of zero, while the renderer's own
    // pointer goes back to null.
    EXPECT_EQ(services.ms.textures[0]->refs, 0);
    EXPECT_EQ(StudioRender()->GlintTexture(), nullptr);
    engine.Shutdown();
    EXPECT_EQ(StudioRender(), nullptr);
    EXPECT_EQ(services.ms.releaseFuncs.size(), 1u);  // the glint callbacks are removed, the model purge stays
}

TEST_F(StudioEngineTest, AMissingEngineMaterialFileGivesTheErrorMaterialHeldLikeAnyOther) {
    // Built after the fixture's fake, this one takes over as the engine's services. It is local to
    // the test, so the Shutdown below has to come before it goes out of scope.
    FakeStudioServices bare;  // no material files at all
    ASSERT_EQ(engine.Init(nullptr), 1);
    EXPECT_EQ(GetEngineMaterial(GammaMaterial), &bare.ms.ErrorMaterial());
    // Every engine material resolves to the same object, so its count is the sum of one reference
    // per entry, and Shutdown has to give back that many.
    EXPECT_EQ(bare.ms.ErrorMaterial().refs(), EngineMaterialCount);
    engine.Shutdown();
    EXPECT_EQ(bare.ms.ErrorMaterial().refs(), 0);
}

TEST_F(StudioEngineTest, AFailedInitKeepsNothingAndForwardsNothing) {
    services.ms.initResult = 0;
    EXPECT_EQ(engine.Init(nullptr), 0);
    EXPECT_EQ(StudioMaterials(), nullptr);
    // Taken after the failed Init, so the log's length changes only if one of the following calls
    // reaches the material system.
    const size_t calls = services.ms.calls.size();
    engine.ClearBuffers();
    engine.SwapBuffers();
    EXPECT_EQ(engine.SetVideoMode(nullptr, true, 640, 480), 0);
    EXPECT_EQ(engine.FindMaterial("engine/shadowbuild"), nullptr);
    EXPECT_EQ(services.ms.calls.size(), calls);
    engine.Shutdown();
    // A material system that never started must not be shut down either.
    EXPECT_EQ(services.ms.Count("Shutdown"), 0);

    // With no services set, Init reports the same 0 as when the material system refuses to start.
    SetStudioServices(nullptr, nullptr);
    EXPECT_EQ(engine.Init(nullptr), 0);
}

TEST_F(StudioEngineTest, SetVideoModeAsksForTheModeThenAppliesTheDefaults) {
    ASSERT_EQ(engine.Init(nullptr), 1);
    ASSERT_EQ(engine.SetVideoMode(nullptr, true, 800, 600), 1);
    EXPECT_EQ(services.ms.lastMode.width, 800);
    EXPECT_EQ(services.ms.lastMode.height, 600);
    EXPECT_EQ(services.ms.lastMode.format, 17);
    EXPECT_EQ(services.ms.lastMode.refreshRate, 0);
    EXPECT_EQ(services.ms.lastModeFlags, 3);
    // One update comes from Init and one from this mode change. The windowed-flag call below
    // brings the total to 3, and the refused mode leaves it there.
    EXPECT_EQ(services.ms.updateConfigCalls, 2);
    EXPECT_EQ(services.ms.Count("ReloadMaterials"), 1);
    ASSERT_EQ(engine.SetVideoMode(nullptr, false, 1024, 768), 1);
    EXPECT_EQ(services.ms.lastModeFlags, 0);

    // A refused mode changes nothing else.
    services.ms.setModeResult = false;
    EXPECT_EQ(engine.SetVideoMode(nullptr, true, 320, 200), 0);
    EXPECT_EQ(services.ms.updateConfigCalls, 3);
    EXPECT_EQ(services.ms.Count("ReloadMaterials"), 2);
}

TEST_F(StudioEngineTest, SetResourceMgrBuildsTheStudioPath) {
    CResourceMgr mgr;
    EXPECT_EQ(engine.SetResourceMgr(&mgr), 1);
    EXPECT_EQ(StudioResourceMgr(), &mgr);
    EXPECT_TRUE(mgr.IsBuild());
    // The manager is a local object, so the engine must drop its pointer before the test ends.
    engine.ReleaseResourceMgr();
    EXPECT_EQ(StudioResourceMgr(), nullptr);
    EXPECT_FALSE(mgr.IsBuild());
}

// Where a world point lands on the screen with the matrices and viewport that the 2-D views leave in the material
// system.
std::pair<float, float> Screen(CStudioEngine& engine, float x, float y) {
    // Starting values off the screen, so a projection that writes nothing cannot pass for a hit at
    // the origin.
    float out[2] = {-1, -1};
    engine.WorldToScreen(Vector(x, y, 0), out);
    return {out[0], out[1]};
}

TEST_F(StudioEngineTest, TwoDimensionalViewsPlaceTheWorldAsSpecified) {
    ASSERT_EQ(engine.Init(nullptr), 1);
    // Set2DViewCentred takes no rect and uses this one, which gives the centre (400, 300) expected
    // further down.
    engine.SetViewRect(IRect(0, 0, 800, 600));
    const IRect rect(0, 0, 800, 600);
    const IPoint point(500, 200);

    // Centred on a point: the world origin lands on it; x to the right, y upwards, one unit a pixel.
    engine.Set2DViewAt(&rect, &point, 1.0f, 0.0f);
    EXPECT_EQ(services.ms.viewport.width, 800);
    EXPECT_EQ(services.ms.viewport.height, 600);
    auto p = Screen(engine, 0, 0);
    EXPECT_NEAR(p.first, 500.0f, 1e-3f);
    EXPECT_NEAR(p.second, 200.0f, 1e-3f);
    p = Screen(engine, 10, 20);
    // 500 + 10 = 510 across; 20 units up from 200 gives 180, because screen y grows downwards.
    EXPECT_NEAR(p.first, 510.0f, 1e-3f);
    EXPECT_NEAR(p.second, 180.0f, 1e-3f);

    // The view rotates the world about z first, then moves it; the projection scales the result.
    engine.Set2DViewAt(&rect, &point, 2.0f, 90.0f);
    p = Screen(engine, 10, 0);  // rotated to (0, 10), moved by (100, 100), scaled by 2: (200, 220)
    EXPECT_NEAR(p.first, 400.0f + 200.0f, 1e-2f);
    EXPECT_NEAR(p.second, 300.0f - 220.0f, 1e-2f);

    // Shifted rect: the offset divided by the scale.
    const IPoint offset(40, -30);
    // Dividing by the scale first cancels the projection's scaling, so the offset stays in pixels:
    // 400 + 40 = 440 and 300 + 30 = 330.
    engine.Set2DViewRect(&rect, &offset, 2.0f, 0.0f);
    p = Screen(engine, 0, 0);  // (20, -15) × 2
    EXPECT_NEAR(p.first, 440.0f, 1e-3f);
    EXPECT_NEAR(p.second, 330.0f, 1e-3f);

    // Centred on the origin over the view rect.
    engine.Set2DViewCentred(1.0f, 0.0f);
    p = Screen(engine, 0, 0);
    EXPECT_NEAR(p.first, 400.0f, 1e-3f);
    EXPECT_NEAR(p.second, 300.0f, 1e-3f);

    // Odd sizes use integer halves: the 2-D view of a 801 × 601 rect spans ±400 × ±300.
    const IRect odd(0, 0, 801, 601);
    engine.Set2DViewAt(&odd, &point, 1.0f, 0.0f);
    // Matrix 1 is the projection. 801 / 2 is 400 in integers, so the width spanned is 800; the
    // tolerance is tight enough to tell 2/800 from 2/801, which differ by about 3e-6.
    EXPECT_NEAR(services.ms.Matrix(1).m[0][0], 2.0f / 800.0f, 1e-7f);
}

TEST_F(StudioEngineTest, TwoDimensionalViewAtDoesNothingOutsideTwoDimensionalMode) {
    ASSERT_EQ(engine.Init(nullptr), 1);
    // Init leaves 2-D mode on, so it has to be switched off before the call log is measured.
    engine.Set2DMode(0);
    const IRect rect(0, 0, 800, 600);
    const IPoint point(1, 2);
    const size_t calls = services.ms.calls.size();
    engine.Set2DViewAt(&rect, &point, 1.0f, 0.0f);
    engine.Set2DViewAt(nullptr, &point, 1.0f, 0.0f);
    engine.Set2DViewRect(nullptr, &point, 1.0f, 0.0f);
    EXPECT_EQ(services.ms.calls.size(), calls);
}

TEST_F(StudioEngineTest, WorldToScreenOfAPointOnTheViewAxisIsTheViewportCentre) {
    ASSERT_EQ(engine.Init(nullptr), 1);
    // Viewport and matrices are set directly on the fake, bypassing the engine's views, since
    // WorldToScreen works from whatever the material system currently holds.
    services.ms.Viewport(0, 0, 1024, 768);
    // The camera looks straight at the world origin, which therefore projects to the middle: 1024
    // / 2 = 512 and 768 / 2 = 384.
    const glm::mat4 view = glm::lookAtRH(glm::vec3(0, -630.4f, 492.5f), glm::vec3(0, 0, 0), glm::vec3(0, 0, 1));
    services.ms.MatrixMode(0);
    services.ms.LoadMatrixArray(glm::value_ptr(view));
    services.ms.MatrixMode(1);
    services.ms.LoadIdentity();
    services.ms.PerspectiveX(60.0, 4.0 / 3.0, 1.0, 10000.0);
    float out[2];
    EXPECT_EQ(engine.WorldToScreen(Vector(0, 0, 0), out), out);
    EXPECT_NEAR(out[0], 512.0f, 1e-3f);
    EXPECT_NEAR(out[1], 384.0f, 1e-3f);
}

TEST_F(StudioEngineTest, StateOperationsStoreWhatTheyAreGiven) {
    // No Init here: these operations work without a material system. Setting the view rect also
    // sets the draw rect, while setting the draw rect leaves the view rect alone.
    engine.SetViewRect(IRect(1, 2, 300, 400));
    EXPECT_EQ(*engine.GetViewRect(), IRect(1, 2, 300, 400));
    EXPECT_EQ(*engine.GetDrawRect(), IRect(1, 2, 300, 400));
    engine.SetDrawRect(IRect(5, 6, 7, 8));
    EXPECT_EQ(*engine.GetViewRect(), IRect(1, 2, 300, 400));
    EXPECT_EQ(*engine.GetDrawRect(), IRect(5, 6, 7, 8));
    engine.SetViewOrigin(IPoint(-3, 9));
    EXPECT_EQ(*engine.GetViewOrigin(), IPoint(-3, 9));
    const Vector v(1, 2, 3);
    // The engine keeps the address and not a copy, so the vector must outlive every use of it.
    engine.SetViewVector(&v);
    EXPECT_EQ(engine.GetViewVector(), &v);
    VMatrix m = IdentityVMatrix();
    m.m[2][3] = 7.0f;
    engine.SetUserMatrix(m);
    EXPECT_EQ(engine.GetUserMatrix()->m[2][3], 7.0f);
    // Empties whatever the shared engine's list still holds, so the count below is from this one
    // line: two points, with the end point at index 1.
    engine.ClearLines();
    engine.AddLine(Vector(1, 1, 1), Vector(2, 2, 2));
    ASSERT_EQ(engine.Lines().Count(), 2);
    EXPECT_EQ(engine.Lines()[1].y, 2.0f);
}

TEST_F(StudioEngineTest, DisplayCardTextNamesAdapterZero) {
    ASSERT_EQ(engine.Init(nullptr), 1);
    services.ms.adapterDescription = std::string(600, 'x');  // longer than the record holds
    // The prefix has 15 characters and the description is cut to 511, so the text is 526 long and
    // 527 with its terminator, which fits. The return value leaves the terminator out.
    std::vector<char> out(528, '#');
    const int n = engine.GetDisplayCardText(out.data());
    EXPECT_EQ(n, int(std::strlen("Display Card = ")) + 511);
    EXPECT_EQ(std::string(out.data()).substr(0, 16), "Display Card = x");
}

// ---- The cloth material table.

std::string ClothSheet(int dataRows, const char* sheetName = "Cloth") {
    // A worksheet with another name comes first, so the loader has to find its sheet by name and
    // cannot just take the first one.
    std::string xml =
        "<?xml version=\"1.0\"?>\n<?mso-application progid=\"Excel.Sheet\"?>\n"
        "<Workbook xmlns=\"urn:schemas-microsoft-com:office:spreadsheet\" "
        "xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\">\n"
        " <Worksheet ss:Name=\"Other\"><Table><Row><Cell><Data ss:Type=\"String\">x</Data></Cell></Row></Table>"
        "</Worksheet>\n <Worksheet ss:Name=\"";
    xml += sheetName;
    xml += "\"><Table>\n  <Row><Cell><Data ss:Type=\"String\">id</Data></Cell><Cell><Data ss:Type=\"String\">name</Data>"
           "</Cell></Row>\n";
    // Row 0 is the header, so data row r ends up in table entry r - 1.
    for (int r = 1; r <= dataRows; ++r) {
        xml += "  <Row><Cell><Data ss:Type=\"Number\">" + std::to_string(r) +
               "</Data></Cell><Cell><Data ss:Type=\"String\">cloth/c" + std::to_string(r) + "</Data></Cell></Row>\n";
    }
    return xml + " </Table></Worksheet>\n</Workbook>\n";
}

class ClothTableTest : public StudioEngineTest {
protected:
    void SetUp() override {
        StudioEngineTest::SetUp();
        // The path ID has to match the one used to load the sheets, and it must be in place before
        // a mode change reads the cloth file.
        ASSERT_TRUE(FileSystem().AddSearchPath(m_Tree.Path().c_str(), "DATA_PATH", 1));
        ASSERT_EQ(engine.Init(nullptr), 1);
    }
    void Write(const std::string& name, const std::string& text) {
        // Binary mode writes the bytes unchanged, and the temporary stream closes at the end of
        // the statement, so the file is complete before the engine opens it.
        std::ofstream(m_Tree.Path() + "/" + name, std::ios::binary) << text;
    }
    TempFolder m_Tree;
};

TEST_F(ClothTableTest, ASheetOf150RowsFillsEntries0To99FromRows1To100) {
    // All 150 materials exist, so the stop after 100 entries comes from the table's size and not
    // from failed lookups.
    for (int r = 1; r <= 150; ++r) {
        services.ms.AddMaterialFile("cloth/c" + std::to_string(r));
    }
    Write("GlobalMaterialStr.xml", ClothSheet(150));
    // Nothing here calls LoadClothMaterials: the mode change loads the sheet itself, from the file
    // name written above.
    ASSERT_EQ(engine.SetVideoMode(nullptr, true, 640, 480), 1);
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(engine.GetClothMaterial(i), services.ms.Material("cloth/c" + std::to_string(i + 1))) << i;
    }
    EXPECT_EQ(engine.GetClothMaterial(-1), nullptr);
    EXPECT_EQ(engine.GetClothMaterial(100), nullptr);
    // No reference is taken for the table.
    EXPECT_EQ(services.ms.Material("cloth/c1")->refs(), 0);
}

TEST_F(ClothTableTest, AMissingSheetOrFileKeepsTheTable) {
    services.ms.AddMaterialFile("cloth/c1");
    Write("GlobalMaterialStr.xml", ClothSheet(1));
    ASSERT_EQ(engine.SetVideoMode(nullptr, true, 640, 480), 1);
    // Entry 0 has to be filled first, otherwise the checks below could not show that a failed load
    // leaves it alone.
    ASSERT_NE(engine.GetClothMaterial(0), nullptr);

    Write("other.xml", ClothSheet(3, "NotCloth"));
    engine.LoadClothMaterials(u"other.xml", u"DATA_PATH");
    EXPECT_NE(engine.GetClothMaterial(0), nullptr);
    engine.LoadClothMaterials(u"missing.xml", u"DATA_PATH");
    EXPECT_NE(engine.GetClothMaterial(0), nullptr);
}

TEST_F(ClothTableTest, ARowWithoutANameGivesANullEntryNotThePreviousName) {
    services.ms.AddMaterialFile("cloth/a");
    Write("t.xml",
          "<Workbook xmlns:ss=\"urn:schemas-microsoft-com:office:spreadsheet\"><Worksheet ss:Name=\"Cloth\"><Table>"
          "<Row><Cell><Data>h</Data></Cell></Row>"
          "<Row><Cell><Data>1</Data></Cell><Cell><Data>cloth/a</Data></Cell></Row>"
          "<Row><Cell><Data>2</Data></Cell></Row>"
          "<Row><Cell><Data>3</Data></Cell><Cell ss:Index=\"2\"><Data>cloth/a</Data></Cell></Row>"
          "</Table></Worksheet></Workbook>");
    // Row 2 has no second cell and gives null, although row 1 had just supplied a name. Row 3
    // states its column through ss:Index and still finds its material.
    engine.LoadClothMaterials(u"t.xml", u"DATA_PATH");
    EXPECT_EQ(engine.GetClothMaterial(0), services.ms.Material("cloth/a"));
    EXPECT_EQ(engine.GetClothMaterial(1), nullptr);
    EXPECT_EQ(engine.GetClothMaterial(2), services.ms.Material("cloth/a"));
}

// ---- Load order.

TEST(LibraryLoad, ResourceTypesAreNumberedFromTheSharedCounter) {
    // The counter is shared by the whole process, so it is put back at the end to keep later tests
    // from seeing the numbers used here.
    const int saved = CResourceMgr::m_nResTypeCount;
    CResourceMgr::m_nResTypeCount = 4;
    RunMirrolanLoadGroups();
    EXPECT_EQ(MirrolanResTypes().vesk, 4);
    EXPECT_EQ(MirrolanResTypes().studioModel, 5);
    EXPECT_EQ(MirrolanResTypes().paper, 6);

    // After a module that registered two types first.
    CResourceMgr::m_nResTypeCount = 4;
    CResourceMgr::IncreaseResType();
    CResourceMgr::IncreaseResType();
    // Running the groups again assigns new numbers: two types registered first move the counter
    // from 4 to 6, and the three types follow on from there in the same order.
    RunMirrolanLoadGroups();
    EXPECT_EQ(MirrolanResTypes().vesk, 6);
    EXPECT_EQ(MirrolanResTypes().studioModel, 7);
    EXPECT_EQ(MirrolanResTypes().paper, 8);
    CResourceMgr::m_nResTypeCount = saved;
}

}  // namespace
