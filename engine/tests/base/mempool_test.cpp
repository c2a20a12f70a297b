#include "engine/mempool.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "../../src/base/mempool_batch.h"
#include "../spew_capture.h"

namespace {

std::vector<std::string> g_Reports;

void CaptureReport(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    g_Reports.emplace_back(text);
}

class MemoryPool : public ::testing::Test {
protected:
    void SetUp() override { g_Reports.clear(); }
    void TearDown() override { SetMemoryPoolReportFunc(nullptr); }

    CSpewCapture m_Spew;
};

TEST_F(MemoryPool, BlockSizesHoldAPointerAndStayAligned) {
    const struct {
        int requested;
        int used;
    } cases[] = {{0, 8}, {2, 8}, {4, 8}, {8, 8}, {9, 16}, {17, 24}, {24, 24}};
    for (const auto& c : cases) {
        CMemoryPool pool(c.requested, 4, CMemoryPool::GROW_NONE);
        EXPECT_EQ(pool.BlockSize(), c.used) << c.requested;
        char* a = static_cast<char*>(pool.Alloc());
        char* b = static_cast<char*>(pool.Alloc());
        EXPECT_EQ(b - a, c.used) << c.requested;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
        pool.Free(a);
        pool.Free(b);
    }
}

TEST_F(MemoryPool, NoGrowthModeRefusesTheBlockAfterItsOnlyBlob) {
    CMemoryPool pool(2, 10, CMemoryPool::GROW_NONE);
    std::vector<void*> blocks;
    for (int i = 0; i < 10; ++i) {
        blocks.push_back(pool.Alloc(8));
        ASSERT_NE(blocks.back(), nullptr);
    }
    EXPECT_EQ(pool.Alloc(8), nullptr);
    EXPECT_EQ(pool.NumBlobs(), 1);
    EXPECT_EQ(pool.Count(), 10);
    pool.AddNewBlob();  // mode 0 keeps its one blob
    EXPECT_EQ(pool.NumBlobs(), 1);
    for (void* block : blocks) pool.Free(block);
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_EQ(m_Spew.Count(SPEW_LOG), 0);
}

// Allocates until the pool has `blobs` blobs and one more block is needed, and returns the blocks each blob served.
std::vector<int> BlocksPerBlob(CMemoryPool& pool, int blobs) {
    std::vector<int> served;
    std::vector<void*> blocks;
    int current = pool.NumBlobs();
    int inBlob = 0;
    char* previous = nullptr;
    while (true) {
        char* block = static_cast<char*>(pool.Alloc());
        if (block == nullptr) break;
        if (pool.NumBlobs() != current) {
            served.push_back(inBlob);
            if (int(served.size()) == blobs) break;
            current = pool.NumBlobs();
            inBlob = 0;
        } else if (previous != nullptr) {
            EXPECT_EQ(block - previous, pool.BlockSize());  // a new blob hands out its blocks in address order
        }
        previous = block;
        ++inBlob;
        blocks.push_back(block);
    }
    for (void* block : blocks) pool.Free(block);
    return served;
}

TEST_F(MemoryPool, BlobSizesFollowTheGrowMode) {
    const struct {
        int mode;
        std::vector<int> blobs;
    } cases[] = {
        {CMemoryPool::GROW_FAST, {8, 16, 24, 32}},
        {CMemoryPool::GROW_SLOW, {8, 8, 8, 8}},
        {7, {8, 8, 8, 8}},  // any other mode grows slowly
    };
    for (const auto& c : cases) {
        CMemoryPool pool(16, 8, c.mode);
        EXPECT_EQ(BlocksPerBlob(pool, 4), c.blobs) << "mode " << c.mode;
    }
}

TEST_F(MemoryPool, OversizedRequestLeavesThePoolAlone) {
    CMemoryPool pool(16, 1, CMemoryPool::GROW_FAST);
    void* block = pool.Alloc(16);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(pool.Alloc(17), nullptr);
    EXPECT_EQ(pool.Count(), 1);
    EXPECT_EQ(pool.PeakCount(), 1);
    EXPECT_EQ(pool.NumBlobs(), 1);  // no blob was added for it although the free list was empty
    pool.Free(block);
    pool.Free(nullptr);
    EXPECT_EQ(pool.Count(), 0);
}

TEST_F(MemoryPool, FreedBlocksAreReusedFirstAndPeakFollowsUpwards) {
    CMemoryPool pool(32, 4, CMemoryPool::GROW_SLOW);
    void* a = pool.Alloc();
    void* b = pool.Alloc();
    void* c = pool.Alloc();
    pool.Free(b);
    EXPECT_EQ(pool.Alloc(), b);
    pool.Free(a);
    pool.Free(b);
    EXPECT_EQ(pool.Count(), 1);
    EXPECT_EQ(pool.PeakCount(), 3);
    pool.Free(c);
}

TEST_F(MemoryPool, ClearDropsEveryBlobAndFastPoolsStartAgain) {
    CMemoryPool fast(8, 2, CMemoryPool::GROW_FAST);
    for (int i = 0; i < 5; ++i) fast.Alloc();
    EXPECT_EQ(fast.NumBlobs(), 2);
    fast.Clear();
    EXPECT_EQ(fast.Count(), 0);
    EXPECT_EQ(fast.NumBlobs(), 0);
    EXPECT_NE(fast.Alloc(), nullptr);
    EXPECT_EQ(fast.NumBlobs(), 1);
    fast.Clear();

    CMemoryPool fixed(8, 2, CMemoryPool::GROW_NONE);
    fixed.Clear();
    EXPECT_EQ(fixed.Alloc(), nullptr);  // a pool that may not grow adds no blob on Alloc
}

TEST_F(MemoryPool, BlobThatDoesNotFitIsLoggedAndChangesNothing) {
    const std::string line =
        "CMemoryPool::AddNewBlob( ) overflow m_BlocksAllocated : 0 m_PeakAlloc : 0 m_NumBlobs : 0 "
        "m_BlockSize : 65536 m_BlocksPerBlob : 65536";
    {
        // 65,536 × 65,536 bytes wrapped to a tiny 32-bit count; here it is refused.
        CMemoryPool pool(65536, 65536, CMemoryPool::GROW_FAST);
        EXPECT_EQ(pool.NumBlobs(), 0);
        EXPECT_EQ(pool.Alloc(), nullptr);
        EXPECT_EQ(pool.Count(), 0);
        EXPECT_EQ(m_Spew.Texts(SPEW_LOG), (std::vector<std::string>{line, line}));
    }
    m_Spew.Clear();
    {
        CMemoryPool pool(8, INT_MAX, CMemoryPool::GROW_SLOW);
        EXPECT_EQ(pool.NumBlobs(), 0);
        ASSERT_EQ(m_Spew.Count(SPEW_LOG), 1);
        EXPECT_NE(m_Spew.Texts(SPEW_LOG)[0].find("m_BlockSize : 8 m_BlocksPerBlob : 2147483647"), std::string::npos);
    }
    m_Spew.Clear();
    {
        CMemoryPool pool(8, -1, CMemoryPool::GROW_SLOW);
        EXPECT_EQ(pool.NumBlobs(), 0);
        EXPECT_EQ(m_Spew.Count(SPEW_LOG), 1);
    }
}

TEST_F(MemoryPool, BlobWithoutBlocksIsRefusedInsteadOfPiling) {
    // Without the refusal every Alloc would add another empty blob.
    CMemoryPool pool(8, 0, CMemoryPool::GROW_SLOW);
    EXPECT_EQ(pool.NumBlobs(), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pool.Alloc(), nullptr);
    EXPECT_EQ(pool.NumBlobs(), 0);
    EXPECT_EQ(pool.Count(), 0);
    EXPECT_EQ(m_Spew.Count(SPEW_LOG), 4);
}

TEST_F(MemoryPool, DirectlyAddedBlobKeepsTheFreeBlocks) {
    CMemoryPool pool(8, 4, CMemoryPool::GROW_SLOW);
    std::set<void*> blocks{pool.Alloc()};
    pool.AddNewBlob();
    ASSERT_EQ(pool.NumBlobs(), 2);
    for (int i = 1; i < 8; ++i) blocks.insert(pool.Alloc());
    EXPECT_EQ(blocks.size(), 8u);
    EXPECT_EQ(pool.NumBlobs(), 2);  // the three free blocks of the first blob were still on the list
    for (void* block : blocks) pool.Free(block);
}

CMemoryPool* g_pReentered = nullptr;
int g_Lines = 0;

// A spew output that uses the pool whose overflow line it prints (the nested refusal prints one more line).
SpewResult UseThePool(SpewType, const char*) {
    if (++g_Lines % 2 == 1) g_pReentered->Free(g_pReentered->Alloc(8));
    EXPECT_EQ(g_pReentered->Count(), 0);
    return SPEW_CONTINUE;
}

TEST(MemoryPoolCallbacks, OverflowLineIsWrittenOutsideThePoolLock) {
    CMemoryPool pool(8, 0, CMemoryPool::GROW_FAST);
    g_pReentered = &pool;
    g_Lines = 0;
    SetSpewFunction(&UseThePool);
    EXPECT_EQ(pool.Alloc(), nullptr);  // would deadlock if the line were written under the lock
    pool.AddNewBlob();
    SetSpewFunction(nullptr);
    EXPECT_EQ(g_Lines, 4);  // two lines, and each nested Alloc wrote one more
}

TEST_F(MemoryPool, LeakReportGoesToTheCallback) {
    SetMemoryPoolReportFunc(&CaptureReport);
    {
        CMemoryPool pool(8, 4, CMemoryPool::GROW_FAST);
        void* kept = pool.Alloc();
        pool.Alloc();
        pool.Alloc();
        pool.Free(kept);
        pool.ReportLeaks();
        EXPECT_EQ(g_Reports, (std::vector<std::string>{"Memory leak: mempool blocks left in memory: 2\n"}));
    }
    EXPECT_EQ(g_Reports.size(), 2u);  // the destructor reports the two blocks still out
    EXPECT_EQ(g_Reports.back(), "Memory leak: mempool blocks left in memory: 2\n");
    {
        CMemoryPool pool(8, 4, CMemoryPool::GROW_FAST);
        pool.Free(pool.Alloc());
    }
    EXPECT_EQ(g_Reports.size(), 2u);  // nothing leaked, nothing reported

    SetMemoryPoolReportFunc(nullptr);
    CMemoryPool pool(8, 4, CMemoryPool::GROW_FAST);
    pool.Alloc();
    pool.ReportLeaks();
    EXPECT_EQ(g_Reports.size(), 2u);
}

TEST_F(MemoryPool, EightThreadsShareOnePool) {
    CMemoryPool pool(24, 16, CMemoryPool::GROW_FAST);
    constexpr int kThreads = 8;
    constexpr int kBlocks = 500;
    std::vector<std::thread> threads;
    std::vector<std::vector<void*>> kept(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                std::vector<uint64_t*> blocks;
                for (int i = 0; i < kBlocks; ++i) {
                    auto* block = static_cast<uint64_t*>(pool.Alloc());
                    ASSERT_NE(block, nullptr);
                    block[0] = block[1] = block[2] = uint64_t(t) << 32 | uint64_t(i);
                    blocks.push_back(block);
                }
                for (int i = 0; i < kBlocks; ++i) {
                    const uint64_t expected = uint64_t(t) << 32 | uint64_t(i);
                    ASSERT_EQ(blocks[i][0], expected);  // no block was handed to two threads
                    ASSERT_EQ(blocks[i][2], expected);
                    if (round < 19 || i % 2 == 0)
                        pool.Free(blocks[i]);
                    else
                        kept[t].push_back(blocks[i]);
                }
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(pool.Count(), kThreads * kBlocks / 2);
    std::set<void*> distinct;
    for (const auto& blocks : kept) distinct.insert(blocks.begin(), blocks.end());
    EXPECT_EQ(distinct.size(), size_t(kThreads * kBlocks / 2));
    for (const auto& blocks : kept)
        for (void* block : blocks) pool.Free(block);
    EXPECT_EQ(pool.Count(), 0);
}

// A batch take hands out the blocks, and leaves the counters, exactly as that many Alloc calls would, across refills
// of the thread's cache and in a pool without one; a batch return is as many Free calls (nullptr skipped). Blocks
// filled with stray bytes before their return must not disturb the walks that follow.
TEST_F(MemoryPool, BatchTakeAndReturnMatchAllocAndFree) {
    for (const int mode : {int(CMemoryPool::GROW_NONE), int(CMemoryPool::GROW_FAST), int(CMemoryPool::GROW_SLOW)}) {
        CMemoryPool single(96, 200, mode), batched(96, 200, mode);
        std::vector<void*> a(150), b(150);
        for (void*& block : a) block = single.Alloc();
        EXPECT_EQ(MemoryPoolTake(batched, b.data(), 150), 150) << mode;
        for (size_t i = 0; i < a.size(); ++i) {
            ASSERT_EQ(static_cast<char*>(b[i]) - static_cast<char*>(b[0]),
                      static_cast<char*>(a[i]) - static_cast<char*>(a[0]))
                << mode << " block " << i;
            std::memset(a[i], 0xA5, 96);
            std::memset(b[i], 0xA5, 96);
        }
        EXPECT_EQ(batched.Count(), 150);
        EXPECT_EQ(batched.PeakCount(), 150);
        // Offsets from the first block stand for the blocks: the two pools lay out their blobs alike.
        auto offsetA = [base = static_cast<char*>(a[0])](void* p) { return static_cast<char*>(p) - base; };
        auto offsetB = [base = static_cast<char*>(b[0])](void* p) { return static_cast<char*>(p) - base; };
        b.insert(b.begin() + 7, nullptr);
        for (size_t i = 0; i < 100; ++i) single.Free(a[i]);
        MemoryPoolGive(batched, b.data(), 101);
        EXPECT_EQ(batched.Count(), 50) << mode;
        std::vector<void*> again(120);
        EXPECT_EQ(MemoryPoolTake(batched, again.data(), 120), 120) << mode;
        std::vector<void*> singles(120);
        for (size_t i = 0; i < again.size(); ++i) {
            singles[i] = single.Alloc();
            ASSERT_EQ(offsetB(again[i]), offsetA(singles[i])) << mode << " block " << i;
        }
        EXPECT_EQ(batched.Count(), 170);
        MemoryPoolGive(batched, again.data(), 120);
        MemoryPoolGive(batched, b.data() + 101, 50);
        EXPECT_EQ(batched.Count(), 0);
        for (void* block : singles) single.Free(block);
        for (size_t i = 100; i < a.size(); ++i) single.Free(a[i]);
    }
    // A pool that cannot grow gives what it has.
    CMemoryPool small(32, 10, CMemoryPool::GROW_NONE);
    std::vector<void*> blocks(16);
    EXPECT_EQ(MemoryPoolTake(small, blocks.data(), 16), 10);
    MemoryPoolGive(small, blocks.data(), 10);
    EXPECT_EQ(small.Count(), 0);
}

// Runs given back whole: the counters come out as after a Free of each block, no byte of the blocks is written, and
// once the free list is empty the runs are handed out by address, the first run given first, before any blob is
// added. More runs than the pool keeps go on the free list block by block; Clear drops them with the blobs.
TEST_F(MemoryPool, RunsGoBackWholeAndComeOutByAddress) {
    CMemoryPool pool(96, 100, CMemoryPool::GROW_FAST);
    std::vector<void*> blocks(100);
    ASSERT_EQ(MemoryPoolTake(pool, blocks.data(), 100), 100);  // the first blob, in address order
    for (size_t i = 1; i < blocks.size(); ++i) ASSERT_EQ(static_cast<char*>(blocks[i]), static_cast<char*>(blocks[0]) + 96 * i);
    for (void* block : blocks) std::memset(block, 0x5A, 96);
    const MemoryPoolRun runs[] = {{blocks[0], 40}, {blocks[50], 30}, {blocks[90], 0}};
    MemoryPoolGiveRuns(pool, runs, 3);
    EXPECT_EQ(pool.Count(), 30);
    for (void* block : blocks) ASSERT_EQ(static_cast<unsigned char*>(block)[0], 0x5A);
    std::vector<void*> again(70);
    ASSERT_EQ(MemoryPoolTake(pool, again.data(), 70), 70);
    for (size_t i = 0; i < 70; ++i) ASSERT_EQ(again[i], blocks[i < 40 ? i : i + 10]) << i;
    EXPECT_EQ(pool.NumBlobs(), 1);
    EXPECT_EQ(pool.Count(), 100);
    // A run given in front of the one handed out next joins it: the blocks still come out in address order.
    const MemoryPoolRun back[] = {{blocks[20], 20}}, front[] = {{blocks[0], 20}};
    MemoryPoolGiveRuns(pool, back, 1);
    MemoryPoolGiveRuns(pool, front, 1);
    EXPECT_EQ(pool.Count(), 60);
    ASSERT_EQ(MemoryPoolTake(pool, again.data(), 40), 40);
    for (size_t i = 0; i < 40; ++i) ASSERT_EQ(again[i], blocks[i]) << i;
    EXPECT_EQ(pool.Count(), 100);
    void* next = pool.Alloc();  // nothing free is left (kept to the end, so that the thread's cache stays empty)
    EXPECT_EQ(pool.NumBlobs(), 2);

    MemoryPoolGiveRuns(pool, runs, 2);  // held as runs when the pool is cleared below
    for (size_t i = 40; i < 50; ++i) pool.Free(blocks[i]);
    for (size_t i = 80; i < 100; ++i) pool.Free(blocks[i]);
    pool.Free(next);
    EXPECT_EQ(pool.Count(), 0);

    // Every other block of a blob as a run of its own: more runs than the pool keeps.
    CMemoryPool many(96, 600, CMemoryPool::GROW_FAST);
    std::vector<void*> all(600);
    ASSERT_EQ(MemoryPoolTake(many, all.data(), 600), 600);  // the whole blob: nothing is left in the cache
    std::vector<MemoryPoolRun> singles;
    for (size_t i = 0; i < all.size(); i += 2) singles.push_back({all[i], 1});
    for (int round = 0; round < 3; ++round) {
        MemoryPoolGiveRuns(many, singles.data(), int(singles.size()));
        EXPECT_EQ(many.Count(), 300);
        std::vector<void*> taken(300);
        ASSERT_EQ(MemoryPoolTake(many, taken.data(), 300), 300);
        EXPECT_EQ(many.NumBlobs(), 1);
        std::set<void*> distinct(taken.begin(), taken.end());
        EXPECT_EQ(distinct.size(), 300u);
        for (const MemoryPoolRun& run : singles) ASSERT_EQ(distinct.count(run.first), 1u);
    }
    MemoryPoolGiveRuns(many, singles.data(), int(singles.size()));
    for (size_t i = 1; i < all.size(); i += 2) many.Free(all[i]);
    EXPECT_EQ(many.Count(), 0);
    pool.Clear();
    EXPECT_EQ(pool.NumBlobs(), 0);
    void* fresh = pool.Alloc();  // from a new blob, not from a run of the old ones
    EXPECT_EQ(pool.NumBlobs(), 1);
    pool.Free(fresh);
}

// Batches, chains and single calls from eight threads at once: no block is handed out twice and the count ends exact.
TEST_F(MemoryPool, EightThreadsMixBatchesChainsAndSingleBlocks) {
    CMemoryPool pool(96, 64, CMemoryPool::GROW_FAST);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 50; ++round) {
                void* blocks[100];
                ASSERT_EQ(MemoryPoolTake(pool, blocks, 90), 90);
                for (int i = 90; i < 100; ++i) blocks[i] = pool.Alloc();
                for (int i = 0; i < 100; ++i) static_cast<uint64_t*>(blocks[i])[5] = uint64_t(t) << 32 | i;
                for (int i = 0; i < 100; ++i) ASSERT_EQ(static_cast<uint64_t*>(blocks[i])[5], uint64_t(t) << 32 | i);
                pool.Free(blocks[0]);
                MemoryPoolGive(pool, blocks + 1, 49);
                MemoryPoolChain chain(pool);
                for (int i = 50; i < 100; ++i) chain.Add(blocks[i]);
                chain.Give();
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(pool.Count(), 0);
}

// A chain return puts the blocks at the head of the free list in the order they were added, with the counters as
// after a Free of each; blocks are reused at once (their free link and hint are written as they are added), and a
// pool whose blocks are too small for a hint takes chains too.
TEST_F(MemoryPool, ChainReturnKeepsOrderAndCounts) {
    for (const int size : {8, 96}) {
        CMemoryPool pool(size, 50, CMemoryPool::GROW_FAST);
        std::vector<void*> blocks(200);
        for (void*& block : blocks) block = pool.Alloc();
        EXPECT_EQ(pool.Count(), 200);
        {
            MemoryPoolChain chain(pool);
            for (size_t i = 0; i < 150; ++i) chain.Add(blocks[(i * 7) % 150]);  // every one of the first 150 once
            EXPECT_EQ(pool.Count(), 200) << "nothing is returned before Give";
            chain.Give();
            EXPECT_EQ(pool.Count(), 50) << size;
            chain.Give();  // empty: nothing happens
            EXPECT_EQ(pool.Count(), 50) << size;
        }
        // The thread's cache hands out what it held first, then the chain in its order.
        std::set<void*> seen;
        std::vector<void*> again;
        for (int i = 0; i < 400; ++i) {
            void* block = pool.Alloc();
            ASSERT_TRUE(seen.insert(block).second) << "a block handed out twice";
            again.push_back(block);
        }
        size_t first = 0;
        while (first < again.size() && again[first] != blocks[0]) ++first;
        ASSERT_LT(first + 150, again.size());
        for (size_t i = 0; i < 150; ++i) EXPECT_EQ(again[first + i], blocks[(i * 7) % 150]) << size << " " << i;
        EXPECT_EQ(pool.Count(), 450);
        {
            MemoryPoolChain chain(pool);  // given back when it ends
            for (void* block : again) chain.Add(block);
        }
        for (size_t i = 150; i < blocks.size(); ++i) pool.Free(blocks[i]);
        EXPECT_EQ(pool.Count(), 0);
    }
}

// Runs each step on one thread that lives through all of them, waiting for each to finish.
class CWorker {
public:
    CWorker() : m_Thread([this] { Loop(); }) {}
    ~CWorker() {
        Run(nullptr);
        m_Thread.join();
    }
    void Run(std::function<void()> step) {
        std::promise<void> done;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Step = std::move(step);
            m_pDone = &done;
            m_Ready = true;
        }
        m_Wake.notify_one();
        done.get_future().get();
    }

private:
    void Loop() {
        for (;;) {
            std::unique_lock<std::mutex> lock(m_Lock);
            m_Wake.wait(lock, [this] { return m_Ready; });
            m_Ready = false;
            std::function<void()> step = std::move(m_Step);
            std::promise<void>* done = m_pDone;
            lock.unlock();
            if (step) step();
            done->set_value();
            if (!step) return;
        }
    }

    std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_Ready = false;
    std::function<void()> m_Step;
    std::promise<void>* m_pDone = nullptr;
    std::thread m_Thread;
};

// Blocks freed on one thread wait in that thread's cache: the counts stay exact, Clear and the pool's destruction
// drop the cached blocks with their blobs (ASan would see a cached block of a freed blob used), and the thread's end
// gives its cache back.
TEST_F(MemoryPool, ThreadCachesKeepCountsAndFollowClearAndDestruction) {
    CWorker worker;
    auto pool = std::make_unique<CMemoryPool>(16, 8, CMemoryPool::GROW_FAST);
    std::vector<void*> blocks(20);
    worker.Run([&] {
        for (void*& block : blocks) block = pool->Alloc();
        for (int i = 0; i < 15; ++i) pool->Free(blocks[i]);
    });
    EXPECT_EQ(pool->Count(), 5);
    EXPECT_EQ(pool->PeakCount(), 20);
    for (int i = 15; i < 20; ++i) pool->Free(blocks[i]);  // freed on another thread than they came from
    EXPECT_EQ(pool->Count(), 0);

    pool->Clear();
    EXPECT_EQ(pool->Count(), 0);
    worker.Run([&] {
        auto* block = static_cast<uint64_t*>(pool->Alloc());
        ASSERT_NE(block, nullptr);
        block[0] = block[1] = 7;  // a block of the new blob, not one of the cached ones
        EXPECT_EQ(pool->NumBlobs(), 1);
        pool->Free(block);
        pool->Alloc();
    });
    EXPECT_EQ(pool->Count(), 1);

    SetMemoryPoolReportFunc(&CaptureReport);
    pool.reset();  // the worker still holds a cache of it
    EXPECT_EQ(g_Reports, (std::vector<std::string>{"Memory leak: mempool blocks left in memory: 1\n"}));
    worker.Run([&] {
        // A new pool, maybe at the same address, starts with an empty cache.
        CMemoryPool again(16, 4, CMemoryPool::GROW_SLOW);
        std::set<void*> distinct;
        for (int i = 0; i < 4; ++i) distinct.insert(again.Alloc());
        EXPECT_EQ(distinct.size(), 4u);
        EXPECT_EQ(again.NumBlobs(), 1);
        for (void* block : distinct) again.Free(block);
    });

    CMemoryPool shared(16, 8, CMemoryPool::GROW_SLOW);
    {
        CWorker ending;
        ending.Run([&] { shared.Free(shared.Alloc()); });
    }
    EXPECT_EQ(shared.Count(), 0);
    std::set<void*> distinct;
    for (int i = 0; i < 8; ++i) distinct.insert(shared.Alloc());
    EXPECT_EQ(shared.NumBlobs(), 1);  // the ended thread's cached blocks came back
    for (void* block : distinct) shared.Free(block);
}

}  // namespace
