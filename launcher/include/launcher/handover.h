// The self-update hand-over: a running launcher cannot overwrite its own program, so a new launcher (stored by the
// patch application as bin\BrackwindNew.exe) takes its place through three processes:
//   1. the old bin\Brackwind.exe starts BrackwindNew.exe with RunMode FirstRefresh / Man1stRefresh and ends;
//   2. BrackwindNew.exe waits until the old launcher has ended, puts a copy of itself in place of Brackwind.exe
//      (mode 0755, atomically), starts it with SecondRefresh / Man2ndRefresh and ends;
//   3. the new Brackwind.exe waits until the copy has ended, deletes BrackwindNew.exe and continues the update run
//      with the pending version (the "Man" forms carry it).
// Each step passes the decimal number of an inherited handle to its own process (a pidfd) on the command line:
//   blank form "<program> RunMode \"FirstRefresh <handle> <server> <port>\"",
//   star form  "<program> RunMode \"Man1stRefresh*<handle>*<version>\"",
// followed by the player's credentials when the launcher was given a UserName (see game_launch.h). The program path
// is quoted, so an installation folder with blanks works; the receivers read only the handle and the version.
#pragma once

#include <string>

// The command text that starts program with the keyword: the star form when manual, else the blank form;
// handle is the decimal handle text.
std::string HandOverCommandLine(const std::string& program, const char* keyword, const std::string& handle,
                                bool manual);

// Step 1, run by the old launcher: starts bin\BrackwindNew.exe and waits (up to 20 s) until it took over, which it
// says at step 2. True when it did (or is still starting after the wait); false (the status line says so, the log
// gives the cause) when the own handle cannot be opened, the program cannot be started, or it ended before it took
// over: the caller then stays open and does not set g_bQuitForSelfUpdate.
bool StartHandOver(bool manual);

// Step 2, run by BrackwindNew.exe with its RunMode value. Does nothing unless the value holds FirstRefresh or
// Man1stRefresh. Tells the old launcher it took over, waits for it to end, replaces bin\Brackwind.exe and calls
// StartSecondRefresh. When the launcher cannot be replaced, the old Brackwind.exe is started without RunMode instead:
// nothing is recorded, and the package applies again at its next run.
void FinishFirstRefresh(const std::string& value, bool manual);

// Starts bin\Brackwind.exe with SecondRefresh / Man2ndRefresh (the standard handles passed on). True when started.
bool StartSecondRefresh(bool manual);

// Step 3, run by the replaced launcher: does nothing unless the value holds SecondRefresh or Man2ndRefresh. The star
// form's version goes to g_szPendingVersion. Waits for the copy to end, then deletes bin\BrackwindNew.exe.
void FinishSecondRefresh(const std::string& value, bool manual);
