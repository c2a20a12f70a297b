// The repair: list files and their key order, the salvage of cut packs (against Info-ZIP's zip -FF and unzip -t), the
// local scan, and whole repairs against nginx (only differing files fetched, traversal records and tampered files
// refused, bin\Brackwind.exe never fetched).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "launcher/md5.h"
#include "launcher/platform_process.h"
#include "launcher/repair.h"
#include "launcher/updater.h"
#include "platform/codepage.h"
#include "temp_folder.h"
#include "test_servers.h"
#include "test_util.h"
#include "updater_test_view.h"

namespace {

namespace fs = std::filesystem;

// The helper script is found through the source folder, so the current directory does not matter.
// Three of its modes are used here: pack writes a pack from name:size:attribute specs (a trailing
// :d makes a deflated entry), attrs prints one name|attribute line per entry, and archive stores
// one file under a given entry name.
const std::string kFixture = std::string(ORIBANE_SOURCE_DIR) + "/launcher/tests/repair_fixture.py";

// md5sum prints the 32 hex digits first, so the cut leaves just the digest. GNU md5sum puts a
// backslash before the digest when the path itself holds one, so pass paths with forward slashes.
// If the command fails, the result is no digest and the comparison fails.
std::string Md5Sum(const std::string& path) {
    return RunCommand("md5sum " + ShellQuote(path)).output.substr(0, 32);
}

// The cast to unsigned char is needed because std::toupper is undefined for negative values, which
// a plain char can have.
std::string Upper(std::string text) {
    for (char& c : text) c = char(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Records whether any status text said the game runs.
class CHistoryView : public CRecordingView {
public:
    // rfind with position 0 matches only at the start of the text, so it is a prefix test. The
    // text still goes on to the base class, otherwise m_view.Status() would miss it.
    void SetStatusText(const char* text) override {
        if (std::string(text).rfind("Before repairing", 0) == 0) m_sawGame = true;
        CRecordingView::SetStatusText(text);
    }
    // Only the flag is reset; the status recorded by the base class stays until the next text
    // arrives.
    void Clear() { m_sawGame = false; }
    bool SawGameRunning() const { return m_sawGame; }

private:
    // Atomic, so a status text set from a worker thread and the read on the test's thread need no
    // lock.
    std::atomic<bool> m_sawGame{false};
};

// Each test gets its own throwaway installation in a temporary folder, but the updater's flags and
// the three file lists are globals, so SetUp and TearDown have to bring them back to a known
// state.
class Repair : public ::testing::Test {
protected:
    void SetUp() override {
        ResetUpdaterFlags();
        fs::create_directories(m_temp / "Game/bin");
        fs::create_directories(m_temp / "Game/base");
        m_temp.Write("Game/bin/run.cfg", "pathcount 1\r\npath1 base/art\r\n");
        // Set before InitUpdater. The tests expect bare names such as CurVer.txt in this bin
        // folder and the game folder one level above it.
        SetUpdaterModulePath(m_temp / "Game/bin/Brackwind.exe");
        ASSERT_TRUE(InitUpdater(&m_history));
        // Records left by an earlier test could satisfy a Find or change a difference list, so all
        // three global lists start empty.
        g_CurVerFiles.Clear();
        g_NewVerFiles.Clear();
        g_UpdateFiles.Clear();
    }
    // The updater was given a pointer to m_history, and both that view and the temporary folder
    // are destroyed after TearDown, so it has to be stopped here.
    void TearDown() override {
        StopUpdater();
        ResetUpdaterFlags();
    }
    std::string Game(const std::string& relative) const { return m_temp / ("Game/" + relative); }
    // The specs go to the shell unquoted so that several can be passed. A spec with a backslash
    // needs its own single quotes, or the shell removes the backslash. A failed ASSERT leaves only
    // this helper; the calling test is marked failed but runs on.
    void Pack(const std::string& archive, const std::string& specs) {
        ASSERT_EQ(RunCommand("python3 " + kFixture + " pack " + ShellQuote(archive) + " " + specs).status, 0);
    }
    // Cuts bytes off the end of a file.
    void CutEnd(const std::string& path, uintmax_t bytes) { fs::resize_file(path, fs::file_size(path) - bytes); }

    TempFolder m_temp;
    CHistoryView m_history;
    // The same object as m_history under its base type, so the status read here is the one the
    // updater set.
    CRecordingView& m_view = m_history;
};

// ---- Lists.

TEST_F(Repair, IsRepairFileExclusions) {
    // Case does not matter for the refused names. Some rules look at the whole name: ".upd" and
    // ".CFG" are refused, while "x.upd" and "curver.cfg" are listed. "art.dat" is refused but
    // "X.DAT" is not, so .dat alone is no reason. The launcher passes this filter; it is the
    // difference list that leaves it out.
    const std::pair<const char*, bool> cases[] = {
        {"a.txt", true},          {"NEWVER.XML", false},   {"BrackwindServer.exe", false}, {"NewVer1.dat", false},
        {"Clear.BAT", false},     {".upd", false},         {".CFG", false},                {"x.upd", true},
        {"curver.cfg", true},     {"art.dat", false},      {"x.dat.bad", false},           {"X.DAT", true},
        {"Brackwind.exe", true},
    };
    for (const auto& [name, listed] : cases) EXPECT_EQ(IsRepairFile(name), listed) << name;
}

TEST_F(Repair, ListFilesAreByteExactAndKeepTheirKeyOrder) {
    CRepairList list;
    list.Add("bin\\", "Big.bin", "0123456789abcdef0123456789abcdef", 2049);
    list.Add("data\\", "a.txt", "ffffffffffffffffffffffffffffffff", 0);  // sizes below 1 are 1
    list.Add("BIN\\", "big.bin", "00000000000000000000000000000000", 7);  // same key: digest and size replaced
    // The first line is the number of records after merging, 2 for the three Add calls, then one
    // path*name*digest*size line per record, all ending in CRLF.
    ASSERT_TRUE(WriteRepairList("CurVer.txt", list));
    EXPECT_EQ(m_temp.Read("Game/bin/CurVer.txt"),
              "2\r\nbin\\*Big.bin*00000000000000000000000000000000*7\r\n"
              "data\\*a.txt*ffffffffffffffffffffffffffffffff*1\r\n");

    // The reference list: an empty field shifts the later ones, a short line is skipped, a key already seen keeps
    // its old rank, so the index visits data\a.txt before the new keys.
    m_temp.Write("Game/bin/NewVer.txt",
                 "5\r\nnew\\*z.txt*11111111111111111111111111111111*3\r\n"
                 "data\\**a.txt*22222222222222222222222222222222*4\r\n"
                 "short*line\r\n"
                 "new\\*y.txt*33333333333333333333333333333333*5\r\n" +
                     std::string(1100, 'x') + "\r\n");
    CRepairList ref;
    ASSERT_TRUE(ReadRepairList("NewVer.txt", ref));
    // The file announces 5 records but 3 are usable: "short*line" has only two fields, and the
    // line of 1100 characters has no separator at all. The count comes from what was read, not
    // from the first line.
    ASSERT_EQ(ref.Count(), 3u);
    std::vector<std::string> order;
    // IndexOrder yields positions, and At turns them into records. Ranks outlive the list that
    // created them: ref is a new object, yet data\a.txt comes first because the other list added
    // that key earlier. The key of big.bin has a rank too, but no record here, so it does not show
    // up.
    for (size_t position : ref.IndexOrder()) order.push_back(ref.At(position).szPath + ref.At(position).szName);
    EXPECT_EQ(order, (std::vector<std::string>{"data\\a.txt", "new\\z.txt", "new\\y.txt"}));
    EXPECT_EQ(ref.Find("data\\a.txt")->szMd5, "22222222222222222222222222222222");
    EXPECT_FALSE(ReadRepairList("Missing.txt", ref));
}

// The installed side comes from the global g_CurVerFiles and the reference from NewVer.txt on
// disk. A record without an installed counterpart, such as gone.txt, counts as different.
TEST_F(Repair, DifferenceSkipsEqualDigestsInAnyCaseAndNeverTakesTheLauncher) {
    g_CurVerFiles.Add("bin\\", "same.txt", "abcdefabcdefabcdefabcdefabcdefab", 1);
    g_CurVerFiles.Add("bin\\", "other.txt", "00000000000000000000000000000000", 1);
    // The digest differs from the reference and the reference spells folder and name in another
    // case, so only a launcher check that ignores case keeps this record out.
    g_CurVerFiles.Add("bin\\", "Brackwind.exe", "00000000000000000000000000000000", 1);
    m_temp.Write("Game/bin/NewVer.txt", "4\n"
                                        "bin\\*same.txt*ABCDEFABCDEFABCDEFABCDEFABCDEFAB*1\n"
                                        "bin\\*other.txt*11111111111111111111111111111111*1\n"
                                        "BIN\\*brackwind.EXE*11111111111111111111111111111111*1\n"
                                        "data\\*gone.txt*22222222222222222222222222222222*1\n");
    // The reference above ends its lines with a bare LF and is still read, while the list that is
    // written uses CRLF. Of the 4 records, same.txt and the launcher drop out, which leaves the
    // count at 2.
    ASSERT_TRUE(BuildUpdateFilesList());
    EXPECT_EQ(m_temp.Read("Game/bin/UpdateFiles.txt"), "2\r\nbin\\*other.txt*11111111111111111111111111111111*1\r\n"
                                                       "data\\*gone.txt*22222222222222222222222222222222*1\r\n");
}

TEST_F(Repair, RepairTargetsStayInsideTheInstallation) {
    struct Case {
        const char* folder;
        const char* name;
        bool accepted;
        bool inPack;
        const char* target;  // below the game folder
    };
    const Case cases[] = {
        {"bin\\", "a.txt", true, false, "bin\\a.txt"},
        {"Art\\materials\\", "m.vmt", true, true, "Base\\Art\\materials\\m.vmt"},
        {"data\\sub\\", "b.txt", true, false, "data\\sub\\b.txt"},
        {"..\\..\\etc\\", "x", false, false, ""},
        {"data\\..\\..\\", "x", false, false, ""},
        {"\\etc\\", "passwd", false, false, ""},
        {"C:\\Windows\\", "x", false, false, ""},
        {"bin\\", "..\\x", false, false, ""},
        {"bin\\", "sub/x", false, false, ""},
        {"nofolder", "x", false, false, ""},
    };
    // RepairTarget answers with a full path in backslash form, so the expected root is converted
    // the same way before the relative part is added.
    const std::string root = Backslashes(m_temp / "Game/");
    for (const Case& c : cases) {
        std::string target;
        // Starts as true so that a refusal has to clear it; with false the check below would pass
        // even if the function never touched it.
        bool inPack = true;
        EXPECT_EQ(RepairTarget(c.folder, c.name, target, inPack), c.accepted) << c.folder << c.name;
        EXPECT_EQ(inPack, c.inPack) << c.folder << c.name;
        EXPECT_EQ(target, c.accepted ? root + c.target : "") << c.folder << c.name;
    }
}

// ---- Salvage.

TEST_F(Repair, SalvagedInfoZipPackPassesUnzipAndHoldsWhatZipFFRecoversLessEmptyFiles) {
    m_temp.Write("src/art/materials/a.vmt", std::string(3000, 'a'));
    m_temp.Write("src/art/models/b.mdl", std::string(70000, 'b'));
    m_temp.Write("src/art/empty.txt", "");
    m_temp.Write("src/art/c.txt", "c");
    // With -0 the entries are stored without compression, and -r adds entries for the folders too.
    // Both matter, since the salvage is expected to keep folders and drop the empty file.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(m_temp / "src") + " && zip -q -0 -r ../cut.dat art").status, 0);
    // An end record without a comment is 22 bytes, so cutting 30 also takes 8 bytes of the central
    // directory.
    CutEnd(m_temp / "cut.dat", 30);  // the end record and part of the directory are gone
    // The game folder gets a copy because the salvage rewrites the pack, and the cut original is
    // still needed below as the input of zip -FF.
    fs::copy_file(m_temp / "cut.dat", Game("base/art.dat"));
    // Makes sure the pack is really unusable beforehand; otherwise the success after the salvage
    // would prove nothing.
    ASSERT_NE(RunCommand("unzip -t " + ShellQuote(Game("base/art.dat")) + " >/dev/null 2>&1").status, 0);

    ASSERT_TRUE(SalvagePacks());
    EXPECT_FALSE(m_temp.Exists("Game/base/art.dat.tmp"));
    EXPECT_EQ(RunCommand("unzip -t " + ShellQuote(Game("base/art.dat")) + " >/dev/null 2>&1").status, 0);

    // zip -FF may ask questions, which yes answers. The status of the pipeline is that of zip, its
    // last command.
    ASSERT_EQ(RunCommand("cd " + ShellQuote(m_temp.Path()) + " && yes | zip -FF cut.dat --out fixed.zip >/dev/null 2>&1").status, 0);
    std::vector<std::string> recovered = Lines(RunCommand("unzip -Z1 " + ShellQuote(m_temp / "fixed.zip")).output);
    // zip -FF recovers empty files but the salvage drops them, so the reference loses that one
    // entry. Folder entries stay on both sides, and the comparison below also checks the order.
    recovered.erase(std::remove(recovered.begin(), recovered.end(), "art/empty.txt"), recovered.end());
    // Guards the comparison below: two nearly empty lists could otherwise be equal and pass.
    ASSERT_GE(recovered.size(), 6u);  // art/ art/materials/ a.vmt art/models/ b.mdl c.txt
    EXPECT_EQ(Lines(RunCommand("unzip -Z1 " + ShellQuote(Game("base/art.dat"))).output), recovered);
    // The data is what was packed (the local extra fields Info-ZIP writes stay with their entries).
    EXPECT_EQ(RunCommand("unzip -p " + ShellQuote(Game("base/art.dat")) + " art/models/b.mdl").output,
              std::string(70000, 'b'));
}

TEST_F(Repair, SalvageKeepsTheLaunchersFolderEntriesAndStopsAtWhatItCannotTrust) {
    const std::string pack = Game("base/art.dat");
    // The order of the specs matters, since the salvage walks the pack from its start. Everything
    // before the deflated entry can be kept, and after.txt is there to show that nothing behind it
    // is picked up.
    Pack(pack, "art:0:10 'art\\materials:0:10' 'art\\materials\\a.vmt:5000:20' 'art\\x.empty:0:20' "
               "'art\\b.txt:100:20' 'art\\deflated.txt:4000:20:d' 'art\\after.txt:10:20'");
    // 22 bytes is exactly the end record, so all entries and the central directory are still whole
    // in this case.
    CutEnd(pack, 22);  // no end record
    ASSERT_TRUE(SalvagePack(pack));
    // The files were packed with attribute 20 but come out with 0. A ZIP keeps these attributes in
    // the central directory and not in the local header before the data; folders get 10 again.
    EXPECT_EQ(Lines(RunCommand("python3 " + kFixture + " attrs " + ShellQuote(pack)).output),
              (std::vector<std::string>{"art|10", "art\\materials|10", "art\\materials\\a.vmt|0", "art\\b.txt|0"}))
        << "empty files dropped, folders kept with 0x10, the walk stops at the deflated entry";

    // The scan skips the folder entries and lists the files relative to base\.
    BuildCurVerList();
    const RepairFileInfo* a = g_CurVerFiles.Find("art\\materials\\a.vmt");
    ASSERT_NE(a, nullptr);
    // The size is whole kilobytes plus one: 5000 / 1024 is 4, so 5 is recorded.
    EXPECT_EQ(a->nSizeKB, 5000 / 1024 + 1);
    // Python's zipfile reads the entry independently of the launcher's own code, so a mistake
    // shared by scan and salvage would still show.
    EXPECT_EQ(a->szMd5, Lines(RunCommand("python3 -c 'import hashlib,sys,zipfile; print(hashlib.md5(zipfile.ZipFile("
                                         "sys.argv[1]).read(sys.argv[2])).hexdigest())' " +
                                         ShellQuote(pack) + " 'art\\materials\\a.vmt'")
                                  .output)[0]);
    EXPECT_EQ(g_CurVerFiles.Find("art\\materials"), nullptr);
}

TEST_F(Repair, SalvageRefusesAnEntryThatRunsPastTheEnd) {
    const std::string pack = Game("base/art.dat");
    Pack(pack, "'art\\a.txt:100:20' 'art\\big.bin:50000:20'");
    // The 30000 bytes cover the end record, the directory and a large part of big.bin's data. Its
    // local header still promises 50000 bytes, more than the file holds, while a.txt lies whole
    // before it.
    CutEnd(pack, 30000);  // inside big.bin's data
    ASSERT_TRUE(SalvagePack(pack));
    // The incomplete entry is left out rather than shortened, and the salvage still succeeds with
    // the one whole entry before it.
    EXPECT_EQ(Lines(RunCommand("python3 " + kFixture + " attrs " + ShellQuote(pack)).output),
              (std::vector<std::string>{"art\\a.txt|0"}));
    EXPECT_EQ(RunCommand("unzip -t " + ShellQuote(pack) + " >/dev/null 2>&1").status, 0);
}

// ---- Local scan.

// Stored entries are read by the scan itself (their CRC too), deflated ones through minizip: both digest as Python
// reads them, and an entry whose data no longer matches its CRC ends the pack's scan with a failure.
TEST_F(Repair, PackScanDigestsEveryEntryAndStopsAtOneThatFailsItsCrc) {
    const std::string pack = Game("base/art.dat");
    // The order is part of the test: b.bin is damaged later, with a stored and a deflated entry
    // before it and e.bin and c.bin behind it.
    Pack(pack, "'art\\a.bin:70000:20' 'art\\d.txt:5000:20:d' 'art\\b.bin:3000:20' 'art\\e.bin:0:20' 'art\\c.bin:10:20'");
    // For each entry this prints name, digest and the offset of its data. The data follows the
    // local header, which has 30 fixed bytes, then the name and the extra field.
    const std::string python = "python3 -c 'import hashlib,sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                               "[print(i.filename, hashlib.md5(z.read(i)).hexdigest(), i.header_offset + 30 + "
                               "len(i.filename) + len(i.extra)) for i in z.infolist()]' " + ShellQuote(pack);
    std::map<std::string, std::pair<std::string, long>> reference;  // name -> digest, data offset
    for (const std::string& line : Lines(RunCommand(python).output)) {
        // The digest lies between the first and the last space, so names used here must not
        // contain one.
        const size_t a = line.find(' ');
        const size_t b = line.rfind(' ');
        reference[line.substr(0, a)] = {line.substr(a + 1, b - a - 1), std::stol(line.substr(b + 1))};
    }
    // Without this check a failed Python run would leave the map empty, and the loop over it would
    // pass without comparing anything.
    ASSERT_EQ(reference.size(), 5u);
    ASSERT_TRUE(ScanPackEntries(pack));
    for (const auto& [name, expected] : reference) {
        const RepairFileInfo* record = g_CurVerFiles.Find(name);
        ASSERT_NE(record, nullptr) << name;
        EXPECT_EQ(record->szMd5, expected.first) << name;
    }

    std::string bytes = m_temp.Read("Game/base/art.dat");
    // One flipped bit in the middle of the 3000 data bytes. The entry is stored, so the file's
    // length and every header stay valid and only the CRC can tell.
    bytes[size_t(reference["art\\b.bin"].second) + 1500] ^= 0x01;
    m_temp.Write("Game/base/art.dat", bytes);
    EXPECT_NE(RunCommand("unzip -tqq " + ShellQuote(pack) + " >/dev/null 2>&1").status, 0);  // unzip agrees
    // The first scan filled the list with good records, which would hide what the second scan
    // does.
    g_CurVerFiles.Clear();
    EXPECT_FALSE(ScanPackEntries(pack));
    // The damaged entry is already recorded, with the digest of the altered bytes, when its CRC
    // fails. The two entries behind it are not reached.
    ASSERT_NE(g_CurVerFiles.Find("art\\b.bin"), nullptr);
    EXPECT_NE(g_CurVerFiles.Find("art\\b.bin")->szMd5, reference["art\\b.bin"].first);
    EXPECT_EQ(g_CurVerFiles.Find("art\\e.bin"), nullptr);
    EXPECT_EQ(g_CurVerFiles.Find("art\\c.bin"), nullptr);
}

TEST_F(Repair, ScanListsFilesBelowTheRootWithTheirDigestsAndSizes) {
    m_temp.Write("Game/root.txt", "not listed");
    // Exactly 2048 KB, which is recorded as 2049: the size is whole kilobytes plus one even when
    // nothing is left over.
    m_temp.Write("Game/bin/tool.bin", std::string(2097152, 'z'));
    m_temp.Write("Game/data/sub/b.txt", "bbb");
    m_temp.Write("Game/data/x.upd", "listed");
    m_temp.Write("Game/data/NewVer.xml", "not listed");
    // Records hold names in the double-byte code page while the disk has them in UTF-8. The file
    // is therefore created through MbToUtf8 but looked up with the raw bytes.
    const std::string gbkName = "\xD6\xD0.txt";  // a double-byte name
    m_temp.Write("Game/data/" + plat::MbToUtf8(gbkName), "gbk");
    m_temp.Write("Game/data/empty.bin", "");
    fs::create_symlink(Game("bin/tool.bin"), Game("data/link.bin"));
    Pack(Game("base/art.dat"), "art:0:10 'art\\m\\p.vmt:1500:20'");
    BuildCurVerList();
    // Every kind of name is digested as md5sum reads it; a link is not followed nor listed.
    const RepairFileInfo* gbk = g_CurVerFiles.Find("data\\" + gbkName);
    ASSERT_NE(gbk, nullptr);
    EXPECT_EQ(gbk->szMd5, Md5Sum(Game("data/" + plat::MbToUtf8(gbkName))));
    const RepairFileInfo* empty = g_CurVerFiles.Find("data\\empty.bin");
    ASSERT_NE(empty, nullptr);
    // This is the well-known MD5 of empty input. An empty loose file is listed, unlike an empty
    // file in a salvaged pack.
    EXPECT_EQ(empty->szMd5, "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(g_CurVerFiles.Find("data\\link.bin"), nullptr);
    EXPECT_EQ(g_CurVerFiles.Find("root.txt"), nullptr);
    // Find ignores case, so the lower-case key would find NewVer.xml if the scan had listed it.
    EXPECT_EQ(g_CurVerFiles.Find("data\\newver.xml"), nullptr);
    ASSERT_NE(g_CurVerFiles.Find("data\\x.upd"), nullptr);
    const RepairFileInfo* tool = g_CurVerFiles.Find("bin\\tool.bin");
    ASSERT_NE(tool, nullptr);
    EXPECT_EQ(tool->szMd5, Md5Sum(Game("bin/tool.bin")));
    EXPECT_EQ(tool->nSizeKB, 2049);
    const RepairFileInfo* b = g_CurVerFiles.Find("data\\sub\\b.txt");
    ASSERT_NE(b, nullptr);
    // The path part keeps its closing backslash, so path and name join directly into the key.
    EXPECT_EQ(b->szPath, "data\\sub\\");
    ASSERT_NE(g_CurVerFiles.Find("art\\m\\p.vmt"), nullptr);
    const std::string curver = m_temp.Read("Game/bin/CurVer.txt");
    // The scan also writes its result to CurVer.txt, not just to the global list.
    EXPECT_NE(curver.find("bin\\*tool.bin*" + Md5Sum(Game("bin/tool.bin")) + "*2049\r\n"), std::string::npos);
    // A second scan starts from nothing.
    fs::remove(Game("data/sub/b.txt"));
    BuildCurVerList();
    EXPECT_EQ(g_CurVerFiles.Find("data\\sub\\b.txt"), nullptr);
}

// ---- Whole repairs against nginx.

class RepairServer : public Repair {
protected:
    // The base SetUp runs first because the server address and new version set here must not be
    // overwritten by its InitUpdater. The archive with the version file is always published; the
    // file list is left to each test, so a test can run without one.
    void SetUp() override {
        Repair::SetUp();
        fs::create_directories(m_temp / "srv/www/Oribane/bin");
        ASSERT_TRUE(m_nginx.Start(m_temp / "srv"));
        g_szServerIP = m_nginx.Url("");
        // The number a successful repair writes to curver.cfg; the failure tests check that it
        // does not get there.
        g_szNewVersion = "1.03.1300";
        m_temp.Write("srv/NewVer.xml", "<VersionList NewVerID=\"1.03.1300\"/>");
        ASSERT_EQ(RunCommand("python3 " + kFixture + " archive " + ShellQuote(m_temp / "srv/www/Oribane/bin/newver1.dat") +
                             " NewVer.xml " + ShellQuote(m_temp / "srv/NewVer.xml")).status, 0);
    }
    // Publishes a file on the server and returns its digest.
    std::string Serve(const std::string& relative, const std::string& bytes) {
        m_temp.Write("srv/www/Oribane/" + relative, bytes);
        return Md5Sum(m_temp / ("srv/www/Oribane/" + relative));
    }
    // The caller states the count, which becomes the list's first line, so it has to match the
    // number of lines passed. The list is served packed, as newver.dat with the entry NewVer.txt.
    void PublishList(const std::string& lines, int count) {
        m_temp.Write("srv/NewVer.txt", std::to_string(count) + "\r\n" + lines);
        ASSERT_EQ(RunCommand("python3 " + kFixture + " archive " + ShellQuote(m_temp / "srv/www/Oribane/bin/newver.dat") +
                             " NewVer.txt " + ShellQuote(m_temp / "srv/NewVer.txt")).status, 0);
    }
    // Runs a repair to its end. The game check sees every process of the machine, and other tests start short-lived
    // programs named Oribane.exe: a run that met one is run again.
    void RunRepair() {
        for (int attempt = 0; attempt < 5; ++attempt) {
            // Waits up to 2000 x 10 ms, 20 seconds, for such a program to end before it starts.
            // One can still appear during the run, which is why the view's flag is checked
            // afterwards.
            for (int i = 0; i < 2000 && lplat::IsProcessRunning("ORIBANE.EXE"); ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            // Must come before StartRepair, or a sighting from the previous attempt would make
            // this one count as disturbed too.
            m_history.Clear();
            ASSERT_TRUE(StartRepair());
            // The repair works on its own threads, so its results may be read only once no worker
            // is left. The wait ends after about 10 seconds and the next check then fails.
            for (int i = 0; i < 1000 && RunningWorkers() > 0; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            ASSERT_EQ(RunningWorkers(), 0);
            if (!m_history.SawGameRunning()) return;
        }
        FAIL() << "a program named Oribane.exe kept running";
    }
    // The paths nginx was asked for (the ranged requests of each download counted once).
    std::vector<std::string> Fetched() {
        std::vector<std::string> paths;
        for (const std::string& line : m_nginx.Log()) {
            // The path is the log line up to its first space. It is in the form it was requested,
            // so spaces in file names appear as %20.
            std::string path = line.substr(0, line.find(' '));
            // A linear search instead of a set, because the tests compare the order of the first
            // requests as well.
            if (std::find(paths.begin(), paths.end(), path) == paths.end()) paths.push_back(path);
        }
        return paths;
    }

    CNginx m_nginx;
};

TEST_F(RepairServer, FetchesOnlyWhatDiffersAndRecordsTheNewestVersion) {
    m_temp.Write("Game/bin/keep.txt", "same");
    m_temp.Write("Game/data/changed.txt", "old");
    m_temp.Write("Game/bin/Brackwind.exe", "running launcher");
    const std::string keep = Serve("bin/keep.txt", "same");
    const std::string changed = Serve("data/changed.txt", "new content");
    const std::string missing = Serve("data/new dir/missing file.txt", std::string(10000, 'm'));
    const std::string launcher = Serve("bin/Brackwind.exe", "other launcher");
    // The upper-case digest of keep.txt must still count as equal, so the file is not fetched. The
    // launcher is listed with a digest that differs from the installed one and still has to be
    // left alone. The 10000-byte file has size 10, from 9 whole kilobytes plus one.
    PublishList("bin\\*keep.txt*" + Upper(keep) + "*1\r\ndata\\*changed.txt*" + changed +
                    "*1\r\ndata\\new dir\\*missing file.txt*" + missing + "*10\r\nbin\\*Brackwind.exe*" + launcher +
                    "*1\r\n",
                4);
    RunRepair();
    // The count covers changed.txt and the absent file; the launcher's differing record is not
    // part of it.
    EXPECT_EQ(m_view.Status(), "2 corrupted files repaired");
    EXPECT_EQ(m_temp.Read("Game/data/changed.txt"), "new content");
    EXPECT_EQ(m_temp.Read("Game/data/new dir/missing file.txt"), std::string(10000, 'm'));
    EXPECT_EQ(m_temp.Read("Game/bin/Brackwind.exe"), "running launcher");
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1300");
    // The version file comes first, then the list, then the differing files in list order. The
    // absence of keep.txt and the launcher is the point of the check.
    EXPECT_EQ(Fetched(), (std::vector<std::string>{"/Oribane/bin/newver1.dat", "/Oribane/bin/newver.dat",
                                                   "/Oribane/data/changed.txt",
                                                   "/Oribane/data/new%20dir/missing%20file.txt"}));
    // The unpacked list stays in bin, but the archive it came in is deleted.
    EXPECT_TRUE(m_temp.Exists("Game/bin/NewVer.txt"));
    EXPECT_FALSE(m_temp.Exists("Game/bin/newver.dat"));
    EXPECT_EQ(m_view.Enabled()[kControlManual], true);
}

TEST_F(RepairServer, RefusesTraversalRecordsAndTamperedFilesAndFetchesTheRest) {
    m_temp.Write("Game/data/tampered.txt", "installed");
    const std::string good = Serve("data/good.txt", "good");
    // The bytes served do not match the digest in the list, which is that of good.txt, so the
    // download must not replace the installed file.
    Serve("data/tampered.txt", "evil bytes");
    Serve("evil.txt", "outside");
    PublishList("..\\*evil.txt*" + good + "*1\r\ndata\\*tampered.txt*" + good + "*1\r\ndata\\*good.txt*" + good +
                    "*1\r\n",
                3);
    RunRepair();
    // One refused record is enough for the whole repair to report failure, yet good.txt, listed
    // last, is still fetched and installed.
    EXPECT_EQ(m_view.Status(), "Fixing failed !");
    EXPECT_EQ(m_temp.Read("Game/data/good.txt"), "good");
    EXPECT_EQ(m_temp.Read("Game/data/tampered.txt"), "installed");
    EXPECT_FALSE(m_temp.Exists("evil.txt"));
    // No download that failed its check may remain beside the installed file.
    EXPECT_FALSE(m_temp.Exists("Game/data/tampered.txt.repair"));
    // The new number is recorded only after a complete repair. With 1.03.1300 in here, the
    // installation would pass for up to date while files still differ.
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1224");
}

TEST_F(RepairServer, AMissingListFailsTheRepair) {
    RunRepair();  // no newver.dat on the server
    EXPECT_EQ(m_view.Status(), "Fixing failed !");
    EXPECT_EQ(m_temp.Read("Game/bin/curver.cfg"), "1.03.1224");
}

}  // namespace

namespace {

TEST_F(RepairServer, PackFilesAreFetchedIntoTheWorkFolderAndAppendedToThePack) {
    // The pack already exists with an entry of its own, so the new file has to be added to a pack
    // in use rather than to a fresh one.
    Pack(Game("base/art.dat"), "art:0:10 'art\\old.txt:10:20'");
    const std::string material = Serve("art/materials/p.vmt", "material bytes");
    PublishList("art\\materials\\*p.vmt*" + material + "*1\r\n", 1);
    RunRepair();
    EXPECT_EQ(m_view.Status(), "1 corrupted files repaired");
    const std::vector<std::string> entries = Lines(RunCommand("python3 " + kFixture + " attrs " +
                                                              ShellQuote(Game("base/art.dat"))).output);
    // Inside the pack the entry has backslashes and attribute 20, as the fixture's own file
    // entries do, although the server path uses forward slashes.
    EXPECT_NE(std::find(entries.begin(), entries.end(), "art\\materials\\p.vmt|20"), entries.end());
    EXPECT_EQ(RunCommand("unzip -t " + ShellQuote(Game("base/art.dat")) + " >/dev/null 2>&1").status, 0);
    // The fetched file must end up only in the pack, not also loose under base.
    EXPECT_FALSE(m_temp.Exists("Game/base/art/materials/p.vmt"));
}

}  // namespace
