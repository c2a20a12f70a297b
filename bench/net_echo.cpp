// The server core against a reference echo server on standalone asio, both echoing whole packets (the 24-byte header's
// packSize frames them), on 127.0.0.1, driven by the same lean epoll load generator in the same run:
//   Accept   connections accepted per second (each sends one packet and waits for its echo, as the core accepts on
//            first bytes), 200 per iteration
//   Echo     100-byte packets echoed per second with 1, 100 and 2000 clients, each client closed-loop
//   Latency  p50 and p99 round trip of 100 clients pacing their packets at half the kit's peak rate
// The core prints a line per accepted connection on the console; the benchmark sends the program's own standard
// output to /dev/null and writes its report to the terminal it was started on.
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "base/mainserver.h"
#include "net_peer.h"

namespace {

using netbench::CAsioEchoServer;
using netbench::Dial;
using netbench::kHeader;
using netbench::NowNs;
using netbench::PackSize;
using netbench::ReceiveAll;
using netbench::RaiseLimits;
using netbench::SendAll;

constexpr size_t kMessage = 100;

// ---- The kit: a server core that cuts packets out of each connection's stream and sends each one back ----

class CEchoServer : public CMainServer {
public:
    CEchoServer() : m_Streams(65536) {}
    unsigned long OrvelRecv(uint32_t socket, const char* data, uint32_t length) override {
        // Reads of one server object come one at a time: the streams need no lock.
        std::string& s = m_Streams[socket & 0xFFFF];
        s.append(data, length);
        size_t at = 0;
        while (s.size() - at >= kHeader) {
            const uint16_t size = PackSize(reinterpret_cast<const uint8_t*>(s.data() + at));
            if (size < kHeader || s.size() - at < size) break;
            OrvelSend(socket, s.data() + at, size);
            at += size;
        }
        s.erase(0, at);
        return length;
    }
    unsigned long OrvelBreak(uint32_t socket) override { return OrvelRemove(socket); }
    unsigned long OrvelRemove(uint32_t socket) override {
        m_Streams[socket & 0xFFFF].clear();
        return CMainServer::OrvelRemove(socket);
    }

private:
    std::vector<std::string> m_Streams;
};

// ---- The load generator ----

std::string MakePacket() {
    std::string p(kMessage, 'x');
    memset(p.data(), 0, kHeader);
    p[0] = 0x46;
    p[12] = static_cast<char>(kMessage);
    return p;
}

// Connects count clients, each with one round trip (so the core has accepted every one). Empty on failure.
std::vector<int> ConnectClients(uint16_t port, int count, uint32_t firstIndex) {
    const std::string packet = MakePacket();
    std::vector<int> fds;
    for (int i = 0; i < count; i += 40) {
        const size_t batch = fds.size();
        for (int k = i; k < std::min(count, i + 40); ++k) {
            const int fd = Dial(port, firstIndex + static_cast<uint32_t>(k));
            if (fd < 0 || !SendAll(fd, packet)) {
                for (int f : fds) close(f);
                return {};
            }
            fds.push_back(fd);
        }
        for (size_t k = batch; k < fds.size(); ++k) ReceiveAll(fds[k], kMessage);
    }
    return fds;
}

// Every client sends a packet, waits for its echo and goes again, until rounds round trips each are done; several
// threads share the clients. With a pace (ns between one client's sends, 0: none), the round trips are timed.
void RunClients(const std::vector<int>& fds, int rounds, uint64_t paceNs, std::vector<uint64_t>* latencies) {
    const int threads = std::min<int>(4, static_cast<int>(fds.size()));
    std::vector<std::thread> workers;
    std::vector<std::vector<uint64_t>> perThread(threads);
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            const std::string packet = MakePacket();
            const int ep = epoll_create1(EPOLL_CLOEXEC);
            struct Conn {
                int fd;
                int left;
                size_t got;
                uint64_t sentAt;
                uint64_t nextAt;
            };
            std::vector<Conn> conns;
            for (size_t i = t; i < fds.size(); i += threads) conns.push_back({fds[i], rounds, 0, 0, 0});
            int active = static_cast<int>(conns.size());
            const uint64_t start = NowNs();
            for (size_t i = 0; i < conns.size(); ++i) {
                epoll_event ev{};
                ev.events = EPOLLIN;
                ev.data.u64 = i;
                epoll_ctl(ep, EPOLL_CTL_ADD, conns[i].fd, &ev);
                // Paced clients start spread over one interval.
                conns[i].nextAt = paceNs ? start + paceNs * i / conns.size() : 0;
                if (!paceNs) {
                    conns[i].sentAt = NowNs();
                    SendAll(conns[i].fd, packet);
                }
            }
            std::vector<epoll_event> events(256);
            while (active > 0) {
                int timeout = -1;
                if (paceNs) {
                    const uint64_t now = NowNs();
                    uint64_t soonest = ~uint64_t{0};
                    for (Conn& c : conns) {
                        if (c.left > 0 && c.sentAt == 0 && c.nextAt <= now) {
                            c.sentAt = NowNs();
                            SendAll(c.fd, packet);
                        }
                        if (c.left > 0 && c.sentAt == 0) soonest = std::min(soonest, c.nextAt);
                    }
                    if (soonest != ~uint64_t{0}) timeout = static_cast<int>((soonest - std::min(soonest, now)) / 1000000);
                }
                const int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()), timeout);
                for (int e = 0; e < n; ++e) {
                    Conn& c = conns[events[e].data.u64];
                    char buf[4096];
                    const ssize_t got = recv(c.fd, buf, sizeof(buf), 0);
                    if (got <= 0) {
                        c.left = 0;
                        --active;
                        continue;
                    }
                    c.got += static_cast<size_t>(got);
                    while (c.got >= kMessage && c.left > 0) {
                        c.got -= kMessage;
                        if (latencies) perThread[t].push_back(NowNs() - c.sentAt);
                        if (--c.left == 0) {
                            --active;
                            break;
                        }
                        if (paceNs) {
                            c.nextAt += paceNs;
                            c.sentAt = 0;
                        } else {
                            c.sentAt = NowNs();
                            SendAll(c.fd, packet);
                        }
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

uint16_t KitPort() {
    static CEchoServer* server = [] {
        RaiseLimits();
        auto* s = new CEchoServer;
        s->SetWsaOverLappedNum(4200);
        s->InitNetBase();
        return s;
    }();
    static uint16_t port = [] {
        CAsioEchoServer probe;  // any free port
        const uint16_t p = probe.Port();
        return p;
    }();
    static bool started = [] {
        server->SetServerPort(port);
        server->ServerStar();
        while (server->GetAcceptListCount() < 10) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    }();
    (void)started;
    return port;
}

CAsioEchoServer& Peer() {
    static CAsioEchoServer* peer = new CAsioEchoServer;
    return *peer;
}

template <class PortOf>
void RunEcho(benchmark::State& state, PortOf portOf) {
    const int clients = static_cast<int>(state.range(0));
    const int rounds = std::max(10, 20000 / clients);
    const std::vector<int> fds = ConnectClients(portOf(), clients, 0);
    if (fds.empty()) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state) RunClients(fds, rounds, 0, nullptr);
    state.SetItemsProcessed(state.iterations() * clients * rounds);
    for (int fd : fds) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the servers close their side
}

void BM_Echo_Kit(benchmark::State& state) {
    RunEcho(state, KitPort);
}
void BM_Echo_PeerAsio(benchmark::State& state) {
    RunEcho(state, [] { return Peer().Port(); });
}
BENCHMARK(BM_Echo_Kit)->Arg(1)->Arg(100)->Arg(2000)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Echo_PeerAsio)->Arg(1)->Arg(100)->Arg(2000)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

template <class PortOf>
void RunAccept(benchmark::State& state, PortOf portOf) {
    const uint16_t port = portOf();
    uint32_t index = 0;
    for (auto _ : state) {
        const std::vector<int> fds = ConnectClients(port, 200, (index++ % 10) * 200);
        if (fds.empty()) {
            state.SkipWithError("connect failed");
            return;
        }
        for (int fd : fds) close(fd);
    }
    state.SetItemsProcessed(state.iterations() * 200);
}

void BM_Accept_Kit(benchmark::State& state) {
    RunAccept(state, KitPort);
}
void BM_Accept_PeerAsio(benchmark::State& state) {
    RunAccept(state, [] { return Peer().Port(); });
}
BENCHMARK(BM_Accept_Kit)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Accept_PeerAsio)->Iterations(10)->UseRealTime()->Unit(benchmark::kMillisecond);

// Half the kit's peak rate with 100 clients, measured once.
uint64_t HalfPeakPaceNs() {
    static uint64_t pace = [] {
        const std::vector<int> fds = ConnectClients(KitPort(), 100, 0);
        const uint64_t start = NowNs();
        RunClients(fds, 100, 0, nullptr);
        const double seconds = double(NowNs() - start) / 1e9;
        for (int fd : fds) close(fd);
        const double rate = 100.0 * 100 / seconds;  // packets per second, all clients
        return static_cast<uint64_t>(1e9 * 100 / (rate / 2));  // ns between one client's packets
    }();
    return pace;
}

template <class PortOf>
void RunLatency(benchmark::State& state, PortOf portOf, double quantile) {
    const uint64_t pace = HalfPeakPaceNs();
    const std::vector<int> fds = ConnectClients(portOf(), 100, 0);
    if (fds.empty()) {
        state.SkipWithError("connect failed");
        return;
    }
    for (auto _ : state) {
        std::vector<uint64_t> latencies;
        RunClients(fds, 50, pace, &latencies);
        std::sort(latencies.begin(), latencies.end());
        const double value = latencies.empty() ? 0 : latencies[size_t(quantile * (latencies.size() - 1))] / 1e9;
        state.SetIterationTime(value);
        state.counters["rate_per_s"] = 100 * 1e9 / double(pace);
    }
    for (int fd : fds) close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
}

void BM_LatencyP50_Kit(benchmark::State& state) {
    RunLatency(state, KitPort, 0.50);
}
void BM_LatencyP50_PeerAsio(benchmark::State& state) {
    RunLatency(state, [] { return Peer().Port(); }, 0.50);
}
void BM_LatencyP99_Kit(benchmark::State& state) {
    RunLatency(state, KitPort, 0.99);
}
void BM_LatencyP99_PeerAsio(benchmark::State& state) {
    RunLatency(state, [] { return Peer().Port(); }, 0.99);
}
BENCHMARK(BM_LatencyP50_Kit)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyP50_PeerAsio)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyP99_Kit)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LatencyP99_PeerAsio)->Iterations(3)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    return netbench::RunQuietly(argc, argv);
}
