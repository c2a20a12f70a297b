// Brackwind, the launcher: the program's entry. The window and the update run are added here as they are built; for
// now the program checks where it stands and ends.
#include "launcher/updater.h"
#include "platform/askuser.h"

int main() {
    // A launcher that does not stand in the game's bin folder would scan, download into and delete folders of
    // whatever folder it was copied to: it refuses to start.
    std::string root;
    if (!GetRootPath(root)) {
        plat::AskUser(plat::BoxButtons::Ok, "Brackwind",
                      "Brackwind must be started from the bin folder of the game's installation.");
        return 1;
    }
    return 0;
}
