// Test helper: many loopback connections that connect and never send a byte, spread over the source addresses
// 127.0.0.2, 127.0.0.3, ... (a few per address, so the server's rate limit of one address never applies), and the
// time at which the server closed each of them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <vector>

class CSilentCrowd {
public:
    // Connects to 127.0.0.1:port, perAddress from each source address.
    explicit CSilentCrowd(uint16_t port, int perAddress = 20) : m_Port(port), m_PerAddress(perAddress) {}
    ~CSilentCrowd() {
        for (Member& m : m_Members)
            if (m.m_Fd >= 0) close(m.m_Fd);
    }
    CSilentCrowd(const CSilentCrowd&) = delete;
    CSilentCrowd& operator=(const CSilentCrowd&) = delete;

    // Starts count more non-blocking connects. A burst much larger than the server's backlog (50) would have the
    // kernel drop connects for the client to retry a second or more later: callers add a few dozen at a time.
    void Add(int count) {
        for (int n = 0; n < count; ++n) {
            const int i = static_cast<int>(m_Members.size());
            Member m;
            m.m_Start = std::chrono::steady_clock::now();
            m.m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            if (m.m_Fd < 0) {
                m_Members.push_back(m);
                continue;
            }
            const int on = 1;
            setsockopt(m.m_Fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl((127u << 24) + 2u + static_cast<uint32_t>(i / m_PerAddress));
            bind(m.m_Fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(m_Port);
            to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            connect(m.m_Fd, reinterpret_cast<sockaddr*>(&to), sizeof(to));
            m_Members.push_back(m);
        }
    }

    // Waits until the server has closed every connection (end of stream, reset, or a connect that failed) or timeoutMs
    // passed. Returns, per connection, the seconds from its connect to its close; -1 for one still open.
    std::vector<double> WaitClosed(int timeoutMs) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            std::vector<pollfd> open;
            std::vector<Member*> who;
            for (Member& m : m_Members) {
                if (m.m_Fd < 0 || m.m_Closed >= 0) continue;
                open.push_back(pollfd{m.m_Fd, POLLIN | POLLRDHUP, 0});
                who.push_back(&m);
            }
            const auto now = std::chrono::steady_clock::now();
            if (open.empty() || now >= end) break;
            const int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - now).count());
            if (poll(open.data(), open.size(), left < 100 ? left : 100) <= 0) continue;
            for (size_t i = 0; i < open.size(); ++i) {
                if (open[i].revents == 0) continue;
                char byte;
                const ssize_t n = recv(open[i].fd, &byte, 1, MSG_DONTWAIT);
                if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK))
                    who[i]->m_Closed = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                                     who[i]->m_Start).count();
            }
        }
        std::vector<double> seconds;
        for (const Member& m : m_Members) seconds.push_back(m.m_Closed);
        return seconds;
    }

private:
    struct Member {
        int m_Fd = -1;
        std::chrono::steady_clock::time_point m_Start;
        double m_Closed = -1;
    };
    uint16_t m_Port;
    int m_PerAddress;
    std::vector<Member> m_Members;
};
