// Test helper: a plain TCP client speaking the packet framing, standing for a game client.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/packet.h"
#include "loopback.h"

// Connects over blocking TCP to a loopback port, sends raw bytes and cuts what comes back into
// whole packets. The waiting methods all read through Pump, which appends to m_Stream and moves
// each complete packet to m_Packets, where it stays until WaitCommand or Drain takes it. Nothing
// is read between those calls, and no lock guards the state, so one thread at a time should use an
// object.
class CTcpClient {
public:
    // From sourceAddress (host order; 0: the system's choice) to 127.0.0.1:port.
    explicit CTcpClient(uint16_t port, uint32_t sourceAddress = 0) {
        m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (sourceAddress != 0) {
            const int on = 1;
            // Puts off the choice of local port until connect, so many clients can share one
            // source address without each bind reserving a port.
            setsockopt(m_Fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
            sockaddr_in local{};
            local.sin_family = AF_INET;
            local.sin_addr.s_addr = htonl(sourceAddress);
            bind(m_Fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        }
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // On failure m_Fd becomes -1, which Connected reports and Send and Pump check.
        if (connect(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) close(m_Fd), m_Fd = -1;
    }
    ~CTcpClient() { Close(); }
    CTcpClient(const CTcpClient&) = delete;
    CTcpClient& operator=(const CTcpClient&) = delete;

    bool Connected() const { return m_Fd >= 0; }
    void Close() {
        if (m_Fd >= 0) close(m_Fd), m_Fd = -1;
    }
    void Send(const std::string& bytes) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE
        // that would end the process.
        if (m_Fd >= 0) send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // The first packet received (and not yet taken) whose command is command; "" after ms milliseconds.
    std::string WaitCommand(uint16_t command, int ms = 5000) {
        // One fixed deadline, so a trickle of other packets can't extend the wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            // The queue is searched before reading, so a packet that arrived during an earlier
            // wait is found at once; those with other commands keep their order.
            for (size_t i = 0; i < m_Packets.size(); ++i)
                if (Header(m_Packets[i])->Command() == command) {
                    std::string p = m_Packets[i];
                    m_Packets.erase(m_Packets.begin() + static_cast<long>(i));
                    return p;
                }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until -
                                                                                    std::chrono::steady_clock::now());
            // A closed connection also ends the wait, before ms has passed.
            if (left.count() <= 0 || !Pump(static_cast<int>(left.count()))) return "";
        }
    }
    // True when the server closed the connection within ms milliseconds (packets still arriving are kept).
    bool WaitClosed(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_PeerClosed) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0) return false;
            // The result is ignored because false can mean time-out or close; m_PeerClosed tells
            // them apart.
            Pump(static_cast<int>(left.count()));
        }
        return true;
    }
    // Every packet received so far and not taken (reads what has arrived for ms milliseconds first).
    std::vector<std::string> Drain(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until -
                                                                                    std::chrono::steady_clock::now());
            if (left.count() <= 0 || !Pump(static_cast<int>(left.count()))) break;
        }
        std::vector<std::string> all;
        // Leaves the queue empty; an incomplete packet stays in m_Stream for later reads.
        all.swap(m_Packets);
        return all;
    }

    // The pointer looks into p's own bytes, so it is valid only while p lives unchanged.
    static const PACK_HEADER* Header(const std::string& p) { return reinterpret_cast<const PACK_HEADER*>(p.data()); }

private:
    // Reads once (waiting at most ms); false on time-out or close.
    bool Pump(int ms) {
        if (m_Fd < 0 || m_PeerClosed) return false;
        pollfd p{m_Fd, POLLIN, 0};
        // The socket is blocking, so poll is what bounds the wait.
        if (poll(&p, 1, ms) <= 0) return false;
        char buffer[65536];
        const ssize_t n = recv(m_Fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            m_PeerClosed = true;
            return false;
        }
        m_Stream.append(buffer, static_cast<size_t>(n));
        // One read may hold several packets or part of one. With packets of 24 and 30 bytes and 40
        // received, the first is cut and 16 bytes wait for the other 14.
        while (m_Stream.size() >= 24) {
            const size_t size = Header(m_Stream)->PackSize();
            // A size of 0 would erase nothing and loop forever, so sizes below the header's 24
            // stop the cutting.
            if (size < 24 || m_Stream.size() < size) break;
            m_Packets.push_back(m_Stream.substr(0, size));
            m_Stream.erase(0, size);
        }
        return true;
    }

    int m_Fd = -1;
    bool m_PeerClosed = false;
    std::string m_Stream;
    std::vector<std::string> m_Packets;
};
