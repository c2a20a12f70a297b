// Folder routines of the updater: recursive delete, copy and folder creation, with an optional abort event and
// message pumping for callers on the window thread.
//
// Paths are Windows-form texts in the code page. Names that begin with '.' are left alone (neither deleted nor
// copied). Symbolic links are never followed: a delete removes the link itself, a copy skips it with a log line.
// An abort event that is null or not set never aborts. The routines are thread-safe as far as the folders they work
// on are not changed by others at the same time.
#pragma once

#include <string_view>

#include "platform/sync.h"

// The window thread's message pump. The launcher's window installs it; by default pumping does nothing (a worker
// thread or a program without a window has no messages).
using MessagePumpFunc = void (*)();
void SetMessagePump(MessagePumpFunc pump);
// Runs the installed pump once: every queued window message is handled.
void PumpMessages();

// The size of a file in bytes; 0 when it cannot be opened.
double GetFileSizeBytes(std::string_view path);

// Creates every missing folder of the path (a trailing separator is ignored; an absolute path keeps its root). False
// when a folder cannot be created or a component exists as something other than a folder.
bool MakeFolderPath(std::string_view path);

// Deletes the content of a folder. With recurse set and a mask given, two passes: the first deletes the files
// matching the mask, the second empties the sub-folders (and keeps them); otherwise one pass over every name
// ("*.*"), emptying sub-folders when recurse is set and removing them when no mask is given. Files lose their
// read-only attribute first. Messages are pumped before each name when pump is set. False when the folder does not
// exist, the event is set (before or during the work), or any deletion failed.
bool DeleteFolderContent(std::string_view folder, bool recurse, std::string_view mask, plat::CEvent* abortEvent,
                         bool pump);

// Deletes a folder with everything in it. True at once when the path is not a folder.
bool DeleteFolder(std::string_view folder, plat::CEvent* abortEvent, bool pump);

// Copies the content of source into target (created first with MakeFolderPath). Passes as for DeleteFolderContent:
// files matching the mask (all files without one) are copied in the first pass, over any target of that name
// (its read-only attribute cleared first; the copy keeps the source's time and read-only bit); sub-folders are
// copied recursively, without a mask, when recurse is set. False at the first failure, when the source does not
// exist, or when the event is set.
bool CopyFolder(std::string_view source, std::string_view target, bool recurse, std::string_view mask,
                plat::CEvent* abortEvent, bool pump);
