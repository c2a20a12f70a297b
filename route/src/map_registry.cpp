// The registry of maps by the address range of their sector arrays (library-wide, unguarded like every route search).
#include <cstdint>
#include <map>

#include "route_internal.h"

namespace route {

namespace {

// Sector array start address → map. Maps held in the game's static storage may leave after the registry itself is
// gone at process exit (or library unload): from then on it answers as empty.
bool g_bRegistryGone = false;
struct CRegistry {
    std::map<uintptr_t, CHouse_info*> maps;
    ~CRegistry() { g_bRegistryGone = true; }
};

std::map<uintptr_t, CHouse_info*>* Registry() {
    static CRegistry registry;
    return g_bRegistryGone ? nullptr : &registry.maps;
}

}  // namespace

void RegisterMap(CHouse_info* map) {
    UnregisterMap(map);
    auto* r = Registry();
    if (r && map->m_pSectors && map->m_nSectorCount > 0) (*r)[reinterpret_cast<uintptr_t>(map->m_pSectors)] = map;
}

void UnregisterMap(CHouse_info* map) {
    auto* r = Registry();
    if (!r) return;
    for (auto it = r->begin(); it != r->end();)
        it = it->second == map ? r->erase(it) : std::next(it);
}

CHouse_info* FindMapOfSector(const sector_s* sector) {
    auto* r = Registry();
    if (!r || !sector) return nullptr;
    const uintptr_t a = reinterpret_cast<uintptr_t>(sector);
    auto it = r->upper_bound(a);
    if (it == r->begin()) return nullptr;
    --it;
    CHouse_info* map = it->second;
    if (a >= it->first + uintptr_t(map->m_nSectorCount) * sizeof(sector_s)) return nullptr;
    return map;
}

}  // namespace route
