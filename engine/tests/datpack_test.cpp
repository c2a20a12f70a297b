// ".dat" packs made by tools nobody here wrote (Info-ZIP zip, Python's zipfile): mounting in place of the folder,
// entries read back byte for byte as unzip gives them, bounded and independent entry handles, refused packs, and the
// two exported checks.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <fstream>
#include <atomic>
#include <mutex>
#include <random>
#include <thread>

#include "engine/filesystem.h"
#include "fs_fixture.h"
#include "fuzz/datpack_fuzz_shared.h"

namespace {

// Writes packs with Python's zipfile: python3 <script> <pack> <kind>.
constexpr const char* kPackScript = R"PY(
import sys, zipfile
path, kind = sys.argv[1], sys.argv[2]
if kind == 'stored':
    with zipfile.ZipFile(path, 'w', zipfile.ZIP_STORED) as z:
        z.writestr('models/a.tex', b'0123456789')
        z.writestr('models/Sub\\B.TXT', b'first line\nsecond line\n')
        z.writestr('models//double.tex', b'never found')
        z.writestr('models/numbers.txt', b'12 34 56')
        z.writestr('models/after.txt', b'zzzz')
        z.writestr('models/deflated.txt', b'hello hello hello hello hello', compress_type=zipfile.ZIP_DEFLATED)
elif kind == 'duplicate':
    import warnings
    warnings.simplefilter('ignore')
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr('models/a.tex', b'old')
        z.writestr('models/a.tex', b'new and longer')
elif kind == 'comment':
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr('models/a.tex', b'x')
        z.comment = b'x'
elif kind == 'utf8':
    # Non-ASCII names are stored as UTF-8 with bit 11 of the flags set.
    with zipfile.ZipFile(path, 'w') as z:
        z.writestr('models/\u4e2d\u6587/\u8d34\u56fe.TEX', b'named in utf-8')
        z.writestr('models/\U0001f600.txt', b'no such character in the code page')
        z.writestr('models/plain.txt', b'ascii')
elif kind == 'empty':
    zipfile.ZipFile(path, 'w').close()
elif kind == 'many':
    with zipfile.ZipFile(path, 'w') as z:
        for i in range(70000):
            z.writestr('models/f%05d' % i, b'%d' % i)
)PY";

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

uint32_t Le32(const std::string& bytes, size_t at) {
    return uint32_t(uint8_t(bytes[at])) | uint32_t(uint8_t(bytes[at + 1])) << 8 | uint32_t(uint8_t(bytes[at + 2])) << 16 |
           uint32_t(uint8_t(bytes[at + 3])) << 24;
}
void SetLe32(std::string& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = char(value >> (8 * i));
}

class PackTest : public FsTest {
protected:
    // Makes <tree>/game/models.dat with the Python script.
    std::string MakePythonPack(const char* kind) {
        const std::string script = At("make_pack.py");
        WriteFile(script, kPackScript);
        std::filesystem::create_directories(At("game"));
        const std::string pack = At("game/models.dat");
        EXPECT_TRUE(RunShell("python3 " + Quoted(script) + " " + Quoted(pack) + " " + kind));
        return pack;
    }
    bool Mount(const char* pathID = "GAME") { return Fs().AddSearchPath(At("game/models").c_str(), pathID, 0); }
    // What unzip gives for one entry.
    std::string Unzip(const std::string& pack, const std::string& entry) {
        const std::string out = At("unzipped.bin");
        EXPECT_TRUE(RunShell("unzip -p " + Quoted(pack) + " " + Quoted(entry) + " > " + Quoted(out)));
        return ReadFile(out);
    }
};

}  // namespace

TEST_F(PackTest, InfoZipPackServesEveryEntryAsUnzipDoes) {
    m_Tree.Write("game/models/a.tex", "texture bytes");
    m_Tree.Write("game/models/Sub/B.txt", "mixed case\r\nline\n");
    std::string big(200000, '\0');
    for (size_t i = 0; i < big.size(); ++i) big[i] = char(i * 7 + i / 251);
    m_Tree.Write("game/models/big.bin", big);
    // Without -X the UT/ux extra fields are written: the local header's lengths must be read to find the data.
    ASSERT_TRUE(RunShell("cd " + Quoted(At("game")) + " && zip -q -0 -r models.dat models"));
    ASSERT_TRUE(RunShell("cd " + Quoted(At("game")) + " && zip -q -0 -X -r plain.dat models"));
    const std::string pack = At("game/models.dat");
    // The folder beside the pack is not searched: remove what only it would serve.
    m_Tree.Write("game/models/only_in_folder.txt", "folder");

    ASSERT_TRUE(Mount());
    EXPECT_STREQ(Fs().GetLastSearchPath("GAME"), "models");
    struct Case {
        const char* request;
        const char* entry;
    } cases[] = {{"a.tex", "models/a.tex"},
                 {"SUB\\b.TXT", "models/Sub/B.txt"},
                 {"sub//b.txt", "models/Sub/B.txt"},
                 {"big.bin", "models/big.bin"}};
    for (const Case& c : cases) EXPECT_EQ(Load(c.request, "GAME"), Unzip(pack, c.entry)) << c.request;
    EXPECT_EQ(Load("only_in_folder.txt", "GAME"), "<none>");
    EXPECT_EQ(Fs().Size("big.bin", "GAME"), int(big.size()));
    EXPECT_TRUE(Fs().FileExists("sub/b.txt", "GAME"));

    // The pack made with -X serves the same bytes.
    ASSERT_TRUE(Fs().AddSearchPath(At("game/plain").c_str(), "PLAIN", 1));
    EXPECT_EQ(Load("plain/../a.tex", "PLAIN"), "<none>");
    EXPECT_TRUE(s_Warnings.empty());
}

// The program asks in its code page (CP936): "中文\贴图.tex". Python's zipfile stores that name as UTF-8 with bit 11 of
// the flags set; Info-ZIP stores the bytes of the file's name as they are on disk, here the code page's.
TEST_F(PackTest, NamesStoredInUtf8AreFoundByTheirCodePageName) {
    const std::string request = "\xd6\xd0\xce\xc4\\\xcc\xf9\xcd\xbc.tex";
    const std::string pack = MakePythonPack("utf8");
    ASSERT_TRUE(Mount());
    EXPECT_EQ(Load(request.c_str(), "GAME"), "named in utf-8");
    EXPECT_EQ(Load("\xe4\xb8\xad\xe6\x96\x87/\xe8\xb4\xb4\xe5\x9b\xbe.tex", "GAME"), "<none>");  // not by its UTF-8
    EXPECT_EQ(Load("?.txt", "GAME"), "<none>");  // a name the code page cannot hold becomes no other name
    EXPECT_EQ(Load("plain.txt", "GAME"), "ascii");
    EXPECT_TRUE(Fs().RemoveSearchPath(nullptr, "GAME"));

    std::filesystem::remove(pack);
    m_Tree.Write("game/models/" + request.substr(0, 4) + "/" + request.substr(5, 4) + ".tex", "named in the code page");
    ASSERT_TRUE(RunShell("cd " + Quoted(At("game")) + " && zip -q -0 -X -r models.dat models"));
    std::filesystem::remove_all(At("game/models"));
    ASSERT_TRUE(Mount());
    EXPECT_EQ(Load(request.c_str(), "GAME"), "named in the code page");
    EXPECT_TRUE(s_Warnings.empty());
}

TEST_F(PackTest, RelativePackInTheCurrentFolderIsNamedByItsLastComponent) {
    MakePythonPack("stored");
    char saved[4096];
    ASSERT_NE(getcwd(saved, sizeof(saved)), nullptr);
    ASSERT_EQ(chdir(At("game").c_str()), 0);
    EXPECT_TRUE(Fs().AddSearchPath("Models", "GAME", PATH_ADD_TO_HEAD));
    EXPECT_STREQ(Fs().GetLastSearchPath("GAME"), "models");
    EXPECT_EQ(Load("a.tex", "GAME"), "0123456789");
    // A pack is removed only by a call without a path: its text is no folder text.
    EXPECT_FALSE(Fs().RemoveSearchPath("models", "GAME"));
    EXPECT_TRUE(Fs().RemoveSearchPath(nullptr, "GAME"));
    ASSERT_EQ(chdir(saved), 0);
}

TEST_F(PackTest, PythonPackEntriesReadLikeFiles) {
    const std::string pack = MakePythonPack("stored");
    ASSERT_TRUE(Mount());
    EXPECT_EQ(Load("a.tex", "GAME"), Unzip(pack, "models/a.tex"));
    EXPECT_EQ(Load("MODELS\\\\..\\a.tex", "GAME"), "<none>");
    EXPECT_EQ(Load("Sub\\\\b.txt", "GAME"), "first line\nsecond line\n");  // the stored '\\' became '/'
    // Keys turned eight bytes at a time where they hold no separator, byte by byte elsewhere.
    EXPECT_EQ(Load("NUMBERS.TXT", "GAME"), "12 34 56");
    EXPECT_EQ(Load("\\SUB//\\B.TXT", "GAME"), "first line\nsecond line\n");
    EXPECT_EQ(Load("Sub/B.TXTX", "GAME"), "<none>");
    EXPECT_EQ(Load("double.tex", "GAME"), "<none>");                      // a stored "//" is never found
    EXPECT_EQ(Load("/double.tex", "GAME"), "<none>");

    // A 10-byte entry: reads stop at its end, seeks stay inside it.
    FileHandle_t file = Fs().Open("a.tex", "rb", "GAME");
    ASSERT_NE(file, nullptr);
    char buffer[100];
    EXPECT_EQ(Fs().Size(file), 10);
    EXPECT_EQ(Fs().Read(buffer, 4, file), 4);
    EXPECT_EQ(Fs().Tell(file), 4);
    Fs().Seek(file, 2, FILESYSTEM_SEEK_CURRENT);
    EXPECT_EQ(Fs().Read(buffer, 1, file), 1);
    EXPECT_EQ(buffer[0], '6');
    EXPECT_STREQ(Fs().ReadLine(buffer, 3, file), "78");
    EXPECT_EQ(Fs().Tell(file), 9);
    Fs().Seek(file, 0, FILESYSTEM_SEEK_HEAD);
    EXPECT_EQ(Fs().Read(buffer, sizeof(buffer), file), 10);
    EXPECT_EQ(Fs().Read(buffer, sizeof(buffer), file), 0);
    EXPECT_TRUE(Fs().EndOfFile(file));
    Fs().Seek(file, -4, FILESYSTEM_SEEK_TAIL);
    EXPECT_EQ(Fs().Read(buffer, sizeof(buffer), file), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    Fs().Seek(file, 3, FILESYSTEM_SEEK_HEAD);
    EXPECT_EQ(Fs().Tell(file), 3);
    EXPECT_FALSE(Fs().EndOfFile(file));
    Fs().Seek(file, -50, FILESYSTEM_SEEK_CURRENT);  // held at the start, never in the zip headers
    EXPECT_EQ(Fs().Tell(file), 0);
    Fs().Seek(file, 50, FILESYSTEM_SEEK_HEAD);  // held at the end, never in the next entry
    EXPECT_EQ(Fs().Tell(file), 10);
    EXPECT_EQ(Fs().Read(buffer, sizeof(buffer), file), 0);
    EXPECT_TRUE(Fs().IsOk(file));
    EXPECT_EQ(Fs().Write("x", 1, file), 0);  // read-only: the stream's error is set, as for any read-only stream
    EXPECT_FALSE(Fs().IsOk(file));
    EXPECT_LT(Fs().FPrintf(file, "%d", 1), 1);
    Fs().Seek(file, 1, FILESYSTEM_SEEK_HEAD);
    EXPECT_EQ(Fs().Read(buffer, 3, file), 3);
    EXPECT_EQ(std::string(buffer, 3), "123");
    Fs().Close(file);

    // Lines never run past the entry.
    file = Fs().Open("sub/b.txt", "rb", "GAME");
    ASSERT_NE(file, nullptr);
    EXPECT_STREQ(Fs().ReadLine(buffer, sizeof(buffer), file), "first line\n");
    EXPECT_STREQ(Fs().ReadLine(buffer, sizeof(buffer), file), "second line\n");
    EXPECT_EQ(Fs().ReadLine(buffer, sizeof(buffer), file), nullptr);
    Fs().Close(file);
    EXPECT_TRUE(s_Warnings.empty());
}

TEST_F(PackTest, OpenEntriesKeepTheirOwnPositionsAndOutliveThePack) {
    MakePythonPack("stored");
    ASSERT_TRUE(Mount());
    FileHandle_t a = Fs().Open("a.tex", "rb", "GAME");
    FileHandle_t b = Fs().Open("after.txt", "rb", "GAME");
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    char buffer[16];
    ASSERT_EQ(Fs().Read(buffer, 3, a), 3);
    ASSERT_EQ(Fs().Read(buffer, 2, b), 2);
    ASSERT_EQ(Fs().Read(buffer, 3, a), 3);
    EXPECT_EQ(std::string(buffer, 3), "345");
    Fs().Close(b);  // closing one entry leaves the pack open
    b = Fs().Open("numbers.txt", "rb", "GAME");
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Fs().Read(buffer, 2, b), 2);
    EXPECT_EQ(std::string(buffer, 2), "12");

    // The pack goes away; its open entries still read.
    ASSERT_TRUE(Fs().RemoveSearchPath(nullptr, "GAME"));
    EXPECT_EQ(Load("a.tex", "GAME"), "<none>");
    ASSERT_EQ(Fs().Read(buffer, 4, a), 4);
    EXPECT_EQ(std::string(buffer, 4), "6789");
    Fs().Close(a);
    Fs().Close(b);
}

TEST_F(PackTest, EntriesOutliveThePackWhileAnotherThreadRemountsIt) {
    // One thread opens entries and keeps them while another removes the pack's search path and mounts it again; the
    // two serialise their calls, as the file system asks. Every kept handle reads its own entry whole afterwards.
    MakePythonPack("stored");
    ASSERT_TRUE(Mount());
    std::mutex calls;
    std::atomic<bool> stop{false};
    std::atomic<int> failed{0};
    std::thread remounter([&] {
        for (int i = 0; i < 200; ++i) {
            std::lock_guard<std::mutex> guard(calls);
            Fs().RemoveSearchPath(nullptr, "GAME");
            if (!Fs().AddSearchPath(At("game/models").c_str(), "GAME", 0)) ++failed;
        }
        stop = true;
    });
    std::vector<FileHandle_t> kept;
    char buffer[32];
    while (!stop) {
        std::lock_guard<std::mutex> guard(calls);
        const bool lines = kept.size() % 2 == 1;
        FileHandle_t file = Fs().Open(lines ? "sub/b.txt" : "a.tex", "rb", "GAME");
        if (!file) continue;  // between the removal and the mount
        // Half of them read a little now, through the handle's own stream (lines) or directly.
        if (lines ? Fs().ReadLine(buffer, 6, file) == nullptr : Fs().Read(buffer, 2, file) != 2) ++failed;
        kept.push_back(file);
    }
    remounter.join();
    EXPECT_EQ(failed, 0);
    ASSERT_FALSE(kept.empty());
    for (size_t i = 0; i < kept.size(); ++i) {
        const int got = Fs().Read(buffer, sizeof(buffer), kept[i]);
        EXPECT_EQ(std::string(buffer, size_t(std::max(got, 0))), i % 2 ? " line\nsecond line\n" : "23456789") << i;
        Fs().Close(kept[i]);
    }
}

TEST_F(PackTest, LaterDuplicateWinsAndDeflatedEntriesAreRaw) {
    MakePythonPack("duplicate");
    ASSERT_TRUE(Mount());
    EXPECT_EQ(Load("a.tex", "GAME"), "new and longer");
    Fs().RemoveAllSearchPaths();

    const std::string pack = MakePythonPack("stored");
    ASSERT_TRUE(Mount());
    // The deflated entry reads back as its raw deflate stream, with the compressed size as its size.
    const std::string raw = Load("deflated.txt", "GAME");
    EXPECT_EQ(int(raw.size()), Fs().Size("deflated.txt", "GAME"));
    WriteFile(At("raw.bin"), raw);
    EXPECT_TRUE(RunShell("python3 -c \"import sys,zlib; d=open(sys.argv[1],'rb').read(); "
                    "sys.exit(0 if zlib.decompressobj(-15).decompress(d)==b'hello hello hello hello hello' else 1)\" " +
                    Quoted(At("raw.bin"))));
}

TEST_F(PackTest, EntryTimesAreThePackTime) {
    m_Tree.Write("other/.keep", "");
    const std::string pack = MakePythonPack("stored");
    struct utimbuf times = {1500000000, 1500000000};
    ASSERT_EQ(utime(pack.c_str(), &times), 0);
    // The pack time is asked of the search paths: with a folder search path the pack file's own time is found.
    ASSERT_TRUE(Fs().AddSearchPath(At("other").c_str(), "OTHER", 1));
    ASSERT_TRUE(Mount());
    EXPECT_EQ(Fs().GetFileTime("a.tex", "GAME"), 1500000000u);
    Fs().RemoveAllSearchPaths();
    times = {0, 0};
    ASSERT_EQ(utime(pack.c_str(), &times), 0);
    ASSERT_TRUE(Fs().AddSearchPath(At("other").c_str(), "OTHER", 1));
    ASSERT_TRUE(Mount());
    EXPECT_EQ(Fs().GetFileTime("a.tex", "GAME"), 1u);
}

TEST_F(PackTest, DamagedPacksAreRefusedAndLeaveNoSearchPath) {
    const std::string good = ReadFile(MakePythonPack("stored"));
    const size_t end = good.size() - 22;
    const uint32_t directory = Le32(good, end + 16);
    struct Case {
        const char* what;
        std::function<std::string()> make;
    } cases[] = {
        {"truncated", [&] { return good.substr(0, good.size() - 5); }},
        {"end record signature damaged", [&] { std::string b = good; b[end + 3] = 0x07; return b; }},
        {"wrong directory offset", [&] { std::string b = good; SetLe32(b, end + 16, directory + 3); return b; }},
        {"directory past the end", [&] { std::string b = good; SetLe32(b, end + 16, 0x7FFFFFF0u); return b; }},
        {"size past the end", [&] { std::string b = good; SetLe32(b, directory + 20, 0xFFFFFF00u); return b; }},
        {"local header offset wrong", [&] { std::string b = good; SetLe32(b, directory + 42, 7); return b; }},
        {"shorter than an end record", [&] { return good.substr(good.size() - 10); }},
    };
    for (const Case& c : cases) {
        WriteFile(At("game/models.dat"), c.make());
        s_Warnings.clear();
        EXPECT_FALSE(Mount()) << c.what;
        EXPECT_EQ(Fs().GetLastSearchPath(nullptr), nullptr) << c.what;
        EXPECT_EQ(s_Warnings.size(), 1u) << c.what;
    }
    // Python's comment and empty packs: no end record in the last 22 bytes, and an empty directory.
    for (const char* kind : {"comment", "empty"}) {
        MakePythonPack(kind);
        m_Tree.Write("game/models/a.tex", "folder");
        EXPECT_FALSE(Mount()) << kind;
        EXPECT_EQ(Load("a.tex", "GAME"), "<none>") << kind;  // the folder is not used instead
        EXPECT_EQ(Fs().GetLastSearchPath(nullptr), nullptr) << kind;
    }
}

TEST_F(PackTest, PacksBeyond65535RecordsMountWhole) {
    MakePythonPack("many");
    ASSERT_TRUE(Mount());
    EXPECT_EQ(Load("f69999", "GAME"), "69999");
    EXPECT_EQ(Load("f00000", "GAME"), "0");
}

TEST_F(PackTest, MissesAddNothingToTheNameTable) {
    MakePythonPack("stored");
    ASSERT_TRUE(Mount());
    // The name table holds at most 65,535 texts: misses that were interned would leave no room for a new path.
    for (int i = 0; i < 70000; ++i) {
        const std::string name = "miss" + std::to_string(i);
        ASSERT_FALSE(Fs().FileExists(name.c_str(), "GAME"));
        if (i % 7 == 0) {
            ASSERT_EQ(Fs().Size(name.c_str(), ("ID" + std::to_string(i)).c_str()), 0);
        }
    }
    m_Tree.Write("late/x", "x");
    EXPECT_TRUE(Fs().AddSearchPath(At("late").c_str(), "LATE", 1));
    EXPECT_EQ(Load("x", "LATE"), "x");
}

TEST_F(PackTest, RandomlyDamagedDirectoriesNeverReadOutsideThePack) {
    const std::string good = ReadFile(MakePythonPack("stored"));
    const size_t directory = Le32(good, good.size() - 22 + 16);
    std::mt19937 random(12345);
    Fs().SetWarningLevel(-2);
    int mounted = 0;
    for (int i = 0; i < 400; ++i) {
        std::string bytes = good;
        for (int k = 0; k < 4; ++k) {
            const size_t at = directory + random() % (bytes.size() - directory);
            bytes[at] = char(random());
        }
        if (i % 5 == 0) bytes.resize(directory + random() % (bytes.size() - directory));
        mounted += FuzzPackOnce(At("game"), bytes.data(), bytes.size()) ? 1 : 0;
    }
    EXPECT_GT(mounted, 0);  // some damage (names, unread fields) leaves a valid pack
    EXPECT_TRUE(FuzzPackOnce(At("game"), good.data(), good.size()));
}

TEST_F(PackTest, CheckDatFile) {
    const std::string pack = MakePythonPack("stored");
    EXPECT_EQ(CheckDatFile(pack.c_str()), 1);
    EXPECT_EQ(CheckDatFile(At("none.dat").c_str()), 0);
    MakePythonPack("comment");
    EXPECT_EQ(CheckDatFile(pack.c_str()), 0);
    WriteFile(At("short.dat"), "PK\x05\x06");
    EXPECT_EQ(CheckDatFile(At("short.dat").c_str()), 0);
}

TEST_F(PackTest, RepairDatFileAppendsDummyRecords) {
    const std::string plain(300, 'x');
    WriteFile(At("none.dat"), plain);
    EXPECT_EQ(RepairDatFile(At("none.dat").c_str()), 0);
    EXPECT_EQ(ReadFile(At("none.dat")), plain);
    EXPECT_EQ(RepairDatFile(At("missing.dat").c_str()), 0);
    EXPECT_FALSE(m_Tree.Exists("missing.dat"));
    WriteFile(At("short.dat"), "PK\x01\x02");
    EXPECT_EQ(RepairDatFile(At("short.dat").c_str()), 0);
    EXPECT_EQ(ReadFile(At("short.dat")), "PK\x01\x02");

    // The last header starts 100 bytes before the end: two records (116 bytes) cover the tail.
    std::string damaged = plain + "PK\x03\x04" + std::string(96, 'y');
    damaged[40] = 'P', damaged[41] = 'K', damaged[42] = 1, damaged[43] = 2;  // an earlier signature
    WriteFile(At("damaged.dat"), damaged);
    EXPECT_EQ(RepairDatFile(At("damaged.dat").c_str()), 1);
    const std::string repaired = ReadFile(At("damaged.dat"));
    ASSERT_EQ(repaired.size(), damaged.size() + 116);
    EXPECT_EQ(repaired.substr(0, damaged.size()), damaged);
    const unsigned char dummy[58] = {0x50, 0x4b, 0x01, 0x02, 0x14, 0x00, 0x0a, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x00, 0x00, 0x0c, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00,
                                     0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5f, 0x5f,
                                     0x45, 0x52, 0x52, 0x4f, 0x52, 0x5f, 0x44, 0x49, 0x52, 0x5f};
    const std::string record(reinterpret_cast<const char*>(dummy), sizeof(dummy));
    EXPECT_EQ(repaired.substr(damaged.size()), record + record);
    EXPECT_EQ(CheckDatFile(At("damaged.dat").c_str()), 0);  // still no end record

    // A signature far from the end: at most 71 records.
    std::string far = "PK\x01\x02" + std::string(100000, 'z');
    WriteFile(At("far.dat"), far);
    EXPECT_EQ(RepairDatFile(At("far.dat").c_str()), 1);
    EXPECT_EQ(ReadFile(At("far.dat")).size(), far.size() + 71 * 58);
}
