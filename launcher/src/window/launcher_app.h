// The launcher's start-up: the single instance, the system check, the command line, and the main window run modally.
#pragma once

#include <string>

namespace lplat {
class CSingleInstance;
}

// The single-instance name of a launcher file: "%s.%s" from its file name and its extension, the extension keeping
// its dot, so "...\\bin\\Brackwind.exe" gives "Brackwind..exe" and "/x/bin/Brackwind" gives "Brackwind.". A renamed
// copy therefore runs beside the first.
std::string SingleInstanceName(const std::string& modulePath);

// Takes the single-instance lock under the running program's name. True when this is the only launcher; false when
// another copy runs (it has been asked to come to the front once its window exists).
bool CheckSingleInstance(lplat::CSingleInstance& lock);

// The system check: the hand-over needs process handles (pidfds). False when the system cannot give them.
bool IsWindows2000OrLater();

class CLauncherApp {
public:
    // The start-up sequence; always returns false (the program then ends). ExitCode says how.
    bool InitInstance(int argc, char** argv);
    int ExitCode() const { return m_exitCode; }

private:
    int m_exitCode = 0;
};
