// Materials and their files: ".vmt" text files (CR LF lines, in tests/fixtures) and scrambled ".mat" files made by
// tests/scramble_mat.py, read through the Engine's key values and file system; the value rules, flags, duplicates,
// fallback sections per capability level, patches, unknown shaders, the error set-up and the variable look-ups.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "../dropmessage.h"
#include "engine/filesystem.h"
#include "engine/keyvalues.h"
#include "fakes/fake_hardwareconfig.h"
#include "fakes/fake_shaderdriver.h"
#include "fakes/recording_shaderapi.h"
#include "material.h"
#include "material_values.h"
#include "materialshader.h"
#include "matsys_globals.h"
#include "vtf_fixture.h"

namespace {

namespace fs = std::filesystem;

// Every text handed to CollectMessage, in order of arrival. SetUp empties it just before
// installing the listener, so a test sees what its own body caused; a test with a second phase
// clears it again itself.
std::vector<std::string> g_Messages;
// A plain function with no context argument, so the messages reach the tests through the global
// above. The text is copied into a std::string, so the pointer has to hold only for the length of
// the call.
void CollectMessage(const char* text) {
    g_Messages.push_back(text);
}
// Matches a fragment anywhere in a message, so tests need not know a message's prefix, line end or
// position. With no messages collected the answer is false, whatever the fragment.
bool SawMessage(const std::string& part) {
    for (const std::string& m : g_Messages) {
        if (m.find(part) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// Generic and Generic_DX7 need separate descriptors with equal contents: List() keys its parameter
// lists by the descriptor's address, so sharing one object would make both shaders share one list.
ShaderParamInfo g_Envmap = {"$envmap", "envmap", SHADER_PARAM_TYPE_TEXTURE, "", 0};
ShaderParamInfo g_Envmap7 = {"$envmap", "envmap", SHADER_PARAM_TYPE_TEXTURE, "", 0};
ShaderParamInfo g_PolyOffset = {"$POLYOFFSET", "offset", SHADER_PARAM_TYPE_BOOL, "0", 0};

// Gives each descriptor its own list, which lives until the process ends. The reference stays
// valid as further lists are made, because std::map does not move its elements. The null key
// yields one empty list, shared by Loop, Plain and Failing.
CShaderParamList& List(ShaderParamInfo* param) {
    static std::map<ShaderParamInfo*, CShaderParamList> lists;
    CShaderParamList& list = lists[param];
    // The fixture is built anew for each test, while the lists are static. The count check keeps
    // the second test from adding "$envmap" again: it finds Count() at 1 and takes the list as it
    // is.
    if (param && list.Count() == 0) {
        list.Add(param);
    }
    return list;
}

// A shader that loads every texture parameter and falls back as its function says.
class TestShader : public CMaterialShader {
public:
    // The name is kept as a pointer, so it must outlive the shader; the fixture passes string
    // literals. Leaving out the fallback function means the shader stands for itself at each
    // level.
    TestShader(const char* name, CShaderParamList& list, const char* (*fallback)() = nullptr)
        : CMaterialShader(list), m_Name(name), m_Fallback(fallback) {}
    const char* GetName() override { return m_Name; }
    // The function is called at each query instead of once in the constructor, so a test can
    // change the capability level after the shaders are built and the next load follows it. A null
    // answer ends the fallback chain.
    const char* GetFallbackShader(IMaterialVariable**) override { return m_Fallback ? m_Fallback() : nullptr; }

protected:
    // Parameters the material left undefined are skipped, so a material with no texture key loads
    // nothing here and its width comes from the error texture.
    void OnInitShaderInstance(IMaterialVariable** params, IShaderDriver*, const char*) override {
        for (int i = 0; i < GetNumParams(); ++i) {
            if (GetParamType(i) == SHADER_PARAM_TYPE_TEXTURE && params[i]->IsDefined()) {
                LoadTexture(i);
            }
        }
    }
    // One Draw() makes one pass, which is the pass count of 1 that the precache test expects.
    void OnDrawElements(IMaterialVariable**, IShadowState*, IShaderAPI*) override { Draw(); }

private:
    const char* m_Name;
    const char* (*m_Fallback)();
};

// The fallback functions take no hardware argument, so SetUp points this at the running fixture's
// m_Hardware before any material is loaded.
FakeHardwareConfig* g_Hardware = nullptr;

// At level 90, set by SetUp, the answer is null and "Generic" stays. At 71 it is "Generic_DX7",
// which has no fallback function, so the chain ends there.
const char* GenericFallback() {
    return g_Hardware->getDXSupportLevel < 80 ? "Generic_DX7" : nullptr;
}
// Names the very shader that asks, so following the chain never reaches a null answer. The
// material must end up with Wireframe instead of looping.
const char* LoopFallback() {
    return "Loop";
}

// Has no device until a test sets the flag. That matters while keys are read: "%tooltexture" is
// kept without a device and skipped with one.
class DeviceShaderAPI : public RecordingShaderAPI {
public:
    bool active = false;
    bool IsDeviceActive() override { return active; }
};

// The files and the search path are set up once for the suite and stay on disk from test to test.
// The shaders, the driver, the hardware and the globals that point at them are made anew for each
// test, so changes to them do not carry over.
class MaterialFileTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The process id keeps test processes that run at the same time in separate directories.
        // It also matters to copy_file below, which throws when its target already exists.
        s_Root = fs::temp_directory_path() / ("material_file_test_" + std::to_string(::getpid()));
        fs::create_directories(s_Root / "materials");
        fs::path fixtures = fs::path(ORIBANE_SOURCE_DIR) / "render/materialsystem/tests/fixtures/materials";
        for (const auto& entry : fs::directory_iterator(fixtures)) {
            // The other fixtures stay behind; "both_source.txt" is input for the script below and
            // not a material.
            if (entry.path().extension() == ".vmt") {
                fs::copy_file(entry.path(), s_Root / "materials" / entry.path().filename());
            }
        }
        // Arguments of the script: the plain source, then the scrambled file to write. No key is
        // given here, so the result must be readable with the key the engine holds at the start.
        std::string script = std::string(ORIBANE_PYTHON) + " " + ORIBANE_SOURCE_DIR +
                             "/render/materialsystem/tests/scramble_mat.py " + (fixtures / "both_source.txt").string() +
                             " " + (s_Root / "materials/both.mat").string();
        // A failed script ends the set-up here, before the search path is added.
        ASSERT_EQ(std::system(script.c_str()), 0);
        ASSERT_TRUE(FileSystem().AddSearchPath(s_Root.string().c_str(), "GAME", PATH_ADD_TO_TAIL));
    }
    static void TearDownTestSuite() {
        // The path is taken out of the file system first, so that it does not search a directory
        // that is being deleted.
        FileSystem().RemoveSearchPath(s_Root.string().c_str(), "GAME");
        fs::remove_all(s_Root);
    }

    void SetUp() override {
        g_Hardware = &m_Hardware;
        // Level 90 is above the limit of 80 in GenericFallback, so "Generic" is used unless a test
        // lowers the level.
        m_Hardware.getDXSupportLevel = 90;
        for (IMaterialShader* s :
             {static_cast<IMaterialShader*>(&m_Generic), static_cast<IMaterialShader*>(&m_Dx7),
              static_cast<IMaterialShader*>(&m_Wireframe), static_cast<IMaterialShader*>(&m_Loop),
              static_cast<IMaterialShader*>(&m_Plain), static_cast<IMaterialShader*>(&m_Failing)}) {
            // Shaders are found by name through the driver, so a name that is not added here
            // counts as unknown. Wireframe has to be among them, since the error set-up falls back
            // to it.
            m_Driver.Add(s);
        }
        // Makes the render states of "Failing" fail in the driver. The entry is in lower case,
        // although the shader spells its name with a capital.
        m_Driver.failing.insert("failing");
        MaterialSystemGlobals& g = MatSysGlobals();
        // One fake plays two parts, shader driver and pass helper, so the calls made through
        // either are found in the same object.
        g.shaderDriver = &m_Driver;
        g.passHelper = &m_Driver;
        g.hardwareConfig = &m_Hardware;
        g.shaderAPI = &m_Api;
        g.errorTexture = &m_Driver.errorTexture;
        g_Messages.clear();
        SetDropMessageListener(CollectMessage);
    }
    // Materials made in a test body are gone by now, and they were destroyed while the globals
    // still pointed at the driver. The globals are replaced as a whole before the fixture's
    // members die, so none of them keeps pointing at a dead double.
    void TearDown() override {
        SetDropMessageListener(nullptr);
        MatSysGlobals() = MaterialSystemGlobals();
    }

    // A loaded file material (variables read).
    std::unique_ptr<CMaterial> Load(const char* name) {
        auto material = std::make_unique<CMaterial>((std::string(name) + ".vmt").c_str(), true);
        // Enough for the shader and the variables to be known. Textures and render states wait for
        // Precache(), which the tests that need them call themselves.
        material->PrecacheVars();
        return material;
    }

    static fs::path s_Root;
    FakeHardwareConfig m_Hardware;
    DeviceShaderAPI m_Api;
    FakeShaderDriver m_Driver;
    TestShader m_Generic{"Generic", List(&g_Envmap), GenericFallback};
    TestShader m_Dx7{"Generic_DX7", List(&g_Envmap7)};
    TestShader m_Wireframe{"Wireframe", List(&g_PolyOffset)};
    TestShader m_Loop{"Loop", List(nullptr), LoopFallback};
    TestShader m_Plain{"Plain", List(nullptr)};
    // Built just like Plain; what sets it apart is its entry in m_Driver.failing.
    TestShader m_Failing{"Failing", List(nullptr)};
};

fs::path MaterialFileTest::s_Root;

TEST_F(MaterialFileTest, ValuesBecomeTypedVariables) {
    auto m = Load("basic");
    ASSERT_EQ(m->GetShader(), &m_Generic);
    bool found = false;

    const float* color = m->FindVar("$color", &found)->GetVecValuePtr();
    EXPECT_TRUE(found);
    EXPECT_FLOAT_EQ(color[0], 1.0f);
    // 0.50196 is 128 / 255 cut to five places, so the comparison needs a tolerance.
    EXPECT_NEAR(color[1], 0.50196f, 1e-5);
    EXPECT_EQ(color[2], 0.0f);
    IMaterialVariable* extra = m->FindVar("$extra", &found);
    EXPECT_EQ(extra->VectorSize(), 3);
    EXPECT_EQ(extra->GetVecValuePtr()[1], 0.5f);
    EXPECT_EQ(m->FindVar("$five", &found)->VectorSize(), 4);  // reading stops after the fourth number
    // The three types show the choice made per value: a plain decimal becomes a float, while the
    // "$hex" value and a texture name stay strings. The texture name becomes a texture later, when
    // the shader loads it.
    EXPECT_EQ(m->FindVar("$alpha", &found)->GetType(), MATERIAL_VAR_TYPE_FLOAT);
    EXPECT_EQ(m->FindVar("$hex", &found)->GetType(), MATERIAL_VAR_TYPE_STRING);
    EXPECT_EQ(m->FindVar("$basetexture", &found)->GetType(), MATERIAL_VAR_TYPE_STRING);

    const VMatrix& mine = m->FindVar("$mymatrix", &found)->GetMatrixValue();
    // Both values fit the numbers 1 to 16 stored row by row: row 0, column 1 holds 0 * 4 + 1 + 1 =
    // 2 and row 3, column 3 holds 16. Stored by columns, [0][1] would be 5.
    EXPECT_EQ(mine.m[0][1], 2.0f);
    EXPECT_EQ(mine.m[3][3], 16.0f);
    // center .5 .5, scale 2 2, rotate 90, translate .25 0: (x, y) -> centre + R90(2 (x - .5, y - .5)) + (.25, 0).
    const VMatrix& t = m->FindVar("$basetexturetransform", &found)->GetMatrixValue();
    // Traced by hand: (1, .5) less the centre is (.5, 0), scaled (1, 0), turned by 90 degrees (0,
    // 1), plus the centre (.5, 1.5), plus the translation (.75, 1.5). The w of 1 lets the
    // translation take part.
    Vector4 in(1.0f, 0.5f, 0.0f, 1.0f), out;
    MultiplyVMatrixVector4(t, in, out);
    EXPECT_NEAR(out.x, 0.75f, 1e-5);
    EXPECT_NEAR(out.y, 1.5f, 1e-5);

    // A vector element that does not parse makes no variable; an open vector keeps what it read.
    m->FindVar("$badvec", &found, false);
    EXPECT_FALSE(found);
    EXPECT_TRUE(SawMessage("error parsing vector element \"x\""));
    EXPECT_EQ(m->FindVar("$open", &found)->VectorSize(), 2);
    EXPECT_TRUE(SawMessage("no ']' or '}' found in vector key \"$open\""));
    // Extra names repeated: the later wins.
    EXPECT_STREQ(m->FindVar("$twice", &found)->GetStringValue(), "b");
}

TEST_F(MaterialFileTest, FlagsAndDuplicates) {
    auto m = Load("basic");
    bool found = false;
    int flags = m->FindVar("$flags", &found)->GetIntValue();
    int defined = m->FindVar("$flags_defined", &found)->GetIntValue();
    // "$translucent" 1 then 0: the first is kept and the second reported.
    EXPECT_EQ(flags, 1 << 22);
    // This mask tells which flags the material set, whatever their value. Had the later 0 been
    // taken, bit 22 would be missing from "$flags".
    EXPECT_EQ(defined, 1 << 22);
    EXPECT_TRUE(SawMessage("Error! Flag \"$translucent\" is multiply defined in material \"basic\"!"));
    // "$flags" itself is a pre-made variable: reported as a duplicate and ignored.
    EXPECT_TRUE(SawMessage("Error! Variable \"$flags\" is multiply defined"));
    // "$envmap" is a parameter of the shader, and there the first value stays and the repeat is
    // reported. This is the reverse of extra names such as "$twice", where the later value wins.
    EXPECT_STREQ(m->FindVar("$envmap", &found)->GetStringValue(), "first");
    EXPECT_TRUE(SawMessage("Error! Variable \"$envmap\" is multiply defined"));
    // No device: the tool key is read.
    m->FindVar("%tooltexture", &found, false);
    EXPECT_TRUE(found);
    // With a device (and editor keys off) it is skipped.
    m_Api.active = true;
    // The device is asked about while the keys are read, so the first material keeps its variable
    // and a second one has to be loaded.
    auto live = Load("basic");
    live->FindVar("%tooltexture", &found, false);
    EXPECT_FALSE(found);
}

TEST_F(MaterialFileTest, MatFileIsPreferredAndUnscrambled) {
    // Load() asks for "both.vmt"; the value of "$extra" shows which file was really read.
    auto m = Load("both");
    bool found = false;
    EXPECT_STREQ(m->FindVar("$extra", &found)->GetStringValue(), "from mat");
    EXPECT_TRUE(m->IsDoubleSided());
}

TEST_F(MaterialFileTest, TheMatKeyIsASetting) {
    fs::path fixtures = fs::path(ORIBANE_SOURCE_DIR) / "render/materialsystem/tests/fixtures/materials";
    // The extra last argument is the key, the same ten digits as in the array below.
    std::string script = std::string(ORIBANE_PYTHON) + " " + ORIBANE_SOURCE_DIR +
                         "/render/materialsystem/tests/scramble_mat.py " + (fixtures / "both_source.txt").string() +
                         " " + (s_Root / "materials/otherkey.mat").string() + " 0123456789";
    ASSERT_EQ(std::system(script.c_str()), 0);
    // The key is shared by the whole process, so the current one is saved here and put back right
    // after the load. The checks come after that, and a failing one cannot leave the wrong key to
    // later tests.
    unsigned char saved[10];
    GetKeyValuesMatKey(saved);
    // Ten separate characters instead of a string literal, which would bring an eleventh byte, the
    // terminating zero.
    const unsigned char key[10] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    SetKeyValuesMatKey(key);
    auto m = Load("otherkey");
    SetKeyValuesMatKey(saved);
    bool found = false;
    // The shader name is the first word of the file, so finding Generic shows that unscrambling
    // worked from the first byte on.
    EXPECT_EQ(m->GetShader(), &m_Generic);
    EXPECT_STREQ(m->FindVar("$extra", &found)->GetStringValue(), "from mat");
}

TEST_F(MaterialFileTest, FallbackSectionsFollowTheCapabilityLevel) {
    bool found = false;
    {
        auto m = Load("fallback");
        EXPECT_EQ(m->GetShader(), &m_Generic);
        EXPECT_STREQ(m->FindVar("$envmap", &found)->GetStringValue(), "fromroot");
        EXPECT_FALSE(m->GetFlag(MATERIAL_VAR_ALPHATEST));
    }
    // Both are set before the second load, because the section is chosen while the file is read.
    // 71 is below 80, so the shader falls back as well.
    m_Hardware.getDXSupportLevel = 71;
    m_Hardware.supportsHardwareLighting = true;
    // Drops what the first load reported, so the check for silence at the end covers the second
    // load alone.
    g_Messages.clear();
    auto m = Load("fallback");
    EXPECT_EQ(m->GetShader(), &m_Dx7);
    // The section overrides the root without a message.
    EXPECT_STREQ(m->FindVar("$envmap", &found)->GetStringValue(), "fromfallback");
    EXPECT_TRUE(m->GetFlag(MATERIAL_VAR_ALPHATEST));
    EXPECT_TRUE(m->GetFlag(MATERIAL_VAR_MODEL));
    // The macro evaluates the streamed part only on failure, when the list has a first element;
    // front() on an empty list would be undefined.
    EXPECT_TRUE(g_Messages.empty()) << g_Messages.front();
}

TEST_F(MaterialFileTest, PatchesExpand) {
    auto m = Load("patch");
    bool found = false;
    ASSERT_EQ(m->GetShader(), &m_Generic);
    EXPECT_STREQ(m->FindVar("$basetexture", &found)->GetStringValue(), "a/b");
    // A key that the patch adds, next to "$basetexture" and the keys that come through from the
    // included file.
    EXPECT_EQ(m->FindVar("$newkey", &found)->GetIntValue(), 7);
    EXPECT_EQ(m->FindVar("$color", &found)->VectorSize(), 3);  // the rest of the included file

    // Without "insert": the included file as it is.
    auto plain = Load("plainpatch");
    EXPECT_STREQ(plain->FindVar("$extra", &found)->GetStringValue(), "from vmt");

    // A patch that includes itself stops after ten expansions.
    auto self = Load("selfpatch");
    EXPECT_TRUE(SawMessage("Infinite recursion in patch file?"));
}

TEST_F(MaterialFileTest, UnknownShadersAndEndlessFallbacksDrawAsWireframe) {
    auto unknown = Load("unknown");
    EXPECT_EQ(unknown->GetShader(), &m_Wireframe);
    EXPECT_TRUE(SawMessage("Error: Material \"unknown\" uses unknown shader \"NoSuchShader\""));
    auto loop = Load("loop");
    // Loop's fallback is itself, so this ends through a limit on the chain and not through an
    // unknown name.
    EXPECT_EQ(loop->GetShader(), &m_Wireframe);
    auto missing = Load("no/such/material");
    EXPECT_EQ(missing->GetShader(), nullptr);
    EXPECT_TRUE(SawMessage("can't LoadVMTFile \"materials/no/such/material.vmt\""));
    // Starts as true so that the look-up has to write false; a variable left untouched would fail
    // the check.
    bool found = true;
    IMaterialVariable* dummy = missing->FindVar("$anything", &found, false);
    EXPECT_FALSE(found);
    EXPECT_STREQ(dummy->GetName(), "$dummyvar");
    dummy->SetIntValue(3);  // callers may write to it
    EXPECT_FALSE(missing->Precache());
}

TEST_F(MaterialFileTest, PrecacheLoadsTexturesAndBuildsRenderStates) {
    auto m = Load("basic");
    // The fake's texture is given its width before Precache(), so the 128 read back must come from
    // this texture and not from a default.
    m_Driver.Texture("models/hero/body")->width = 128;
    ASSERT_TRUE(m->Precache());
    EXPECT_TRUE(m->IsPrecached());
    // Compared with the whole mask, so the check also holds the material to every bit if the
    // constant has more than one.
    EXPECT_EQ(m->GetState() & MATERIAL_RENDER_STATES_BUILT, MATERIAL_RENDER_STATES_BUILT);
    EXPECT_EQ(m->GetTextureWidth(), 128);
    EXPECT_EQ(m->GetBaseTexture(), m_Driver.Texture("models/hero/body"));
    // The material holds one reference to its base texture. Uncache() below must give it back, or
    // the texture could not be freed.
    EXPECT_EQ(m_Driver.Texture("models/hero/body")->refs, 1);
    EXPECT_EQ(m->GetPassCount(), 1);
    EXPECT_TRUE(m->IsTranslucent());  // "$alpha" 0.5

    m->Uncache(false);
    EXPECT_FALSE(m->IsPrecached());
    // Uncaching drops the variables as well as the textures and snapshots, so variable pointers
    // taken before it must not be used after it.
    EXPECT_EQ(m->GetVarCount(), 0);
    EXPECT_EQ(m_Driver.Texture("models/hero/body")->refs, 0);
    EXPECT_EQ(m_Driver.CountOf("CleanupRenderStateSnapshots"), 1u);

    // Without any texture the error texture stands for the material.
    auto plain = Load("notexture");
    plain->Precache();
    EXPECT_EQ(plain->GetTextureWidth(), 32);
}

TEST_F(MaterialFileTest, FailedRenderStatesFallBackToTheErrorSetUp) {
    auto m = Load("failing");
    // Precaching still succeeds: a shader whose render states fail is replaced, and the material
    // stays drawable.
    ASSERT_TRUE(m->Precache());
    EXPECT_EQ(m->GetShader(), &m_Wireframe);
    // The count equals Wireframe's own parameters, so neither the old shader's variables nor the
    // file's extra keys are left over.
    EXPECT_EQ(m->GetVarCount(), m_Wireframe.GetNumParams());
    EXPECT_TRUE(m->GetFlag(MATERIAL_VAR_MODEL));
    EXPECT_EQ(m->GetState() & MATERIAL_RENDER_STATES_BUILT, MATERIAL_RENDER_STATES_BUILT);
    // The last call is checked, since the failing shader may have had its parameters set up
    // earlier in the same run.
    EXPECT_EQ(m_Driver.CallsNamed({"InitShaderParams"}).back(), "InitShaderParams(Wireframe, Error)");
}

TEST_F(MaterialFileTest, FlagWritesAndToggles) {
    auto m = Load("notexture");
    m->Precache();
    m->SetFlag(MATERIAL_VAR_NOCULL, true);
    bool found = false;
    EXPECT_TRUE(m->IsDoubleSided());
    // SetFlag() marks the flag as defined too. The file defines none, so the mask holds exactly
    // this one.
    EXPECT_EQ(m->FindVar("$flags_defined", &found)->GetIntValue(), MATERIAL_VAR_NOCULL);
    EXPECT_FALSE(m->IsHidden());
    m->ToggleNoDraw();
    EXPECT_TRUE(m->IsHidden());
    m->DrawElements(nullptr);  // "$no_draw": nothing drawn
    EXPECT_EQ(m_Driver.CountOf("DrawElements"), 0u);
    // The second toggle restores drawing, so the count goes from 0 to 1 and not to 2: the hidden
    // call has not been stored up.
    m->ToggleNoDraw();
    m->DrawElements(nullptr);
    EXPECT_EQ(m_Driver.CountOf("DrawElements"), 1u);
}

TEST_F(MaterialFileTest, MadeInCodeKeepsItsShaderAcrossUncache) {
    CMaterial m("", false);
    EXPECT_STREQ(m.GetName(), "");
    // The lower-case name finds "Plain", so shader look-up ignores case.
    m.SetShader("plain");
    EXPECT_EQ(m.GetShader(), &m_Plain);
    m.Uncache(false);
    // A material made in code has no file to name its shader again, so Uncache() must leave the
    // shader in place.
    EXPECT_EQ(m.GetShader(), &m_Plain);
    m.SetShader("nothing");
    EXPECT_EQ(m.GetShader(), &m_Wireframe);
    // The blank before the exclamation mark is where the material's name goes, which is empty
    // here.
    EXPECT_TRUE(SawMessage("SetShader: Couldn't find shader nothing for material !"));
}

TEST_F(MaterialFileTest, PreviewImagesReadTheTextureFile) {
    vtftest::Header h;
    h.flags = 0x2000;
    // 84 bytes are the whole mip chain of a 4 x 4 image at four bytes a pixel: 4 for 1 x 1, 16 for
    // 2 x 2 and 64 for 4 x 4.
    std::vector<uint8_t> bytes = vtftest::File(h, 84);
    {
        FILE* f = std::fopen((s_Root / "materials/previewtex.vtf").string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
    auto m = Load("preview");
    // The format starts at -1, so that the 0 expected below has to be written by the call.
    int width = 0, height = 0, format = -1;
    bool translucent = false;
    ASSERT_EQ(m->GetPreviewImageInfo(&width, &height, &format, &translucent), 1);
    EXPECT_EQ(width, 4);
    EXPECT_EQ(height, 4);
    EXPECT_EQ(format, 0);
    EXPECT_TRUE(translucent);

    // The full-size image of frame 0 is the last 64 bytes (mips are stored smallest first).
    std::vector<uint8_t> pixels(64, 0);
    ASSERT_EQ(m->GetPreviewImage(pixels.data(), 4, 4, 0), 1);
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.end()), std::vector<uint8_t>(bytes.end() - 64, bytes.end()));
    // No resize exists: another size is refused and the buffer filled with 0xFF.
    std::vector<uint8_t> small(16, 0);
    EXPECT_EQ(m->GetPreviewImage(small.data(), 2, 2, 0), 0);
    // 2 x 2 pixels at four bytes are 16, so the whole buffer is overwritten even though the call
    // fails.
    EXPECT_EQ(small, std::vector<uint8_t>(16, 0xFF));

    auto none = Load("nopreview");
    // Three answers are told apart: 1 for an image, 2 for a material that names none, and 0 for a
    // file that cannot be read.
    EXPECT_EQ(none->GetPreviewImageInfo(&width, &height, &format, &translucent), 2);
    EXPECT_EQ(width, 0);
    auto missing = Load("missingpreview");
    EXPECT_EQ(missing->GetPreviewImageInfo(&width, &height, &format, &translucent), 0);
    EXPECT_TRUE(SawMessage("\"materials/nothere.vtf\": cached version doesn't exist"));
}

TEST_F(MaterialFileTest, ExtraKeysBeyondTheVariableLimitAreDropped) {
    {
        std::string text = "\"Plain\"\r\n{\r\n";
        for (int i = 0; i < 300; ++i) {
            // Each value equals the number in its name, so a look-up that lands on a neighbour is
            // noticed.
            text += "\t\"$extra" + std::to_string(i) + "\" " + std::to_string(i) + "\r\n";
        }
        text += "}\r\n";
        FILE* f = std::fopen((s_Root / "materials/manykeys.vmt").string().c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    }
    auto m = Load("manykeys");
    EXPECT_EQ(m->GetVarCount(), kMaxMaterialVars);
    bool found = false;
    // "$extra0" to "$extra245" are 246 variables; the other places up to the limit were taken
    // before the extra keys. One more variable made ahead of them would move this border down by
    // one.
    EXPECT_EQ(m->FindVar("$extra245", &found)->GetIntValue(), 245);
    m->FindVar("$extra246", &found, false);
    EXPECT_FALSE(found);
    EXPECT_TRUE(SawMessage("\"$extra246\" dropped"));
    m->AddVar(CreateMaterialVarInt(m.get(), "$late", 1));  // full: dropped too
    EXPECT_EQ(m->GetVarCount(), kMaxMaterialVars);
}

TEST(MaterialValues, RandomTextsStayInsideTheirValue) {
    // Texts built from the characters the rules look at; every result is a vector of at most four components, a
    // matrix, a string or nothing, and (under the sanitizer) nothing is read past the text.
    const char alphabet[] = "[]{} \t0123456789.e-+xcenterscalerotatetranslate\n";
    // The fixed seed gives the same sequence on each run, so a failure can be repeated.
    std::mt19937 random(38);
    KeyValues* kv = new KeyValues("$v");
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        int length = static_cast<int>(random() % 40);
        // Random first characters would seldom be an opening bracket. Every third text is given
        // one, so the vector and matrix rules are reached often.
        if (round % 3 == 0) {
            text = random() % 2 ? "[" : "{";
        }
        for (int i = 0; i < length; ++i) {
            // The minus one leaves out the array's terminating zero, which would cut the text
            // short.
            text += alphabet[random() % (sizeof(alphabet) - 1)];
        }
        kv->SetString(nullptr, text.c_str());
        IMaterialVariable* var = CreateMaterialVarFromKeyValue(nullptr, kv);
        if (var) {
            EXPECT_LE(var->VectorSize(), 4) << text;
            EXPECT_NE(var->GetType(), MATERIAL_VAR_TYPE_UNDEFINED);
            // No material was given to take the variable, so the test frees it.
            delete var;
        }
    }
    kv->deleteThis();
}

TEST(MaterialValues, NumbersAreDecimalOnly) {
    VMatrix m;
    // The leading blank is accepted and all four parts are there; the next line leaves out
    // "translate" and is refused.
    EXPECT_TRUE(ParseTextureTransform(" center .5 .5 scale 1 1 rotate 0 translate 0 0", m));
    EXPECT_FALSE(ParseTextureTransform("center .5 .5 scale 1 1 rotate 0", m));
    // Fifteen numbers: a matrix one short is refused rather than filled up. The next line has
    // sixteen, but "inf" does not count as a number, though the C library's strtod would read it.
    EXPECT_FALSE(ParseMaterialMatrix("[1 0 0 0 0 1 0 0 0 0 1 0 0 0 0]", m));
    EXPECT_FALSE(ParseMaterialMatrix("[inf 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1]", m));
    // A leading tab, an exponent and a sign are all accepted: 1e1 is read as 10 and the last
    // element as -1.5.
    EXPECT_TRUE(ParseMaterialMatrix("\t[1e1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 -1.5]", m));
    EXPECT_EQ(m.m[0][0], 10.0f);
    EXPECT_EQ(m.m[3][3], -1.5f);
}

}  // namespace
