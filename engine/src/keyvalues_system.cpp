// The key-values system: the pool that every KeyValues node comes from and the process-wide, case-insensitive table
// of key names.
#include <atomic>
#include <string>
#include <string_view>
#include <unordered_map>

#include "engine/keyvalues.h"
#include "engine/lazymutex.h"
#include "engine/mempool.h"
#include "engine/utlsymbol.h"
#include "platform/threadslot.h"

namespace {

// Key names repeat all the time (every material has its "$basetexture"), and each look-up in the key-name table takes
// the symbol lock and a case-insensitive tree search. Each thread keeps the symbols of the exact names it has met:
// a symbol never changes and is never removed, so an entry stays right for the life of the process. Only names found
// in the table are kept (a missing one may be added later). The cache is emptied when it grows past its bound.
class CSymbolCache {
public:
    int Find(std::string_view name) const {
        const auto found = m_Symbols.find(name);
        return found == m_Symbols.end() ? -1 : found->second;
    }
    void Add(std::string_view name, int symbol) {
        if (symbol < 0) return;
        if (m_Symbols.size() >= kMaxEntries) m_Symbols.clear();
        m_Symbols.emplace(name, symbol);
    }

private:
    static constexpr size_t kMaxEntries = 16384;
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, int, Hash, std::equal_to<>> m_Symbols;
};

// The calling thread's cache, or nullptr (no memory, or the library's statics are gone): look-ups then go to the table.
CSymbolCache* ThreadSymbolCache() {
    static plat::ThreadSlot<CSymbolCache> s_Slot;
    return s_Slot.Get();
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

    // The symbol table has its own lock; the cache is the calling thread's.
    int GetKeySymbol(const char* name) override {
        return Cached(name, [this](const char* n) { return m_KeyNames.AddString(n); });
    }
    const char* GetKeyString(int symbol) override {
        if (symbol < 0 || symbol >= CUtlSymbol::kInvalid) return "";
        return m_KeyNames.String(CUtlSymbol(static_cast<unsigned short>(symbol)));
    }
    int FindKeySymbol(const char* name) override {
        return Cached(name, [this](const char* n) { return m_KeyNames.Find(n); });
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

    // The symbol of name from the thread's cache, else from lookUp (and then cached when valid).
    template <class LookUp>
    static int Cached(const char* name, LookUp lookUp) {
        if (name == nullptr) return -1;
        CSymbolCache* cache = ThreadSymbolCache();
        int symbol = cache != nullptr ? cache->Find(name) : -1;
        if (symbol < 0) {
            symbol = ToKeySymbol(lookUp(name));
            if (cache != nullptr) cache->Add(name, symbol);
        }
        return symbol;
    }

    CUtlSymbolTable m_KeyNames;
    std::atomic<CMemoryPool*> m_pPool{nullptr};  // made at the first allocation
    LazyMutex m_PoolLock;
    int m_nNodeSize = static_cast<int>(sizeof(KeyValues));
};

}  // namespace

IKeyValuesSystem* KeyValuesSystem() {
    static KeyValuesSystemImpl s_System;
    return &s_System;
}
