// A host module built against the Engine's exported API, as a game library is: HostRun mounts a folder and a ".dat"
// pack, reads a key-value file and an XML file through a resource manager and reports what it found.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/filesystem.h"
#include "engine/keyvalues.h"
#include "engine/resourcemgr.h"
#include "engine/xmlparser.h"

namespace {

std::string Narrow(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) out += *text < 0x80 ? char(*text) : '?';
    return out;
}

}  // namespace

// root: a folder holding "config/settings.txt" (key-values) and "ui.dat" (a pack with "layout.xml"). Writes one line
// per finding into report (size bytes) and returns the number of findings, or -1 on a failure.
extern "C" __attribute__((visibility("default"))) int HostRun(const char* root, char* report, int size) {
    std::string out;
    CBaseFileSystem& fs = FileSystem();
    const std::string base = root;
    if (!fs.AddSearchPath((base + "/config").c_str(), "GAME", PATH_ADD_TO_TAIL)) return -1;
    if (!fs.AddSearchPath((base + "/ui").c_str(), "GAME", PATH_ADD_TO_TAIL)) return -1;  // ui.dat in its place
    int found = 0;
    {
        CResourceMgr mgr;
        mgr.Build("GAME", 1 << 20);
        if (mgr.BuildData("settings.txt", 0)) {
            ResourceUnit* unit = mgr.GetResourceUnit("settings.txt", 0);
            if (unit && unit->m_pData) {
                const std::string text(static_cast<const char*>(unit->m_pData), size_t(unit->GetLength()));
                KeyValues* kv = new KeyValues("settings");
                kv->LoadFromBuffer("settings.txt", text.c_str());
                out += std::string("settings.txt: server=") + kv->GetString("server") +
                       " port=" + std::to_string(kv->GetInt("port")) + "\n";
                kv->deleteThis();
                ++found;
            }
        }
        if (mgr.BuildData("layout.xml", 1)) {
            auto* xml = static_cast<IXMLParser*>(mgr.GetData("layout.xml", 1));
            if (xml) {
                IXMLParser button(xml->GetChild(u"Layout/Button"));
                char16_t caption[64];
                int width = 0;
                if (button.IsValid() && button.GetAttribute(u"Caption", caption, 63) &&
                    button.GetAttribute(u"Width", width)) {
                    out += "layout.xml: button " + Narrow(caption) + " width " + std::to_string(width) + "\n";
                    ++found;
                }
            }
        }
        mgr.BuildData("absent.txt", 0);  // logged by the Engine
        mgr.OutputResInfo();
        mgr.ReleaseData("settings.txt", 1);
        mgr.ReleaseData("layout.xml", 1);
    }
    fs.RemoveAllSearchPaths();
    std::snprintf(report, size_t(size), "%s", out.c_str());
    return found;
}
