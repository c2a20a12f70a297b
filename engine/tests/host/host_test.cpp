// The Engine deliverable as a game sees it: loaded with dlopen, used through a module built against its API, writing
// "Log/engine.log" beside the program, and exporting its interface and nothing of its internals.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "../../../platform/tests/temp_folder.h"

namespace {

std::string ProgramFolder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string text(path, size_t(n > 0 ? n : 0));
    return text.substr(0, text.rfind('/') + 1);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool Shell(const std::string& command) {
    return std::system(command.c_str()) == 0;
}

TEST(EngineHost, LoadsMountsReadsAndLogs) {
    TempFolder tree;
    tree.Write("config/settings.txt", "\"settings\"\n{\n\t\"server\"\t\"127.0.0.1\"\n\t\"port\"\t\"7000\"\n}\n");
    // layout.xml in UTF-16LE with its mark, packed by Info-ZIP into ui.dat (entries under "ui/").
    ASSERT_TRUE(Shell("mkdir -p '" + tree.Path() + "/ui' && printf '\\377\\376' > '" + tree.Path() +
                      "/ui/layout.xml' && printf '%s' \"<Layout><Button Caption='OK' Width=\\\"80\\\"/></Layout>\" | "
                      "iconv -f UTF-8 -t UTF-16LE >> '" +
                      tree.Path() + "/ui/layout.xml' && cd '" + tree.Path() +
                      "' && zip -q -0 -r ui.dat ui && rm -r ui"));

    // The host runs in a fresh process (a re-executed test program); its exit stops the Engine's log writer, which
    // writes every queued line, before this process reads the log.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string root = tree.Path();
    EXPECT_EXIT(
        {
            void* engine = dlopen(ENGINE_SO_PATH, RTLD_NOW | RTLD_LOCAL);
            void* module = engine ? dlopen(HOST_MODULE_PATH, RTLD_NOW | RTLD_LOCAL) : nullptr;
            auto run = module ? reinterpret_cast<int (*)(const char*, char*, int)>(dlsym(module, "HostRun")) : nullptr;
            if (!run) {
                std::fprintf(stderr, "cannot load: %s\n", dlerror());
                std::exit(1);
            }
            char report[1024] = {};
            const int found = run(root.c_str(), report, sizeof(report));
            const std::string expected =
                "settings.txt: server=127.0.0.1 port=7000\n"
                "layout.xml: button 'OK' width 80\n";
            if (found != 2 || report != expected) {
                std::fprintf(stderr, "found %d:\n%s", found, report);
                std::exit(2);
            }
            dlclose(module);
            dlclose(engine);
            // Nothing of the Engine pins it: the unload runs its detach hook, which stops the log writer.
            if (dlopen(ENGINE_SO_PATH, RTLD_NOW | RTLD_NOLOAD) != nullptr) {
                std::fprintf(stderr, "libEngine.so is still loaded after dlclose\n");
                std::exit(3);
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");

    const std::string log = ReadFile(ProgramFolder() + "Log/engine.log");
    // "没找到对应的资源(absent.txt)" in GBK, and the resource list.
    EXPECT_NE(log.find("][Log] \xC3\xBB\xD5\xD2\xB5\xBD\xB6\xD4\xD3\xA6\xB5\xC4\xD7\xCA\xD4\xB4(absent.txt)\r\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("][Log] ----------------CResourceMgr::OutputResInfo( )------------------\r\n"),
              std::string::npos);
    EXPECT_NE(log.find("][Log] settings.txt\t1\t"), std::string::npos) << log;
    EXPECT_NE(log.find("][Log] layout.xml\t1\t"), std::string::npos) << log;
}

// The dynamic symbol table: the exported classes and functions of the Engine's interface are there, and no
// internal function (tree functions, base support, platform layer) is.
TEST(EngineHost, ExportsTheInterfaceOnly) {
    const std::string listing = ProgramFolder() + "engine_symbols.txt";
    ASSERT_TRUE(Shell("nm -D --defined-only -C '" ENGINE_SO_PATH "' | cut -d' ' -f3- > '" + listing + "'"));
    const std::string symbols = ReadFile(listing);
    const char* exported[] = {
        "IXMLParser::LoadFromBuffer(char16_t const*)",
        "IXMLParser::Save(char const*, char const*)",
        "IXMLParser::classIXMLParser",
        "CResourceMgr::BuildData(char const*, int)",
        "CResourceMgr::m_NameIDTable",
        "CResourceMgr::m_ConstructList",
        "CResourceMgr::m_nResTypeCount",
        "ResourceUnit::classResourceUnit",
        "FileUnitCreator(char const*, char const*)",
        "XMLUnitCreator(char const*, char const*)",
        "XMLUnit::Load()",
        "FileUnit::Load()",
        "CFileStdio::Open(char const*, char const*, char const*)",
        "LoadFileToBuffer(char const*, char const*, unsigned int*)",
        "FileSystem()",
        "KeyValues::deleteThis()",
        "CUtlSymbolTable::AddString(char const*)",
        "CUtlBuffer::",
        "CommandLine()",
        "IRect::",
        "IPoint::",
        "RandomInt(int, int)",
        "IBaseObj::classIBaseObj",
        "CClass::IsDerivedFrom(CClass const*) const",
        "MemReport_Engine",
        "KeyValuesSystem()",
        "CheckDatFile(char const*)",
        "RepairDatFile(char const*)",
        "CUtlSymbol::s_bAllowStaticSymbolTable",
        "IFile::classIFile",
        "CFileStdio::classCFileStdio",
        "InstallSpewFunction()",
        "MemScratchEngineRelease",
        "RandomGaussianFloat(float, float)",
        "CResourceMgr::InitResourceUnit(char const*, int)",
        "IPoint::classIPoint",
        "IRect::classIRect",
        "SaveBufferToFile(void const*, char const*, char const*, unsigned int)",
        "XMLUnit::classXMLUnit",
        "FileUnit::classFileUnit",
        "KeyValues::CreateKey(char const*)",
    };
    for (const char* name : exported) EXPECT_NE(symbols.find(name), std::string::npos) << name;
    const char* internal[] = {
        "XMLParseText",
        "XMLCreateString",
        "XMLFindElementByPath",
        "XMLAddChildElement",
        "SmallBlockAlloc",
        "LockedAlloc",
        "SpewLog",
        "SpewMessage",
        "WriteLogLine",
        "StartLogWriter",
        "StrNCmp",
        "WideCharToChar",
        "plat::",
        "CParser",
        "xml::",
    };
    for (const char* name : internal) EXPECT_EQ(symbols.find(name), std::string::npos) << name;
}

// The demo that `./kit.sh demo engine` runs: it makes its sample installation, finds every resource and says so.
TEST(EngineHost, DemoFindsItsSampleResources) {
    const std::string output = ProgramFolder() + "demo_output.txt";
    ASSERT_TRUE(Shell("'" ENGINE_DEMO_PATH "' > '" + output + "' 2>&1")) << ReadFile(output);
    const std::string text = ReadFile(output);
    for (const char* line : {
             "engine_demo: mounted 3 search paths under GAME",
             "engine_demo: client.txt (key-values, ",
             "server 127.0.0.1, port 7000, language zh-CN\n",
             "3 buttons: OK (80), Cancel (80), Help (60)\n",
             "engine_demo: hero.mdl (file from models.dat, 2048 bytes)\n",
             "engine_demo: resource manager: 3 units in use, ",
         }) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
}

}  // namespace
