// The binary Lmt format: the layout byte for byte, what is written and what is refused, saving that never loses the
// old file, reading truncated and bad data, and agreement with an independent Python reader.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "engine/keyvalues.h"
#include "engine/utlbuffer.h"
#include "fs_fixture.h"
#include "keyvalues_util.h"
#include "spew_capture.h"

namespace {

using namespace std::string_literals;
using kvtest::Dump;
using kvtest::Parse;
using kvtest::Tree;

std::string Hex(const std::string& bytes) {
    std::string out;
    char byte[4];
    for (unsigned char c : bytes) {
        std::snprintf(byte, sizeof byte, "%02x ", c);
        out += byte;
    }
    if (!out.empty()) out.pop_back();
    return out;
}

std::string U16(int value) {
    return std::string{static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)};
}

// Parses bytes held in a heap block of exactly their size, so that a read past them is caught by the sanitizer.
bool LoadExact(KeyValues* kv, const std::string& bytes) {
    std::unique_ptr<char[]> block(new char[bytes.size() ? bytes.size() : 1]);
    std::memcpy(block.get(), bytes.data(), bytes.size());
    return kv->LoadFromLmtBuffer(block.get(), static_cast<int>(bytes.size()));
}

class KeyValuesLmt : public FsTest {
protected:
    void SetUp() override {
        FsTest::SetUp();
        ASSERT_TRUE(Fs().AddSearchPath(m_Tree.Path().c_str(), "GAME", PATH_ADD_TO_TAIL));
    }
    bool Save(KeyValues* kv, const char* name) { return kv->SaveToFile(&Fs(), name, "GAME"); }
};

TEST_F(KeyValuesLmt, TheExampleByteForByte) {
    Tree mat = Parse("mat { a x b 5 }");
    ASSERT_TRUE(Save(mat.get(), "mat.lmt"));
    EXPECT_EQ(Hex(m_Tree.Read("mat.lmt")), "03 00 6d 61 74 02 00 01 00 61 01 01 00 78 01 00 62 02 05 00 00 00");

    Tree back(new KeyValues("x"));
    ASSERT_TRUE(back->LoadFromLmtFile(&Fs(), "mat.lmt", "GAME"));
    EXPECT_EQ(Dump(back.get()), "[mat]{[a]s:x;[b]i:5;}");
    EXPECT_STREQ(back->GetString("b"), "5");  // a number read carries its text, as one read from text does
    // Floats are their IEEE bits; children are appended after those the node has.
    Tree f = Parse("m { k 2.5 }");
    ASSERT_TRUE(Save(f.get(), "f.lmt"));
    EXPECT_EQ(Hex(m_Tree.Read("f.lmt")), "01 00 6d 01 00 01 00 6b 03 00 00 20 40");
    ASSERT_TRUE(back->LoadFromLmtFile(&Fs(), "f.lmt", "GAME"));
    EXPECT_EQ(Dump(back.get()), "[m]{[a]s:x;[b]s:5;[k]f:1075838976;}");
}

TEST_F(KeyValuesLmt, WhatIsWritten) {
    // Keys without a text (SetInt only) and sections after the first child are not written; keys of other types
    // that still hold a text are written as strings, so that every later entry stays readable.
    Tree kv = Parse("root { s text i 7 }");
    kv->SetInt("bare", 9);
    kv->FindKey("sec/x", true)->SetString(nullptr, "y");
    kv->FindKey("s")->SetPtr(nullptr, kv.get());
    kv->SetString("col", "c");
    kv->SetColor("col", Color(1, 2, 3, 4));
    kv->SetString("none", "n");
    kv->FindKey("none")->Clear();
    kv->SetString("last", "z");
    ASSERT_TRUE(Save(kv.get(), "w.lmt"));
    Tree back(new KeyValues("x"));
    ASSERT_TRUE(back->LoadFromLmtFile(&Fs(), "w.lmt", "GAME"));
    EXPECT_EQ(Dump(back.get()), "[root]{[s]s:text;[i]i:7;[col]s:c;[none]s:n;[last]s:z;}");
}

TEST_F(KeyValuesLmt, UnrepresentableTreesLeaveTheOldFile) {
    m_Tree.Write("old.lmt", "previous bytes");
    Tree section = Parse("root { sub { x 1 } y 2 }");
    Tree empty(new KeyValues("root"));
    Tree unnamed(new KeyValues(""));
    unnamed->SetString("k", "v");
    Tree longName = Parse(std::string(1001, 'n') + " { k v }");
    Tree longText = Parse("root { k " + std::string(1001, 't') + " }");
    for (KeyValues* kv : {section.get(), empty.get(), unnamed.get(), longName.get(), longText.get()}) {
        EXPECT_FALSE(Save(kv, "old.lmt"));
        EXPECT_FALSE(Save(kv, "new.lmt"));
    }
    EXPECT_EQ(m_Tree.Read("old.lmt"), "previous bytes");
    EXPECT_FALSE(m_Tree.Exists("new.lmt"));

    // More entries than a signed 16-bit count holds.
    Tree many(new KeyValues("many"));
    std::string text = "many {";
    for (int i = 0; i < 32768; ++i) text += " k 1";
    text += " }";
    many->LoadFromBuffer("many", text.c_str());
    EXPECT_FALSE(Save(many.get(), "old.lmt"));
    many->FindKey("k")->deleteThis();  // the first child and every one after it
    EXPECT_EQ(many->GetFirstSubKey(), nullptr);
    EXPECT_EQ(m_Tree.Read("old.lmt"), "previous bytes");
    // No temporary file is left behind.
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_Tree.Path()))
        names.push_back(entry.path().filename());
    EXPECT_EQ(names, std::vector<std::string>{"old.lmt"});
}

TEST_F(KeyValuesLmt, SavingReplacesAndMakesFolders) {
    Tree kv = Parse("r { k v }");
    m_Tree.Write("keep.lmt", "old");
    ASSERT_TRUE(Save(kv.get(), "keep.lmt"));
    EXPECT_EQ(Hex(m_Tree.Read("keep.lmt")), "01 00 72 01 00 01 00 6b 01 01 00 76");
    ASSERT_TRUE(Save(kv.get(), "Sub\\Dir\\a.lmt"));
    EXPECT_TRUE(m_Tree.Exists("Sub/Dir/a.lmt"));
    ASSERT_TRUE(Save(kv.get(), "fwd/slash/b.lmt"));
    EXPECT_TRUE(m_Tree.Exists("fwd/slash/b.lmt"));
    ASSERT_TRUE(kv->SaveToFile(&Fs(), At("abs/c.lmt").c_str(), nullptr));
    EXPECT_TRUE(m_Tree.Exists("abs/c.lmt"));
    EXPECT_FALSE(kv->SaveToFile(nullptr, "x.lmt"));
}

TEST(KeyValuesLmtRead, CountsLengthsAndTypes) {
    // A count of 0 or less: the name and no children, a success.
    for (int count : {0, -1, 0x8000}) {
        Tree kv(new KeyValues("x"));
        EXPECT_TRUE(LoadExact(kv.get(), U16(3) + "mat" + U16(count)));
        EXPECT_EQ(Dump(kv.get()), "[mat]t:0;");
    }
    const std::string head = U16(1) + "r" + U16(2) + U16(1) + "a" + "\x01" + U16(1) + "x";
    const struct {
        const char* what;
        std::string bytes;
        bool ok;
        const char* dump;
    } cases[] = {
        {"two entries", head + U16(1) + "b" + "\x02" + "\x05\x00\x00\x00"s, true, "[r]{[a]s:x;[b]i:5;}"},
        {"key of 1001", head + U16(1001) + std::string(1001, 'k') + "\x02" + "1234", false, "[r]{[a]s:x;}"},
        {"key of 0", head + U16(0), false, "[r]{[a]s:x;}"},
        {"type 4", head + U16(1) + "b" + "\x04" + "1234", false, "[r]{[a]s:x;[b]t:4;}"},
        {"text of 1001", head + U16(1) + "b" + "\x01" + U16(1001) + std::string(1001, 't'), false,
         "[r]{[a]s:x;[b]s:;}"},
        {"name of 1001", U16(1001) + std::string(1001, 'n'), false, "[x]t:0;"},
        {"name of 0", U16(0), false, "[x]t:0;"},
        {"cut in the int", head + U16(1) + "b" + "\x02" + "\x05\x00"s, false, "[r]{[a]s:x;[b]i:0;}"},
        {"cut in a key", head + U16(5) + "ab", false, "[r]{[a]s:x;}"},
        {"NUL in a text", head + U16(1) + "b" + "\x01" + U16(2) + "\0t"s, false, "[r]{[a]s:x;[b]s:;}"},
        {"NUL in a key", head + U16(2) + "b\0"s + "\x02" + "1234", false, "[r]{[a]s:x;}"},
        {"no count", U16(1) + "r", false, "[r]t:0;"},
        {"empty", "", false, "[x]t:0;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tree kv(new KeyValues("x"));
        EXPECT_EQ(LoadExact(kv.get(), c.bytes), c.ok);
        EXPECT_EQ(Dump(kv.get()), c.dump);
    }

    // Every shorter prefix of a valid file fails without reading past it; the whole file loads.
    const std::string whole = head + U16(1) + "b" + "\x03" + "\x00\x00\x20\x40"s;
    for (size_t n = 0; n < whole.size(); ++n) {
        Tree kv(new KeyValues("x"));
        EXPECT_FALSE(LoadExact(kv.get(), whole.substr(0, n))) << n;
    }
    // From a buffer's get position, whatever the buffer's mode; appended after the children the node has.
    for (bool text : {false, true}) {
        std::string framed = "junk" + whole;
        CUtlBuffer buffer(framed.data(), static_cast<int>(framed.size()), text);
        buffer.SeekGet(CUtlBuffer::SEEK_HEAD, 4);
        Tree kv(new KeyValues("x"));
        kv->SetInt("first", 1);
        EXPECT_TRUE(kv->LoadFromLmtBuffer(buffer));
        EXPECT_EQ(Dump(kv.get()), "[r]{[first]i:1;[a]s:x;[b]f:1075838976;}");
        EXPECT_EQ(buffer.TellGet(), static_cast<int>(framed.size()));
    }
}

TEST_F(KeyValuesLmt, FilesThatDoNotOpenAndAreNeverUnscrambled) {
    CSpewCapture capture;
    Tree kv(new KeyValues("x"));
    EXPECT_FALSE(kv->LoadFromLmtFile(&Fs(), "missing.lmt", "GAME"));
    EXPECT_EQ(capture.Texts(SPEW_LOG), std::vector<std::string>{"Error open file missing.lmt"});
    Tree mat = Parse("m { k v }");
    ASSERT_TRUE(Save(mat.get(), "stone.mat"));
    ASSERT_TRUE(kv->LoadFromLmtFile(&Fs(), "stone.mat", "GAME"));
    EXPECT_EQ(Dump(kv.get()), "[m]{[k]s:v;}");
}

// Random flat trees saved and read by an independent reader written with Python's struct module.
TEST_F(KeyValuesLmt, PythonReaderAgrees) {
    const char* script = R"(
import struct, sys
for path in sys.argv[1:]:
    data = open(path, 'rb').read()
    (n,) = struct.unpack_from('<h', data, 0)
    pos = 2 + n
    out = '[' + data[2:pos].decode('latin-1') + ']{'
    (count,) = struct.unpack_from('<h', data, pos)
    pos += 2
    for _ in range(count):
        (k,) = struct.unpack_from('<h', data, pos)
        key = data[pos + 2:pos + 2 + k].decode('latin-1')
        pos += 2 + k
        t = data[pos]
        pos += 1
        if t == 1:
            (m,) = struct.unpack_from('<h', data, pos)
            value = 's:' + data[pos + 2:pos + 2 + m].decode('latin-1')
            pos += 2 + m
        elif t == 2:
            value = 'i:%d' % struct.unpack_from('<i', data, pos)
            pos += 4
        else:
            value = 'f:%d' % struct.unpack_from('<I', data, pos)
            pos += 4
        out += '[' + key + ']' + value + ';'
    assert pos == len(data)
    sys.stdout.buffer.write((out + '}\n').encode('latin-1'))
)";
    m_Tree.Write("reader.py", script);
    std::mt19937 rng(7);
    kvtest::RandomTrees random(11);
    std::vector<std::string> expected;
    std::string command = "python3 " + Quoted(At("reader.py"));
    for (int i = 0; i < 40; ++i) {
        Tree kv(new KeyValues(("root" + std::to_string(i)).c_str()));
        // Flat trees of texts as the reader produces them: strings, ints and floats, each with its text.
        const int count = 1 + static_cast<int>(rng() % 20);
        std::string text = kv->GetName() + std::string(" {");
        for (int k = 0; k < count; ++k) {
            text += " \"k" + std::to_string(k) + "\" ";
            switch (rng() % 3) {
                case 0:
                    text += "\"" + random.Text(false, 30) + "\"";
                    break;
                case 1:
                    text += std::to_string(static_cast<int>(rng()));
                    break;
                default:
                    text += std::to_string(random.Float() * 1e-3);
                    break;
            }
        }
        kv->LoadFromBuffer("random", (text + " }").c_str());
        const std::string name = "r" + std::to_string(i) + ".lmt";
        ASSERT_TRUE(Save(kv.get(), name.c_str()));
        // Compared as Latin-1 texts, so every byte counts.
        std::string dump = Dump(kv.get());
        expected.push_back(dump);
        command += " " + Quoted(At(name));
        Tree back(new KeyValues("x"));
        ASSERT_TRUE(back->LoadFromLmtFile(&Fs(), name.c_str(), "GAME"));
        EXPECT_EQ(Dump(back.get()), dump);
    }
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char piece[4096];
    size_t got;
    while ((got = std::fread(piece, 1, sizeof piece, pipe)) > 0) output.append(piece, got);
    ASSERT_EQ(pclose(pipe), 0);
    std::string joined;
    for (const std::string& line : expected) joined += line + "\n";
    EXPECT_EQ(output, joined);
}

}  // namespace
