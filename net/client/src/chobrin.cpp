// CHobrin: set-up, connection, disconnection and release, accessors and the packet-type statistics.
#include "client/chobrin.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "client_socket.h"
#include "engine/spew.h"
#include "engine/strtools.h"
#include "hobrin_internal.h"
#include "platform/files.h"

// Packets and bytes that DisPackSendHead has cut from the stream, summed over every client of the
// process; unsigned, so they wrap to 0 past 2^32 - 1.
std::atomic<uint32_t> CHobrin::m_times{0};
std::atomic<uint32_t> CHobrin::m_size{0};

namespace hobrin {

plat::CEvent& SendEvent() {
    // "SendEvent": one manual-reset event for every client of the process, created signalled.
    static plat::CEvent s_Event(true, true);
    return s_Event;
}

}  // namespace hobrin

void CHobrin::InitWSock() {}
void CHobrin::UninitWSock() {}

CHobrin::CHobrin() : m_SendQueue(0, 0), m_PackTypes(0, 0, nullptr) {}

CHobrin::~CHobrin() {
    Release();
}

// Hooks run on the thread that meets the event: OnMsg on the receive thread, OrvelConnect on the
// caller of ClientConnect, OrvelBreak on the receive or the send thread.
void CHobrin::OnMsg(char*, int) {}
void CHobrin::OrvelBreak() {}
void CHobrin::OrvelConnect() {}
void CHobrin::OrvelQos(const char*, int32_t, int32_t) {}
void CHobrin::ConnectMax() {}
void CHobrin::VersionError() {}
void CHobrin::SystemSever() {}
void CHobrin::OnClose() {}

void CHobrin::InitClient() {
    hobrin::SendEvent();
    m_RecvStream.EnsureCapacity(8192);
    for (CIDTable& table : m_IDTables) table.CreateArray(3001);

    m_LocalIp[0] = '\0';
    // gethostname may leave a truncated name unterminated, so the last byte is held back and stays
    // zero.
    char name[80] = {};
    if (gethostname(name, sizeof name - 1) != 0) return;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) != 0 || found == nullptr) return;
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    inet_ntop(AF_INET, &address->sin_addr, m_LocalIp, sizeof m_LocalIp);
    freeaddrinfo(found);
}

void CHobrin::SetVersion(const char* version) {
    // SendConnectMsg sends this text from within ClientConnect, so it has to be set before
    // connecting.
    StrCopyBounded(m_Version, version ? version : "", sizeof m_Version);
}

// Hands out a shared reference, so the socket object outlives a ClientConnect that replaces
// m_pSocket meanwhile.
std::shared_ptr<hobrin::CClientSocket> CHobrin::CurrentSocket() {
    std::lock_guard<std::mutex> lock(m_ThreadLock);
    return m_pSocket;
}

// Joins the threads of earlier connections; the calling thread itself (a hook reconnecting or releasing) is kept for
// a later join, it ends by itself once the hook returns.
void CHobrin::JoinThreads() {
    std::vector<std::thread> threads;
    {
        // Handles are moved out under the lock but joined without it: a thread still in a hook may
        // need m_ThreadLock for DisConnect and would never end. Both members must also be emptied,
        // since assigning to a joinable std::thread terminates the process.
        std::lock_guard<std::mutex> lock(m_ThreadLock);
        if (m_RecvThread.joinable()) m_Finished.push_back(std::move(m_RecvThread));
        if (m_SendThread.joinable()) m_Finished.push_back(std::move(m_SendThread));
        threads.swap(m_Finished);
    }
    const std::thread::id self = std::this_thread::get_id();
    std::vector<std::thread> keep;
    for (std::thread& thread : threads) {
        if (thread.get_id() == self) {
            keep.push_back(std::move(thread));
        } else {
            thread.join();
        }
    }
    if (!keep.empty()) {
        std::lock_guard<std::mutex> lock(m_ThreadLock);
        for (std::thread& thread : keep) m_Finished.push_back(std::move(thread));
    }
}

// Returns 1 once connected with both threads started, otherwise 0. The old connection is closed
// and its threads joined first, because successive connections share m_RecvStream and the two
// state flags.
int CHobrin::ClientConnect(const char* address, uint32_t port) {
    if (m_bReleased.load()) return 0;
    DisConnect();
    JoinThreads();

    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) {
        SpewLog("ClientConnect socket Error %d", errno);
        return 0;
    }
    auto socket = std::make_shared<hobrin::CClientSocket>(fd);
    if (!socket->Valid()) return 0;
    {
        std::lock_guard<std::mutex> lock(m_ThreadLock);
        m_pSocket = socket;
    }
    // Closing resets the connection at once.
    const linger reset{1, 0};
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    if (address == nullptr || inet_pton(AF_INET, address, &peer.sin_addr) != 1 ||
        ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        return 0;  // the socket stays until DisConnect or Release
    }

    // Switched after connect, which thereby blocks until it has a result; from here recv and send
    // can fail with EAGAIN, which both loops take as "try later".
    const int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    const int bufferSize = 8192;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof bufferSize);
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof bufferSize);

    // A partial packet of an earlier connection must not prefix this one's stream.
    m_RecvStream.SeekGet(CUtlBuffer::SEEK_HEAD, 0);
    m_RecvStream.SeekPut(CUtlBuffer::SEEK_HEAD, 0);

    // Set before the thread exists, as RecvLoop ends at once when it reads false. The lambda's own
    // copy of socket ties the thread to this connection.
    m_bReceiving.store(true);
    try {
        std::lock_guard<std::mutex> lock(m_ThreadLock);
        m_RecvThread = std::thread([this, socket] { RecvLoop(socket); });
    } catch (const std::system_error&) {
        m_bReceiving.store(false);
        socket->Close();
        return 0;
    }
    // SendMsg drops packets and SendLoop ends while this is false, so it precedes both.
    m_bConnected.store(true);
    try {
        std::lock_guard<std::mutex> lock(m_ThreadLock);
        m_SendThread = std::thread([this, socket] { SendLoop(socket); });
    } catch (const std::system_error&) {
        DisConnect();
        return 0;
    }

    // Queued ahead of the hook, so packets sent by OrvelConnect follow the version.
    SendConnectMsg();
    OrvelConnect();
    return 1;
}

// Joins nothing, so a hook can call it from either connection thread; the handles wait for the
// next JoinThreads.
void CHobrin::DisConnect() {
    m_bConnected.store(false);
    m_bReceiving.store(false);
    std::shared_ptr<hobrin::CClientSocket> socket;
    {
        std::lock_guard<std::mutex> lock(m_ThreadLock);
        socket = m_pSocket;
    }
    if (socket) socket->Close();
    // An idle SendLoop waits on this event, not on the socket.
    hobrin::SendEvent().Set();
    FreeQueue();
}

// Frees the malloc copies made by SendMsg. One already taken by GetSendHeadMsg belongs to
// SendLoop, which frees it itself.
void CHobrin::FreeQueue() {
    plat::CriticalSectionLock lock(m_SendLock);
    for (int i = m_SendQueue.Head(); i != m_SendQueue.InvalidIndex(); i = m_SendQueue.Next(i)) {
        std::free(m_SendQueue[i]);
    }
    m_SendQueue.RemoveAll();
}

// The flag comes first: it makes ClientConnect refuse and PingLoop end, and the event cuts short
// that loop's one-second pause. Threads are waited for before the tables and the stream they use
// are emptied.
void CHobrin::Release() {
    m_bReleased.store(true);
    m_ReleaseEvent.Set();
    DisConnect();
    JoinThreads();
    WaitForPingThreads();
    // A SendMsg that passed its connected test before DisConnect may have queued a packet since.
    FreeQueue();
    for (CIDTable& table : m_IDTables) table.DeleteArray();
    m_RecvStream.Clear();
    m_RecvStream.SeekGet(CUtlBuffer::SEEK_HEAD, 0);
    m_RecvStream.SeekPut(CUtlBuffer::SEEK_HEAD, 0);
}

void CHobrin::SetPackType(int32_t type) {
    plat::CriticalSectionLock lock(m_MapLock);
    const int i = m_PackTypes.Find(type);
    if (i != m_PackTypes.InvalidIndex()) {
        ++m_PackTypes[i];
    } else {
        m_PackTypes.Insert(type, 1);
    }
}

void CHobrin::OutPutPackType() {
    // Windows text mode, as the game has always written it: lines end in CR LF.
    FILE* file = plat::FOpen("PackType.txt", "w");
    if (file == nullptr) return;
    {
        plat::CriticalSectionLock lock(m_MapLock);
        // A type counted three times, say 5000, gives "type : 5000", two tabs and 3.
        for (int i = m_PackTypes.FirstInOrder(); i != m_PackTypes.InvalidIndex(); i = m_PackTypes.NextInOrder(i)) {
            std::fprintf(file, "type : %d\t\t%d\n", m_PackTypes.Key(i), m_PackTypes[i]);
        }
    }
    std::fclose(file);
}
