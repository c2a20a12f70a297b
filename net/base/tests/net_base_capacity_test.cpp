// The server core at the end of its resources: past its contexts every further connection gets an answer (here:
// closed at once) instead of silence.
#include <gtest/gtest.h>

#include <memory>

#include "server_fixture.h"

namespace {

using namespace nettest;

TEST(MainServerCapacity, PastItsContextsEveryConnectionIsClosedAtOnceWithOneLineAnEpisode) {
    CRecordingServer server;
    testing::internal::CaptureStdout();
    // 13 contexts: the listener's and 12 for connections.
    const uint16_t port = StartServer(server, 13);
    std::vector<std::unique_ptr<CClient>> held;
    for (int i = 0; i < 12; ++i) {
        held.push_back(std::make_unique<CClient>());
        ASSERT_TRUE(held.back()->Connect(port, 5000));
        ASSERT_TRUE(held.back()->Send("h"));
        ASSERT_EQ(held.back()->Receive(1), "h") << i;
    }
    auto refused = [&] {
        CClient extra;
        return extra.Connect(port, 5000) && extra.WaitClosed(3000) && extra.Receive(1).empty();
    };
    for (int i = 0; i < 5; ++i) EXPECT_TRUE(refused()) << i;
    EXPECT_EQ(server.AcceptedCount(), 12u);

    // One client leaves: the next is served, and the server is full again.
    held.front()->Close();
    ASSERT_TRUE(WaitFor([&] { return server.GetCounts() == 11; }));
    CClient next;
    ASSERT_TRUE(next.Connect(port, 5000));
    ASSERT_TRUE(next.Send("n"));
    EXPECT_EQ(next.Receive(1), "n");
    EXPECT_TRUE(refused());
    for (size_t i = 1; i < held.size(); ++i) {
        ASSERT_TRUE(held[i]->Send("s"));
        EXPECT_EQ(held[i]->Receive(1), "s");
    }
    server.Release();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(CountOf(out, "AcceptThread Alloc_AeecptContext = NULL"), 2) << out;
    EXPECT_EQ(CountOf(TolvaneLog(), "m_FreeContextList.Count() < 0"), 2);
}

}  // namespace
