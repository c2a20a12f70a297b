// The update run: the worker that brings the installation from its installed version to the newest of the server's
// list. It re-reads the list the version check fetched, takes the chain of packages, checks the free space, downloads
// the missing packages (HTTP or FTP), refuses to go on while the game runs, checks each package's digest, applies the
// packages in order and then asks the window to start the game, or hands over to a new launcher.
//
// Threads: the only worker while it runs (the window has disabled its buttons). It reports through the status text and
// the shared progress counters and flags of launcher/updater.h.
#pragma once

#include <cstdint>
#include <string>

struct VersionItem;

// Starts DownloadFileThread as a registered worker; false (with the debugger line "CreateThread DownloadFileThread
// Update failed.") when the thread cannot be made.
bool StartUpdateRun();
// The worker: 1 when the run reached its end (success, a failed package, or the hand-over), 0 when it stopped early.
int DownloadFileThread();

// The chain's package sizes in KB (negative sizes count 0) into sum; true when the root's file system has more
// free KB than that (equal is not enough).
bool HasSpaceForChain(uint64_t& sum);
// Downloads every chain package that is not present with its digest; false when a stop request ended it.
bool DownloadPackages();
// Whether the item's package (".upd", else ".zip") is present with the list's digest (its sha256 when the list gives
// one, else its md5, case ignored). A package with another digest is deleted with its download files.
bool CheckPackage(VersionItem& item);
// "patch\<name>.upd", or ".zip" when no ".upd" opens.
std::string PackagePathOf(const VersionItem& item);

// The hand-over to the new launcher that a package brought (BrackwindNew.exe): started with manual set after the run
// applied that package. It returns true when the new launcher runs (the run then sets g_bQuitForSelfUpdate and the
// window closes). On false (the starter shows why in the status text) the run records nothing (the package applies
// again next time) and stays. Until a starter is installed the hand-over fails with "Udapting  <version>Fail!".
using HandOverStarter = bool (*)(bool manual);
void SetHandOverStarter(HandOverStarter starter);
