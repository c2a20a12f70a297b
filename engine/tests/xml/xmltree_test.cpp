#include "engine/xmltree.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/smallblock.h"
#include "engine/xmlparser.h"
#include "fuzz/xml_fuzz_shared.h"
#include "xml_dump.h"

namespace {

struct ParseCase {
    const char* text;
    const char* dump;  // the tree, or "error <code> at <line>:<column>"
};

TEST(XMLParse, Cases) {
    const ParseCase cases[] = {
        // Attributes keep their quotes; a name without "=" has no value.
        {"<a x='1' y>t</a>", "#{a{@x='1' @y \"t\"}}"},
        {"<a x=\"1\" y=2 z=3/>", "#{a{@x=\"1\" @y=2 @z=3}}"},
        {"<b/>", "#{b{}}"},
        {"<b></b>", "#{b{}}"},
        // An end tag closes every element inside the one it names.
        {"<a><b></a>", "#{a{b{}}}"},
        {"<a><b><c></a><d/>", "#{a{b{c{}}} d{}}"},
        // Names match by prefix over the open element's name, ASCII case ignored.
        {"<ab></abc>", "#{ab{}}"},
        {"<a></ab>", "#{a{}}"},
        {"<Item></ITEM>", "#{Item{}}"},
        {"<ab></a>", "error 6 at 1:5"},
        // Content texts keep inner blanks, quotes and equals signs; leading and trailing blanks are cut.
        {"<a> p = 'q' </a>", "#{a{\"p = 'q'\"}}"},
        {"<a>one<b/> two </a>", "#{a{\"one\" b{} \"two\"}}"},
        {"<a>x & y</a>", "#{a{\"x & y\"}}"},
        {"hello <a/>", "#{\"hello\" a{}}"},
        // A lone quote in content is text; a paired one runs across markup as it always did.
        {"<a>don't</a>", "#{a{\"don't\"}}"},
        {"<a>'tis</a><b/>", "#{a{\"'tis\"} b{}}"},
        {"<a>'x</a>'</a>", "#{a{\"'x</a>'\"}}"},
        // Clear sections: openers without regard to case, closers with case; contents verbatim.
        {"<a><![CDATA[ <x> & ]]></a>", "#{a{!<![CDATA[| <x> & |]]>}}"},
        {"<!DOCTYPE html><html/>", "#{!<!DOCTYPE| html|> html{}}"},
        {"<a><!-- c --><pre>1<2</PRE></a>", "#{a{!<!--| c |--> !<PRE>|1<2|</PRE>}}"},
        {"<Script>if(a<b)x();</Script>", "#{!<Script>|if(a<b)x();|</Script>}"},
        {"<a><pre>x</pre></a>", "error 6 at 1:4"},
        {"<a><!-- never", "error 6 at 1:4"},
        // Declarations take what follows as their content.
        {"<?xml version='1.0'?><r/>", "#{xml?{@version='1.0' r{}}}"},
        {"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n<r/>", "#{xml?{@version=\"1.0\" @encoding=\"UTF-16\" r{}}}"},
        {"<?xml v=1.0?><r/>", "#{xml?{@v=1.0 r{}}}"},
        // A declaration inside one of its name is an ordinary element, so its '?' stays a name.
        {"<?xml a='1'?><?xml b='2'?>", "#{xml?{@a='1' xml{@b='2' @?}}}"},
        // The end of the text closes everything without an error; what was read is kept.
        {"", "#{}"},
        {" \r\n\t", "#{}"},
        {"<a><b>text", "#{a{b{\"text\"}}}"},
        {"<a x='1'", "#{a{@x='1'}}"},
        {"<a x", "#{a{@x}}"},
        // Errors, with the line and column of the token where they were found.
        {"</a>", "error 6 at 1:1"},
        {"<a></b>", "error 6 at 1:4"},
        {"<a x='1>", "error 5 at 1:6"},
        {"<a x=>", "error 7 at 1:6"},
        {"<a =1>", "error 7 at 1:4"},
        {"<a x==1>", "error 7 at 1:6"},
        {"<a <b>", "error 7 at 1:4"},
        {"<>", "error 3 at 1:2"},
        {"<'a'>", "error 3 at 1:2"},
        {"</>", "error 4 at 1:3"},
        {"<a></a b>", "error 4 at 1:8"},
        {"<a>x>y</a>", "error 7 at 1:5"},
        {"<a>x/>", "error 7 at 1:5"},
        {"<a>\nxy>", "error 7 at 2:3"},
        {"<r>\r\n <a>\r\n  <b x='1>", "error 5 at 3:8"},
    };
    for (const ParseCase& c : cases) {
        EXPECT_EQ(ParseDump(c.text), c.dump) << c.text;
    }
}

TEST(XMLParse, NullTextAndResultRecord) {
    TovXMLResults results{-1, -1, -1};
    EXPECT_EQ(XMLParseText(nullptr, &results), nullptr);
    EXPECT_EQ(results.m_nError, XML_ERROR_NO_XML);
    // The result record is optional, also on an error.
    EXPECT_EQ(XMLParseText(u"</a>", nullptr), nullptr);
    TovXMLElement* root = XMLParseText(u"<a/>", nullptr);
    ASSERT_NE(root, nullptr);
    XMLDeleteElement(root);
}

std::string Nested(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += "<e>";
    return text;
}

TEST(XMLParse, NestingLimit) {
    // 256 levels below the root parse; one more is error 8 where the tag opens; far deeper is no crash.
    EXPECT_EQ(ParseDump(Nested(kXMLMaxDepth)).rfind("#{e{", 0), 0u);
    EXPECT_EQ(ParseDump(Nested(kXMLMaxDepth + 1)), "error 8 at 1:" + std::to_string(3 * kXMLMaxDepth + 1));
    EXPECT_EQ(ParseDump(Nested(1000000)).rfind("error 8 at", 0), 0u);
}

std::string Children(int count) {
    std::string text = "<r>";
    for (int i = 0; i < count; ++i) text += "<c/>";
    return text + "</r>";
}

TEST(XMLParse, EntryLimit) {
    std::u16string text = U16(Children(kXMLMaxEntries));
    TovXMLElement* root = XMLParseText(text.c_str(), nullptr);
    ASSERT_NE(root, nullptr);
    int index = 0;
    TovXMLElement* r = XMLNextChildElement(root, &index);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->m_nEntries, kXMLMaxEntries);
    XMLDeleteElement(root);

    // The 65,536th entry of one element refuses the document.
    text = U16(Children(70000));
    TovXMLResults results{};
    EXPECT_EQ(XMLParseText(text.c_str(), &results), nullptr);
    EXPECT_EQ(results.m_nError, XML_ERROR_INVALID_TAG);
    EXPECT_EQ(results.m_nColumn, 4 + 4 * kXMLMaxEntries);
}

TEST(XMLTree, EntryArrayGrowsGeometrically) {
    // Every caller asks for a growth step of 1; the array still grows geometrically, so an element with n children is
    // built with O(log n) reallocations (linear time; bench_xml measures 1,000 to 60,000 children).
    TovXMLElement* root = XMLParseText(u"", nullptr);
    int reallocations = 0;
    for (int i = 0; i < 60000; ++i) {
        const uint16_t before = root->m_nCapacity;
        ASSERT_NE(XMLAddChildElement(root, nullptr, false, 1), nullptr);
        if (root->m_nCapacity != before) ++reallocations;
    }
    EXPECT_LE(reallocations, 20);
    EXPECT_GE(root->m_nCapacity, 60000);
    XMLDeleteElement(root);
}

TEST(XMLParse, ErrorTexts) {
    const char* expected[] = {"No error",
                              "No XML data",
                              "First token not start tag",
                              "Missing start tag name",
                              "Missing end tag name",
                              "Unmatched quote",
                              "Unmatched end tag",
                              "Unexpected token found",
                              "Invalid tag found",
                              "No elements found"};
    for (int i = 0; i < 10; ++i) EXPECT_STREQ(XMLErrorText(i), expected[i]);
    EXPECT_STREQ(XMLErrorText(10), "Unknown");
    EXPECT_STREQ(XMLErrorText(-1), "Unknown");
}

struct WriteCase {
    const char* text;
    const char* formatted;
    const char* plain;
};

TEST(XMLWrite, Cases) {
    const WriteCase cases[] = {
        {"<a x='1' y>t</a>", "<a x='1' y>\r\n t\r\n</a>\r\n", "<a x='1' y>t</a>"},
        {"<b></b>", "<b/>\r\n", "<b/>"},
        {"<b/>", "<b/>\r\n", "<b/>"},
        {"<a><b><c k=v/></b>t</a>", "<a>\r\n <b>\r\n  <c k=v/>\r\n </b>\r\n t\r\n</a>\r\n", "<a><b><c k=v/></b>t</a>"},
        {"<a><!--c--><![CDATA[x]]></a>", "<a>\r\n <!--c-->\r\n <![CDATA[x]]>\r\n</a>\r\n",
         "<a><!--c--><![CDATA[x]]></a>"},
        {"<?xml version='1.0'?><r/>", "<xml version='1.0'>\r\n <r/>\r\n</xml>\r\n", "<xml version='1.0'><r/></xml>"},
        {"<!-- top -->", " <!-- top -->\r\n", "<!-- top -->"},
        {"", "", ""},
    };
    for (const WriteCase& c : cases) {
        EXPECT_EQ(Rewrite(c.text, true), c.formatted) << c.text;
        EXPECT_EQ(Rewrite(c.text, false), c.plain) << c.text;
    }
    EXPECT_EQ(XMLCreateString(nullptr, true, nullptr), nullptr);
}

// A single '/' belongs to a name or value: one that ends a start or end tag keeps its space before the '>', which
// would otherwise make "/>" of them. What is written reads back as the same tree and is written the same again.
TEST(XMLWrite, WhatIsWrittenReadsBackAsTheSameTree) {
    const WriteCase cases[] = {
        {"<r><a/ x>t</r>", "<r>\r\n <a/ x>\r\n  t\r\n </a/ >\r\n</r>\r\n", "<r><a/ x>t</a/ ></r>"},
        {"<r><a/ >t</a/ ></r>", "<r>\r\n <a/ >\r\n  t\r\n </a/ >\r\n</r>\r\n", "<r><a/ >t</a/ ></r>"},
        {"<a x/ >t</a>", "<a x/ >\r\n t\r\n</a>\r\n", "<a x/ >t</a>"},
        {"<a x=y/ >t</a>", "<a x=y/ >\r\n t\r\n</a>\r\n", "<a x=y/ >t</a>"},
        {"<a/ x/ />", "<a/ x//>\r\n", "<a/ x//>"},
        // A name that would make "<" an end tag or a clear section's opener gets a blank after the '<'.
        {"<r>< /b>t</r>", "<r>\r\n < /b>\r\n  t\r\n <//b>\r\n</r>\r\n", "<r>< /b>t<//b></r>"},
        {"<r><PRE >t</PRE></r>", "<r>\r\n < PRE>\r\n  t\r\n </PRE>\r\n</r>\r\n", "<r>< PRE>t</PRE></r>"},
        {"<r>< !--x/></r>", "<r>\r\n < !--x/>\r\n</r>\r\n", "<r>< !--x/></r>"},
    };
    for (const WriteCase& c : cases) {
        const std::string tree = ParseDump(c.text);
        ASSERT_EQ(tree.rfind("error", 0), std::string::npos) << c.text;
        EXPECT_EQ(Rewrite(c.text, true), c.formatted) << c.text;
        EXPECT_EQ(Rewrite(c.text, false), c.plain) << c.text;
        for (bool formatted : {false, true}) {
            const std::string written = Rewrite(c.text, formatted);
            EXPECT_EQ(ParseDump(written), tree) << written;
            EXPECT_EQ(Rewrite(written, formatted), written);
        }
    }
}

TEST(XMLWrite, SkipsEmptyNamesTextsAndRemovedEntries) {
    TovXMLElement* root = XMLParseText(u"<a k='v'><b/>t<c/></a>", nullptr);
    ASSERT_NE(root, nullptr);
    int index = 0;
    TovXMLElement* a = XMLNextChildElement(root, &index);
    // Attributes with an empty name and empty values, an empty text, a cleared child and a moved-out entry.
    XMLAddAttribute(a, XMLCopyText(u"", 0), XMLCopyText(u"'x'", 0), 1);
    XMLAddAttribute(a, XMLCopyText(u"e", 0), XMLCopyText(u"", 0), 1);
    XMLAddText(a, XMLCopyText(u"", 0), 1);
    index = 0;
    XMLClearElement(XMLNextChildElement(a, &index));
    TovXMLElement* sink = XMLAddChildElement(root, nullptr, false, 1);
    ASSERT_TRUE(XMLMoveEntries(sink, a, 3, 1));  // the last child, c
    int length = 0;
    char16_t* text = XMLCreateString(a, false, &length);
    EXPECT_EQ(U8(text), "<a k='v' e>t</a>");
    SmallBlockFree(text);
    text = XMLCreateString(root, false, &length);
    EXPECT_EQ(U8(text), "<a k='v' e>t</a><c/>");
    SmallBlockFree(text);
    XMLDeleteElement(root);
}

TEST(XMLTree, PathsAndAttributesMatchByPrefix) {
    TovXMLElement* root =
        XMLParseText(u"<Config><Server Name='n' Port='1'><Port>7</Port></Server><ServerList/></Config>", nullptr);
    ASSERT_NE(root, nullptr);
    TovXMLElement* server = XMLFindElementByPath(root, u"config/Ser");
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(U8(server->m_pName), "Server");  // the first child whose name the segment begins
    EXPECT_EQ(XMLFindElementByPath(root, u"Config/ServerList"), XMLFindElementByPath(root, u"Config/serverl/"));
    TovXMLElement* list = XMLFindElementByPath(root, u"Config/ServerL/");  // a trailing '/' ends the path
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(U8(list->m_pName), "ServerList");
    for (const char16_t* bad :
         {u"", u"/Config", u"Config//Server", u"Nothing", u"Config/ServerListX", u"Config/Server "}) {
        EXPECT_EQ(XMLFindElementByPath(root, bad), nullptr) << U8(bad);
    }
    EXPECT_EQ(XMLFindElementByPath(nullptr, u"a"), nullptr);
    EXPECT_EQ(XMLFindElementByPath(root, nullptr), nullptr);

    int index = 0;
    TovXMLElement* config = XMLNextChildElement(root, &index);
    index = 0;
    EXPECT_EQ(XMLNextChildElement(config, &index), server);
    EXPECT_EQ(index, 1);
    EXPECT_EQ(XMLNextChildElement(config, &index), list);
    EXPECT_EQ(XMLNextChildElement(config, &index), nullptr);
    EXPECT_EQ(index, 2);

    TovXMLAttribute* name = XMLFindAttribute(server, u"na");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(U8(name->m_pValue), "'n'");
    EXPECT_EQ(XMLFindAttribute(server, u"Names"), nullptr);
    index = 0;
    EXPECT_EQ(XMLNextAttribute(server, &index), name);
    EXPECT_NE(XMLNextAttribute(server, &index), nullptr);
    EXPECT_EQ(XMLNextAttribute(server, &index), nullptr);

    // Find-or-create appends only what is missing.
    TovXMLElement* created = XMLFindOrCreateElementByPath(root, u"Config/Server/Port/Deep/Er");
    ASSERT_NE(created, nullptr);
    EXPECT_EQ(U8(created->m_pName), "Er");
    EXPECT_EQ(XMLFindOrCreateElementByPath(root, u"Config/Server/Port/Deep/Er"), created);
    EXPECT_EQ(XMLFindOrCreateElementByPath(root, u"Config//x"), nullptr);
    EXPECT_EQ(created->m_pParent->m_pParent->m_pParent, server);
    char16_t* text = XMLCreateString(server, false, nullptr);
    EXPECT_EQ(U8(text), "<Server Name='n' Port='1'><Port>7<Deep><Er/></Deep></Port></Server>");
    SmallBlockFree(text);
    XMLDeleteElement(root);
}

TEST(XMLTree, EntryLimitOfTheAddOperations) {
    TovXMLElement* root = XMLParseText(u"", nullptr);
    ASSERT_NE(root, nullptr);
    for (int i = 0; i < kXMLMaxEntries; ++i) {
        ASSERT_NE(XMLAddText(root, XMLCopyText(u"t", 0), 1), nullptr) << i;
    }
    // Every kind of add refuses the 65,536th entry and frees the texts it was given (the sanitizer build sees leaks).
    EXPECT_EQ(XMLAddText(root, XMLCopyText(u"t", 0), 1), nullptr);
    EXPECT_EQ(XMLAddAttribute(root, XMLCopyText(u"n", 0), XMLCopyText(u"v", 0), 1), nullptr);
    EXPECT_EQ(XMLAddChildElement(root, XMLCopyText(u"c", 0), false, 1), nullptr);
    EXPECT_EQ(XMLAddCData(root, XMLCopyText(u"x", 0), 1), nullptr);
    EXPECT_FALSE(XMLEnlargeElement(root, 1));
    EXPECT_EQ(root->m_nEntries, kXMLMaxEntries);
    XMLClearElement(root);
    EXPECT_EQ(root->m_nEntries, 0);
    EXPECT_EQ(root->m_pEntries, nullptr);
    XMLDeleteElement(root);
}

TEST(XMLTree, BuildClearAndMove) {
    TovXMLElement* root = XMLParseText(u"", nullptr);
    TovXMLElement* a = XMLAddChildElement(root, XMLCopyText(u"a", 0), false, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->m_pParent, root);
    XMLAddAttribute(a, XMLCopyText(u"k", 0), nullptr, 1);
    TovXMLElement* b = XMLAddChildElement(a, XMLCopyText(u"bcd", 2), true, 1);
    XMLAddText(a, XMLCopyText(u"text", 0), 1);
    int count = 0;
    const TovXMLClearTag* tags = XMLClearTags(&count);
    ASSERT_EQ(count, 5);
    EXPECT_EQ(U8(tags[3].m_pOpenTag), "<!--");
    XMLAddClearSection(a, XMLCopyText(u"c", 0), &tags[3], 1);
    EXPECT_EQ(Dump(root), "#{a{@k bc?{} \"text\" !<!--|c|-->}}");

    // Moving entries leaves removed entries behind and re-parents elements.
    TovXMLElement* other = XMLAddChildElement(root, XMLCopyText(u"o", 0), false, 1);
    EXPECT_FALSE(XMLMoveEntries(other, a, 2, 3));
    ASSERT_TRUE(XMLMoveEntries(other, a, 1, 2));
    EXPECT_EQ(b->m_pParent, other);
    EXPECT_EQ(Dump(root), "#{a{@k !<!--|c|-->} o{bc?{} \"text\"}}");

    // A cleared element stays in place, nameless and empty, and writes nothing.
    XMLClearElement(a);
    EXPECT_EQ(a->m_pName, nullptr);
    EXPECT_EQ(a->m_pParent, root);
    char16_t* text = XMLCreateString(root, false, nullptr);
    EXPECT_EQ(U8(text), "<o><bc/>text</o>");
    SmallBlockFree(text);
    XMLDeleteElement(root);
    XMLDeleteElement(nullptr);
    XMLClearElement(nullptr);
}

TovXMLElement* FirstChild(TovXMLElement* element) {
    int index = 0;
    return XMLNextChildElement(element, &index);
}

// A parsed tree's records share one block of memory, released with the last of them: entries moved into another tree
// stay valid after their document is deleted, and a parsed element takes further entries. Under the sanitizer build a
// block released too early is a use after free, one never released a leak.
TEST(XMLTree, ParsedRecordsOutliveTheirDocument) {
    TovXMLElement* source = XMLParseText(u"<a x='1'><b k=v>t</b><!--c-->u</a>", nullptr);
    TovXMLElement* sink = XMLParseText(u"<s/>", nullptr);
    ASSERT_NE(source, nullptr);
    ASSERT_NE(sink, nullptr);
    TovXMLElement* a = FirstChild(source);
    TovXMLElement* s = FirstChild(sink);
    ASSERT_TRUE(XMLMoveEntries(s, a, 1, 3));  // b, the comment and the text u
    EXPECT_EQ(Dump(source), "#{a{@x='1'}}");
    XMLAddText(a, XMLCopyText(u"w", 0), 1);
    XMLDeleteElement(source);

    EXPECT_EQ(Dump(sink), "#{s{b{@k=v \"t\"} !<!--|c|--> \"u\"}}");
    TovXMLElement* b = FirstChild(s);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->m_pParent, s);
    for (int i = 0; i < 100; ++i) XMLAddAttribute(b, XMLCopyText(u"n", 0), XMLCopyText(u"1", 0), 1);
    EXPECT_EQ(b->m_nEntries, 102);
    // A subtree deleted on its own: the rest of its document stays.
    TovXMLElement* moved = XMLParseText(u"<m><n/></m>", nullptr);
    TovXMLElement* m = FirstChild(moved);
    XMLMoveEntries(b, moved, 0, 1);
    XMLDeleteElement(moved);
    XMLClearElement(FirstChild(m));
    EXPECT_EQ(Dump(m), "m{#{}}");
    XMLDeleteElement(sink);
}

// Two parsed trees that entries were moved between share the memory of the records that moved: freed at the same time
// on two threads, the last record of each document still releases it exactly once (the sanitizer build reports a
// block released twice or never).
TEST(XMLTree, TreesSharingMovedRecordsAreFreedOnTwoThreads) {
    std::string text = "<r>";
    for (int i = 0; i < 200; ++i) text += "<c k='1'><d>t</d></c>";
    const std::u16string wide = U16(text + "</r>");
    for (int round = 0; round < 50; ++round) {
        TovXMLElement* a = XMLParseText(wide.c_str(), nullptr);
        TovXMLElement* b = XMLParseText(wide.c_str(), nullptr);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        TovXMLElement* ra = FirstChild(a);
        TovXMLElement* rb = FirstChild(b);
        // Each tree ends up holding records of both documents.
        ASSERT_TRUE(XMLMoveEntries(rb, ra, 0, 100));
        ASSERT_TRUE(XMLMoveEntries(ra, rb, 0, 50));
        std::thread other([b] { XMLDeleteElement(b); });
        XMLDeleteElement(a);
        other.join();
    }
}

// A parsed tree's texts may be replaced in place: a value freed and another small block put there (as the launcher's
// settings writer does), a name or text through the document handle, an element cleared. The sanitizer build sees a
// text freed the wrong way or twice.
TEST(XMLTree, ParsedTextsAreReplacedInPlace) {
    IXMLParser doc;
    ASSERT_TRUE(doc.LoadFromBuffer(u"<Graph Width='800' Depth=\"32\"><Mode>full</Mode><!--c--><Old/></Graph>"));
    IXMLParser graph(doc.GetChild(0));
    TovXMLAttribute* width = XMLFindAttribute(graph.GetElement(), u"Width");
    ASSERT_NE(width, nullptr);
    SmallBlockFree(width->m_pValue);
    width->m_pValue = XMLCopyText(u"\"1024\"", 0);
    EXPECT_TRUE(graph.SetAttribute(u"Depth", 16));
    graph.SetName(u"Screen");
    IXMLParser mode(graph.GetChild(u"Mode"));
    mode.SetText(u"window");
    mode.SetName(u"DisplayMode");
    graph.Destroy(u"Old");
    char16_t* text = nullptr;
    int length = 0;
    ASSERT_TRUE(doc.GetXMLString(text, length));
    const char* expected =
        "<Screen Width=\"1024\" Depth=\"16\">\r\n"
        " <DisplayMode>\r\n  window\r\n </DisplayMode>\r\n <!--c-->\r\n</Screen>\r\n";
    EXPECT_EQ(U8(text), expected);
    doc.ReleaseXMLString(text);
}

// Takes many small blocks of the size of a parsed value and writes all of them: the small-block allocator hands out
// the memory of values freed with SmallBlockFree first, so under the sanitizer build a value whose memory went back to
// the heap with its document is a use after free here.
void WriteBlocksOfValueSize(size_t characters) {
    std::vector<void*> blocks;
    for (int i = 0; i < 400; ++i) {
        const size_t bytes = (characters + 1) * sizeof(char16_t);
        blocks.push_back(SmallBlockAlloc(bytes));
        ASSERT_NE(blocks.back(), nullptr);
        std::memset(blocks.back(), 0x5a, bytes);
    }
    for (void* block : blocks) SmallBlockFree(block);
}

// Values of a parsed tree freed with SmallBlockFree the way the launcher's settings writer does (the new value made
// first, so the old one is not handed straight back), replaced through the document handle, given to an attribute
// written without one, and too long for a small-block class; the tree then freed unchanged otherwise (at once) or
// after a change (record by record), and a moved attribute's value given away in the other tree before its own
// document goes. The memory given away stays valid; nothing is freed twice or leaked.
TEST(XMLTree, ParsedValuesReplacedByCallersStayValid) {
    const std::string longValue(600, 'L');
    const std::u16string text = U16("<a v='12345' w=\"x\" n long='" + longValue + "'><b k='7'/></a>");
    for (const bool changed : {false, true}) {
        TovXMLElement* root = XMLParseText(text.c_str(), nullptr);
        ASSERT_NE(root, nullptr);
        TovXMLElement* a = FirstChild(root);
        TovXMLAttribute* v = XMLFindAttribute(a, u"v");
        char16_t* copy = XMLCopyText(u"'67890'", 0);
        SmallBlockFree(v->m_pValue);
        v->m_pValue = copy;
        IXMLParser handle(a);
        EXPECT_TRUE(handle.SetAttribute(u"w", u"y"));
        XMLFindAttribute(a, u"n")->m_pValue = XMLCopyText(u"'m'", 0);
        TovXMLAttribute* longAttribute = XMLFindAttribute(a, u"long");
        SmallBlockFree(longAttribute->m_pValue);
        longAttribute->m_pValue = XMLCopyText(u"'s'", 0);
        if (changed) XMLAddText(a, XMLCopyText(u"t", 0), 1);
        EXPECT_EQ(Dump(root),
                  std::string("#{a{@v='67890' @w=\"y\" @n='m' @long='s' b{@k='7'}") + (changed ? " \"t\"" : "") + "}}");
        XMLDeleteElement(root);
        WriteBlocksOfValueSize(5);
    }

    // Many values of one tree given away.
    TovXMLElement* many =
        XMLParseText(u"<a a='11111' b='22222' c='33333' d='44444' e='55555' f='66666' g='77777'/>", nullptr);
    ASSERT_NE(many, nullptr);
    int index = 0;
    while (TovXMLAttribute* attribute = XMLNextAttribute(FirstChild(many), &index)) {
        char16_t* copy = XMLCopyText(u"'00000'", 0);
        SmallBlockFree(attribute->m_pValue);
        attribute->m_pValue = copy;
    }
    EXPECT_EQ(Dump(many), "#{a{@a='00000' @b='00000' @c='00000' @d='00000' @e='00000' @f='00000' @g='00000'}}");
    XMLDeleteElement(many);
    WriteBlocksOfValueSize(5);

    TovXMLElement* source = XMLParseText(u"<a k='12345'/>", nullptr);
    TovXMLElement* sink = XMLParseText(u"<s/>", nullptr);
    TovXMLElement* a = FirstChild(source);
    ASSERT_TRUE(XMLMoveEntries(FirstChild(sink), a, 0, 1));
    TovXMLAttribute* k = XMLFindAttribute(FirstChild(sink), u"k");
    ASSERT_NE(k, nullptr);
    char16_t* copy = XMLCopyText(u"'abcde'", 0);
    SmallBlockFree(k->m_pValue);
    k->m_pValue = copy;
    XMLDeleteElement(source);
    WriteBlocksOfValueSize(5);
    EXPECT_EQ(Dump(sink), "#{s{@k='abcde'}}");
    XMLDeleteElement(sink);
    WriteBlocksOfValueSize(5);
}

// A parsed tree is freed at once only while it holds nothing but its own memory: every change that puts a block of
// another allocator into it, or takes a record out, makes it go record by record. Each change here is made to an
// element without entries (which holds no entry array of its own), to one with entries, or to the nameless root;
// under the sanitizer build a block the release misses is a leak, one it frees twice a double free.
TEST(XMLTree, ChangedParsedTreesFreeWhatTheyHold) {
    using Change = void (*)(TovXMLElement * root, TovXMLElement * leaf, TovXMLElement * full);
    const struct {
        const char* name;
        Change change;
        const char* dump;
    } cases[] = {
        {"name of the root",
         [](TovXMLElement* root, TovXMLElement*, TovXMLElement*) { IXMLParser(root).SetName(u"n"); },
         "n{a{@k='1' e{} \"t\"}}"},
        {"name of a leaf", [](TovXMLElement*, TovXMLElement* leaf, TovXMLElement*) { IXMLParser(leaf).SetName(u"n"); },
         "#{a{@k='1' n{} \"t\"}}"},
        {"text of a leaf", [](TovXMLElement*, TovXMLElement* leaf, TovXMLElement*) { IXMLParser(leaf).SetText(u"u"); },
         "#{a{@k='1' e{\"u\"} \"t\"}}"},
        {"text replaced", [](TovXMLElement*, TovXMLElement*, TovXMLElement* full) { IXMLParser(full).SetText(u"u"); },
         "#{a{@k='1' e{} \"u\"}}"},
        {"attribute of a leaf",
         [](TovXMLElement*, TovXMLElement* leaf, TovXMLElement*) { IXMLParser(leaf).SetAttribute(u"v", u"2"); },
         "#{a{@k='1' e{@v=\"2\"} \"t\"}}"},
        {"child of a leaf",
         [](TovXMLElement*, TovXMLElement* leaf, TovXMLElement*) {
             IXMLParser leafHandle(leaf);
             IXMLParser child(&leafHandle, u"c");
         },
         "#{a{@k='1' e{c{}} \"t\"}}"},
        {"path created",
         [](TovXMLElement* root, TovXMLElement*, TovXMLElement*) { XMLFindOrCreateElementByPath(root, u"a/e/f"); },
         "#{a{@k='1' e{f{}} \"t\"}}"},
        {"clear section of a leaf",
         [](TovXMLElement*, TovXMLElement* leaf, TovXMLElement*) { XMLAddCData(leaf, XMLCopyText(u"x", 0), 1); },
         "#{a{@k='1' e{!<![CDATA[|x|]]>} \"t\"}}"},
        {"leaf enlarged", [](TovXMLElement*, TovXMLElement* leaf, TovXMLElement*) { XMLEnlargeElement(leaf, 3); },
         "#{a{@k='1' e{} \"t\"}}"},
        {"leaf cleared", [](TovXMLElement*, TovXMLElement* leaf, TovXMLElement*) { XMLClearElement(leaf); },
         "#{a{@k='1' #{} \"t\"}}"},
        {"element cleared", [](TovXMLElement*, TovXMLElement*, TovXMLElement* full) { XMLClearElement(full); },
         "#{#{}}"},
        {"entries moved in the tree",
         [](TovXMLElement*, TovXMLElement* leaf, TovXMLElement* full) { XMLMoveEntries(leaf, full, 0, 1); },
         "#{a{e{@k='1'} \"t\"}}"},
    };
    for (const auto& c : cases) {
        TovXMLElement* root = XMLParseText(u"<a k='1'><e/>t</a>", nullptr);
        ASSERT_NE(root, nullptr);
        TovXMLElement* full = FirstChild(root);
        TovXMLElement* leaf = FirstChild(full);
        c.change(root, leaf, full);
        EXPECT_EQ(Dump(root), c.dump) << c.name;
        XMLDeleteElement(root);
    }
}

// A document that fails part-way frees what it had built, wherever the error is found (the sanitizer build reports
// leaks and double frees).
TEST(XMLParse, FailedDocumentsFreeTheirRecords) {
    // The last holds a value too long for a small-block class.
    const std::vector<std::string> texts = {"<a x='1'><b y>t<c></>",
                                            "<a><b z='q'><!--x--><c>u</b></a></a>",
                                            "<a x='1",
                                            "<a><b><c>>",
                                            "<a x='1' y z=>",
                                            "<?xml v='1'?><r><!-- open",
                                            "<a x='" + std::string(600, 'L') + "'><b/></>"};
    for (const std::string& text : texts) {
        const std::string dump = ParseDump(text);
        EXPECT_EQ(dump.rfind("error ", 0), 0u) << text << " " << dump;
    }
}

// Bounded random input, through the round of the parser's libFuzzer target (fuzz/xml_fuzz_shared.h): random texts
// over the grammar's characters and mutations of valid documents never crash the parser or the writer, and what is
// written reads back as the same tree. Inputs that once failed (fuzz/fixtures/xml) are replayed first.
TEST(XMLParse, RandomInputIsSafe) {
    std::mt19937 rng(12345);
    const char16_t alphabet[] = u"<>/?='\" \n\tab!-[]CDATAPREScript&\u4e2d";
    const int size = int(std::size(alphabet)) - 1;
    const std::u16string seeds[] = {
        u"<?xml version='1.0'?><Root a=\"1\" b><Item x='2'>text 'q' = <![CDATA[<raw>]]></Item><!-- c --></Root>",
        u"<!DOCTYPE d><a><b><c/></a><PRE>x<y</PRE><Script>s</Script>tail",
    };
    auto check = [](const std::u16string& text) { ASSERT_EQ(xmlfuzz::FuzzXmlTextOnce(text), "") << U8(text.c_str()); };
    // Inputs the fuzz target once failed on (UTF-16LE bytes).
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::string(ORIBANE_SOURCE_DIR) + "/engine/tests/fuzz/fixtures/xml", ignored)) {
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_EQ(xmlfuzz::FuzzXmlOnce(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), "")
            << entry.path();
    }
    for (int iteration = 0; iteration < 3000; ++iteration) {
        std::u16string text;
        const int length = int(rng() % 80);
        for (int i = 0; i < length; ++i) text += alphabet[rng() % size];
        check(text);
        std::u16string mutated = seeds[iteration % 2];
        for (int edits = 1 + int(rng() % 4); edits > 0; --edits) {
            const size_t at = rng() % mutated.size();
            switch (rng() % 3) {
                case 0:
                    mutated[at] = alphabet[rng() % size];
                    break;
                case 1:
                    mutated.insert(at, 1, alphabet[rng() % size]);
                    break;
                default:
                    if (mutated.size() > 1) mutated.erase(at, 1);
            }
        }
        check(mutated);
    }
}

}  // namespace
