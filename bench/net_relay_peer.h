// The reference relay on standalone asio: the four hops of the server fronts done the way an asio user would write
// them, with the same framing as the echo peer (whole packets cut by the 24-byte header's packSize).
//   CAsioRelayBack   answers every packet of a connection (the packet itself, route byte 0x80), gathering the
//                    answers of one read into one write.
//   CAsioRelayFront  accepts clients; stamps each client packet's netID with the client's session number and writes
//                    it to one link connection to the back server (packets queued while a link write is in flight
//                    go together in the next one); reads the link, cuts its packets and writes each to the client
//                    its netID names.
// Each server runs its handlers on one thread of its own (an io_context told so): on this load that is the fastest
// asio gets (with a pool of threads on one io_context the hand-offs between them cost it up to three times more).
// With linkThread the front reads its link on a second thread of its own, as the kit's fronts must (their server
// links are read by the link manager's receive thread, client connections by the core's workers): a message then
// crosses four threads, as in the kit, instead of three.
#pragma once

#include <asio.hpp>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

#include "net_peer.h"

namespace netbench {

// A byte queue for one socket with at most one write in flight: Queue appends and starts a write when none runs;
// the write's completion takes whatever was queued meanwhile.
class CAsioWriteQueue {
public:
    explicit CAsioWriteQueue(asio::ip::tcp::socket& socket) : m_Socket(socket) {}

    // keepAlive: the owner of the socket, held until the write completes.
    void Queue(const uint8_t* data, size_t size, const std::shared_ptr<void>& keepAlive) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Pending.insert(m_Pending.end(), data, data + size);
        if (!m_Writing) StartLocked(keepAlive);
    }

private:
    void StartLocked(const std::shared_ptr<void>& keepAlive) {
        m_Writing = true;
        m_InFlight.swap(m_Pending);
        m_Pending.clear();
        asio::async_write(m_Socket, asio::buffer(m_InFlight), [this, keepAlive](std::error_code ec, size_t) {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Writing = false;
            if (!ec && !m_Pending.empty()) StartLocked(keepAlive);
        });
    }

    asio::ip::tcp::socket& m_Socket;
    std::mutex m_Mutex;
    std::vector<uint8_t> m_Pending, m_InFlight;
    bool m_Writing = false;
};

// Cuts whole packets out of a received stream; calls take(packet, size) for each and keeps the rest. False on a
// size outside the framing.
template <typename Take>
bool CutPackets(std::vector<uint8_t>& stream, Take&& take) {
    size_t at = 0;
    bool ok = true;
    while (stream.size() - at >= kHeader) {
        const uint16_t size = PackSize(stream.data() + at);
        if (size < kHeader || size > 2072) {
            ok = false;
            break;
        }
        if (stream.size() - at < size) break;
        take(stream.data() + at, size);
        at += size;
    }
    stream.erase(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(at));
    return ok;
}

// An io_context run on one thread of its own, with an acceptor on a free loopback port.
class CAsioSingleThreadServer {
public:
    CAsioSingleThreadServer() : m_Acceptor(m_Io, asio::ip::tcp::endpoint(asio::ip::tcp::v4(), 0)) {}
    ~CAsioSingleThreadServer() { Stop(); }
    uint16_t Port() const { return m_Acceptor.local_endpoint().port(); }

protected:
    // Ends the thread; a derived server calls it first in its destructor, before the members its handlers use go.
    void Stop() {
        m_Io.stop();
        if (m_Thread.joinable()) m_Thread.join();
    }
    // After the first handlers are queued.
    void Run() {
        m_Thread = std::thread([this] { m_Io.run(); });
    }

    asio::io_context m_Io{1};
    asio::ip::tcp::acceptor m_Acceptor;

private:
    std::thread m_Thread;
};

class CAsioRelayBackSession : public std::enable_shared_from_this<CAsioRelayBackSession> {
public:
    explicit CAsioRelayBackSession(asio::ip::tcp::socket socket) : m_Socket(std::move(socket)), m_Writer(m_Socket) {}
    void Start() { Read(); }

private:
    void Read() {
        auto self = shared_from_this();
        m_Socket.async_read_some(asio::buffer(m_Buffer), [this, self](std::error_code ec, size_t n) {
            if (ec) return;
            m_Stream.insert(m_Stream.end(), m_Buffer, m_Buffer + n);
            m_Answers.clear();
            const bool ok = CutPackets(m_Stream, [&](const uint8_t* packet, uint16_t size) {
                m_Answers.insert(m_Answers.end(), packet, packet + size);
                m_Answers[m_Answers.size() - size] = 0x80;  // the answer's route byte
            });
            if (!ok) return;
            if (!m_Answers.empty()) m_Writer.Queue(m_Answers.data(), m_Answers.size(), self);
            Read();
        });
    }

    asio::ip::tcp::socket m_Socket;
    CAsioWriteQueue m_Writer;
    uint8_t m_Buffer[65536];
    std::vector<uint8_t> m_Stream, m_Answers;
};

class CAsioRelayBack : public CAsioSingleThreadServer {
public:
    CAsioRelayBack() {
        Accept();
        Run();
    }
    ~CAsioRelayBack() { Stop(); }

private:
    void Accept() {
        m_Acceptor.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
            if (!ec) {
                socket.set_option(asio::ip::tcp::no_delay(true));
                std::make_shared<CAsioRelayBackSession>(std::move(socket))->Start();
            }
            Accept();
        });
    }
};

class CAsioRelayFront;

// One client of the front: reads its packets one at a time and writes the answers the link brings.
class CAsioRelayClient : public std::enable_shared_from_this<CAsioRelayClient> {
public:
    CAsioRelayClient(CAsioRelayFront& front, asio::ip::tcp::socket socket, uint32_t id)
        : m_Front(front), m_Socket(std::move(socket)), m_Writer(m_Socket), m_ID(id) {}
    void Start() { ReadHeader(); }
    void Deliver(const uint8_t* packet, size_t size) { m_Writer.Queue(packet, size, shared_from_this()); }

private:
    void ReadHeader();
    void Closed();

    CAsioRelayFront& m_Front;
    asio::ip::tcp::socket m_Socket;
    CAsioWriteQueue m_Writer;
    uint32_t m_ID;
    uint8_t m_Packet[2072];
};

class CAsioRelayFront : public CAsioSingleThreadServer {
public:
    explicit CAsioRelayFront(uint16_t backPort, bool linkThread = false)
        : m_Link(linkThread ? m_LinkIo : m_Io), m_LinkWriter(m_Link) {
        m_Link.connect(asio::ip::tcp::endpoint(asio::ip::address_v4::loopback(), backPort));
        m_Link.set_option(asio::ip::tcp::no_delay(true));
        ReadLink();
        Accept();
        Run();
        if (linkThread) m_LinkThread = std::thread([this] { m_LinkIo.run(); });
    }
    ~CAsioRelayFront() {
        m_LinkIo.stop();
        if (m_LinkThread.joinable()) m_LinkThread.join();
        Stop();
    }

    void ToLink(const uint8_t* packet, size_t size) { m_LinkWriter.Queue(packet, size, nullptr); }
    void Forget(uint32_t id) {
        std::lock_guard<std::mutex> lock(m_ClientsMutex);
        m_Clients.erase(id);
    }

private:
    void Accept() {
        m_Acceptor.async_accept([this](std::error_code ec, asio::ip::tcp::socket socket) {
            if (!ec) {
                socket.set_option(asio::ip::tcp::no_delay(true));
                std::shared_ptr<CAsioRelayClient> client;
                {
                    std::lock_guard<std::mutex> lock(m_ClientsMutex);
                    const uint32_t id = m_NextID++;
                    client = std::make_shared<CAsioRelayClient>(*this, std::move(socket), id);
                    m_Clients[id] = client;
                }
                client->Start();
            }
            Accept();
        });
    }

    void ReadLink() {
        m_Link.async_read_some(asio::buffer(m_LinkBuffer), [this](std::error_code ec, size_t n) {
            if (ec) return;
            m_LinkStream.insert(m_LinkStream.end(), m_LinkBuffer, m_LinkBuffer + n);
            const bool ok = CutPackets(m_LinkStream, [&](const uint8_t* packet, uint16_t size) {
                uint32_t id;
                memcpy(&id, packet + 8, 4);  // netID
                std::shared_ptr<CAsioRelayClient> client;
                {
                    std::lock_guard<std::mutex> lock(m_ClientsMutex);
                    auto it = m_Clients.find(id);
                    if (it != m_Clients.end()) client = it->second.lock();
                }
                if (client) client->Deliver(packet, size);
            });
            if (ok) ReadLink();
        });
    }

    asio::io_context m_LinkIo{1};  // the link's, with linkThread
    std::thread m_LinkThread;
    asio::ip::tcp::socket m_Link;
    CAsioWriteQueue m_LinkWriter;
    uint8_t m_LinkBuffer[65536];
    std::vector<uint8_t> m_LinkStream;
    std::mutex m_ClientsMutex;
    std::unordered_map<uint32_t, std::weak_ptr<CAsioRelayClient>> m_Clients;
    uint32_t m_NextID = 1;
};

inline void CAsioRelayClient::ReadHeader() {
    auto self = shared_from_this();
    asio::async_read(m_Socket, asio::buffer(m_Packet, kHeader), [this, self](std::error_code ec, size_t) {
        if (ec) return Closed();
        const uint16_t size = PackSize(m_Packet);
        if (size < kHeader || size > sizeof(m_Packet)) return Closed();
        asio::async_read(m_Socket, asio::buffer(m_Packet + kHeader, size - kHeader),
                         [this, self, size](std::error_code ec2, size_t) {
                             if (ec2) return Closed();
                             memcpy(m_Packet + 8, &m_ID, 4);  // netID: the answer finds its client by it
                             m_Front.ToLink(m_Packet, size);
                             ReadHeader();
                         });
    });
}

inline void CAsioRelayClient::Closed() {
    m_Front.Forget(m_ID);
}

}  // namespace netbench
