// Two thousand loopback connections: every one is served, reads of the server object are delivered one at a time,
// and the thread count stays at the fixed threads whatever the number of live connections.
#include <gtest/gtest.h>
#include <sys/epoll.h>

#include "server_fixture.h"

namespace {

using namespace nettest;

constexpr int kClients = 2000;

TEST(MainServerMany, TwoThousandConnectionsKeepAFlatThreadCount) {
    if (RaiseDescriptorLimit(2 * kClients + 200) < 2 * kClients + 200) GTEST_SKIP() << "descriptor limit too low";
    const int before = ThreadCount();
    CRecordingServer server;
    const uint16_t port = StartServer(server, kClients + 50);
    const int fixed = ThreadCount() - before;
    EXPECT_EQ(fixed, 3 + server.GetWorkerCount());  // main, tick, log writer, workers

    std::vector<std::unique_ptr<CClient>> clients;
    const std::string message(100, 'm');
    // In batches, so the kernel's accept backlog of 50 never overflows.
    for (int i = 0; i < kClients; i += 40) {
        for (int k = i; k < i + 40 && k < kClients; ++k) {
            clients.push_back(std::make_unique<CClient>());
            // At most 20 connections per source address, below the rate limit: 127.1.x.y.
            const uint32_t group = static_cast<uint32_t>(k / 20);
            const uint32_t source = (127u << 24) | (1u << 16) | ((group / 250) << 8) | (group % 250 + 1);
            ASSERT_TRUE(clients.back()->Connect(port, 10000, source)) << k << " errno " << errno;
            ASSERT_TRUE(clients.back()->Send(message));
        }
        ASSERT_TRUE(WaitFor([&] { return server.AcceptedCount() == clients.size(); }, 30000))
            << i << " pending " << server.GetAcceptListCount() << " free " << server.GetFreeListCount() << " live "
            << server.GetContextListCount();
    }
    for (auto& c : clients) ASSERT_EQ(c->Receive(100), message);
    EXPECT_EQ(server.GetCounts(), static_cast<uint32_t>(kClients));
    EXPECT_EQ(ThreadCount(), before + fixed);

    // Every connection sends again at once; the reads still arrive one at a time.
    for (auto& c : clients) ASSERT_TRUE(c->Send(message));
    for (auto& c : clients) ASSERT_EQ(c->Receive(100), message);
    EXPECT_EQ(server.m_MaxInRecv.load(), 1);

    clients.clear();
    EXPECT_TRUE(WaitFor([&] { return server.GetCounts() == 0; }, 30000));
    EXPECT_EQ(ThreadCount(), before + fixed);
    server.Release();
    EXPECT_EQ(ThreadCountSettledAt(before), before);
}

}  // namespace
