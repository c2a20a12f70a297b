// Patch application and the pack writer.
#include "launcher/patch_apply.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "engine/spew.h"
#include "engine/strtools.h"
#include "launcher/folders.h"
#include "launcher/platform_files.h"
#include "launcher/repair.h"
#include "launcher/updater.h"
#include "launcher/version_text.h"
#include "launcher/zip_reader.h"
#include "path_text.h"
#include "platform/files.h"

namespace {

constexpr int kVersionRecordBytes = 200;

std::string Lower(std::string text) {
    StrLower(text.data());
    return text;
}

bool IsFixedFolder(const std::string& name) {
    for (const char* fixed : PackageFolderTable) {
        std::string bare(fixed, std::strlen(fixed) - 1);
        if (Lower(name) == bare) return true;
    }
    return false;
}

// Field index of the '*'-separated version record, lower-cased; empty when missing.
std::string RecordField(const char* record, int index) {
    char field[kVersionRecordBytes + 1] = {};
    if (!GetField(record, field, sizeof field, index, '*')) return {};
    return Lower(field);
}

// Reads at most the first 200 bytes of versionupdate.txt as text; false when missing or empty.
bool ReadVersionRecord(const std::string& path, std::string& record) {
    FILE* f = plat::FOpen(path, "r");
    if (!f) return false;
    char bytes[kVersionRecordBytes + 1] = {};
    size_t got = fread(bytes, 1, kVersionRecordBytes, f);
    fclose(f);
    record.assign(bytes, strnlen(bytes, got));
    return got > 0;
}

// Top-level folders of the unpacked package other than the four fixed ones.
std::vector<std::string> PackContentFolders(const std::string& unpacked) {
    std::vector<std::string> names;
    std::vector<lplat::FolderEntry> entries;
    if (!lplat::ListFolder(unpacked, "*.*", entries)) return names;
    for (const lplat::FolderEntry& entry : entries) {
        if (entry.IsDirectory() && !entry.IsLink() && !IsFixedFolder(entry.name)) names.push_back(entry.name);
    }
    return names;
}

void ClearReadOnlyAttribute(const std::string& path) {
    if (IsReadOnly(path.c_str())) lplat::SetAttributes(path, lplat::kAttrNormal);
}

bool Fail(bool removeTemp) {
    if (removeTemp) RemoveTempFolder();
    return false;
}

}  // namespace

void ClearPackWorkFolders() {
    for (const PackFolder& pack : g_PackFolders) DeleteFolderContent(pack.workFolder, true, {}, nullptr, true);
}

void RemovePackWorkFolders() {
    for (const PackFolder& pack : g_PackFolders) {
        DeleteFolderContent(pack.workFolder, true, {}, nullptr, true);
        DeleteFolder(pack.workFolder, nullptr, true);
    }
}

bool CopyPackageToWorkFolders() {
    bool ok = true;
    for (const PackFolder& pack : g_PackFolders) {
        std::string source = g_szRootPath + "temp\\" + g_szPackageFolder + pack.key;
        if (!lplat::IsDirectory(source)) continue;
        if (!CopyFolder(source, pack.workFolder, true, {}, nullptr, true)) {
            SpewLog("Cannot copy %s into %s\n", source.c_str(), pack.workFolder.c_str());
            ok = false;
        }
    }
    return ok;
}

bool WritePackFolders() {
    SetPackProgress(true, int(g_PackFolders.size()));
    for (const PackFolder& pack : g_PackFolders) {
        std::string work = lpath::ToBackslashes(pack.workFolder);
        std::string packPath = PackPathOf(work);
        ClearReadOnlyAttribute(packPath);
        PackAppendResult result = AppendFolderToPack(packPath, work);
        if (result == PackAppendResult::kCannotOpen) {
            char text[600];
            StrFormatBounded(text, sizeof text, "Client corrupted.Please repair %s.", packPath.c_str());
            if (IUpdaterView* view = GetUpdaterView()) view->ShowMessage(text);
            SpewLog("Can't open zip  %s\n", packPath.c_str());
            return false;
        }
        if (result == PackAppendResult::kCannotAdd) {
            SpewLog("Can'taddzipfile%s\n", packPath.c_str());
            return false;
        }
        PackProgressTick();
    }
    SetPackProgress(false, 0);
    return true;
}

bool ApplyPackage(const char* name) {
    if (!name || !*name) return false;
    // 1-2. An empty temp\, and the package: ".upd", else ".zip".
    CleanTempFolder();
    std::string package = g_szRootPath + "patch\\" + name + ".upd";
    if (!FileCanOpen(package.c_str())) {
        SpewLog("Open failed :%s\n", package.c_str());
        package = g_szRootPath + "patch\\" + name + ".zip";
        if (!FileCanOpen(package.c_str())) return false;
    }
    // 3-4. Unpacked whole into temp\ (one unsafe entry name refuses the package).
    std::string temp = g_szRootPath + "temp\\";
    {
        CZipReader reader;
        if (!reader.Open(package.c_str())) {
            SpewLog("Open Zip Failed:%s\n", package.c_str());
            DeleteFileForce(package.c_str());
            return false;
        }
        if (!reader.ExtractAll(temp.c_str(), false)) {
            SpewLog("Can't unzip  :%s\n", package.c_str());
            return Fail(true);
        }
        reader.Close();
    }
    // 5. The package folder: the package's file name without its extension.
    std::string leaf(lpath::FileNamePart(package));
    std::string packageFolder = leaf.substr(0, leaf.rfind('.')) + "\\";
    std::string unpacked = temp + packageFolder;

    // 6-7. The version record must fit the installed version.
    std::string record;
    if (!ReadVersionRecord(unpacked + "versionupdate.txt", record) || RecordField(record.c_str(), 0) != "versionupdate") {
        SpewLog("%s has no valid versionupdate.txt\n", package.c_str());
        return Fail(true);
    }
    std::string fromVersion = RecordField(record.c_str(), 1);
    std::string toVersion = RecordField(record.c_str(), 2);
    if (!IsCurrentVersion(fromVersion.c_str())) {
        SpewLog("Invalid Version   : %s\n", g_szCurVersion.c_str());
        return Fail(true);
    }
    // Pack content with no pack folder to take it would be dropped while the version advances.
    std::vector<std::string> packContent = PackContentFolders(unpacked);
    if (!packContent.empty() && g_PackFolders.empty()) {
        SpewLog("%s carries pack content (%s\\) but run.cfg names no pack folders; not applied\n", package.c_str(),
                packContent[0].c_str());
        return Fail(true);
    }

    // 8. A new launcher is taken out of the package, so the copy of bin\ never touches the running one.
    std::string packagedLauncher = unpacked + "bin\\Brackwind.exe";
    bool hasLauncher = lplat::IsFile(packagedLauncher);
    if (VersionNumber(toVersion.c_str()) > kSelfUpdateVersion) {
        if (hasLauncher) {
            std::string target = g_szRootPath + "bin\\BrackwindNew.exe";
            ClearReadOnlyAttribute(target);
            if (!lplat::CopyFileKeepTime(packagedLauncher, target)) {
                SpewLog("Cannot copy the new launcher to %s\n", target.c_str());
                return Fail(true);
            }
            DeleteFileForce(packagedLauncher.c_str());
            g_bSelfUpdate = true;
        } else {
            g_bSelfUpdate = false;
        }
    } else if (hasLauncher) {
        // Too old a package to replace the launcher: its copy is skipped, the rest of bin\ is copied.
        SpewLog("%s: the launcher of a package up to 1.10.0059 is not installed\n", package.c_str());
        DeleteFileForce(packagedLauncher.c_str());
    }

    // 9. The fixed folders over the installation's.
    for (const char* folder : PackageFolderTable) {
        std::string source = unpacked + folder;
        std::string target = g_szRootPath + folder;
        ClearReadOnlyAttribute(std::string(lpath::TrimTrail(target)));
        if (!lplat::IsDirectory(source)) continue;
        if (!CopyFolder(source, target, true, {}, nullptr, true)) {
            SpewLog("Cannot copy %s over %s\n", source.c_str(), target.c_str());
            return Fail(true);
        }
    }

    // 10-11. The pack content through the work folders into the packs.
    ClearPackWorkFolders();
    g_szPackageFolder = packageFolder;
    if (!CopyPackageToWorkFolders() || !WritePackFolders()) {
        ClearPackWorkFolders();
        return Fail(true);
    }

    // 12. The new version, once every pack reads back.
    ClearPackWorkFolders();
    std::string broken;
    if (!PacksReadBack(broken)) {
        SpewLog("%s does not read back after the update; the version %s is not recorded\n", broken.c_str(),
                toVersion.c_str());
        return Fail(true);
    }
    g_szPendingVersion = toVersion;
    if (!g_bSelfUpdate) {
        if (!WriteCurVersion(toVersion.c_str())) {
            SpewLog("Cannot record the version %s in curver.cfg\n", toVersion.c_str());
            return Fail(true);
        }
        g_szCurVersion = toVersion;
        ShowVersionInfo();
    }
    RemoveTempFolder();
    return true;
}
