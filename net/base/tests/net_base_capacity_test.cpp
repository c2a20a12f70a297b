// The server core at the end of its resources: past its contexts every further connection gets an answer (here:
// closed at once) instead of silence; out of descriptors for a moment, it goes on accepting once they are back; and
// it starts with the most descriptors the system lets it have.
#include <fcntl.h>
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
    // Served once the context is back and an accept is posted on it (until then the episode goes on).
    ASSERT_TRUE(WaitFor([&] { return server.GetCounts() == 11 && server.GetAcceptListCount() > 0; }));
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

// The soft descriptor limit at which exactly `room` more descriptors can be opened.
rlim_t LimitWithRoomFor(int room) {
    rlim_t limit = 0;
    for (int free = 0; free < room; ++limit)
        if (fcntl(static_cast<int>(limit), F_GETFD) == -1) ++free;
    return limit;
}

TEST(MainServerCapacity, AfterRunningOutOfDescriptorsTheListenerAcceptsAgain) {
    CRecordingServer server;
    const uint16_t port = StartServer(server, 60);
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    // The clients' sockets are made first: only the server's accepts meet the lowered limit.
    std::vector<std::unique_ptr<CClient>> clients;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(std::make_unique<CClient>());
        ASSERT_TRUE(clients.back()->Open());
    }
    rlimit low = saved;
    low.rlim_cur = LimitWithRoomFor(3);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    // They send nothing while the limit holds: the server then has no hook to call and no thread to start, which
    // under the sanitizers would want descriptors of their own.
    for (auto& c : clients) EXPECT_TRUE(c->Connect(port, 5000));
    // Three are taken (waiting for their first bytes, beside the ten accepts posted); the others meet the limit. A
    // descriptor that another part of the process lets go meanwhile (the room was counted before) may admit one more,
    // so the count must settle short of all eight rather than at exactly thirteen.
    EXPECT_TRUE(WaitFor([&] { return server.GetAcceptListCount() >= 13; }, 5000)) << server.GetAcceptListCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const int settled = server.GetAcceptListCount();
    EXPECT_GE(settled, 13);
    EXPECT_LE(settled, 15);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(server.GetAcceptListCount(), settled);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    clients.clear();

    CClient late;
    ASSERT_TRUE(late.Connect(port, 5000));
    ASSERT_TRUE(late.Send("late"));
    EXPECT_EQ(late.Receive(4), "late");
    const uint32_t listener = server.GetListenSocket(0);
    server.Release();
    const std::string log = TolvaneLog();
    EXPECT_EQ(CountOf(log, "accept on listen socket " + std::to_string(listener) + " works again after "), 1) << log;
    EXPECT_NE(log.find(" failures (Too many open files)"), std::string::npos);
}

TEST(MainServerCapacity, StartingRaisesTheSoftDescriptorLimitToTheHardOne) {
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    if (saved.rlim_max == RLIM_INFINITY || saved.rlim_max < 512) GTEST_SKIP() << "no finite hard limit to raise to";
    rlimit low = saved;
    low.rlim_cur = 256;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    CRecordingServer server;
    StartServer(server);
    rlimit now;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, saved.rlim_max);
    server.Release();
    const std::string line = "Descriptor limit " + std::to_string(saved.rlim_max) + " (raised from 256), hard limit " +
                             std::to_string(saved.rlim_max);
    EXPECT_NE(TolvaneLog().find(line), std::string::npos) << line;
    setrlimit(RLIMIT_NOFILE, &saved);
}

}  // namespace
