// The server fronts end to end against the reference echo server on standalone asio, on 127.0.0.1, driven by the
// same lean epoll load generator in the same run.
//   Kit:  client -> login front -> data front (its program answers with route code 64) -> login front -> client: two
//         servers and a server link in one process, every message crossing four TCP hops.
//   Peers: client -> asio echo server -> client, one hop each way: the floor for what a relay through two servers
//         can reach (PeerAsio); and the same four hops on standalone asio, client -> relay front -> one link
//         connection -> back server (answers) -> relay front -> client (PeerAsioRelay, bench/net_relay_peer.h);
//         and that relay with its front reading the link on a thread of its own (PeerAsioRelayLinkThread), so a
//         message crosses four threads as in the kit, whose link manager reads the links on its receive thread.
// Cases:
//   Relay      100-byte messages per second with 1, 100 and 2000 clients, each client closed-loop (one message out)
//   RelayP99   the 99th percentile round trip of the same runs (manual time = that latency)
//   HoldRSS    resident memory per held connection with 2000 clients connected and answered once (manual time in
//              seconds = kilobytes per connection / 1000, so the ratio is the memory ratio); threads per
//              connection as a counter
//   Capacity   one login front (its context count raised) holding 10,000 clients from 127.5.0.0/16, each granted a
//              net id, and the ticks they get: the tick's p99 delay as manual time; threads, memory per connection,
//              the ticks' median and worst delay and the longest tick round as counters. No peer: the goal is to hold
//              them at all.
// The login front holds at most 2000 connections (its fixed context count less the accepts it keeps posted), so the
// largest case uses 1990 clients.
#include <sys/epoll.h>
#include <sys/wait.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/dataserver.h"
#include "common/loginserver.h"
#include "net_peer.h"
#include "net_relay_peer.h"
#include "platform/clock.h"

namespace {

using netbench::Dial;
using netbench::kHeader;
using netbench::NowNs;
using netbench::PackSize;
using netbench::SendAll;

constexpr size_t kMessage = 100;
constexpr uint16_t kCommand = 30500;
constexpr int kMany = 1990;
constexpr uint32_t kDialNet = 4;  // clients dial from 127.4.0.0/16

// ---- The kit: a login front in front of a data front whose program answers every message ----

class CBenchData : public CDateServer {
public:
    uint32_t GameRecv(uint32_t id, char* packet, uint32_t size) override {
        PACKET_COMMAND answer;
        memcpy(&answer, packet, size);
        answer.m_Header.SetRoute(0x80);  // 64: back to the client's login server
        SendMessageA(static_cast<int32_t>(id), reinterpret_cast<char*>(&answer), size);
        return size;
    }
};

class CBenchLogin : public CCloginSer {
public:
    uint32_t OrvelBreak(int32_t netID) override {
        SockClose(static_cast<uint32_t>(netID));
        return 0;
    }
};

uint16_t FreePort() {
    netbench::CAsioEchoServer probe;
    return probe.Port();
}

// A data front and a login front linked to it, for the rest of the run (a server object is started once); the
// login front's port. contexts: the login front's connection contexts (0: its default).
uint16_t StartPair(int contexts) {
    netbench::RaiseLimits();
    auto* data = new CBenchData;
    data->SetPortA(FreePort());
    data->ServerStar();
    while (data->GetDataNetBase()->GetListenPort(0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto* login = new CBenchLogin;
    login->SetID(1);
    login->SetDataIp("127.0.0.1");
    login->SetDataPort(data->Port());
    login->SetPortA(FreePort());
    if (contexts > 0) login->SetContextCount(contexts);
    login->ServerStar();
    while (login->GetLoginNetBase()->GetListenPort(0) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return login->GetLoginNetBase()->GetListenPort(0);
}

uint16_t KitPort() {
    static uint16_t port = StartPair(0);
    return port;
}

netbench::CAsioEchoServer& Peer() {
    static auto* peer = new netbench::CAsioEchoServer;
    return *peer;
}
uint16_t PeerPort() {
    return Peer().Port();
}

// The asio relay: its back server, then its front linked to it (the link read on the front's thread or on one of
// its own).
uint16_t RelayPeerPort() {
    static auto* back = new netbench::CAsioRelayBack;
    static auto* front = new netbench::CAsioRelayFront(back->Port());
    return front->Port();
}
uint16_t RelayLinkThreadPeerPort() {
    static auto* back = new netbench::CAsioRelayBack;
    static auto* front = new netbench::CAsioRelayFront(back->Port(), true);
    return front->Port();
}

// ---- The load generator ----

// One client connection: its socket, its net id (0 for the peer, which answers anything) and its unread bytes.
struct CClient {
    int m_Fd = -1;
    uint32_t m_NetID = 0;
    std::string m_Stream;
};

std::string Message(uint32_t netID) {
    PACKET_COMMAND p;
    InitPackHeader(&p.m_Header, 0x58);  // 44: to the data server
    p.m_Header.SetCommand(kCommand);
    p.m_Header.SetNetID(netID);
    p.m_Header.SetPackSize(kMessage);
    memset(p.m_Params, 'x', kMessage - kHeader);
    return std::string(reinterpret_cast<const char*>(&p), kMessage);
}

// Cuts the whole packets out of the client's stream; returns how many were answers to its messages (the login
// front's ticks, 5004, are skipped). Fills *grant with the net id of a 5000 when there is one.
int TakeAnswers(CClient& c, uint32_t* grant = nullptr) {
    int answers = 0;
    size_t at = 0;
    while (c.m_Stream.size() - at >= kHeader) {
        const auto* header = reinterpret_cast<const PACK_HEADER*>(c.m_Stream.data() + at);
        const size_t size = header->PackSize();
        if (size < kHeader || c.m_Stream.size() - at < size) break;
        if (header->Command() == 5000 && grant) *grant = header->NetID();
        if (header->Command() == kCommand || c.m_NetID == 0) ++answers;
        at += size;
    }
    c.m_Stream.erase(0, at);
    return answers;
}

bool ReadSome(CClient& c) {
    char buf[8192];
    const ssize_t n = recv(c.m_Fd, buf, sizeof(buf), 0);
    if (n <= 0) return false;
    c.m_Stream.append(buf, static_cast<size_t>(n));
    return true;
}

void CloseAll(std::vector<CClient>& clients) {
    for (CClient& c : clients) close(c.m_Fd);
    clients.clear();
}

// Connects count clients. At the login front each sends a first packet (the core accepts on first bytes) and waits
// for its net id; at the peer each has one message echoed. Empty on failure.
std::vector<CClient> Connect(uint16_t port, bool kit, int count, uint32_t dialNet = kDialNet) {
    std::vector<CClient> clients;
    for (int i = 0; i < count; i += 40) {
        const size_t batch = clients.size();
        for (int k = i; k < std::min(count, i + 40); ++k) {
            CClient c;
            c.m_Fd = Dial(port, static_cast<uint32_t>(k), dialNet);
            if (c.m_Fd < 0 || !SendAll(c.m_Fd, Message(0xFFFFFFFF))) {
                CloseAll(clients);
                return {};
            }
            clients.push_back(std::move(c));
        }
        for (size_t k = batch; k < clients.size(); ++k) {
            CClient& c = clients[k];
            uint32_t grant = 0;
            for (;;) {
                if (!ReadSome(c)) {
                    CloseAll(clients);
                    return {};
                }
                if (!kit) {
                    if (TakeAnswers(c) > 0) break;
                } else if (TakeAnswers(c, &grant), grant > 1) {  // 0 and 1: a full table or no backend
                    c.m_NetID = grant;
                    break;
                }
            }
        }
    }
    return clients;
}

// Every client sends a message, waits for its answer and goes again, until rounds round trips each are done;
// four threads share the clients. Each round trip's time goes to latencies.
void RunClients(std::vector<CClient>& clients, int rounds, std::vector<uint64_t>* latencies) {
    const int threads = std::min<int>(4, static_cast<int>(clients.size()));
    std::vector<std::thread> workers;
    std::vector<std::vector<uint64_t>> perThread(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const int ep = epoll_create1(EPOLL_CLOEXEC);
            struct Run {
                CClient* m_pClient;
                std::string m_Message;
                int m_Left;
                uint64_t m_SentAt;
            };
            std::vector<Run> runs;
            for (size_t i = t; i < clients.size(); i += threads)
                runs.push_back({&clients[i], Message(clients[i].m_NetID), rounds, 0});
            int active = static_cast<int>(runs.size());
            for (size_t i = 0; i < runs.size(); ++i) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u64 = i;
                epoll_ctl(ep, EPOLL_CTL_ADD, runs[i].m_pClient->m_Fd, &ev);
                runs[i].m_SentAt = NowNs();
                SendAll(runs[i].m_pClient->m_Fd, runs[i].m_Message);
            }
            std::vector<epoll_event> events(256);
            while (active > 0) {
                const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), 5000);
                if (n <= 0) break;  // a lost message would stall the run
                for (int e = 0; e < n; ++e) {
                    Run& r = runs[events[e].data.u64];
                    if (r.m_Left == 0) continue;
                    if (!ReadSome(*r.m_pClient)) {
                        r.m_Left = 0;
                        --active;
                        continue;
                    }
                    for (int answers = TakeAnswers(*r.m_pClient); answers > 0 && r.m_Left > 0; --answers) {
                        perThread[t].push_back(NowNs() - r.m_SentAt);
                        if (--r.m_Left == 0) {
                            --active;
                            break;
                        }
                        r.m_SentAt = NowNs();
                        SendAll(r.m_pClient->m_Fd, r.m_Message);
                    }
                }
            }
            close(ep);
        });
    }
    for (std::thread& w : workers) w.join();
    if (latencies)
        for (auto& v : perThread) latencies->insert(latencies->end(), v.begin(), v.end());
}

void RunRelay(benchmark::State& state, uint16_t port, bool kit, bool p99) {
    const int count = static_cast<int>(state.range(0));
    const int rounds = std::max(10, 20000 / count);
    std::vector<CClient> clients = Connect(port, kit, count);
    if (clients.empty()) {
        state.SkipWithError("connect failed");
        return;
    }
    size_t done = 0;
    for (auto _ : state) {
        std::vector<uint64_t> latencies;
        const uint64_t start = NowNs();
        RunClients(clients, rounds, &latencies);
        const uint64_t elapsed = NowNs() - start;
        done += latencies.size();
        std::sort(latencies.begin(), latencies.end());
        if (p99) state.SetIterationTime(latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100] / 1e9);
        else state.SetIterationTime(elapsed / 1e9);
    }
    if (done != size_t(state.iterations()) * count * rounds) state.SkipWithError("messages were lost");
    if (!p99) state.SetItemsProcessed(static_cast<int64_t>(done));
    CloseAll(clients);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the servers close their side
}

void BM_Relay_Kit(benchmark::State& state) {
    RunRelay(state, KitPort(), true, false);
}
void BM_Relay_PeerAsio(benchmark::State& state) {
    RunRelay(state, PeerPort(), false, false);
}
void BM_Relay_PeerAsioRelay(benchmark::State& state) {
    RunRelay(state, RelayPeerPort(), false, false);
}
void BM_Relay_PeerAsioRelayLinkThread(benchmark::State& state) {
    RunRelay(state, RelayLinkThreadPeerPort(), false, false);
}
void BM_RelayP99_Kit(benchmark::State& state) {
    RunRelay(state, KitPort(), true, true);
}
void BM_RelayP99_PeerAsio(benchmark::State& state) {
    RunRelay(state, PeerPort(), false, true);
}

void BM_RelayP99_PeerAsioRelay(benchmark::State& state) {
    RunRelay(state, RelayPeerPort(), false, true);
}
void BM_RelayP99_PeerAsioRelayLinkThread(benchmark::State& state) {
    RunRelay(state, RelayLinkThreadPeerPort(), false, true);
}

// ---- Connections held ----

long ProcStatus(const char* key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return atol(line.c_str() + strlen(key));
    return 0;
}

void RunHold(benchmark::State& state, uint16_t port, bool kit) {
    for (auto _ : state) {
        const long rssBefore = ProcStatus("VmRSS:"), threadsBefore = ProcStatus("Threads:");
        std::vector<CClient> clients = Connect(port, kit, kMany);
        if (clients.empty()) {
            state.SkipWithError("connect failed");
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const double kbPerConn = double(ProcStatus("VmRSS:") - rssBefore) / kMany;
        state.counters["kb_per_conn"] = kbPerConn;
        state.counters["threads_per_conn"] = double(ProcStatus("Threads:") - threadsBefore) / kMany;
        state.SetIterationTime(std::max(kbPerConn, 0.001) / 1000);
        CloseAll(clients);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

void BM_HoldRSS_Kit(benchmark::State& state) {
    RunHold(state, KitPort(), true);
}
void BM_HoldRSS_PeerAsio(benchmark::State& state) {
    RunHold(state, PeerPort(), false);
}

// ---- Capacity: one login front holding 10,000 clients, granted and ticking ----

constexpr int kCapacityClients = 10000;
constexpr uint32_t kCapacityNet = 5;  // clients dial from 127.5.0.0/16, ten per address

// Raises the soft descriptor limit to wanted; false when the hard limit is lower.
bool RaiseDescriptorLimit(rlim_t wanted) {
    rlimit r;
    getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur < wanted && r.rlim_max >= wanted) {
        r.rlim_cur = wanted;
        setrlimit(RLIMIT_NOFILE, &r);
    }
    getrlimit(RLIMIT_NOFILE, &r);
    return r.rlim_cur >= wanted;
}

// The login front's ticks (5004, one integer: the front's millisecond clock when it sent them) that reach the
// clients within a window a little longer than the tick period: how late each arrives after it was stamped, and
// how long one round of ticks takes to go out to every client.
struct CTickReport {
    std::vector<uint32_t> m_DelaysMs;
    uint32_t m_RoundMs = 0;
    size_t m_Clients = 0;  // clients that had a tick in the window
};

CTickReport WatchTicks(std::vector<CClient>& clients, int windowMs) {
    CTickReport report;
    const int ep = epoll_create1(EPOLL_CLOEXEC);
    for (size_t i = 0; i < clients.size(); ++i) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.u64 = i;
        epoll_ctl(ep, EPOLL_CTL_ADD, clients[i].m_Fd, &ev);
    }
    std::vector<uint32_t> firstStamp(clients.size(), 0);
    std::vector<bool> seen(clients.size(), false);
    const uint64_t end = NowNs() + uint64_t(windowMs) * 1000000;
    std::vector<epoll_event> events(512);
    for (uint64_t now = NowNs(); now < end; now = NowNs()) {
        const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()),
                                 static_cast<int>((end - now) / 1000000) + 1);
        if (n < 0) break;
        const uint32_t arrived = timeGetTime();
        for (int e = 0; e < n; ++e) {
            const size_t i = events[e].data.u64;
            CClient& c = clients[i];
            if (!ReadSome(c)) continue;
            size_t at = 0;
            while (c.m_Stream.size() - at >= kHeader) {
                const auto* header = reinterpret_cast<const PACK_HEADER*>(c.m_Stream.data() + at);
                const size_t size = header->PackSize();
                if (size < kHeader || c.m_Stream.size() - at < size) break;
                if (header->Command() == 5004 && size >= kHeader + 5) {
                    uint32_t stamp;
                    memcpy(&stamp, c.m_Stream.data() + at + kHeader + 1, 4);  // type byte 3, then the value
                    report.m_DelaysMs.push_back(arrived - stamp);
                    if (!seen[i]) {
                        seen[i] = true;
                        firstStamp[i] = stamp;
                    }
                }
                at += size;
            }
            c.m_Stream.erase(0, at);
        }
    }
    close(ep);
    // Rounds are 5 s apart; the stamps of one round lie within a fraction of that. The longest round seen:
    std::vector<uint32_t> stamps;
    for (size_t i = 0; i < clients.size(); ++i)
        if (seen[i]) stamps.push_back(firstStamp[i]);
    report.m_Clients = stamps.size();
    std::sort(stamps.begin(), stamps.end());
    for (size_t begin = 0, i = 1; i <= stamps.size(); ++i) {
        if (i == stamps.size() || stamps[i] - stamps[i - 1] > 2000) {
            report.m_RoundMs = std::max(report.m_RoundMs, stamps[i - 1] - stamps[begin]);
            begin = i;
        }
    }
    return report;
}

// What the clients' process tells the benchmark: first that all are connected and granted (or not), then the
// ticks they saw.
struct CCapacityResult {
    int32_t m_Connected = 0;
    uint32_t m_Ticking = 0, m_RoundMs = 0, m_P50Ms = 0, m_P99Ms = 0, m_MaxMs = 0;
};

bool ReadExactly(int fd, void* data, size_t size) {
    auto* at = static_cast<char*>(data);
    while (size > 0) {
        const ssize_t n = read(fd, at, size);
        if (n <= 0) return false;
        at += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The clients' side, in a process of its own (each process may hold at most the hard descriptor limit): connects,
// reports, watches the ticks, reports again, and ends without running the parent's destructors.
[[noreturn]] void RunCapacityClients(uint16_t port, int out) {
    CCapacityResult result;
    std::vector<CClient> clients;
    if (RaiseDescriptorLimit(kCapacityClients + 100)) clients = Connect(port, true, kCapacityClients, kCapacityNet);
    result.m_Connected = static_cast<int32_t>(clients.size());
    (void)!write(out, &result, sizeof result);
    if (!clients.empty()) {
        const CTickReport ticks = WatchTicks(clients, 5600);
        std::vector<uint32_t> delays = ticks.m_DelaysMs;
        std::sort(delays.begin(), delays.end());
        if (!delays.empty()) {
            result.m_P50Ms = delays[delays.size() / 2];
            result.m_P99Ms = delays[delays.size() * 99 / 100];
            result.m_MaxMs = delays.back();
        }
        result.m_Ticking = static_cast<uint32_t>(ticks.m_Clients);
        result.m_RoundMs = ticks.m_RoundMs;
    }
    (void)!write(out, &result, sizeof result);
    _exit(0);
}

// Manual time: the 99th percentile of the ticks' delay. Counters: clients held and ticking, the server process's
// threads and resident memory per connection (the clients live in a child process), the ticks' median and worst
// delay and the longest tick round.
void BM_Capacity_Kit(benchmark::State& state) {
    if (!RaiseDescriptorLimit(kCapacityClients + 1000)) return state.SkipWithError("descriptor limit too low");
    // The accepts it keeps posted and the listener's take contexts too.
    static const uint16_t port = StartPair(kCapacityClients + 50);
    for (auto _ : state) {
        const long rssBefore = ProcStatus("VmRSS:");
        int pipeFds[2];
        if (pipe2(pipeFds, O_CLOEXEC) != 0) return state.SkipWithError("pipe failed");
        const pid_t child = fork();
        if (child == 0) RunCapacityClients(port, pipeFds[1]);
        close(pipeFds[1]);
        CCapacityResult connected, result;
        const bool ok = ReadExactly(pipeFds[0], &connected, sizeof connected);
        const long rssAfter = ProcStatus("VmRSS:");
        const long threads = ProcStatus("Threads:");
        const bool reported = ok && ReadExactly(pipeFds[0], &result, sizeof result);
        close(pipeFds[0]);
        waitpid(child, nullptr, 0);
        if (!reported || connected.m_Connected != kCapacityClients) return state.SkipWithError("connect failed");
        state.counters["clients"] = double(connected.m_Connected);
        state.counters["ticking"] = double(result.m_Ticking);
        state.counters["threads"] = double(threads);
        state.counters["kb_per_conn"] = double(rssAfter - rssBefore) / kCapacityClients;
        state.counters["tick_p50_ms"] = double(result.m_P50Ms);
        state.counters["tick_max_ms"] = double(result.m_MaxMs);
        state.counters["tick_round_ms"] = double(result.m_RoundMs);
        state.SetIterationTime(result.m_P99Ms / 1000.0);
        if (result.m_Ticking != uint32_t(kCapacityClients)) state.SkipWithError("a client had no tick within 5.6 s");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the server closes its side
    }
}

// Held connections first, while neither server has grown its heap for other cases.
BENCHMARK(BM_HoldRSS_Kit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HoldRSS_PeerAsio)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Capacity_Kit)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);
// The relay cases: 1, 100 and 1990 clients, three runs each.
void RelayRuns(benchmark::internal::Benchmark* b) {
    b->Arg(1)->Arg(100)->Arg(kMany)->Iterations(3)->UseManualTime();
}
BENCHMARK(BM_Relay_Kit)->Apply(RelayRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Relay_PeerAsio)->Apply(RelayRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Relay_PeerAsioRelay)->Apply(RelayRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Relay_PeerAsioRelayLinkThread)->Apply(RelayRuns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RelayP99_Kit)->Apply(RelayRuns)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelayP99_PeerAsio)->Apply(RelayRuns)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelayP99_PeerAsioRelay)->Apply(RelayRuns)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RelayP99_PeerAsioRelayLinkThread)->Apply(RelayRuns)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return netbench::RunQuietly(argc, argv);
}
