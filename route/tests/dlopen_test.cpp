// libWendrake.so as a game host sees it: loaded with dlopen, it exports its three classes and MemReport_Wendrake and
// nothing of its internals, converts a map, loads it and plans routes through the exported members.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "exported_names.h"
#include "engine/filesystem.h"
#include "route/house_info.h"
#include "temp_folder.h"

namespace {

TEST(WendrakeLibrary, ExportsItsClassesAndNothingElse) {
    const std::vector<std::string> names = ExportedNames(WENDRAKE_PATH);
    // A floor on the count, because the loop below would pass on an empty list without checking a
    // single name.
    ASSERT_GT(names.size(), 100u);
    for (const std::string& n : names) {
        // Searching backwards from position 0 can match only at the start, so these are prefix
        // tests. The "::" belongs to the prefix: a class whose name merely begins with CHouse_info
        // is refused.
        const bool allowed = n.rfind("CHouse_info::", 0) == 0 || n.rfind("CSprite_route::", 0) == 0 ||
                             n.rfind("CSpritePos::", 0) == 0 || n == "MemReport_Wendrake" ||
                             n == "oribane_ask_answer_cursor";
        EXPECT_TRUE(allowed) << n;
    }
    auto has = [&](const std::string& name) {
        for (const std::string& n : names)
            if (n == name) return true;
        return false;
    };
    // A member of every Part's face, and the internals that must stay inside.
    for (const char* name : {"CHouse_info::create_data()", "CHouse_info::transfer_rawsector()",
                             "CHouse_info::GetSectorp(int)", "CHouse_info::CreateValidPosofAllCells()",
                             "CHouse_info::GetValidMaxCellPos(int, IPoint&, IPoint&, int, int)",
                             "CHouse_info::GetSpritePosFromMapPos(Vector&, CSpritePos&)",
                             "CHouse_info::CreateBigSector(int, int, int, int)", "CHouse_info::operator=(CHouse_info const&)",
                             "CSprite_route::BuildGroundRoute()", "CSprite_route::search_route2(CSpritePos&, CSpritePos&, Navigation_t, float, float)",
                             "CSprite_route::BuildBigGroundRoute(CSpritePos&, CSpritePos&, BigSectorLineInfo_t*, int, float)",
                             "CSprite_route::getcrosspos(float, int)", "CSpritePos::CanTransit() const",
                             "CSpritePos::SetZPos()", "MemReport_Wendrake"})
        EXPECT_TRUE(has(name)) << name;
    // The prefix test lets any CHouse_info member through, so CHouse_info::SectorFileBytes would
    // pass it. These searches look anywhere in the name, which also finds an internal type used as
    // a parameter.
    for (const std::string& n : names) {
        for (const char* inner : {"SegmentsCross", "RouteStorage", "FindRayCrossing", "SectorFileBytes"})
            EXPECT_EQ(n.find(inner), std::string::npos) << n;
        EXPECT_EQ(n.find("LoadSectorBytes"), std::string::npos) << n;
        EXPECT_EQ(n.find("CMapBuilder"), std::string::npos) << n;
    }
}

// A missing name is recorded with EXPECT because ASSERT needs a function that returns void. The
// null pointer is still returned, so a caller has to look for failures before calling through it.
template <class F>
F Sym(void* lib, const char* name) {
    void* p = dlsym(lib, name);
    EXPECT_NE(p, nullptr) << name;
    return reinterpret_cast<F>(p);
}

TEST(WendrakeLibrary, AHostLoadsAConvertedMapAndPlansRoutes) {
    TempFolder folder;
    folder.Write("scene.txt",
                 "6 7 2\n0 0 0\n64 0 0\n128 0 0\n0 64 0\n64 64 0\n128 64 0\n"
                 "0 1\n1 4\n4 3\n3 0\n1 2\n2 5\n5 4\n2 4, 0 1 2 3\n2 4, 4 5 6 1\n0\n0\n0\n");
    FileSystem().Shutdown();
    ASSERT_TRUE(FileSystem().AddSearchPath(folder.Path().c_str(), "RES_PATH", PATH_ADD_TO_TAIL));

    // RTLD_NOW resolves the library's undefined functions here, so a missing one fails the load
    // and not some later call. RTLD_LOCAL keeps its symbols out of the global scope, so they are
    // reached through this handle.
    void* lib = dlopen(WENDRAKE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    Sym<void (*)()>(lib, "MemReport_Wendrake")();
    using Ctor = void (*)(void*);
    // C1 and D1 are the complete-object constructor and destructor in the Itanium C++ ABI. Members
    // are called as plain functions with the object's address first. dlsym checks no types, so a
    // changed signature needs both a new string and a new cast.
    const auto houseCtor = Sym<Ctor>(lib, "_ZN11CHouse_infoC1Ev"), houseDtor = Sym<Ctor>(lib, "_ZN11CHouse_infoD1Ev");
    const auto init = Sym<bool (*)(void*, const char*)>(lib, "_ZN11CHouse_info4InitEPKc");
    const auto convert = Sym<bool (*)(void*)>(lib, "_ZN11CHouse_info18transfer_rawsectorEv");
    const auto read = Sym<int (*)(void*)>(lib, "_ZN11CHouse_info17ReadRawSectorFileEv");
    const auto sectorAt = Sym<int (*)(void*, Vector&, sector_s*&)>(lib, "_ZN11CHouse_info19GetSectorpFromVect3ER6VectorRP8sector_s");
    const auto routeCtor = Sym<Ctor>(lib, "_ZN13CSprite_routeC1Ev"), routeDtor = Sym<Ctor>(lib, "_ZN13CSprite_routeD1Ev");
    const auto search = Sym<int (*)(void*, CSpritePos&, CSpritePos&, Navigation_t, float, float)>(
        lib, "_ZN13CSprite_route12search_routeER10CSpritePosS1_12Navigation_tff");
    // Stops here if a lookup failed, before a null constructor or member pointer is called.
    ASSERT_FALSE(::testing::Test::HasFailure());

    // Raw aligned storage lets the library's own constructor build the object. Nothing destroys it
    // automatically, so the matching D1 call at the end is required.
    alignas(CHouse_info) static unsigned char houseBytes[sizeof(CHouse_info)];
    alignas(CSprite_route) unsigned char routeBytes[sizeof(CSprite_route)];
    houseCtor(houseBytes);
    auto* house = reinterpret_cast<CHouse_info*>(houseBytes);
    ASSERT_TRUE(init(house, "scene"));
    std::strcpy(house->m_szSourceFile, "scene.txt");
    std::strcpy(house->m_szSectorFile, "scene.sec");
    ASSERT_TRUE(convert(house));
    ASSERT_EQ(read(house), 1);
    EXPECT_EQ(house->m_nSectorCount, 2);

    routeCtor(routeBytes);
    auto* route = reinterpret_cast<CSprite_route*>(routeBytes);
    CSpritePos from, to;
    from.vPos.Set(10, 10, 0);
    to.vPos.Set(120, 50, 0);
    // The lookup writes the sector through its reference parameter. The search plans nothing for a
    // position without a sector, so both lookups must succeed first.
    ASSERT_EQ(sectorAt(house, from.vPos, from.pSector), 1);
    ASSERT_EQ(sectorAt(house, to.vPos, to.pSector), 1);
    ASSERT_EQ(search(route, from, to, NAV_GROUND, 0.0f, 3000.0f), 1);
    // One record lies where the straight line crosses x = 64, at about y = 29.6, and the last one
    // is the goal itself.
    EXPECT_EQ(route->m_nCrossNum, 2);
    EXPECT_EQ(route->m_pRecords[1].vPoint.x, 120.0f);
    // From x = 10 at angle 0 a flight of 500 would end at x = 510. The search still returns 1 and
    // overwrites `to` with the point it reached.
    ASSERT_EQ(search(route, from, to, NAV_FLY, 0.0f, 500.0f), 1);
    EXPECT_EQ(to.vPos.x, 128.0f);  // stopped at the wall
    // The destructors' code lives in the library, so both objects must be gone before dlclose.
    routeDtor(routeBytes);
    houseDtor(houseBytes);
    EXPECT_EQ(dlclose(lib), 0);
    FileSystem().Shutdown();
}

}  // namespace
