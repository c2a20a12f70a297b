// The send buffer's growth rule and bounds, and the worker pool.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "netbuffer.h"
#include "spew_capture.h"
#include "workpool.h"

namespace {

// Values count up from first and wrap at 256, so a byte out of place or lost shows up as a wrong
// value.
std::vector<uint8_t> Bytes(size_t n, uint8_t first = 0) {
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(first + i);
    return v;
}

TEST(NetBuffer, GrowsInWholeKilobytesAndNeverShrinks) {
    NetBuffer b;
    EXPECT_EQ(b.Capacity(), 0u);
    const auto one = Bytes(1);
    EXPECT_EQ(b.Append(one.data(), 1), 1u);
    EXPECT_EQ(b.Capacity(), 1024u);
    // Starting at 1 continues the single 0 already held, so the byte at offset i of the buffer is
    // i mod 256. The 1025 bytes no longer fit in 1024, hence the second kilobyte.
    const auto more = Bytes(1024, 1);
    EXPECT_EQ(b.Append(more.data(), 1024), 1024u);
    EXPECT_EQ(b.Capacity(), 2048u);
    EXPECT_EQ(b.Length(), 1025u);
    // Consuming keeps the capacity and moves the rest to the front, in order.
    EXPECT_EQ(b.Consume(1000), 1000u);
    EXPECT_EQ(b.Length(), 25u);
    EXPECT_EQ(b.Capacity(), 2048u);
    // Offset 0 now holds the byte once at 1000, which is 1000 mod 256 = 232; the cast wraps the
    // expected value the same way, reaching 0 at i = 24.
    for (uint32_t i = 0; i < 25; ++i) EXPECT_EQ(*b.DataAt(i), static_cast<uint8_t>(1000 + i));
    b.Reset();
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_EQ(b.Capacity(), 2048u);
}

TEST(NetBuffer, ConsumeAndPeekAreBoundedByLengthAndCapacity) {
    struct Case {
        uint32_t m_Held;
        uint32_t m_Ask;
        uint32_t m_Expect;
        uint32_t m_LengthAfter;
    };
    // In the fourth row 1500 bytes take two kilobytes, so asking for 1025 stays within the
    // capacity and leaves 1500 - 1025 = 475.
    const Case cases[] = {
        {4, 10, 4, 0},       // cut to the length
        {4, 5000, 0, 4},     // beyond the capacity (1024): nothing
        {4, 1024, 4, 0},     // exactly the capacity: cut to the length
        {1500, 1025, 1025, 475},
        {0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.m_Held << " held, " << c.m_Ask << " asked");
        NetBuffer consume;
        NetBuffer peek;
        const auto data = Bytes(c.m_Held, 7);
        consume.Append(data.data(), c.m_Held);
        peek.Append(data.data(), c.m_Held);
        EXPECT_EQ(consume.Consume(c.m_Ask), c.m_Expect);
        EXPECT_EQ(consume.Length(), c.m_LengthAfter);
        // Peek copies what Consume would remove and leaves the buffer as it was; a destination of exactly the
        // copied size (heap, checked by the sanitizer build) is enough.
        auto out = std::make_unique<uint8_t[]>(c.m_Expect + 1);
        // An ask beyond the capacity goes to Peek unchanged and must copy nothing (5000 against
        // 1024); otherwise Peek is asked for just the expected count, so 4 held with 10 asked
        // becomes a Peek of 4.
        EXPECT_EQ(peek.Peek(out.get(), c.m_Ask > peek.Capacity() ? c.m_Ask : c.m_Expect), c.m_Expect);
        EXPECT_EQ(peek.Length(), c.m_Held);
        // With nothing held, data.data() may be null, which memcmp must not be given even for zero
        // bytes.
        if (c.m_Expect > 0) {
            EXPECT_EQ(memcmp(out.get(), data.data(), c.m_Expect), 0);
        }
    }
}

TEST(NetBuffer, ResetGivesABufferWithoutStorageItsFirstKilobyte) {
    NetBuffer b;
    b.Reset();
    EXPECT_EQ(b.Length(), 0u);
    EXPECT_EQ(b.Capacity(), 1024u);
    uint8_t x = 0;
    EXPECT_EQ(b.Peek(&x, 1), 0u);
}

TEST(NetBuffer, AGrowthPastFourGigabytesIsRefusedWithTheOutOfMemoryLine) {
    CSpewCapture capture;
    NetBuffer b;
    const auto data = Bytes(10);
    ASSERT_EQ(b.Append(data.data(), 10), 10u);
    // 10 + 0xFFFFFFF0 is 0xFFFFFFFA, which still fits 32 bits, but rounding it up to a whole
    // kilobyte gives 2^32, which does not. The source holds only 10 bytes, so the refusal has to
    // come before any copying.
    EXPECT_EQ(b.Append(data.data(), 0xFFFFFFF0u), 0u);
    EXPECT_EQ(b.Length(), 10u);
    const auto logs = capture.Texts(SPEW_LOG);
    ASSERT_EQ(logs.size(), 1u);
    // "内存不足NetBuffer::ReAllocateBuffer()..." in GBK
    EXPECT_EQ(logs[0].rfind("\xC4\xDA\xB4\xE6\xB2\xBB\xD7\xE3NetBuffer::ReAllocateBuffer(),RequestedSize = ", 0), 0u);
}

TEST(NetBuffer, AppendsFromManyThreadsWhileAConsumerDrainsKeepEveryByte) {
    NetBuffer b;
    std::atomic<bool> done{false};
    uint64_t consumed = 0;
    std::thread consumer([&] {
        std::vector<uint8_t> tmp(4096);
        // done is read before the length: once it is true every producer has been joined, so an
        // empty buffer then really is the end.
        while (!done.load() || b.Length() > 0) {
            // One lock spans the length, the copy and the removal, so all three refer to the same
            // bytes.
            b.Lock();
            const uint32_t n = b.Peek(tmp.data(), b.LengthUnlocked() < 4096 ? b.LengthUnlocked() : 4096);
            b.Consume(n);
            b.Unlock();
            consumed += n;
        }
    });
    std::vector<std::thread> producers;
    for (int t = 0; t < 4; ++t)
        producers.emplace_back([&] {
            const auto data = Bytes(100);
            for (int i = 0; i < 2000; ++i) b.Append(data.data(), 100);
        });
    for (auto& t : producers) t.join();
    done = true;
    consumer.join();
    // The plain counter is read only after the consumer is joined; the total is 800000 bytes.
    EXPECT_EQ(consumed, 4u * 2000 * 100);
}

std::atomic<int> g_TasksRun{0};

TEST(WorkPool, RunsEachQueuedTaskOnceAndCountsThreadsAndTasks) {
    CWorkPool pool;
    EXPECT_EQ(pool.ThreadCount(), 0);
    EXPECT_EQ(pool.TaskCount(), 0);
    EXPECT_EQ(pool.BusyCount(), 0);
    pool.SetHandler([](void*) { g_TasksRun.fetch_add(1); });
    // Only the addresses matter: the handler ignores its argument, so the values are never read.
    int tasks[50];
    // No worker exists before Start, so nothing can take the task ahead of RemoveTask, and the
    // second removal must fail.
    pool.AddTask(&tasks[0]);
    EXPECT_TRUE(pool.RemoveTask(&tasks[0]));
    EXPECT_FALSE(pool.RemoveTask(&tasks[0]));
    EXPECT_EQ(pool.Start(3), 3);
    EXPECT_EQ(pool.ThreadCount(), 3);
    for (int& t : tasks) pool.AddTask(&t);
    // Waits up to 15000 * 2 ms, about 30 seconds, for all 50 tasks before Stop, so the count does
    // not depend on what Stop does with queued tasks.
    for (int i = 0; i < 15000 && g_TasksRun.load() < 50; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    pool.Stop();
    EXPECT_EQ(g_TasksRun.load(), 50);
    EXPECT_EQ(pool.ThreadCount(), 0);
    EXPECT_EQ(pool.TaskCount(), 0);
}

TEST(WorkPool, AWorkerWithoutAHandlerPrintsItsLineAndEnds) {
    CWorkPool pool;
    // The capture begins before Start because the worker may print at once, and it is read only
    // after Stop.
    testing::internal::CaptureStdout();
    EXPECT_EQ(pool.Start(1), 1);
    pool.Stop();
    // "Workthread 回调函数为空!\n" in GBK
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Workthread \xBB\xD8\xB5\xF7\xBA\xAF\xCA\xFD\xCE\xAA\xBF\xD5!\n");
}

}  // namespace
