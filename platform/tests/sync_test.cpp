#include "platform/sync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace {

using plat::CEvent;

TEST(Event, AutoResetIsTakenByOneWait) {
    CEvent e;  // auto-reset, not set
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.Wait(0));
    e.Set();
    e.Set();  // setting twice does not count twice
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.Wait(0));
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.Wait(0));

    CEvent initiallySet(false, true);
    EXPECT_TRUE(initiallySet.Wait(0));
    EXPECT_FALSE(initiallySet.Wait(0));
}

TEST(Event, ManualResetStaysSetUntilReset) {
    CEvent e(true, true);
    EXPECT_TRUE(e.Wait(0));
    EXPECT_TRUE(e.Wait(plat::kInfinite));
    EXPECT_TRUE(e.IsSet());
    e.Reset();
    EXPECT_FALSE(e.IsSet());
    EXPECT_FALSE(e.Wait(0));
}

TEST(Event, WaitTimesOutNoEarlierThanAsked) {
    CEvent e;
    const uint64_t start = plat::TimeMs64();
    EXPECT_FALSE(e.Wait(60));
    EXPECT_GE(plat::TimeMs64() - start, 59u);
}

TEST(Event, AutoResetWakesOneWaiterPerSet) {
    CEvent e;
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            EXPECT_TRUE(e.Wait());
            ++woken;
        });
    plat::SleepMs(30);
    e.Set();
    while (woken.load() < 1) plat::SleepMs(1);
    plat::SleepMs(50);  // a second waiter would have run by now
    EXPECT_EQ(woken.load(), 1);
    EXPECT_FALSE(e.IsSet());
    for (int i = 0; i < 3; ++i) {
        e.Set();
        while (woken.load() < i + 2) plat::SleepMs(1);
    }
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 4);
}

TEST(Event, ManualResetWakesAllWaiters) {
    CEvent e(true);
    std::atomic<int> woken{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 4; ++i)
        waiters.emplace_back([&] {
            EXPECT_TRUE(e.Wait());
            ++woken;
        });
    plat::SleepMs(20);
    e.Set();
    for (std::thread& t : waiters) t.join();
    EXPECT_EQ(woken.load(), 4);
    EXPECT_TRUE(e.IsSet());
}

TEST(WaitForAny, LowestSetIndexIsTaken) {
    CEvent a, b(false, true), c(true, true);
    CEvent* list[] = {&a, &b, &c};
    EXPECT_EQ(plat::WaitForAny(list, 0), 1);  // b is auto-reset: taken and cleared
    EXPECT_FALSE(b.IsSet());
    EXPECT_EQ(plat::WaitForAny(list, 0), 2);  // c is manual: stays set
    EXPECT_EQ(plat::WaitForAny(list, 0), 2);
    c.Reset();
    EXPECT_EQ(plat::WaitForAny(list, 0), plat::kWaitTimeout);
    const uint64_t start = plat::TimeMs64();
    EXPECT_EQ(plat::WaitForAny(list, 40), plat::kWaitTimeout);
    EXPECT_GE(plat::TimeMs64() - start, 39u);
    EXPECT_EQ(plat::WaitForAny(std::span<CEvent* const>(), 10), plat::kWaitTimeout);
}

TEST(WaitForAny, WakesWhenAnotherThreadSets) {
    CEvent a, b, c;
    CEvent* list[] = {&a, &b, &c};
    std::thread setter([&] {
        plat::SleepMs(30);
        c.Set();
    });
    EXPECT_EQ(plat::WaitForAny(list), 2);
    setter.join();
    EXPECT_FALSE(c.IsSet());
}

// Two threads hand a token back and forth many times, one with Wait and one with WaitForAny over a list that also
// holds a quit event: a lost wake-up would hang, a doubled one would break the count.
TEST(WaitForAny, PingPongLosesNoWakeUp) {
    CEvent ping, pong, quit(true);
    constexpr int kRounds = 5000;
    std::atomic<int> handled{0};
    std::thread worker([&] {
        CEvent* list[] = {&quit, &ping};
        for (;;) {
            int which = plat::WaitForAny(list);
            if (which == 0) return;
            ++handled;
            pong.Set();
        }
    });
    for (int i = 0; i < kRounds; ++i) {
        ping.Set();
        ASSERT_TRUE(pong.Wait(10000));
    }
    quit.Set();
    worker.join();
    EXPECT_EQ(handled.load(), kRounds);
}

TEST(CriticalSection, IsReentrant) {
    plat::CriticalSection cs;
    plat::CriticalSectionLock outer(cs);
    EXPECT_TRUE(cs.try_lock());  // the owner may enter again
    cs.unlock();
}

}  // namespace
