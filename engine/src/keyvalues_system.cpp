// The key-values system: the pool that every KeyValues node comes from and the process-wide, case-insensitive table
// of key names.
#include <memory>

#include "engine/keyvalues.h"
#include "engine/lazymutex.h"
#include "engine/mempool.h"
#include "engine/utlsymbol.h"

namespace {

class KeyValuesSystemImpl final : public IKeyValuesSystem {
public:
    KeyValuesSystemImpl() : m_KeyNames(0, 1024, true) {}

    void SetNodeSize(int size) override {
        LazyMutexLock lock(m_PoolLock);
        if (size > m_nNodeSize) m_nNodeSize = size;
    }

    void* AllocNode(int size) override {
        LazyMutexLock lock(m_PoolLock);
        if (!m_pPool) m_pPool = std::make_unique<CMemoryPool>(m_nNodeSize, 1024, CMemoryPool::GROW_FAST);
        return size < 0 ? nullptr : m_pPool->Alloc(static_cast<size_t>(size));
    }

    void FreeNode(void* node) override {
        if (node == nullptr) return;
        LazyMutexLock lock(m_PoolLock);
        if (m_pPool) m_pPool->Free(node);
    }

    // The symbol table has its own lock.
    int GetKeySymbol(const char* name) override { return ToKeySymbol(m_KeyNames.AddString(name)); }
    const char* GetKeyString(int symbol) override {
        if (symbol < 0 || symbol >= CUtlSymbol::kInvalid) return "";
        return m_KeyNames.String(CUtlSymbol(static_cast<unsigned short>(symbol)));
    }
    int FindKeySymbol(const char* name) override { return ToKeySymbol(m_KeyNames.Find(name)); }

private:
    static int ToKeySymbol(CUtlSymbol symbol) { return symbol.IsValid() ? static_cast<unsigned short>(symbol) : -1; }

    CUtlSymbolTable m_KeyNames;
    std::unique_ptr<CMemoryPool> m_pPool;  // made at the first allocation
    LazyMutex m_PoolLock;
    int m_nNodeSize = static_cast<int>(sizeof(KeyValues));
};

}  // namespace

IKeyValuesSystem* KeyValuesSystem() {
    static KeyValuesSystemImpl s_System;
    return &s_System;
}
