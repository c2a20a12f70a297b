// Clients that connect and stay silent hold no accept of their listener: the server goes on taking and serving new
// connections while they wait, and each silent one is closed after more than the pending limit (10 s). Its own
// program: the case takes about twelve seconds.
#include <gtest/gtest.h>

#include <algorithm>

#include "server_fixture.h"
#include "silent_crowd.h"

namespace {

using namespace nettest;

TEST(MainServerPending, SilentClientsHoldNoAcceptAndAreClosedAfterMoreThanTenSeconds) {
    constexpr int kSilent = 200;
    CRecordingServer server;
    const uint16_t port = StartServer(server, kSilent + 50);
    CSilentCrowd crowd(port);
    // Every silent connection is taken by the server (waiting for its first bytes), and ten accepts stay posted.
    for (int held = 20; held <= kSilent; held += 20) {
        crowd.Add(20);
        ASSERT_TRUE(WaitFor([&] { return server.GetAcceptListCount() == held + 10; }, 5000))
            << server.GetAcceptListCount();
    }

    const auto start = std::chrono::steady_clock::now();
    CClient talker;
    ASSERT_TRUE(talker.Connect(port, 5000));
    ASSERT_TRUE(talker.Send("hi"));
    EXPECT_EQ(talker.Receive(2), "hi");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));

    const std::vector<double> closed = crowd.WaitClosed(20000);
    for (size_t i = 0; i < closed.size(); ++i) {
        EXPECT_GT(closed[i], 10.0) << "silent connection " << i;
        EXPECT_LT(closed[i], 15.0) << "silent connection " << i;
    }
    EXPECT_EQ(server.AcceptedCount(), 1u);
    EXPECT_EQ(server.GetCounts(), 1u);  // the silent ones were never counted, so never lowered
    EXPECT_TRUE(WaitFor([&] { return server.GetAcceptListCount() == 10; })) << server.GetAcceptListCount();
    ASSERT_TRUE(talker.Send("on"));
    EXPECT_EQ(talker.Receive(2), "on");
    server.Release();
    EXPECT_EQ(CountOf(TolvaneLog(), "CheckPendingList Connect time socket "), kSilent);
}

}  // namespace
