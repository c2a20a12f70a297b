// Test helper: one blocking TCP connection speaking the packet framing, standing for a peer server or a client that
// connects to a front. It can connect from a chosen loopback source address (127.0.0.2 ...).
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

class CPacketConn {
public:
    explicit CPacketConn(uint16_t port, const char* source = "127.0.0.1") {
        m_Fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, source, &local.sin_addr);
        bind(m_Fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(m_Fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) close(m_Fd), m_Fd = -1;
    }
    ~CPacketConn() { Close(); }
    CPacketConn(const CPacketConn&) = delete;
    CPacketConn& operator=(const CPacketConn&) = delete;

    bool Connected() const { return m_Fd >= 0; }
    void Close() {
        if (m_Fd >= 0) close(m_Fd), m_Fd = -1;
    }
    void Send(const std::string& bytes) {
        if (m_Fd >= 0) send(m_Fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    }

    // The first packet received and not yet taken with that command (any command for -1); "" after ms milliseconds.
    std::string WaitCommand(int command, int ms = 3000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            for (size_t i = 0; i < m_Packets.size(); ++i)
                if (command < 0 || Header(m_Packets[i])->Command() == command) {
                    std::string p = m_Packets[i];
                    m_Packets.erase(m_Packets.begin() + static_cast<long>(i));
                    return p;
                }
            if (!Pump(until)) return "";
        }
    }
    // True when the other side closed the connection within ms milliseconds.
    bool WaitClosed(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!m_PeerClosed)
            if (!Pump(until)) return m_PeerClosed;
        return true;
    }
    // Packets received within ms milliseconds, all taken.
    std::vector<std::string> Drain(int ms) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Pump(until)) {
        }
        std::vector<std::string> all;
        all.swap(m_Packets);
        return all;
    }

    static const PACK_HEADER* Header(const std::string& p) { return reinterpret_cast<const PACK_HEADER*>(p.data()); }

private:
    // Reads once (waiting until `until`); false on time-out, close or error.
    bool Pump(std::chrono::steady_clock::time_point until) {
        if (m_Fd < 0 || m_PeerClosed) return false;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) return false;
        pollfd p{m_Fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left)) <= 0) return false;
        char buffer[65536];
        const ssize_t n = recv(m_Fd, buffer, sizeof(buffer), 0);
        if (n <= 0) {
            m_PeerClosed = true;
            return false;
        }
        m_Stream.append(buffer, static_cast<size_t>(n));
        while (m_Stream.size() >= kPackHeaderSize) {
            const size_t size = Header(m_Stream)->PackSize();
            if (size < kPackHeaderSize || m_Stream.size() < size) break;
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

// A packet with parameters: route byte, command, header netID, the format and its arguments.
template <class... Args>
std::string MakeParamPacket(uint8_t route, uint16_t command, uint32_t netID, const char* format, const Args&... args) {
    PACKET_COMMAND p;
    InitPackHeader(&p.m_Header, route);
    SetParam(&p.m_Header, command, format, args...);
    p.m_Header.SetNetID(netID);
    return std::string(reinterpret_cast<const char*>(&p), p.m_Header.PackSize());
}
