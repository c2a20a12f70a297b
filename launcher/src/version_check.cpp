// The version check worker, the version list and the chain walk.
#include "launcher/version_check.h"

#include <unzip.h>

#include <cstring>
#include <system_error>
#include <thread>

#include "engine/spew.h"
#include "engine/strtools.h"
#include "engine/xmlparser.h"
#include "launcher/download.h"
#include "launcher/folders.h"
#include "launcher/updater.h"
#include "launcher/version_text.h"
#include "path_text.h"
#include "platform/debugout.h"
#include "platform/files.h"
#include "updater_files.h"

std::vector<VersionItem> g_VersionList;
std::vector<VersionItem> g_UpdateChain;

namespace {

constexpr size_t kListLimit = 64u << 20;  // the largest list file taken out of an archive

std::string BinFolder() {
    return g_szRootPath + "bin\\";
}

// The HTTP address of a server file: the server's address, then "\Oribane\bin\" and the name, '\' turned into '/'.
std::string ServerFileUrl(const char* name) {
    std::string url = g_szServerIP + "\\Oribane\\" + "bin\\" + name;
    for (char& c : url) {
        if (c == '\\') c = '/';
    }
    return url;
}

// The local target of a server file in bin\ (created), writable, without the progress files of an older fetch
// (a server file of the same length must not resume into a mix of two versions).
std::string PrepareTarget(const char* name) {
    std::string bin = BinFolder();
    MakeFolderPath(bin);
    std::string local = bin + name;
    if (IsReadOnly(local.c_str())) SetReadOnly(local.c_str(), false);
    DeleteFileForce((local + ".cfg").c_str());
    DeleteFileForce((local + ".tmp").c_str());
    return local;
}

bool FetchHttp(const char* name, std::string& local) {
    local = PrepareTarget(name);
    return HttpDownLoadFile(ServerFileUrl(name).c_str(), local.c_str());
}

bool FetchFtp(const char* name, std::string& local) {
    local = PrepareTarget(name);
    return FtpDownLoadFile("/Oribane/bin", name, local.c_str());
}

// With a key configured the archive's signature is fetched and checked; without one, the list is taken unsigned.
bool CheckListSignature(const char* archiveName, const std::string& archive, bool ftp) {
    std::string key = ListPublicKeyBase64();
    if (key.empty()) {
        SpewLog("%s is taken unsigned: no list key is configured\n", archiveName);
        return true;
    }
    std::string signatureName = std::string(archiveName) + ".sig";
    std::string signature;
    std::string why;
    bool fetched = ftp ? FetchFtp(signatureName.c_str(), signature) : FetchHttp(signatureName.c_str(), signature);
    bool ok = fetched ? VerifyListSignature(archive, signature, key, why) : (why = "no signature on the server", false);
    DeleteFileForce(signature.c_str());
    if (!ok) {
        SpewLog("%s refused: %s\n", archiveName, why.c_str());
        DeleteFileForce(archive.c_str());
    }
    return ok;
}

// Takes the one list file out of the archive (at its top, any case) into bin\, replacing the old one; every other
// entry is ignored. False when the archive does not open, holds no such entry, or the entry fails its CRC check.
bool TakeOutListFile(const std::string& archive, const char* archiveName, const char* listName, bool& opened) {
    opened = false;
    std::string native;
    if (!plat::ToNativePath(archive, native)) return false;
    unzFile zip = unzOpen64(native.c_str());
    if (!zip) return false;
    opened = true;
    std::string bytes;
    bool found = false;
    bool ok = false;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[260] = {};
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        if (found || StrICmpAscii(name, listName) != 0) {
            SpewLog("%s: entry %s ignored\n", archiveName, name);
            continue;
        }
        found = true;
        if (info.uncompressed_size > kListLimit || unzOpenCurrentFile(zip) != UNZ_OK) continue;
        bytes.resize(size_t(info.uncompressed_size));
        int got = bytes.empty() ? 0 : unzReadCurrentFile(zip, bytes.data(), unsigned(bytes.size()));
        ok = got == int(bytes.size());
        ok = unzCloseCurrentFile(zip) == UNZ_OK && ok;  // UNZ_CRCERROR for damaged data
    }
    unzClose(zip);
    if (!found) SpewLog("%s holds no %s\n", archiveName, listName);
    return ok && WriteFileAtomically(BinFolder() + listName, bytes);
}

// Fetch and unpack of a list archive (HTTP or FTP).
bool FetchListArchive(const char* archiveName, const char* listName, bool ftp, const char* okText) {
    // The old list goes first: a failed fetch or unpack must not leave it to be read as the fresh one.
    DeleteFileForce((BinFolder() + listName).c_str());
    std::string archive;
    if (!(ftp ? FetchFtp(archiveName, archive) : FetchHttp(archiveName, archive))) return false;
    plat::DebugOutput(okText);
    if (!CheckListSignature(archiveName, archive, ftp)) return false;
    bool opened = false;
    bool ok = TakeOutListFile(archive, archiveName, listName, opened);
    if (!opened) return false;  // not an archive: it stays for a look
    DeleteFileForce(archive.c_str());
    return ok;
}

// An attribute of at most limit - 1 bytes; "" when missing or longer.
std::string TextAttribute(IXMLParser& element, const char16_t* name, int limit) {
    std::vector<char> buffer(size_t(limit) + 1, '\0');
    if (!element.GetAttribute(name, buffer.data(), limit)) return {};
    return buffer.data();
}

int32_t IntAttribute(IXMLParser& element, const char16_t* name) {
    int value = 0;
    element.GetAttribute(name, value);
    return value;
}

// The worker unregisters last, so whoever waits for it sees its final state.
int FailEnd() {
    EnableUpdaterButtons(false);
    SignalWorkersIdle();
    return 0;
}

}  // namespace

bool DownloadNewVerXml() {
    return FetchListArchive("newver1.dat", "NewVer.xml", false, "DownloadNewVerXml from http OK!\n");
}

bool DownloadNewVerXmlFtp() {
    bool ok = ConnectFtpServer() && FetchListArchive("newver1.dat", "NewVer.xml", true, "DownloadNewVerData OK!\n");
    if (!ok) SpewLog("DownloadNewVerXml failed !!\n");
    return ok;
}

bool DownloadNewVerTxt() {
    bool ok = FetchListArchive("newver.dat", "NewVer.txt", false, "DownloadNewVerTxtData from http OK!\n");
    if (!ok) SpewLog("DownloadNewVerTxt from http failed !!\n");
    return ok;
}

bool DownloadServerList() {
    std::string local;
    return FetchHttp("ServerList.xml", local);
}

bool DownloadSaltXml() {
    std::string local;
    return FetchHttp("Salt.xml", local);
}

bool LoadNewVerXml() {
    IXMLParser doc;
    std::string path = BinFolder() + "NewVer.xml";
    if (!doc.Load(path.c_str(), nullptr) || !doc.IsValid()) return false;
    g_VersionList.clear();
    IXMLParser top(doc.GetChild(u"VersionList"));
    if (!top.IsValid()) return false;
    g_szNewVersion = TextAttribute(top, u"NewVerID", 201);
    for (int i = 0; i < top.GetChildCount(); ++i) {
        IXMLParser child(top.GetChild(i));
        const char16_t* name = child.GetName();
        if (!name || std::u16string_view(name) != u"VersionItem") continue;
        VersionItem item;
        item.szFromVerID = TextAttribute(child, u"FromVerID", 260);
        item.szToVerID = TextAttribute(child, u"ToVerID", 200);
        item.szVerDatName = TextAttribute(child, u"VerDatName", 260);
        item.szMd5 = TextAttribute(child, u"md5", 260);
        item.nSize = IntAttribute(child, u"size");
        item.bHttpEnable = IntAttribute(child, u"httpEnable");
        item.szUrl = TextAttribute(child, u"url", 800);
        item.szSha256 = TextAttribute(child, u"sha256", 65);
        g_VersionList.push_back(std::move(item));
    }
    ShowVersionInfo();
    return true;
}

void BuildUpdateChain() {
    g_UpdateChain.clear();
    if (IsNewestVersion()) return;
    int64_t installed = VersionNumber(g_szCurVersion.c_str());
    if (installed <= 0) return;
    bool matched = false;
    std::string expectedFrom;
    for (const VersionItem& item : g_VersionList) {
        if (!matched) {
            if (VersionNumber(item.szFromVerID.c_str()) != installed) continue;
            matched = true;
        } else if (VersionNumber(item.szFromVerID.c_str()) != VersionNumber(expectedFrom.c_str())) {
            // The server's list must be in chain order; such an item is fetched but refused when applied.
            SpewLog("Version list: %s starts from %s, not from %s\n", item.szVerDatName.c_str(),
                    item.szFromVerID.c_str(), expectedFrom.c_str());
        }
        g_UpdateChain.push_back(item);
        expectedFrom = item.szToVerID;
    }
}

bool HasUpdateChain() {
    return !g_UpdateChain.empty();
}

int DownloadVersionFileThread() {
    if (g_bSelfUpdate) {
        if (!g_szPendingVersion.empty()) {
            WriteCurVersion(g_szPendingVersion.c_str());
            ReadCurVersion();
            ShowVersionInfo();
        }
        g_bSelfUpdate = false;
    }
    if (CheckStopRequested()) {
        SignalWorkersIdle();
        return 0;
    }
    SetStatusText("Connection...");
    if (!DownloadNewVerXml()) {
        SetStatusText("Check Version Fail  ");
        return FailEnd();
    }
    SetStatusText("Check Version OK    Updating...         ...");
    if (!LoadNewVerXml()) {
        SetStatusText("Get Version Fail    ");
        return FailEnd();
    }
    SetStatusText("Getting Server list   ...");
    if (!DownloadServerList()) {
        SetStatusText("Getting Server Fail ");
        return FailEnd();
    }
    SetStatusText("Getting Server List   ......");
    if (!DownloadSaltXml()) {
        SetStatusText("Get Version Info      ");
        return FailEnd();
    }
    SetStatusText("Get Servre Info OK  ");
    EnableUpdaterButtons(true);
    SignalWorkersIdle();
    return 1;
}

bool StartVersionCheck() {
    RegisterWorker();
    try {
        std::thread([] { DownloadVersionFileThread(); }).detach();
    } catch (const std::system_error&) {
        SignalWorkersIdle();
        plat::DebugOutput("CreateThread DownloadVersionFileThread Update failed.\n");
        return false;
    }
    return true;
}
