// Patch application: a package in patch\ is unpacked into temp\, checked against the installed version, its new
// launcher taken out, its fixed folders copied over the installation and its pack content appended to the game's
// ".dat" packs as stored entries; then the new version is recorded.
//
// Runs on the update run's thread or the repair thread, never both at once (they share temp\, the work folders and
// the packs). Paths are Windows-form texts below g_szRootPath.
#pragma once

#include <cstdint>
#include <string>

// The folders of a package copied over the installation's folders of the same names, in this order.
inline constexpr const char* PackageFolderTable[] = {"bin\\", "cursor\\", "help\\", "music\\"};
// A package whose to-version number is above this carries the launcher it may replace itself with.
inline constexpr int64_t kSelfUpdateVersion = 1100059;

// Applies "patch\<name>.upd" (or ".zip"). True when every step succeeded and the version is recorded (or, for a
// package with a new launcher, left pending in g_szPendingVersion with g_bSelfUpdate set). A failed copy, pack write
// or version write gives false; the installed version then stays where it was.
bool ApplyPackage(const char* name);

// Appends every work folder of g_PackFolders, in their order, to its pack. False at the first pack that cannot be
// opened (a box "Client corrupted.Please repair <pack>." is shown) or written; packs before it stay written.
bool WritePackFolders();
void ClearPackWorkFolders();
void RemovePackWorkFolders();
// Copies temp\<g_szPackageFolder><key> into each key's work folder; false when a copy failed.
bool CopyPackageToWorkFolders();

// ---- The pack writer's inner step, also used by the tests.
enum class PackAppendResult { kOk, kCannotOpen, kCannotAdd };
// Appends the work folder (ending with '\\') to the pack as stored entries named below the pack's own folder: the
// folder's own entry, then its content depth first in listing order. The pack's old central directory and end record
// are kept aside; when anything fails (a full disk, a short write, a result other than the entries expected) the pack
// is put back as it was (a new pack is deleted). Refused without writing: a pack that is no valid pack (kCannotOpen),
// an append past the pack reader's limits (65,535 entries, 2 GiB) or, with checkSpace, one the disk has no room for
// (kCannotAdd). On success the pack is on disk (fsync) before the call returns.
PackAppendResult AppendFolderToPack(const std::string& packPath, const std::string& workFolder, bool checkSpace = true);

// Puts back every pack of g_PackFolders whose append was interrupted (a journal lies beside it), as the update run
// does at its start.
void RestoreInterruptedAppends();

// True when every existing pack of g_PackFolders reads back as the game reads it: its end record and directory where
// they must be and every entry's local header found. Otherwise false, with broken naming the first that does not.
bool PacksReadBack(std::string& broken);

// The sum of a zip archive's uncompressed entry sizes in KiB (rounded up); -1 when it is no readable archive.
int64_t PackageUnpackedKB(const std::string& packagePath);
