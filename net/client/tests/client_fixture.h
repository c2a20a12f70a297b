// Test helpers for the client: a client that records its hooks, a small TCP peer on 127.0.0.1 that stands in for a
// server (it accepts one connection, cuts what it reads into packets and sends what the test gives it) - the login
// front for the client's own tests, the data and scene servers behind the real login front - and packet builders.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "client/chobrin.h"
#include "common/packet.h"
#include "platform/clock.h"
#include "platform/module.h"
#include "thread_count.h"

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// A packet with the header defaults, the route byte and the parameters of command (packed with its own format).
template <class... Args>
Bytes MakePacket(uint8_t route, uint16_t command, const Args&... args) {
    PACKET_COMMAND packet;
    InitPackHeader(&packet.m_Header, route);
    SetParam(&packet.m_Header, command, GetCmdFormat(command), args...);
    const auto* p = reinterpret_cast<const uint8_t*>(&packet);
    return Bytes(p, p + packet.m_Header.PackSize());
}

inline const PACK_HEADER& Header(const Bytes& packet) {
    return *reinterpret_cast<const PACK_HEADER*>(packet.data());
}

// Waits until pred holds or the time passes; returns pred().
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds limit = 3000ms) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// How often Hobrin's log holds text so far.
inline int HobrinLogCount(const std::string& text) {
    std::ifstream in(plat::ExecutableDirectory() + "Log/hobrin.log", std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    const std::string log = all.str();
    int count = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++count;
    return count;
}

// Whether Hobrin's log holds text more than before times (the writer runs behind, so this waits a little for it).
inline bool HobrinLogHas(const std::string& text, int before = 0, std::chrono::milliseconds limit = 2000ms) {
    return WaitUntil([&] { return HobrinLogCount(text) > before; }, limit);
}

// A client that records every hook; Action runs extra code in a hook (by name).
class CRecordingClient : public CHobrin {
public:
    // The hooks record into members of this class: no hook may run once its destruction begins.
    ~CRecordingClient() override { Release(); }

    struct Record {
        std::string hook;
        uint16_t command = 0;
        Bytes packet;
        std::thread::id thread;
    };

    void OnMsg(char* packet, int size) override {
        const auto* p = reinterpret_cast<const uint8_t*>(packet);
        Add({"OnMsg", reinterpret_cast<const PACK_HEADER*>(packet)->Command(), Bytes(p, p + size), {}});
    }
    void OrvelBreak() override { Add(Named("OrvelBreak")); }
    void OrvelConnect() override { Add(Named("OrvelConnect")); }
    void ConnectMax() override { Add(Named("ConnectMax")); }
    void VersionError() override { Add(Named("VersionError")); }
    void SystemSever() override { Add(Named("SystemSever")); }
    void OnClose() override { Add(Named("OnClose")); }

    // Extra code run in every hook after it is recorded (by the hook's name); nullptr for none.
    void SetAction(std::function<void(const std::string& hook)> action) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Action = std::move(action);
    }

    std::vector<Record> Records() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Records;
    }
    int Count(const std::string& hook) {
        std::lock_guard<std::mutex> lock(m_Lock);
        int n = 0;
        for (const Record& r : m_Records) n += r.hook == hook;
        return n;
    }
    // The hooks in order, "OnMsg:<command>" for messages.
    std::vector<std::string> Sequence() {
        std::lock_guard<std::mutex> lock(m_Lock);
        std::vector<std::string> names;
        for (const Record& r : m_Records) {
            names.push_back(r.hook == "OnMsg" ? "OnMsg:" + std::to_string(r.command) : r.hook);
        }
        return names;
    }
    bool WaitFor(const std::string& hook, int count = 1, std::chrono::milliseconds limit = 3000ms) {
        return WaitUntil([&] { return Count(hook) >= count; }, limit);
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Records.clear();
    }

    // The protected parts, for the tests.
    using CHobrin::DisPackSendHead;
    using CHobrin::OutPutPackType;
    using CHobrin::SetPackType;

private:
    static Record Named(const char* hook) {
        Record record;
        record.hook = hook;
        return record;
    }
    void Add(Record record) {
        record.thread = std::this_thread::get_id();
        std::function<void(const std::string&)> action;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Records.push_back(record);
            action = m_Action;
        }
        if (action) action(record.hook);
    }

    std::mutex m_Lock;
    std::function<void(const std::string&)> m_Action;
    std::vector<Record> m_Records;
};

// Stands in for a server: one listening socket on 127.0.0.1, one accepted connection at a time, its bytes cut into
// packets by their packSize.
class CStandInServer {
public:
    CStandInServer() {
        m_Listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_Listen, reinterpret_cast<sockaddr*>(&address), sizeof address);
        listen(m_Listen, 8);
        socklen_t length = sizeof address;
        getsockname(m_Listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_Port = ntohs(address.sin_port);
        m_Thread = std::thread([this] { Serve(); });
    }
    ~CStandInServer() {
        m_Stop = true;
        m_Thread.join();
        CloseConnection();
        close(m_Listen);
    }

    uint16_t Port() const { return m_Port; }

    // Whether the client's connection is in (and how many were accepted so far).
    int Accepted() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Accepted;
    }

    // The next packet the peer sent, or an empty one after the time limit.
    Bytes Next(std::chrono::milliseconds limit = 3000ms) {
        std::unique_lock<std::mutex> lock(m_Lock);
        if (!m_Ready.wait_for(lock, limit, [&] { return !m_Packets.empty(); })) return {};
        Bytes packet = std::move(m_Packets.front());
        m_Packets.erase(m_Packets.begin());
        return packet;
    }
    // The next packet of command (earlier packets of other commands are dropped), or an empty one.
    Bytes NextOf(uint16_t command, std::chrono::milliseconds limit = 3000ms) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) return {};
            Bytes packet = Next(left);
            if (packet.empty() || Header(packet).Command() == command) return packet;
        }
    }
    size_t Pending() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Packets.size();
    }

    // Sends bytes to the client as they are.
    void Send(const Bytes& bytes) {
        std::lock_guard<std::mutex> lock(m_ConnLock);
        const int fd = m_Conn.load();
        size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
    }

    // Stops reading for a while (the client's sends then fill the socket).
    void Pause(bool paused) { m_Paused = paused; }

    // How the client's side ended: "reset", "closed" (an orderly close) or "" while open.
    std::string PeerEnd() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_PeerEnd;
    }

    // Closes the connection: orderly, or with a reset.
    void CloseConnection(bool reset = false) {
        std::lock_guard<std::mutex> lock(m_ConnLock);
        const int fd = m_Conn.exchange(-1);
        if (fd < 0) return;
        if (reset) {
            const linger l{1, 0};
            setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        }
        close(fd);
    }

private:
    void Serve() {
        Bytes stream;
        while (!m_Stop) {
            int fd = m_Conn.load();
            pollfd p{fd >= 0 ? fd : m_Listen, POLLIN, 0};
            if (poll(&p, 1, 5) <= 0 || (fd >= 0 && m_Paused)) {
                if (m_Paused) std::this_thread::sleep_for(1ms);
                continue;
            }
            if (fd < 0) {
                const int conn = accept4(m_Listen, nullptr, nullptr, SOCK_CLOEXEC);
                if (conn >= 0) {
                    stream.clear();
                    std::lock_guard<std::mutex> lock(m_Lock);
                    m_PeerEnd.clear();
                    ++m_Accepted;
                    m_Conn = conn;
                }
                continue;
            }
            uint8_t buffer[65536];
            ssize_t n;
            int error;
            {
                std::lock_guard<std::mutex> lock(m_ConnLock);
                if (m_Conn.load() != fd) continue;  // closed by the test meanwhile
                n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
                error = errno;
            }
            if (n <= 0) {
                if (n < 0 && (error == EAGAIN || error == EINTR)) continue;
                {
                    std::lock_guard<std::mutex> lock(m_Lock);
                    m_PeerEnd = n == 0 ? "closed" : (error == ECONNRESET ? "reset" : "error");
                }
                CloseConnection();
                continue;
            }
            stream.insert(stream.end(), buffer, buffer + n);
            while (stream.size() >= 24) {
                const size_t size = stream[12] | stream[13] << 8;
                if (size < 24 || stream.size() < size) break;
                std::lock_guard<std::mutex> lock(m_Lock);
                m_Packets.emplace_back(stream.begin(), stream.begin() + static_cast<long>(size));
                stream.erase(stream.begin(), stream.begin() + static_cast<long>(size));
                m_Ready.notify_all();
            }
        }
    }

    int m_Listen = -1;
    uint16_t m_Port = 0;
    std::mutex m_ConnLock;  // the test's sends and closes against the serving thread's reads
    std::atomic<int> m_Conn{-1};
    std::atomic<bool> m_Stop{false};
    std::atomic<bool> m_Paused{false};
    std::mutex m_Lock;
    std::condition_variable m_Ready;
    std::vector<Bytes> m_Packets;
    std::string m_PeerEnd;
    int m_Accepted = 0;
    std::thread m_Thread;
};
