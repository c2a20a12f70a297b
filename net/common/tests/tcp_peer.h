// Test helper: a plain TCP server on 127.0.0.1 standing for a peer server. It accepts connections, keeps what each
// one sent, sends and closes on request, and can stop listening and listen again on the same port.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/packet.h"

class CTcpPeer {
public:
    // Listens on port (0: any free port).
    explicit CTcpPeer(uint16_t port = 0) { Listen(port); }
    ~CTcpPeer() { Stop(); }
    CTcpPeer(const CTcpPeer&) = delete;
    CTcpPeer& operator=(const CTcpPeer&) = delete;

    uint16_t Port() const { return m_Port; }

    // Stops listening and closes every connection.
    void Stop() {
        m_Running = false;
        if (m_Thread.joinable()) m_Thread.join();
        std::lock_guard<std::mutex> lock(m_Mutex);
        for (Conn& c : m_Conns)
            if (c.m_Fd >= 0) close(c.m_Fd), c.m_Fd = -1;
        if (m_Listen >= 0) close(m_Listen), m_Listen = -1;
    }

    // Listens again on the same port; connections are counted from 0 again.
    void Restart() {
        Stop();
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Conns.clear();
        }
        Listen(m_Port);
    }

    // Connections accepted so far (closed ones included).
    int Connections() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return static_cast<int>(m_Conns.size());
    }
    // The bytes received on connection i.
    std::string Received(int i) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return i < static_cast<int>(m_Conns.size()) ? m_Conns[i].m_Data : std::string();
    }
    // Waits until pred() holds (checked whenever something arrives), at most ms milliseconds.
    bool WaitFor(const std::function<bool()>& pred, int ms = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (pred()) return true;
            std::unique_lock<std::mutex> lock(m_Mutex);
            if (m_Changed.wait_until(lock, until) == std::cv_status::timeout) {
                lock.unlock();
                return pred();
            }
        }
    }
    bool WaitForBytes(int i, size_t n, int ms = 5000) {
        return WaitFor([&] { return Received(i).size() >= n; }, ms);
    }
    // Sends bytes on connection i (all of them, blocking).
    void Send(int i, const std::string& bytes) {
        int fd;
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            fd = m_Conns.at(i).m_Fd;
        }
        size_t at = 0;
        while (at < bytes.size()) {
            const ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
            if (n < 0 && errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 100);
                continue;
            }
            if (n <= 0) return;
            at += static_cast<size_t>(n);
        }
    }
    // Closes connection i from this side.
    void CloseConnection(int i) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        Conn& c = m_Conns.at(i);
        if (c.m_Fd >= 0) close(c.m_Fd), c.m_Fd = -1;
    }
    // While paused, nothing is read (the sender's kernel buffers fill up).
    void SetReading(bool reading) {
        m_Reading = reading;
    }

private:
    struct Conn {
        int m_Fd;
        std::string m_Data;
    };

    void Listen(uint16_t port) {
        m_Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        setsockopt(m_Listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_Listen, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) throw std::runtime_error("bind");
        listen(m_Listen, 16);
        socklen_t len = sizeof(a);
        getsockname(m_Listen, reinterpret_cast<sockaddr*>(&a), &len);
        m_Port = ntohs(a.sin_port);
        m_Running = true;
        m_Thread = std::thread([this] { Run(); });
    }

    void Run() {
        std::vector<char> buffer(1 << 16);
        while (m_Running) {
            std::vector<pollfd> fds{{m_Listen, POLLIN, 0}};
            std::vector<int> index;
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                for (size_t i = 0; i < m_Conns.size(); ++i)
                    if (m_Conns[i].m_Fd >= 0 && m_Reading) {
                        fds.push_back({m_Conns[i].m_Fd, POLLIN, 0});
                        index.push_back(static_cast<int>(i));
                    }
            }
            if (poll(fds.data(), fds.size(), 20) <= 0) continue;
            if (fds[0].revents & POLLIN) {
                const int fd = accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                if (fd >= 0) {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    m_Conns.push_back({fd, {}});
                }
                m_Changed.notify_all();
            }
            for (size_t k = 1; k < fds.size(); ++k) {
                if (fds[k].revents == 0) continue;
                std::lock_guard<std::mutex> lock(m_Mutex);
                Conn& c = m_Conns[index[k - 1]];
                if (c.m_Fd < 0) continue;
                const ssize_t n = recv(c.m_Fd, buffer.data(), buffer.size(), 0);
                if (n > 0) c.m_Data.append(buffer.data(), static_cast<size_t>(n));
                if (n == 0) close(c.m_Fd), c.m_Fd = -1;
            }
            m_Changed.notify_all();
        }
    }

    int m_Listen = -1;
    uint16_t m_Port = 0;
    std::atomic<bool> m_Running{false};
    std::atomic<bool> m_Reading{true};
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Conn> m_Conns;
};

// A framed packet: the header initialiser, command, netID and packSize = size, the rest of the bytes filled with a
// pattern from the command.
inline std::string MakePacket(uint16_t command, uint32_t netID, int size, uint8_t route = 0x46) {
    std::string bytes(static_cast<size_t>(std::max(size, kPackHeaderSize)), '\0');
    auto* header = reinterpret_cast<PACK_HEADER*>(bytes.data());
    InitPackHeader(header, route);
    header->SetCommand(command);
    header->SetNetID(netID);
    header->SetPackSize(static_cast<uint16_t>(size));
    for (size_t i = kPackHeaderSize; i < bytes.size(); ++i) bytes[i] = static_cast<char>(command + i);
    return bytes;
}
