// The Engine demo: makes a small sample installation (a configuration folder and two ".dat" packs), mounts it through
// the Engine's file system, loads its resources through a resource manager and prints what it found.
//
//   engine_demo [--keep]     --keep leaves the sample installation in place
#include <stdlib.h>
#include <unistd.h>
#include <zip.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine/filesystem.h"
#include "engine/keyvalues.h"
#include "engine/resourcemgr.h"
#include "engine/xmlparser.h"

namespace {

struct PackEntry {
    std::string name;  // the entry's name inside the pack ("models/hero.mdl")
    std::string bytes;
};

// Writes a ".dat" pack: a zip archive with stored (uncompressed) entries, as the launcher writes them.
bool WritePack(const std::string& path, const std::vector<PackEntry>& entries) {
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    bool ok = true;
    for (const PackEntry& e : entries) {
        zip_fileinfo info = {};
        ok = ok && zipOpenNewFileInZip(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, 0, 0) == ZIP_OK;
        ok = ok && zipWriteInFileInZip(zip, e.bytes.data(), unsigned(e.bytes.size())) == ZIP_OK;
        ok = ok && zipCloseFileInZip(zip) == ZIP_OK;
    }
    return zipClose(zip, nullptr) == ZIP_OK && ok;
}

bool WriteFile(const std::string& path, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream out(path, std::ios::binary);
    out << bytes;
    return bool(out);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string Ascii(const char16_t* text) {
    std::string out;
    for (; text && *text; ++text) out += *text < 0x80 ? char(*text) : '?';
    return out;
}

// Makes the sample installation under root: cfg/client.txt, models.dat and ui.dat (whose layout.xml is written by
// IXMLParser::Save). False when something could not be written.
bool MakeInstallation(const std::string& root) {
    bool ok =
        WriteFile(root + "/cfg/client.txt",
                  "\"client\"\n{\n\t\"server\"\t\"127.0.0.1\"\n\t\"port\"\t\"7000\"\n\t\"language\"\t\"zh-CN\"\n}\n");

    std::string model(2048, '\0');
    for (size_t i = 0; i < model.size(); ++i) model[i] = char(i * 31 + 7);
    ok = ok && WritePack(root + "/models.dat", {{"models/hero.mdl", model}, {"models/hero.txt", "a hero model\n"}});

    // The layout: built with the XML document and saved as UTF-16LE with its mark, then packed.
    FileSystem().RemoveAllSearchPaths();
    ok = ok && FileSystem().AddSearchPath((root + "/work").c_str(), "WORK", PATH_ADD_TO_TAIL);
    std::filesystem::create_directories(root + "/work");
    IXMLParser layout(nullptr, u"Layout");
    const struct {
        const char16_t* caption;
        int width;
    } buttons[] = {{u"OK", 80}, {u"Cancel", 80}, {u"Help", 60}};
    for (const auto& b : buttons) {
        IXMLParser button(&layout, u"Button");
        button.SetAttribute(u"Caption", b.caption);
        button.SetAttribute(u"Width", b.width);
    }
    ok = ok && layout.Save("layout.xml", "WORK");
    ok = ok && WritePack(root + "/ui.dat", {{"ui/layout.xml", ReadFile(root + "/work/layout.xml")}});
    std::filesystem::remove_all(root + "/work");
    FileSystem().RemoveAllSearchPaths();
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    const bool keep = argc > 1 && std::strcmp(argv[1], "--keep") == 0;
    char pattern[] = "/tmp/oribane-demo-XXXXXX";
    if (!mkdtemp(pattern)) {
        std::perror("engine_demo: mkdtemp");
        return 1;
    }
    const std::string root = pattern;
    if (!MakeInstallation(root)) {
        std::fprintf(stderr, "engine_demo: could not write the sample installation in %s\n", root.c_str());
        return 1;
    }
    std::printf("engine_demo: sample installation in %s: cfg/client.txt, models.dat, ui.dat\n", root.c_str());

    // Mount: a folder, and two packs that stand in place of the folders of their names.
    CBaseFileSystem& fs = FileSystem();
    int mounted = 0;
    for (const char* folder : {"/cfg", "/models", "/ui"}) {
        if (fs.AddSearchPath((root + folder).c_str(), "GAME", PATH_ADD_TO_TAIL)) ++mounted;
    }
    std::printf("engine_demo: mounted %d search paths under GAME (cfg as a folder, models.dat and ui.dat as packs)\n",
                mounted);

    int failures = 0;
    {
        CResourceMgr mgr;
        mgr.Build("GAME", 64 * 1024);

        // A key-value file, read as raw bytes through a file unit.
        if (mgr.BuildData("client.txt", 0) && mgr.GetData("client.txt", 0)) {
            ResourceUnit* unit = mgr.GetResourceUnit("client.txt", 0);
            const std::string text(static_cast<const char*>(unit->m_pData), size_t(unit->GetLength()));
            KeyValues* kv = new KeyValues("client");
            kv->LoadFromBuffer("client.txt", text.c_str());
            std::printf("engine_demo: client.txt (key-values, %d bytes): server %s, port %d, language %s\n",
                        unit->GetLength(), kv->GetString("server"), kv->GetInt("port"), kv->GetString("language"));
            kv->deleteThis();
        } else {
            ++failures;
        }

        // An XML document from a pack, parsed by an XML unit.
        auto* layout =
            mgr.BuildData("layout.xml", 1) ? static_cast<IXMLParser*>(mgr.GetData("layout.xml", 1)) : nullptr;
        if (layout) {
            IXMLParser root_element(layout->GetChild(u"Layout"));
            std::string list;
            for (int i = 0; i < root_element.GetChildCount(); ++i) {
                IXMLParser button(root_element.GetChild(i));
                char16_t caption[32];
                int width = 0;
                button.GetAttribute(u"Caption", caption, 31);
                button.GetAttribute(u"Width", width);
                list += (i ? ", " : "") + Ascii(caption) + " (" + std::to_string(width) + ")";
            }
            std::printf("engine_demo: layout.xml (XML from ui.dat, %d bytes): %d buttons: %s\n",
                        mgr.GetResourceUnit("layout.xml", 1)->GetLength(), root_element.GetChildCount(), list.c_str());
        } else {
            ++failures;
        }

        // A binary file from the other pack.
        if (mgr.BuildData("hero.mdl", 0) && mgr.GetData("hero.mdl", 0)) {
            std::printf("engine_demo: hero.mdl (file from models.dat, %d bytes)\n",
                        mgr.GetResourceUnit("hero.mdl", 0)->GetLength());
        } else {
            ++failures;
        }

        CUtlVector<void*> units;
        std::printf("engine_demo: resource manager: %d units in use, %d bytes loaded of a %d-byte budget\n",
                    mgr.GetResourceUnit(units), mgr.GetSize(), 64 * 1024);
        mgr.OutputResInfo();
    }
    fs.RemoveAllSearchPaths();

    if (keep) {
        std::printf("engine_demo: the sample installation stays in %s\n", root.c_str());
    } else {
        std::filesystem::remove_all(root);
    }
    std::printf("engine_demo: the Engine logs to Log/engine.log beside this program\n");
    return failures == 0 ? 0 : 1;
}
