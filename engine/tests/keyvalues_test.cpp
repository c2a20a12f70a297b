// Key-value trees: lookups and paths, the value types and their conversions, structure changes, copies, destruction
// and the key-values system.
#include "engine/keyvalues.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Owns a tree for the length of a test.
struct TreeDeleter {
    void operator()(KeyValues* kv) const {
        if (kv) kv->deleteThis();
    }
};
using Tree = std::unique_ptr<KeyValues, TreeDeleter>;
Tree NewTree(const char* name = "root") {
    return Tree(new KeyValues(name));
}

std::vector<std::string> ChildNames(KeyValues* kv) {
    std::vector<std::string> names;
    for (KeyValues* k = kv->GetFirstSubKey(); k; k = k->GetNextKey()) names.emplace_back(k->GetName());
    return names;
}

// The hex of bytes, for comparing with Python's output.
std::string Hex(const void* data, size_t n) {
    std::string out;
    char byte[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(byte, sizeof byte, "%02x", static_cast<const unsigned char*>(data)[i]);
        out += byte;
    }
    return out;
}

std::string RunCommand(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

TEST(KeyValues, PathsWithCreation) {
    Tree root = NewTree();
    KeyValues* c = root->FindKey("a/b/c", true);
    ASSERT_NE(c, nullptr);
    EXPECT_STREQ(c->GetName(), "c");
    KeyValues* a = root->FindKey("a");
    ASSERT_NE(a, nullptr);
    KeyValues* b = a->FindKey("b");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->FindKey("c"), c);
    EXPECT_EQ(root->FindKey("a/b/c"), c);
    for (KeyValues* kv : {root.get(), a, b}) EXPECT_EQ(kv->GetDataType(), KeyValues::TYPE_NONE);

    // nullptr, "" and a trailing '/' name the node itself; a missing step without create is none.
    EXPECT_EQ(root->FindKey(nullptr), root.get());
    EXPECT_EQ(root->FindKey(""), root.get());
    EXPECT_EQ(root->FindKey("a/"), a);
    EXPECT_EQ(root->FindKey("a/x/c"), nullptr);
    EXPECT_EQ(root->FindKey("a/x/c", false), nullptr);
    EXPECT_EQ(ChildNames(a), std::vector<std::string>{"b"});

    // Case is ignored and the first spelling stays; the first of equal names wins.
    KeyValues* speed = root->CreateNewKey();  // "1"
    ASSERT_NE(speed, nullptr);
    speed->SetString("speedy_key_x1", "slow");
    EXPECT_STREQ(root->GetString("1/SPEEDY_KEY_X1"), "slow");
    EXPECT_STREQ(root->FindKey("1/Speedy_Key_X1")->GetName(), "speedy_key_x1");

    // A path segment is never cut: a 300-character segment names only itself.
    const std::string longName(300, 'q');
    root->SetInt((longName + "/leaf").c_str(), 9);
    EXPECT_EQ(root->GetInt((longName + "/leaf").c_str()), 9);
    EXPECT_EQ(root->FindKey(longName.substr(0, 255).c_str()), nullptr);
}

TEST(KeyValues, LookupsOfMissingKeysDoNotAddNames) {
    Tree root = NewTree();
    const std::string name = "never_added_key_" + std::to_string(std::random_device{}());
    EXPECT_EQ(root->FindKey(name.c_str()), nullptr);
    EXPECT_EQ(root->GetInt((name + "/deeper").c_str(), 5), 5);
    EXPECT_EQ(KeyValuesSystem()->FindKeySymbol(name.c_str()), -1);
    root->SetInt(name.c_str(), 1);
    EXPECT_GE(KeyValuesSystem()->FindKeySymbol(name.c_str()), 0);
}

TEST(KeyValues, ChainFallback) {
    Tree base = NewTree("base");
    base->SetString("shader", "LightmappedGeneric");
    base->SetInt("proxy/rate", 4);
    Tree over = NewTree("over");
    over->SetString("shader", "Own");
    over->ChainKeyValue(base.get());

    EXPECT_STREQ(over->GetString("shader"), "Own");  // own keys first
    base->SetFloat("alpha", 0.5f);
    EXPECT_FLOAT_EQ(over->GetFloat("alpha"), 0.5f);
    // A path whose first step exists only in the chain: the chain's lookup of the whole path is the answer.
    EXPECT_EQ(over->GetInt("proxy/rate"), 4);
    EXPECT_EQ(over->FindKey("proxy/missing"), nullptr);
    // Creation never writes into the chain.
    over->SetInt("proxy/missing", 2);
    EXPECT_EQ(base->FindKey("proxy/missing"), nullptr);
    EXPECT_EQ(over->GetInt("proxy/missing"), 2);
    // Direct symbol lookups ignore the chain.
    EXPECT_EQ(over->FindKey(base->FindKey("alpha")->GetNameSymbol()), nullptr);
}

// A node's wide text and its chain link live in a record of their own, made and freed as they come and go: each
// survives the other's change, a copy takes the wide text and never the link, an assignment moves both texts into the
// node, and every way a node goes (the sanitizer build checks each record and text) frees the record.
TEST(KeyValues, WideTextAndChainFollowTheirNode) {
    Tree base = NewTree("base");
    base->SetString("fallback", "from base");
    Tree kv = NewTree("kv");
    kv->SetWString("w", u"wide \u00e9");
    KeyValues* w = kv->FindKey("w");
    w->ChainKeyValue(base.get());
    EXPECT_STREQ(w->GetString("fallback"), "from base");
    w->ChainKeyValue(nullptr);  // the wide text stays
    EXPECT_EQ(std::u16string(w->GetWString()), u"wide \u00e9");
    EXPECT_EQ(w->FindKey("fallback"), nullptr);
    w->ChainKeyValue(base.get());
    w->SetString(nullptr, std::string(40, 'n').c_str());  // the wide text goes, the link stays
    EXPECT_EQ(w->GetDataType(), KeyValues::TYPE_STRING);
    EXPECT_STREQ(w->GetString("fallback"), "from base");
    EXPECT_EQ(std::u16string(w->GetWString()), std::u16string(40, u'n'));  // stored as wide again
    EXPECT_STREQ(w->GetString("fallback"), "from base");

    // A copy has the wide text and no link; an assignment neither keeps the target's link nor takes the source's.
    Tree copy(w->MakeCopy());
    EXPECT_EQ(std::u16string(copy->GetWString()), std::u16string(40, u'n'));
    EXPECT_EQ(copy->FindKey("fallback"), nullptr);
    Tree target = NewTree("target");
    target->ChainKeyValue(base.get());
    *target = *w;
    EXPECT_EQ(std::u16string(target->GetWString()), std::u16string(40, u'n'));
    EXPECT_EQ(target->FindKey("fallback"), nullptr);
    *w = *w;  // onto itself
    EXPECT_EQ(std::u16string(w->GetWString()), std::u16string(40, u'n'));
    EXPECT_EQ(w->FindKey("fallback"), nullptr);

    // Records freed with their nodes: one by one, with a section, by Clear and with a loaded tree's plain walk.
    KeyValues* section = kv->FindKey("s", true);
    for (int i = 0; i < 5; ++i) {
        KeyValues* k = section->CreateNewKey();
        k->SetWString(nullptr, u"x");
        k->ChainKeyValue(base.get());
    }
    section->FindKey("1")->deleteThis();
    section->Clear();
    kv->FindKey("s2/a", true)->ChainKeyValue(base.get());
    kv->FindKey("s2")->deleteThis();
    Tree loaded = NewTree();
    loaded->LoadFromBuffer("rare", "root { a { b 1 c \"long text of more than thirty-one bytes\" } d 2 }");
    loaded->FindKey("a/b")->GetWString();
    loaded->FindKey("a/c")->ChainKeyValue(base.get());
    loaded->FindKey("d")->GetWString();
    EXPECT_EQ(std::u16string(loaded->FindKey("a/c")->GetWString()), u"long text of more than thirty-one bytes");
}

// The Get x type matrix, one row per stored type.
TEST(KeyValues, GetterConversionsByType) {
    int target = 0;
    struct Row {
        const char* what;
        void (*set)(KeyValues*, void*);
        int i;
        float f;
        bool ptr;
        const char* s;      // nullptr: the default comes back
        const char16_t* w;  // nullptr: the default comes back
        Color c;
    };
    const Row rows[] = {
        {"string 12abc", [](KeyValues* k, void*) { k->SetString("x", "12abc"); }, 12, 12.0f, false, "12abc", u"12abc",
         Color(12, 0, 0, 0)},
        {"string 255 128 0", [](KeyValues* k, void*) { k->SetString("x", "255 128 0"); }, 255, 255.0f, false,
         "255 128 0", u"255 128 0", Color(255, 128, 0, 0)},
        {"string 0x10", [](KeyValues* k, void*) { k->SetString("x", "0x10"); }, 0, 0.0f, false, "0x10", u"0x10",
         Color(0, 0, 0, 0)},
        {"string inf", [](KeyValues* k, void*) { k->SetString("x", " inf"); }, 0, 0.0f, false, " inf", u" inf",
         Color()},
        {"string -2.75e1", [](KeyValues* k, void*) { k->SetString("x", "  -2.75e1"); }, -2, -27.5f, false, "  -2.75e1",
         u"  -2.75e1", Color(0xE5, 0, 0, 0)},
        {"string 300 -1 1e9", [](KeyValues* k, void*) { k->SetString("x", "300 -1 1e9 7 8"); }, 300, 300.0f, false,
         "300 -1 1e9 7 8", u"300 -1 1e9 7 8", Color(300 & 255, 255, 0, 7)},
        {"int", [](KeyValues* k, void*) { k->SetInt("x", -258); }, -258, -258.0f, false, "-258", u"-258",
         Color(0xFE, 0, 0, 0)},
        {"float", [](KeyValues* k, void*) { k->SetFloat("x", -7.9f); }, -7, -7.9f, false, "-7.900000", u"-7.900000",
         Color(0xF9, 0, 0, 0)},
        {"pointer", [](KeyValues* k, void* p) { k->SetPtr("x", p); }, -1, 0.0f, true, nullptr, nullptr, Color()},
        {"wide", [](KeyValues* k, void*) { k->SetWString("x", u"42 is \u4e2d"); }, 42, 0.0f, false,
         "42 is \xe4\xb8\xad", u"42 is \u4e2d", Color()},
        {"colour", [](KeyValues* k, void*) { k->SetColor("x", Color(1, 2, 3, 4)); }, 0x04030201, 0.0f, false, nullptr,
         nullptr, Color(1, 2, 3, 4)},
        {"none", [](KeyValues* k, void*) { k->FindKey("x", true); }, 0, 0.0f, false, nullptr, nullptr, Color()},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Tree root = NewTree();
        row.set(root.get(), &target);
        const KeyValues::types_t type = root->GetDataType("x");
        if (!row.ptr) {
            EXPECT_EQ(root->GetInt("x", 99), row.i);
        }
        EXPECT_FLOAT_EQ(root->GetFloat("x", 99.0f), row.f);
        EXPECT_EQ(root->GetPtr("x", &target), row.ptr ? &target : nullptr);
        const Color c = root->GetColor("x");
        for (int i = 0; i < 4; ++i) EXPECT_EQ(int(c[i]), int(row.c[i])) << "component " << i;
        EXPECT_EQ(root->GetDataType("x"), type) << "numeric getters change nothing";

        Tree copy = NewTree();
        row.set(copy.get(), &target);
        if (row.s) {
            EXPECT_STREQ(copy->GetString("x", "default"), row.s);
            EXPECT_EQ(copy->GetDataType("x"), KeyValues::TYPE_STRING);
        } else if (!row.ptr) {
            EXPECT_STREQ(copy->GetString("x", "default"), "default");
            EXPECT_EQ(copy->GetDataType("x"), type);
        }
        if (row.w) {
            EXPECT_EQ(std::u16string(root->GetWString("x", u"default")), row.w);
            EXPECT_EQ(root->GetDataType("x"), KeyValues::TYPE_WSTRING);
        } else if (!row.ptr) {
            EXPECT_EQ(std::u16string(root->GetWString("x", u"default")), u"default");
        }
    }

    // A pointer's text is its low 32 bits; the value field keeps all 64.
    Tree root = NewTree();
    void* high = reinterpret_cast<void*>(uintptr_t{0x123456789abcdef0});
    root->SetPtr("p", high);
    EXPECT_EQ(root->GetPtr("p"), high);
    EXPECT_EQ(root->GetInt("p"), static_cast<int>(0x9abcdef0u));
    EXPECT_STREQ(root->GetString("p"), std::to_string(static_cast<int>(0x9abcdef0u)).c_str());
    EXPECT_EQ(root->GetPtr("p"), nullptr) << "GetString made it a string key";

    // Missing keys give the defaults; GetColor gives zeros.
    EXPECT_EQ(root->GetInt("missing", 5), 5);
    EXPECT_FLOAT_EQ(root->GetFloat("missing", 1.5f), 1.5f);
    EXPECT_STREQ(root->GetString("missing", "d"), "d");
    EXPECT_EQ(root->GetColor("missing"), Color());
}

TEST(KeyValues, NumberEdges) {
    Tree root = NewTree();
    const struct {
        const char* text;
        int i;
        float f;
    } cases[] = {
        {"2147483648", std::numeric_limits<int>::max(), 2147483648.0f},
        {"-99999999999", std::numeric_limits<int>::min(), -99999999999.0f},
        {"+17", 17, 17.0f},
        {"\t\n 8", 8, 8.0f},
        {".5", 0, 0.5f},
        {"1e", 1, 1.0f},
        {"1e400", 1, std::numeric_limits<float>::infinity()},
        {"1e-400", 1, 0.0f},
        {"nan", 0, 0.0f},
        {"-", 0, 0.0f},
        {"", 0, 0.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        root->SetString("n", c.text);
        EXPECT_EQ(root->GetInt("n"), c.i);
        EXPECT_FLOAT_EQ(root->GetFloat("n"), c.f);
    }
    // Floats beyond the int range saturate when truncated.
    root->SetFloat("big", 1e20f);
    EXPECT_EQ(root->GetInt("big"), std::numeric_limits<int>::max());
    root->SetFloat("big", -1e20f);
    EXPECT_EQ(root->GetInt("big"), std::numeric_limits<int>::min());
    // "%f" of the largest float: 46 characters, whole.
    root->SetFloat("max", std::numeric_limits<float>::max());
    EXPECT_STREQ(root->GetString("max"), "340282346638528859811704183484516925440.000000");
}

TEST(KeyValues, SettersKeepTextsAndTypes) {
    Tree root = NewTree();
    root->SetInt("n", 7);
    EXPECT_STREQ(root->GetString("n"), "7");
    EXPECT_EQ(root->GetDataType("n"), KeyValues::TYPE_STRING);

    // The numeric setters leave the text; SetString and SetWString replace both texts.
    root->SetString("k", "text");
    root->SetFloat("k", 2.5f);
    EXPECT_EQ(root->GetDataType("k"), KeyValues::TYPE_FLOAT);
    root->SetColor("k", Color(9, 9, 9, 9));
    root->SetString("k", nullptr);
    EXPECT_STREQ(root->GetString("k", "d"), "");
    EXPECT_EQ(root->GetDataType("k"), KeyValues::TYPE_STRING);
    root->SetWString("k", nullptr);
    EXPECT_EQ(std::u16string(root->GetWString("k", u"d")), u"");
    EXPECT_EQ(root->GetDataType("k"), KeyValues::TYPE_WSTRING);

    // IsEmpty: missing, or type none without children; an empty string is not empty.
    root->SetString("empty", "");
    EXPECT_FALSE(root->IsEmpty("empty"));
    EXPECT_TRUE(root->IsEmpty("missing"));
    root->FindKey("section/child", true);
    EXPECT_FALSE(root->IsEmpty("section"));
    EXPECT_TRUE(root->IsEmpty("section/child"));
    EXPECT_EQ(root->GetDataType("missing"), KeyValues::TYPE_NONE);

    // A key set from its own text, or from a tail of it, short and long (kept in the node and on the heap), and
    // across the two.
    const std::string longText(100, 'L');
    for (const std::string& text : {std::string("short"), longText}) {
        root->SetString("self", text.c_str());
        root->SetString("self", root->GetString("self"));
        EXPECT_EQ(root->GetString("self"), text);
        root->SetString("self", root->GetString("self") + 1);
        EXPECT_EQ(root->GetString("self"), text.substr(1));
    }
    root->SetString("self", (longText + "tail").c_str());
    root->SetString("self", root->GetString("self") + longText.size());
    EXPECT_STREQ(root->GetString("self"), "tail");

    // The constructors with keys.
    Tree two(new KeyValues("pair", "a", "x", "b", "y"));
    EXPECT_EQ(ChildNames(two.get()), (std::vector<std::string>{"a", "b"}));
    EXPECT_STREQ(two->GetString("b"), "y");
    Tree ints(new KeyValues("pair", "a", 1, "b", 2));
    EXPECT_EQ(ints->GetInt("a") + ints->GetInt("b"), 3);
    Tree wide(new KeyValues("w", "t", u"\u00e9"));
    EXPECT_STREQ(wide->GetString("t"), "\xc3\xa9");
    Tree one(new KeyValues("o", "i", -4));
    EXPECT_EQ(one->GetInt("i"), -4);
}

// Narrow texts convert to and from UTF-16 as UTF-8, checked against Python's codecs; long texts convert whole.
TEST(KeyValues, WideConversionsAgreeWithPython) {
    const std::u16string samples[] = {
        u"plain ascii", u"\u4e2d\u6587 \u00fc\u00df", u"\U0001F600 pair \U00010348",
        std::u16string(400, u'\u6c49'),  // 1,200 UTF-8 bytes: more than a fixed 512-byte area would hold
    };
    for (const std::u16string& wide : samples) {
        Tree root = NewTree();
        root->SetWString("w", wide.c_str());
        const std::string utf8 = root->GetString("w");
        const std::string expected = RunCommand(
            "python3 -c \"import sys; print(bytes.fromhex(sys.argv[1]).decode("
            "'utf-16-le').encode('utf-8').hex())\" " +
            Hex(wide.data(), wide.size() * 2));
        ASSERT_FALSE(expected.empty()) << "python3 is needed";
        EXPECT_EQ(Hex(utf8.data(), utf8.size()), expected);
        EXPECT_EQ(std::u16string(root->GetWString("w")), wide) << "and back";
    }
}

TEST(KeyValues, CreateNewKeyNumbersAfterTheLargest) {
    Tree root = NewTree();
    EXPECT_STREQ(root->CreateNewKey()->GetName(), "1");
    Tree named = NewTree();
    for (const char* name : {"3", "x", "10"}) named->FindKey(name, true);
    EXPECT_STREQ(named->CreateNewKey()->GetName(), "11");
    Tree negative = NewTree();
    negative->FindKey("-5", true);
    EXPECT_STREQ(negative->CreateNewKey()->GetName(), "1");
    Tree top = NewTree();
    top->FindKey("2147483647", true);
    EXPECT_STREQ(top->CreateNewKey()->GetName(), "2147483648");
}

TEST(KeyValues, RemoveSubKeyAndClear) {
    Tree root = NewTree();
    for (const char* name : {"a", "b", "c"}) root->SetInt(name, 1);
    KeyValues* b = root->FindKey("b");
    root->RemoveSubKey(b);
    EXPECT_EQ(ChildNames(root.get()), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(b->GetNextKey(), nullptr);
    b->deleteThis();
    KeyValues* a = root->FindKey("a");
    root->RemoveSubKey(a);  // the first child
    EXPECT_EQ(ChildNames(root.get()), std::vector<std::string>{"c"});
    a->deleteThis();
    root->RemoveSubKey(nullptr);

    root->SetString(nullptr, "kept");
    root->Clear();
    EXPECT_EQ(root->GetFirstSubKey(), nullptr);
    EXPECT_EQ(root->GetDataType(), KeyValues::TYPE_NONE);
    EXPECT_STREQ(root->GetName(), "root");
    root->SetString(nullptr, nullptr);
}

// deleteThis on a node still linked clears the link to it: the parent and the previous peer stay sound.
TEST(KeyValues, DeleteThisOfLinkedNodes) {
    Tree root = NewTree();
    for (const char* name : {"a", "b", "c"}) root->SetInt(name, 1);
    root->FindKey("a")->deleteThis();  // the first child: every child goes
    EXPECT_EQ(root->GetFirstSubKey(), nullptr);
    for (const char* name : {"a", "b", "c"}) root->SetInt(name, 1);
    root->FindKey("b")->deleteThis();  // b and c go, a stays
    EXPECT_EQ(ChildNames(root.get()), std::vector<std::string>{"a"});
    root->SetInt("d", 4);
    EXPECT_EQ(ChildNames(root.get()), (std::vector<std::string>{"a", "d"}));

    // A top-level peer chain: deleting a later root keeps the earlier ones.
    KeyValues* first = new KeyValues("first");
    KeyValues* second = new KeyValues("second");
    first->SetNextKey(second);
    second->SetNextKey(new KeyValues("third"));
    second->deleteThis();
    EXPECT_EQ(first->GetNextKey(), nullptr);
    // A peer loop back to the first node ends the walk there.
    KeyValues* loop = new KeyValues("loop");
    first->SetNextKey(loop);
    loop->SetNextKey(first);
    first->deleteThis();
}

// Very wide and very deep trees are copied and destroyed without recursion exhausting the stack.
TEST(KeyValues, WideAndDeepTrees) {
    Tree wide = NewTree();
    KeyValues* last = nullptr;
    for (int i = 0; i < 100000; ++i) {
        KeyValues* k = new KeyValues("k");
        if (last) {
            last->SetNextKey(k);
        } else {
            wide->FindKey("list", true)->SetNextKey(k);
        }
        last = k;
    }
    Tree copy = NewTree();
    *copy = *wide;
    int count = 0;
    for (KeyValues* k = copy->FindKey("list"); k; k = k->GetNextKey()) ++count;
    EXPECT_EQ(count, 100001);

    // A chain of 50,000 nested sections made through a path of 50,000 segments.
    std::string path;
    for (int i = 0; i < 50000; ++i) path += "d/";
    path += "leaf";
    Tree deep = NewTree();
    deep->SetInt(path.c_str(), 3);
    EXPECT_EQ(deep->GetInt(path.c_str()), 3);
}

TEST(KeyValues, MakeCopyAndAssignment) {
    Tree root = NewTree();
    KeyValues* node = root->FindKey("node", true);
    node->SetInt("i", 5);
    node->SetFloat("f", 2.5f);
    node->FindKey("sub/deep", true)->SetString(nullptr, "v");
    root->SetString("after", "peer");  // node's following peer
    node->UsesEscapeSequences(true);
    Tree chainTarget = NewTree();
    node->ChainKeyValue(chainTarget.get());
    chainTarget->SetInt("chained", 1);

    // MakeCopy: the node and its children, not the peer; numbers without a text; no chain.
    Tree copy(node->MakeCopy());
    EXPECT_STREQ(copy->GetName(), "node");
    EXPECT_EQ(copy->GetNextKey(), nullptr);
    EXPECT_EQ(ChildNames(copy.get()), (std::vector<std::string>{"i", "f", "sub"}));
    EXPECT_EQ(copy->GetDataType("i"), KeyValues::TYPE_INT);
    EXPECT_STREQ(copy->GetString("sub/deep"), "v");
    EXPECT_EQ(copy->FindKey("chained"), nullptr);

    // operator=: the following peers too, and numbers get their text.
    Tree assigned = NewTree("other");
    assigned->SetInt("old", 1);
    *assigned = *node;
    EXPECT_STREQ(assigned->GetName(), "node");
    ASSERT_NE(assigned->GetNextKey(), nullptr);
    EXPECT_STREQ(assigned->GetNextKey()->GetName(), "after");
    EXPECT_STREQ(assigned->GetNextKey()->GetString(), "peer");
    EXPECT_EQ(assigned->FindKey("old"), nullptr);
    EXPECT_EQ(assigned->GetDataType("i"), KeyValues::TYPE_INT);
    EXPECT_FLOAT_EQ(assigned->GetFloat("f"), 2.5f);
    EXPECT_EQ(assigned->FindKey("chained"), nullptr);

    // The copy is independent of its source.
    node->SetInt("i", 6);
    EXPECT_EQ(assigned->GetInt("i"), 5);

    // Assigning a node to itself, or a node of its own subtree, is sound.
    *assigned = *assigned;
    EXPECT_EQ(assigned->GetInt("i"), 5);
    EXPECT_STREQ(assigned->GetNextKey()->GetName(), "after");
    *assigned = *assigned->FindKey("sub");
    EXPECT_STREQ(assigned->GetName(), "sub");
    EXPECT_STREQ(assigned->GetString("deep"), "v");
    EXPECT_EQ(assigned->GetNextKey(), nullptr);
}

TEST(KeyValues, SystemPoolAndNames) {
    IKeyValuesSystem* system = KeyValuesSystem();
    EXPECT_EQ(system, KeyValuesSystem());
    // Blocks of the node size; a larger request is refused.
    void* block = system->AllocNode(static_cast<int>(sizeof(KeyValues)));
    ASSERT_NE(block, nullptr);
    system->FreeNode(block);
    EXPECT_EQ(system->AllocNode(static_cast<int>(sizeof(KeyValues)) + 64), nullptr);
    system->SetNodeSize(8);  // smaller: no change
    system->FreeNode(nullptr);

    const int symbol = system->GetKeySymbol("Mixed_Case_Name");
    EXPECT_EQ(system->GetKeySymbol("MIXED_CASE_NAME"), symbol);
    EXPECT_EQ(system->FindKeySymbol("mixed_case_name"), symbol);
    EXPECT_STREQ(system->GetKeyString(symbol), "Mixed_Case_Name");
    EXPECT_STREQ(system->GetKeyString(-1), "");
    EXPECT_EQ(system->GetKeySymbol(nullptr), -1);

    // Nodes come from the pool: a freed node's block is handed out again.
    KeyValues* kv = new KeyValues("x");
    void* address = kv;
    kv->deleteThis();
    KeyValues* again = new KeyValues("y");
    EXPECT_EQ(static_cast<void*>(again), address);
    again->deleteThis();
}

// Names of 1 to 17 bytes that differ in a single byte are different keys, and each spelling of one name is the same
// key, however often (and in whatever order) the reader and the look-ups meet them: the thread's tables of names met
// before tell every byte apart.
TEST(KeyValues, NamesThatDifferInOneByteStayApart) {
    std::vector<std::string> names;
    for (size_t length = 1; length <= 17; ++length) {
        const std::string base(length, 'q');
        names.push_back(base);
        for (size_t at = 0; at < length; ++at) {
            std::string variant = base;
            variant[at] = '7';
            names.push_back(variant);
        }
    }
    std::string text = "root {\n";
    for (size_t i = 0; i < names.size(); ++i) text += "\"" + names[i] + "\" " + std::to_string(i) + "\n";
    text += "}\n";
    for (int round = 0; round < 3; ++round) {
        Tree kv = NewTree();
        kv->LoadFromBuffer("names", text.c_str());
        size_t i = 0;
        for (KeyValues* k = kv->GetFirstSubKey(); k; k = k->GetNextKey(), ++i) {
            ASSERT_LT(i, names.size());
            EXPECT_STREQ(k->GetName(), names[i].c_str());
            EXPECT_EQ(k->GetInt(), int(i));
        }
        EXPECT_EQ(i, names.size());
        for (size_t n = names.size(); n-- > 0;) {
            EXPECT_EQ(kv->GetInt(names[n].c_str(), -1), int(n)) << names[n];
            std::string upper = names[n];
            for (char& c : upper) c = c == 'q' ? 'Q' : c;
            EXPECT_EQ(kv->GetInt(upper.c_str(), -1), int(n)) << upper;
        }
    }
}

// A look-up far down a section is remembered; every way of adding, removing, renaming or reordering children after it
// (and handing the tree to another thread, or freeing it for a new one) still gives the walk's answer: the first
// child of that name, whatever its case.
TEST(KeyValues, RememberedLookupsFollowEveryChange) {
    auto makeSection = [] {
        Tree kv = NewTree("section");
        for (int i = 0; i < 20; ++i) kv->SetInt(("k" + std::to_string(i)).c_str(), i);
        return kv;
    };
    auto child = [](KeyValues* kv, int index) {
        KeyValues* k = kv->GetFirstSubKey();
        while (index-- > 0) k = k->GetNextKey();
        return k;
    };
    auto fresh = [](const char* name, int value) {
        KeyValues* k = new KeyValues(name);
        k->SetInt(nullptr, value);
        return k;
    };
    auto append = [](KeyValues* kv, KeyValues* node) {
        KeyValues* last = kv->GetFirstSubKey();
        while (last->GetNextKey()) last = last->GetNextKey();
        last->SetNextKey(node);
    };
    struct Case {
        const char* what;
        std::function<void(KeyValues*)> change;
        int expected;  // GetInt("k15", -1) afterwards
    };
    const std::vector<Case> cases = {
        {"a value changed", [](KeyValues* kv) { kv->SetInt("k15", 99); }, 99},
        {"a same-named child put before it",
         [&](KeyValues* kv) {
             KeyValues* extra = fresh("K15", 100);
             extra->SetNextKey(child(kv, 4));
             child(kv, 3)->SetNextKey(extra);
         },
         100},
        {"a same-named child appended", [&](KeyValues* kv) { append(kv, fresh("k15", 101)); }, 15},
        {"a same-named section loaded after it",
         [](KeyValues* kv) { kv->LoadFromBuffer("x", "section { k15 102 }"); }, 15},
        {"it taken out", [](KeyValues* kv) { kv->RemoveSubKey(kv->FindKey("k15")); }, -1},
        {"it taken out, a later one left",
         [&](KeyValues* kv) {
             append(kv, fresh("k15", 103));
             kv->RemoveSubKey(kv->FindKey("k15"));
         },
         103},
        {"it destroyed", [](KeyValues* kv) { kv->FindKey("k15")->deleteThis(); }, -1},
        {"an earlier child destroyed with the rest", [&](KeyValues* kv) { child(kv, 10)->deleteThis(); }, -1},
        {"the section cleared", [](KeyValues* kv) { kv->Clear(); }, -1},
        {"it renamed", [](KeyValues* kv) { kv->FindKey("k15")->SetName("other"); }, -1},
        {"an earlier child renamed to its name", [&](KeyValues* kv) { child(kv, 2)->SetName("K15"); }, 2},
        {"the order changed",
         [&](KeyValues* kv) {
             // k15 moved to the end, and another k15 put second.
             KeyValues* it = kv->FindKey("k15");
             kv->RemoveSubKey(it);
             append(kv, it);
             KeyValues* again = fresh("k15", 104);
             again->SetNextKey(child(kv, 1));
             child(kv, 0)->SetNextKey(again);
         },
         104},
        {"the section assigned from another",
         [](KeyValues* kv) {
             Tree other = NewTree("other");
             for (int i = 19; i >= 0; --i) other->SetInt(("k" + std::to_string(i)).c_str(), 200 + i);
             *kv = *other;
         },
         215},
        {"renamed on another thread", [](KeyValues* kv) {
             std::thread([kv] { kv->FindKey("k15")->SetName("gone"); }).join();
         },
         -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Tree kv = makeSection();
        EXPECT_EQ(kv->GetInt("k15", -1), 15);
        EXPECT_EQ(kv->GetInt("K15", -1), 15);  // remembered by now
        c.change(kv.get());
        EXPECT_EQ(kv->GetInt("k15", -1), c.expected);
        EXPECT_EQ(kv->GetInt("k15", -1), c.expected);
        // The walk's own answer.
        KeyValues* first = nullptr;
        for (KeyValues* k = kv->GetFirstSubKey(); k && !first; k = k->GetNextKey()) {
            if (std::strcmp(k->GetName(), "k15") == 0 || std::strcmp(k->GetName(), "K15") == 0) first = k;
        }
        EXPECT_EQ(kv->FindKey("k15"), first);
    }

    // A tree freed and a new one made in its blocks, with other children.
    for (int round = 0; round < 3; ++round) {
        Tree kv = makeSection();
        EXPECT_EQ(kv->GetInt("k15", -1), 15);
        EXPECT_EQ(kv->GetInt("k15", -1), 15);
        kv.reset();
        Tree next = NewTree("section");
        for (int i = 0; i < 20; ++i) next->SetInt(("k" + std::to_string(i == 5 ? 15 : i == 15 ? 5 : i)).c_str(), 300 + i);
        EXPECT_EQ(next->GetInt("k15", -1), 305);
    }
}

// Threads looking keys up and changing their own trees at once: each sees its own tree's answers.
TEST(KeyValues, RememberedLookupsOnManyThreads) {
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([t, &wrong] {
            Tree kv = NewTree("section");
            for (int i = 0; i < 30; ++i) kv->SetInt(("k" + std::to_string(i)).c_str(), i);
            for (int round = 0; round < 2000; ++round) {
                const int which = 10 + (round + t) % 20;
                const std::string name = "k" + std::to_string(which);
                if (kv->GetInt(name.c_str(), -1) != which) ++wrong;
                // Rename it away and back: between the two the name is missing.
                KeyValues* k = kv->FindKey(name.c_str());
                k->SetName("away");
                if (kv->GetInt(name.c_str(), -1) != -1) ++wrong;
                k->SetName(name.c_str());
                if (kv->GetInt(name.c_str(), -1) != which) ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
