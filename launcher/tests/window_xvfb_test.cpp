// The real launcher window under Xvfb: the news page fetched once from nginx on 127.0.0.1, a second copy raising the
// first while a renamed copy runs beside it, a drag on the background moving the window, a click on Quit closing it,
// an idle window costing next to no processor time, and a click on Enter updating the installation from nginx, with
// the settings dialog and the server choice worked by the mouse (a screenshot is kept in artifacts/). Xvfb and nginx are started and stopped here; without Xvfb the
// tests are skipped with a message.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "temp_folder.h"
#include "test_servers.h"
#include "test_util.h"

extern char** environ;

namespace {

using namespace std::chrono_literals;

std::string Output(const std::string& command) { return RunCommand(command).output; }

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

std::string Utf16File(const std::string& text) {
    std::string out = "\xFF\xFE";
    for (unsigned char c : text) out += char(c), out += '\0';
    return out;
}

// A child process with the given environment added, its standard error in a file.
class CChild {
public:
    ~CChild() { Kill(); }
    // keepFd >= 0 becomes descriptor 3 of the child.
    bool Start(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& errFile,
               int keepFd = -1) {
        std::vector<std::string> envCopy;
        // The given variables take the place of those of the same name.
        for (char** e = environ; *e; ++e) {
            const std::string entry = *e;
            const std::string name = entry.substr(0, entry.find('=') + 1);
            bool replaced = false;
            for (const std::string& mine : env) replaced = replaced || mine.rfind(name, 0) == 0;
            if (!replaced) envCopy.push_back(entry);
        }
        for (const std::string& e : env) envCopy.push_back(e);
        std::vector<char*> argv, envp;
        std::vector<std::string> argsCopy = args;
        for (std::string& a : argsCopy) argv.push_back(a.data());
        argv.push_back(nullptr);
        for (std::string& e : envCopy) envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        if (keepFd >= 0) posix_spawn_file_actions_adddup2(&actions, keepFd, 3);
        const int rc = posix_spawn(&m_pid, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) m_pid = -1;
        return rc == 0;
    }
    // Waits up to limit for the child to end; its exit status, or -1 while it still runs.
    int Wait(std::chrono::milliseconds limit) {
        if (m_pid <= 0) return m_status;
        int status = 0;
        const bool ended = WaitFor([&] { return waitpid(m_pid, &status, WNOHANG) == m_pid; }, limit);
        if (!ended) return -1;
        m_pid = -1;
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return m_status;
    }
    void Kill() {
        if (m_pid <= 0) return;
        kill(m_pid, SIGTERM);
        if (Wait(5000ms) < 0) {
            kill(m_pid, SIGKILL);
            Wait(5000ms);
        }
    }
    pid_t Pid() const { return m_pid; }
    // User and system time of the process so far, in clock ticks.
    long CpuTicks() const {
        std::string stat = ReadFile("/proc/" + std::to_string(m_pid) + "/stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) return -1;
        std::istringstream in(stat.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        return utime + stime;
    }

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

// Where the debug output last said a dialog's button lies, as "x,y" in the dialog's window; "" when not said.
std::string ButtonSpot(const std::string& err, const std::string& dialog, const std::string& button) {
    const std::string key = "dialog \"" + dialog + "\" button \"" + button + "\" at ";
    const size_t at = err.rfind(key);
    if (at == std::string::npos) return "";
    return err.substr(at + key.size(), err.find('\n', at) - at - key.size());
}

class LauncherWindow : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (access("/usr/bin/Xvfb", X_OK) != 0 || access("/usr/bin/xdotool", X_OK) != 0) {
            s_skip = "Xvfb or xdotool is not installed";
            return;
        }
        s_temp = new TempFolder();
        s_xvfb = new CChild();
        StartXvfb();
        if (s_display.empty()) {
            s_skip = "Xvfb could not start";
            return;
        }
        mkdir((s_temp->Path() + "/nginx").c_str(), 0755);
        mkdir((s_temp->Path() + "/nginx/www").c_str(), 0755);
        WriteFile(s_temp->Path() + "/nginx/www/news.html", "<html><body><h1>News of the day</h1></body></html>");
        s_nginx = new CNginx();
        if (!s_nginx->Start(s_temp->Path() + "/nginx")) s_skip = "nginx could not start";
    }
    // Xvfb picks a free display itself and writes its number once it accepts clients; the display must then answer
    // a client, or Xvfb is started again (at most three times).
    static void StartXvfb() {
        s_display.clear();
        for (int attempt = 0; attempt < 3 && s_display.empty(); ++attempt) {
            s_xvfb->Kill();
            int pipeFds[2];
            if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
            s_xvfb->Start({"/usr/bin/Xvfb", "-displayfd", "3", "-screen", "0", "1280x800x24", "-nolisten", "tcp"}, {},
                          s_temp->Path() + "/xvfb.log", pipeFds[1]);
            close(pipeFds[1]);
            std::string number;
            pollfd p = {pipeFds[0], POLLIN, 0};
            char c;
            while (poll(&p, 1, 10000) > 0 && read(pipeFds[0], &c, 1) == 1 && c != '\n') number += c;
            close(pipeFds[0]);
            if (!number.empty() && DisplayAnswers(":" + number)) s_display = ":" + number;
        }
    }
    static bool DisplayAnswers(const std::string& display) {
        return !Output("DISPLAY=" + display + " xdotool getdisplaygeometry 2>/dev/null").empty();
    }
    static void TearDownTestSuite() {
        delete s_nginx;
        delete s_xvfb;
        delete s_temp;
        s_nginx = nullptr, s_xvfb = nullptr, s_temp = nullptr;
    }

    void SetUp() override {
        if (!s_skip.empty()) GTEST_SKIP() << s_skip;
        if (s_xvfb->Wait(0ms) >= 0 || !DisplayAnswers(s_display)) StartXvfb();  // ended or stopped answering
        if (s_display.empty()) GTEST_SKIP() << "Xvfb could not start";
        // An installation: root/bin with the program, its update configuration and the saved server choice.
        m_root = s_temp->Path() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (const char* d : {"", "/bin", "/home", "/run"}) mkdir((m_root + d).c_str(), 0700);
        // The single-instance lock is named after the program file and held per user: each test (and each run of the
        // suite) has its own file name, so that tests running side by side never meet each other's lock.
        m_program = "Brackwind-" + std::to_string(getpid()) + "-" +
                    ::testing::UnitTest::GetInstance()->current_test_info()->name();
        ASSERT_EQ(system(("cp " BRACKWIND_PATH " " + m_root + "/bin/" + m_program).c_str()), 0);
        const std::string server = s_nginx->Url("");
        WriteFile(m_root + "/bin/UpdateCfg.xml",
                  Utf16File("<UpdateCfg><UpdateInfoPage Http=\"" + s_nginx->Url("/news.html") +
                            "\"/><GameServer IP=\"" + server + "\" Port=\"0\" Name=\"Local\"/></UpdateCfg>"));
        WriteFile(m_root + "/bin/ftpSel.cfg", "Local");
    }

    std::vector<std::string> Env() const {
        return {"DISPLAY=" + s_display, "GSETTINGS_BACKEND=memory", "HOME=" + m_root + "/home",
                "XDG_RUNTIME_DIR=" + m_root + "/run", "ORIBANE_DEBUG=1", "NO_AT_BRIDGE=1",
                // GTK and WebKit keep caches for the whole process: the sanitizer build checks our code, not theirs.
                "ASAN_OPTIONS=detect_leaks=0"};
    }
    std::string Xdotool(const std::string& args) const {
        return Output("DISPLAY=" + s_display + " xdotool " + args + " 2>/dev/null");
    }
    // The ids of the top-level windows titled exactly "2029Brackwind".
    std::vector<std::string> Windows() const {
        std::vector<std::string> ids;
        std::istringstream in(Xdotool("search --name '^2029Brackwind$'"));
        for (std::string id; in >> id;) ids.push_back(id);
        return ids;
    }
    bool StartLauncher(CChild& child, const std::string& program, const std::string& errFile) {
        return child.Start({m_root + "/bin/" + program}, Env(), m_root + "/" + errFile);
    }
    // Starts the launcher and waits for its window. When the display went away meanwhile (the launcher then runs
    // without a window), Xvfb is started again and so is the launcher, once.
    bool StartWithWindow(CChild& child, const std::string& errFile) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!StartLauncher(child, m_program, errFile)) return false;
            if (WaitFor([&] { return Windows().size() == 1; }, 30000ms)) return true;
            if (ReadFile(m_root + "/" + errFile).find("no display") == std::string::npos) return false;
            child.Kill();
            if (s_xvfb->Wait(0ms) >= 0 || !DisplayAnswers(s_display)) StartXvfb();
        }
        return false;
    }
    std::string Diagnosis(const std::string& errFile) const {
        return ReadFile(m_root + "/" + errFile) + "\nXvfb " + (s_xvfb->Wait(0ms) < 0 ? "runs" : "ended") + " on " +
               s_display + "; its log:\n" + ReadFile(s_temp->Path() + "/xvfb.log");
    }
    int NewsRequests() const {
        int n = 0;
        for (const std::string& line : s_nginx->Log()) n += line.rfind("/news.html", 0) == 0;
        return n;
    }
    // The window's position as "x,y".
    std::string Position(const std::string& window) const {
        std::istringstream in(Xdotool("getwindowgeometry " + window));
        std::string word;
        while (in >> word)
            if (word == "Position:" && in >> word) return word;
        return "";
    }

    // The id of the top-level window titled exactly title; "" when there is none.
    std::string WindowNamed(const std::string& title) const {
        std::istringstream in(Xdotool("search --name '^" + title + "$'"));
        std::string id;
        in >> id;
        return id;
    }
    // Clicks a button of a dialog once the dialog is shown and the debug output (in the file err) said where the
    // button lies; false when that does not happen within 15 s.
    bool ClickDialogButton(const std::string& err, const std::string& dialog, const std::string& button) const {
        std::string id, spot;
        if (!WaitFor([&] { return !(id = WindowNamed(dialog)).empty() &&
                                  !(spot = ButtonSpot(ReadFile(err), dialog, button)).empty(); }, 15000ms))
            return false;
        std::this_thread::sleep_for(300ms);
        spot = ButtonSpot(ReadFile(err), dialog, button);
        const std::string at = Position(id);
        const int dx = std::stoi(spot.substr(0, spot.find(','))), dy = std::stoi(spot.substr(spot.find(',') + 1));
        const int wx = std::stoi(at), wy = std::stoi(at.substr(at.find(',') + 1));
        Xdotool("mousemove " + std::to_string(wx + dx) + " " + std::to_string(wy + dy) + " click 1");
        return true;
    }

    std::string m_root;
    std::string m_program;
    static inline TempFolder* s_temp = nullptr;
    static inline CChild* s_xvfb = nullptr;
    static inline CNginx* s_nginx = nullptr;
    static inline std::string s_display;
    static inline std::string s_skip;
};

TEST_F(LauncherWindow, NewsPageFetchedOnceIdleAndQuitCloses) {
    const int before = NewsRequests();
    CChild launcher;
    ASSERT_TRUE(StartWithWindow(launcher, "first.err")) << Diagnosis("first.err");
    ASSERT_TRUE(WaitFor([&] { return NewsRequests() > before; }, 30000ms)) << ReadFile(m_root + "/first.err");
    // Idle: hover is evaluated on pointer events and the only timer ticks ten times a second.
    std::this_thread::sleep_for(1000ms);
    const long start = launcher.CpuTicks();
    std::this_thread::sleep_for(2000ms);
    const long used = launcher.CpuTicks() - start;
    EXPECT_LE(used, sysconf(_SC_CLK_TCK) / 5) << "more than 10 % of a core while idle";
    EXPECT_EQ(NewsRequests(), before + 1);
    // A click on Quit (84 x 25 at 830, 92 in the window) closes the window and ends the program.
    const std::string window = Windows().at(0);
    const std::string pos = Position(window);
    const int x = std::stoi(pos), y = std::stoi(pos.substr(pos.find(',') + 1));
    Xdotool("mousemove " + std::to_string(x + 870) + " " + std::to_string(y + 104) + " click 1");
    EXPECT_EQ(launcher.Wait(15000ms), 0) << ReadFile(m_root + "/first.err");
}

TEST_F(LauncherWindow, SecondCopyRaisesTheFirstAndARenamedCopyRunsBeside) {
    CChild first;
    ASSERT_TRUE(StartWithWindow(first, "first.err")) << Diagnosis("first.err");
    CChild second;
    ASSERT_TRUE(StartLauncher(second, m_program, "second.err"));
    EXPECT_EQ(second.Wait(15000ms), 0);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(m_root + "/first.err").find("raised by a second copy") !=
                                     std::string::npos; }, 5000ms));
    EXPECT_EQ(Xdotool("getwindowfocus").substr(0, Windows().at(0).size()), Windows().at(0));
    EXPECT_EQ(Windows().size(), 1u);
    EXPECT_EQ(ReadFile(m_root + "/second.err").find("news pane"), std::string::npos);  // it made no window
    // Under another file name it is another launcher.
    ASSERT_EQ(system(("cp " + m_root + "/bin/" + m_program + " " + m_root + "/bin/" + m_program + "2").c_str()), 0);
    CChild renamed;
    ASSERT_TRUE(StartLauncher(renamed, m_program + "2", "renamed.err"));
    EXPECT_TRUE(WaitFor([&] { return Windows().size() == 2; }, 30000ms)) << ReadFile(m_root + "/renamed.err");
    EXPECT_LT(renamed.Wait(0ms), 0);
}

TEST_F(LauncherWindow, DragOnTheBackgroundMovesTheWindow) {
    CChild launcher;
    ASSERT_TRUE(StartWithWindow(launcher, "first.err")) << Diagnosis("first.err");
    const std::string window = Windows().at(0);
    std::this_thread::sleep_for(500ms);
    const std::string pos = Position(window);
    const int x = std::stoi(pos), y = std::stoi(pos.substr(pos.find(',') + 1));
    // (560, 520) lies on the background, below the news pane and left of the buttons.
    Xdotool("mousemove " + std::to_string(x + 560) + " " + std::to_string(y + 520) + " mousedown 1 sleep 0.1 mousemove " +
            std::to_string(x + 580) + " " + std::to_string(y + 530) + " sleep 0.1 mousemove " +
            std::to_string(x + 600) + " " + std::to_string(y + 540) + " sleep 0.1 mouseup 1");
    EXPECT_TRUE(WaitFor([&] { return Position(window) == std::to_string(x + 40) + "," + std::to_string(y + 20); },
                        5000ms))
        << Position(window) << " from " << pos;
}

TEST_F(LauncherWindow, EnterUpdatesFromNginxAndTheDialogsAnswerTheMouse) {
    // A one-step chain 1.03.1224 -> 1.03.1225 published at the root of the test server.
    const std::string source = m_root + "/package";
    mkdir(source.c_str(), 0755);
    mkdir((source + "/bin").c_str(), 0755);
    WriteFile(source + "/bin/notes.txt", "notes of 1.03.1225");
    ASSERT_EQ(system(("python3 " ORIBANE_SOURCE_DIR "/launcher/tools/publish_update.py " + s_temp->Path() +
                      "/nginx/www --base-url " + s_nginx->Url("") + " --newest 1.03.1225 --package 1.03.1224 " +
                      "1.03.1225 win1225 " + source + " http >/dev/null")
                         .c_str()),
              0);
    WriteFile(m_root + "/bin/curver.cfg", "1.03.1224");
    // A stand-in game that records how it was started.
    WriteFile(m_root + "/bin/Oribane.exe", "#!/bin/sh\necho \"$@\" > " + m_root + "/game.args\n");
    chmod((m_root + "/bin/Oribane.exe").c_str(), 0755);
    CChild launcher;
    ASSERT_TRUE(StartLauncher(launcher, m_program, "first.err"));
    const std::string err = m_root + "/first.err";
    ASSERT_TRUE(WaitFor([&] { return Windows().size() == 1; }, 30000ms)) << ReadFile(err);
    ASSERT_TRUE(WaitFor([&] { return ReadFile(err).find("status: Get Servre Info OK") != std::string::npos; },
                        30000ms))
        << ReadFile(err);
    const std::string window = Windows().at(0);
    std::this_thread::sleep_for(500ms);
    const std::string pos = Position(window);
    const int x = std::stoi(pos), y = std::stoi(pos.substr(pos.find(',') + 1));
    // The shaped, skinned window, kept for a person to look at.
    mkdir("artifacts", 0755);
    const std::string shot = std::filesystem::current_path().string() + "/artifacts/launcher_window.png";
    RunCommand("/usr/bin/python3 -c \"from PIL import ImageGrab; ImageGrab.grab(xdisplay='" + s_display +
               "').save('" + shot + "')\" 2>&1");
    EXPECT_EQ(access(shot.c_str(), R_OK), 0) << "no screenshot at " << shot;
    std::printf("screenshot of the launcher window: %s\n", shot.c_str());

    // "Settings" (127 x 35 at 645, 562) opens dialog 142; its "Update Server" opens the server choice, whose
    // "Cancel" is enabled from there; "Save" writes SysItemSet.xml.
    auto click = [&](const std::string& dialog, const std::string& button) {
        return ClickDialogButton(err, dialog, button);
    };
    Xdotool("mousemove " + std::to_string(x + 708) + " " + std::to_string(y + 579) + " click 1");
    ASSERT_TRUE(click("Settings", "Update Server")) << ReadFile(err);
    ASSERT_TRUE(click("Choose Update Server", "Cancel")) << ReadFile(err);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(err).find("server choice cancelled") != std::string::npos; }, 10000ms))
        << ReadFile(err);
    ASSERT_TRUE(click("Settings", "Save")) << ReadFile(err);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(err).find("settings dialog saved") != std::string::npos; }, 10000ms))
        << ReadFile(err);
    const std::string settings = m_root + "/bin/SysItemSet.xml";
    EXPECT_EQ(ReadFile(settings).substr(0, 2), "\xFF\xFE");
    EXPECT_EQ(system(("xmllint --noout " + settings).c_str()), 0);
    EXPECT_EQ(ReadFile(m_root + "/bin/ftpSel.cfg"), "Local");

    // "Enter" (127 x 35 at 787, 562) updates the installation to 1.03.1225.
    Xdotool("mousemove " + std::to_string(x + 850) + " " + std::to_string(y + 579) + " click 1");
    EXPECT_TRUE(WaitFor([&] { return ReadFile(err).find("status: Succeed!Now Version1.03.1225.") != std::string::npos; },
                        30000ms))
        << ReadFile(err);
    EXPECT_EQ(ReadFile(m_root + "/bin/curver.cfg"), "1.03.1225");
    EXPECT_EQ(ReadFile(m_root + "/bin/notes.txt"), "notes of 1.03.1225");
    // Then the game starts with its flag, and the launcher ends.
    EXPECT_EQ(launcher.Wait(15000ms), 0) << ReadFile(err);
    EXPECT_TRUE(WaitFor([&] { return ReadFile(m_root + "/game.args").find("CheckFlag") != std::string::npos; },
                        5000ms));
}

}  // namespace

namespace {

// The screen's pixels at window points, as "rrggbb" words (PIL's reading of the X screen).
std::string ScreenPixels(const std::string& display, int wx, int wy, const std::vector<std::pair<int, int>>& points) {
    std::string list;
    for (auto [x, y] : points) list += "(" + std::to_string(wx + x) + "," + std::to_string(wy + y) + "),";
    return Output("/usr/bin/python3 -c \"from PIL import ImageGrab\nim=ImageGrab.grab(xdisplay='" + display +
                      "').convert('RGB')\nprint(' '.join('%02x%02x%02x' % im.getpixel(p) for p in [" + list +
                      "]))\" 2>&1");
}

// The pixels of skin pictures, read by PIL from the files the build made.
std::string PicturePixels(const std::vector<std::tuple<std::string, int, int>>& points) {
    std::string list;
    for (auto& [name, x, y] : points) list += "('" + name + "'," + std::to_string(x) + "," + std::to_string(y) + "),";
    return Output("/usr/bin/python3 -c \"from PIL import Image\nprint(' '.join('%02x%02x%02x' % Image.open('" +
                      std::string(LAUNCHER_SKIN_DIR) + "/'+n+'.bmp').convert('RGB').getpixel((x,y)) for n,x,y in [" +
                      list + "]))\" 2>&1");
}

}  // namespace

// On the screen: outside the mask the screen shows through, inside the picture is drawn; Quit lights up under the
// pointer and goes dark when it leaves.
TEST_F(LauncherWindow, ShapeAndHoverOnTheScreen) {
    if (Output("/usr/bin/python3 -c 'import PIL; print(1)'") != "1\n") GTEST_SKIP() << "python3-pil is missing";
    CChild launcher;
    ASSERT_TRUE(StartWithWindow(launcher, "first.err")) << Diagnosis("first.err");
    const std::string window = Windows().at(0);
    std::this_thread::sleep_for(1000ms);
    const std::string pos = Position(window);
    const int x = std::stoi(pos), y = std::stoi(pos.substr(pos.find(',') + 1));
    ASSERT_GE(y, 0);
    // (100, 10) and (1, 31) lie outside the mask (left of the tab, the rounded corner): Xvfb's black root shows.
    // (350, 5) in the tab and (500, 520) on the body show the background picture.
    const std::string screen = ScreenPixels(s_display, x, y, {{100, 10}, {1, 31}, {350, 5}, {500, 520}});
    const std::string picture = PicturePixels({{"150", 350, 5}, {"150", 500, 520}});
    EXPECT_EQ(screen, "000000 000000 " + picture);
    // Quit (84 x 25 at 830, 92): its normal picture, the highlighted one under the pointer, the normal one again.
    const std::string normal = PicturePixels({{"CLOSEU", 40, 5}}), lit = PicturePixels({{"CLOSEF", 40, 5}});
    ASSERT_NE(normal, lit);
    auto quitPixel = [&] { return ScreenPixels(s_display, x, y, {{870, 97}}); };
    EXPECT_EQ(quitPixel(), normal);
    Xdotool("mousemove " + std::to_string(x + 880) + " " + std::to_string(y + 110));
    EXPECT_TRUE(WaitFor([&] { return quitPixel() == lit; }, 5000ms)) << quitPixel();
    Xdotool("mousemove " + std::to_string(x + 500) + " " + std::to_string(y + 520));
    EXPECT_TRUE(WaitFor([&] { return quitPixel() == normal; }, 5000ms)) << quitPixel();
}

// After a dialog and after the server list's pop-up (both hold the pointer while they are open), the buttons follow
// the pointer again: the one clicked goes dark once the pointer left it, the one under the pointer lights up.
TEST_F(LauncherWindow, HoverFollowsThePointerAfterDialogsAndGrabs) {
    if (Output("/usr/bin/python3 -c 'import PIL; print(1)'") != "1\n") GTEST_SKIP() << "python3-pil is missing";
    CChild launcher;
    ASSERT_TRUE(StartWithWindow(launcher, "first.err")) << Diagnosis("first.err");
    const std::string err = m_root + "/first.err";
    const std::string window = Windows().at(0);
    std::this_thread::sleep_for(1000ms);
    const std::string pos = Position(window);
    const int x = std::stoi(pos), y = std::stoi(pos.substr(pos.find(',') + 1));
    // Settings (127 x 35 at 645, 562) and Register (at 503, 562): a point of each, off the caption.
    const std::vector<std::string> picture =
        Lines(PicturePixels({{"SETU", 8, 5}, {"SETF", 8, 5}, {"REGU", 8, 5}, {"REGF", 8, 5}}));
    ASSERT_EQ(picture.size(), 1u);
    std::istringstream words(picture[0]);
    std::string setNormal, setLit, regNormal, regLit;
    words >> setNormal >> setLit >> regNormal >> regLit;
    ASSERT_NE(setNormal, setLit);
    auto pixels = [&] {
        const std::vector<std::string> lines = Lines(ScreenPixels(s_display, x, y, {{653, 567}, {511, 567}}));
        return lines.empty() ? std::string() : lines[0];
    };
    auto moveTo = [&](int wx, int wy) { Xdotool("mousemove " + std::to_string(x + wx) + " " + std::to_string(y + wy)); };

    moveTo(700, 580);
    EXPECT_TRUE(WaitFor([&] { return pixels() == setLit + " " + regNormal; }, 5000ms)) << pixels();
    Xdotool("click 1");
    ASSERT_TRUE(ClickDialogButton(err, "Settings", "Cancel")) << ReadFile(err);
    ASSERT_TRUE(WaitFor([&] { return WindowNamed("Settings").empty(); }, 10000ms));
    moveTo(560, 580);
    EXPECT_TRUE(WaitFor([&] { return pixels() == setNormal + " " + regLit; }, 5000ms))
        << pixels() << " after the settings dialog";

    // The server list's pop-up (220 x 26 at 575, 34), opened and closed by the keyboard.
    moveTo(600, 47);
    Xdotool("click 1 sleep 0.5 key Escape");
    moveTo(700, 580);
    EXPECT_TRUE(WaitFor([&] { return pixels() == setLit + " " + regNormal; }, 5000ms))
        << pixels() << " after the server list";
    launcher.Kill();
}
