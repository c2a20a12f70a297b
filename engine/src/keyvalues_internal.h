// What the key-value tree, its text format and its binary format share inside the Engine library: number
// conversions with the C library's meaning but without its locale or its non-decimal forms, and number formatting.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/mempool_batch.h"
#include "engine/keyvalues.h"
#include "base/text_words.h"

class KeyValues;
class CMemoryPool;

namespace kvnum {

// White space as the C library's isspace in the C locale: 9 to 13 and 32.
inline bool IsSpace(unsigned char c) {
    return c == ' ' || (c >= 9 && c <= 13);
}

// The decimal integer conversion of strtol(text, &end, 10) with a 32-bit long: leading white space, an optional sign,
// digits; the value saturates at the int32 range. *end is set past the last digit, or to text when there is none
// (then the result is 0).
int32_t ParseInt(const char* text, const char** end);

// The real conversion of strtod(text, &end) restricted to decimal forms: leading white space, an optional sign,
// digits with an optional '.', an optional exponent. "0x10" reads as 0 (ending at the x); "inf" and "nan" are not
// numbers. A value beyond the double range gives +-HUGE_VAL, one too small 0. *end as for ParseInt.
double ParseReal(const char* text, const char** end);

// Where ParseReal(text, &end) would set end, without converting.
const char* RealEnd(const char* text);

// A double as a 32-bit float; values beyond the float range become +-infinity.
float ToFloat(double value);
// Truncation toward zero, saturated at the int32 range; NaN gives 0.
int32_t TruncateToInt(double value);

// "%d" and "%f" (six decimals) as printf formats them in the C locale, into out (at least kFormatSize bytes),
// terminated. Return the length.
constexpr int kFormatSize = 64;
int FormatInt(char* out, int32_t value);
int FormatFloat(char* out, float value);

// The text of a float that reads back as the same float: kept when it does, else "%f" when that does, else the
// shortest form that does; empty when none does (infinities and NaN).
std::string FloatText(const char* kept, float value);

}  // namespace kvnum

class LazyMutex;

namespace kvload {

// The one load lock of the process: held for the whole parse by every text and Lmt reader, re-entrant so that a
// load can include other files.
LazyMutex& LoadLock();

// The name the reader's messages give: the name of the most recent file load ("unknown" before the first).
// Used under the load lock only.
const char* CurrentFileName();
void SetCurrentFileName(const char* name);

}  // namespace kvload

namespace kvsys {

// The key-values system's own calls for the Engine library's key-value code: the symbol of a key name of length
// bytes (not terminated), added to the key-name table when new (-1 when the table is full); a look-up that never adds;
// a node block from the
// pool and its return.
int KeySymbol(const char* name, size_t length);
// KeySymbol for the top-level names of a text, which are few per file and most often met once (sections of their
// own name): they are looked up and cached, but not entered in the hot table below, where they would only take the
// place of the key names met all the time.
int TopLevelKeySymbol(const char* name, size_t length);

// A key name with its hash, measured and hashed in one pass. Key names are short: up to 16 bytes hash as their first
// and last word (which may overlap), multiplied in parallel, so a look-up does not wait on a chain of
// multiplications; longer names fold their middle words in too. A last multiplication with the high half folded in
// before and after it takes every byte to the low bits, which pick the slot. For names of up to 16 bytes, first and
// last with the length hold every byte.
struct NameKey {
    std::string_view name;
    uint32_t hash;
    uint64_t first;
    uint64_t last;
};
__attribute__((always_inline)) inline NameKey MakeNameKey(const char* text, size_t length) {
    uint64_t first = 0, last = 0;
    if (length > 16) {
        textwords::ForEachWord(text, length, [&first](uint64_t word) {
            first = (first ^ word) * 0xBF58476D1CE4E5B9ull;
            first ^= first >> 31;
        });
    } else if (length >= 8) {
        std::memcpy(&first, text, 8);
        std::memcpy(&last, text + length - 8, 8);
    } else {
        textwords::ForEachWord(text, length, [&first](uint64_t word) { first = word; });
    }
    uint64_t h = ((first ^ 0x9E3779B97F4A7C15ull) * 0xBF58476D1CE4E5B9ull) ^ ((last ^ length) * 0xFF51AFD7ED558CCDull);
    h ^= h >> 32;
    h *= 0x94D049BB133111EBull;
    h ^= h >> 32;
    return {std::string_view(text, length), static_cast<uint32_t>(h), first, last};
}

// Each thread's small table of the key names it met last, in front of its name cache: by hash, two ways a set (so
// two names of one set do not keep taking each other's place), each entry with the name's words, so that a look-up
// of a name met often reads one entry of a table that stays near the processor rather than a slot of the cache
// (grown by the many names met once, such as section names) and then the name's bytes elsewhere. Names of 1 to 16 bytes only; a symbol never changes, so an entry never goes stale. The reader
// looks names up here inline; t_pHotNames is the calling thread's table, nullptr until its cache is made.
struct HotName {
    uint64_t m_First = 0;
    uint64_t m_Last = 0;
    uint32_t m_Length = 0;  // 0: empty (an empty name is never entered)
    int32_t m_Symbol = -1;
};
constexpr size_t kHotNames = 2048;
constexpr size_t kMaxHotLength = 16;
extern __attribute__((tls_model("initial-exec"))) thread_local HotName* t_pHotNames;
// The index of the name's set (its first entry) in the table.
__attribute__((always_inline)) inline size_t HotSet(const NameKey& key) {
    return (key.hash & (kHotNames / 2 - 1)) * 2;
}
// The symbol of the name in the table, or -1.
__attribute__((always_inline)) inline int FindHotName(const HotName* table, const NameKey& key) {
    const HotName* set = table + HotSet(key);
    for (int way = 0; way < 2; ++way) {
        const HotName& entry = set[way];
        if (entry.m_Length == key.name.size() && ((entry.m_First ^ key.first) | (entry.m_Last ^ key.last)) == 0)
            return entry.m_Symbol;
    }
    return -1;
}
// KeySymbol with the hot table read inline first.
__attribute__((always_inline)) inline int KeySymbolInline(const char* name, size_t length) {
    if (const HotName* table = t_pHotNames) {
        const int symbol = FindHotName(table, MakeNameKey(name, length));
        if (symbol >= 0) return symbol;
    }
    return KeySymbol(name, length);
}
// The symbol of a key name already in the table, or -1; never adds. The second form takes the name's first length
// bytes; name[length] must be readable (a NUL there spares a terminated copy when the table is asked).
int FindKeySymbol(const char* name);
int FindKeySymbol(const char* name, size_t length);
void* AllocNode();
void FreeNode(void* node);
// Many nodes at once (the reader and the destruction of a tree): up to count blocks into nodes, the number taken
// (fewer only when no memory is left); and the return of count blocks (nullptr entries ignored).
int TakeNodes(void** nodes, int count);
void GiveNodes(void* const* nodes, int count);
// The node pool itself (made when it is not yet), for returns of whole trees (base/mempool_batch.h).
CMemoryPool& NodePool();

// The child index of FindKey: each thread remembers the first child of a symbol in a section where the walk to it was
// long. Every entry is made in one tree epoch and holds only while the epoch stays; any change to any tree's links,
// names or nodes (TreesChanged) moves the epoch on, so an entry never gives another answer than the walk would.
// The epoch moves only when an entry may have been made in it (its low bit set), so changes that follow one another
// without look-ups in between read it and leave it. A tree is used by one thread at a time: a tree handed to another
// thread is handed with what that thread then changes, epoch included.
extern std::atomic<uint64_t> g_TreeEpoch;
inline void TreesChanged() {
    if (g_TreeEpoch.load(std::memory_order_relaxed) & 1) g_TreeEpoch.fetch_add(1, std::memory_order_relaxed);
}
// The epoch, marked as seen (odd) so that the next change to any tree moves it on: what is remembered in it holds
// for as long as the epoch stays this value.
inline uint64_t SeenEpoch() {
    const uint64_t epoch = g_TreeEpoch.load(std::memory_order_relaxed);
    return (epoch & 1) != 0 ? epoch : g_TreeEpoch.fetch_or(1, std::memory_order_relaxed) | 1;
}
inline bool EpochIs(uint64_t epoch) {
    return g_TreeEpoch.load(std::memory_order_relaxed) == epoch;
}
// The child remembered for (section, symbol) in this epoch, or nullptr.
KeyValues* IndexedChild(const KeyValues* section, int symbol);
void RememberChild(const KeyValues* section, int symbol, KeyValues* child);

}  // namespace kvsys

// The nodes of one text load: the blocks they were made in, as runs of the node pool's blocks, and the tree epoch
// in which the load ended. While the epoch stays, no link, node, heap text or record of any tree has changed since:
// the loaded node's children and the peers after it are then exactly the load's nodes, none holding heap memory of
// its own, and their blocks go back to the pool as the runs, unread.
struct KeyValues::LoadedNodes {
    uint64_t m_Epoch = 0;
    std::vector<MemoryPoolRun> m_Runs;
};

namespace kvsys {
// The node pool's return of runs (keyvalues_system.cpp).
void GiveNodeRuns(const MemoryPoolRun* runs, size_t count);
}  // namespace kvsys
