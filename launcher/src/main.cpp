// Brackwind, the launcher: the program's entry.
#include "launcher/updater.h"
#include "launcher_app.h"
#include "platform/askuser.h"

int main(int argc, char** argv) {
    // A launcher that does not stand in the game's bin folder would scan, download into and delete folders of
    // whatever folder it was copied to: it refuses to start.
    std::string root;
    if (!GetRootPath(root)) {
        plat::AskUser(plat::BoxButtons::Ok, "Brackwind",
                      "Brackwind must be started from the bin folder of the game's installation.");
        return 1;
    }
    CLauncherApp app;
    app.InitInstance(argc, argv);
    return app.ExitCode();
}
