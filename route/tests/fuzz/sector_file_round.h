// One round of the sector-file fuzzing, shared by the libFuzzer target and the bounded random test: the input is
// loaded into a fresh map; when it is accepted, what the map writes must load again and write the same bytes.
#pragma once

#include <cstdlib>
#include <memory>
#include <string>

#include "route/house_info.h"

// Returns 1 when the input was accepted, 0 when it was refused; aborts when an accepted map does not round-trip.
inline int RunSectorFileRound(const unsigned char* data, size_t size) {
    auto map = std::make_unique<CHouse_info>();
    map->Init("fuzz");
    if (!map->LoadSectorBytes(data, size)) return 0;
    const std::string once = map->SectorFileBytes();
    auto again = std::make_unique<CHouse_info>();
    again->Init("fuzz");
    if (!again->LoadSectorBytes(reinterpret_cast<const unsigned char*>(once.data()), once.size())) std::abort();
    if (again->SectorFileBytes() != once) std::abort();
    return 1;
}
