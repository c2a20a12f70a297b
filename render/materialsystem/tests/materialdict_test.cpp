// The material dictionary: look-up with case and slash folding and the files probed, misses reported once, entry,
// removal and the walk, the built-in materials and their rebuild on the first SetMode, and the group operations.
#include "materialdict.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "driver_fixture.h"
#include "engine/filesystem.h"
#include "engine/utlsymbol.h"
#include "material.h"
#include "materialflags.h"
#include "materialsystem.h"
#include "materialsystem/imaterial.h"

namespace fs = std::filesystem;

namespace {

// Defined ahead of the shader that takes it: globals in one source file are constructed in the
// order of their definitions.
CShaderParamList g_DictParams;
PassCountShader g_DictShader("DictTest_Shader", g_DictParams, OnePass);

// Counts runs of the release callback. The callback is a plain function, so the count has to be
// global, and the test that uses it sets it to zero first.
int g_Releases = 0;
void CountRelease() {
    ++g_Releases;
}

// The files stay on disk for the whole suite, while each test starts with an empty dictionary.
// Tests therefore use file names of their own, so that a "missing" material is not found through
// an earlier test's file.
class MaterialDictTest : public ShaderDriverFixture {
protected:
    static void SetUpTestSuite() {
        s_Root = fs::temp_directory_path() / ("materialdict_test_" + std::to_string(::getpid()));
        fs::create_directories(s_Root / "materials/models");
        fs::create_directories(s_Root / "materials/walls");
        ASSERT_TRUE(FileSystem().AddSearchPath(s_Root.string().c_str(), "GAME", PATH_ADD_TO_TAIL));
    }
    static void TearDownTestSuite() {
        FileSystem().RemoveSearchPath(s_Root.string().c_str(), "GAME");
        fs::remove_all(s_Root);
    }
    // The path starts below the root, so it includes "materials/", and its directory must exist
    // already. Binary mode keeps the line ends and scrambled bytes as given. The temporary stream
    // closes at the end of the statement, so the file is complete before the next look-up.
    static void Write(const std::string& path, const std::string& text) {
        std::ofstream(s_Root / path, std::ios::binary) << text;
    }
    // A material file naming the test shader, with "$extra" telling which file was read.
    static std::string Text(const char* extra) {
        return std::string("\"DictTest_Shader\"\r\n{\r\n\t\"$extra\" \"") + extra + "\"\r\n}\r\n";
    }
    // A ".mat" file: the text scrambled with the default key.
    static void WriteScrambled(const std::string& path, const std::string& text) {
        const char key[] = "OribaneKV1";
        std::string data = text;
        for (size_t i = 0; i < data.size(); ++i) {
            // XOR undoes itself, so the same step scrambles and unscrambles. The first byte '"'
            // (0x22) with 'O' (0x4F) gives 0x6D. The key repeats after ten bytes, so byte 12 uses
            // key[2]; the array's eleventh byte, the zero, is left out.
            data[i] = static_cast<char>(data[i] ^ key[i % 10]);
        }
        Write(path, data);
    }
    IMaterialSystem* System() { return GetGlobalMaterialSystem(); }
    // Copies the value into a std::string, so a test can compare it without holding the variable.
    // The found flag is not needed here and passed as null.
    static std::string Extra(IMaterial* material) { return material->FindVar("$extra", nullptr)->GetStringValue(); }

    static fs::path s_Root;
};

fs::path MaterialDictTest::s_Root;

TEST_F(MaterialDictTest, NamesFoldCaseAndSlashesAndTheScrambledFileComesFirst) {
    Write("materials/models/hero.vmt", Text("from vmt"));
    WriteScrambled("materials/models/hero.mat", Text("from mat"));
    bool found = false;
    IMaterial* hero = System()->FindMaterial("Models\\Hero", &found);
    ASSERT_TRUE(found);
    EXPECT_STREQ(hero->GetName(), "models/hero");
    EXPECT_EQ(System()->FindMaterial("models/hero", &found), hero);
    // The second spelling found the first entry and did not add one of its own.
    EXPECT_EQ(System()->GetNumMaterials(), 1);
    EXPECT_EQ(Extra(hero), "from mat");

    // Either file alone is enough.
    WriteScrambled("materials/walls/onlymat.mat", Text("mat only"));
    Write("materials/walls/onlyvmt.vmt", Text("vmt only"));
    EXPECT_EQ(Extra(System()->FindMaterial("walls/onlymat", &found)), "mat only");
    EXPECT_EQ(Extra(System()->FindMaterial("WALLS/ONLYVMT", &found)), "vmt only");
}

TEST_F(MaterialDictTest, ANameWithItsExtensionKeepsItAndReadsTheFileFound) {
    Write("materials/foo.vmt", Text("foo"));
    bool found = false;
    IMaterial* foo = System()->FindMaterial("Foo.VMT", &found);
    ASSERT_TRUE(found);
    // The extension is part of the name under which the material is entered, folded to lower case
    // like the rest.
    EXPECT_STREQ(foo->GetName(), "foo.vmt");
    EXPECT_EQ(Extra(foo), "foo");
    EXPECT_EQ(System()->FindMaterial("foo.vmt", &found), foo);
    // The name without the extension is another entry of the same file.
    IMaterial* plain = System()->FindMaterial("foo", &found);
    EXPECT_NE(plain, foo);
    EXPECT_EQ(Extra(plain), "foo");
}

TEST_F(MaterialDictTest, AMissIsReportedOnceAndLooksForTheFileAgain) {
    // The error material is what a miss answers, so it has to exist before the look-ups.
    MaterialDict().CreateStandardMaterials();
    IMaterial* error = MatSysGlobals().errorMaterial;
    bool found = true;
    EXPECT_EQ(System()->FindMaterial("walls/Missing", &found, true), error);
    EXPECT_FALSE(found);
    found = true;
    // Another spelling of the same name: the memory of reported misses must work on the folded
    // name, or this would be reported a second time.
    EXPECT_EQ(System()->FindMaterial("walls\\missing", &found, true), error);
    EXPECT_FALSE(found);
    int reports = 0;
    for (const std::string& m : DriverMessages()) {
        // Compares the whole message, line end included, and adds 1 for each match. The folded
        // name is expected in it, not the spelling the caller used.
        reports += m == "material \"walls/missing\" not found\n";
    }
    EXPECT_EQ(reports, 1);
    // A quiet miss is not remembered; the error material gains no reference.
    EXPECT_EQ(System()->FindMaterial("walls/quiet", nullptr, false), error);
    EXPECT_FALSE(Said("walls/quiet"));
    // The one reference is there from the start. A miss hands out the object without adding to it,
    // so a caller who wants to keep it must call AddRef().
    EXPECT_EQ(error->GetReferenceCount(), 1);
    // A file that appears later is found: misses are not kept in the dictionary.
    Write("materials/walls/missing.vmt", Text("late"));
    IMaterial* late = System()->FindMaterial("walls/missing", &found, true);
    EXPECT_TRUE(found);
    EXPECT_EQ(Extra(late), "late");
    // The trail byte of a double-byte character is neither lower-cased nor taken for a backslash.
    DriverMessages().clear();
    // After "Walls" the backslash becomes a slash. The byte 0x81 then opens a pair, so the
    // backslash after it stays; "A" stands alone and is lowered; the second 0x81 protects "Z".
    System()->FindMaterial("Walls\\\x81\\A\x81Z", &found, true);
    EXPECT_EQ(DriverMessages(), std::vector<std::string>{"material \"walls/\x81\\a\x81Z\" not found\n"});
    // A file name longer than the material system builds is not looked for.
    const std::string longName(300, 'a');
    EXPECT_EQ(System()->FindMaterial(longName.c_str(), &found, false), error);
    EXPECT_FALSE(found);
}

TEST_F(MaterialDictTest, EntryRemovalAndTheOrderedWalk) {
    const char* names[] = {"walk/c.vmt", "walk/a.vmt", "walk/b.vmt", "walk/a.vmt"};
    std::vector<IMaterial*> made;
    for (const char* name : names) {
        // Made without a file and entered by hand, so the test knows each object's address and can
        // tell the two named "walk/a" apart.
        made.push_back(CreateMaterial(name, false));
        System()->AddMaterial(made.back());
    }
    EXPECT_EQ(System()->GetNumMaterials(), 4);  // a name entered twice is entered twice
    // Gives the materials their enumeration indices, which the walk below expects to count up from
    // 0 without a gap.
    MaterialDict().NumberMaterials();
    int index = 0;
    unsigned short last = 0;
    for (MaterialHandle_t h = System()->FirstMaterial(); h != System()->InvalidMaterial();
         h = System()->NextMaterial(h)) {
        IMaterial* m = System()->GetMaterial(h);
        // The walk is ordered by the number of the name's symbol, not by the alphabet. Equal names
        // share a symbol, so the check allows equality.
        const unsigned short symbol = CUtlSymbol(m->GetName());
        EXPECT_GE(symbol, last);
        last = symbol;
        EXPECT_EQ(m->GetEnumerationIndex(), index++);
    }
    EXPECT_EQ(index, 4);
    EXPECT_EQ(System()->InvalidMaterial(), 0xFFFF);
    EXPECT_EQ(System()->GetMaterial(0xFFFF), nullptr);

    // Removing deletes the very material entered (the sanitizer build sees the rest freed at tear-down).
    System()->RemoveMaterial(made[3]);
    EXPECT_EQ(System()->GetNumMaterials(), 3);
    // The other "walk/a" is still found, so removal went by the object and not by its name alone.
    EXPECT_EQ(System()->FindMaterial("walk/a", nullptr, false), made[1]);
    // A material that is not entered is left alive.
    StubMaterial outside("walk/b");
    // It has the same name as made[2] but lives on the stack. Removal by name would delete the
    // wrong material, and deleting this object would be an error.
    System()->RemoveMaterial(&outside);
    EXPECT_EQ(System()->GetNumMaterials(), 3);
    EXPECT_EQ(outside.GetName(), std::string("walk/b"));
}

TEST_F(MaterialDictTest, TheBuiltInMaterials) {
    MaterialDict().CreateStandardMaterials();
    IMaterial* error = MatSysGlobals().errorMaterial;
    IMaterial* flat = MatSysGlobals().flatMaterial;
    ASSERT_TRUE(error && flat);
    // Built-in materials are ordinary entries, found by name with the same folding of case.
    EXPECT_EQ(System()->FindMaterial("___error", nullptr, false), error);
    EXPECT_EQ(System()->FindMaterial("___FLAT", nullptr, false), flat);
    EXPECT_EQ(error->GetShader(), &g_UnlitGenericShader);
    EXPECT_TRUE(error->GetFlag(MATERIAL_VAR_MODEL));
    EXPECT_FLOAT_EQ(error->FindVar("$decalscale", nullptr)->GetFloatValue(), 0.05f);
    EXPECT_EQ(error->FindVar("$basetexture", nullptr)->GetTextureValue(), &textures.error);
    EXPECT_TRUE(flat->GetFlag(MATERIAL_VAR_VERTEXCOLOR));
    EXPECT_TRUE(flat->GetFlag(MATERIAL_VAR_FLAT));
    EXPECT_FALSE(flat->GetFlag(MATERIAL_VAR_MODEL));
    EXPECT_EQ(error->GetReferenceCount(), 1);
    EXPECT_TRUE(error->IsPrecached());
    // 2 built-in and 15 debug materials.
    EXPECT_EQ(System()->GetNumMaterials(), 17);
    // A repeated call changes nothing: pointers to the built-in materials stay valid and the count
    // stays at 17.
    MaterialDict().CreateStandardMaterials();
    EXPECT_EQ(MatSysGlobals().errorMaterial, error);
    EXPECT_EQ(System()->GetNumMaterials(), 17);
}

TEST_F(MaterialDictTest, TheFirstSetModeRebuildsTheBuiltInMaterials) {
    // Must be set before the materials are made, since with a device they would be precached at
    // once.
    api.deviceActive = false;
    MaterialDict().CreateStandardMaterials();
    IMaterial* before = MatSysGlobals().errorMaterial;
    EXPECT_FALSE(before->IsPrecached());  // no device: not reloaded
    ASSERT_TRUE(System()->SetMode(nullptr, nullptr, 0, 0));
    // The device the rebuild sees answers as it did; the rebuilt materials are other objects.
    EXPECT_EQ(System()->GetNumMaterials(), 17);
    IMaterial* rebuilt = MatSysGlobals().errorMaterial;
    ASSERT_NE(rebuilt, nullptr);
    // A mark on the rebuilt material. A further rebuild would lose the 0.25 even if it reused the
    // same object, which comparing pointers alone would miss.
    rebuilt->SetAlphaModulation(0.25f);
    api.deviceActive = true;
    ASSERT_TRUE(System()->SetMode(nullptr, nullptr, 0, 0));  // a live device: nothing rebuilt
    EXPECT_EQ(MatSysGlobals().errorMaterial, rebuilt);
    EXPECT_FLOAT_EQ(rebuilt->FindVar("$alpha", nullptr)->GetFloatValue(), 0.25f);
}

TEST_F(MaterialDictTest, ReloadBySubstringReleasesDeviceObjectsOnlyWhenAFormatChanged) {
    Write("materials/walls/brick.vmt", Text("brick"));
    Write("materials/walls/stone.vmt", Text("stone"));
    Write("materials/models/wood.vmt", Text("wood"));
    IMaterial* brick = System()->FindMaterial("walls/brick", nullptr);
    IMaterial* stone = System()->FindMaterial("walls/stone", nullptr);
    IMaterial* wood = System()->FindMaterial("models/wood", nullptr);
    // Stone is left without a reference and uncached, so the reload can be seen to pass it over
    // although its name matches.
    for (IMaterial* m : {brick, wood}) {
        m->AddRef();
        m->Precache();
    }
    System()->AddReleaseFunc(CountRelease);
    g_Releases = 0;
    api.ClearCalls();
    // The filter is a part of the name in any case. "WALLS" matches brick and stone but not
    // "models/wood".
    System()->ReloadMaterials("WALLS");
    EXPECT_EQ(api.CountOf("TakeSnapshot"), 4u);  // brick alone: one pass in each of four combinations
    EXPECT_FALSE(stone->IsPrecached());
    EXPECT_EQ(g_Releases, 0);

    // A changed vertex format makes existing device objects unfit, so this reload must run the
    // release callback, once. The reload before it left the format alone and ran none.
    api.vertexFormat = 0x1F;
    System()->ReloadMaterials("walls/");
    EXPECT_EQ(g_Releases, 1);
    EXPECT_EQ(brick->GetVertexFormat(), 0x1F);
    // Wood does not match the filter and keeps the format it was precached with.
    EXPECT_NE(wood->GetVertexFormat(), 0x1F);
    // The callback and the references are given back, since the system they were registered with
    // is not owned by this test.
    System()->RemoveReleaseFunc(CountRelease);
    brick->ReleaseRef();
    wood->ReleaseRef();
}

TEST_F(MaterialDictTest, UncacheAndCacheByReferences) {
    Write("materials/walls/used.vmt", Text("used"));
    Write("materials/walls/unused.vmt", Text("unused"));
    IMaterial* used = System()->FindMaterial("walls/used", nullptr);
    IMaterial* unused = System()->FindMaterial("walls/unused", nullptr);
    used->AddRef();
    used->Precache();
    // Both are cached, and the reference is the one difference between them that the next call can
    // go by.
    unused->Precache();
    textures.lookups.clear();
    System()->UncacheUnusedMaterials();
    EXPECT_TRUE(used->IsPrecached());
    EXPECT_FALSE(unused->IsPrecached());
    // The log was cleared after precaching, so this one entry shows that uncaching cleans up the
    // texture manager and looks up no textures.
    EXPECT_EQ(textures.lookups, std::vector<std::string>{"RemoveUnreferencedTextures"});

    System()->UncacheAllMaterials();
    // Unlike the call before, this one uncaches a material in spite of its reference.
    EXPECT_FALSE(used->IsPrecached());
    api.ClearCalls();
    System()->CacheUsedMaterials();
    // Eviction comes ahead of all other calls, so materials are loaded into memory that has been
    // cleared first.
    EXPECT_EQ(api.calls.front(), "EvictManagedResources()");
    EXPECT_TRUE(used->IsPrecached());
    EXPECT_FALSE(unused->IsPrecached());
    used->ReleaseRef();
}

TEST_F(MaterialDictTest, TheDebugListingNamesUsedMaterials) {
    // The texture must be known to the fake under this name, so that the listing can print it with
    // its size.
    textures.Add("walls/bricktex");
    Write("materials/walls/listed.vmt", "\"DictTest_Shader\"\r\n{\r\n\t\"$basetexture\" \"walls/bricktex\"\r\n}\r\n");
    IMaterial* listed = System()->FindMaterial("walls/listed", nullptr);
    System()->FindMaterial("walls/listed2", nullptr, false);
    listed->AddRef();
    listed->Precache();
    DriverMessages().clear();
    // The material's own name does not contain this text, so the match comes from the shader's
    // name, again without regard to case.
    System()->DebugPrintUsedMaterials("DICTTEST", true);
    EXPECT_TRUE(Said("material walls/listed (shader DictTest_Shader) refcount: 1.\n"));
    EXPECT_TRUE(Said("    \"$basetexture\" \"walls/bricktex\"\n"));
    EXPECT_TRUE(Said("        32x32 refCount: "));
    EXPECT_TRUE(Said("    \"$flags\" \"0\"\n"));
    DriverMessages().clear();
    System()->DebugPrintUsedMaterials("nothing", false);
    // A filter that matches nothing prints nothing at all, not even a heading.
    EXPECT_TRUE(DriverMessages().empty());
    listed->ReleaseRef();
}

}  // namespace
