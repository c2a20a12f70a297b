// A client that connects and stays silent is closed after more than the pending limit (10 s), and its listener gets
// its accept posted again. Its own program: the case takes about eleven seconds.
#include <gtest/gtest.h>

#include "server_fixture.h"

namespace {

using namespace nettest;

TEST(MainServerPending, ASilentClientIsClosedAfterMoreThanTenSeconds) {
    CRecordingServer server;
    const uint16_t port = StartServer(server);
    CClient silent;
    ASSERT_TRUE(silent.Connect(port));
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(silent.WaitClosed(16000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_GT(seconds, 10.0);
    EXPECT_LT(seconds, 14.5);  // the sweep runs once a second; slack for a loaded machine
    EXPECT_EQ(server.AcceptedCount(), 0u);
    EXPECT_EQ(server.GetCounts(), 0u);  // never counted, so never lowered below 0
    EXPECT_TRUE(WaitFor([&] { return server.GetAcceptListCount() == 10; })) << server.GetAcceptListCount();
    CClient talker;
    ASSERT_TRUE(talker.Connect(port));
    ASSERT_TRUE(talker.Send("hi"));
    EXPECT_EQ(talker.Receive(2), "hi");
    server.Release();
    EXPECT_NE(TolvaneLog().find("CheckPendingList Connect time socket "), std::string::npos);
}

}  // namespace
