// IFile and CFileStdio over the file system, and the whole-file functions.
#include "engine/ifile.h"

#include <gtest/gtest.h>

#include <cstring>

#include "fs_fixture.h"

namespace {

class FileTest : public FsTest {
protected:
    void SetUp() override {
        FsTest::SetUp();
        m_Tree.Write("game/five.bin", "12345");
        m_Tree.Write("game/empty.bin", "");
        m_Tree.Write("game/lines.txt", "one\r\ntwo 3\r\n");
        m_Tree.Write("pack/models/numbers.txt", "12 34 56");
        m_Tree.Write("pack/models/later.txt", "78 90");
        ASSERT_TRUE(RunShell("cd " + Quoted(At("pack")) + " && zip -q -0 -X -r models.dat models"));
        ASSERT_TRUE(Fs().AddSearchPath(At("game").c_str(), "GAME", PATH_ADD_TO_TAIL));
        ASSERT_TRUE(Fs().AddSearchPath(At("pack/models").c_str(), "PACK", PATH_ADD_TO_TAIL));
    }
};

}  // namespace

TEST_F(FileTest, ClassRecords) {
    CFileStdio file;
    EXPECT_STREQ(file.GetClass()->m_pName, "CFileStdio");
    EXPECT_STREQ(file.GetClass()->m_pBaseClass->m_pName, "IFile");
    EXPECT_EQ(file.GetClass()->m_pBaseClass, &IFile::classIFile);
    EXPECT_TRUE(file.IsKindOf(&IBaseObj::classIBaseObj));
}

TEST_F(FileTest, ForwardsToTheFileSystem) {
    CFileStdio file;
    EXPECT_EQ(file.GetHandle(), nullptr);
    ASSERT_EQ(file.Open("lines.txt", "r", "GAME"), 1);
    EXPECT_EQ(file.GetLength(), 12u);
    char line[32];
    EXPECT_STREQ(file.ReadLine(line, sizeof(line)), "one\n");
    char word[8];
    int number = 0;
    EXPECT_EQ(file.ScanF("%7s %d", word, &number), 2);
    EXPECT_STREQ(word, "two");
    EXPECT_EQ(number, 3);
    file.Seek(1, FILESYSTEM_SEEK_HEAD);
    char two[2];
    EXPECT_EQ(file.Read(two, 2), 2);
    EXPECT_EQ(std::string(two, 2), "ne");
    file.Close();
    EXPECT_EQ(file.GetHandle(), nullptr);
    EXPECT_EQ(file.Open("none.txt", "rb", "GAME"), 0);

    ASSERT_EQ(file.Open("out.txt", "w", "GAME"), 1);
    EXPECT_EQ(file.PrintF("%s=%d\n", "x", 5), 4);
    EXPECT_EQ(file.Write("y\n", 2), 2);
    file.Close();
    EXPECT_EQ(m_Tree.Read("game/out.txt"), "x=5\r\ny\r\n");

    // Without a file: the refused values, no stream touched.
    EXPECT_EQ(file.ScanF("%d", &number), EOF);
    EXPECT_EQ(file.PrintF("%d", 1), -1);
    s_Warnings.clear();
    EXPECT_EQ(file.Read(two, 1), 0);
    EXPECT_EQ(s_Warnings.size(), 1u);
}

TEST_F(FileTest, PackEntriesScanOnlyTheirOwnBytesAndCannotBePrintedTo) {
    CFileStdio file;
    ASSERT_EQ(file.Open("numbers.txt", "rb", "PACK"), 1);
    char a[16], b[16], c[16], d[16];
    EXPECT_EQ(file.ScanF("%15s %15s %15s %15s", a, b, c, d), 3);  // never into the next entry's header
    EXPECT_STREQ(c, "56");
    EXPECT_EQ(file.PrintF("x"), -1);
    // Scanning and reading share one position: the character scanning looked at and gave back is read next.
    file.Seek(0, FILESYSTEM_SEEK_HEAD);
    int first = 0;
    EXPECT_EQ(file.ScanF("%d", &first), 1);
    EXPECT_EQ(first, 12);
    char next[3];
    EXPECT_EQ(file.Read(next, 3), 3);
    EXPECT_EQ(std::string(next, 3), " 34");
}

TEST_F(FileTest, CopiesShareOneFileAndCloseItOnce) {
    auto* original = new CFileStdio;
    ASSERT_EQ(original->Open("five.bin", "rb", "GAME"), 1);
    CFileStdio copy(*original);
    CFileStdio assigned;
    ASSERT_EQ(assigned.Open("empty.bin", "rb", "GAME"), 1);
    assigned = copy;  // its own file is dropped first
    EXPECT_EQ(copy.GetHandle(), original->GetHandle());
    EXPECT_EQ(assigned.GetHandle(), original->GetHandle());
    delete original;  // the others still hold the file
    char bytes[5];
    EXPECT_EQ(copy.Read(bytes, 2), 2);
    EXPECT_EQ(assigned.Read(bytes, 3), 3);  // one shared position
    EXPECT_EQ(std::string(bytes, 3), "345");
    copy.Close();
    EXPECT_EQ(copy.GetHandle(), nullptr);
    EXPECT_NE(assigned.GetHandle(), nullptr);
    CFileStdio& self = assigned;
    assigned = self;
    // Open over an open file drops it; nothing leaks (the sanitizer build checks).
    ASSERT_EQ(assigned.Open("five.bin", "rb", "GAME"), 1);
    ASSERT_EQ(assigned.Open("five.bin", "rb", "GAME"), 1);
}

TEST_F(FileTest, WideNamesConvertOrFail) {
    CFileStdio file;
    EXPECT_EQ(file.Open(u"five.bin", u"rb", u"GAME"), 1);
    file.Close();
    EXPECT_EQ(GetFileLength(u"five.bin", u"GAME"), 5);
    unsigned length = 0;
    void* buffer = LoadFileToBuffer(u"//PACK/numbers.txt", nullptr, &length);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(length, 8u);
    ReleaseFileBuffer(buffer);
    // A name that does not convert into 255 bytes fails the open instead of opening "".
    const std::u16string longName(300, u'a');
    EXPECT_EQ(file.Open(longName.c_str(), u"rb", nullptr), 0);
    EXPECT_EQ(GetFileLength(longName.c_str(), nullptr), 0);
    EXPECT_EQ(LoadFileToBuffer(longName.c_str(), nullptr, &length), nullptr);
}

TEST_F(FileTest, LoadFileToBuffer) {
    unsigned length = 77;
    EXPECT_EQ(LoadFileToBuffer("none.bin", "GAME", &length), nullptr);
    EXPECT_EQ(length, 77u);  // untouched for a missing file
    EXPECT_EQ(LoadFileToBuffer("empty.bin", "GAME", &length), nullptr);
    EXPECT_EQ(length, 0u);

    void* five = LoadFileToBuffer("five.bin", "GAME", &length);
    ASSERT_NE(five, nullptr);
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(memcmp(five, "12345", 5), 0);  // exactly 5 bytes: the sanitizer build catches a read past them
    ReleaseFileBuffer(five);
    ReleaseFileBuffer(nullptr);

    void* entry = LoadFileToBuffer("later.txt", "PACK", nullptr);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(memcmp(entry, "78 90", 5), 0);
    ReleaseFileBuffer(entry);
    EXPECT_EQ(GetFileLength("later.txt", "PACK"), 5);
    EXPECT_EQ(GetFileLength("none.bin", "GAME"), 0);
}

TEST_F(FileTest, SaveBufferToFile) {
    m_Tree.Write("second/.keep", "");
    ASSERT_TRUE(Fs().AddSearchPath(At("second").c_str(), "SECOND", PATH_ADD_TO_TAIL));
    SaveBufferToFile("abc", "saved.bin", "SECOND", 3);
    EXPECT_EQ(m_Tree.Read("second/saved.bin"), "abc");
    EXPECT_TRUE(s_Warnings.empty());
    // An identifier that no folder carries: the first folder search path, after the warning.
    SaveBufferToFile("de", "other.bin", "SAVE", 2);
    EXPECT_EQ(m_Tree.Read("game/other.bin"), "de");
    ASSERT_EQ(s_Warnings.size(), 1u);
    EXPECT_EQ(s_Warnings[0], "Requested non-existent write path SAVE!\n");
    // A save that cannot be written is reported.
    SaveBufferToFile("x", "no/such/folder/x.bin", "GAME", 1);
    ASSERT_EQ(s_Warnings.size(), 2u);
    EXPECT_NE(s_Warnings[1].find("no/such/folder/x.bin"), std::string::npos);
}
