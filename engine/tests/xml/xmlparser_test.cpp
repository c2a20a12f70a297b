#include "engine/xmlparser.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "engine/smallblock.h"
#include "engine/xmltree.h"
#include "xml_dump.h"

namespace {

// The one-line text of a handle's element.
std::string Plain(IXMLParser& parser) {
    char16_t* text = XMLCreateString(parser.GetElement(), false, nullptr);
    std::string out = U8(text);
    SmallBlockFree(text);
    return out;
}

TEST(XMLParser, ClassRecord) {
    IXMLParser parser;
    EXPECT_STREQ(parser.GetClass()->m_pName, "IXMLParser");
    EXPECT_TRUE(parser.IsKindOf(&IBaseObj::classIBaseObj));
    EXPECT_FALSE(parser.IsValid());
    EXPECT_EQ(parser.IsExternBuild(), 0);
}

TEST(XMLParser, NavigationNamesAndTexts) {
    IXMLParser doc;
    ASSERT_TRUE(doc.LoadFromBuffer(u"<a b='1'><c/>x<Server><Port>7</Port></Server></a>"));
    EXPECT_EQ(doc.GetName(), nullptr);
    EXPECT_EQ(doc.GetChildCount(), 1);
    IXMLParser a(doc.GetChild(0));
    EXPECT_EQ(a.IsExternBuild(), 1);
    EXPECT_EQ(U8(a.GetName()), "a");
    EXPECT_EQ(a.GetChildCount(), 2);
    EXPECT_EQ(a[1], a.GetChild(u"Serv"));
    EXPECT_EQ(a.GetChild(2), nullptr);
    EXPECT_EQ(a.GetChild(-1), nullptr);
    EXPECT_EQ(U8(a.GetText()), "x");
    char16_t value[8];
    EXPECT_TRUE(a.GetAttribute(u"b", value, 7));
    EXPECT_EQ(U8(value), "'1'");  // single quotes stay

    IXMLParser port(doc[u"a/Server/Port"]);
    ASSERT_TRUE(port.IsValid());
    EXPECT_EQ(U8(port.GetText()), "7");
    port.SetText(u"8080");
    port.SetName(u"PortNumber");
    IXMLParser c(a.GetChild(0));
    EXPECT_EQ(c.GetText(), nullptr);
    c.SetText(u"new");
    EXPECT_EQ(Plain(a), "<a b='1'><c>new</c>x<Server><PortNumber>8080</PortNumber></Server></a>");

    // Destroy clears in place: the element stays, nameless, and writes nothing.
    a.Destroy(u"Server");
    EXPECT_EQ(a.GetChildCount(), 2);
    EXPECT_EQ(Plain(a), "<a b='1'><c>new</c>x</a>");
    a.Destroy(u"Nothing");
    c.Destroy();
    EXPECT_EQ(Plain(doc), "<a b='1'>x</a>");

    // A handle without an element answers neutrally.
    IXMLParser empty;
    EXPECT_EQ(empty.GetChild(0), nullptr);
    EXPECT_EQ(empty.GetChild(u"a"), nullptr);
    EXPECT_EQ(empty.GetChildCount(), 0);
    EXPECT_EQ(empty.GetName(), nullptr);
    empty.Destroy();
    char16_t* text = reinterpret_cast<char16_t*>(1);
    int length = -1;
    EXPECT_FALSE(empty.GetXMLString(text, length));
    EXPECT_EQ(text, nullptr);
}

TEST(XMLParser, BuildAndGetXMLString) {
    IXMLParser root(nullptr, u"Settings");
    EXPECT_EQ(root.IsExternBuild(), 0);
    IXMLParser first(&root, u"Server");
    IXMLParser second;
    EXPECT_EQ(second.Build(&root, u"Server"), 1);  // a second child of the same name
    EXPECT_EQ(root.GetChildCount(), 2);
    EXPECT_EQ(first.IsExternBuild(), 1);
    IXMLParser self(&root, nullptr);
    EXPECT_EQ(self.GetElement(), root.GetElement());
    EXPECT_TRUE(first.SetAttribute(u"Host", u"127.0.0.1"));
    second.SetText(u"backup");

    char16_t* text = nullptr;
    int length = 0;
    ASSERT_TRUE(root.GetXMLString(text, length));
    const std::string expected =
        "<Settings>\r\n <Server Host=\"127.0.0.1\"/>\r\n <Server>\r\n  backup\r\n </Server>\r\n"
        "</Settings>\r\n";
    EXPECT_EQ(U8(text), expected);
    EXPECT_EQ(length, int(expected.size()));
    root.ReleaseXMLString(text);
    EXPECT_EQ(text, nullptr);

    // Without a parent element: a nameless element of its own.
    IXMLParser orphan(nullptr, nullptr);
    EXPECT_TRUE(orphan.IsValid());
    EXPECT_EQ(orphan.GetName(), nullptr);
    IXMLParser view;
    EXPECT_EQ(view.Build(root.GetElement()), 1);
    EXPECT_EQ(view.IsExternBuild(), 1);
}

TEST(XMLParser, AddsFailCleanlyAtTheEntryLimit) {
    IXMLParser root(nullptr, u"r");
    for (int i = 0; i < kXMLMaxEntries; ++i) ASSERT_NE(XMLAddText(root.GetElement(), XMLCopyText(u"t", 0), 1), nullptr);
    IXMLParser child;
    EXPECT_EQ(child.Build(&root, u"c"), 0);
    EXPECT_FALSE(child.IsValid());
    EXPECT_FALSE(root.SetAttribute(u"x", 5));
}

TEST(XMLParser, CopiesAreViewsAndMovesHandOver) {
    IXMLParser* owner = new IXMLParser;
    ASSERT_TRUE(owner->LoadFromBuffer(u"<a><b/></a>"));
    IXMLParser copy(*owner);
    EXPECT_EQ(copy.IsExternBuild(), 1);
    IXMLParser assigned;
    assigned = *owner;
    EXPECT_EQ(assigned.IsExternBuild(), 1);
    copy.Release();  // forgets only
    IXMLParser moved(std::move(*owner));
    EXPECT_EQ(owner->GetElement(), nullptr);
    delete owner;  // the sanitizer build sees a double free or a leak here if ownership is wrong
    EXPECT_EQ(moved.IsExternBuild(), 0);
    EXPECT_EQ(moved.GetChildCount(), 1);

    // Assigning over an owning handle frees its tree, unless the new element lies inside it.
    IXMLParser other;
    ASSERT_TRUE(other.LoadFromBuffer(u"<x/>"));
    IXMLParser inner(moved.GetChild(u"a/b"));
    moved = inner;  // the tree is kept: inner's element lives in it (it leaks, as it would have before)
    EXPECT_EQ(moved.IsExternBuild(), 1);
    XMLDeleteElement(inner.GetElement()->m_pParent->m_pParent);
    IXMLParser target;
    ASSERT_TRUE(target.LoadFromBuffer(u"<y/>"));
    target = std::move(other);
    EXPECT_EQ(target.IsExternBuild(), 0);
    EXPECT_EQ(Plain(target), "<x/>");
}

TEST(XMLParser, LoadFromBufferReplacesAnOwnedTree) {
    IXMLParser doc;
    ASSERT_TRUE(doc.LoadFromBuffer(u"<a/>"));
    ASSERT_TRUE(doc.LoadFromBuffer(u"<b/>"));  // the first tree is freed (no leak under the sanitizer)
    EXPECT_EQ(Plain(doc), "<b/>");
    EXPECT_FALSE(doc.LoadFromBuffer(u"</b>"));
    EXPECT_FALSE(doc.IsValid());
    // A view that loads becomes the owner of the new tree and leaves the viewed one alone.
    IXMLParser view(XMLParseText(u"<v/>", nullptr));
    TovXMLElement* viewed = view.GetElement();
    ASSERT_TRUE(view.LoadFromBuffer(u"<w/>"));
    EXPECT_EQ(view.IsExternBuild(), 0);
    XMLDeleteElement(viewed);
}

TEST(XMLParser, TextAttributes) {
    IXMLParser doc;
    ASSERT_TRUE(doc.LoadFromBuffer(u"<a Name=\"abc\" q='x' bare v=\"\"/>"));
    IXMLParser a(doc.GetChild(0));
    char16_t buffer[16];
    struct Case {
        const char16_t* name;
        int len;
        bool result;
        const char* text;
    };
    const Case cases[] = {
        {u"Na", 15, true, "abc"},                           // a prefix finds Name; one pair of double quotes goes
        {u"name", 5, true, "abc"},                          // the stored value "abc" has 5 characters
        {u"name", 4, false, ""},                            // too long for the buffer
        {u"q", 3, true, "'x'"},    {u"bare", 3, true, ""},  // written without "="
        {u"v", 2, true, ""},       {u"missing", 15, false, ""},
    };
    for (const Case& c : cases) {
        buffer[0] = u'#';
        EXPECT_EQ(a.GetAttribute(c.name, buffer, c.len), c.result) << U8(c.name);
        EXPECT_EQ(U8(buffer), c.text) << U8(c.name);
    }
    // The bound holds exactly: len + 1 characters are written at most.
    char16_t guarded[6];
    guarded[4] = u'#';
    guarded[5] = u'!';
    EXPECT_TRUE(a.GetAttribute(u"Name", guarded, 4) == false);
    EXPECT_TRUE(a.GetAttribute(u"Name", guarded, 5));
    EXPECT_EQ(guarded[5], u'!');

    // The code-page form: len bytes, terminator included.
    char narrow[5];
    narrow[4] = '!';
    EXPECT_TRUE(a.GetAttribute(u"Name", narrow, 4));
    EXPECT_STREQ(narrow, "abc");
    EXPECT_FALSE(a.GetAttribute(u"missing", narrow, 4));
    EXPECT_STREQ(narrow, "");

    // Writing: an existing attribute gets one more pair of quotes, a new one only what it lacks.
    EXPECT_TRUE(a.SetAttribute(u"Name", u"\"quoted\""));
    EXPECT_TRUE(a.GetAttribute(u"Name", buffer, 15));
    EXPECT_EQ(U8(buffer), "\"quoted\"");
    struct NewCase {
        const char16_t* value;
        const char* stored;
    };
    const NewCase added[] = {{u"plain", "\"plain\""}, {u"\"front", "\"front\""},
                             {u"back\"", "\"back\""}, {u"\"both\"", "\"both\""},
                             {u"", "\"\""},           {u"\"", "\"\""}};
    int k = 0;
    for (const NewCase& c : added) {
        const std::u16string name = u"n" + std::u16string(1, char16_t(u'A' + k++));
        EXPECT_TRUE(a.SetAttribute(name.c_str(), c.value));
        EXPECT_EQ(U8(XMLFindAttribute(a.GetElement(), name.c_str())->m_pValue), c.stored) << c.stored;
    }
    // GBK text through the code-page forms: 中文 is D6 D0 CE C4.
    EXPECT_TRUE(a.SetAttribute(u"gbk", "\xD6\xD0\xCE\xC4"));
    EXPECT_EQ(U8(XMLFindAttribute(a.GetElement(), u"gbk")->m_pValue), "\"中文\"");
    char gbk[5];
    EXPECT_TRUE(a.GetAttribute(u"gbk", gbk, 5));
    EXPECT_STREQ(gbk, "\xD6\xD0\xCE\xC4");
    EXPECT_FALSE(a.GetAttribute(u"gbk", gbk, 4));  // 4 bytes do not hold the text and its terminator
}

TEST(XMLParser, TypedAttributesRoundTrip) {
    IXMLParser doc(nullptr, u"t");
    EXPECT_TRUE(doc.SetAttribute(u"x", 5));
    EXPECT_EQ(U8(XMLFindAttribute(doc.GetElement(), u"x")->m_pValue), "\"5\"");
    char16_t text[8];
    EXPECT_TRUE(doc.GetAttribute(u"x", text, 7));
    EXPECT_EQ(U8(text), "5");
    int i = 0;
    EXPECT_TRUE(doc.GetAttribute(u"x", i));
    EXPECT_EQ(i, 5);

    // Each type's extremes come back exactly; floats print six decimals.
    IXMLParser e(&doc, u"e");
    auto roundTrip = [&](const char16_t* name, auto value) {
        EXPECT_TRUE(e.SetAttribute(name, value)) << U8(name);
        decltype(value) back{};
        EXPECT_TRUE(e.GetAttribute(name, back)) << U8(name);
        EXPECT_EQ(back, value) << U8(name);
    };
    roundTrip(u"u8", (unsigned char)255);
    roundTrip(u"s16", (short)-32768);
    roundTrip(u"u16", (unsigned short)65535);
    roundTrip(u"i32", std::numeric_limits<int>::min());
    roundTrip(u"u32", std::numeric_limits<unsigned int>::max());
    roundTrip(u"l32", long(-2147483647 - 1));
    roundTrip(u"u64", std::numeric_limits<uint64_t>::max());
    roundTrip(u"u64b", uint64_t(1) << 63);
    roundTrip(u"f", 1.5f);
    roundTrip(u"fmax", FLT_MAX);
    roundTrip(u"fmin", -FLT_MAX);
    EXPECT_TRUE(e.SetAttribute(u"fq", 0.1f));
    EXPECT_EQ(U8(XMLFindAttribute(e.GetElement(), u"fq")->m_pValue), "\"0.100000\"");
    EXPECT_EQ(U8(XMLFindAttribute(e.GetElement(), u"u64")->m_pValue), "\"-1\"");  // printed as signed
    EXPECT_EQ(U8(XMLFindAttribute(e.GetElement(), u"fmax")->m_pValue),
              "\"340282346638528859811704183484516925440.000000\"");
    // long holds 32 bits: a wider value is refused, not cut.
    EXPECT_FALSE(e.SetAttribute(u"wide", long(1) << 40));
    EXPECT_EQ(XMLFindAttribute(e.GetElement(), u"wide"), nullptr);
}

TEST(XMLParser, TypedReadsOfStoredTexts) {
    IXMLParser doc;
    ASSERT_TRUE(doc.LoadFromBuffer(
        u"<a big=\"4294967301\" neg=\"-1\" sp=\" +7\" bad=\"x\" sq='5' bare hex=\"0x10\" inf=\"inf\" "
        u"exp=\"1.5e3\" dot=\".5\" huge=\"1e39\" tail=\"12abc\" nq=9/>"));
    IXMLParser a(doc.GetChild(0));
    int i = -100;
    EXPECT_TRUE(a.GetAttribute(u"big", i));
    EXPECT_EQ(i, 5);  // wraps at 32 bits
    unsigned char u8 = 0;
    EXPECT_TRUE(a.GetAttribute(u"neg", u8));
    EXPECT_EQ(u8, 255);  // the low 8 bits
    short s = 0;
    EXPECT_TRUE(a.GetAttribute(u"big", s));
    EXPECT_EQ(s, 5);
    unsigned int u32 = 0;
    EXPECT_TRUE(a.GetAttribute(u"neg", u32));
    EXPECT_EQ(u32, 0xFFFFFFFFu);
    EXPECT_TRUE(a.GetAttribute(u"sp", i));
    EXPECT_EQ(i, 7);
    EXPECT_TRUE(a.GetAttribute(u"tail", i));
    EXPECT_EQ(i, 12);
    long l = 0;
    EXPECT_TRUE(a.GetAttribute(u"big", l));
    EXPECT_EQ(l, 5);
    // Texts that are no number in double quotes: true, value unchanged.
    for (const char16_t* name : {u"bad", u"sq", u"bare", u"inf", u"nq"}) {
        i = 42;
        EXPECT_TRUE(a.GetAttribute(name, i)) << U8(name);
        EXPECT_EQ(i, 42) << U8(name);
    }
    EXPECT_FALSE(a.GetAttribute(u"missing", i));
    float f = 2.0f;
    EXPECT_TRUE(a.GetAttribute(u"inf", f));
    EXPECT_EQ(f, 2.0f);
    EXPECT_TRUE(a.GetAttribute(u"hex", f));
    EXPECT_EQ(f, 0.0f);  // "0x10" reads as the decimal 0, as a decimal scan stops at 'x'
    EXPECT_TRUE(a.GetAttribute(u"exp", f));
    EXPECT_EQ(f, 1500.0f);
    EXPECT_TRUE(a.GetAttribute(u"dot", f));
    EXPECT_EQ(f, 0.5f);
    EXPECT_TRUE(a.GetAttribute(u"huge", f));
    EXPECT_EQ(f, std::numeric_limits<float>::infinity());
    uint64_t u64 = 0;
    EXPECT_TRUE(a.GetAttribute(u"neg", u64));
    EXPECT_EQ(u64, std::numeric_limits<uint64_t>::max());
}

}  // namespace
