#include "engine/resourcemgr.h"

#include <gtest/gtest.h>

#include <string>

#include "../../platform/tests/temp_folder.h"
#include "engine/filesystem.h"
#include "engine/resourceunit.h"
#include "engine/xmlparser.h"
#include "fs_fixture.h"
#include "platform/codepage.h"
#include "platform/module.h"
#include "test_files.h"

namespace {

// The type numbers are handed out once per process: this runs before any other test asks for one.
TEST(ResourceTypes, CounterStartsAtFour) {
    EXPECT_EQ(CResourceMgr::IncreaseResType(), 4);
    EXPECT_EQ(CResourceMgr::IncreaseResType(), 5);
    EXPECT_EQ(CResourceMgr::IncreaseResType(), 6);
}

std::string Utf16File(const std::u16string& text, bool mark = true) {
    return (mark ? std::string("\xFF\xFE", 2) : std::string()) +
           std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

// A document of exactly bytes bytes (mark included), padded with a comment.
std::string XmlOfSize(size_t bytes) {
    std::u16string text = u"<r a='1'><c/></r><!--";
    while ((text.size() + 3) * 2 + 2 < bytes) text += u'x';
    return Utf16File(text + u"-->");
}

class Resources : public ::testing::Test {
protected:
    void SetUp() override {
        FileSystem().Shutdown();
        ASSERT_TRUE(FileSystem().AddSearchPath(m_Tree.Path().c_str(), "RES", PATH_ADD_TO_TAIL));
    }
    void TearDown() override { FileSystem().Shutdown(); }

    // The unit named name when it is in the manager, without loading or logging anything.
    static ResourceUnit* Unit(CResourceMgr& mgr, const char* name) {
        CUtlVector<void*> list;
        mgr.GetResourceUnit(list);
        for (void* p : list) {
            auto* unit = static_cast<ResourceUnit*>(p);
            if (std::string(CResourceMgr::GetNameTable().String(unit->m_Name)) == name) return unit;
        }
        return nullptr;
    }

    TempFolder m_Tree;
};

TEST_F(Resources, BudgetScenario) {
    m_Tree.Write("ui.xml", XmlOfSize(400));
    ASSERT_EQ(m_Tree.Read("ui.xml").size(), 400u);
    CResourceMgr mgr;
    EXPECT_EQ(mgr.IsBuild(), 0);
    EXPECT_EQ(mgr.Build("RES", 1000), 1);
    EXPECT_EQ(mgr.IsBuild(), 1);
    EXPECT_TRUE(mgr.BuildData("ui.xml", 1));
    EXPECT_TRUE(mgr.BuildData("ui.xml", 1));
    ResourceUnit* unit = Unit(mgr, "ui.xml");
    ASSERT_NE(unit, nullptr);
    EXPECT_TRUE(unit->IsKindOf(&XMLUnit::classXMLUnit));
    EXPECT_EQ(unit->m_nRefCount, 2);
    EXPECT_EQ(mgr.GetSize(), 400);
    auto* parser = static_cast<IXMLParser*>(mgr.GetData("ui.xml", 1));
    ASSERT_NE(parser, nullptr);
    EXPECT_EQ(parser->GetChildCount(), 1);  // no text entry for the mark
    EXPECT_EQ(mgr.GetSize(), 400);

    mgr.ReleaseData("ui.xml", 0);
    mgr.ReleaseData("ui.xml", 0);
    EXPECT_EQ(unit->m_nRefCount, 0);
    EXPECT_EQ(unit->m_pData, parser);  // 400 is not above 1500: kept as a cache
    mgr.RemoveAllNoUseByRef(0);
    EXPECT_EQ(unit->m_pData, nullptr);
    EXPECT_EQ(mgr.GetSize(), 0);
    EXPECT_NE(mgr.GetData("ui.xml", 1), nullptr);  // loaded again on demand
    EXPECT_EQ(mgr.GetSize(), 400);

    // With budget 0 the ReleaseData that takes the last reference destroys the unit.
    CResourceMgr tight;
    tight.Build("RES", 0);
    ASSERT_TRUE(tight.BuildData("ui.xml", 1));
    ASSERT_NE(tight.GetData("ui.xml", 1), nullptr);
    tight.ReleaseData("ui.xml", 1);
    EXPECT_EQ(tight.GetSize(), 0);
    CUtlVector<void*> list;
    EXPECT_EQ(tight.GetResourceUnit(list), 0);
    EXPECT_EQ(tight.GetResourceUnit("ui.xml", 1), nullptr);
    EXPECT_EQ(tight.GetData("ui.xml", 1), nullptr);  // the destroyed unit is not reached by name any more
    ASSERT_TRUE(tight.BuildData("ui.xml", 1));
    tight.Release();
    EXPECT_EQ(tight.GetData("ui.xml", 1), nullptr);  // nor after the manager let all its units go
}

TEST_F(Resources, ReleaseDataCounts) {
    m_Tree.Write("a.bin", "12345");
    CResourceMgr mgr;
    mgr.Build("RES", 1000);
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(mgr.BuildData("a.bin", 0));
    ResourceUnit* unit = Unit(mgr, "a.bin");
    ASSERT_NE(unit, nullptr);
    mgr.ReleaseData("a.bin", 3);
    EXPECT_EQ(unit->m_nRefCount, 2);
    mgr.ReleaseData("a.bin", 3);
    EXPECT_EQ(unit->m_nRefCount, 0);
    mgr.ReleaseData("missing", 1);  // nothing
    mgr.ReleaseData(u"a.bin", 1);
    EXPECT_EQ(unit->m_nRefCount, -1);  // one reference is always dropped, as specified
}

TEST_F(Resources, FileUnitsAndXMLUnitsWithAndWithoutTheMark) {
    const std::u16string text = u"<a b='1'><c/>text</a>";
    m_Tree.Write("marked.xml", Utf16File(text));
    m_Tree.Write("plain.xml", Utf16File(text, false) + "<");  // no mark, and an odd last byte
    m_Tree.Write("bad.xml", Utf16File(u"</a>"));
    m_Tree.Write("raw.dat", std::string("\x00\x01\x02\xFF", 4));
    m_Tree.Write("empty.xml", "");
    CResourceMgr mgr;
    mgr.Build(u"RES", 100000);

    IXMLParser direct;
    ASSERT_TRUE(direct.Load("marked.xml", "RES"));
    char16_t* expected = nullptr;
    int length = 0;
    ASSERT_TRUE(direct.GetXMLString(expected, length));
    for (const char* name : {"marked.xml", "plain.xml"}) {
        ASSERT_TRUE(mgr.BuildData(name, 1)) << name;
        auto* parser = static_cast<IXMLParser*>(mgr.GetData(name, 1));
        ASSERT_NE(parser, nullptr) << name;
        char16_t* got = nullptr;
        ASSERT_TRUE(parser->GetXMLString(got, length));
        EXPECT_EQ(std::u16string(got), std::u16string(expected)) << name;
        parser->ReleaseXMLString(got);
    }
    direct.ReleaseXMLString(expected);

    // A text that does not parse builds (the file has bytes) but does not load.
    EXPECT_TRUE(mgr.BuildData("bad.xml", 1));
    EXPECT_EQ(mgr.GetData("bad.xml", 1), nullptr);
    EXPECT_FALSE(mgr.BuildData("empty.xml", 1));

    ASSERT_TRUE(mgr.BuildData(u"raw.dat", 0));
    ResourceUnit* raw = mgr.GetResourceUnit("raw.dat", 0);
    ASSERT_NE(raw, nullptr);
    EXPECT_TRUE(raw->IsKindOf(&FileUnit::classFileUnit));
    EXPECT_EQ(raw->GetLength(), 4);
    EXPECT_EQ(std::string(static_cast<const char*>(raw->m_pData), 4), std::string("\x00\x01\x02\xFF", 4));
    EXPECT_EQ(mgr.GetData(u"raw.dat", 0), raw->m_pData);

    // A unit keeps its kind: asked for as another type it is not handed out.
    EXPECT_FALSE(mgr.BuildData("raw.dat", 1));
    EXPECT_EQ(mgr.GetData("raw.dat", 1), nullptr);
    EXPECT_EQ(mgr.GetResourceUnit("raw.dat", 1), raw);  // the base pointer is typed, as specified

    // Names are case-sensitive units, even where the file system finds one file.
    ASSERT_TRUE(mgr.BuildData("RAW.DAT", 0));
    EXPECT_NE(mgr.GetResourceUnit("RAW.DAT", 0), raw);
}

TEST_F(Resources, MissesInternNothing) {
    CResourceMgr mgr;
    mgr.Build("RES", 1000);
    m_Tree.Write("x.bin", "x");
    EXPECT_FALSE(mgr.BuildData("never-there.bin", 0));
    EXPECT_FALSE(mgr.BuildData("x.bin", 77));  // no creator for the type
    EXPECT_FALSE(CResourceMgr::GetNameTable().Find("never-there.bin").IsValid());
    EXPECT_FALSE(CResourceMgr::GetNameTable().Find("x.bin").IsValid());
    EXPECT_FALSE(mgr.BuildData(std::string(300, 'n').c_str(), 0));
    EXPECT_EQ(mgr.GetData("never-there.bin", 0), nullptr);
    EXPECT_EQ(mgr.GetSize(), 0);
}

ResourceUnit* OtherCreator(const char* name, const char* pathID) {
    return FileUnitCreator(name, pathID);
}

TEST_F(Resources, Registrations) {
    EXPECT_EQ(CResourceMgr::RegisterResConstruct(0, OtherCreator), 0);    // the first registration stays
    EXPECT_EQ(CResourceMgr::RegisterResConstruct(256, OtherCreator), 0);  // would alias type 0
    EXPECT_EQ(CResourceMgr::RegisterResConstruct(-1, OtherCreator), 0);
    EXPECT_EQ(CResourceMgr::RegisterResConstruct(0, FileUnitCreator), 1);  // the same creator again
    const unsigned short at = CResourceMgr::m_ConstructList.Find(0);
    ASSERT_NE(at, CResourceMgr::m_ConstructList.InvalidIndex());
    EXPECT_EQ(CResourceMgr::m_ConstructList[at]->creator, &FileUnitCreator);

    const int type = CResourceMgr::IncreaseResType();
    EXPECT_GE(type, 4);
    EXPECT_EQ(CResourceMgr::RegisterResConstruct(type, OtherCreator), 1);
    m_Tree.Write("o.bin", "abc");
    CResourceMgr mgr;
    mgr.Build("RES", 1000);
    EXPECT_TRUE(mgr.BuildData("o.bin", type));
    EXPECT_NE(mgr.GetData("o.bin", type), nullptr);
    CResourceMgr::UnRegisterResConstruct(type);
    CResourceMgr::UnRegisterResConstruct(type);  // nothing left: nothing happens
    m_Tree.Write("p.bin", "abc");
    EXPECT_FALSE(mgr.BuildData("p.bin", type));
}

TEST_F(Resources, ListsSweepsAndTimes) {
    for (const char* name : {"s1.bin", "s2.bin", "s3.bin", "s4.bin"}) m_Tree.Write(name, "1234567890");
    CResourceMgr mgr;
    mgr.Build("RES", 1000);
    // s3 is interned first, so it comes first in every list.
    ASSERT_TRUE(mgr.BuildData("s3.bin", 0));
    for (const char* name : {"s1.bin", "s2.bin", "s4.bin"}) ASSERT_TRUE(mgr.BuildData(name, 0));
    ASSERT_TRUE(mgr.BuildData("s2.bin", 0));
    CUtlVector<void*> list;
    ASSERT_EQ(mgr.GetResourceUnit(list), 4);
    const char* order[] = {"s3.bin", "s1.bin", "s2.bin", "s4.bin"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_STREQ(CResourceMgr::GetNameTable().String(static_cast<ResourceUnit*>(list[i])->m_Name), order[i]);
    }
    EXPECT_EQ(mgr.GetData(list, 0), 0);  // nothing loaded yet
    for (const char* name : {"s1.bin", "s2.bin", "s3.bin", "s4.bin"}) ASSERT_NE(mgr.GetData(name, 0), nullptr);
    EXPECT_EQ(mgr.GetData(list, 0), 4);
    CUtlVector<uintptr_t>* clear = mgr.GetClearData();
    ASSERT_EQ(clear->Count(), 4);
    EXPECT_EQ(reinterpret_cast<void*>((*clear)[0]), Unit(mgr, "s3.bin")->m_pData);
    EXPECT_EQ(mgr.GetSize(), 40);

    // Controlled stamps: s1 used at 100, s2 at 200, s3 at 300, s4 at 400 (ms after Build).
    uint32_t stamp = 100;
    for (const char* name : {"s1.bin", "s2.bin", "s3.bin", "s4.bin"}) {
        Unit(mgr, name)->m_nLastUse = stamp;
        stamp += 100;
    }
    mgr.RemoveAllNoUseByTime(250);  // units used after 250: s3 and s4
    EXPECT_NE(Unit(mgr, "s1.bin")->m_pData, nullptr);
    EXPECT_NE(Unit(mgr, "s2.bin")->m_pData, nullptr);
    EXPECT_EQ(Unit(mgr, "s3.bin")->m_pData, nullptr);
    EXPECT_EQ(Unit(mgr, "s4.bin")->m_pData, nullptr);
    EXPECT_EQ(mgr.GetSize(), 20);
    mgr.RemoveAllNoUseByRefAndTime(1, 150);  // s2 has 2 references: only s1... used at 100: not after 150
    EXPECT_NE(Unit(mgr, "s1.bin")->m_pData, nullptr);
    mgr.RemoveAllNoUseByRefOrTime(1, 1000);  // s1 (1 reference)
    EXPECT_EQ(Unit(mgr, "s1.bin")->m_pData, nullptr);
    EXPECT_NE(Unit(mgr, "s2.bin")->m_pData, nullptr);
    mgr.RemoveAllNoUseByRefAndTime(2, 150);  // s2: 2 references and used at 200
    EXPECT_EQ(Unit(mgr, "s2.bin")->m_pData, nullptr);
    EXPECT_EQ(mgr.GetSize(), 0);

    // A real stamp grows with time since Build.
    ResourceUnit* s1 = mgr.GetResourceUnit("s1.bin", 0);
    ASSERT_NE(s1, nullptr);
    EXPECT_LT(s1->m_nLastUse, 100000u);

    mgr.Release();
    EXPECT_EQ(mgr.IsBuild(), 0);
    EXPECT_EQ(mgr.GetResourceUnit(list), 0);
    EXPECT_EQ(mgr.GetClearData()->Count(), 0);
}

TEST_F(Resources, SizeNeverGoesNegative) {
    m_Tree.Write("c.bin", std::string(100, 'c'));
    CResourceMgr mgr;
    mgr.Build("RES", 1000);
    ASSERT_TRUE(mgr.BuildData("c.bin", 0));
    for (int i = 0; i < 1000; ++i) {
        // The file changes size under the unit between loads; every reload recounts it.
        if (i % 100 == 0) m_Tree.Write("c.bin", std::string(size_t(50 + i / 10), 'c'));
        ASSERT_NE(mgr.GetData("c.bin", 0), nullptr);
        ASSERT_EQ(mgr.GetSize(), mgr.GetResourceUnit("c.bin", 0)->GetLength());
        mgr.RemoveAllNoUseByRef(5);
        ASSERT_EQ(mgr.GetSize(), 0);
    }
    // A budget whose 1.5 times would wrap in 32 bits: nothing is evicted.
    CResourceMgr big;
    big.Build("RES", 3000000000u);
    ASSERT_TRUE(big.BuildData("c.bin", 0));
    ASSERT_NE(big.GetData("c.bin", 0), nullptr);
    big.ReleaseData("c.bin", 1);
    EXPECT_NE(big.GetResourceUnit("c.bin", 0), nullptr);
    EXPECT_GT(big.GetSize(), 0);
}

TEST_F(Resources, CopiesShareOneSetOfUnits) {
    m_Tree.Write("k.bin", "kk");
    auto* first = new CResourceMgr;
    first->Build("RES", 1000);
    ASSERT_TRUE(first->BuildData("k.bin", 0));
    void* data = first->GetData("k.bin", 0);
    ASSERT_NE(data, nullptr);
    CResourceMgr copy(*first);
    CResourceMgr assigned;
    assigned = *first;
    delete first;  // the others still hold the units (a double free shows under the sanitizer build)
    EXPECT_EQ(copy.GetData("k.bin", 0), data);
    EXPECT_EQ(assigned.GetData("k.bin", 0), data);
    copy.Release();  // an explicit Release acts on the shared units
    CUtlVector<void*> list;
    EXPECT_EQ(assigned.GetResourceUnit(list), 0);
}

// The log texts, in GBK bytes as iconv makes them, land in the Engine library's log. The calls run in a fresh
// process whose exit writes every queued line before the parent reads the file.
TEST_F(Resources, LogTexts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string path = m_Tree.Path();
    EXPECT_EXIT(
        {
            FileSystem().Shutdown();
            FileSystem().AddSearchPath(path.c_str(), "RES", PATH_ADD_TO_TAIL);
            CResourceMgr mgr;
            mgr.Build("RES", 1000);
            mgr.BuildData("absent.bin", 0);
            mgr.GetData("unknown.bin", 0);
            m_Tree.Write("info.bin", "abc");
            mgr.BuildData("info.bin", 0);
            mgr.OutputResInfo();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    const std::string log = ReadBytes(plat::ExecutableDirectory() + "Log/engine.log");
    ASSERT_TRUE(
        RunShell("printf '%s' '没找到对应的资源(absent.bin)' | iconv -f UTF-8 -t CP936 > " + Quoted(m_Tree / "a.txt")));
    ASSERT_TRUE(
        RunShell("printf '%s' '资源没有初始化(unknown.bin)' | iconv -f UTF-8 -t CP936 > " + Quoted(m_Tree / "b.txt")));
    const std::string notFound = m_Tree.Read("a.txt");
    const std::string notReady = m_Tree.Read("b.txt");
    EXPECT_EQ(notFound, "\xC3\xBB\xD5\xD2\xB5\xBD\xB6\xD4\xD3\xA6\xB5\xC4\xD7\xCA\xD4\xB4(absent.bin)");
    EXPECT_NE(log.find("][Log] " + notFound + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("][Log] " + notReady + "\r\n"), std::string::npos) << log;
    EXPECT_NE(log.find("[Log] ----------------CResourceMgr::OutputResInfo( )------------------\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("[Log] info.bin\t1\t"), std::string::npos) << log;
}

}  // namespace
