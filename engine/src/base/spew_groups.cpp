// The spew groups: the table of {name, level} sorted by name, the default level, and the level index through which
// the group forms decide whether a spew is shown.
#include "spew_groups.h"

#include <emmintrin.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "engine/spew.h"
#include "engine/strtools.h"
#include "platform/codepage.h"
#include "text_words.h"

namespace spewgroups {
std::atomic<int> g_HighestLevel{0};
}  // namespace spewgroups

namespace {

using spewgroups::g_HighestLevel;

constexpr size_t kGroupNameSize = 48;  // at most 47 characters and the terminator
constexpr size_t kNameWords = kGroupNameSize / 8;

struct SpewGroup_t {
    char m_GroupName[kGroupNameSize];
    int m_Level;
};

// Held by whoever changes the groups or searches the sorted table; the level index is read without it.
std::mutex g_GroupLock;

// A fork while another thread holds the lock would hand the child a lock that nobody there can release: the forking
// thread holds it across the fork and releases it on both sides.
void LockForFork() {
    g_GroupLock.lock();
}
void UnlockAfterFork() {
    g_GroupLock.unlock();
}
const bool g_ForkHandlers = (pthread_atfork(LockForFork, UnlockAfterFork, UnlockAfterFork), true);

// The sorted table: ordered by name with ASCII case ignored, grown by one record per insertion.
SpewGroup_t* g_pSpewGroups = nullptr;
int g_nGroupCount = 0;
std::atomic<int> g_DefaultLevel{0};

#define SPEW_GROUP_INLINE __attribute__((always_inline)) inline

// The length of a group name, or kGroupNameSize for a longer one (no record holds it), sixteen bytes at a time. The
// first sixteen are read at once unless they would reach into the next page; otherwise, and past them, the blocks
// read are aligned. No read reaches into a page the name does not touch, and none follows the block with the NUL;
// the bytes past the NUL are never used, which the address sanitizer would take for an overflow (it checks the name
// through strlen instead).
#if defined(__SANITIZE_ADDRESS__)
size_t NameLength(const char* name) {
    return std::min(std::strlen(name), kGroupNameSize);
}
#else
SPEW_GROUP_INLINE unsigned NulBytes(__m128i bytes) {
    return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
}
__attribute__((noinline)) size_t AlignedNameLength(const char* name) {
    const unsigned misalign = static_cast<unsigned>(reinterpret_cast<uintptr_t>(name) & 15);
    const char* block = name - misalign;
    const unsigned first = NulBytes(_mm_load_si128(reinterpret_cast<const __m128i*>(block))) >> misalign;
    if (first != 0) return static_cast<size_t>(__builtin_ctz(first));
    for (size_t length = 16 - misalign; length < kGroupNameSize; length += 16) {
        block += 16;
        const unsigned nul = NulBytes(_mm_load_si128(reinterpret_cast<const __m128i*>(block)));
        if (nul != 0) return std::min(length + static_cast<size_t>(__builtin_ctz(nul)), kGroupNameSize);
    }
    return kGroupNameSize;
}
SPEW_GROUP_INLINE size_t NameLength(const char* name) {
    constexpr uintptr_t kPage = 4096;
    if ((reinterpret_cast<uintptr_t>(name) & (kPage - 1)) <= kPage - 16) {
        const unsigned nul = NulBytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(name)));
        if (nul != 0) return static_cast<size_t>(__builtin_ctz(nul));
    }
    return AlignedNameLength(name);
}
#endif

constexpr uint64_t kHashFactor = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kCaseBits = 0x2020202020202020ull;

// The hash of a name of length bytes (1 to 47), equal for names equal with ASCII case ignored: it starts from the
// length and takes each word with the case bit of every byte set, which makes every capital its small letter (and a
// few other bytes alike), then mixes the whole so that names differing in one byte (numbered groups) spread over
// the index. high collects the bytes' top bits: a name with a byte above ASCII has them.
SPEW_GROUP_INLINE uint64_t HashStep(uint64_t hash, uint64_t word) {
    return ((hash << 27) | (hash >> 37)) ^ (word | kCaseBits);
}
SPEW_GROUP_INLINE uint64_t HashEnd(uint64_t hash) {
    hash ^= hash >> 33;
    hash *= kHashFactor;
    return hash ^ (hash >> 29);
}
uint64_t NameHash(const char* name, size_t length, uint64_t& high) {
    uint64_t hash = length;
    textwords::ForEachWord(name, length, [&](uint64_t word) {
        high |= word;
        hash = HashStep(hash, word);
    });
    return HashEnd(hash);
}

// The words of a name of 1 to 16 bytes as textwords::ForEachWord gives them (second = 0 when it gives one word),
// read without a loop for the spew filter's common case.
SPEW_GROUP_INLINE void ShortWords(const char* name, size_t length, uint64_t& first, uint64_t& second) {
    if (length > 8) {
        std::memcpy(&first, name, 8);
        std::memcpy(&second, name + length - 8, 8);
    } else if (length == 8) {
        std::memcpy(&first, name, 8);
    } else if (length >= 4) {
        uint32_t head, tail;
        std::memcpy(&head, name, 4);
        std::memcpy(&tail, name + length - 4, 4);
        first = (uint64_t{head} << 32) | tail;
    } else {
        const auto byte = [name](size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(name[i])); };
        first = (byte(0) << 16) | (byte(length / 2) << 8) | byte(length - 1);
    }
}

// The tag an entry of the index carries: the hash's high bits and the length, never 0.
SPEW_GROUP_INLINE uint64_t NameTag(uint64_t hash, size_t length) {
    return (hash & ~uint64_t{0xFFFF}) | length;
}

// The level index: an open-addressed hash table of the groups whose names are ASCII, one cache line a group. Entries
// are only added, each published by its tag, written last; a group's level changes in place. An index half full is
// replaced whole by one twice its size; the one it replaced is kept (a reader may still be in it) until the groups
// are freed. A name with a byte above ASCII is looked up in the sorted table instead, where only the lead bytes tell
// which bytes are letters.
struct alignas(64) LevelEntry {
    std::atomic<uint64_t> m_Tag{0};  // 0: free
    std::atomic<int> m_Level{0};
    uint64_t m_Words[kNameWords] = {};
};

struct LevelIndex {
    LevelEntry* m_pEntries;
    uint32_t m_Mask;  // the entry count less one (a power of two less one)
    uint32_t m_Used;
    LevelIndex* m_pReplaced;  // the index this one replaced, kept for readers still in it
};

constexpr uint32_t kFirstIndexSize = 16;

LevelEntry g_NoEntry[1];
LevelIndex g_EmptyIndex = {g_NoEntry, 0, 0, nullptr};  // never added to: the first group makes a real index
std::atomic<LevelIndex*> g_pLevelIndex{&g_EmptyIndex};

// Whether an ASCII name of the entry's length is the entry's with ASCII case ignored.
bool SameName(const LevelEntry& entry, const char* name, size_t length) {
    bool same = true;
    unsigned i = 0;
    textwords::ForEachWord(name, length,
                           [&](uint64_t word) { same = same && plat::LowerAsciiWord(word) == entry.m_Words[i++]; });
    return same;
}

// The entry of an ASCII name, or the free entry where it would be added. The index is never full.
LevelEntry& Probe(const LevelIndex& index, const char* name, size_t length, uint64_t hash) {
    const uint64_t tag = NameTag(hash, length);
    for (uint32_t i = static_cast<uint32_t>(hash >> 32) & index.m_Mask;; i = (i + 1) & index.m_Mask) {
        LevelEntry& entry = index.m_pEntries[i];
        const uint64_t found = entry.m_Tag.load(std::memory_order_acquire);
        if (found == 0 || (found == tag && SameName(entry, name, length))) return entry;
    }
}

// Under the group lock: fills a free entry and publishes it.
void Publish(LevelEntry& entry, const uint64_t* words, uint64_t tag, int level) {
    std::copy(words, words + kNameWords, entry.m_Words);
    entry.m_Level.store(level, std::memory_order_relaxed);
    entry.m_Tag.store(tag, std::memory_order_release);
}

// Under the group lock: a new index of twice the size with every entry of the current one, published whole. False
// when there is no memory for it.
bool GrowIndex() {
    LevelIndex* old = g_pLevelIndex.load(std::memory_order_relaxed);
    const bool first = old == &g_EmptyIndex;
    const uint32_t size = first ? kFirstIndexSize : 2 * (old->m_Mask + 1);
    auto* entries = new (std::nothrow) LevelEntry[size];
    auto* grown =
        entries ? new (std::nothrow) LevelIndex{entries, size - 1, old->m_Used, first ? nullptr : old} : nullptr;
    if (!grown) {
        delete[] entries;
        return false;
    }
    for (uint32_t i = 0; i <= old->m_Mask; ++i) {
        const LevelEntry& entry = old->m_pEntries[i];
        const uint64_t tag = entry.m_Tag.load(std::memory_order_relaxed);
        if (tag == 0) continue;
        // The tag holds the hash's high bits, which choose where the probe starts.
        uint32_t j = static_cast<uint32_t>(tag >> 32) & grown->m_Mask;
        while (entries[j].m_Tag.load(std::memory_order_relaxed) != 0) j = (j + 1) & grown->m_Mask;
        Publish(entries[j], entry.m_Words, tag, entry.m_Level.load(std::memory_order_relaxed));
    }
    g_pLevelIndex.store(grown, std::memory_order_release);
    return true;
}

// Under the group lock: room in the index for one more group, which stays at most half full. False when there is no
// memory for it.
bool ReserveIndexEntry() {
    const LevelIndex* index = g_pLevelIndex.load(std::memory_order_relaxed);
    return 2 * (index->m_Used + 1) <= index->m_Mask + 1 || GrowIndex();
}

// Under the group lock: sets the level of an ASCII group in the index, adding its entry (room reserved) when it has
// none.
void IndexSetLevel(const char* name, size_t length, uint64_t hash, int level) {
    LevelIndex* index = g_pLevelIndex.load(std::memory_order_relaxed);
    LevelEntry& entry = Probe(*index, name, length, hash);
    if (entry.m_Tag.load(std::memory_order_relaxed) != 0) {
        entry.m_Level.store(level, std::memory_order_relaxed);
        return;
    }
    ++index->m_Used;
    uint64_t words[kNameWords] = {};
    unsigned count = 0;
    textwords::ForEachWord(name, length, [&](uint64_t word) { words[count++] = plat::LowerAsciiWord(word); });
    Publish(entry, words, NameTag(hash, length), level);
}

// Under the group lock: the highest level of the records and the default.
void UpdateHighestLevel() {
    int highest = g_DefaultLevel.load(std::memory_order_relaxed);
    for (int i = 0; i < g_nGroupCount; ++i) highest = std::max(highest, g_pSpewGroups[i].m_Level);
    g_HighestLevel.store(highest, std::memory_order_relaxed);
}

// Bisection search of the sorted table, under the group lock.
bool FindInTable(const char* group, int* index) {
    int low = 0;
    int high = g_nGroupCount - 1;
    while (low <= high) {
        int mid = (low + high) / 2;
        int cmp = StrICmp(group, g_pSpewGroups[mid].m_GroupName);  // ASCII case ignored, double-byte aware
        if (cmp == 0) {
            *index = mid;
            return true;
        }
        if (cmp < 0) {
            high = mid - 1;
        } else {
            low = mid + 1;
        }
    }
    *index = low;
    return false;
}

// The level of an ASCII name from the index, its letters folded as they are compared.
int IndexLevel(const LevelIndex& index, const char* group, size_t length, uint64_t hash) {
    const LevelEntry& entry = Probe(index, group, length, hash);
    return entry.m_Tag.load(std::memory_order_relaxed) != 0 ? entry.m_Level.load(std::memory_order_relaxed)
                                                            : g_DefaultLevel.load(std::memory_order_relaxed);
}

// The level of any name the short path of GroupLevel does not decide. The empty name and one with a byte above ASCII
// are looked up in the sorted table, under the group lock.
__attribute__((noinline)) int OtherLevel(const char* group, size_t length) {
    if (length >= kGroupNameSize) return g_DefaultLevel.load(std::memory_order_relaxed);  // no record is so long
    uint64_t high = 0;
    const uint64_t hash = NameHash(group, length, high);
    if (length > 0 && (high & kHighBits) == 0) {
        return IndexLevel(*g_pLevelIndex.load(std::memory_order_acquire), group, length, hash);
    }
    std::lock_guard<std::mutex> hold(g_GroupLock);
    int index = 0;
    return FindInTable(group, &index) ? g_pSpewGroups[index].m_Level : g_DefaultLevel.load(std::memory_order_relaxed);
}

// Frees the groups when the deliverable is unloaded, so a library loaded and unloaded repeatedly leaks nothing. A
// spew from a later static destructor still works: it finds no group.
struct SpewGroupTableOwner {
    ~SpewGroupTableOwner() {
        std::lock_guard<std::mutex> hold(g_GroupLock);
        std::free(g_pSpewGroups);
        g_pSpewGroups = nullptr;
        g_nGroupCount = 0;
        LevelIndex* index = g_pLevelIndex.exchange(&g_EmptyIndex);
        while (index != &g_EmptyIndex && index != nullptr) {
            LevelIndex* replaced = index->m_pReplaced;
            delete[] index->m_pEntries;
            delete index;
            index = replaced;
        }
        UpdateHighestLevel();
    }
} g_SpewGroupTableOwner;

}  // namespace

namespace spewgroups {

// The common case without a call or a loop: an ASCII name of at most 16 bytes spelt as its group's entry holds it
// (letters small), or one whose probe meets no entry of its tag. Any other name or spelling takes the general path.
int GroupLevel(const char* group) {
    const size_t length = NameLength(group);
    if (length - 1 < 16) {  // 1 to 16 bytes
        uint64_t first = 0;
        uint64_t second = 0;
        ShortWords(group, length, first, second);
        if (((first | second) & kHighBits) == 0) {
            uint64_t hash = HashStep(length, first);
            if (length > 8) hash = HashStep(hash, second);
            hash = HashEnd(hash);
            const LevelIndex& index = *g_pLevelIndex.load(std::memory_order_acquire);
            const uint64_t tag = NameTag(hash, length);
            for (uint32_t i = static_cast<uint32_t>(hash >> 32) & index.m_Mask;; i = (i + 1) & index.m_Mask) {
                const LevelEntry& entry = index.m_pEntries[i];
                const uint64_t found = entry.m_Tag.load(std::memory_order_acquire);
                if (found == 0) return g_DefaultLevel.load(std::memory_order_relaxed);
                if (found == tag) {
                    if (entry.m_Words[0] == first && entry.m_Words[1] == second) {
                        return entry.m_Level.load(std::memory_order_relaxed);
                    }
                    return IndexLevel(index, group, length, hash);  // another spelling, or another name of the tag
                }
            }
        }
    }
    return OtherLevel(group, length);
}

}  // namespace spewgroups

bool FindSpewGroup(const char* group, int* index) {
    std::lock_guard<std::mutex> hold(g_GroupLock);
    return FindInTable(group, index);
}

void SetSpewGroupLevel(const char* group, int level) {
    if (std::strcmp(group, "*") == 0) {
        std::lock_guard<std::mutex> hold(g_GroupLock);
        g_DefaultLevel.store(level, std::memory_order_relaxed);
        UpdateHighestLevel();
        return;
    }
    const size_t length = std::strlen(group);
    if (length >= kGroupNameSize) {
        // Such a name cannot be stored whole; cutting it would set another group's level.
        SpewWarning("Spew group name too long (over %d characters), ignored: %.64s\n",
                    static_cast<int>(kGroupNameSize - 1), group);
        return;
    }
    uint64_t high = 0;
    const uint64_t hash = NameHash(group, length, high);
    const bool indexed = length > 0 && (high & kHighBits) == 0;  // an ASCII name
    std::lock_guard<std::mutex> hold(g_GroupLock);
    int index = 0;
    if (!FindInTable(group, &index)) {
        if (indexed && !ReserveIndexEntry()) return;
        void* grown = std::realloc(g_pSpewGroups, sizeof(SpewGroup_t) * static_cast<size_t>(g_nGroupCount + 1));
        if (!grown) return;
        g_pSpewGroups = static_cast<SpewGroup_t*>(grown);
        std::memmove(g_pSpewGroups + index + 1, g_pSpewGroups + index,
                     sizeof(SpewGroup_t) * static_cast<size_t>(g_nGroupCount - index));
        ++g_nGroupCount;
        std::memset(g_pSpewGroups[index].m_GroupName, 0, kGroupNameSize);
        std::memcpy(g_pSpewGroups[index].m_GroupName, group, length);
    }
    g_pSpewGroups[index].m_Level = level;
    if (indexed) IndexSetLevel(group, length, hash, level);
    UpdateHighestLevel();
}

bool IsSpewGroupActive(const char* group, int level) {
    return spewgroups::GroupActive(group, level);
}
