// The outgoing server links: dialling, the receive, send and reconnect threads, reassembly and buffered sending.
//
// Each connected link is a shared record holding its descriptor and both buffers. The threads work on snapshots of
// the link list, so a link torn down on one thread stays valid (and its descriptor open) until every thread has let
// go of it: a descriptor is never closed while another thread polls or uses it. Tearing down only shuts the socket
// down, which wakes any poll on it.
#include "common/conserver.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/linksockets.h"
#include "common/packetstream.h"
#include "common/serverclass.h"
#include "crashreport.h"
#include "engine/spew.h"
#include "linkio.h"
#include "platform/clock.h"
#include "platform/sync.h"
#include "ratelimit.h"

DEFINE_CLASS_RECORD(CConServer, IBaseObj);

namespace {

constexpr int kLinkBufferRoom = 512000;
constexpr int kRegisterMax = 256;
constexpr int kPollMs = 2000;

std::atomic<int> g_BackendLinked{0};
std::atomic<uint32_t> g_NextLinkHandle{0x10000};

uint32_t NewLinkHandle() {
    uint32_t handle = g_NextLinkHandle.fetch_add(1);
    while (handle < 0x10000) handle = g_NextLinkHandle.fetch_add(1);  // after a wrap: stay clear of 0 and core slots
    return handle;
}

// One connected socket of the manager.
struct Link {
    uint32_t m_Handle;
    int m_Fd;
    CUtlBuffer m_Recv{0, 0, false};  // the receive thread's only
    // The link's writes: its send buffer and every send on its socket, so the bytes of concurrent senders go out
    // whole and in the order they were given. Never taken before the manager lock.
    plat::CriticalSection m_SendLock;
    CUtlBuffer m_Send{0, 0, false};  // under the send lock
    std::atomic<bool> m_Broken{false};

    Link(uint32_t handle, int fd) : m_Handle(handle), m_Fd(fd) {
        m_Recv.EnsureCapacity(kLinkBufferRoom);
        m_Send.EnsureCapacity(kLinkBufferRoom);
    }
    ~Link() { close(m_Fd); }
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;
};

using LinkPtr = std::shared_ptr<Link>;

// What the manager knows of one target, kept across reconnections.
struct LinkRecord {
    uint32_t m_Socket;
    char m_Host[32];
    int m_Port;
    int m_RegisterLength = 0;
    char m_Register[kRegisterMax];
    CLinkSockets* m_pSet;
    bool m_Reconnecting = false;
    uint64_t m_NextTryMs = 0;
    int m_BackoffMs = 0;
};

}  // namespace

struct CConServer::Impl {
    std::atomic<int> m_Running{1};
    std::atomic<CServerClass*> m_pOwner{nullptr};
    plat::CriticalSection m_Lock;  // the manager lock: links and records
    std::vector<LinkPtr> m_Links;  // m_sockinfolist, in the order the links were made
    std::atomic<uint64_t> m_LinksVersion{0};  // raised under the manager lock whenever m_Links changes
    std::vector<std::unique_ptr<LinkRecord>> m_Records;
    linkio::CWakeFd m_RecvWake, m_SendWake, m_ReconnectWake;
    linkio::CWakeFd m_StopWake;  // signalled once, by Close: abandons a dial in progress
    std::thread m_RecvThread, m_SendThread, m_ReconnectThread;
    std::atomic<bool> m_SendThreadRuns{false};  // senders may write at once (nothing goes before Start)
    bool m_Closed = false;
    int m_ConnectTimeoutMs = 5000;
    int m_FirstBackoffMs = 1000;
    int m_MaxBackoffMs = 30000;
    int m_SendLimit = 8 << 20;
    CRateLimit m_SendDropLog{1000, 60000};

    CConServer* m_pOuter;
    explicit Impl(CConServer* outer) : m_pOuter(outer) {}

    LinkPtr FindLink(uint32_t socket) {
        for (const LinkPtr& link : m_Links)
            if (link->m_Handle == socket) return link;
        return nullptr;
    }
    LinkRecord* FindRecord(uint32_t socket) {
        for (const auto& record : m_Records)
            if (record->m_Socket == socket) return record.get();
        return nullptr;
    }
    std::vector<LinkPtr> Snapshot() {
        plat::CriticalSectionLock lock(m_Lock);
        return m_Links;
    }

    // Makes the link of a connected descriptor (under the manager lock); first queues what must go before anything
    // else (the registration after a reconnection).
    LinkPtr MakeLink(uint32_t handle, int fd, const char* first, int firstLength) {
        auto link = std::make_shared<Link>(handle, fd);
        SpewLog("createsendBuffer %d", static_cast<int>(handle));
        if (firstLength > 0) link->m_Send.Put(first, firstLength);
        m_Links.push_back(link);
        ++m_LinksVersion;
        SpewLog("CreateSocketInformation %d", static_cast<int>(handle));
        m_RecvWake.Signal();
        if (firstLength > 0) m_SendWake.Signal();
        return link;
    }

    void RecvThread();
    void SendThread();
    void ReconnectThread();
    void Reassemble(Link& link, char* data, int length);
    // Hands the whole packets at the start of data to the owner; returns the bytes they took, or -1 after a
    // framing error (logged; the caller drops what it holds).
    int DeliverPackets(const Link& link, char* data, int length);
    int SendBuffer(Link& link);
};

CConServer::CConServer() : m_pImpl(std::make_unique<Impl>(this)) {}

CConServer::~CConServer() {
    Close();
}

int CConServer::ConnectServer(const char* host, int port, CLinkSockets* set) {
    if (host == nullptr || host[0] == '\0' || set == nullptr) return 0;
    uint32_t address;
    if (!linkio::ParseIPv4(host, &address)) return 0;
    Impl& m = *m_pImpl;
    const int fd = linkio::ConnectWithTimeout(address, port, m.m_ConnectTimeoutMs, -1);
    if (fd < 0) return 0;
    const uint32_t handle = NewLinkHandle();
    printf("Connect socket %d...OK \n", static_cast<int>(handle));
    plat::CriticalSectionLock lock(m.m_Lock);
    auto record = std::make_unique<LinkRecord>();
    record->m_Socket = handle;
    snprintf(record->m_Host, sizeof(record->m_Host), "%s", host);
    record->m_Port = port;
    record->m_pSet = set;
    m.m_Records.push_back(std::move(record));
    m.MakeLink(handle, fd, nullptr, 0);
    g_BackendLinked = 1;
    return static_cast<int>(handle);
}

int CConServer::SaveRegisterPacket(uint32_t socket, const char* packet, int length) {
    if (packet == nullptr || length <= 0 || length > kRegisterMax) return 0;
    plat::CriticalSectionLock lock(m_pImpl->m_Lock);
    LinkRecord* record = m_pImpl->FindRecord(socket);
    if (record == nullptr) return 0;
    memcpy(record->m_Register, packet, static_cast<size_t>(length));
    record->m_RegisterLength = length;
    return 1;
}

int CConServer::ConnectBreak(uint32_t socket) {
    Impl& m = *m_pImpl;
    if (!m.m_Running) return 0;
    SpewLog("ConnectBreak %d", static_cast<int>(socket));
    {
        plat::CriticalSectionLock lock(m.m_Lock);
        auto it = std::find_if(m.m_Links.begin(), m.m_Links.end(),
                               [&](const LinkPtr& link) { return link->m_Handle == socket; });
        if (it == m.m_Links.end()) return 0;  // already torn down by the other thread
        LinkPtr link = *it;
        m.m_Links.erase(it);
        ++m.m_LinksVersion;
        SpewLog("RemoveSocketInfo %d", static_cast<int>(socket));
        SpewLog("Removesendbuffer %d", static_cast<int>(socket));
        link->m_Broken = true;
        // The descriptor closes when the last thread lets go of the link; shutting it down wakes their polls.
        shutdown(link->m_Fd, SHUT_RDWR);
    }
    Reconnect(socket);
    return 0;
}

int CConServer::Reconnect(uint32_t socket) {
    Impl& m = *m_pImpl;
    if (!m.m_Running) return 0;
    SpewLog("Reconnect Server %d", static_cast<int>(socket));
    plat::CriticalSectionLock lock(m.m_Lock);
    LinkRecord* record = m.FindRecord(socket);
    if (record == nullptr || record->m_Reconnecting) return 0;
    record->m_Reconnecting = true;
    record->m_NextTryMs = plat::TimeMs64();
    record->m_BackoffMs = m.m_FirstBackoffMs;
    m.m_ReconnectWake.Signal();
    return 0;
}

void CConServer::CloseSocket(uint32_t socket) {
    plat::CriticalSectionLock lock(m_pImpl->m_Lock);
    if (LinkPtr link = m_pImpl->FindLink(socket)) shutdown(link->m_Fd, SHUT_RDWR);
}

int CConServer::SendData(uint32_t socket, const char* data, int length) {
    Impl& m = *m_pImpl;
    if (data == nullptr || length <= 0) return length;
    LinkPtr link;
    {
        plat::CriticalSectionLock lock(m.m_Lock);
        link = m.FindLink(socket);
    }
    if (!link) return length;
    bool wake = false;
    {
        plat::CriticalSectionLock lock(link->m_SendLock);
        CUtlBuffer& buffer = link->m_Send;
        const int queued = buffer.TellPut() - buffer.TellGet();
        if (link->m_Broken) {
            // Torn down since it was found: its data is dropped, as for a link being reconnected.
        } else if (length > m.m_SendLimit - queued) {
            if (m.m_SendDropLog.Allow(plat::TimeMs64()))
                SpewLog("SendData socket %d: send buffer full (%d bytes queued), %d bytes dropped",
                        static_cast<int>(socket), queued, length);
        } else if (queued == 0 && m.m_SendThreadRuns) {
            // Nothing waits and the send thread runs: the bytes go at once, straight from the caller, without
            // waking it. What the socket does not take is queued for it; so is everything after an error, which
            // it then reports.
            const ssize_t sent = send(link->m_Fd, data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
            const int taken = sent > 0 ? static_cast<int>(sent) : 0;
            if (taken < length) {
                ResetPacketStream(buffer);
                buffer.Put(data + taken, length - taken);
                wake = true;
            }
        } else {
            // Bytes already waiting: the send thread watches the link (it was woken when they were queued).
            FinishPackets(buffer);
            buffer.Put(data, length);
            wake = queued == 0;
        }
    }
    if (wake) m.m_SendWake.Signal();
    return length;
}

void CConServer::SetOwner(CServerClass* owner) {
    m_pImpl->m_pOwner = owner;
}

int CConServer::Start() {
    Impl& m = *m_pImpl;
    if (m.m_Closed) return 0;
    m.m_Running = 1;
    int started = 0;
    auto start = [&](std::thread& thread, void (Impl::*body)()) {
        if (thread.joinable()) {
            ++started;
            return;
        }
        try {
            thread = std::thread(body, &m);
            ++started;
        } catch (const std::system_error&) {
            printf("Error:Create thread is Error !\n");
        }
    };
    start(m.m_RecvThread, &Impl::RecvThread);
    start(m.m_SendThread, &Impl::SendThread);
    m.m_SendThreadRuns = m.m_SendThread.joinable();
    start(m.m_ReconnectThread, &Impl::ReconnectThread);
    return started == 3 ? 1 : 0;
}

void CConServer::Close() {
    Impl& m = *m_pImpl;
    if (m.m_Closed) return;
    m.m_Closed = true;
    m.m_Running = 0;
    m.m_SendThreadRuns = false;
    m.m_RecvWake.Signal();
    m.m_SendWake.Signal();
    m.m_ReconnectWake.Signal();
    m.m_StopWake.Signal();
    // The threads are joined before anything they use is freed.
    for (std::thread* thread : {&m.m_RecvThread, &m.m_SendThread, &m.m_ReconnectThread})
        if (thread->joinable()) thread->join();
    plat::CriticalSectionLock lock(m.m_Lock);
    printf("Release m_sockinfolist...\n");
    m.m_Links.clear();
    ++m.m_LinksVersion;
    m.m_Records.clear();
}

int CConServer::GetLinkCount() {
    plat::CriticalSectionLock lock(m_pImpl->m_Lock);
    return static_cast<int>(m_pImpl->m_Links.size());
}

void CConServer::SetConnectTimeout(int ms) {
    m_pImpl->m_ConnectTimeoutMs = ms;
}

void CConServer::SetReconnectBackoff(int firstMs, int maxMs) {
    m_pImpl->m_FirstBackoffMs = std::max(firstMs, 1);
    m_pImpl->m_MaxBackoffMs = std::max(maxMs, m_pImpl->m_FirstBackoffMs);
}

void CConServer::SetSendBufferLimit(int bytes) {
    m_pImpl->m_SendLimit = std::max(bytes, 0);
}

// ---- the threads ----------------------------------------------------------------------------------------------------

int CConServer::Impl::DeliverPackets(const Link& link, char* data, int length) {
    int at = 0;
    while (length - at >= kPackHeaderSize) {
        auto* packet = data + at;
        const auto* header = reinterpret_cast<const PACK_HEADER*>(packet);
        const int size = header->PackSize();
        if (!IsValidPacketSize(size)) {
            SpewLog("socket : %d packsize : %d nNetID : %d bufsize : %d", static_cast<int>(link.m_Handle), size,
                    static_cast<int>(header->NetID()), length - at);
            return -1;
        }
        if (size > length - at) break;
        if (CServerClass* owner = m_pOwner.load())
            owner->SendMessageA(static_cast<int32_t>(header->NetID()), packet, static_cast<uint32_t>(size));
        at += size;
    }
    return at;
}

void CConServer::Impl::Reassemble(Link& link, char* data, int length) {
    CUtlBuffer& stream = link.m_Recv;
    if (stream.TellPut() == stream.TellGet()) {
        // Nothing held from earlier reads: the packets are handed on straight from the read, and only an
        // unfinished one at its end is kept.
        const int taken = DeliverPackets(link, data, length);
        ResetPacketStream(stream);
        if (taken >= 0 && taken < length) stream.Put(data + taken, length - taken);
        return;
    }
    stream.Put(data, length);
    const int held = stream.TellPut() - stream.TellGet();
    const int taken = DeliverPackets(link, static_cast<char*>(stream.PeekGet()), held);
    if (taken < 0) {
        ResetPacketStream(stream);
        return;
    }
    stream.SeekGet(CUtlBuffer::SEEK_CURRENT, taken);
    FinishPackets(stream);
}

void CConServer::Impl::RecvThread() {
    netcrash::CCrashGuard guard("CConServer::RevThread");
    std::vector<char> buffer(kLinkBufferRoom);
    std::vector<pollfd> fds;
    std::vector<LinkPtr> links;
    uint64_t version = ~uint64_t{0};
    while (m_Running) {
        // The list is taken again only when links were made or torn down since.
        if (const uint64_t now = m_LinksVersion.load(); now != version) {
            plat::CriticalSectionLock lock(m_Lock);
            version = m_LinksVersion.load();
            links = m_Links;
        }
        fds.assign(1, pollfd{m_RecvWake.Fd(), POLLIN, 0});
        for (const LinkPtr& link : links) fds.push_back({link->m_Fd, POLLIN, 0});
        const int r = poll(fds.data(), fds.size(), kPollMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            printf("recvhread Error : select %d \n", errno);
            SpewLog("recvthread Error : select() %d ", errno);
            continue;
        }
        if (r == 0) continue;
        if (fds[0].revents != 0) m_RecvWake.Drain();
        for (size_t i = 0; i < links.size() && m_Running; ++i) {
            if (fds[i + 1].revents == 0) continue;
            Link& link = *links[i];
            if (link.m_Broken) continue;
            const ssize_t n = recv(link.m_Fd, buffer.data(), buffer.size(), 0);
            if (n < 0) {
                const int error = errno;
                if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) continue;
                printf("recvthread recv() Error : select %d \n", error);
                SpewLog("recvthread recv() Error : select() %d ", error);
                if (!linkio::IsBrokenLinkError(error)) continue;
                m_pOuter->ConnectBreak(link.m_Handle);
                break;
            }
            if (n == 0) {  // the peer closed the link
                m_pOuter->ConnectBreak(link.m_Handle);
                break;
            }
            Reassemble(link, buffer.data(), static_cast<int>(n));
        }
    }
    printf("Connect Recv Terminate...\n");
    SpewLog("RecvThread Quit");
}

// Writes what the link's buffer holds with one send. 0 when nothing was to be sent or the bytes went (wholly or
// partly); -1 for an error that keeps the link, -2 for one that breaks it.
int CConServer::Impl::SendBuffer(Link& link) {
    plat::CriticalSectionLock lock(link.m_SendLock);
    CUtlBuffer& buffer = link.m_Send;
    const int pending = buffer.TellPut() - buffer.TellGet();
    if (pending <= 0 || link.m_Broken) return 0;
    const ssize_t sent = send(link.m_Fd, buffer.PeekGet(), static_cast<size_t>(pending), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0) {
        const int error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR) return 0;
        printf("send error = %d socket = %d \n", error, static_cast<int>(link.m_Handle));
        SpewLog("send error=%d socket = %d", error, static_cast<int>(link.m_Handle));
        return linkio::IsBrokenLinkError(error) ? -2 : -1;
    }
    buffer.SeekGet(CUtlBuffer::SEEK_CURRENT, static_cast<int>(sent));
    FinishPackets(buffer);
    return 0;
}

void CConServer::Impl::SendThread() {
    netcrash::CCrashGuard guard("CConServer::SendThread");
    std::vector<pollfd> fds;
    std::vector<LinkPtr> pending;
    while (m_Running) {
        // Every link with bytes to send is watched for writability, so the rest of a short write goes out as soon
        // as the socket takes more; the wake-up descriptor brings new data.
        pending.clear();
        for (const LinkPtr& link : Snapshot()) {
            plat::CriticalSectionLock lock(link->m_SendLock);
            if (link->m_Send.TellPut() > link->m_Send.TellGet()) pending.push_back(link);
        }
        fds.assign(1, pollfd{m_SendWake.Fd(), POLLIN, 0});
        for (const LinkPtr& link : pending) fds.push_back({link->m_Fd, POLLOUT, 0});
        const int r = poll(fds.data(), fds.size(), kPollMs);
        if (r < 0) {
            if (errno == EINTR) continue;
            printf("sendthread Error : select %d \n", errno);
            SpewLog("sendthread Error : select() %d ", errno);
            continue;
        }
        if (r == 0) continue;
        if (fds[0].revents != 0) m_SendWake.Drain();
        for (size_t i = 0; i < pending.size() && m_Running; ++i) {
            if (fds[i + 1].revents == 0) continue;
            if (SendBuffer(*pending[i]) == -2) {
                m_pOuter->ConnectBreak(pending[i]->m_Handle);
                break;
            }
        }
    }
    printf("Connect Recv Terminate...\n");
    SpewLog("RecvThread Quit");
}

void CConServer::Impl::ReconnectThread() {
    netcrash::CCrashGuard guard("CConServer::Reconnect");
    while (m_Running) {
        // The record due first; the dial runs outside the manager lock, so nothing else waits for it.
        uint32_t socket = 0, address = 0;
        int port = 0;
        int64_t waitMs = -1;
        {
            plat::CriticalSectionLock lock(m_Lock);
            const uint64_t now = plat::TimeMs64();
            for (const auto& record : m_Records) {
                if (!record->m_Reconnecting) continue;
                if (record->m_NextTryMs <= now) {
                    socket = record->m_Socket;
                    port = record->m_Port;
                    linkio::ParseIPv4(record->m_Host, &address);
                    break;
                }
                const int64_t wait = static_cast<int64_t>(record->m_NextTryMs - now);
                if (waitMs < 0 || wait < waitMs) waitMs = wait;
            }
        }
        if (socket == 0) {
            pollfd wake{m_ReconnectWake.Fd(), POLLIN, 0};
            if (poll(&wake, 1, static_cast<int>(waitMs)) > 0) m_ReconnectWake.Drain();
            continue;
        }
        const int fd = linkio::ConnectWithTimeout(address, port, m_ConnectTimeoutMs, m_StopWake.Fd());
        const int error = errno;
        plat::CriticalSectionLock lock(m_Lock);
        LinkRecord* record = FindRecord(socket);
        if (!m_Running || record == nullptr || !record->m_Reconnecting) {
            if (fd >= 0) close(fd);
            continue;
        }
        if (fd < 0) {
            printf("Reconnect Socket Error %d\n", error);
            SpewLog("Reconnect Socket Error %d", error);
            record->m_NextTryMs = plat::TimeMs64() + static_cast<uint64_t>(record->m_BackoffMs);
            record->m_BackoffMs = std::min(record->m_BackoffMs * 2, m_MaxBackoffMs);
            continue;
        }
        const uint32_t handle = NewLinkHandle();
        record->m_Socket = handle;
        record->m_Reconnecting = false;
        record->m_pSet->PutSocket(0, handle);
        // The registration goes first: it is queued before the link can take anything else.
        MakeLink(handle, fd, record->m_Register, record->m_RegisterLength);
        printf("ReConnect socket %d...OK \n", static_cast<int>(handle));
        SpewLog("reconnect server OK %d...", static_cast<int>(handle));
    }
}

int GetBackendLinkFlag() {
    return g_BackendLinked.load();
}
