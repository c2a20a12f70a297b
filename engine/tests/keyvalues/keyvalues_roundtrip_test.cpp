// Load, save, load again: one table of trees, each read from the text and from the Lmt format, written by the text
// file writer, the text buffer writer and the Lmt writer, and read back. Every key of every type a reader makes
// survives, and writing the tree read back gives the same bytes again.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "engine/keyvalues.h"
#include "engine/utlbuffer.h"
#include "fs_fixture.h"
#include "keyvalues_util.h"

namespace {

using kvtest::Dump;
using kvtest::Parse;
using kvtest::Tree;

struct Row {
    const char* what;
    std::string text;  // the tree as text
    bool flat;         // it has an Lmt form
};

const Row kTrees[] = {
    {"a material of six keys",
     "mat { $basetexture \"models/npc/wolf\" $alpha 0.5 $frame 3 $surfaceprop metal $translucent 1 $scale -2.25 }",
     true},
    {"integers at their limits",
     "n { min -2147483648 max 2147483647 zero 0 neg -7 padded \" 12\" plus +5 }", true},
    {"floats of every magnitude",
     "f { tiny 1e-7 big 3.4e38 negzero -0.0 denormal 1e-45 third 0.3333333 exp 1e3 long 123456.789 "
     "f2 2.500000 dot .5 }",
     true},
    {"strings", "s { gbk \"\xd6\xd0\xce\xc4\" space \"a b\" hex 0x10 inf inf word x1 path \"c:/a/b.vtf\" }", true},
    {"sections and numbers below them",
     "root { a 1 sub { b 2.5 c \"t\" deeper { d -3 } } e 0.125 }", false},
};

class KeyValuesRoundTrip : public FsTest {
protected:
    void SetUp() override {
        FsTest::SetUp();
        ASSERT_TRUE(Fs().AddSearchPath(m_Tree.Path().c_str(), "GAME", PATH_ADD_TO_TAIL));
    }

    // Each writer gives the bytes of a tree, and each has its reader.
    struct Format {
        const char* name;
        bool flatOnly;
        std::function<std::string(KeyValuesRoundTrip&, KeyValues*)> save;
        std::function<Tree(KeyValuesRoundTrip&, const std::string&)> load;
    };

    std::string SaveFile(KeyValues* kv) {
        FileHandle_t file = Fs().Open(At("t.txt").c_str(), "wb");
        EXPECT_NE(file, nullptr);
        KeyValuesTestAccess::SaveText(kv, &Fs(), file, 0);
        Fs().Close(file);
        return m_Tree.Read("t.txt");
    }
    static std::string SaveBuffer(KeyValues* kv) {
        CUtlBuffer buffer(0, 0, true);
        kv->RecursiveSaveToFile(buffer, 0);
        return std::string(static_cast<const char*>(buffer.Base()), static_cast<size_t>(buffer.TellPut()));
    }
    std::string SaveLmt(KeyValues* kv) {
        EXPECT_TRUE(kv->SaveToFile(&Fs(), "t.lmt", "GAME"));
        return m_Tree.Read("t.lmt");
    }
    static Tree LoadText(const std::string& text) { return Parse(text, false, "x"); }
    static Tree LoadLmt(const std::string& bytes) {
        Tree kv(new KeyValues("x"));
        EXPECT_TRUE(kv->LoadFromLmtBuffer(bytes.data(), static_cast<int>(bytes.size())));
        return kv;
    }

    std::vector<Format> Formats() {
        return {
            {"text file", false, [](KeyValuesRoundTrip& t, KeyValues* kv) { return t.SaveFile(kv); },
             [](KeyValuesRoundTrip&, const std::string& s) { return LoadText(s); }},
            {"text buffer", false, [](KeyValuesRoundTrip&, KeyValues* kv) { return SaveBuffer(kv); },
             [](KeyValuesRoundTrip&, const std::string& s) { return LoadText(s); }},
            {"Lmt", true, [](KeyValuesRoundTrip& t, KeyValues* kv) { return t.SaveLmt(kv); },
             [](KeyValuesRoundTrip&, const std::string& s) { return LoadLmt(s); }},
        };
    }
};

TEST_F(KeyValuesRoundTrip, EveryKeySurvivesLoadSaveLoad) {
    const std::vector<Format> formats = Formats();
    for (const Row& row : kTrees) {
        // The tree as each format's reader first gives it: read from its text, or from the Lmt bytes of that.
        Tree fromText = LoadText(row.text);
        const std::string expected = Dump(fromText.get());
        std::vector<std::pair<const char*, Tree>> sources;
        sources.emplace_back("read from text", std::move(fromText));
        if (row.flat) {
            Tree fromLmt = LoadLmt(SaveLmt(LoadText(row.text).get()));
            ASSERT_EQ(Dump(fromLmt.get()), expected) << row.what;
            sources.emplace_back("read from Lmt", std::move(fromLmt));
        }
        for (auto& [source, tree] : sources) {
            for (const Format& format : formats) {
                if (format.flatOnly && !row.flat) continue;
                SCOPED_TRACE(std::string(row.what) + ", " + source + ", saved as " + format.name);
                const std::string saved = format.save(*this, tree.get());
                Tree back = format.load(*this, saved);
                EXPECT_EQ(Dump(back.get()), expected) << saved;
                EXPECT_EQ(format.save(*this, back.get()), saved);
            }
        }
    }
}

// Floats that no text holds (infinity, NaN with its payload) still come back from Lmt to Lmt bit for bit.
TEST_F(KeyValuesRoundTrip, LmtKeepsFloatsThatTextCannotHold) {
    const std::string bytes("\x01\x00r\x02\x00\x03\x00inf\x03\x00\x00\x80\x7f\x03\x00nan\x03\x01\x00\xc0\x7f", 25);
    Tree kv = LoadLmt(bytes);
    EXPECT_EQ(SaveLmt(kv.get()), bytes);
    EXPECT_EQ(SaveLmt(LoadLmt(SaveLmt(kv.get())).get()), bytes);
}

}  // namespace
