// The server core seen from real TCP clients on 127.0.0.1.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <pthread.h>
#include <sched.h>
#include <sys/wait.h>

#include "server_fixture.h"

namespace {

using namespace nettest;

TEST(MainServer, AcceptsOnFirstBytesEchoesAndLeavesNoThreadAfterRelease) {
    const int before = ThreadCount();
    {
        CRecordingServer server;
        const uint16_t port = StartServer(server);
        EXPECT_EQ(server.GetAcceptListCount(), 10);  // an idle listener keeps ten accepts posted
        // The main, tick and log-writer threads and the workers.
        EXPECT_EQ(ThreadCount(), before + 3 + server.GetWorkerCount());

        CClient client;
        ASSERT_TRUE(client.Connect(port));
        // Connected but silent: the derived class hears nothing yet.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(server.AcceptedCount(), 0u);
        ASSERT_TRUE(client.Send("hello"));
        EXPECT_EQ(client.Receive(5), "hello");
        ASSERT_EQ(server.AcceptedCount(), 1u);
        const uint32_t socket = server.Accepted()[0];
        EXPECT_EQ(server.Events(), (std::vector<std::string>{"accept " + std::to_string(socket),
                                                              "recv " + std::to_string(socket)}));
        EXPECT_EQ(server.GetCounts(), 1u);
        EXPECT_EQ(server.GetContextListCount(), 1);
        EXPECT_STREQ(server.GetSocketIP(socket), "127.0.0.1");
        EXPECT_STREQ(server.GetSocketIP(60000), "");
        EXPECT_TRUE(WaitFor([&] { return server.GetAcceptListCount() == 10; }));
        EXPECT_EQ(ThreadCount(), before + 3 + server.GetWorkerCount());  // no thread per connection

        ASSERT_TRUE(client.Send("more"));
        EXPECT_EQ(client.Receive(4), "more");
        EXPECT_EQ(server.Received(socket), "hellomore");
        server.Release();
        EXPECT_EQ(ThreadCountSettledAt(before), before);
        EXPECT_TRUE(client.WaitClosed(10000));
    }
    const std::string log = TolvaneLog();
    EXPECT_NE(log.find("g_hCompletinoport = "), std::string::npos);
    EXPECT_NE(log.find("Process : Listen Sock "), std::string::npos);
}

TEST(MainServer, APeersCloseAndResetAreReportedOnceAndTheContextComesBack) {
    CRecordingServer server;
    const uint16_t port = StartServer(server, 30);
    const int freeAtStart = server.GetFreeListCount();
    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "close");
        const size_t brokenBefore = server.BrokenCount();
        CClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send("x"));
        EXPECT_EQ(client.Receive(1), "x");
        const uint32_t socket = server.Accepted().back();
        if (reset)
            client.Reset();
        else
            client.Close();
        ASSERT_TRUE(WaitFor([&] { return server.BrokenCount() == brokenBefore + 1; }));
        EXPECT_EQ(server.Broken().back(), socket);
        // The recording server removes what it is asked to break: the context returns and the counter drops.
        EXPECT_TRUE(WaitFor([&] { return server.GetCounts() == 0 && server.GetFreeListCount() == freeAtStart; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(server.BrokenCount(), brokenBefore + 1);
    }
    // Connect-and-close probes do not use the contexts up (each from an address of its own, below the rate limit):
    // each one is reported as closed and its context comes back (or, in a burst past the contexts, it is closed at
    // once without reaching the server).
    for (uint32_t i = 0; i < 40; ++i) {
        CClient probe;
        ASSERT_TRUE(probe.Connect(port, 10000, (127u << 24) | (2u << 16) | (i + 1)));
    }
    // Probes still in the kernel's backlog come in later, each taking a context for a moment: the burst is over once
    // every context is back and no probe has come in for a while (a newcomer meanwhile could be closed at once, as
    // the burst's were).
    const auto settled = [&] { return server.GetCounts() == 0 && server.GetFreeListCount() == freeAtStart; };
    for (size_t accepted = 0; accepted != server.AcceptedCount() || !settled();) {
        accepted = server.AcceptedCount();
        ASSERT_TRUE(WaitFor(settled));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    CClient last;
    ASSERT_TRUE(last.Connect(port));
    ASSERT_TRUE(last.Send("still here"));
    EXPECT_EQ(last.Receive(10), "still here");
    server.Release();
    const size_t probes = server.AcceptedCount() - 3;
    EXPECT_GT(probes, 0u);
    EXPECT_EQ(server.BrokenCount(), 2 + probes);
    EXPECT_EQ(CountOf(TolvaneLog(), "Reading OrvelBreak()..."), 1 + static_cast<int>(probes));  // a reset fails the read
}

TEST(MainServer, QueuedSendsLeaveInOrderWithOneWriteInFlight) {
    CRecordingServer server;
    server.m_OnRecv = [&](uint32_t socket, const char*, uint32_t) {
        for (int i = 0; i < 3000; ++i) {
            char line[16];
            const int n = snprintf(line, sizeof(line), "%06d;", i);
            server.OrvelSend(socket, line, static_cast<uint32_t>(n));
        }
    };
    const uint16_t port = StartServer(server);
    CClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send("go"));
    const std::string got = client.Receive(3000 * 7);
    ASSERT_EQ(got.size(), 3000u * 7);
    for (int i = 0; i < 3000; ++i) ASSERT_EQ(std::stoi(got.substr(i * 7, 6)), i);
    EXPECT_EQ(server.BrokenCount(), 0u);
    server.Release();
}

// Clients stream faster than the server reads: a small receive area fills on each read, and a slow hook lets bytes
// arrive while no read is asked for; meanwhile other clients connect, send and close or reset, so closes run beside
// the reads. Every byte must come back, in order, on every stream, with nothing broken but the churning clients; a
// read the server failed to ask for again would stall a stream (and time its client out), and a close that let a
// read through would mix connections' bytes. Every context comes back at the end.
TEST(MainServer, StreamsReadInFullAreasAndWhileTheHookIsBusyOrOthersCloseLoseNothing) {
    CRecordingServer server;
    server.SetBufferSize(300);
    std::atomic<int> calls{0};
    server.m_OnRecv = [&](uint32_t socket, const char* data, uint32_t length) {
        if (++calls % 64 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        server.OrvelSend(socket, data, length);
    };
    const uint16_t port = StartServer(server);
    const int freeAtStart = server.GetFreeListCount();
    std::atomic<bool> streaming{true};
    std::atomic<int> churned{0};
    std::vector<std::thread> churn;
    for (int c = 0; c < 3; ++c) {
        // Source addresses of their own (127.0.2.x), each used for few connections at a time: under the rate limit.
        churn.emplace_back([&, c] {
            for (int i = 0; streaming.load(); ++i) {
                CClient client;
                if (!client.Connect(port, 10000, (127u << 24) | (2u << 8) | static_cast<uint32_t>(1 + c * 80 + i % 80)))
                    continue;
                ++churned;  // each connection is broken once, when it goes
                if (!client.Send("ping") || client.Receive(4) != "ping") continue;
                if (i % 2) client.Reset();
            }
        });
    }
    constexpr int kClients = 6;
    constexpr size_t kBytes = 600 * 1024;
    std::vector<std::thread> threads;
    std::atomic<int> intact{0};
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            CClient client;
            if (!client.Connect(port)) return;
            std::string stream(kBytes, '\0');
            for (size_t i = 0; i < kBytes; ++i) stream[i] = static_cast<char>('a' + (i * 7 + c) % 26);
            std::string got;
            std::thread reader([&] { got = client.Receive(kBytes); });
            // Bursts of uneven sizes, some larger than the server's receive area.
            for (size_t at = 0, k = 0; at < kBytes; ++k) {
                const size_t n = std::min(kBytes - at, size_t{1} + (k * 997) % 5000);
                if (!client.Send(stream.substr(at, n))) break;
                at += n;
            }
            reader.join();
            if (got == stream) ++intact;
        });
    }
    for (std::thread& t : threads) t.join();
    streaming = false;
    for (std::thread& t : churn) t.join();
    EXPECT_EQ(intact.load(), kClients);
    EXPECT_GT(churned.load(), 0);
    // Each connection is broken once, by its client's close.
    const size_t all = static_cast<size_t>(kClients + churned.load());
    EXPECT_TRUE(WaitFor([&] { return server.BrokenCount() >= all; }));
    EXPECT_EQ(server.BrokenCount(), all);
    EXPECT_TRUE(WaitFor([&] { return server.GetFreeListCount() == freeAtStart && server.GetCounts() == 0; }));
    server.Release();
}

TEST(MainServer, SendingToARemovedConnectionBreaksItAndLogsTheCommand) {
    CRecordingServer server;
    server.m_RemoveOnBreak = false;
    const uint16_t port = StartServer(server);
    CClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send("a"));
    ASSERT_EQ(client.Receive(1), "a");
    const uint32_t socket = server.Accepted()[0];
    server.OrvelRemove(socket);
    const char packet[] = {0x46, static_cast<char>(0x88), 0x13, 0};  // command 5000 at offset 1
    EXPECT_EQ(server.OrvelSend(socket, packet, sizeof(packet)), 0u);
    EXPECT_EQ(server.Broken(), std::vector<uint32_t>{socket});
    EXPECT_TRUE(client.WaitClosed(10000));
    server.OrvelRemove(0xFFFFFFFFu);
    // Removing the listener is refused; it goes on accepting.
    const uint32_t listener = server.GetListenSocket(0);
    server.OrvelRemove(listener);
    CClient again;
    ASSERT_TRUE(again.Connect(port));
    ASSERT_TRUE(again.Send("b"));
    EXPECT_EQ(again.Receive(1), "b");
    server.Release();
    const std::string log = TolvaneLog();
    EXPECT_NE(log.find("Error : OrvelSend " + std::to_string(socket) + " OrvelBreak() type = 5000"), std::string::npos);
    EXPECT_NE(log.find("CMainServer::OrvelRemove socket -1"), std::string::npos);
    EXPECT_NE(log.find("Error : RemoveStaleClient Listen Socket " + std::to_string(listener)),
              std::string::npos);
}

TEST(MainServer, AClientThatNeverReadsIsBrokenAtTheBacklogCap) {
    CRecordingServer server;
    server.SetSendBacklogLimit(256 * 1024);
    std::atomic<uint64_t> queued{0};
    std::atomic<bool> refused{false};
    server.m_OnRecv = [&](uint32_t socket, const char*, uint32_t) {
        std::string chunk(64 * 1024, 'z');
        for (int i = 0; i < 2000 && !refused; ++i) {
            if (server.OrvelSend(socket, chunk.data(), static_cast<uint32_t>(chunk.size())) == 0)
                refused = true;
            else
                queued += chunk.size();
        }
    };
    const uint16_t port = StartServer(server);
    CClient client;
    ASSERT_TRUE(client.Connect(port));
    ASSERT_TRUE(client.Send("flood me"));
    ASSERT_TRUE(WaitFor([&] { return refused.load(); }, 30000));
    EXPECT_EQ(server.BrokenCount(), 1u);
    EXPECT_LT(queued.load(), 2000u * 64 * 1024);
    EXPECT_TRUE(client.WaitClosed(10000));
    server.Release();
    EXPECT_NE(TolvaneLog().find("backlog above 262144 bytes, OrvelBreak()"), std::string::npos);
}

TEST(MainServer, AnAddressThatConnectsTooOftenIsRefusedUntilTheRefusalExpires) {
    CRecordingServer server;
    // Long enough that the checks below run while the refusal holds, however slow the machine.
    server.SetRefusedAddressSeconds(4);
    const uint16_t port = StartServer(server, 60);
    std::vector<std::unique_ptr<CClient>> clients;
    for (int i = 0; i < 21; ++i) {
        clients.push_back(std::make_unique<CClient>());
        ASSERT_TRUE(clients.back()->Connect(port));
        ASSERT_TRUE(clients.back()->Send("k"));
        ASSERT_EQ(clients.back()->Receive(1), "k");
    }
    EXPECT_EQ(server.AcceptedCount(), 21u);
    testing::internal::CaptureStdout();
    const auto beforeRefusal = std::chrono::steady_clock::now();
    CClient refused;
    ASSERT_TRUE(refused.Connect(port));
    ASSERT_TRUE(refused.Send("k"));
    EXPECT_TRUE(refused.WaitClosed(10000));
    // Every live connection of that address is broken (and the recording server removes them).
    EXPECT_TRUE(WaitFor([&] { return server.BrokenCount() == 21; }));
    for (auto& c : clients) EXPECT_TRUE(c->WaitClosed(10000));
    EXPECT_EQ(server.AcceptedCount(), 21u);
    CClient stillRefused;
    ASSERT_TRUE(stillRefused.Connect(port));
    ASSERT_TRUE(stillRefused.Send("k"));
    EXPECT_TRUE(stillRefused.WaitClosed(10000));
    const std::string out = testing::internal::GetCapturedStdout();
    // "127.0.0.1连接频率过快，不响应。" in GBK
    EXPECT_EQ(CountOf(out, "127.0.0.1\xC1\xAC\xBD\xD3\xC6\xB5\xC2\xCA\xB9\xFD\xBF\xEC\xA3\xAC\xB2\xBB\xCF\xEC\xD3\xA6\xA1\xA3\n"),
              1);
    // After the refusal expires the address is served again: not before three seconds (four whole seconds of the
    // server's clock), and soon after.
    bool served = false;
    while (!served && std::chrono::steady_clock::now() - beforeRefusal < std::chrono::seconds(30)) {
        CClient welcome;
        ASSERT_TRUE(welcome.Connect(port));
        ASSERT_TRUE(welcome.Send("k"));
        served = welcome.Receive(1) == "k";
        if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_TRUE(served);
    EXPECT_GE(std::chrono::steady_clock::now() - beforeRefusal, std::chrono::seconds(3));
    EXPECT_EQ(server.AcceptedCount(), 22u);
    server.Release();
    EXPECT_NE(TolvaneLog().find("127.0.0.1 refusal expired"), std::string::npos);
}

// Refuses one address: 21 quick connections from it, then a 22nd.
void FloodFrom(uint16_t port, uint32_t address) {
    std::vector<std::unique_ptr<CClient>> clients;
    for (int i = 0; i < 22; ++i) {
        clients.push_back(std::make_unique<CClient>());
        ASSERT_TRUE(clients.back()->Connect(port, 10000, address));
        ASSERT_TRUE(clients.back()->Send("k"));
        if (i < 21) {
            ASSERT_EQ(clients.back()->Receive(1), "k");
        }
    }
    EXPECT_TRUE(clients.back()->WaitClosed(10000));
}

TEST(MainServer, TheRefusedAddressesAreBoundedAndTheLeastRecentlyRefusedGoesFirst) {
    CRecordingServer server;
    server.SetRefusedAddressLimit(2);
    const uint16_t port = StartServer(server, 80);
    const uint32_t a = (127u << 24) | (5u << 16) | 1, b = a + 1, c = a + 2;
    testing::internal::CaptureStdout();
    FloodFrom(port, a);
    FloodFrom(port, b);
    FloodFrom(port, c);  // the third refusal drops a's
    testing::internal::GetCapturedStdout();
    auto served = [&](uint32_t address) {
        CClient client;
        return client.Connect(port, 10000, address) && client.Send("k") && client.Receive(1) == "k";
    };
    EXPECT_TRUE(served(a));
    EXPECT_FALSE(served(b));
    EXPECT_FALSE(served(c));
    server.Release();
}

volatile uintptr_t g_BadAddress = 8;

// In a death-test child: a server whose OrvelRecv writes through a bad pointer, and a client that triggers it.
void FaultInAHook() {
    rlimit none = {0, 0};
    setrlimit(RLIMIT_CORE, &none);
    CRecordingServer server;
    server.m_OnRecv = [](uint32_t, const char*, uint32_t) {
        *reinterpret_cast<volatile int*>(g_BadAddress) = 1;
    };
    const uint16_t port = StartServer(server);
    CClient client;
    client.Connect(port);
    client.Send("boom");
    client.Receive(1);
    sleep(5);
}

TEST(MainServer, AFaultInAHookIsReportedByTolvanesGuardForItsWorker) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string report = plat::ExecutableDirectory() + "errorlog.txt";
    unlink(report.c_str());
    EXPECT_EXIT(FaultInAHook(), testing::KilledBySignal(SIGSEGV), "");
    std::ifstream in(report, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("Exception handler called in CMainServer::WorkThread.\r\n"), std::string::npos)
        << text.str();
    EXPECT_NE(text.str().find("Write to location 0000000000000008 caused an access violation."), std::string::npos);
    unlink(report.c_str());
}

TEST(MainServer, APortInUsePrintsBothLinesAndTheOtherPortsListen) {
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)), 0);
    ASSERT_EQ(listen(holder, 5), 0);
    socklen_t len = sizeof(sa);
    getsockname(holder, reinterpret_cast<sockaddr*>(&sa), &len);
    const uint16_t taken = ntohs(sa.sin_port);

    testing::internal::CaptureStdout();
    CRecordingServer server;
    const uint16_t free = FreePort();
    server.InitNetBase();
    server.SetServerPort(taken);
    server.SetServerPort(free);
    server.ServerStar();
    EXPECT_TRUE(WaitFor([&] { return server.GetAcceptListCount() >= 10; }));
    CClient client;
    ASSERT_TRUE(client.Connect(free));
    ASSERT_TRUE(client.Send("p"));
    EXPECT_EQ(client.Receive(1), "p");
    server.Release();
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Socket Bind Failed\nThe port number may already be in use.\n"), std::string::npos) << out;
    close(holder);
}

TEST(MainServer, CountersAndTheTwentyPortTable) {
    CRecordingServer server;
    EXPECT_EQ(server.BytesTimes(), 0);
    server.SetBytes(999999);
    EXPECT_EQ(server.Bytes(), 999999);
    server.SetBytes(1);
    EXPECT_EQ(server.Bytes(), 0);
    EXPECT_EQ(server.GetConnectMax(), 10u);
    for (int i = 0; i < 21; ++i) server.SetServerPort(static_cast<uint16_t>(40000 + i));
    EXPECT_EQ(server.GetListenPort(20), 0);
    EXPECT_EQ(server.GetPackListCounts(), 0);
    EXPECT_EQ(server.LivingThreadNum(), 0u);
}

// Two servers in one process each have their own port: completions never reach the other one.
TEST(MainServer, TwoServersInOneProcessKeepTheirConnectionsApart) {
    CRecordingServer a, b;
    b.m_OnRecv = [&](uint32_t socket, const char* data, uint32_t length) {
        std::string upper(data, length);
        for (char& c : upper) c = static_cast<char>(toupper(c));
        b.OrvelSend(socket, upper.data(), length);
    };
    const uint16_t pa = StartServer(a);
    const uint16_t pb = StartServer(b);
    CClient ca, cb;
    ASSERT_TRUE(ca.Connect(pa));
    ASSERT_TRUE(cb.Connect(pb));
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(ca.Send("ab"));
        ASSERT_TRUE(cb.Send("ab"));
        ASSERT_EQ(ca.Receive(2), "ab");
        ASSERT_EQ(cb.Receive(2), "AB");
    }
    a.Release();
    ASSERT_TRUE(cb.Send("cd"));
    EXPECT_EQ(cb.Receive(2), "CD");
    b.Release();
}

// Aborts the test program with a message when Beat is not called for the given time: a hang becomes a failure that
// says where it was, instead of the harness's time-out.
class CWatchdog {
public:
    CWatchdog(const char* what, std::chrono::seconds limit) : m_What(what), m_Limit(limit), m_Thread([this] { Run(); }) {}
    ~CWatchdog() {
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Done = true;
        }
        m_Signal.notify_all();
        m_Thread.join();
    }
    void Beat(int step) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Step = step;
        ++m_Beats;
    }

private:
    void Run() {
        std::unique_lock<std::mutex> lock(m_Lock);
        for (;;) {
            const long beats = m_Beats;
            if (m_Signal.wait_for(lock, m_Limit, [&] { return m_Done; })) return;
            if (m_Beats == beats) {
                fprintf(stderr, "%s: no progress for %lld s at step %d\n", m_What, static_cast<long long>(m_Limit.count()),
                        m_Step);
                std::abort();
            }
        }
    }
    const char* m_What;
    std::chrono::seconds m_Limit;
    std::mutex m_Lock;
    std::condition_variable m_Signal;
    bool m_Done = false;
    long m_Beats = 0;
    int m_Step = 0;
    std::thread m_Thread;
};

// A stop that lands while a read is under way: the connection turns readable and the port closes before any worker
// runs, so the worker that wakes finds the read and the close's wake-up together. It must not leave with the wake-up
// unhandled, or the other workers sleep on and Release never ends. The server's threads run in the idle class on the
// test thread's processor, so none of them runs between the send and the stop.
// Keeps the calling thread on one of its processors for its life.
class CPinnedToOneProcessor {
public:
    CPinnedToOneProcessor() {
        pthread_getaffinity_np(pthread_self(), sizeof(m_Saved), &m_Saved);
        int cpu = 0;
        while (cpu < CPU_SETSIZE - 1 && !CPU_ISSET(cpu, &m_Saved)) ++cpu;
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        m_Pinned = pthread_setaffinity_np(pthread_self(), sizeof(one), &one) == 0;
    }
    ~CPinnedToOneProcessor() { pthread_setaffinity_np(pthread_self(), sizeof(m_Saved), &m_Saved); }
    bool Pinned() const { return m_Pinned; }

private:
    cpu_set_t m_Saved;
    bool m_Pinned = false;
};

TEST(MainServer, AStopThatMeetsAReadInOneWakeUpStillEndsEveryWorker) {
    CPinnedToOneProcessor pin;
    ASSERT_TRUE(pin.Pinned());
    CWatchdog watchdog("a stop meeting a read", std::chrono::seconds(30));
    for (int i = 0; i < 5; ++i) {
        watchdog.Beat(i);
        CRecordingServer server;
        server.m_Echo = false;
        uint16_t port = 0;
        // Threads take their maker's scheduling class and processors: every server thread is idle-class (where the
        // system refuses the class, the test still runs, only less sharply).
        std::thread maker([&] {
            sched_param none{};
            sched_setscheduler(0, SCHED_IDLE, &none);
            port = StartServer(server, 30);
        });
        maker.join();
        ASSERT_NE(port, 0);
        CClient client;
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send("x"));
        ASSERT_TRUE(WaitFor([&] { return server.AcceptedCount() == 1 && server.Received(server.Accepted()[0]) == "x"; }));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // every worker back in its wait
        ASSERT_TRUE(client.Send("y"));
        server.ServerStop();
        server.Release();
    }
}

// A send from a thread of the host's own while the server is released. A send that finds its connection idle starts
// the write outside the table's lock, so Release must wait for it before the contexts go. The sender runs in the idle
// class on the releasing thread's processor: it is held wherever it was each time Release's thread runs, often inside
// such a write.
TEST(MainServer, ReleaseWaitsForASendThatIsStartingItsWrite) {
    CPinnedToOneProcessor pin;
    ASSERT_TRUE(pin.Pinned());
    for (int i = 0; i < 12; ++i) {
        CRecordingServer server;
        server.m_Echo = false;
        const uint16_t port = StartServer(server, 30);
        CClient client;  // never reads: 2-byte sends fill nothing in the time the test runs
        ASSERT_TRUE(client.Connect(port));
        ASSERT_TRUE(client.Send("x"));
        ASSERT_TRUE(WaitFor([&] { return server.AcceptedCount() == 1; }));
        const uint32_t socket = server.Accepted()[0];
        std::atomic<bool> stop{false};
        std::atomic<long> sent{0};
        std::thread sender([&] {
            sched_param none{};
            sched_setscheduler(0, SCHED_IDLE, &none);
            while (!stop.load())
                if (server.OrvelSend(socket, "ab", 2) == 2) ++sent;
        });
        ASSERT_TRUE(WaitFor([&] { return sent.load() > 100; }));
        server.Release();
        stop = true;
        sender.join();
    }
}

}  // namespace
