// The updater's configuration files: curver.cfg, ftpSel.cfg, run.cfg and UpdateCfg.xml, all in bin\.
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "engine/commandline.h"
#include "engine/spew.h"
#include "engine/strtools.h"
#include "engine/utlsymbol.h"
#include "engine/xmlparser.h"
#include "launcher/folders.h"
#include "launcher/platform_files.h"
#include "launcher/updater.h"
#include "path_text.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "updater_files.h"

namespace {

constexpr size_t kVersionLimit = 259;
constexpr int kAttributeLimit = 200;

std::string BinPath(const char* name) {
    return g_szRootPath + "bin\\" + name;
}

bool IsWhite(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f';
}

// A run.cfg path the launcher may use: "base/<one plain name>" (case ignored). The name becomes a folder below the
// root that every package application empties and every shutdown deletes, so nothing else is accepted.
bool IsPackPath(const std::string& lower, std::string& name) {
    if (lower.rfind("base/", 0) != 0) return false;
    name = lower.substr(5);
    if (name.empty() || name == "." || name == "..") return false;
    return name.find_first_of("/\\:") == std::string::npos;
}

// One attribute of an element as a code-page text of at most 200 characters; false (and a log line for an over-long
// value) when it is missing or does not fit.
bool ReadTextAttribute(IXMLParser& element, const char16_t* name, std::string& value) {
    // The stored value may carry its two quotes; the text inside them may hold 200 characters.
    std::vector<char16_t> wide(4098);
    if (!element.GetAttribute(name, wide.data(), int(wide.size()) - 1)) return false;
    std::u16string text(wide.data());
    if (text.size() > size_t(kAttributeLimit)) {
        SpewLog("UpdateCfg.xml: a value longer than 200 characters is ignored\n");
        return false;
    }
    value = plat::WideToMb(text);
    return true;
}

// The top element of UpdateCfg.xml, loaded into doc; false when the file is missing or not a document.
bool LoadUpdateCfgDocument(IXMLParser& doc, IXMLParser& top) {
    std::string path = BinPath("UpdateCfg.xml");
    if (!doc.Load(path.c_str(), nullptr) || !doc.IsValid()) return false;
    top.Build(doc.GetChild(u"UpdateCfg"));
    return top.IsValid();
}

bool NameIs(IXMLParser& element, const char16_t* name) {
    const char16_t* own = element.GetName();
    return own && std::u16string_view(own) == name;
}

}  // namespace

bool ReadWholeFile(const std::string& path, std::string& bytes) {
    FILE* f = plat::FOpen(path, "rb");
    if (!f) return false;
    bytes.clear();
    char block[4096];
    size_t n;
    while ((n = fread(block, 1, sizeof block, f)) > 0) bytes.append(block, n);
    bool ok = !ferror(f);
    fclose(f);
    return ok;
}

bool WriteFileAtomically(const std::string& path, const std::string& bytes) {
    std::string temp = path + ".new";
    lplat::DeleteFilePath(temp);  // a leftover of an interrupted write
    FILE* f = plat::FOpen(temp, "wb");
    if (!f) return false;
    bool ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = fclose(f) == 0 && ok;
    if (ok) ok = lplat::ReplaceFileDurable(temp, path);
    if (!ok) lplat::DeleteFilePath(temp);
    return ok;
}

bool ReadSavedServerName(std::string& name) {
    std::string bytes;
    if (!ReadWholeFile(BinPath("ftpSel.cfg"), bytes)) return false;
    size_t begin = 0;
    size_t end = bytes.size();
    while (begin < end && IsWhite(bytes[begin])) ++begin;
    while (end > begin && IsWhite(bytes[end - 1])) --end;
    name = bytes.substr(begin, end - begin);
    return true;
}

bool ReadCurVersion() {
    g_szCurVersion.clear();
    std::string bytes;
    if (!ReadWholeFile(BinPath("curver.cfg"), bytes)) return false;
    size_t begin = 0;
    while (begin < bytes.size() && IsWhite(bytes[begin])) ++begin;
    size_t end = begin;
    while (end < bytes.size() && !IsWhite(bytes[end])) ++end;
    if (end == begin || end - begin > kVersionLimit) return false;  // empty, or too long to be a version
    g_szCurVersion = bytes.substr(begin, end - begin);
    return true;
}

bool WriteCurVersion(const char* version) {
    if (!version) return false;
    return WriteFileAtomically(BinPath("curver.cfg"), version);
}

bool SaveServerChoice(const char* name) {
    if (!name) return false;
    return WriteFileAtomically(BinPath("ftpSel.cfg"), name);
}

bool LoadRunCfg() {
    g_PackFolders.clear();
    // run.cfg is a parameter file of the command line. It follows the program's own word 0 and comes before the
    // launcher's other words, so its parameters are found before anything the launcher was started with.
    // The own words are taken once, before the first expansion, so a second set-up does not read old run.cfg words.
    ICommandLine& commandLine = CommandLine();
    static const std::string s_program = [&] {
        std::string word = commandLine.ParmCount() > 0 ? commandLine.GetParm(0) : "Brackwind";
        return word.find_first_of(" \t") == std::string::npos ? word : "\"" + word + "\"";
    }();
    static const std::string s_rest = [&] {
        std::string rest;
        for (int i = 1; i < commandLine.ParmCount(); ++i) {
            std::string word = commandLine.GetParm(i);
            rest += ' ';
            rest += word.find_first_of(" \t") == std::string::npos ? word : "\"" + word + "\"";
        }
        return rest;
    }();
    commandLine.BuildFromText((s_program + " @\"" + BinPath("run.cfg") + "\"" + s_rest).c_str());
    int count = commandLine.ParmInt("pathcount", 0);
    for (int i = 1; i <= count; ++i) {
        char parameter[32];
        StrFormatBounded(parameter, sizeof parameter, "path%d", i);
        std::string value = commandLine.ParmString(parameter, "");
        std::string path = value.substr(0, value.find(' '));
        std::string lower = path;
        StrLower(lower.data());
        std::string name;
        if (!IsPackPath(lower, name)) {
            if (!path.empty()) SpewLog("run.cfg: %s is not a pack folder (base/<name>); skipped\n", path.c_str());
            continue;
        }
        std::string key = name + "\\";
        std::string work = g_szRootPath + "base\\" + name + "\\";
        StrLower(work.data());
        bool known = false;
        for (const PackFolder& pack : g_PackFolders) known = known || pack.key == key;
        if (known) continue;
        if (g_pSymbolTable) {
            g_pSymbolTable->AddString(key.c_str());
            g_pSymbolTable->AddString(work.c_str());
        }
        g_PackFolders.push_back({key, work});
        if (!MakeFolderPath(work)) SpewLog("run.cfg: cannot create the work folder %s\n", work.c_str());
    }
    return !g_PackFolders.empty();
}

void LoadUpdateCfg() {
    g_szUpdateInfoPage.clear();
    g_szWebPage = kDefaultWebPage;
    g_szBBSPage = kDefaultBBSPage;
    g_szPayPage = kDefaultPayPage;
    g_szPassportPage = kDefaultPassportPage;
    g_szPhoneNumber.clear();
    g_szCopyRightInfo.clear();
    g_szRepairPage.clear();
    IXMLParser doc;
    IXMLParser top;
    if (!LoadUpdateCfgDocument(doc, top)) return;
    struct Page {
        const char16_t* element;
        const char16_t* attribute;
        std::string* target;
    };
    const Page pages[] = {
        {u"UpdateInfoPage", u"Http", &g_szUpdateInfoPage}, {u"Web", u"Http", &g_szWebPage},
        {u"BBS", u"Http", &g_szBBSPage},                   {u"Pay", u"Http", &g_szPayPage},
        {u"Passport", u"Http", &g_szPassportPage},         {u"Phone", u"Number", &g_szPhoneNumber},
        {u"CopyRight", u"Info", &g_szCopyRightInfo},       {u"Repair", u"Http", &g_szRepairPage},
    };
    for (int i = 0; i < top.GetChildCount(); ++i) {
        IXMLParser child(top.GetChild(i));
        for (const Page& page : pages) {
            if (!NameIs(child, page.element)) continue;
            std::string value;
            if (ReadTextAttribute(child, page.attribute, value)) *page.target = value;
        }
    }
}

bool LoadServerList() {
    g_ServerList.clear();
    IXMLParser doc;
    IXMLParser top;
    if (!LoadUpdateCfgDocument(doc, top)) return false;
    for (int i = 0; i < top.GetChildCount(); ++i) {
        IXMLParser child(top.GetChild(i));
        if (!NameIs(child, u"GameServer")) continue;
        UpdateServerInfo server;
        ReadTextAttribute(child, u"IP", server.szIP);
        int port = 0;
        if (child.GetAttribute(u"Port", port)) server.nPort = port;
        ReadTextAttribute(child, u"Name", server.szName);
        g_ServerList.push_back(std::move(server));
    }
    return !g_ServerList.empty();
}
