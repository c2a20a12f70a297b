// The symbol table against std::unordered_map<std::string, int> under a mutex: AddString of distinct keys, Find
// hits and misses, and Find from 1, 4 and 8 threads through the one symbol lock. A table holds at most 65,535
// symbols, so the add benchmark interns 60,000 keys.
#include <mutex>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/utlsymbol.h"
#include "peer_ratio.h"

namespace {

// The find benchmarks wrap their index with this number, so it must equal the size of both key
// lists.
constexpr int kKeys = 60000;

const std::vector<std::string>& Keys() {
    static const std::vector<std::string> keys = [] {
        std::vector<std::string> k;
        std::mt19937 rng(3);
        // The index in the name keeps the keys distinct even if the generator repeats a number.
        // All keys share their first 17 characters, so comparing two of them cannot end before
        // that.
        for (int i = 0; i < kKeys; ++i) {
            k.push_back("materials/models/" + std::to_string(rng()) + "_" + std::to_string(i) + ".tex");
        }
        return k;
    }();
    return keys;
}

const std::vector<std::string>& Misses() {
    static const std::vector<std::string> misses = [] {
        std::vector<std::string> m;
        for (const std::string& k : Keys()) {
            // Every key ends in ".tex", so a name ending in ".missing" cannot be one of them.
            m.push_back(k + ".missing");
        }
        return m;
    }();
    return misses;
}

// A peer with the same contract: one lock, intern on add, look up on find.
class CPeerTable {
public:
    int AddString(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_Lock);
        // The size is read before the insertion, so the ids count up from 0. If the text is
        // already there, emplace leaves the old entry alone and returns it: adding "a", "b", "a"
        // gives 0, 1, 0.
        const auto [it, added] = m_Map.emplace(text, static_cast<int>(m_Map.size()));
        return it->second;
    }
    int Find(const std::string& text) {
        std::lock_guard<std::mutex> lock(m_Lock);
        const auto it = m_Map.find(text);
        return it == m_Map.end() ? -1 : it->second;
    }

private:
    std::mutex m_Lock;
    std::unordered_map<std::string, int> m_Map;
};

void BM_AddString_Kit(benchmark::State& state) {
    for (auto _ : state) {
        // A new table per iteration makes every add a first one; its construction and destruction
        // are part of the time.
        CUtlSymbolTable table;
        for (const std::string& k : Keys()) {
            benchmark::DoNotOptimize(table.AddString(k.c_str()));
        }
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

void BM_AddString_PeerLockedMap(benchmark::State& state) {
    for (auto _ : state) {
        CPeerTable table;
        for (const std::string& k : Keys()) {
            benchmark::DoNotOptimize(table.AddString(k));
        }
    }
    state.SetItemsProcessed(state.iterations() * kKeys);
}

CUtlSymbolTable& SharedKitTable() {
    // The table is built on the first call and not freed, so it stays valid for all threads and
    // later benchmarks.
    static CUtlSymbolTable* table = [] {
        auto* t = new CUtlSymbolTable;
        for (const std::string& k : Keys()) {
            t->AddString(k.c_str());
        }
        return t;
    }();
    return *table;
}

CPeerTable& SharedPeerTable() {
    static CPeerTable* table = [] {
        auto* t = new CPeerTable;
        for (const std::string& k : Keys()) {
            t->AddString(k);
        }
        return t;
    }();
    return *table;
}

// Find of hits (range 0) or misses (range 1); each thread walks the keys from its own start.
void BM_Find_Kit(benchmark::State& state) {
    CUtlSymbolTable& table = SharedKitTable();
    const std::vector<std::string>& keys = state.range(0) ? Misses() : Keys();
    // Thread 1 starts at key 7,919 and thread 7 at 55,433, so the threads do not ask for the same
    // keys in step. The stride 13 has no common factor with 60,000, so a thread visits every key
    // before one repeats.
    size_t i = static_cast<size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.Find(keys[i % kKeys].c_str()));
        i += 13;
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Find_PeerLockedMap(benchmark::State& state) {
    CPeerTable& table = SharedPeerTable();
    const std::vector<std::string>& keys = state.range(0) ? Misses() : Keys();
    // The start and stride match BM_Find_Kit, so both tables are asked for the same keys in the
    // same order.
    size_t i = static_cast<size_t>(state.thread_index()) * 7919;
    for (auto _ : state) {
        benchmark::DoNotOptimize(table.Find(keys[i % kKeys]));
        i += 13;
    }
    state.SetItemsProcessed(state.iterations());
}

// Runs before the threads of a find benchmark start, so building the tables and the missing names
// does not fall into the measured time.
void Setup(const benchmark::State&) {
    SharedKitTable();
    SharedPeerTable();
    Misses();
}

}  // namespace

BENCHMARK(BM_AddString_Kit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AddString_PeerLockedMap)->Unit(benchmark::kMillisecond);
// Real time is used because threads waiting for the lock use little processor time, and the wait
// is part of what is being measured.
BENCHMARK(BM_Find_Kit)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->Threads(8)->Setup(Setup)->UseRealTime();
BENCHMARK(BM_Find_PeerLockedMap)->Arg(0)->Arg(1)->Threads(1)->Threads(4)->Threads(8)->Setup(Setup)->UseRealTime();

ORIBANE_BENCH_MAIN_WITH_RATIOS()
