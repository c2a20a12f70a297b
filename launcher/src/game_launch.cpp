// The game launch.
#include "launcher/game_launch.h"

#include <cstdlib>
#include <string_view>

#include "engine/commandline.h"
#include "engine/spew.h"
#include "launcher/platform_process.h"
#include "launcher/updater.h"
#include "platform/askuser.h"

#ifndef ORIBANE_LAUNCH_FLAG
#define ORIBANE_LAUNCH_FLAG "Oribane"
#endif
// A build may define its own flag; one of another length stops the compilation here.
static_assert(std::string_view(ORIBANE_LAUNCH_FLAG).size() == 7, "the launch flag has 7 characters");

const char* LaunchFlag() {
    return ORIBANE_LAUNCH_FLAG;
}

bool HasCredentials() {
    // The user name alone decides: an empty one counts as no credentials, even when a password or
    // a server is given.
    const char* name = CommandLine().ParmString("UserName", "");
    return name && *name;
}

std::string CredentialsText() {
    ICommandLine& cl = CommandLine();
    // A null value becomes an empty text, since building a std::string from null is undefined.
    auto text = [&](const char* parm) {
        const char* value = cl.ParmString(parm, "");
        return std::string(value ? value : "");
    };
    return "UserName " + text("UserName") + " UserPassword " + text("UserPassword") + " server " + text("server") +
           " port " + std::to_string(cl.ParmInt("port", 0)) + " type " + std::to_string(cl.ParmInt("type", 0));
}

std::string CredentialsSuffix() {
    // The leading space lets callers append the result directly to a finished command line, which
    // stays unchanged without credentials.
    return HasCredentials() ? " " + CredentialsText() : std::string();
}

std::string GameCommandLine() {
    // The quotes keep a root path with spaces in one argument. The root path must end with a
    // separator, as "bin" follows it directly.
    return "\"" + g_szRootPath + "bin\\Oribane.exe\" CheckFlag " + LaunchFlag() + CredentialsSuffix();
}

bool StartGame() {
    if (lplat::Spawn(GameCommandLine()) > 0) return true;
    SpewLog("The game %sbin\\Oribane.exe could not be started\n", g_szRootPath.c_str());
    return false;
}

void LaunchGame() {
    const bool started = StartGame();
    if (!started) {
        std::string text = "The game could not be started: " + g_szRootPath + "bin\\Oribane.exe";
        plat::AskUser(plat::BoxButtons::Ok, "Brackwind", text.c_str());
    }
    // Runs whether or not the game started, and before std::exit, which destroys static objects
    // and does not return to the caller.
    StopUpdater();
    std::exit(started ? 0 : 1);
}
