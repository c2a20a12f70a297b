// Two libraries with the same base support compiled in keep apart: their spew groups, their log writers and files.
// A class of one of them is a kind of the Engine library's root record.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/baseobj.h"
#include "engine/spew.h"
#include "platform/module.h"

namespace {

// One loaded copy of the twin library with its exported functions. Both copies export the same
// names, so each call has to go through the pointers looked up in that copy's own handle.
struct Twin {
    void* m_pHandle = nullptr;
    void (*SetGroupLevel)(const char*, int) = nullptr;
    bool (*IsGroupActive)(const char*, int) = nullptr;
    void (*Log)(const char*) = nullptr;
    const char* (*LogPath)() = nullptr;
    IBaseObj* (*NewObject)() = nullptr;
    const CClass* (*Class)() = nullptr;

    explicit Twin(const char* path) {
        // RTLD_LOCAL keeps one copy's symbols from being used to resolve the other's. A failed
        // load leaves every pointer null, which Ready() reports.
        m_pHandle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
        if (!m_pHandle) return;
        Bind(SetGroupLevel, "Twin_SetGroupLevel");
        Bind(IsGroupActive, "Twin_IsGroupActive");
        Bind(Log, "Twin_Log");
        Bind(LogPath, "Twin_LogPath");
        Bind(NewObject, "Twin_NewObject");
        Bind(Class, "Twin_Class");
    }
    ~Twin() { Unload(); }
    // Clearing the handle lets the destructor run after an explicit Unload() without closing
    // twice. The function pointers keep their old values, so call none of them afterwards.
    void Unload() {
        if (m_pHandle) dlclose(m_pHandle);
        m_pHandle = nullptr;
    }
    bool Ready() const { return m_pHandle && SetGroupLevel && IsGroupActive && Log && LogPath && NewObject && Class; }

    template <typename F>
    void Bind(F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(m_pHandle, name));
    }
};

// A file that can't be opened gives an empty vector, which the line count checks then catch.
std::vector<std::string> ReadLines(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // Binary mode keeps the '\r' of a "\r\n" ending, and getline removes only the '\n'.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(TwoLibraries, EachKeepsItsOwnSpewStateAndLogFile) {
    Twin a(TWIN_A_PATH);
    Twin b(TWIN_B_PATH);
    ASSERT_TRUE(a.Ready()) << dlerror();
    ASSERT_TRUE(b.Ready()) << dlerror();

    a.SetGroupLevel("twin.group", 5);
    EXPECT_TRUE(a.IsGroupActive("twin.group", 5));
    EXPECT_FALSE(b.IsGroupActive("twin.group", 5));
    EXPECT_FALSE(IsSpewGroupActive("twin.group", 5));  // this program's own copy
    // "twin.other" is never set by name, so b can report it active only through "*".
    b.SetGroupLevel("*", 4);
    EXPECT_TRUE(b.IsGroupActive("twin.other", 4));
    EXPECT_FALSE(a.IsGroupActive("twin.other", 4));

    const std::string dir = plat::ExecutableDirectory();
    // The reported path has a backslash before the file name, while the files are opened below
    // with a forward slash.
    EXPECT_EQ(std::string(a.LogPath()), dir + "Log\\twin_a.log");
    EXPECT_EQ(std::string(b.LogPath()), dir + "Log\\twin_b.log");
    for (int i = 0; i < 50; ++i) {
        a.Log("from a");
        b.Log("from b");
    }
    // Unloading stops each writer after it has written its queue.
    a.Unload();
    b.Unload();
    const std::vector<std::string> linesA = ReadLines(dir + "Log/twin_a.log");
    const std::vector<std::string> linesB = ReadLines(dir + "Log/twin_b.log");
    // Exactly 50 lines also shows that none of b's 50 went into a's file, though the calls
    // alternated.
    ASSERT_EQ(linesA.size(), 50u);
    ASSERT_EQ(linesB.size(), 50u);
    // The first 26 characters are left out of the comparison; substr throws if a line is shorter
    // than that.
    for (const std::string& line : linesA) EXPECT_EQ(line.substr(26), "[Log] from a");
    for (const std::string& line : linesB) EXPECT_EQ(line.substr(26), "[Log] from b");
}

TEST(TwoLibraries, ClassRecordsWorkAcrossTheBoundary) {
    Twin a(TWIN_A_PATH);
    Twin b(TWIN_B_PATH);
    ASSERT_TRUE(a.Ready()) << dlerror();
    ASSERT_TRUE(b.Ready()) << dlerror();
    IBaseObj* object = a.NewObject();
    EXPECT_EQ(object->GetClass(), a.Class());
    EXPECT_STREQ(object->GetClass()->m_pName, "CTwinObj");
    // Comparing addresses shows that the library and this program share one root record.
    EXPECT_EQ(object->GetClass()->m_pBaseClass, &IBaseObj::classIBaseObj);
    EXPECT_EQ(object->IsKindOf(&IBaseObj::classIBaseObj), 1);
    EXPECT_EQ(object->IsKindOf(a.Class()), 1);
    // The other library's record carries the same name but is another class.
    EXPECT_NE(a.Class(), b.Class());
    EXPECT_EQ(object->IsKindOf(b.Class()), 0);
    const IBaseObj root;
    EXPECT_EQ(root.IsKindOf(a.Class()), 0);
    // The object's class is compiled into a's library, so it must be deleted before a unloads at
    // the end of the scope.
    delete object;
}

}  // namespace
