// Recursive delete, copy and folder creation.
#include "launcher/folders.h"

#include <atomic>
#include <string>
#include <vector>

#include "engine/spew.h"
#include "launcher/platform_files.h"
#include "path_text.h"
#include "platform/files.h"

namespace {

// Atomic, because the pump may be set or cleared while another thread is inside a delete or a
// copy. Null means that PumpMessages does nothing.
std::atomic<MessagePumpFunc> g_messagePump{nullptr};

bool Aborted(plat::CEvent* abortEvent) {
    return abortEvent && abortEvent->IsSet();
}

// One pass over a folder's names, in listing order, names beginning with '.' left out.
bool ListPass(std::string_view folder, int pass, std::string_view mask, std::vector<lplat::FolderEntry>& entries) {
    // The mask filters the first pass only. A second pass lists everything, so that sub-folders
    // whose names do not match the mask are found too.
    std::string_view pattern = (pass == 0 && !mask.empty()) ? mask : std::string_view("*.*");
    if (!lplat::ListFolder(folder, pattern, entries)) return false;
    // This also drops "." and "..", should a listing hold them; the recursion would otherwise
    // enter the folder itself or its parent.
    std::erase_if(entries, [](const lplat::FolderEntry& e) { return e.name.empty() || e.name[0] == '.'; });
    return true;
}

}  // namespace

void SetMessagePump(MessagePumpFunc pump) {
    g_messagePump.store(pump);
}

void PumpMessages() {
    // Loaded once into a local, so a pump cleared between the test and the call cannot lead to a
    // call through null.
    if (MessagePumpFunc pump = g_messagePump.load()) pump();
}

double GetFileSizeBytes(std::string_view path) {
    plat::StatInfo info;
    // A folder, a missing file and a failed stat all give 0, so the result alone does not tell an
    // empty file from a missing one.
    if (!lplat::IsFile(path) || !plat::Stat(path, info)) return 0;
    return double(info.size);
}

bool MakeFolderPath(std::string_view path) {
    std::string_view trimmed = lpath::TrimTrail(path);
    if (trimmed.empty()) return lpath::IsAbsolute(path);  // the root itself
    // Every prefix that ends before a separator, then the whole path; a leading separator keeps the root.
    std::vector<size_t> ends;
    size_t sep = std::string_view::npos;
    std::string_view rest = trimmed;
    while ((sep = lpath::LastSeparator(rest)) != std::string_view::npos) {
        ends.push_back(sep);
        rest = rest.substr(0, sep);
    }
    // The ends were collected from the longest prefix to the shortest: "a\b\c" gives 3, then 1.
    // Walking them backwards makes "a" before "a\b", so each parent exists before its child.
    for (auto it = ends.rbegin(); it != ends.rend(); ++it) {
        std::string_view part = trimmed.substr(0, *it);
        if (lpath::TrimTrail(part).empty()) continue;  // the root, or doubled separators
        if (part.size() == 2 && part[1] == ':') continue;  // a drive's root
        if (lplat::IsDirectory(part)) continue;
        // A failed creation still counts as success when the folder is there now, as when another
        // thread or process made it after the check above.
        if (!plat::MakeDirectory(part) && !lplat::IsDirectory(part)) return false;
    }
    if (lplat::IsDirectory(trimmed)) return true;
    return plat::MakeDirectory(trimmed) || lplat::IsDirectory(trimmed);
}

bool DeleteFolderContent(std::string_view folder, bool recurse, std::string_view mask, plat::CEvent* abortEvent,
                         bool pump) {
    if (!lplat::IsDirectory(folder) || Aborted(abortEvent)) return false;
    // A mask selects among the folder's own files only. With "*.tmp" and recurse, the first pass
    // deletes the matching files here and the second empties every listed sub-folder whatever its
    // files are called.
    const int passes = (recurse && !mask.empty()) ? 2 : 1;
    std::vector<lplat::FolderEntry> entries;
    for (int pass = 0; pass < passes; ++pass) {
        if (!ListPass(folder, pass, mask, entries)) return false;
        for (const lplat::FolderEntry& entry : entries) {
            if (pump) PumpMessages();
            std::string path = lpath::Join(folder, entry.name);
            bool ok = true;
            if (entry.IsDirectory()) {
                // Sub-folders belong to the second pass when there are two.
                if (recurse && (pass == 1 || passes == 1)) {
                    ok = DeleteFolderContent(path, true, {}, abortEvent, pump);
                    // With a mask the direct sub-folders stay, emptied. Those further down are
                    // removed, because the recursive call passes an empty mask.
                    if (ok && mask.empty()) ok = plat::RemoveDirectory(path);
                }
            } else if (pass == 0) {
                // A file, or a link (removed itself, never its target).
                if (!entry.IsLink() && (entry.attrs & lplat::kAttrReadOnly)) lplat::SetAttributes(path, lplat::kAttrNormal);
                ok = lplat::DeleteFilePath(path);
            }
            // The first failure or an abort ends the whole walk, and what was deleted before stays
            // deleted. An abort seen after the last entry also returns false.
            if (!ok || Aborted(abortEvent)) return false;
        }
    }
    return true;
}

bool DeleteFolder(std::string_view folder, plat::CEvent* abortEvent, bool pump) {
    // An absent folder counts as deleted here, while DeleteFolderContent reports it as a failure.
    if (!lplat::IsDirectory(folder)) return true;
    if (!DeleteFolderContent(folder, true, {}, abortEvent, pump)) return false;
    lplat::SetAttributes(folder, lplat::kAttrNormal);
    return plat::RemoveDirectory(folder);
}

bool CopyFolder(std::string_view source, std::string_view target, bool recurse, std::string_view mask,
                plat::CEvent* abortEvent, bool pump) {
    // The target is made before the source is checked, so a missing source returns false but can
    // leave a new, empty target. In the recursion this same call creates each sub-folder, so empty
    // ones are copied too.
    if (!MakeFolderPath(target)) return false;
    if (!lplat::IsDirectory(source) || Aborted(abortEvent)) return false;
    // As in the delete, the mask limits only the files directly in source; sub-folders are copied
    // whole.
    const int passes = (recurse && !mask.empty()) ? 2 : 1;
    std::vector<lplat::FolderEntry> entries;
    for (int pass = 0; pass < passes; ++pass) {
        if (!ListPass(source, pass, mask, entries)) return false;
        for (const lplat::FolderEntry& entry : entries) {
            if (pump) PumpMessages();
            std::string from = lpath::Join(source, entry.name);
            std::string to = lpath::Join(target, entry.name);
            bool ok = true;
            if (entry.IsLink()) {
                // Logged in the first pass only, since the second lists the same link again. A
                // skipped link is no failure.
                if (pass == 0) SpewLog("CopyFolder: skipped the symbolic link %s\n", from.c_str());
            } else if (entry.IsDirectory()) {
                if (recurse && (pass == 1 || passes == 1)) ok = CopyFolder(from, to, true, {}, abortEvent, pump);
            } else if (pass == 0) {
                uint32_t attrs = lplat::GetAttributes(to);
                // The invalid value is ruled out first, since its bits are no attributes. An
                // existing read-only target is made writable so that the copy can replace it.
                if (attrs != lplat::kInvalidAttributes && (attrs & lplat::kAttrReadOnly)) {
                    lplat::SetAttributes(to, lplat::kAttrNormal);
                }
                ok = lplat::CopyFileKeepTime(from, to);
            }
            if (!ok || Aborted(abortEvent)) return false;
        }
    }
    return true;
}
