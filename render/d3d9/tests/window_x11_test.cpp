// The X11 window for a person, under an Xvfb server this test starts and stops: a present shows on the display.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "layer_fixture.h"

// After the test headers: Xlib's macros (None, Status...) would break them.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

// Gives each test an Xvfb server of its own. SetUp starts it, waits for its socket and points
// DISPLAY at it; TearDown ends it after the base fixture has cleaned up.
class X11WindowTest : public CLayerTest {
protected:
    void SetUp() override {
        CLayerTest::SetUp();
        // Display numbers run from 100 to 499. Starting from the process id lets test processes
        // running side by side begin at different numbers: process 1000 tries 300, then 307, then
        // 314.
        for (int attempt = 0; attempt < 20 && m_Server <= 0; ++attempt) {
            const int number = 100 + int((getpid() + attempt * 7) % 400);
            const std::string name = ":" + std::to_string(number);
            // A socket that already exists belongs to another server. Without this check the wait
            // below would find it at once and take it for our own.
            if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
                continue;
            }
            const pid_t pid = fork();
            if (pid == 0) {
                // execlp returns only when it fails. _exit then ends the child at once, so it
                // never goes on to run the tests as a second copy of the parent.
                execlp("Xvfb", "Xvfb", name.c_str(), "-screen", "0", "320x240x24", "-nolisten", "tcp", nullptr);
                _exit(127);
            }
            for (int wait = 0; wait < 100; ++wait) {
                if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(number))) {
                    m_Server = pid;
                    m_Display = name;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            if (m_Server <= 0) {
                kill(pid, SIGTERM);
                waitpid(pid, nullptr, 0);
            }
        }
        ASSERT_GT(m_Server, 0) << "no Xvfb";
        // CreateX11Window is given no display name, and DISPLAY is where Xlib looks when it has
        // none.
        setenv("DISPLAY", m_Display.c_str(), 1);
    }

    void TearDown() override {
        // The base goes first, while the server is still up, so whatever it closes can still reach
        // the display.
        CLayerTest::TearDown();
        if (m_Server > 0) {
            kill(m_Server, SIGTERM);
            waitpid(m_Server, nullptr, 0);
        }
        unsetenv("DISPLAY");
    }

    pid_t m_Server = 0;
    std::string m_Display;
};

TEST_F(X11WindowTest, PresentShowsTheFrame) {
    std::string error;
    m_Window = d3d9layer::CreateX11Window(64, 32, "layer test", &error);
    ASSERT_NE(m_Window, nullptr) << error;
    RECT client{};
    ASSERT_TRUE(d3d9layer::GetClientRect(m_Window, &client));
    EXPECT_EQ(client.right, 64);
    EXPECT_EQ(client.bottom, 32);
    IDirect3DDevice9* d = Device(64, 32);
    const RECT left{0, 0, 32, 32};
    // Blue everywhere, then red over x below 32: two halves show a misplaced frame as well as a
    // wrong colour. The pixel read at x = 10 must be red and the one at x = 50 blue.
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FF, 1.0f, 0);
    d->Clear(1, &left, D3DCLEAR_TARGET, 0xFFFF0000, 1.0f, 0);
    ASSERT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), S_OK);
    // Read the screen back through an X connection of our own (the window sits at the root's origin).
    Display* display = XOpenDisplay(m_Display.c_str());
    ASSERT_NE(display, nullptr);
    XSync(display, False);
    XImage* image = XGetImage(display, DefaultRootWindow(display), 0, 0, 64, 32, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(XGetPixel(image, 10, 10) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(XGetPixel(image, 50, 20) & 0xFFFFFF, 0x0000FFu);
    XDestroyImage(image);
    XCloseDisplay(display);
}

}  // namespace
