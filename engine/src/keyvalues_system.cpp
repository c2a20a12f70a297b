// The key-values system: the pool that every KeyValues node comes from and the process-wide, case-insensitive table
// of key names.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/mempool_batch.h"
#include "engine/keyvalues.h"
#include "engine/lazymutex.h"
#include "engine/mempool.h"
#include "engine/utlsymbol.h"
#include "keyvalues_internal.h"
#include "platform/threadslot.h"

namespace {

// Key names repeat all the time (every material has its "$basetexture"), and each look-up in the key-name table takes
// the symbol lock and a case-insensitive tree search. Each thread keeps the symbols of the exact names it has met:
// a symbol never changes and is never removed, so an entry stays right for the life of the process. Only names found
// in the table are kept (a missing one may be added later). The cache is emptied when it grows past its bound.
class CSymbolCache {
public:
    CSymbolCache() : m_Slots(kFirstSlots) {}
    ~CSymbolCache();

    using Key = kvsys::NameKey;
    __attribute__((always_inline)) static Key MakeKey(const char* text, size_t length) {
        return kvsys::MakeNameKey(text, length);
    }

    // The small table in front of the cache (see kvsys::HotName), which the reader also reads inline.
    int FindHot(const Key& key) const { return kvsys::FindHotName(m_Hot, key); }
    // The new name takes its set's first way and the one there moves to the second.
    void AddHot(const Key& key, int symbol) {
        if (symbol < 0 || key.name.size() > kvsys::kMaxHotLength || key.name.empty()) return;
        kvsys::HotName* set = m_Hot + kvsys::HotSet(key);
        set[1] = set[0];
        set[0] = {key.first, key.last, static_cast<uint32_t>(key.name.size()), symbol};
    }
    kvsys::HotName* HotNames() { return m_Hot; }

    int Find(const Key& key) const {
        const std::string_view name = key.name;
        const uint32_t hash = key.hash;
        const uint32_t mask = static_cast<uint32_t>(m_Slots.size() - 1);
        for (uint32_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = m_Slots[i];
            if (slot.m_Symbol < 0) return -1;
            if (slot.m_Hash == hash && slot.m_Length == name.size() &&
                SameBytes(m_Names.data() + slot.m_Offset, name.data(), name.size()))
                return slot.m_Symbol;
        }
    }
    void Add(const Key& key, int symbol) {
        const std::string_view name = key.name;
        if (symbol < 0) return;
        if (m_Count >= kMaxEntries || m_Names.size() + name.size() > UINT32_MAX) Empty();
        if (2 * (m_Count + 1) > m_Slots.size()) Grow();
        Place({key.hash, symbol, static_cast<uint32_t>(m_Names.size()), static_cast<uint32_t>(name.size())});
        m_Names.append(name);
        ++m_Count;
    }

private:
    kvsys::HotName m_Hot[kvsys::kHotNames];

    // Key names are short: up to 16 bytes compare as two words that may overlap.
    template <class Word>
    static bool SameEnds(const char* a, const char* b, size_t n) {
        Word a0, b0, a1, b1;
        std::memcpy(&a0, a, sizeof(Word));
        std::memcpy(&b0, b, sizeof(Word));
        std::memcpy(&a1, a + n - sizeof(Word), sizeof(Word));
        std::memcpy(&b1, b + n - sizeof(Word), sizeof(Word));
        return ((a0 ^ b0) | (a1 ^ b1)) == 0;
    }
    static bool SameBytes(const char* a, const char* b, size_t n) {
        if (n > 16) return std::memcmp(a, b, n) == 0;
        if (n >= 8) return SameEnds<uint64_t>(a, b, n);
        if (n >= 4) return SameEnds<uint32_t>(a, b, n);
        for (size_t i = 0; i < n; ++i) {
            if (a[i] != b[i]) return false;
        }
        return true;
    }

    // Open addressing at most half full; the names are kept one after another in m_Names.
    static constexpr size_t kMaxEntries = 16384;
    static constexpr size_t kFirstSlots = 256;
    struct Slot {
        uint32_t m_Hash = 0;
        int32_t m_Symbol = -1;  // -1: empty
        uint32_t m_Offset = 0;
        uint32_t m_Length = 0;
    };
    void Place(const Slot& entry) {
        const uint32_t mask = static_cast<uint32_t>(m_Slots.size() - 1);
        uint32_t i = entry.m_Hash & mask;
        while (m_Slots[i].m_Symbol >= 0) i = (i + 1) & mask;
        m_Slots[i] = entry;
    }
    void Grow() {
        std::vector<Slot> old(2 * m_Slots.size());
        old.swap(m_Slots);
        for (const Slot& slot : old) {
            if (slot.m_Symbol >= 0) Place(slot);
        }
    }
    void Empty() {
        m_Slots.assign(kFirstSlots, Slot{});
        m_Names.clear();
        m_Count = 0;
    }

    std::vector<Slot> m_Slots;
    std::string m_Names;
    size_t m_Count = 0;

public:
    // The thread's index of children found far down their sections: (section, key symbol) -> the first child of that
    // name, as the walk found it. An entry holds only while the tree epoch is the one it was made in.
    struct Child {
        const KeyValues* m_pSection = nullptr;
        KeyValues* m_pChild = nullptr;
        uint64_t m_Epoch = 0;  // even: never valid (the epoch of a remembered walk is odd)
        int32_t m_Symbol = -1;
    };
    static constexpr size_t kChildren = 512;
    Child& ChildOf(const KeyValues* section, int symbol) {
        uint64_t h = (reinterpret_cast<uintptr_t>(section) >> 4) ^ (uint64_t(uint32_t(symbol)) << 20);
        h *= 0x9E3779B97F4A7C15ull;
        return m_Children[h >> (64 - 9)];
    }

private:
    static_assert(kChildren == size_t{1} << 9);
    std::vector<Child> m_Children = std::vector<Child>(kChildren);
};

plat::ThreadSlot<CSymbolCache>& SymbolCacheSlot() {
    static plat::ThreadSlot<CSymbolCache> s_Slot;
    return s_Slot;
}

// The thread's plain pointer to its cache in the slot (one register-relative load; initial-exec takes the few bytes
// from the static TLS space the loader keeps for libraries opened later), kCacheGone once the cache is gone or
// cannot be had.
__attribute__((tls_model("initial-exec"))) thread_local CSymbolCache* t_pSymbolCache = nullptr;
CSymbolCache* const kCacheGone = reinterpret_cast<CSymbolCache*>(uintptr_t(1));

CSymbolCache::~CSymbolCache() {
    t_pSymbolCache = kCacheGone;  // destroyed on its own thread: at its end, or with the slot
    kvsys::t_pHotNames = nullptr;
}

// The calling thread's cache, or nullptr (no memory, or the library's statics are gone): look-ups then go to the table.
CSymbolCache* ThreadSymbolCache() {
    CSymbolCache* cache = t_pSymbolCache;
    if (cache == kCacheGone) return nullptr;
    if (cache == nullptr) {
        cache = SymbolCacheSlot().Get();
        t_pSymbolCache = cache != nullptr ? cache : kCacheGone;
        if (cache != nullptr) kvsys::t_pHotNames = cache->HotNames();
    }
    return cache;
}

class KeyValuesSystemImpl final : public IKeyValuesSystem {
public:
    KeyValuesSystemImpl() : m_KeyNames(0, 1024, true) {}
    ~KeyValuesSystemImpl() { delete m_pPool.load(std::memory_order_acquire); }

    void SetNodeSize(int size) override {
        LazyMutexLock lock(m_PoolLock);
        if (size > m_nNodeSize) m_nNodeSize = size;
    }

    // The pool is thread-safe on its own (with a per-thread cache in front of it): the pool lock guards only its
    // creation, so a node costs no lock once the pool exists.
    void* AllocNode(int size) override {
        if (size < 0) return nullptr;
        CMemoryPool* pool = m_pPool.load(std::memory_order_acquire);
        if (pool == nullptr) pool = CreatePool();
        return pool->Alloc(static_cast<size_t>(size));
    }

    void FreeNode(void* node) override {
        if (node == nullptr) return;
        if (CMemoryPool* pool = m_pPool.load(std::memory_order_acquire)) pool->Free(node);
    }

    int TakeNodes(void** nodes, int count) {
        CMemoryPool* pool = m_pPool.load(std::memory_order_acquire);
        if (pool == nullptr) pool = CreatePool();
        return MemoryPoolTake(*pool, nodes, count);
    }
    void GiveNodes(void* const* nodes, int count) {
        if (CMemoryPool* pool = m_pPool.load(std::memory_order_acquire)) MemoryPoolGive(*pool, nodes, count);
    }
    CMemoryPool& Pool() {
        CMemoryPool* pool = m_pPool.load(std::memory_order_acquire);
        return pool != nullptr ? *pool : *CreatePool();
    }

    // The symbol table has its own lock; the cache is the calling thread's.
    int GetKeySymbol(const char* name) override {
        if (name == nullptr) return -1;
        return Cached(name, std::strlen(name), true, [this](const char* n) { return m_KeyNames.AddString(n); });
    }
    const char* GetKeyString(int symbol) override {
        if (symbol < 0 || symbol >= CUtlSymbol::kInvalid) return "";
        return m_KeyNames.String(CUtlSymbol(static_cast<unsigned short>(symbol)));
    }
    int FindKeySymbol(const char* name) override {
        if (name == nullptr) return -1;
        return FindKeySymbol(name, std::strlen(name), true);
    }
    // The symbol of a name of length bytes (terminated there or not), when the table has it; never adds.
    int FindKeySymbol(const char* name, size_t length, bool terminated) {
        return Cached(name, length, terminated, [this](const char* n) { return m_KeyNames.Find(n); });
    }

private:
    CMemoryPool* CreatePool() {
        LazyMutexLock lock(m_PoolLock);
        CMemoryPool* pool = m_pPool.load(std::memory_order_relaxed);
        if (pool == nullptr) {
            pool = new CMemoryPool(m_nNodeSize, 1024, CMemoryPool::GROW_FAST);
            m_pPool.store(pool, std::memory_order_release);
        }
        return pool;
    }

    static int ToKeySymbol(CUtlSymbol symbol) { return symbol.IsValid() ? static_cast<unsigned short>(symbol) : -1; }

public:
    // The symbol of a name of length bytes that need not be terminated, added when new; hot: the name is entered in
    // the thread's hot table.
    int KeySymbol(const char* name, size_t length, bool hot = true) {
        return Cached(name, length, false, [this](const char* n) { return m_KeyNames.AddString(n); }, hot);
    }

private:
    // The symbol of the name of length bytes from the thread's cache, else from lookUp of the terminated name (and
    // then cached when valid).
    template <class LookUp>
    static int Cached(const char* name, size_t length, bool terminated, LookUp lookUp, bool hot = true) {
        CSymbolCache* cache = ThreadSymbolCache();
        if (cache != nullptr) {
            const CSymbolCache::Key key = CSymbolCache::MakeKey(name, length);
            int symbol = cache->FindHot(key);
            if (symbol >= 0) return symbol;
            symbol = cache->Find(key);
            if (symbol < 0) {
                symbol = LookUpTerminated(name, length, terminated, lookUp);
                cache->Add(key, symbol);
            }
            if (hot) cache->AddHot(key, symbol);
            return symbol;
        }
        return LookUpTerminated(name, length, terminated, lookUp);
    }
    template <class LookUp>
    static int LookUpTerminated(const char* name, size_t length, bool terminated, LookUp lookUp) {
        if (terminated) return ToKeySymbol(lookUp(name));
        const std::string copy(name, length);
        return ToKeySymbol(lookUp(copy.c_str()));
    }

    CUtlSymbolTable m_KeyNames;
    std::atomic<CMemoryPool*> m_pPool{nullptr};  // made at the first allocation
    LazyMutex m_PoolLock;
    int m_nNodeSize = static_cast<int>(sizeof(KeyValues));
};

}  // namespace

namespace {
__attribute__((always_inline)) inline KeyValuesSystemImpl& TheSystem() {
    static KeyValuesSystemImpl s_System;
    return s_System;
}
}  // namespace

IKeyValuesSystem* KeyValuesSystem() {
    return &TheSystem();
}

namespace kvsys {

__attribute__((tls_model("initial-exec"))) thread_local HotName* t_pHotNames = nullptr;

std::atomic<uint64_t> g_TreeEpoch{0};

KeyValues* IndexedChild(const KeyValues* section, int symbol) {
    CSymbolCache* cache = t_pSymbolCache;  // the index is only used once the thread has its cache
    if (cache == nullptr || cache == kCacheGone) return nullptr;
    const CSymbolCache::Child& entry = cache->ChildOf(section, symbol);
    if (entry.m_pSection != section || entry.m_Symbol != symbol ||
        entry.m_Epoch != g_TreeEpoch.load(std::memory_order_relaxed))
        return nullptr;
    return entry.m_pChild;
}

void RememberChild(const KeyValues* section, int symbol, KeyValues* child) {
    CSymbolCache* cache = ThreadSymbolCache();
    if (cache == nullptr) return;
    // The next change to any tree moves the epoch on, and this entry lapses.
    cache->ChildOf(section, symbol) = {section, child, SeenEpoch(), symbol};
}

int KeySymbol(const char* name, size_t length) {
    return TheSystem().KeySymbol(name, length);
}

int TopLevelKeySymbol(const char* name, size_t length) {
    return TheSystem().KeySymbol(name, length, false);
}

int FindKeySymbol(const char* name) {
    return TheSystem().FindKeySymbol(name);
}

int FindKeySymbol(const char* name, size_t length) {
    return TheSystem().FindKeySymbol(name, length, name[length] == '\0');
}

void* AllocNode() {
    return TheSystem().AllocNode(static_cast<int>(sizeof(KeyValues)));
}

void FreeNode(void* node) {
    TheSystem().FreeNode(node);
}

int TakeNodes(void** nodes, int count) {
    return TheSystem().TakeNodes(nodes, count);
}

void GiveNodes(void* const* nodes, int count) {
    TheSystem().GiveNodes(nodes, count);
}

void GiveNodeRuns(const MemoryPoolRun* runs, size_t count) {
    MemoryPoolGiveRuns(TheSystem().Pool(), runs, static_cast<int>(count));
}

CMemoryPool& NodePool() {
    return TheSystem().Pool();
}

}  // namespace kvsys
