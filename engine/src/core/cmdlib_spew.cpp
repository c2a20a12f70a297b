// The tool library's console spew output with its colours, debugger copy, log file and hooks; the clean-up
// callbacks and the out-of-memory report.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cmdlib_internal.h"
#include "engine/cmdlib.h"
#include "engine/memalloc.h"
#include "platform/debugout.h"
#include "platform/sync.h"

namespace {

// Console colours in the Windows attribute form: 4 bits of foreground, the background in the high 4 bits.
constexpr int kGrey = 0x07;
constexpr int kBrightYellow = 0x0E;
constexpr int kBrightRed = 0x0C;
constexpr int kBrightWhite = 0x0F;

struct CConsoleColours {
    int foreground = kGrey;    // the foreground when the output was installed
    int backgroundBits = 0;    // the high 4 bits of the attribute
    int backgroundAsFore = 0;  // the background as a foreground value, for the clash test
};

CConsoleColours g_Console;
std::vector<SpewHookFunc> g_Hooks;
std::vector<CleanupFunc> g_Cleanups;

// Re-entrant, so a hook that spews does not deadlock.
plat::CriticalSection& SpewLock() {
    static plat::CriticalSection s_Lock;
    return s_Lock;
}

// A terminal shows the attribute's foreground as an ANSI colour; a pipe or file gets the text alone. The background
// of a terminal is taken as black.
const char* AnsiForeground(int attribute) {
    switch (attribute & 0x0F) {
        case kBrightYellow:
            return "\x1b[93m";
        case kBrightRed:
            return "\x1b[91m";
        case kBrightWhite:
            return "\x1b[97m";
        default:
            return "\x1b[37m";
    }
}

void SetConsoleColour(int attribute) {
    if (isatty(STDOUT_FILENO)) {
        std::fputs(AnsiForeground(attribute), stdout);
    }
}

void RestoreConsoleColour() {
    if (isatty(STDOUT_FILENO)) {
        std::fputs("\x1b[0m", stdout);
    }
}

int ColourOf(SpewType type) {
    switch (type) {
        case SPEW_MESSAGE:
        case SPEW_LOG:
            return kGrey;
        case SPEW_WARNING:
            return kBrightYellow;
        case SPEW_ASSERT:
        case SPEW_ERROR:
            return kBrightRed;
        default:
            return kBrightWhite;
    }
}

void OutOfMemory(size_t size) {
    SpewError("Error trying to allocate %zu bytes.\n", size);
}

}  // namespace

SpewResult CmdLibSpewOutput(SpewType type, const char* text) {
    {
        plat::CriticalSectionLock lock(SpewLock());
        int colour = ColourOf(type);
        if (colour == g_Console.backgroundAsFore) {
            colour = g_Console.foreground;
        }
        SetConsoleColour(g_Console.backgroundBits | colour);
        std::printf("%s", text);
        plat::DebugOutput(text);
        if (type == SPEW_ERROR) {
            std::printf("\n");
            plat::DebugOutput("\n");
        }
        cmdlib_detail::WriteSpewLog(text);
        // A hook may install another hook: walk by index, so the list may grow under the walk.
        for (size_t i = 0; i < g_Hooks.size(); ++i) {
            g_Hooks[i](text);
        }
        RestoreConsoleColour();
        std::fflush(stdout);
    }
    if (type == SPEW_ASSERT) {
        return SPEW_DEBUGGER;
    }
    if (type == SPEW_ERROR) {
        // A fatal error is a failure: the process ends with code 1.
        CmdLib_Exit(1);
    }
    return SPEW_CONTINUE;
}

void InstallSpewFunction() {
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    SetSpewFunction(CmdLibSpewOutput);
    plat::CriticalSectionLock lock(SpewLock());
    g_Console = CConsoleColours{};  // a terminal's own colours: grey on black
}

void InstallExtraSpewHook(SpewHookFunc func) {
    plat::CriticalSectionLock lock(SpewLock());
    if (func != nullptr) {
        g_Hooks.push_back(func);
    }
}

void CmdLib_AtCleanup(CleanupFunc func) {
    if (func != nullptr) {
        g_Cleanups.push_back(func);
    }
}

void CmdLib_Cleanup() {
    cmdlib_detail::CloseSpewLog();
    // A clean-up function may add another: walk by index.
    for (size_t i = 0; i < g_Cleanups.size(); ++i) {
        g_Cleanups[i]();
    }
}

void CmdLib_Exit(int exitCode) {
    CmdLib_Cleanup();
    std::exit(exitCode);
}

void InstallAllocationFunctions() {
    SetOutOfMemoryHandler(OutOfMemory);
}
