// The registry of maps by the address range of their sector arrays (library-wide, unguarded like every route search).
#include <cstdint>
#include <map>

#include "route_internal.h"

namespace route {

namespace {

// Sector array start address → map.
std::map<uintptr_t, CHouse_info*>& Registry() {
    static std::map<uintptr_t, CHouse_info*> registry;
    return registry;
}

}  // namespace

void RegisterMap(CHouse_info* map) {
    UnregisterMap(map);
    if (map->m_pSectors && map->m_nSectorCount > 0) Registry()[reinterpret_cast<uintptr_t>(map->m_pSectors)] = map;
}

void UnregisterMap(CHouse_info* map) {
    auto& r = Registry();
    for (auto it = r.begin(); it != r.end();)
        it = it->second == map ? r.erase(it) : std::next(it);
}

CHouse_info* FindMapOfSector(const sector_s* sector) {
    auto& r = Registry();
    const uintptr_t a = reinterpret_cast<uintptr_t>(sector);
    auto it = r.upper_bound(a);
    if (!sector || it == r.begin()) return nullptr;
    --it;
    CHouse_info* map = it->second;
    if (a >= it->first + uintptr_t(map->m_nSectorCount) * sizeof(sector_s)) return nullptr;
    return map;
}

}  // namespace route
