#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "platform/files.h"
#include "temp_folder.h"

namespace {

// GBK bytes and the UTF-8 spelling of the same names on disk.
const std::string kGbkBiao = "\xb1\xed";  // 表 (table), trail byte 0xED
const std::string kUtf8Biao = "\xe8\xa1\xa8";
const std::string kGbkTrail5C = "\x81\x5c";  // 乗, trail byte '\\'
const std::string kUtf8Trail5C = "\xe4\xb9\x97";
const std::string kGbkTrailUpper = "\x81\x41";  // 丄, trail byte 'A'
const std::string kUtf8TrailUpper = "\xe4\xb8\x84";
const std::string kGbkTrailLower = "\x81\x61";  // 乤, trail byte 'a'
const std::string kUtf8TrailLower = "\xe4\xb9\xa4";

class PathResolverTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_tree.Write("Data/Foo.txt", "foo");
        m_tree.Write("Models/a.tex", "tex");
        m_tree.Write("Data/" + kUtf8Biao + "Ab.txt", "biao");
        m_tree.Write(kUtf8Trail5C + "/Inner.txt", "inner");
        m_tree.Write("Data/" + kUtf8TrailLower + ".txt", "lower");
        plat::SetDriveMapping('c', m_tree.Path());
        plat::FlushPathCache();
    }
    void TearDown() override { plat::SetDriveMapping('c', ""); }

    std::string Native(const std::string& winPath) {
        std::string native;
        EXPECT_TRUE(plat::ToNativePath(winPath, native)) << winPath;
        return native;
    }
    std::string ReadAll(const std::string& winPath) {
        FILE* f = plat::FOpen(winPath, "rb");
        if (!f) return "<cannot open>";
        std::string text;
        char buffer[256];
        size_t got;
        while ((got = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, got);
        fclose(f);
        return text;
    }

    TempFolder m_tree;
};

TEST_F(PathResolverTest, ResolvesComponentsWithoutCase) {
    struct Case {
        std::string winPath;
        std::string native;  // relative to the tree
    } cases[] = {
        {"c:\\Data\\Foo.txt", "Data/Foo.txt"},
        {"c:\\data\\FOO.TXT", "Data/Foo.txt"},
        {"C:/MODELS\\A.TEX", "Models/a.tex"},
        {"c:models\\a.TEX", "Models/a.tex"},
        {"c:\\\\Data\\\\foo.txt", "Data/Foo.txt"},                     // doubled separators collapse
        {"c:\\DATA\\.\\..\\models\\A.tex", "Data/./../Models/a.tex"},  // "." and ".." are left to the OS
        {"c:\\data\\", "Data/"},                                       // a trailing separator stays
        {"c:\\data\\" + kGbkBiao + "ab.TXT", "Data/" + kUtf8Biao + "Ab.txt"},
        {"c:\\" + kGbkTrail5C + "\\inner.TXT", kUtf8Trail5C + "/Inner.txt"},  // 0x5C trail is no separator
        // A missing component and all after it keep the spelling given.
        {"c:\\data\\New\\Deeper\\File.Txt", "Data/New/Deeper/File.Txt"},
        // A trail byte 'A' is never folded to 'a': 丄 does not match the 乤 on disk.
        {"c:\\data\\" + kGbkTrailUpper + ".TXT", "Data/" + kUtf8TrailUpper + ".TXT"},
        {"c:\\data\\" + kGbkTrailLower + ".TXT", "Data/" + kUtf8TrailLower + ".txt"},
    };
    for (const Case& c : cases) EXPECT_EQ(Native(c.winPath), m_tree.Path() + "/" + c.native) << c.winPath;

    EXPECT_EQ(ReadAll("c:\\data\\FOO.TXT"), "foo");
    EXPECT_EQ(ReadAll("c:\\MODELS\\A.TEX"), "tex");
    EXPECT_EQ(ReadAll("c:\\Data\\" + kGbkBiao + "AB.txt"), "biao");
}

TEST_F(PathResolverTest, AbsoluteAndRelativeForms) {
    std::string winTree = m_tree.Path();
    for (char& ch : winTree) {
        if (ch == '/') ch = '\\';
    }
    EXPECT_EQ(Native(winTree + "\\DATA\\foo.txt"), m_tree.Path() + "/Data/Foo.txt");

    std::string saved = std::filesystem::current_path();
    ASSERT_EQ(chdir(m_tree.Path().c_str()), 0);
    std::string relative = Native("data\\FOO.txt");
    std::string cwdForm = Native(".\\Models\\A.TEX");
    std::string content = ReadAll("DATA/foo.TXT");
    ASSERT_EQ(chdir(saved.c_str()), 0);
    EXPECT_EQ(relative, "Data/Foo.txt");
    EXPECT_EQ(cwdForm, "./Models/a.tex");
    EXPECT_EQ(content, "foo");
}

TEST_F(PathResolverTest, RefusesUnmappedDrivesAndUnconvertibleNames) {
    std::string native;
    errno = 0;
    EXPECT_FALSE(plat::ToNativePath("d:\\Data\\Foo.txt", native));
    EXPECT_EQ(errno, ENOENT);
    EXPECT_FALSE(plat::ToNativePath("1:\\x", native));
    EXPECT_FALSE(plat::ToNativePath("c:\\data\\\xff.txt", native));  // no such character in GBK
    EXPECT_FALSE(plat::ToNativePath("c:\\data\\x\x81", native));     // a lead byte without its trail
    EXPECT_EQ(plat::FOpen("d:\\Data\\Foo.txt", "rb"), nullptr);

    plat::SetDriveMapping('c', "");
    EXPECT_FALSE(plat::ToNativePath("c:\\Data\\Foo.txt", native));
}

TEST_F(PathResolverTest, ExactSpellingWinsThenFirstInWindowsOrder) {
    m_tree.Write("Multi/same.txt", "lower");
    m_tree.Write("Multi/SAME.txt", "upper");
    m_tree.Write("Multi/Same.txt", "mixed");
    // The first look-up after a folder is read scans its names, the next ones ask its index: the same answers.
    m_tree.Write("Multi/longer-name-" + std::string(40, 'x') + ".txt", "long");
    for (int i = 0; i < 30; ++i) m_tree.Write("Multi/Samf" + std::to_string(i) + ".txt", "");
    for (int round = 0; round < 3; ++round) {
        if (round == 2) plat::FlushPathCache();
        EXPECT_EQ(Native("c:\\multi\\sAME.TXT"), m_tree / "Multi/SAME.txt");
        EXPECT_EQ(Native("c:\\multi\\Same.txt"), m_tree / "Multi/Same.txt");
        EXPECT_EQ(Native("c:\\multi\\same.txt"), m_tree / "Multi/same.txt");
        EXPECT_EQ(Native("c:\\multi\\SAMF7.TXT"), m_tree / "Multi/Samf7.txt");
        EXPECT_EQ(Native("c:\\multi\\LONGER-NAME-" + std::string(40, 'X') + ".TXT"),
                  m_tree / ("Multi/longer-name-" + std::string(40, 'x') + ".txt"));
        EXPECT_EQ(Native("c:\\multi\\samf99.txt"), m_tree / "Multi/samf99.txt");  // none: as given
    }
}

TEST_F(PathResolverTest, NewNamesKeepTheirSpellingAndTheCacheFollows) {
    EXPECT_EQ(Native("c:\\data\\newfile.txt"), m_tree / "Data/newfile.txt");  // fills the folder's cache

    FILE* f = plat::FOpen("c:\\DATA\\NewFile.Txt", "w");
    ASSERT_NE(f, nullptr);
    fclose(f);
    ASSERT_TRUE(plat::MakeDirectory("c:\\data\\SubDir"));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_tree / "Data")) {
        names.insert(entry.path().filename().string());
    }
    EXPECT_TRUE(names.count("NewFile.Txt"));
    EXPECT_TRUE(names.count("SubDir"));
    EXPECT_EQ(Native("c:\\data\\newfile.TXT"), m_tree / "Data/NewFile.Txt");
    EXPECT_EQ(Native("c:\\data\\subdir\\x"), m_tree / "Data/SubDir/x");

    ASSERT_TRUE(plat::RenameFile("c:\\data\\NEWFILE.txt", "c:\\data\\Renamed.TXT"));
    EXPECT_EQ(Native("c:\\data\\newfile.txt"), m_tree / "Data/newfile.txt");
    EXPECT_EQ(Native("c:\\data\\renamed.txt"), m_tree / "Data/Renamed.TXT");

    ASSERT_TRUE(plat::DeleteFile("c:\\data\\renamed.txt"));
    EXPECT_EQ(Native("c:\\data\\RENAMED.txt"), m_tree / "Data/RENAMED.txt");
    ASSERT_TRUE(plat::RemoveDirectory("c:\\data\\SUBDIR"));
    EXPECT_EQ(Native("c:\\data\\subdir"), m_tree / "Data/subdir");

    // Changes made behind the layer's back are seen after a flush.
    ASSERT_TRUE(std::filesystem::remove(m_tree / "Data/Foo.txt"));
    m_tree.Write("Data/FOO.txt", "outside");
    plat::FlushPathCache();
    EXPECT_EQ(Native("c:\\data\\foo.txt"), m_tree / "Data/FOO.txt");
    EXPECT_EQ(ReadAll("c:\\data\\foo.txt"), "outside");
}

// Another process that changes the tree on request, behind the layer's back: each command is a shell line run in the
// tree, answered once done, so that the test acts the instant the change is made.
class OtherProcess {
public:
    explicit OtherProcess(const std::string& folder) {
        int toChild[2], fromChild[2];
        EXPECT_EQ(pipe(toChild), 0);
        EXPECT_EQ(pipe(fromChild), 0);
        m_pid = fork();
        if (m_pid == 0) {
            close(toChild[1]);
            close(fromChild[0]);
            if (chdir(folder.c_str()) != 0) _exit(1);
            FILE* in = fdopen(toChild[0], "r");
            char line[4096];
            while (fgets(line, sizeof(line), in)) {
                const char done = system(line) == 0 ? 'y' : 'n';
                if (write(fromChild[1], &done, 1) != 1) break;
            }
            _exit(0);
        }
        close(toChild[0]);
        close(fromChild[1]);
        m_to = toChild[1];
        m_from = fromChild[0];
    }
    ~OtherProcess() {
        close(m_to);
        close(m_from);
        waitpid(m_pid, nullptr, 0);
    }
    bool Run(const std::string& command) {
        const std::string line = command + "\n";
        char done = 0;
        return write(m_to, line.data(), line.size()) == ssize_t(line.size()) && read(m_from, &done, 1) == 1 &&
               done == 'y';
    }

private:
    pid_t m_pid = -1;
    int m_to = -1;
    int m_from = -1;
};

TEST_F(PathResolverTest, ChangesBehindTheCachesBackAreSeenAtOnce) {
    OtherProcess other(m_tree.Path());
    ASSERT_TRUE(std::filesystem::create_directory(m_tree / "Fresh"));
    for (int i = 0; i < 100; ++i) {
        // The folder's names are cached, with the name missing; another process then makes it, in the case asked
        // for or another, and the very next open must find it.
        const std::string name = "c:\\fresh\\made" + std::to_string(i) + ".txt";
        ASSERT_EQ(ReadAll(name), "<cannot open>");
        const std::string onDisk = i % 2 ? "Made" + std::to_string(i) + ".TXT" : "made" + std::to_string(i) + ".txt";
        ASSERT_TRUE(other.Run("printf " + std::to_string(i) + " > Fresh/" + onDisk));
        ASSERT_EQ(ReadAll(name), std::to_string(i)) << onDisk;
        std::string native;
        ASSERT_TRUE(plat::ToNativePath(name, native));
        EXPECT_EQ(native, m_tree / ("Fresh/" + onDisk));
    }

    // Removed, renamed to another case, replaced by a folder: each seen by the next open.
    ASSERT_EQ(ReadAll("c:\\data\\foo.txt"), "foo");
    ASSERT_TRUE(other.Run("mv Data/Foo.txt Data/FOO.TXT && printf moved > Data/FOO.TXT"));
    EXPECT_EQ(ReadAll("c:\\data\\foo.txt"), "moved");
    ASSERT_TRUE(other.Run("rm Data/FOO.TXT"));
    EXPECT_EQ(ReadAll("c:\\data\\foo.txt"), "<cannot open>");
    ASSERT_TRUE(other.Run("mkdir Data/foo.txt"));
    errno = 0;
    EXPECT_EQ(plat::FOpen("c:\\data\\foo.txt", "rb"), nullptr);
    EXPECT_EQ(errno, EISDIR);

    // A cached folder, and one above it, moved away and made anew: the path names the new one.
    m_tree.Write("Outer/Inner/x.txt", "old");
    ASSERT_EQ(ReadAll("c:\\outer\\inner\\x.txt"), "old");
    ASSERT_EQ(ReadAll("c:\\outer\\inner\\y.txt"), "<cannot open>");
    ASSERT_TRUE(other.Run("mv Outer/Inner Outer/Gone && mkdir Outer/Inner && printf new > Outer/Inner/Y.txt"));
    EXPECT_EQ(ReadAll("c:\\outer\\inner\\y.txt"), "new");
    EXPECT_EQ(ReadAll("c:\\outer\\inner\\x.txt"), "<cannot open>");
    ASSERT_TRUE(other.Run("mv Outer Old && mkdir -p Outer/Inner && printf newer > Outer/Inner/x.txt"));
    EXPECT_EQ(ReadAll("c:\\outer\\inner\\x.txt"), "newer");
    EXPECT_EQ(ReadAll("c:\\outer\\inner\\y.txt"), "<cannot open>");
    // An empty cached folder replaced by another renamed over it.
    ASSERT_TRUE(std::filesystem::create_directory(m_tree / "Empty"));
    ASSERT_EQ(ReadAll("c:\\empty\\z.txt"), "<cannot open>");
    ASSERT_TRUE(other.Run("mkdir Full && printf z > Full/Z.txt && mv -T Full Empty"));
    EXPECT_EQ(ReadAll("c:\\empty\\z.txt"), "z");
}

TEST_F(PathResolverTest, ACachedSpellingIsProvenByItsOpen) {
    // The cache answers a name on disk in another spelling without reading the changes: when another process renamed
    // that spelling away, the failed open reads them and the name is found as it now is, also inside a batch that
    // read them already.
    OtherProcess other(m_tree.Path());
    m_tree.Write("Data/Two.txt", "two");
    for (const bool inBatch : {false, true}) {
        SCOPED_TRACE(inBatch);
        ASSERT_EQ(ReadAll("c:\\data\\two.txt"), "two");
        std::optional<plat::PathLookupBatch> batch;
        if (inBatch) {
            batch.emplace();
            ASSERT_EQ(ReadAll("c:\\data\\none.txt"), "<cannot open>");  // the batch's one read of the changes
        }
        ASSERT_TRUE(other.Run("mv Data/Two.txt Data/Away.txt && printf exact > Data/two.txt"));
        EXPECT_EQ(ReadAll("c:\\data\\two.txt"), "exact");
        plat::StatInfo info;
        ASSERT_TRUE(other.Run("mv Data/two.txt Data/TWO.txt && printf again > Data/TWO.txt"));
        FILE* f = plat::FOpenForReading("c:\\data\\two.txt", "rb", info);
        EXPECT_NE(f, nullptr);
        if (f) fclose(f);
        EXPECT_EQ(info.size, 5);
        ASSERT_TRUE(other.Run("rm Data/TWO.txt && mkdir Data/two.TXT"));
        errno = 0;
        EXPECT_EQ(plat::FOpenForReading("c:\\data\\two.txt", "rb", info), nullptr);
        EXPECT_EQ(errno, EISDIR);
        ASSERT_TRUE(other.Run("rmdir Data/two.TXT && rm Data/Away.txt && printf two > Data/Two.txt"));
    }
}

TEST_F(PathResolverTest, SearchFoldersOpenTheirNamesWhileOthersMoveThem) {
    // Threads open names through shared search folders while another thread moves one folder away and back and
    // another process fills a folder: each open gets its own file's bytes or, while its folder is away, nothing.
    for (const char* folder : {"S1", "S2"}) ASSERT_TRUE(std::filesystem::create_directory(m_tree / folder));
    for (int t = 0; t < 4; ++t) m_tree.Write("S2/Own" + std::to_string(t) + ".txt", "own " + std::to_string(t));
    plat::SearchFolder first("c:\\s1\\"), second("c:\\s2\\");
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, found{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            const std::string own = "own " + std::to_string(t);
            const plat::SearchName name("OWN" + std::to_string(t) + ".TXT");
            while (!stop) {
                plat::PathLookupBatch batch;
                plat::StatInfo info;
                bool ordinary = false;
                FILE* f = plat::FOpenInFolder(first, name, info, ordinary);
                if (!f && ordinary) f = plat::FOpenForReading("c:\\s1\\OWN" + std::to_string(t) + ".TXT", "rb", info);
                if (!f) f = plat::FOpenInFolder(second, name, info, ordinary);
                if (!f && ordinary) f = plat::FOpenForReading("c:\\s2\\OWN" + std::to_string(t) + ".TXT", "rb", info);
                if (!f) continue;  // S2 away
                char bytes[16] = {};
                if (std::fread(bytes, 1, sizeof(bytes) - 1, f) != own.size() || own != bytes ||
                    info.size != int64_t(own.size()))
                    ++wrong;
                std::fclose(f);
                ++found;
            }
        });
    }
    for (int i = 0; i < 100; ++i) {
        std::filesystem::rename(m_tree / "S2", m_tree / "Moved");
        std::filesystem::rename(m_tree / "Moved", m_tree / "S2");
        m_tree.Write("S1/f" + std::to_string(i) + ".txt", "");
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(found, 0);
}

namespace {

// Opens the name through a run of search folders as the file system does: the run asked at once, a folder the cache
// cannot answer for opened the ordinary way, the walk going on after it. The bytes read (as many as the open's stat
// tells), or "<none>"; the open's stat in opened when given.
std::string ReadThroughRun(const std::vector<plat::SearchFolder*>& run, const std::string& winName,
                           plat::StatInfo* opened = nullptr) {
    const plat::SearchName name(winName);
    plat::PathLookupBatch batch;
    for (size_t from = 0; from < run.size();) {
        plat::StatInfo info;
        size_t index = 0;
        FILE* f = plat::FOpenInFolders(run.data() + from, run.size() - from, name, info, index);
        if (!f && from + index < run.size()) {
            f = plat::FOpenForReading(run[from + index]->Text() + winName, "rb", info);
            from += index + 1;
        } else if (!f) {
            EXPECT_EQ(errno, ENOENT);
            break;
        }
        if (!f) continue;
        std::string text(size_t(info.size), '\0');
        text.resize(fread(text.data(), 1, text.size(), f));
        fclose(f);
        if (opened) *opened = info;
        return text;
    }
    return "<none>";
}

}  // namespace

TEST_F(PathResolverTest, SearchFolderRunsOpenInTheFirstFolderHoldingTheName) {
    // Another process makes and removes the name in the folders of a run, and removes and makes one of the folders:
    // every open takes the first folder that holds the name as it is when the open begins.
    OtherProcess other(m_tree.Path());
    for (const char* folder : {"R1", "R2", "R3"}) ASSERT_TRUE(std::filesystem::create_directory(m_tree / folder));
    m_tree.Write("R3/Name.txt", "r3");
    plat::SearchFolder r1("c:\\r1\\"), r2("c:\\r2\\"), r3("c:\\r3\\");
    const std::vector<plat::SearchFolder*> run{&r1, &r2, &r3};
    for (int round = 0; round < 3; ++round) ASSERT_EQ(ReadThroughRun(run, "name.TXT"), "r3");  // names indexed
    struct Step {
        const char* command;
        const char* expected;
    } steps[] = {
        {"printf r2 > R2/NAME.txt", "r2"},
        {"printf r1 > R1/name.txt", "r1"},
        {"rm R1/name.txt", "r2"},
        {"rm -r R2", "r3"},
        {"mkdir R2 && printf again > R2/Name.TXT", "again"},
        {"rm R2/Name.TXT R3/Name.txt", "<none>"},
        {"printf last > R3/name.txt", "last"},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(other.Run(step.command)) << step.command;
        EXPECT_EQ(ReadThroughRun(run, "name.TXT"), step.expected) << step.command;
        EXPECT_EQ(ReadThroughRun(run, "NAME.txt"), step.expected) << step.command;
    }
    EXPECT_EQ(ReadThroughRun(run, "other.txt"), "<none>");
}

TEST_F(PathResolverTest, OpensThroughRunsTellTheStatOfTheFileOpened) {
    // Another process changes a file that opens through a run found before, or what its name names, an instant before
    // each open: every open reads the file as it is then, its size and mode right, also through the cache's answers.
    OtherProcess other(m_tree.Path());
    for (const char* folder : {"K1", "K2", "Elsewhere"}) ASSERT_TRUE(std::filesystem::create_directory(m_tree / folder));
    m_tree.Write("K2/Kept.txt", "kept");
    plat::SearchFolder k1("c:\\k1\\"), k2("c:\\k2\\");
    const std::vector<plat::SearchFolder*> run{&k1, &k2};
    plat::StatInfo info;
    for (int round = 0; round < 2; ++round) ASSERT_EQ(ReadThroughRun(run, "kept.TXT", &info), "kept");
    struct Step {
        const char* command;
        const char* expected;
        bool writable;
    } steps[] = {
        {"printf ' grown' >> K2/Kept.txt", "kept grown", true},
        {"truncate -s 2 K2/Kept.txt", "ke", true},
        // Through a second name in a folder the layer never read: the file's own watch reports it.
        {"ln K2/Kept.txt Elsewhere/Link.txt && printf ' by link' >> Elsewhere/Link.txt", "ke by link", true},
        {"chmod a-w K2/Kept.txt", "ke by link", false},
        {"chmod u+w K2/Kept.txt && printf k1 > t && mv t K1/KEPT.txt", "k1", true},
        {"rm K1/KEPT.txt", "ke by link", true},
        {"printf replaced > t && mv t K2/Kept.txt", "replaced", true},
        {"rm K2/Kept.txt && mkdir K2/Kept.txt", "<none>", true},  // a folder by the name is refused
        {"rmdir K2/Kept.txt && printf again > K2/Kept.txt", "again", true},
    };
    for (const Step& step : steps) {
        ASSERT_TRUE(other.Run(step.command)) << step.command;
        // The first open after a removal reads the folder again; the next is answered from its names.
        for (int round = 0; round < 2; ++round) {
            info = plat::StatInfo();
            EXPECT_EQ(ReadThroughRun(run, "kept.TXT", &info), step.expected) << step.command << " " << round;
            if (std::string(step.expected) != "<none>")
                EXPECT_EQ((info.mode & plat::kStatWrite) != 0, step.writable) << step.command;
        }
    }
}

TEST_F(PathResolverTest, ThreadsOpenFilesThatAnotherProcessReplaces) {
    // Threads open a name through a run while another process makes and removes it in the first folder and replaces
    // the last folder's file by ones of other sizes, as a writer that renames a finished file over the old one: every
    // open reads one of those files whole, by its own stat. (A folder's report of a name changed comes after the
    // change is visible to opens: a stat remembered from an earlier open could be another file's.)
    for (const char* folder : {"L1", "L2"}) ASSERT_TRUE(std::filesystem::create_directory(m_tree / folder));
    m_tree.Write("L2/Own.txt", "two");
    OtherProcess other(m_tree.Path());
    plat::SearchFolder l1("c:\\l1\\"), l2("c:\\l2\\");
    const std::vector<plat::SearchFolder*> run{&l1, &l2};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, opened{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!stop) {
                plat::StatInfo info;
                const std::string text = ReadThroughRun(run, "OWN.TXT", &info);
                if (text != "one" && text != "two" && text != "second version") ++wrong;
                ++opened;
            }
        });
    }
    const bool ran = other.Run(
        "for i in $(seq 60); do printf one > t1 && mv t1 L1/own.txt; sleep 0.001; rm L1/own.txt;"
        " printf 'second version' > t2 && mv t2 L2/Own.txt; sleep 0.001; printf two > t2 && mv t2 L2/Own.txt;"
        " sleep 0.001; done");
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_TRUE(ran);
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(opened, 0);
}

TEST_F(PathResolverTest, ThreadsOpenThroughSharedRunsWhileTheirFoldersChange) {
    // Threads open their own names, held by the last folder of a shared run only, while another thread moves the
    // middle folder away and back and fills the first: every open finds its own file, whole.
    for (const char* folder : {"T1", "T2", "T3"}) ASSERT_TRUE(std::filesystem::create_directory(m_tree / folder));
    for (int t = 0; t < 4; ++t) m_tree.Write("T3/Own" + std::to_string(t) + ".txt", "own " + std::to_string(t));
    plat::SearchFolder t1("c:\\t1\\"), t2("c:\\t2\\"), t3("c:\\t3\\");
    const std::vector<plat::SearchFolder*> run{&t1, &t2, &t3};
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, opened{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            const std::string own = "own " + std::to_string(t);
            while (!stop) {
                if (ReadThroughRun(run, "OWN" + std::to_string(t) + ".TXT") != own) ++wrong;
                ++opened;
            }
        });
    }
    for (int i = 0; i < 100; ++i) {
        std::filesystem::rename(m_tree / "T2", m_tree / "Moved");
        std::filesystem::rename(m_tree / "Moved", m_tree / "T2");
        m_tree.Write("T1/f" + std::to_string(i) + ".txt", "");
        if (i % 25 == 0) plat::FlushPathCache();
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(opened, 0);
}

TEST_F(PathResolverTest, BareNamesMadeByAnotherProcessAreSeenByEveryThreadsNextOpen) {
    // Threads open bare names in the current folder, each request a batch of its own (a name tried in several
    // places), while another process makes the names one by one: an open that begins after a name was made finds it,
    // whichever thread read the report of its making.
    ASSERT_TRUE(std::filesystem::create_directory(m_tree / "Here"));
    OtherProcess other(m_tree / "Here");
    const std::string saved = std::filesystem::current_path();
    ASSERT_EQ(chdir((m_tree / "Here").c_str()), 0);
    constexpr int kNames = 40;
    std::atomic<int> made{0};  // names 0 .. made-1 exist
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&, t] {
            for (int i = t; !stop; i = (i + 1) % kNames) {
                const bool exists = i < made.load();
                plat::PathLookupBatch batch;
                plat::StatInfo info;
                FILE* f = plat::FOpenForReading("late" + std::to_string(i) + ".txt", "rb", info);
                if (exists && !f) ++wrong;
                if (f) fclose(f);
            }
        });
    }
    for (int i = 0; i < kNames; ++i) {
        ASSERT_TRUE(other.Run("printf x > Late" + std::to_string(i) + ".TXT"));
        made = i + 1;
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    ASSERT_EQ(chdir(saved.c_str()), 0);
    EXPECT_EQ(wrong, 0);
}

namespace {

size_t OpenDescriptors() {
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) count += !entry.path().empty();
    return count;
}

}  // namespace

TEST_F(PathResolverTest, ManyThreadsSeeNamesMadeBeforeTheirOpensAndLeaveNoDescriptorBehind) {
    // More threads than are given a quiet ring of their own open names through a run, each open a batch, while
    // another process makes the names one by one in the first folder: an open that begins after a name was made
    // takes it from there, whether its thread reads the change queue every time or only when its ring tells of a
    // change. The threads' rings go with the threads.
    for (const char* folder : {"M1", "M2"}) ASSERT_TRUE(std::filesystem::create_directory(m_tree / folder));
    constexpr int kNames = 30;
    for (int i = 0; i < kNames; ++i) m_tree.Write("M2/N" + std::to_string(i) + ".txt", "m2");
    OtherProcess other(m_tree.Path());
    plat::SearchFolder m1("c:\\m1\\"), m2("c:\\m2\\");
    const std::vector<plat::SearchFolder*> run{&m1, &m2};
    // The second round reads the change queue on this thread, which gives it its ring before the count.
    for (int round = 0; round < 2; ++round) ASSERT_EQ(ReadThroughRun(run, "n0.txt"), "m2");
    const size_t descriptors = OpenDescriptors();
    std::atomic<int> made{0};  // names 0 .. made-1 exist in M1
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0}, opens{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 20; ++t) {
        readers.emplace_back([&, t] {
            for (int i = t % kNames; !stop; i = (i + 1) % kNames) {
                const bool inFirst = i < made.load();
                const std::string text = ReadThroughRun(run, "n" + std::to_string(i) + ".TXT");
                if (text != (inFirst ? "m1" : "m2") && !(text == "m1" && !inFirst)) ++wrong;
                ++opens;
            }
        });
    }
    for (int i = 0; i < kNames; ++i) {
        ASSERT_TRUE(other.Run("printf m1 > t && mv t M1/n" + std::to_string(i) + ".txt"));
        made = i + 1;
    }
    stop = true;
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_GT(opens, 0);
    for (int i = 0; i < kNames; ++i) EXPECT_EQ(ReadThroughRun(run, "N" + std::to_string(i) + ".txt"), "m1");
    EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(PathResolverTest, ALookupBatchSeesEveryChangeMadeBeforeItBegan) {
    OtherProcess other(m_tree.Path());
    for (const char* folder : {"P1", "P2", "P3"}) ASSERT_TRUE(std::filesystem::create_directory(m_tree / folder));
    for (int i = 0; i < 50; ++i) {
        const std::string leaf = "\\n" + std::to_string(i) + ".txt";
        {
            plat::PathLookupBatch batch;
            for (const char* folder : {"c:\\p1", "c:\\p2", "c:\\p3"})
                ASSERT_EQ(ReadAll(folder + leaf), "<cannot open>");
        }
        ASSERT_TRUE(other.Run("printf p2 > P2/N" + std::to_string(i) + ".txt"));
        plat::PathLookupBatch batch;
        EXPECT_EQ(ReadAll("c:\\p1" + leaf), "<cannot open>");
        EXPECT_EQ(ReadAll("c:\\p2" + leaf), "p2");
    }
}

TEST_F(PathResolverTest, AForkedChildLeavesItsParentsChangesAlone) {
    ASSERT_EQ(ReadAll("c:\\data\\late.txt"), "<cannot open>");
    m_tree.Write("Data/Late.txt", "late");  // behind the layer's back: reported, not read yet
    const pid_t child = fork();
    if (child == 0) {
        // The child's own look-ups must not take the reports meant for its parent.
        FILE* f = plat::FOpen("c:\\data\\none.txt", "rb");
        _exit(f == nullptr ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadAll("c:\\data\\late.txt"), "late");
}

TEST_F(PathResolverTest, ThreadsLookUpWhileOthersChangeTheFolder) {
    ASSERT_TRUE(std::filesystem::create_directory(m_tree / "Busy"));
    m_tree.Write("Busy/Stays.txt", "stays");
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int i = 0; i < 300; ++i) {
            const std::string name = m_tree / ("Busy/F" + std::to_string(i % 20) + ".txt");
            FILE* f = fopen(name.c_str(), "wb");
            if (f) fclose(f);
            if (i % 3 == 0) std::filesystem::remove(name);
            if (i % 50 == 0) plat::FlushPathCache();
        }
        stop = true;
    });
    // Each reader also opens a file of its own, in another case, through the open that builds its paths in a
    // buffer of the thread: it must get its own file's bytes and size.
    for (int t = 0; t < 4; ++t) m_tree.Write("Busy/Own" + std::to_string(t) + ".txt", "own " + std::to_string(t));
    std::vector<std::thread> readers;
    std::atomic<int> wrong{0};
    for (int t = 0; t < 4; ++t) {
        readers.emplace_back([&, t] {
            const std::string own = "own " + std::to_string(t);
            const std::string ownPath = "c:\\BUSY\\own" + std::to_string(t) + ".TXT";
            while (!stop) {
                plat::PathLookupBatch batch;
                if (ReadAll("c:\\busy\\stays.TXT") != "stays") ++wrong;
                ReadAll("c:\\busy\\f" + std::to_string(t) + ".txt");
                plat::StatInfo info;
                FILE* f = plat::FOpenForReading(ownPath, "rb", info);
                char bytes[16] = {};
                if (!f || std::fread(bytes, 1, sizeof(bytes) - 1, f) != own.size() || own != bytes ||
                    info.size != int64_t(own.size()))
                    ++wrong;
                if (f) std::fclose(f);
            }
        });
    }
    changer.join();
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong, 0);
}

TEST_F(PathResolverTest, AnOverflowingQueueFallsBackToTheFolderTimes) {
    // More changes than the system queues for this layer: those past the limit are lost, the folder is read again.
    int limit = 0;
    if (FILE* f = fopen("/proc/sys/fs/inotify/max_queued_events", "r")) {
        if (fscanf(f, "%d", &limit) != 1) limit = 0;
        fclose(f);
    }
    if (limit <= 0 || limit > 100000) GTEST_SKIP() << "queue limit " << limit;
    ASSERT_TRUE(std::filesystem::create_directory(m_tree / "Flood"));
    ASSERT_EQ(ReadAll("c:\\flood\\last.txt"), "<cannot open>");
    const std::string script =
        "import os,sys\nd=sys.argv[1]\n"
        "for i in range(int(sys.argv[2])): open(os.path.join(d,'f%d' % i),'w').close()\n"
        "open(os.path.join(d,'Last.txt'),'w').write('last')\n";
    const std::string command =
        "python3 -c \"" + script + "\" '" + (m_tree / "Flood") + "' " + std::to_string(limit + 16);
    ASSERT_EQ(system(command.c_str()), 0);
    EXPECT_EQ(ReadAll("c:\\flood\\last.txt"), "last");
    EXPECT_EQ(ReadAll("c:\\flood\\F7"), "");
}

}  // namespace
