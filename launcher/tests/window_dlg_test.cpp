// The main window's model without a display: the start-up order, every RunMode row, the handlers, the timer step and
// its speed text, the close that runs once, and the worker face.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engine/commandline.h"
#include "launcher_app.h"
#include "launcher_dlg.h"

namespace {

using Log = std::vector<std::string>;

// Writes into the host's log rather than one of its own, so a page load keeps its place among the
// window and updater calls when a test compares the whole sequence.
class CRecordingPane : public INewsPane {
public:
    explicit CRecordingPane(Log& log) : m_log(log) {}
    void Navigate(const std::string& address) override { m_log.push_back("navigate " + address); }

private:
    Log& m_log;
};

// Stands in for the window: most calls become one line of log, so a test can compare both what
// happened and in what order. Only the posted queue is guarded by the lock; log and boxes are not,
// so a worker must reach them through Post.
class CFakeHost : public IDialogHost {
public:
    Log log;
    std::vector<std::function<void()>> posted;
    std::vector<int> answers;  // message-box answers, in order (default IDOK / IDNO)
    std::vector<std::string> boxes;
    uint64_t now = 0;
    // One flag for the whole process, not a thread id: while it is false, the functions run by
    // RunPosted on the test's thread read false as well.
    std::atomic<bool> windowThread{true};
    CRecordingPane pane{log};

    void SetWindowTitle(const std::string& t) override { log.push_back("title " + t); }
    // Only whether the region is empty gets recorded; the rectangles themselves are not checked
    // through the log.
    void SetWindowRegion(const std::vector<RegionRect>& r) override {
        log.push_back(r.empty() ? "region empty" : "region");
    }
    void SetWindowSize(int w, int h) override { log.push_back("size " + std::to_string(w) + "x" + std::to_string(h)); }
    void SetTimer(int id, int ms) override { log.push_back("timer " + std::to_string(id) + " " + std::to_string(ms)); }
    void KillTimer(int id) override { log.push_back("kill timer " + std::to_string(id)); }
    void EndDialog(int r) override { log.push_back("end " + std::to_string(r)); }
    // Takes the front answer if there is one, else falls back by kind. With answers = {IDYES}, the
    // next box returns IDYES and the one after it, if a yes/no question, returns IDNO.
    int MessageBox(const std::string& text, BoxKind kind) override {
        boxes.push_back(text);
        log.push_back("box " + text);
        if (!answers.empty()) {
            int a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
        return kind == BoxKind::YesNo ? IDNO : IDOK;
    }
    void ShellOpen(const std::string& a) override { log.push_back("open " + a); }
    INewsPane* NewsPane(int id) override { return id == IDC_NEWS ? &pane : nullptr; }
    void RunSettingsDialog() override { log.push_back("settings"); }
    void RunAboutDialog() override { log.push_back("about"); }
    void ServerListChanged() override {}
    void Post(std::function<void()> fn) override {
        std::lock_guard<std::mutex> lock(m_lock);
        posted.push_back(std::move(fn));
    }
    bool IsWindowThread() override { return windowThread; }
    uint64_t NowMs() override { return now; }
    // Takes the queue out under the lock but runs it after releasing it, since a function that
    // posts again would otherwise lock the same mutex twice. Whatever is posted during the run
    // waits for the next call.
    void RunPosted() {
        std::vector<std::function<void()>> fns;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            fns.swap(posted);
        }
        for (auto& fn : fns) fn();
    }
    size_t PostedCount() {
        std::lock_guard<std::mutex> lock(m_lock);
        return posted.size();
    }

private:
    std::mutex m_lock;
};

// Shares the host's log, so updater commands and window calls form one sequence. Plain queries
// such as GetText, GetServerName and ReadProgress write no line, which leaves the dialog free to
// call them at any time without upsetting an expected log.
class CFakeUpdater : public IUpdaterCommands {
public:
    explicit CFakeUpdater(Log& log) : m_log(log) {}
    // Deliberately out of alphabetical order: a list that sorted its entries would fail the
    // start-up test, which expects East, Alpha, West with index 1 selected.
    std::vector<std::string> servers{"East", "Alpha", "West"};
    int chosen = 1;
    bool readCurOk = true;
    bool shuttingDown = false;
    int stops = 0;
    std::function<void()> duringStop;
    // Empty means Manual asks before repairing; any address here makes it open that page instead.
    std::string repairPage;
    UpdaterProgress progress;
    uint64_t speedBytes = 0;

    // The comma operator logs first and then yields the value, as in GetServerCount and
    // ReadCurVersion.
    bool InitUpdater(IWindowFace&) override { return Rec("init"), true; }
    void ShowVersionInfo() override { Rec("show version"); }
    // PassportPage is a local file address on purpose: the Register press has to be refused
    // because of it.
    std::string GetText(UpdaterText which) override {
        switch (which) {
            case UpdaterText::PhoneNumber: return "110";
            case UpdaterText::CopyRightInfo: return "(c) Oribane";
            case UpdaterText::UpdateInfoPage: return "http://127.0.0.1/news.html";
            case UpdaterText::RepairPage: return repairPage;
            case UpdaterText::WebPage: return "http://www.example.com/";
            case UpdaterText::PayPage: return "https://pay.example.com/";
            case UpdaterText::PassportPage: return "file:///usr/bin/xterm";
        }
        return {};
    }
    int GetServerCount() override { return Rec("count"), int(servers.size()); }
    std::string GetServerName(int i) override {
        return i >= 0 && i < int(servers.size()) ? servers[size_t(i)] : "";
    }
    void ChooseServer() override { Rec("choose"); }
    int GetServerIndex() override { return chosen; }
    // Logs before the range check, so a refused choice still shows: with three servers, index 5
    // writes "select 5" and returns false.
    bool SelectServer(int i) override {
        Rec("select " + std::to_string(i));
        return i >= 0 && i < int(servers.size());
    }
    void SaveServerChoice(const std::string& n) override { Rec("save " + n); }
    void DisableUpdaterButtons() override { Rec("disable"); }
    void EnableUpdaterButtons(bool r) override { Rec("enable " + std::to_string(r)); }
    bool ReadCurVersion() override { return Rec("read curver"), readCurOk; }
    void StartUpdateRun() override { Rec("update run"); }
    void StartVersionCheck() override { Rec("version check"); }
    void StartRepair() override { Rec("repair"); }
    void FinishFirstRefresh(const std::string& m, bool man) override {
        Rec("first refresh [" + m + "] " + std::to_string(man));
    }
    void FinishSecondRefresh(const std::string& m, bool man) override {
        Rec("second refresh [" + m + "] " + std::to_string(man));
    }
    void StartHandOver(bool a) override { Rec("hand over " + std::to_string(a)); }
    void FetchVersionListFtp() override { Rec("ftp list"); }
    bool IsShuttingDown() override { return shuttingDown; }
    // The flag, the count and the log line are all set before duringStop runs, so a press handled
    // in there already finds IsShuttingDown true.
    void StopUpdater() override {
        shuttingDown = true;
        ++stops;
        Rec("stop");
        if (duringStop) duringStop();  // a press handled while the stop pumps the window's events
    }
    void SetSelfUpdate(bool on) override { Rec("self update " + std::to_string(on)); }
    UpdaterProgress ReadProgress() override { return progress; }
    // Reading empties the counter, so bytes are counted for one refresh only; a test can tell from
    // speedBytes being 0 that a tick really took them.
    uint64_t TakeSpeedBytes() override {
        uint64_t s = speedBytes;
        speedBytes = 0;
        return s;
    }
    void LaunchGame() override { Rec("launch"); }

private:
    void Rec(const std::string& s) { m_log.push_back(s); }
    Log& m_log;
};

// Members are built in this order because the updater needs the host's log and the dialog needs
// both; they are destroyed in reverse, so the references stay valid throughout.
struct Fixture {
    explicit Fixture(const char* commandLine = "Brackwind") {
        // Runs after the dialog is constructed, so a run mode given here can only take effect from
        // OnInitDialog on, not in the dialog's constructor.
        CommandLine().BuildFromText(commandLine);
    }
    CFakeHost host;
    CFakeUpdater updater{host.log};
    CLauncherDlg dlg{host, updater};
    // Returns the log from the first line equal to the text, that line included. If it is absent
    // the result is empty, so a comparison with a non-empty expectation fails instead of passing
    // on an unrelated tail.
    Log After(const std::string& first) {
        for (size_t i = 0; i < host.log.size(); ++i)
            if (host.log[i] == first) return Log(host.log.begin() + long(i), host.log.end());
        return {};
    }
};

}  // namespace

// Compares the complete log, so an extra, missing or swapped call fails. The server is selected
// and saved before the news page loads, and the timer starts last, after the version check has
// been requested.
TEST(LauncherDlg, StartUpInOrder) {
    Fixture f;
    EXPECT_TRUE(f.dlg.OnInitDialog());
    const Log expected = {"title 2029Brackwind", "region", "size 1000x637", "init", "show version", "count", "choose",
                          "select 1", "save Alpha", "navigate http://127.0.0.1/news.html", "self update 0", "disable",
                          "version check", "timer 1 100"};
    EXPECT_EQ(f.host.log, expected);
    // The servers in file order; the chosen one selected.
    EXPECT_EQ(f.dlg.ServerList().items, (std::vector<std::string>{"East", "Alpha", "West"}));
    EXPECT_EQ(f.dlg.ServerList().selection, 1);
    // Buttons: their texts after start and the size of their pictures; Auto hidden.
    struct Row {
        int id;
        const char* text;
        int w, h;
    } rows[] = {{IDC_ENTER, "Enter", 127, 35},  {IDC_SETTINGS, "Settings", 127, 35}, {IDC_REGISTER, "Register", 127, 35},
                {IDC_MANUAL, "Manual", 84, 25}, {IDC_FORUM, "Forum", 84, 25},        {IDC_HOME, "Home", 84, 25},
                {IDC_QUIT, "Quit", 84, 25},     {IDC_CANCEL, "", 30, 28}};
    for (const Row& r : rows) {
        CNewBmpButton* b = f.dlg.Button(r.id);
        // ASSERT leaves the test here on a null button; an EXPECT would go on to dereference it.
        ASSERT_NE(b, nullptr) << r.id;
        EXPECT_EQ(b->GetWindowText(), r.text);
        EXPECT_EQ(b->GetRect().w, r.w) << r.text;
        EXPECT_EQ(b->GetRect().h, r.h) << r.text;
        EXPECT_TRUE(b->IsWindowVisible());
    }
    EXPECT_FALSE(f.dlg.Button(IDC_AUTO)->IsWindowVisible());
    EXPECT_EQ(f.dlg.Button(IDC_AUTO)->GetWindowText(), "Auto");
    EXPECT_EQ(f.dlg.Button(IDC_REBUILD)->GetWindowText(), "ReBuild");
    EXPECT_EQ(f.dlg.Control(IDC_SERVERLABEL)->GetWindowText(), "Update Server       ");
    EXPECT_EQ(f.dlg.Control(IDC_PHONE)->GetWindowText(), "110");
    EXPECT_EQ(f.dlg.Control(IDC_COPYRIGHT)->GetWindowText(), "(c) Oribane");
    EXPECT_EQ(f.dlg.Control(IDC_FILELABEL)->GetWindowText(), "File");
    // Controls outside the picture (637 rows) are never seen.
    for (int id : {IDC_AUTO, IDC_REBUILD, IDC_UPDATESER, IDC_NEWSLABEL, IDC_FILELABEL, IDC_ALLFILESLABEL})
        EXPECT_GE(f.dlg.Control(id)->GetRect().y, 637) << id;
}

// The mode text decides the path: a first refresh does its work and closes without a timer, a
// second refresh goes straight to the update run, and anything else starts a version check. The
// final 0 or 1 of a refresh line tells the plain form from the "Man" form.
TEST(LauncherDlg, RunModeRows) {
    struct Row {
        const char* commandLine;
        std::vector<std::string> tail;  // the log from "self update 0" on
    } rows[] = {
        {"Brackwind RunMode \"FirstRefresh 7 http://127.0.0.1 21\"",
         {"self update 0", "self update 1", "first refresh [FirstRefresh 7 http://127.0.0.1 21] 0", "stop", "end 2"}},
        {"Brackwind RunMode \"Man1stRefresh*7*1.03.1225\"",
         {"self update 0", "self update 1", "first refresh [Man1stRefresh*7*1.03.1225] 1", "stop", "end 2"}},
        {"Brackwind RunMode \"SecondRefresh 9 http://127.0.0.1 21\" UserName ann",
         {"self update 0", "self update 1", "second refresh [SecondRefresh 9 http://127.0.0.1 21] 0", "disable",
          "read curver", "update run", "timer 1 100"}},
        {"Brackwind RunMode \"Man2ndRefresh*9*1.03.1225\"",
         {"self update 0", "self update 1", "second refresh [Man2ndRefresh*9*1.03.1225] 1", "disable", "read curver",
          "update run", "timer 1 100"}},
        {"Brackwind UserName ann UserPassword x", {"self update 0", "disable", "version check", "timer 1 100"}},
        // Without "RunMode" the whole command line is the mode text.
        {"Brackwind xSecondRefresh",
         {"self update 0", "self update 1", "second refresh [Brackwind xSecondRefresh] 0", "disable", "read curver",
          "update run", "timer 1 100"}},
        // "RunMode" with no value: the empty mode, a normal start.
        {"Brackwind RunMode", {"self update 0", "disable", "version check", "timer 1 100"}},
        // The first substring in the table's order wins.
        {"Brackwind RunMode \"SecondRefresh FirstRefresh\"",
         {"self update 0", "self update 1", "first refresh [SecondRefresh FirstRefresh] 0", "stop", "end 2"}},
    };
    for (const Row& r : rows) {
        // A new fixture for every row replaces the command line and starts with an empty log, so
        // no row sees the calls of the one before.
        Fixture f(r.commandLine);
        f.dlg.OnInitDialog();
        EXPECT_EQ(f.After("self update 0"), r.tail) << r.commandLine;
    }
    // Only the first 259 characters of the mode text are used.
    std::string longMode = "Brackwind RunMode \"Man2ndRefresh*9*" + std::string(300, 'v') + "\"";
    // The mode text is 316 characters, 16 before the run of v's and 300 v's; the cut at 259 leaves
    // 243 of them.
    Fixture f(longMode.c_str());
    f.dlg.OnInitDialog();
    const std::string expected = "second refresh [" + ("Man2ndRefresh*9*" + std::string(300, 'v')).substr(0, 259) + "] 1";
    // Index 0 is "self update 1" itself, so the refresh line is at 1. at() throws if the log ends
    // early, which fails the test rather than reading past the end.
    EXPECT_EQ(f.After("self update 1").at(1), expected);
}

TEST(LauncherDlg, NoServerAndServerThatCannotBeSelected) {
    {
        Fixture f;
        // Has to be changed before OnInitDialog, which reads the list. With no servers even index
        // 0 is out of range, so the selection fails too.
        f.updater.servers.clear();
        f.updater.chosen = 0;
        f.dlg.OnInitDialog();
        // The box and the close, yet the start-up goes on until the selection fails: no page, no timer.
        EXPECT_EQ(f.After("count"), (Log{"count", "box Init, NoUpdateServer!", "stop", "end 2", "choose", "select 0",
                                         "enable 0"}));
        EXPECT_EQ(f.dlg.Control(IDC_STATUS)->GetWindowText(), "Server IP Err !");
    }
    {
        Fixture f;
        // Past the end of a list that is not empty: here there is no box and no close, only the
        // error text and the buttons enabled again.
        f.updater.chosen = 5;
        f.dlg.OnInitDialog();
        EXPECT_EQ(f.After("select 5"), (Log{"select 5", "enable 0"}));
        EXPECT_EQ(f.dlg.Control(IDC_STATUS)->GetWindowText(), "Server IP Err !");
    }
}

TEST(LauncherDlg, TimerStepSpeedTextAndBars) {
    Fixture f;
    f.dlg.OnInitDialog();
    auto& p = f.updater.progress;
    p.nTotal = 20ull << 20;
    p.nDone = 5ull << 20;
    p.nStepTotal = 4;
    p.nStepDone = 1;
    f.updater.speedBytes = 300 * 1024;
    CSkinControl* speed = f.dlg.Control(IDC_SPEED);
    f.host.now = 10000;
    f.dlg.OnTimer(1);  // the first tick only sets the last refresh
    EXPECT_EQ(speed->GetWindowText(), "");
    // 999 ms after the first tick, one short of the refresh interval: the text stays empty and the
    // counted bytes must be kept for the next tick.
    f.host.now = 10999;
    f.dlg.OnTimer(1);
    EXPECT_EQ(speed->GetWindowText(), "");
    f.host.now = 11000;
    f.dlg.OnTimer(1);
    // 307200 bytes / 1024 gives 300KB, and the totals are in units of 1048576 bytes: 5 of 20.
    EXPECT_EQ(speed->GetWindowText(), "300KB/S(5.00MB/20.00MB)");
    EXPECT_EQ(f.updater.speedBytes, 0u);
    // 1.1 seconds later the figure is still the bytes counted, not divided by the time.
    f.updater.speedBytes = 300 * 1024 + 1023;
    f.host.now = 12100;
    f.dlg.OnTimer(1);
    // 308223 bytes / 1024 is cut to 300. Dividing by the 1.1 seconds as well would give 273.
    EXPECT_EQ(speed->GetWindowText(), "300KB/S(5.00MB/20.00MB)");
    // The cast is unchecked, so these two ids must keep belonging to progress controls.
    auto* fileBar = static_cast<CNewProgressCtrl*>(f.dlg.Control(IDC_FILEPROGRESS));
    auto* stepBar = static_cast<CNewProgressCtrl*>(f.dlg.Control(IDC_STEPPROGRESS));
    EXPECT_EQ(fileBar->PercentText(), "25%");
    EXPECT_EQ(stepBar->PercentText(), "25%");
    // A completed file empties the text at the next tick.
    p.nDone = p.nTotal;
    // Only 100 ms after the last refresh: emptying the text does not wait for the full second.
    f.host.now = 12200;
    f.dlg.OnTimer(1);
    EXPECT_EQ(speed->GetWindowText(), "");
    // 1536 bytes are cut to 1KB, while the megabytes are shown to two decimals: 1053576 / 1048576
    // is about 1.005 and prints as 1.00.
    EXPECT_EQ(CLauncherDlg::SpeedText(1536, 1048576 + 5000, 3 * 1048576), "1KB/S(1.00MB/3.00MB)");
    // Beyond 4 GiB the bar shows the low 32 bits, as the counters are taken.
    p.nTotal = (1ull << 32) + 200;
    p.nDone = (1ull << 32) + 50;
    f.dlg.OnTimer(1);
    // The low halves are 50 of 200, hence 25%; the full 64-bit values would give almost 100%.
    EXPECT_EQ(fileBar->PercentText(), "25%");
}

TEST(LauncherDlg, TimerClosesForSelfUpdateAndStartsTheGame) {
    Fixture f;
    f.dlg.OnInitDialog();
    // The worker side only raises a flag; the timer step acts on it, through the same stop and
    // close as Quit.
    f.updater.progress.bQuitForSelfUpdate = true;
    f.dlg.OnTimer(1);
    EXPECT_EQ(f.After("timer 1 100"), (Log{"timer 1 100", "stop", "end 2"}));
    Fixture g;
    g.dlg.OnInitDialog();
    // The timer is stopped before the launch, and the missing "stop" and "end" lines show that
    // this step leaves the window open.
    g.updater.progress.bLaunchGame = true;
    g.dlg.OnTimer(1);
    g.dlg.OnTimer(1);  // a tick already queued after the timer stopped does nothing
    EXPECT_EQ(g.After("timer 1 100"), (Log{"timer 1 100", "kill timer 1", "launch"}));
}

TEST(LauncherDlg, QuitPressedTwiceStopsOnce) {
    Fixture f;
    f.dlg.OnInitDialog();
    // The second press arrives while the stop waits for the workers and pumps the window's events.
    f.updater.duringStop = [&] { f.dlg.OnCommand(IDC_QUIT); };
    f.dlg.OnCommand(IDC_QUIT);
    f.dlg.OnCommand(IDC_CANCEL);
    EXPECT_EQ(f.updater.stops, 1);
    EXPECT_EQ(f.After("timer 1 100"), (Log{"timer 1 100", "stop", "end 2"}));
}

TEST(LauncherDlg, Handlers) {
    Fixture f;
    f.dlg.OnInitDialog();
    f.host.log.clear();
    // A failed read of the current version sets the status text but does not hold back the run:
    // "update run" still follows in the log.
    f.updater.readCurOk = false;
    f.dlg.OnCommand(IDC_ENTER);
    EXPECT_EQ(f.dlg.Control(IDC_STATUS)->GetWindowText(), "Update failed!");
    f.dlg.OnCommand(IDC_AUTO);
    EXPECT_EQ(f.host.log, (Log{"disable", "read curver", "update run", "disable", "read curver", "update run"}));
    // Manual: the repair page when set; else the question, and the repair only on Yes.
    f.host.log.clear();
    f.dlg.OnCommand(IDC_MANUAL);
    // The first press found no prepared answer and got IDNO, so it leaves only its box in the log;
    // this one goes on to "repair".
    f.host.answers = {IDYES};
    f.dlg.OnCommand(IDC_MANUAL);
    f.updater.repairPage = "http://127.0.0.1/repair.html";
    f.dlg.OnCommand(IDC_MANUAL);
    EXPECT_EQ(f.host.log, (Log{"box Start Repair,Yes or No? ", "box Start Repair,Yes or No? ", "repair",
                               "open http://127.0.0.1/repair.html"}));
    // Home, Forum (the pay page), Register (a local program path: refused).
    f.host.log.clear();
    f.dlg.OnCommand(IDC_HOME);
    f.dlg.OnCommand(IDC_FORUM);
    f.dlg.OnCommand(IDC_REGISTER);
    EXPECT_EQ(f.host.log, (Log{"open http://www.example.com/", "open https://pay.example.com/"}));
    // The server list: a new choice checks the version and is saved; a bad one shows the error.
    f.host.log.clear();
    // A good choice is selected, checked and then saved by name. Index 7 fails the selection, so
    // it is neither checked nor saved, and the buttons disabled at the start are enabled again.
    f.dlg.OnServerSelChange(2);
    f.dlg.OnServerSelChange(7);
    EXPECT_EQ(f.host.log, (Log{"disable", "select 2", "version check", "save West", "disable", "select 7", "enable 0"}));
    EXPECT_EQ(f.dlg.Control(IDC_STATUS)->GetWindowText(), "Server IP Err !");
    // Settings, then the server the dialog may have changed; the about box on system command 16 only.
    f.host.log.clear();
    // Plays the part of a settings dialog that changed the server; the list must follow once it
    // returns.
    f.updater.chosen = 0;
    f.dlg.OnCommand(IDC_SETTINGS);
    EXPECT_EQ(f.dlg.ServerList().selection, 0);
    // The low four bits of a system command are ignored, so 0x10 and 0x1F both count as 0x10 and
    // open the about box, while 0xF060 does not.
    f.dlg.OnSysCommand(0x10);
    f.dlg.OnSysCommand(0x1F);
    f.dlg.OnSysCommand(0xF060);
    f.dlg.OnCommand(IDC_HANDOVER);
    f.dlg.OnCommand(IDC_FTPLIST);
    // These ids must leave no line at all, the hidden ReBuild button among them.
    for (int id : {4, 5, 7, 9, 10, 11, 1001, int(IDC_REBUILD)}) f.dlg.OnCommand(id);
    EXPECT_EQ(f.host.log, (Log{"settings", "about", "about", "hand over 0", "ftp list"}));
}

// The scheme is matched without regard to case, something must follow it, and a leading space is
// not trimmed away. A refused address must not reach the host, so the log is checked along with
// the result.
TEST(LauncherDlg, OpenUrlAcceptsOnlyHttpAndHttps) {
    CFakeHost host;
    struct Row {
        const char* address;
        bool opened;
    } rows[] = {{"http://www.example.com/", true}, {"HTTPS://example.com/a?b", true}, {"https://", false},
                {"file:///etc/passwd", false},   {"/usr/bin/xterm", false},         {"javascript:alert(1)", false},
                {"", false},                      {"ftp://127.0.0.1/", false},      {" http://x/", false}};
    for (const Row& r : rows) {
        host.log.clear();
        EXPECT_EQ(OpenUrl(host, r.address), r.opened) << r.address;
        EXPECT_EQ(host.log.size(), r.opened ? 1u : 0u) << r.address;
    }
}

TEST(LauncherDlg, WorkersWriteThroughTheWindowThread) {
    Fixture f;
    f.dlg.OnInitDialog();
    // Set before the thread starts, so all four calls take the posting path instead of touching
    // the controls directly.
    f.host.windowThread = false;
    std::thread worker([&] {
        f.dlg.SetStatusText("Downlaod Files   x...");
        f.dlg.EnableControl(IDC_ENTER, false);
        f.dlg.EnableControl(IDC_SERVERLIST, false);
        f.dlg.ShowMessage("Client corrupted.Please repair art.");  // waits for the window thread
    });
    while (f.host.PostedCount() < 4) std::this_thread::yield();
    EXPECT_EQ(f.dlg.Control(IDC_STATUS)->GetWindowText(), "");  // not before the window thread runs it
    // Must come before join: the worker is blocked in ShowMessage until its box has been answered
    // here, so joining first would hang. The wait for four posted functions makes sure that the
    // box is already in the queue.
    f.host.RunPosted();
    worker.join();
    EXPECT_EQ(f.dlg.Control(IDC_STATUS)->GetWindowText(), "Downlaod Files   x...");
    EXPECT_FALSE(f.dlg.Button(IDC_ENTER)->IsWindowEnabled());
    EXPECT_FALSE(f.dlg.ServerList().enabled);
    EXPECT_EQ(f.host.boxes, (std::vector<std::string>{"Client corrupted.Please repair art."}));
}

// The name is the file name without its extension, then a dot, then the extension with its own
// dot: "Brackwind" + "." + ".exe". With no extension just the added dot remains. Both slash kinds
// end the folder part, and a dot in a folder such as v1.2 does not count as an extension.
TEST(LauncherApp, SingleInstanceNameKeepsTheExtensionsDot) {
    struct Row {
        const char* path;
        const char* name;
    } rows[] = {{"C:\\Oribane\\bin\\Brackwind.exe", "Brackwind..exe"},
                {"/games/oribane/bin/Brackwind2.exe", "Brackwind2..exe"},
                {"/games/oribane/bin/BrackwindNew.exe", "BrackwindNew..exe"},
                {"/games/oribane/bin/Brackwind", "Brackwind."},
                {"/games/v1.2/bin/Brackwind", "Brackwind."}};
    for (const Row& r : rows) EXPECT_EQ(SingleInstanceName(r.path), r.name) << r.path;
}
