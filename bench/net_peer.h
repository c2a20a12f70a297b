// What the network benchmarks share: the reference echo server on standalone asio (whole packets framed by the
// 24-byte header's packSize, echoed back), the load generator's dialling and sending, and a main that keeps the
// servers' console lines out of the report.
#pragma once

#include <arpa/inet.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer_ratio.h"

namespace netbench {

constexpr size_t kHeader = 24;

inline uint16_t PackSize(const uint8_t* header) {
    return static_cast<uint16_t>(header[12] | header[13] << 8);
}

// The reference server: the same framing on standalone asio, one session per connection.
class CAsioSession : public std::enable_shared_from_this<CAsioSession> {
public:
    explicit CAsioSession(asio::ip::tcp::socket socket) : m_Socket(std::move(socket)) {}
    void Start() { ReadHeader(); }

private:
    void ReadHeader() {
        auto self = shared_from_this();
        asio::async_read(m_Socket, asio::buffer(m_Packet, kHeader), [this, self](std::error_code ec, size_t) {
            if (ec) return;
            const uint16_t size = PackSize(m_Packet);
            if (size < kHeader || size > sizeof(m_Packet)) return;
            asio::async_read(m_Socket, asio::buffer(m_Packet + kHeader, size - kHeader),
                             [this, self, size](std::error_code ec2, size_t) {
                                 if (ec2) return;
                                 asio::async_write(m_Socket, asio::buffer(m_Packet, size),
                                                   [this, self](std::error_code ec3, size_t) {
                                                       if (!ec3) ReadHeader();
                                                   });
                             });
        });
    }

    asio::ip::tcp::socket m_Socket;
    uint8_t m_Packet[2072];
};

class CAsioEchoServer {
public:
    CAsioEchoServer() : m_Acceptor(m_Io, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0)) {
        Accept();
        const unsigned threads = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < threads; ++i) m_Threads.emplace_back([this] { m_Io.run(); });
    }
    ~CAsioEchoServer() {
        m_Io.stop();
        for (std::thread& t : m_Threads) t.join();
    }
    uint16_t Port() const { return m_Acceptor.local_endpoint().port(); }

private:
    void Accept() {
        m_Acceptor.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
            if (!ec) std::make_shared<CAsioSession>(std::move(socket))->Start();
            Accept();
        });
    }

    asio::io_context m_Io;
    asio::ip::tcp::acceptor m_Acceptor;
    std::vector<std::thread> m_Threads;
};


inline uint64_t NowNs() {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
            .count());
}

// Opens one connection from a source address of its own group of 10 (below the core's per-address rate limit), in
// 127.<net>.0.0/16.
inline int Dial(uint16_t port, uint32_t index, uint32_t net = 3) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &on, sizeof(on));
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    const uint32_t group = index / 10;
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl((127u << 24) | (net << 16) | ((group / 250) << 8) | (group % 250 + 1));
    bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof(sa)) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

inline bool SendAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = send(fd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// Reads and drops n bytes. False when the connection ends first.
inline bool ReceiveAll(int fd, size_t n) {
    char buf[4096];
    while (n > 0) {
        const ssize_t got = recv(fd, buf, std::min(n, sizeof(buf)), 0);
        if (got <= 0) return false;
        n -= static_cast<size_t>(got);
    }
    return true;
}

inline void RaiseLimits() {
    rlimit r;
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

// The body of each network benchmark's main.
inline int RunQuietly(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The report goes to the original standard output; the core's console lines go to /dev/null.
    const int report = dup(STDOUT_FILENO);
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    dup2(null, STDOUT_FILENO);
    close(null);
    __gnu_cxx::stdio_filebuf<char> buffer(report, std::ios::out);
    std::ostream out(&buffer);
    CPeerRatioReporter reporter(isatty(report) ? CPeerRatioReporter::OO_Color : CPeerRatioReporter::OO_None);
    reporter.SetOutputStream(&out);
    reporter.SetErrorStream(&out);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    out.flush();
    // The servers' threads are still running: end without tearing them down.
    _exit(0);
}


}  // namespace netbench
