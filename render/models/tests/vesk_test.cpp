// Vesk model data through a temporary folder mounted as "RES_ANIM_PATH": the ladder built from a raw mesh (screen
// positions, culling, rows and spans), its round trip, the abi file's length limits and material, the checks on what is
// read and the readers under random input. Materials come from the recording fake of the material system.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../../../platform/tests/temp_folder.h"
#include "engine/filesystem.h"
#include "engine/spew.h"
#include "fakes/fake_materialsystem.h"
#include "fakes/studio_started.h"
#include "fakes/vesk_exercise.h"
#include "models/veskabi.h"
#include "studioengine.h"
#include "veskread.h"

namespace {

// Raw vertices (0, 0, 0), (10, 0, 0), (0, 0, −10) land at (3345, 1736), (3384, 1736), (3345, 1768). Face 0, 1, 2
// becomes the triangle (0, 2, 1), which turns the positive way; face 0, 2, 1 becomes (0, 1, 2) and is culled.
const char* const kRaw =
    "3;\n"
    "0.000000;0.000000;0.000000;,\n"
    "10.000000;0.000000;0.000000;,\n"
    "0.000000;0.000000;-10.000000;;\n"
    "2;\n"
    "3;0,1,2;,\n"
    "3;0,2,1;;\n"
    "3;\n"
    "0.0;0.0;,\n"
    "1.0;0.0;,\n"
    "0.0;1.0;;\n";

// Wraps complete child elements in the root element. Either part may be empty, which gives a model
// without a material or without a mesh.
std::string Abi(const std::string& name, const std::string& tga, const std::string& mesh) {
    return "<AnimData Name=\"" + name + "\">" + tga + mesh + "</AnimData>";
}
// It has exactly one child because a TgaData with two yields no material. The name matches the
// material that SetUp registers.
const std::string kTga = "<TgaData><Tex Name=\"vesk/water\"/></TgaData>";
// Both file names are looked up in the folder named after the model, so a model "fx" reads
// fx/raw.x and writes fx/mesh.lad.
const std::string kMesh = "<MeshData><Mesh Name=\"mesh.lad\" RawData=\"raw.x\" BandStep=\"10\"/></MeshData>";

// Global because the spew hook is a plain function that carries no state. A test clears it before
// it starts capturing.
std::vector<std::string> g_Logged;
SpewResult Capture(SpewType, const char* text) {
    g_Logged.push_back(text);
    // Lets the caller go on after the message, so a refused name is only recorded and loading runs
    // to its end.
    return SPEW_CONTINUE;
}

// Gives each test its own folder, material fake and started engine. Model objects are locals of
// the test bodies, so they give back their material references before TearDown stops the engine
// and the file system.
class VeskTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(StartStudioOnFolder(m_Tree.Path(), "RES_ANIM_PATH"));
        // The one material that can be found. A name that is not registered here, such as
        // "vesk/none", leaves a model without a material.
        m_Services.ms.AddMaterialFile("vesk/water");
    }
    void TearDown() override {
        TheStudioEngine().Shutdown();
        FileSystem().Shutdown();
    }
    void Write(const std::string& name, const std::string& text) {
        // Names may contain a folder that does not exist yet, as in "fx/raw.x". For a plain name
        // the parent is the temporary folder itself.
        std::filesystem::create_directories(std::filesystem::path(m_Tree.Path() + "/" + name).parent_path());
        // Binary mode keeps line ends and the UTF-16 bytes exactly as given.
        std::ofstream(m_Tree.Path() + "/" + name, std::ios::binary) << text;
    }
    // UTF-16LE with its byte-order mark.
    void WriteXml(const std::string& name, const std::string& ascii) {
        std::string bytes = "\xFF\xFE";
        for (char c : ascii) {
            bytes.push_back(c);
            // The zero high byte makes a correct UTF-16 unit only for ASCII characters, so the
            // text passed in must be plain ASCII.
            bytes.push_back('\0');
        }
        Write(name, bytes);
    }
    // A file that cannot be opened reads as an empty string, so check that it exists or that
    // writing it succeeded before comparing contents.
    std::string Read(const std::string& name) {
        std::ifstream in(m_Tree.Path() + "/" + name, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool Exists(const std::string& name) { return std::filesystem::exists(m_Tree.Path() + "/" + name); }

    FakeStudioServices m_Services;
    TempFolder m_Tree;
};

TEST_F(VeskTest, ARawMeshBecomesALadderOfScreenRowsAndIsLoadedFromIt) {
    Write("fx/raw.x", kRaw);
    WriteXml("fx.abi", Abi("fx", kTga, kMesh));
    CVeskAbi abi;
    EXPECT_EQ(abi.LDfread_abi("fx.abi", "RES_ANIM_PATH", nullptr), 1);
    EXPECT_TRUE(Exists("fx/mesh.lad"));
    EXPECT_STREQ(abi.GetAbiName(), "fx");
    EXPECT_STREQ(abi.GetTextureName(), "vesk/water");
    ASSERT_NE(abi.GetMaterial(), nullptr);
    EXPECT_EQ(m_Services.ms.Material("vesk/water")->refs(), 1);

    // Refers to the header inside abi, not to a copy. The arrays reached through it are gone after
    // abi.End().
    const s_veskmodelheader& h = *abi.GetVeskModelHeaderCreate();
    ASSERT_NE(h.pVertices, nullptr);
    ASSERT_EQ(h.nVertexCount, 3);
    // The culled face keeps its place in the triangle list, so triangle numbers still match the
    // face order of the raw file. Culling shows only in the rows, where it has no spans.
    ASSERT_EQ(h.nTriangleCount, 2);
    const float expected[3][2] = {{3345, 1736}, {3384, 1736}, {3345, 1768}};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(h.pVertices[i].fX, expected[i][0]) << i;
        EXPECT_EQ(h.pVertices[i].fY, expected[i][1]) << i;
        EXPECT_FLOAT_EQ(h.pVertices[i].fStepX, 3.0f) << i;  // band step 10 × 0.3 degrees per update
        EXPECT_FLOAT_EQ(h.pVertices[i].fStepY, 3.0f) << i;
        EXPECT_TRUE(h.pVertices[i].fPhaseX >= 0 && h.pVertices[i].fPhaseX < 360) << i;
    }
    EXPECT_FLOAT_EQ(h.pVertices[1].fU, 256.0f);
    // Base coordinates are stored as u, v pairs, scaled by 256. Index 5 is 2 × 2 + 1, the v of
    // vertex 2, which is 1.0 in the raw file.
    EXPECT_FLOAT_EQ(h.pBaseUV[5], 256.0f);
    EXPECT_EQ(h.pTriangles[0].pVertex[0], &h.pVertices[0]);
    EXPECT_EQ(h.pTriangles[0].pVertex[1], &h.pVertices[2]);
    EXPECT_EQ(h.pTriangles[0].pVertex[2], &h.pVertices[1]);

    // Rows 1736 … 1767; only triangle 0 has spans, from the vertical edge to the slanted one.
    EXPECT_EQ(h.nFirstRow, 1736);
    // The lowest vertex row is left out: 1768 − 1736 = 32 rows, although the vertices span 33
    // pixel rows.
    ASSERT_EQ(h.nRowCount, 32);
    for (int r = 0; r < h.nRowCount; ++r) {
        ASSERT_EQ(h.pRows[r].nSpans, 1) << r;
        EXPECT_EQ(h.pRows[r].pSpans[0].nTriangle, 0) << r;
        EXPECT_EQ(h.pRows[r].pSpans[0].nFirstX, 3345) << r;
    }
    // The last x is inclusive and stops short of the right edge, so an edge at 3384 gives 3383.
    EXPECT_EQ(h.pRows[0].pSpans[0].nLastX, 3383);
    // For row 31 the slanted edge lies at 3384 − 37.78 = 3346.22, which rounds up to 3347, less 1
    // is 3346.
    EXPECT_EQ(h.pRows[31].pSpans[0].nLastX, 3346);  // ceil(3384 − 39 × 31/32) − 1
    EXPECT_EQ(h.nMinX, 3345);
    // The extent comes from the spans and not from the vertices, whose largest x is 3384.
    EXPECT_EQ(h.nMaxX, 3383);

    // The ladder reads back to the same mesh: written again, it is the same text.
    ASSERT_EQ(abi.write_vesk_ladder("fx/again.lad"), 1);
    EXPECT_EQ(Read("fx/again.lad"), Read("fx/mesh.lad"));
    const std::string ladder = Read("fx/mesh.lad");
    s_veskmodelheader back{};
    // A successful read gives the header arrays that the caller must free with VeskFreeMesh.
    ASSERT_TRUE(VeskReadLadder(ladder.data(), unsigned(ladder.size()), back));
    EXPECT_EQ(back.nRowCount, h.nRowCount);
    // Triangles hold pointers into their own header's vertex array, so the difference recovers the
    // vertex number that the file stored.
    EXPECT_EQ(back.pTriangles[0].pVertex[1] - back.pVertices, 2);
    EXPECT_EQ(back.pRows[31].pSpans[0].nLastX, 3346);
    VeskFreeMesh(back);

    // Once the ladder exists the raw file is not needed.
    std::filesystem::remove(m_Tree.Path() + "/fx/raw.x");
    CVeskAbi again;
    again.LDfread_abi("fx.abi", "RES_ANIM_PATH", nullptr);
    EXPECT_EQ(again.GetVeskModelHeaderCreate()->nRowCount, 32);

    abi.End();
    EXPECT_EQ(abi.GetVeskModelHeaderCreate()->pVertices, nullptr);
    EXPECT_EQ(m_Services.ms.Material("vesk/water")->refs(), 1);  // again's
}

TEST_F(VeskTest, TheAbiFilesNamesAreKeptOnlyWithinTheirLengthLimits) {
    // Needed by the third model below: with a usable raw mesh in place, its missing mesh can only
    // come from the ladder name.
    Write("fx/raw.x", kRaw);
    // The hook is shared by the whole process, so the former one is put back before the first
    // expectation.
    const SpewOutputFunc old = GetSpewFunction();
    SetSpewFunction(Capture);
    g_Logged.clear();
    const std::string name49(49, 'n'), name50(50, 'n');
    WriteXml("a.abi", Abi(name49, "", ""));
    WriteXml("b.abi", Abi(name50, "", ""));
    CVeskAbi a, b;
    a.LDfread_abi("a.abi", "RES_ANIM_PATH", nullptr);
    b.LDfread_abi("b.abi", "RES_ANIM_PATH", nullptr);
    SetSpewFunction(old);
    EXPECT_EQ(std::string(a.GetAbiName()), name49);
    // A name of 50 characters is dropped whole and not cut to 49, and the failed conversion leaves
    // a message in the log.
    EXPECT_STREQ(b.GetAbiName(), "");
    bool logged = false;
    for (const std::string& line : g_Logged) logged |= line.find("WideCharToChar") != std::string::npos;
    EXPECT_TRUE(logged);

    // A ladder name of 16 characters is empty: no ladder is found or made, the model has no mesh.
    WriteXml("c.abi", Abi("fx", kTga, "<MeshData><Mesh Name=\"abcdefghijklmnop\" RawData=\"raw.x\"/></MeshData>"));
    CVeskAbi c;
    EXPECT_EQ(c.LDfread_abi("c.abi", "RES_ANIM_PATH", nullptr), 1);
    EXPECT_EQ(c.GetVeskModelHeaderCreate()->pVertices, nullptr);
    EXPECT_FALSE(Exists("fx/abcdefghijklmnop"));

    // A missing abi file still reports 1, with the file name as the model name.
    CVeskAbi d;
    // The result 1 does not tell whether anything was read, and IsLoaded reports 1 as well.
    // Callers have to look at the material and the mesh.
    EXPECT_EQ(d.LDfread_abi("missing.abi", "RES_ANIM_PATH", nullptr), 1);
    EXPECT_STREQ(d.GetAbiName(), "missing.abi");
    EXPECT_EQ(d.IsLoaded(), 1);
    // Loading again with a null name replaces the name kept from the previous load by an empty
    // one.
    EXPECT_EQ(d.LDfread_abi(nullptr, "RES_ANIM_PATH", nullptr), 1);
    EXPECT_STREQ(d.GetAbiName(), "");
}

TEST_F(VeskTest, TheMaterialNeedsExactlyOneChildAndHoldsOneReference) {
    // Both children name a material that exists, so only their number can be the reason for the
    // null result.
    WriteXml("two.abi", Abi("fx", "<TgaData><A Name=\"vesk/water\"/><B Name=\"vesk/water\"/></TgaData>", ""));
    CVeskAbi two;
    two.LDfread_abi("two.abi", "RES_ANIM_PATH", nullptr);
    EXPECT_EQ(two.GetMaterial(), nullptr);

    WriteXml("missing.abi", Abi("fx", "<TgaData><A Name=\"vesk/none\"/></TgaData>", ""));
    CVeskAbi missing;
    missing.LDfread_abi("missing.abi", "RES_ANIM_PATH", nullptr);
    EXPECT_EQ(missing.GetMaterial(), nullptr);

    // A second TgaData replaces the first one's reference; copies take their own.
    WriteXml("twice.abi", Abi("fx", kTga + kTga, ""));
    CVeskAbi twice;
    twice.LDfread_abi("twice.abi", "RES_ANIM_PATH", nullptr);
    FakeMaterial* water = m_Services.ms.Material("vesk/water");
    ASSERT_NE(water, nullptr);
    EXPECT_EQ(water->refs(), 1);
    {
        CVeskAbi copy(twice);
        CVeskAbi assigned;
        assigned = twice;
        // One reference each for twice, copy and assigned. The two made in this block are given
        // back at its end.
        EXPECT_EQ(water->refs(), 3);
    }
    EXPECT_EQ(water->refs(), 1);
    twice.End();
    EXPECT_EQ(water->refs(), 0);
}

TEST_F(VeskTest, ACopyOwnsItsOwnMesh) {
    Write("fx/raw.x", kRaw);
    WriteXml("fx.abi", Abi("fx", kTga, kMesh));
    // Made with new so that the source can be destroyed while its copy is still in use.
    auto* abi = new CVeskAbi;
    abi->LDfread_abi("fx.abi", "RES_ANIM_PATH", nullptr);
    CVeskAbi copy(*abi);
    delete abi;  // the copy's arrays must survive (the address sanitizer shows a use after free otherwise)
    const s_veskmodelheader& h = *copy.GetVeskModelHeaderCreate();
    ASSERT_EQ(h.nRowCount, 32);
    // The copied triangles must point into the copy's own vertex array. Copying the pointers as
    // they are would leave them aimed at the deleted one.
    EXPECT_EQ(h.pTriangles[0].pVertex[1], &h.pVertices[2]);
    EXPECT_EQ(h.pRows[31].pSpans[0].nLastX, 3346);
}

TEST_F(VeskTest, AMeshOfMoreSpansThanALadderHoldsIsRefused) {
    // 200 copies of a triangle about 6,000 rows tall: some 1.2 million spans.
    std::string raw = "3;\n0.0;0.0;0.0;,\n1000.0;0.0;0.0;,\n0.0;0.0;-1900.0;;\n200;\n";
    // The corner order is that of the face which survives culling in kRaw, so each copy adds its
    // rows to the span count. Entries end in a comma, the last one in a second semicolon.
    for (int i = 0; i < 200; ++i) raw += i + 1 < 200 ? "3;0,1,2;,\n" : "3;0,1,2;;\n";
    raw += "0;\n";
    Write("big/raw.x", raw);
    WriteXml("big.abi", Abi("big", "", kMesh));
    CVeskAbi abi;
    EXPECT_EQ(abi.LDfread_abi("big.abi", "RES_ANIM_PATH", nullptr), 1);
    // The refusal comes before anything is stored: no ladder is left on disk for a later load to
    // pick up, and the model has no mesh.
    EXPECT_FALSE(Exists("big/mesh.lad"));
    EXPECT_EQ(abi.GetVeskModelHeaderCreate()->pVertices, nullptr);
}

// A valid ladder of 3 vertices, 1 triangle and 2 rows.
const std::string kLadder =
    "3,1,10,2,2;\n"
    "0;5.000000,10.000000;0.0,0.0;0.0,0.0;\n"
    "1;9.000000,10.000000;0.0,0.0;1.0,0.0;\n"
    "2;5.000000,12.000000;0.0,0.0;0.0,1.0;\n"
    "3;0,1,2;\n"
    "0,1;5,8,0;\n"
    "1,1;5,6,0;\n";

// The first line of a ladder gives the vertex count, triangle count, first row, row count and
// total number of spans. Each broken text below violates one rule and leaves the rest valid.
TEST(VeskLadder, WhatIsReadMustHoldTogether) {
    s_veskmodelheader h{};
    ASSERT_TRUE(VeskReadLadder(kLadder.data(), unsigned(kLadder.size()), h));
    EXPECT_EQ(h.nMinX, 5);
    // Taken from the spans, whose last x is 8 at most, and not from vertex 1 at x 9.
    EXPECT_EQ(h.nMaxX, 8);
    EXPECT_FLOAT_EQ(h.pVertices[1].fU, 256.0f);
    VeskFreeMesh(h);
    // Changes the first occurrence only. The text to replace must occur in kLadder, since
    // std::string::replace throws when given npos as the position.
    auto replaced = [](std::string from, std::string to) {
        std::string s = kLadder;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    const std::vector<std::pair<std::string, std::string>> broken = {
        {kLadder.substr(0, kLadder.size() - 10), "cut short"},
        {replaced("3;0,1,2;", "3;0,3,2;"), "triangle vertex out of range"},
        {replaced("3;0,1,2;", "3;0,-1,2;"), "negative triangle vertex"},
        {replaced("0,1;5,8,0;", "0,3;5,8,0;"), "more spans than the total"},
        {replaced("5,8,0;\n1", "5,8,1;\n1"), "span of a triangle that does not exist"},
        {replaced("5,8,0;", "5,40000,0;"), "span end beyond 16 bits"},
        {replaced("3,1,10,2,2;", "900000,1,10,2,2;"), "more vertices than the text can hold"},
        {replaced("3,1,10,2,2;", "3,1,10,-2,2;"), "negative row count"},
        {replaced("5.000000,10.000000", "nan,10.000000"), "not a number"},
        {replaced("5.000000,10.000000", "0x10,10.000000"), "hexadecimal"},
        {replaced("9.000000", "9e39"), "beyond single precision"},
        {"", "empty"},
    };
    for (const auto& [text, why] : broken) {
        std::vector<char> exact(text.begin(), text.end());  // no terminator: a read past the end shows under ASan
        EXPECT_FALSE(VeskReadLadder(exact.data(), unsigned(exact.size()), h)) << why;
        // A refused read leaves no arrays behind, so the same header can go into the next case
        // without being freed.
        EXPECT_EQ(h.pVertices, nullptr) << why;
    }
}

TEST(VeskLadder, TheReadersSurviveRandomInput) {
    // The fixed seed makes each run repeat the same edits, so a failing round can be reproduced.
    std::mt19937 rng(46);
    const std::string seeds[] = {kLadder, kRaw};
    const char alphabet[] = "0123456789-.,;\n ~x";
    int accepted = 0;
    for (int round = 0; round < 3000; ++round) {
        std::string s = seeds[round % 2];
        const int edits = 1 + int(rng() % 4);
        // An erase can empty the text, and the next edit would then take a remainder by zero.
        for (int e = 0; e < edits && !s.empty(); ++e) {
            const size_t at = rng() % s.size();
            switch (rng() % 3) {
                // One less than the array size keeps the terminating zero out of the choice.
                case 0: s[at] = alphabet[rng() % (sizeof alphabet - 1)]; break;
                case 1: s.erase(at, 1 + rng() % 8); break;
                default: s.insert(at, 1, alphabet[rng() % (sizeof alphabet - 1)]); break;
            }
        }
        std::vector<uint8_t> exact(s.begin(), s.end());
        accepted += ExerciseVeskReaders(exact.data(), exact.size());
    }
    EXPECT_GT(accepted, 0);  // some mutations stay valid, so the accepting paths run too
}

TEST(VeskRaw, BrokenRawMeshesAreRefused) {
    VeskBuild m;
    const std::string raw = kRaw;
    ASSERT_TRUE(VeskParseRaw(raw.data(), unsigned(raw.size()), m));
    // These are the outermost vertex rows. The maximum is 1768, while the last row built from the
    // same mesh is 1767.
    EXPECT_EQ(m.minY, 1736);
    EXPECT_EQ(m.maxY, 1768);
    auto replaced = [&](std::string from, std::string to) {
        std::string s = raw;
        s.replace(s.find(from), from.size(), to);
        return s;
    };
    // In order: a face corner beyond the three vertices, a last vertex that ends as if another
    // followed, a vertex count of four with three listed, and an x coordinate far too large. The
    // count changed is the vertex count, because the search finds the start of the file first.
    for (const std::string& text : {replaced("3;0,1,2;,", "3;0,1,7;,"), replaced("0.000000;0.000000;-10.000000;;",
                                                                                 "0.000000;0.000000;-10.000000;,"),
                                    replaced("3;\n0.0", "4;\n0.0"), replaced("10.000000;", "99999.0;")}) {
        // A new build for each text, so nothing parsed from one case carries over into the next.
        VeskBuild b;
        EXPECT_FALSE(VeskParseRaw(text.data(), unsigned(text.size()), b)) << text;
    }
}

}  // namespace
