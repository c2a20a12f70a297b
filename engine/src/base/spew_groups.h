// The spew groups' filter as the spew entry points use it. Internal to the base support.
#pragma once

#include <atomic>

namespace spewgroups {

// At least the level of every group and the default level: a spew above it is filtered out by one comparison.
extern std::atomic<int> g_HighestLevel;

// The level that applies to the group: its record's, or the default level when it has none. Safe while another
// thread sets levels.
int GroupLevel(const char* group);

// Whether a spew of the group at the level is shown.
inline bool GroupActive(const char* group, int level) {
    if (level > g_HighestLevel.load(std::memory_order_relaxed)) return false;
    return level <= GroupLevel(group);
}

}  // namespace spewgroups
