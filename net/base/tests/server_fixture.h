// Test helpers for the server core: a recording server, loopback clients, the thread count and Tolvane's log.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/mainserver.h"
#include "platform/module.h"
#include "thread_count.h"

namespace nettest {

// Records every hook call; echoes what it receives unless told otherwise; removes a connection it is asked to break.
class CRecordingServer : public CMainServer {
public:
    unsigned long OrvelAccetp(uint32_t socket) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Accepted.push_back(socket);
        m_Events.push_back("accept " + std::to_string(socket));
        return 0;
    }
    unsigned long OrvelRecv(uint32_t socket, const char* data, uint32_t length) override {
        const int now = ++m_InRecv;
        int seen = m_MaxInRecv.load();
        while (now > seen && !m_MaxInRecv.compare_exchange_weak(seen, now)) {
        }
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Received[socket].append(data, length);
            if (m_Events.empty() || m_Events.back() != "recv " + std::to_string(socket))
                m_Events.push_back("recv " + std::to_string(socket));
        }
        if (m_OnRecv)
            m_OnRecv(socket, data, length);
        else if (m_Echo)
            OrvelSend(socket, data, length);
        --m_InRecv;
        return length;
    }
    unsigned long OrvelBreak(uint32_t socket) override {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Broken.push_back(socket);
        }
        if (m_RemoveOnBreak) OrvelRemove(socket);
        return 0;
    }

    size_t AcceptedCount() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Accepted.size();
    }
    size_t BrokenCount() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Broken.size();
    }
    std::vector<uint32_t> Broken() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Broken;
    }
    std::vector<uint32_t> Accepted() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Accepted;
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Events;
    }
    std::string Received(uint32_t socket) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Received[socket];
    }

    std::atomic<bool> m_Echo{true};
    std::atomic<bool> m_RemoveOnBreak{true};
    std::function<void(uint32_t, const char*, uint32_t)> m_OnRecv;
    std::atomic<int> m_InRecv{0};
    std::atomic<int> m_MaxInRecv{0};

private:
    std::mutex m_Mutex;
    std::vector<uint32_t> m_Accepted, m_Broken;
    std::vector<std::string> m_Events;
    std::map<uint32_t, std::string> m_Received;
};

// Waits until pred holds, at most timeoutMs (long by default: a loaded machine may be slow, and a condition that
// holds costs no waiting). True when it held.
inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 30000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A port that was free on every local address a moment ago.
inline uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_ANY);
    bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa));
    socklen_t len = sizeof(sa);
    getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
    close(fd);
    return ntohs(sa.sin_port);
}

// A blocking loopback client with a receive time-out.
class CClient {
public:
    CClient() = default;
    ~CClient() { Close(); }
    CClient(const CClient&) = delete;
    CClient& operator=(const CClient&) = delete;
    CClient(CClient&& other) noexcept : m_Fd(other.m_Fd) { other.m_Fd = -1; }

    // From sourceAddress (host order, 0: the system's choice) to 127.0.0.1:port. timeoutMs bounds each later send
    // and receive; no test waits it out, so it is generous for a loaded machine.
    // Makes the socket ahead of Connect (which otherwise makes it).
    bool Open() {
        if (m_Fd < 0) m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        return m_Fd >= 0;
    }
    bool Connect(uint16_t port, int timeoutMs = 10000, uint32_t sourceAddress = 0) {
        if (!Open()) return false;
        if (sourceAddress != 0) {
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(sourceAddress);
            // The port is chosen at connect, against the whole address pair (a bound port could clash with a
            // connection of an earlier run still in TIME_WAIT).
            const int on = 1;
            setsockopt(m_Fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
            if (bind(m_Fd, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0) return false;
        }
        timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
        setsockopt(m_Fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        setsockopt(m_Fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof(tv));
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(port);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return connect(m_Fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) == 0;
    }
    bool Send(const std::string& data) {
        size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = send(m_Fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
            if (n <= 0) return false;
            done += static_cast<size_t>(n);
        }
        return true;
    }
    // Reads exactly n bytes (fewer on close, time-out or error).
    std::string Receive(size_t n) {
        std::string out;
        char buf[65536];
        while (out.size() < n) {
            const ssize_t got = recv(m_Fd, buf, std::min(sizeof(buf), n - out.size()), 0);
            if (got <= 0) break;
            out.append(buf, static_cast<size_t>(got));
        }
        return out;
    }
    // True when the server closed the connection (end of stream or reset) within timeoutMs.
    bool WaitClosed(int timeoutMs) {
        pollfd p{m_Fd, POLLIN, 0};
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < end) {
            const int left = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
            if (poll(&p, 1, left > 0 ? left : 0) <= 0) continue;
            // Drains whatever is still queued (megabytes for a client that never read) a block at a time.
            char block[64 * 1024];
            const ssize_t n = recv(m_Fd, block, sizeof(block), MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) return true;
        }
        return false;
    }
    // Closes with a reset instead of the normal close.
    void Reset() {
        linger l{1, 0};
        setsockopt(m_Fd, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
        Close();
    }
    void Close() {
        if (m_Fd >= 0) close(m_Fd);
        m_Fd = -1;
    }
    int Fd() const { return m_Fd; }

private:
    int m_Fd = -1;
};

// Tolvane's log file, complete once the last server was released.
inline std::string TolvaneLog() {
    std::ifstream in(plat::ExecutableDirectory() + "Log/pyrn.log", std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

inline int CountOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// Raises the descriptor limit to at least want (up to the hard limit); returns the limit now in force.
inline rlim_t RaiseDescriptorLimit(rlim_t want) {
    rlimit r;
    getrlimit(RLIMIT_NOFILE, &r);
    if (r.rlim_cur < want) {
        r.rlim_cur = std::min(want, r.rlim_max);
        setrlimit(RLIMIT_NOFILE, &r);
        getrlimit(RLIMIT_NOFILE, &r);
    }
    return r.rlim_cur;
}

// Starts a server on a fresh loopback port and waits until it accepts.
inline uint16_t StartServer(CMainServer& server, int contexts = 100) {
    const uint16_t port = FreePort();
    server.SetWsaOverLappedNum(contexts);
    server.InitNetBase();
    server.SetServerPort(port);
    server.ServerStar();
    WaitFor([&] { return server.GetAcceptListCount() >= 10; });
    return port;
}

}  // namespace nettest
