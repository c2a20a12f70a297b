// IXMLParser's files, against files and readers nobody here wrote: Python's ElementTree, iconv, xmllint.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "../../platform/tests/temp_folder.h"
#include "engine/filesystem.h"
#include "engine/xmlparser.h"
#include "engine/xmltree.h"
#include "fs_fixture.h"
#include "xml_dump.h"

namespace {

std::string Utf16File(const std::string& utf8) {
    const std::u16string wide = U16(utf8);
    return std::string("\xFF\xFE", 2) + std::string(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
}

class XMLFile : public ::testing::Test {
protected:
    void SetUp() override {
        FileSystem().Shutdown();
        ASSERT_TRUE(FileSystem().AddSearchPath(m_Tree.Path().c_str(), "GAME", PATH_ADD_TO_TAIL));
    }
    void TearDown() override { FileSystem().Shutdown(); }

    // The tree of the handle in dump form.
    static std::string Tree(IXMLParser& parser) { return parser.IsValid() ? Dump(parser.GetElement()) : "invalid"; }
    // Names of the files in the folder, space-separated.
    std::string Listing() const {
        std::string names;
        for (const auto& entry : std::filesystem::directory_iterator(m_Tree.Path())) {
            names += (names.empty() ? "" : " ") + entry.path().filename().string();
        }
        return names;
    }

    TempFolder m_Tree;
};

TEST_F(XMLFile, LoadsMarkedFilesOnly) {
    m_Tree.Write("a.xml", Utf16File("<a b='1'><c/></a>"));
    IXMLParser doc;
    ASSERT_TRUE(doc.Load("a.xml", "GAME"));
    EXPECT_EQ(doc.GetName(), nullptr);
    IXMLParser a(doc.GetChild(0));
    EXPECT_EQ(U8(a.GetName()), "a");
    EXPECT_EQ(a.GetChildCount(), 1);
    char16_t value[8];
    EXPECT_TRUE(a.GetAttribute(u"b", value, 7));
    EXPECT_EQ(U8(value), "'1'");

    // Without the mark, missing, or the wrong identifier: refused, and the handle keeps its tree.
    m_Tree.Write("nomark.xml", Utf16File("<a/>").substr(2));
    m_Tree.Write("utf8.xml", "\xEF\xBB\xBF<a/>");
    for (const char* name : {"nomark.xml", "utf8.xml", "missing.xml"}) {
        EXPECT_FALSE(doc.Load(name, "GAME")) << name;
        EXPECT_EQ(Tree(doc), "#{a{@b='1' c{}}}") << name;
    }
    EXPECT_FALSE(doc.Load("a.xml", "OTHER"));

    // A text that does not parse: true, but no tree.
    m_Tree.Write("bad.xml", Utf16File("<a></b>"));
    EXPECT_TRUE(doc.Load("bad.xml", "GAME"));
    EXPECT_FALSE(doc.IsValid());

    // An odd last byte is dropped; a file of the mark alone is an empty document.
    m_Tree.Write("odd.xml", Utf16File("<a/>") + "<");
    EXPECT_TRUE(doc.Load("odd.xml", "GAME"));
    EXPECT_EQ(Tree(doc), "#{a{}}");
    m_Tree.Write("mark.xml", "\xFF\xFE");
    EXPECT_TRUE(doc.Load("mark.xml", "GAME"));
    EXPECT_EQ(Tree(doc), "#{}");

    // The wide forms; a name that does not fit 255 bytes fails instead of opening something else.
    EXPECT_TRUE(doc.Load(u"A.XML", u"GAME"));
    EXPECT_EQ(Tree(doc), "#{a{@b='1' c{}}}");
    EXPECT_FALSE(doc.Load(std::u16string(300, u'x').c_str(), u"GAME"));
    EXPECT_FALSE(doc.Load(u"a.xml", std::u16string(300, u'x').c_str()));
}

TEST_F(XMLFile, LoadsElementTreeAndIconvFiles) {
    // ElementTree writes FF FE, UTF-16LE and a declaration with single quotes.
    const std::string script =
        "import xml.etree.ElementTree as ET\n"
        "r = ET.Element('Config', {'Version': '3'})\n"
        "s = ET.SubElement(r, 'Server', {'Name': '\u4e2d\u6587', 'Port': '8080'})\n"
        "s.text = 'main server'\n"
        "ET.SubElement(r, 'Empty')\n"
        "ET.ElementTree(r).write('" +
        m_Tree.Path() + "/et.xml', encoding='utf-16', xml_declaration=True)\n";
    ASSERT_TRUE(RunShell("python3 -c " + Quoted(script)));
    IXMLParser doc;
    ASSERT_TRUE(doc.Load("et.xml", "GAME"));
    EXPECT_EQ(Tree(doc),
              "#{xml?{@version='1.0' @encoding='utf-16' Config{@Version=\"3\" Server{@Name=\"中文\" @Port=\"8080\" "
              "\"main server\"} Empty{}}}}");
    IXMLParser server(doc[u"xml/Config/Server"]);
    unsigned short port = 0;
    EXPECT_TRUE(server.GetAttribute(u"Port", port));
    EXPECT_EQ(port, 8080);

    // A UTF-8 fixture turned into UTF-16LE by iconv, the mark put in front.
    const std::string fixture =
        "<Root>\n  <Item id=\"7\">\xE7\x89\xA9\xE5\x93\x81 one</Item>\n  <!-- note -->\n</Root>\n";
    ASSERT_TRUE(RunShell("printf '\\377\\376' > " + Quoted(m_Tree / "iconv.xml") + " && printf %s " + Quoted(fixture) +
                         " | iconv -f UTF-8 -t UTF-16LE >> " + Quoted(m_Tree / "iconv.xml")));
    ASSERT_TRUE(doc.Load("iconv.xml", "GAME"));
    EXPECT_EQ(Tree(doc), "#{Root{Item{@id=\"7\" \"物品 one\"} !<!--| note |-->}}");
}

TEST_F(XMLFile, SavedFilesPassXmllintAndReadBackInPython) {
    IXMLParser root(nullptr, u"Settings");
    IXMLParser server(&root, u"Server");
    server.SetAttribute(u"Host", u"127.0.0.1");
    server.SetAttribute(u"Port", 7000);
    server.SetAttribute(u"Ratio", 0.5f);
    IXMLParser name(&server, u"Name");
    name.SetText(u"中文 server");
    { IXMLParser emptyChild(&root, u"Empty"); }
    ASSERT_TRUE(root.Save("out.xml", "GAME"));
    EXPECT_EQ(Listing(), "out.xml");  // no temporary file is left behind

    const std::string bytes = m_Tree.Read("out.xml");
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    EXPECT_TRUE(RunShell("xmllint --noout " + Quoted(m_Tree / "out.xml")));
    // iconv confirms the byte order and the CR LF layout.
    EXPECT_TRUE(
        RunShell("iconv -f UTF-16 -t UTF-8 " + Quoted(m_Tree / "out.xml") + " > " + Quoted(m_Tree / "out.txt")));
    EXPECT_EQ(m_Tree.Read("out.txt"),
              "<Settings>\r\n <Server Host=\"127.0.0.1\" Port=\"7000\" Ratio=\"0.500000\">\r\n  <Name>\r\n"
              "   中文 server\r\n  </Name>\r\n </Server>\r\n <Empty/>\r\n</Settings>\r\n");
    std::filesystem::remove(m_Tree / "out.txt");

    const std::string script =
        "import xml.etree.ElementTree as ET\n"
        "def d(e):\n"
        "    a = ''.join(' %s=%s' % kv for kv in sorted(e.attrib.items()))\n"
        "    t = (e.text or '').strip()\n"
        "    return '(' + e.tag + a + (' ' + repr(t) if t else '') + ''.join(d(c) for c in e) + ')'\n"
        "print(d(ET.parse('" +
        m_Tree.Path() + "/out.xml').getroot()), end='')\n";
    ASSERT_TRUE(RunShell("python3 -c " + Quoted(script) + " > " + Quoted(m_Tree / "py.txt")));
    EXPECT_EQ(m_Tree.Read("py.txt"),
              "(Settings(Server Host=127.0.0.1 Port=7000 Ratio=0.500000(Name '中文 server'))(Empty))");

    // Read back by the kit itself: the same tree.
    IXMLParser back;
    ASSERT_TRUE(back.Load(u"out.xml", u"GAME"));
    EXPECT_EQ(Tree(back),
              "#{Settings{Server{@Host=\"127.0.0.1\" @Port=\"7000\" @Ratio=\"0.500000\" Name{\"中文 server\"}} "
              "Empty{}}}");
}

TEST_F(XMLFile, FailedSavesKeepTheOldFile) {
    m_Tree.Write("keep.xml", "old bytes");
    // A nameless root without entries has an empty text: false, and the file stays.
    IXMLParser empty(nullptr, nullptr);
    EXPECT_FALSE(empty.Save("keep.xml", "GAME"));
    IXMLParser none;
    EXPECT_FALSE(none.Save("keep.xml", "GAME"));
    EXPECT_EQ(m_Tree.Read("keep.xml"), "old bytes");

    // A folder that does not exist: the open fails, nothing is written.
    IXMLParser doc;
    ASSERT_TRUE(doc.LoadFromBuffer(u"<a/>"));
    EXPECT_FALSE(doc.Save("nofolder\\keep.xml", "GAME"));
    EXPECT_EQ(Listing(), "keep.xml");

    // A save that works replaces the old file whole; the wide form too.
    ASSERT_TRUE(doc.Save(u"keep.xml", u"GAME"));
    EXPECT_EQ(m_Tree.Read("keep.xml"), Utf16File("<a/>\r\n"));
    EXPECT_EQ(Listing(), "keep.xml");
    EXPECT_FALSE(doc.Save(std::u16string(300, u'k').c_str(), u"GAME"));

    // An absolute name is written where it points.
    const std::string absolute = m_Tree / "abs.xml";
    ASSERT_TRUE(doc.Save(absolute.c_str(), nullptr));
    EXPECT_EQ(m_Tree.Read("abs.xml"), Utf16File("<a/>\r\n"));
}

TEST_F(XMLFile, ShortWritesFailAndKeepTheOldFile) {
    // A file-size limit makes the writes past 1,000 bytes fail (EFBIG) as a full disk would.
    m_Tree.Write("big.xml", "old bytes");
    IXMLParser doc(nullptr, u"r");
    for (int i = 0; i < 200; ++i) {
        IXMLParser child(&doc, u"child");
        child.SetAttribute(u"index", i);
    }
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct sigaction ignore = {}, old = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old);
    struct rlimit small = saved;
    small.rlim_cur = 1000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved_ok = doc.Save("big.xml", "GAME");
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(m_Tree.Read("big.xml"), "old bytes");
    EXPECT_EQ(Listing(), "big.xml");
    EXPECT_TRUE(doc.Save("big.xml", "GAME"));
    EXPECT_GT(m_Tree.Read("big.xml").size(), 1000u);
}

}  // namespace
