// The key-value text format: tokens, classification, the top level, malformed and hostile text, files with ".mat"
// unscrambling and includes, and both writers with their round trips.
#include <gtest/gtest.h>
#include <locale.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/filesystem.h"
#include "engine/keyvalues.h"
#include "engine/spew.h"
#include "engine/utlbuffer.h"
#include "engine/mempool.h"
#include "fs_fixture.h"
#include "keyvalues_internal.h"
#include "keyvalues_util.h"
#include "spew_capture.h"

namespace {

using kvtest::Dump;
using kvtest::Parse;
using kvtest::Tree;

// Developer messages of level 1 are shown only while one of these lives.
struct DeveloperMessages {
    DeveloperMessages() { SetSpewGroupLevel("developer", 1); }
    ~DeveloperMessages() { SetSpewGroupLevel("developer", 0); }
    std::vector<std::string> Texts() const { return capture.Texts(SPEW_MESSAGE); }
    CSpewCapture capture;
};

TEST(KeyValuesText, SectionValuesAndClassification) {
    Tree kv = Parse("\"a\" { \"b\" \"1\" \"c\" \"2.5\" \"d\" \"x\" }");
    EXPECT_STREQ(kv->GetName(), "a");
    EXPECT_EQ(Dump(kv.get()), "[a]{[b]i:1;[c]f:1075838976;[d]s:x;}");
    // The text is kept beside the number (GetString would format the number instead).
    CUtlBuffer texts(0, 0, true);
    kv->RecursiveSaveToFile(texts, 0);
    EXPECT_NE(std::string(static_cast<const char*>(texts.Base()), size_t(texts.TellPut())).find("\"c\"\t\t\"2.5\""),
              std::string::npos);
    EXPECT_STREQ(kv->FindKey("c")->GetString(), "2.500000");

    const struct {
        const char* value;
        KeyValues::types_t type;
    } cases[] = {
        {"0x10", KeyValues::TYPE_STRING},   {"1e3", KeyValues::TYPE_FLOAT},   {"-7", KeyValues::TYPE_INT},
        {"\"5\"", KeyValues::TYPE_INT},     {"\"\"", KeyValues::TYPE_STRING}, {"\" 5\"", KeyValues::TYPE_INT},
        {"\"5 \"", KeyValues::TYPE_STRING}, {"1.", KeyValues::TYPE_FLOAT},    {"+3", KeyValues::TYPE_INT},
        {".5", KeyValues::TYPE_FLOAT},      {"inf", KeyValues::TYPE_STRING},  {"nan", KeyValues::TYPE_STRING},
        {"1e", KeyValues::TYPE_STRING},     {"-", KeyValues::TYPE_STRING},    {"99999999999", KeyValues::TYPE_INT},
        {"1e999", KeyValues::TYPE_FLOAT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Tree t = Parse(std::string("s { k ") + c.value + " }");
        EXPECT_EQ(t->GetDataType("k"), c.type);
    }
    EXPECT_EQ(Parse("s { k 99999999999 }")->GetInt("k"), 2147483647);
    EXPECT_FLOAT_EQ(Parse("s { k 1e3 }")->GetFloat("k"), 1000.0f);
}

// Every decimal float the reader meets is the C library's conversion of its text, rounded once more to a float:
// short forms (the common ones, taken by a faster way) as well as long digit runs and large exponents.
TEST(KeyValuesText, FloatValuesMatchTheCLibrary) {
    std::mt19937 rng(7);
    std::string text = "s {\n";
    std::vector<std::string> values;
    for (int i = 0; i < 4000; ++i) {
        std::string v = rng() % 4 == 0 ? "-" : (rng() % 8 == 0 ? "+" : "");
        const int intDigits = static_cast<int>(rng() % 9), fracDigits = 1 + static_cast<int>(rng() % (i % 5 ? 8 : 14));
        for (int d = 0; d < intDigits; ++d) v += static_cast<char>('0' + rng() % 10);
        v += '.';
        for (int d = 0; d < fracDigits; ++d) v += static_cast<char>('0' + rng() % 10);
        if (rng() % 5 == 0) v += (rng() % 2 ? "e" : "E-") + std::to_string(rng() % 40);
        values.push_back(v);
        text += "k" + std::to_string(i) + " \"" + v + "\"\n";
    }
    Tree kv = Parse(text + "}");
    locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    size_t i = 0;
    for (KeyValues* k = kv->GetFirstSubKey(); k; k = k->GetNextKey(), ++i) {
        ASSERT_LT(i, values.size());
        ASSERT_EQ(k->GetDataType(nullptr), KeyValues::TYPE_FLOAT) << values[i];
        const float expected = static_cast<float>(strtod_l(values[i].c_str(), nullptr, c));
        const float got = k->GetFloat(nullptr);
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0) << values[i] << ": " << got << " against " << expected;
    }
    EXPECT_EQ(i, values.size());
    freelocale(c);
}

// Every decimal integer the reader meets is the C library's conversion of its text, saturated at the 32-bit range:
// short forms (taken by a faster way) as well as long ones and leading zeros.
TEST(KeyValuesText, IntegerValuesMatchTheCLibrary) {
    std::mt19937 rng(11);
    std::string text = "s {\n";
    std::vector<std::string> values;
    for (int i = 0; i < 3000; ++i) {
        std::string v = rng() % 3 == 0 ? "-" : (rng() % 8 == 0 ? "+" : "");
        const int digits = 1 + static_cast<int>(rng() % 12);
        for (int d = 0; d < digits; ++d) v += static_cast<char>('0' + rng() % 10);
        values.push_back(v);
        text += "k" + std::to_string(i) + " \"" + v + "\"\n";
    }
    Tree kv = Parse(text + "}");
    size_t i = 0;
    for (KeyValues* k = kv->GetFirstSubKey(); k; k = k->GetNextKey(), ++i) {
        ASSERT_LT(i, values.size());
        ASSERT_EQ(k->GetDataType(nullptr), KeyValues::TYPE_INT) << values[i];
        const long long wide = std::strtoll(values[i].c_str(), nullptr, 10);
        const int expected = wide > INT32_MAX ? INT32_MAX : wide < INT32_MIN ? INT32_MIN : static_cast<int>(wide);
        EXPECT_EQ(k->GetInt(nullptr), expected) << values[i];
    }
    EXPECT_EQ(i, values.size());
}

TEST(KeyValuesText, TopLevelAndStructure) {
    // Two top-level sections: this node, then a peer.
    Tree kv = Parse("a {} b { x 1 }");
    EXPECT_EQ(Dump(kv.get()), "[a]t:0;[b]{[x]i:1;}");

    // An unclosed section keeps what was read; the load is still a success.
    Tree open(new KeyValues("n"));
    EXPECT_TRUE(open->LoadFromBuffer("n", "s { a 1 b { c 2 "));
    EXPECT_EQ(Dump(open.get()), "[s]{[a]i:1;[b]{[c]i:2;}}");

    // Keys of one name repeat in order; a value "}" ends the section; bare and quoted braces differ.
    EXPECT_EQ(Dump(Parse("s { k 1 k 2 \"{\" \"}\" q }")->FindKey("k")), "[k]i:1;[k]i:2;[{]s:};[q]t:0;");
    EXPECT_EQ(Dump(Parse("s { k }  t { }").get()), "[s]{[k]t:0;}[t]t:0;");

    // Comments run to the end of their line, high bytes included; a single '/' is an ordinary character.
    Tree comments = Parse("// \xb1\xed\xff\xfe {\ns { a/b c // x \"y\n d \xb1\xed\xe4\xb8 }");
    EXPECT_EQ(Dump(comments.get()), "[s]{[a/b]s:c;[d]s:\xb1\xed\xe4\xb8;}");

    // Loaded keys are appended after the children the node has, and peers it had stay after the loaded ones.
    Tree base(new KeyValues("base"));
    base->SetInt("old", 1);
    KeyValues* later = new KeyValues("later");
    base->SetNextKey(later);
    base->LoadFromBuffer("x", "name { new 2 } second { }");
    EXPECT_EQ(Dump(base.get()), "[name]{[old]i:1;[new]i:2;}[second]t:0;[later]t:0;");
}

TEST(KeyValuesText, Escapes) {
    const std::string text = "s { k \"a\\nb\\tc\\\\d\\\"e\\qf\" }";
    EXPECT_STREQ(Parse(text, true)->GetString("k"), "a\nb\tc\\d\"eqf");
    // Without the flag a backslash is ordinary and a quote always ends the token.
    EXPECT_STREQ(Parse("s { k \"a\\nb\\\\\" }", false)->GetString("k"), "a\\nb\\\\");
    // Escapes are copied into children made while loading, and honoured there.
    EXPECT_STREQ(Parse("s { t { k \"x\\ty\" } }", true)->GetString("t/k"), "x\ty");

    // A GBK character whose trail byte is a backslash is taken whole, with and without the flag.
    for (bool escapes : {false, true}) {
        Tree gbk = Parse("s { k \"\x81\x5c\" n \"\x95\x5c\\n\" }", escapes);
        EXPECT_STREQ(gbk->GetString("k"), "\x81\x5c");
        EXPECT_STREQ(gbk->GetString("n"), escapes ? "\x95\x5c\n" : "\x95\x5c\\n");
    }
    // In a bare token a trail byte '{' or '}' does not split the character.
    EXPECT_STREQ(Parse("s { k \x81\x7b\x82\x7d }")->GetString("k"), "\x81\x7b\x82\x7d");

    // Quoted texts are scanned in blocks: every length, at every offset from the block start, with a backslash or a
    // double-byte character at its end, reads the same as its bytes say; and a text that runs to the end of the
    // buffer gives no value.
    for (size_t pad = 0; pad < 16; ++pad) {
        for (size_t length = 0; length < 40; ++length) {
            const std::string plain(length, 'v');
            for (const std::string& tail : {std::string(), std::string("\\\\"), std::string("\x81\x5c")}) {
                const std::string text = std::string(pad, ' ') + "s { k \"" + plain + tail + "\" }";
                EXPECT_EQ(Parse(text, true)->GetString("k"), plain + (tail == "\\\\" ? "\\" : tail));
            }
            Tree open = Parse(std::string(pad, ' ') + "s { k v m \"" + plain, false);
            EXPECT_STREQ(open->GetString("k"), "v");
            EXPECT_TRUE(open->IsEmpty("m"));  // made before its value, which never ends
        }
    }
}

TEST(KeyValuesText, MalformedTextAndMessages) {
    DeveloperMessages messages;
    // An illegal escape keeps its character with a message; a NUL after a backslash, or before the closing quote,
    // gives no token and ends the load.
    Tree a = Parse("s { k \"x\\qy\" }", true, "illegal.txt");
    EXPECT_STREQ(a->GetString("k"), "xqy");
    Tree b = Parse("s { k 1 j \"open", false, "eof.txt");
    EXPECT_EQ(Dump(b.get()), "[s]{[k]i:1;[j]t:0;}");
    Tree c = Parse("s { k \"x\\", true);
    EXPECT_EQ(Dump(c.get()), "[s]{[k]t:0;}");
    Tree d = Parse("#include \"\" top k 1", false, "inc.txt");
    EXPECT_EQ(Dump(d.get()), "[top]t:0;[1]t:0;");
    const std::vector<std::string> expected = {
        "KeyValues::ReadToken illegal character after \\ in file unknown.\n",
        "KeyValues::ReadToken unexpected EOF in quoted string in file unknown.\n",
        "KeyValues::ReadToken unexpected EOF after \\ in file unknown.\n",
        "KeyValues::LoadFromBuffer: #include is NULL in file inc.txt\n",
        "KeyValues::LoadFromBuffer: missing { in inc.txt\n",
        "KeyValues::LoadFromBuffer: missing { in inc.txt\n",
    };
    EXPECT_EQ(messages.Texts(), expected);
}

TEST(KeyValuesText, OverlongTokenIsRefusedWhole) {
    DeveloperMessages messages;
    const std::string longToken(1500, 'w');
    for (bool quoted : {false, true}) {
        messages.capture.Clear();
        const std::string token = quoted ? "\"" + longToken + "\"" : longToken;
        Tree kv = Parse("s { before 1 " + token + " 2 after 3 } t { }");
        EXPECT_EQ(Dump(kv.get()), "[s]{[before]i:1;}") << "the load ends at the token, keeping what it built";
        EXPECT_EQ(messages.Texts(),
                  std::vector<std::string>{"KeyValues::ReadToken overflow (>1024) in file unknown.\n"});
    }
    // 1,023 characters still fit, bare or quoted, as a value or as a key name; 1,024 do not.
    const std::string fits(1023, 'f');
    EXPECT_STREQ(Parse("s { k " + fits + " }")->GetString("k"), fits.c_str());
    EXPECT_STREQ(Parse("s { k \"" + fits + "\" }")->GetString("k"), fits.c_str());
    EXPECT_EQ(Parse("s { " + fits + " 7 }")->GetInt(fits.c_str()), 7);
    messages.capture.Clear();
    EXPECT_EQ(Dump(Parse("s { k \"" + fits + "f\" }").get()), "[s]{[k]t:0;}");  // the key came before
    EXPECT_EQ(messages.Texts().size(), 1u);
}

TEST(KeyValuesText, NestingDepthIsBounded) {
    auto nested = [](int depth) {
        std::string text = "root ";
        for (int i = 0; i < depth; ++i) text += "{ k ";
        text += "{ leaf 1 }";
        for (int i = 0; i < depth; ++i) text += " }";
        return text + " after { }";
    };
    auto depthOf = [](KeyValues* kv) {
        int depth = 0;
        while (kv->GetFirstSubKey()) kv = kv->GetFirstSubKey(), ++depth;
        return depth;
    };
    Tree ok = Parse(nested(255));  // 256 levels of bodies
    EXPECT_EQ(depthOf(ok.get()), 256);
    ASSERT_NE(ok->GetNextKey(), nullptr);
    EXPECT_STREQ(ok->GetNextKey()->GetName(), "after");
    Tree deep = Parse(nested(100000));  // ends the load where the limit is passed, without exhausting the stack
    EXPECT_EQ(depthOf(deep.get()), 256);
    EXPECT_EQ(deep->GetNextKey(), nullptr);
}

// ---- Files.

class KeyValuesFiles : public FsTest {
protected:
    void SetUp() override {
        FsTest::SetUp();
        ASSERT_TRUE(Fs().AddSearchPath(m_Tree.Path().c_str(), "GAME", PATH_ADD_TO_TAIL));
    }
    bool Load(KeyValues* kv, const std::string& name, const char* pathID = nullptr) {
        return kv->LoadFromFile(&Fs(), name.c_str(), pathID);
    }
};

TEST_F(KeyValuesFiles, LoadFromFileAndMissingFiles) {
    m_Tree.Write("cfg/a.txt", "a { x 1 }");
    Tree kv(new KeyValues("kept"));
    EXPECT_TRUE(Load(kv.get(), "cfg/a.txt", "GAME"));
    EXPECT_EQ(Dump(kv.get()), "[a]{[x]i:1;}");
    Tree missing(new KeyValues("kept"));
    missing->SetInt("y", 2);
    EXPECT_FALSE(Load(missing.get(), "cfg/none.txt"));
    EXPECT_EQ(Dump(missing.get()), "[kept]{[y]i:2;}");
    EXPECT_FALSE(missing->LoadFromFile(nullptr, "cfg/a.txt"));
    m_Tree.Write("empty.txt", "");
    EXPECT_TRUE(Load(missing.get(), "empty.txt"));
}

TEST_F(KeyValuesFiles, MatFilesAreUnscrambled) {
    const std::string plain = "mat { $basetexture \"stone\" }";
    unsigned char key[10];
    GetKeyValuesMatKey(key);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(key), 10), "OribaneKV1");
    auto scramble = [](std::string text, const unsigned char* k) {
        for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(text[i] ^ k[i % 10]);
        return text;
    };
    m_Tree.Write("m/stone.mat", scramble(plain, key));
    m_Tree.Write("m/stone.txt", plain);
    m_Tree.Write("m/scrambled.txt", scramble(plain, key));
    Tree mat(new KeyValues("x"));
    ASSERT_TRUE(Load(mat.get(), "m/stone.mat"));
    EXPECT_STREQ(mat->GetString("$basetexture"), "stone");
    Tree txt(new KeyValues("x"));
    ASSERT_TRUE(Load(txt.get(), "m/stone.txt"));
    EXPECT_STREQ(txt->GetString("$basetexture"), "stone");
    Tree raw(new KeyValues("x"));
    ASSERT_TRUE(Load(raw.get(), "m/scrambled.txt"));  // parsed as it is: not this text
    EXPECT_EQ(raw->FindKey("$basetexture"), nullptr);

    // Another key, set by the host before loading.
    const unsigned char other[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    SetKeyValuesMatKey(other);
    m_Tree.Write("m/other.mat", scramble(plain, other));
    Tree second(new KeyValues("x"));
    ASSERT_TRUE(Load(second.get(), "m/other.mat"));
    EXPECT_STREQ(second->GetString("$basetexture"), "stone");
    SetKeyValuesMatKey(key);
}

TEST_F(KeyValuesFiles, IncludesResolveBelowTheIncludingFile) {
    m_Tree.Write("dir/a.txt", "a { x 1 }\n#include \"b.txt\"\nc { }");
    m_Tree.Write("dir/b.txt", "b { y 2 } b2 { }");
    m_Tree.Write("b.txt", "top_b { }");
    m_Tree.Write("a.txt", "#include b.txt\na { }");
    Tree kv(new KeyValues("x"));
    ASSERT_TRUE(Load(kv.get(), "dir\\a.txt"));
    EXPECT_EQ(Dump(kv.get()), "[a]{[x]i:1;}[c]t:0;[b]{[y]i:2;}[b2]t:0;");
    Tree flat(new KeyValues("x"));
    ASSERT_TRUE(Load(flat.get(), "a.txt"));
    EXPECT_EQ(Dump(flat.get()), "[a]t:0;[top_b]t:0;");
    // Includes of includes follow their own file, in include order.
    m_Tree.Write("n/one.txt", "one { }\n#include two.txt\n#include three.txt");
    m_Tree.Write("n/two.txt", "two { }\n#include four.txt");
    m_Tree.Write("n/three.txt", "three { }");
    m_Tree.Write("n/four.txt", "four { }");
    Tree nested(new KeyValues("x"));
    ASSERT_TRUE(Load(nested.get(), "n/one.txt"));
    EXPECT_EQ(Dump(nested.get()), "[one]t:0;[two]t:0;[four]t:0;[three]t:0;");
    // fs none: includes are ignored.
    Tree none(new KeyValues("x"));
    none->LoadFromBuffer("dir\\a.txt", "a { }\n#include b.txt");
    EXPECT_EQ(Dump(none.get()), "[a]t:0;");
}

TEST_F(KeyValuesFiles, HostileIncludesAreRefused) {
    DeveloperMessages messages;
    m_Tree.Write("self.txt", "self { }\n#include self.txt");
    m_Tree.Write("ping.txt", "ping { }\n#include pong.txt");
    m_Tree.Write("pong.txt", "pong { }\n#include PING.TXT");
    m_Tree.Write("secret.txt", "secret { }");
    Tree self(new KeyValues("x"));
    ASSERT_TRUE(Load(self.get(), "self.txt"));
    EXPECT_EQ(Dump(self.get()), "[self]t:0;");
    Tree ping(new KeyValues("x"));
    ASSERT_TRUE(Load(ping.get(), "ping.txt"));
    EXPECT_EQ(Dump(ping.get()), "[ping]t:0;[pong]t:0;");
    EXPECT_EQ(messages.Texts(), (std::vector<std::string>{
                                    "KeyValues::ParseIncludedKeys: Couldn't load included keyvalue file self.txt\n",
                                    "KeyValues::ParseIncludedKeys: Couldn't load included keyvalue file PING.TXT\n",
                                }));

    // Absolute names, and names no search path holds, are refused.
    messages.capture.Clear();
    m_Tree.Write("abs.txt", "abs { }\n#include \"" + At("secret.txt") + "\"\n#include c:\\secret.txt");
    Tree abs(new KeyValues("x"));
    ASSERT_TRUE(Load(abs.get(), "abs.txt"));
    EXPECT_EQ(Dump(abs.get()), "[abs]t:0;");
    EXPECT_EQ(messages.Texts().size(), 2u);

    // A file of the same name in the current folder is not what an include reads: the search path's copy is.
    m_Tree.Write("shadow/inc.txt", "outer { }\n#include data.txt");
    m_Tree.Write("shadow/data.txt", "good { }");
    std::filesystem::create_directories("shadow");
    { std::ofstream("shadow/data.txt") << "evil { }"; }
    Tree shadowed(new KeyValues("x"));
    ASSERT_TRUE(Load(shadowed.get(), "shadow/inc.txt", "GAME"));
    EXPECT_EQ(Dump(shadowed.get()), "[outer]t:0;[good]t:0;");
    std::filesystem::remove_all("shadow");

    // A chain of includes ends 16 below the first file.
    for (int i = 0; i < 20; ++i) {
        m_Tree.Write("chain/" + std::to_string(i) + ".txt",
                     "k" + std::to_string(i) + " { }\n#include " + std::to_string(i + 1) + ".txt");
    }
    Tree chain(new KeyValues("x"));
    ASSERT_TRUE(Load(chain.get(), "chain/0.txt"));
    int count = 0;
    for (KeyValues* k = chain.get(); k; k = k->GetNextKey()) ++count;
    EXPECT_EQ(count, 17);
}

TEST_F(KeyValuesFiles, FileWriterLines) {
    Tree kv(new KeyValues("s"));
    kv->SetString("k", "v");
    FileHandle_t file = Fs().Open(At("out.txt").c_str(), "wb");
    ASSERT_NE(file, nullptr);
    KeyValuesTestAccess::SaveText(kv.get(), &Fs(), file, 0);
    Fs().Close(file);
    EXPECT_EQ(m_Tree.Read("out.txt"), "\"s\"\n{\n\t\"k\"\t\t\"v\"\n}\n");

    // By type: ints "%d", floats that read back, wide texts as UTF-8; empty strings, pointers, values of none and
    // colours write no line (a colour with a message); sections nest with one more tab.
    DeveloperMessages messages;
    Tree typed(new KeyValues("t"));
    typed->SetInt("i", -5);
    typed->SetFloat("f", 2.5f);
    typed->SetFloat("small", 1e-7f);
    typed->SetWString("w", u"\u4e2d");
    typed->SetString("empty", "");
    typed->SetPtr("p", nullptr);
    typed->SetColor("c", Color(1, 2, 3, 4));
    typed->FindKey("none", true);
    typed->SetInt("sub/x", 1);
    file = Fs().Open(At("typed.txt").c_str(), "wb");
    KeyValuesTestAccess::SaveText(typed.get(), &Fs(), file, 1);
    Fs().Close(file);
    EXPECT_EQ(m_Tree.Read("typed.txt"),
              "\t\"t\"\n\t{\n\t\t\"i\"\t\t\"-5\"\n\t\t\"f\"\t\t\"2.500000\"\n\t\t\"small\"\t\t\"1e-07\"\n"
              "\t\t\"w\"\t\t\"\xe4\xb8\xad\"\n\t\t\"sub\"\n\t\t{\n\t\t\t\"x\"\t\t\"1\"\n\t\t}\n\t}\n");
    EXPECT_EQ(messages.Texts(),
              std::vector<std::string>{"KeyValues::RecursiveSaveToFile: TODO, missing code for TYPE_COLOR.\n"});
}

// Trees written by either writer read back as the same tree, with and without escapes.
TEST_F(KeyValuesFiles, WritersRoundTrip) {
    kvtest::RandomTrees random(2026);
    for (int round = 0; round < 60; ++round) {
        const bool escapes = round % 2 == 1;
        SCOPED_TRACE("round " + std::to_string(round));
        Tree tree(new KeyValues("root"));
        tree->UsesEscapeSequences(escapes);
        random.Fill(tree.get(), escapes, 3);
        const std::string expected = Dump(tree.get());

        FileHandle_t file = Fs().Open(At("round.txt").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        KeyValuesTestAccess::SaveText(tree.get(), &Fs(), file, 0);
        Fs().Close(file);
        Tree back(new KeyValues("x"));
        back->UsesEscapeSequences(escapes);
        ASSERT_TRUE(Load(back.get(), At("round.txt")));
        ASSERT_EQ(Dump(back.get()), expected) << m_Tree.Read("round.txt");

        // The buffer writer writes texts: the tree read back holds them all, so it writes the same again, in
        // binary and text buffers alike, with no NULs.
        for (bool text : {false, true}) {
            CUtlBuffer buffer(0, 0, text);
            back->RecursiveSaveToFile(buffer, 0);
            const std::string written(static_cast<const char*>(buffer.Base()), size_t(buffer.TellPut()));
            ASSERT_EQ(written.find('\0'), std::string::npos);
            Tree again(new KeyValues("x"));
            again->UsesEscapeSequences(escapes);
            again->LoadFromBuffer("buffer", written.c_str());
            ASSERT_EQ(Dump(again.get()), expected) << written;
        }
    }
}

TEST(KeyValuesText, WritersLeaveOutWhatCannotReadBack) {
    DeveloperMessages messages;
    Tree kv(new KeyValues("s"));
    kv->SetString("quote", "say \"hi\"");  // no escapes: a quote cannot be written
    kv->SetString("long", std::string(1024, 'x').c_str());
    kv->SetString("k\"ey", "v");
    kv->SetString("ok", "c:\\new\\tex");
    CUtlBuffer buffer(0, 0, true);
    kv->RecursiveSaveToFile(buffer, 0);
    const std::string written(static_cast<const char*>(buffer.Base()), size_t(buffer.TellPut()));
    EXPECT_EQ(written, "\"s\"\n{\n\t\"ok\"\t\t\"c:\\new\\tex\"\n}\n");
    EXPECT_EQ(messages.Texts().size(), 3u);
    EXPECT_EQ(Dump(Parse(written).get()), "[s]{[ok]s:c:\\new\\tex;}");

    // With escapes the same tree is written whole, but for the over-long text.
    kv->UsesEscapeSequences(true);  // the flag of the node written decides, as the reader's root does
    CUtlBuffer escaped(0, 0, false);
    kv->RecursiveSaveToFile(escaped, 0);
    const std::string text(static_cast<const char*>(escaped.Base()), size_t(escaped.TellPut()));
    EXPECT_EQ(Dump(Parse(text, true).get()), "[s]{[quote]s:say \"hi\";[k\"ey]s:v;[ok]s:c:\\new\\tex;}");
}

// Until a SetNextKey links a node, trees are freed by a walk that keeps no back-links: loaded trees with nested
// sections, texts in the node and on the heap and wide texts go back whole (the sanitizer build checks every block
// and text), and the pool gives the same blocks to the next load.
TEST(KeyValuesDestroy, LoadedTreesFreeWithoutTheCarefulWalk) {
    if (KeyValuesTestAccess::ChainsMade()) GTEST_SKIP() << "a test before this one in the process made a chain";
    std::string text = "root {\n";
    for (int s = 0; s < 300; ++s) {
        text += "sec" + std::to_string(s) + " { a 1 b 2.5 c short ";
        text += "long \"" + std::string(100 + s, 'x') + "\" ";
        text += "in { deep { deeper " + std::to_string(s) + " } e f } g h }\n";
    }
    text += "} after { x y }";
    for (int round = 0; round < 3; ++round) {
        Tree kv = Parse(text);
        kv->FindKey("sec7/c")->GetWString();  // a wide text to free
        kv->FindKey("sec9/in")->Clear();      // a subtree freed on its own
        kv->FindKey("sec3/a")->deleteThis();  // a first child still linked: its section's children go
        EXPECT_EQ(kv->FindKey("sec3")->GetFirstSubKey(), nullptr);
        EXPECT_EQ(kv->GetInt("sec0/in/deep/deeper", -1), 0);
        EXPECT_STREQ(kv->GetNextKey()->GetString("x"), "y");
        EXPECT_STREQ(kv->FindKey("sec299")->GetString("long"), std::string(399, 'x').c_str());
    }
    EXPECT_FALSE(KeyValuesTestAccess::ChainsMade());
}

// A SetNextKey may close a loop; from then on destruction keeps the back-links, which end the walk where it comes
// back to a node already freed (the plain walk would free that node twice, which the sanitizer build reports).
TEST(KeyValuesDestroy, AChainMadeTurnsToTheCarefulWalk) {
    Tree kv = Parse("s { a 1 b { c 2 } d 3 } t { e 4 }");
    KeyValues* d = kv->FindKey("d");
    KeyValues* b = kv->FindKey("b");
    d->SetNextKey(b);  // s's children: a, b, d, b, d, ... a loop
    EXPECT_TRUE(KeyValuesTestAccess::ChainsMade());
    KeyValues* t = kv->GetNextKey();
    KeyValues* e = t->GetFirstSubKey();
    e->SetNextKey(t);  // t's child leads back to t itself
    kv->FindKey("b/c")->SetNextKey(kv.get());  // and a key deep down back to the root
}

// A loaded tree that nothing changed since its load goes back to the pool as the load's runs of blocks, unread; the
// next load of the same size is made in the same blocks. Every kind of change to a tree after its load (a key
// detached and kept, a key moved into another tree, keys deleted one by one, a copy, a wide text, a chain, a text on
// the heap, a section cleared, a second load into the root) must turn its destruction to the walk: the nodes that
// still live keep their values while the next loads reuse the freed blocks, and the pool's count ends where it
// began (a block freed twice would take it below, one not freed above).
TEST(KeyValuesDestroy, OnlyAnUnchangedLoadGoesBackWhole) {
    std::string text;
    for (int s = 0; s < 6; ++s) {
        text += "sec" + std::to_string(s) + " {\n";
        for (int k = 0; k < 12; ++k) text += "\tkey" + std::to_string(k) + " " + std::to_string(s * 100 + k) + "\n";
        text += "\tsub { inner " + std::to_string(s) + " }\n}\n";
    }
    CMemoryPool& pool = kvsys::NodePool();
    const int before = pool.Count();
    auto blocksOf = [](KeyValues* root) {
        std::vector<KeyValues*> nodes;
        std::vector<KeyValues*> pending{root};
        while (!pending.empty()) {
            KeyValues* k = pending.back();
            pending.pop_back();
            if (k != root) nodes.push_back(k);
            for (KeyValues* c = k->GetFirstSubKey(); c; c = c->GetNextKey()) pending.push_back(c);
            if (k == root) {
                for (KeyValues* p = k->GetNextKey(); p; p = p->GetNextKey()) pending.push_back(p);
            }
        }
        std::sort(nodes.begin(), nodes.end());
        return nodes;
    };

    // Unchanged: the blocks go back without a byte of them written (a walk would write each one's free link), and
    // serve the next loads.
    {
        Tree first = Parse(text);
        const std::vector<KeyValues*> blocks = blocksOf(first.get());
        ASSERT_EQ(blocks.size(), 6u * 15 - 1);  // the first section's name is the root's own
        std::vector<std::string> bytes;
        for (KeyValues* block : blocks) bytes.emplace_back(reinterpret_cast<const char*>(block), sizeof(KeyValues));
        first.reset();
        EXPECT_EQ(pool.Count(), before);
        for (size_t i = 0; i < blocks.size(); ++i)
            ASSERT_EQ(std::memcmp(blocks[i], bytes[i].data(), sizeof(KeyValues)), 0) << i;
        Tree second = Parse(text), third = Parse(text);
        EXPECT_EQ(second->GetInt("sub/inner", -1), 0);
        EXPECT_EQ(third->GetNextKey()->GetInt("key3"), 103);
    }
    EXPECT_EQ(pool.Count(), before);

    // Each harm keeps some nodes alive past the tree's destruction (or frees some before it) and says what they hold.
    struct Kept {
        KeyValues* node;
        std::string path;  // below the kept node
        int value;
    };
    using Harm = std::vector<Kept> (*)(KeyValues* root, KeyValues* other);
    const struct {
        const char* name;
        Harm harm;
    } harms[] = {
        {"detached and kept",
         [](KeyValues* root, KeyValues*) {
             KeyValues* sec2 = root->GetNextKey()->GetNextKey();
             KeyValues* sub = sec2->FindKey("sub");
             sec2->RemoveSubKey(sub);
             return std::vector<Kept>{{sub, "inner", 2}};
         }},
        {"moved into another tree",
         [](KeyValues* root, KeyValues* other) {
             KeyValues* sec1 = root->GetNextKey();
             KeyValues* key5 = sec1->FindKey("key5");
             sec1->RemoveSubKey(key5);
             other->GetFirstSubKey()->SetNextKey(key5);
             return std::vector<Kept>{};
         }},
        {"deleted one by one",
         [](KeyValues* root, KeyValues*) {
             for (KeyValues* k = root->GetFirstSubKey(); k;) {
                 KeyValues* next = k->GetNextKey();
                 root->RemoveSubKey(k);
                 k->deleteThis();
                 k = next;
             }
             return std::vector<Kept>{};
         }},
        {"copied", [](KeyValues* root, KeyValues*) { return std::vector<Kept>{{root->FindKey("sub")->MakeCopy(), "inner", 0}}; }},
        {"wide text", [](KeyValues* root, KeyValues*) { root->FindKey("key1")->GetWString(); return std::vector<Kept>{}; }},
        {"chain", [](KeyValues* root, KeyValues* other) { root->FindKey("sub")->ChainKeyValue(other); return std::vector<Kept>{}; }},
        {"heap text",
         [](KeyValues* root, KeyValues*) {
             root->SetString("key2", std::string(200, 'h').c_str());
             return std::vector<Kept>{};
         }},
        {"section cleared", [](KeyValues* root, KeyValues*) { root->GetNextKey()->Clear(); return std::vector<Kept>{}; }},
        {"loaded again",
         [](KeyValues* root, KeyValues*) {
             root->FindKey("sub")->LoadFromBuffer("again", "more { a 1 b 2 c 3 }");
             return std::vector<Kept>{};
         }},
    };
    for (const auto& h : harms) {
        SCOPED_TRACE(h.name);
        Tree other = Parse("other { only 1 }");
        Tree root = Parse(text);
        const std::vector<Kept> kept = h.harm(root.get(), other.get());
        root.reset();
        // The next loads take the blocks that went back; a kept node among them would change.
        Tree reuse1 = Parse(text), reuse2 = Parse(text);
        for (const Kept& k : kept) EXPECT_EQ(k.node->GetInt(k.path.c_str(), -1), k.value);
        for (const Kept& k : kept) k.node->deleteThis();
        reuse1.reset();
        reuse2.reset();
        other.reset();
        EXPECT_EQ(pool.Count(), before);
    }
}

// Eight threads load, change and destroy trees of their own at once, some left unchanged (back whole), some with a
// key detached and kept past the destruction: the kept keys keep their values while the others' loads reuse the
// blocks, and the pool's count ends where it began (the sanitizer build checks every text and record).
TEST(KeyValuesDestroy, ThreadsLoadChangeAndDestroyAtOnce) {
    std::string text;
    for (int s = 0; s < 8; ++s) {
        text += "sec" + std::to_string(s) + " {";
        for (int k = 0; k < 10; ++k) text += " key" + std::to_string(k) + " " + std::to_string(s * 10 + k);
        text += " sub { inner " + std::to_string(s) + " } }\n";
    }
    CMemoryPool& pool = kvsys::NodePool();
    const int before = pool.Count();
    std::vector<std::thread> threads;
    std::vector<int> wrong(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 200; ++round) {
                KeyValues* root = new KeyValues("root");
                root->LoadFromBuffer("threads", text.c_str());
                KeyValues* kept = nullptr;
                if ((round + t) % 3 == 1) {
                    KeyValues* sec3 = root->FindKey("sec3");  // a peer of the root: sections after the first
                    if (sec3 == nullptr) {
                        for (KeyValues* k = root; k; k = k->GetNextKey())
                            if (std::strcmp(k->GetName(), "sec3") == 0) sec3 = k;
                    }
                    kept = sec3->FindKey("sub");
                    sec3->RemoveSubKey(kept);
                } else if ((round + t) % 3 == 2) {
                    root->SetString("key4", std::string(40 + t, 'x').c_str());
                }
                if (root->GetInt("key7", -1) != 7) ++wrong[t];
                root->deleteThis();
                if (kept != nullptr) {
                    if (kept->GetInt("inner", -1) != 3) ++wrong[t];
                    kept->deleteThis();
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    for (int t = 0; t < 8; ++t) EXPECT_EQ(wrong[t], 0) << t;
    EXPECT_EQ(pool.Count(), before);
}

}  // namespace
