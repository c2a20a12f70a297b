// CPingThread: the worker, one measurement run and its passes.
#include "client/pingthread.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "engine/spew.h"
#include "engine/strtools.h"
#include "icmp_echo.h"
#include "platform/clock.h"

namespace {

// The identifier and the sequence number of the echo requests: one number, process-wide, starting at 1 and raised
// by every request of every ping object, so both fields always carry the same value.
std::atomic<uint16_t> g_EchoNumber{1};

constexpr int kPassesPerRun = 1000;
constexpr uint32_t kReplyWaitMs = 1000;
constexpr uint32_t kPauseMs = 1000;

}  // namespace

CPingThread::CPingThread() {
    m_Thread = std::thread([this] { ThreadProc(this); });
}

CPingThread::~CPingThread() {
    m_StopEvent.Set();
    if (m_Thread.joinable()) m_Thread.join();
}

void CPingThread::StartPing(const char* host) {
    {
        std::lock_guard<std::mutex> lock(m_HostLock);
        m_Host = host ? host : "";
    }
    m_StartEvent.Set();
}

// Shows the next result: a text met before is shown again from where it was written, a new one is written first.
// Only the worker thread writes.
void CPingThread::Publish(const char* format, long value) {
    char text[256];
    std::snprintf(text, sizeof text, format, value);
    const auto kept = m_Results.emplace(text).first;
    m_Shown.store(kept->c_str(), std::memory_order_release);
}

const char16_t* CPingThread::wcsPingValue() {
    CharToWideChar(PingValue(), m_WideResult, static_cast<int>(sizeof m_WideResult / sizeof m_WideResult[0]));
    return m_WideResult;
}

uint32_t CPingThread::ThreadProc(void* object) {
    auto* self = static_cast<CPingThread*>(object);
    plat::CEvent* events[] = {&self->m_StopEvent, &self->m_StartEvent};
    for (;;) {
        const int which = plat::WaitForAny(events);
        if (which == 0) return 0;
        if (which == 1) self->Run();
    }
}

void CPingThread::Run() {
    std::string host;
    {
        std::lock_guard<std::mutex> lock(m_HostLock);
        host = m_Host;
    }
    // A datagram socket needs no privilege where the system allows it; a raw one needs CAP_NET_RAW.
    bool datagram = true;
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        datagram = false;
        fd = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP);
    }
    if (fd < 0) {
        SpewLog("ping: no ICMP socket may be opened (error %d): no round trip measured", errno);
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) {
        SpewLog("ping: cannot resolve host %s", host.c_str());
        ::close(fd);
        return;
    }
    sockaddr_in destination = *reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    destination.sin_port = 0;
    freeaddrinfo(found);

    for (int pass = 0; pass < kPassesPerRun && !m_StopEvent.IsSet(); ++pass) {
        if (!Pass(fd, datagram, &destination, sizeof destination)) break;
    }
    ::close(fd);
}

// One request and its reply. False ends the run (a failed wait, or a stop request during the pause).
bool CPingThread::Pass(int fd, bool datagram, const void* destination, unsigned destinationSize) {
    const uint16_t number = g_EchoNumber.fetch_add(1);
    uint8_t request[hobrin::kEchoRequestSize];
    hobrin::BuildEchoRequest(request, number, timeGetTime());
    if (::sendto(fd, request, sizeof request, 0, static_cast<const sockaddr*>(destination), destinationSize) < 0) {
        // Nothing went out, so there is neither a round trip nor a time-out to report.
        SpewLog("ping: sendto error %d", errno);
        return !m_StopEvent.Wait(kReplyWaitMs);
    }
    const uint64_t deadline = plat::TimeMs64() + kReplyWaitMs;
    for (;;) {
        const uint64_t now = plat::TimeMs64();
        if (now >= deadline) break;
        pollfd readable{fd, POLLIN, 0};
        const int n = ::poll(&readable, 1, static_cast<int>(deadline - now));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) break;
        uint8_t reply[hobrin::kEchoReplyRead];
        const ssize_t size = ::recv(fd, reply, sizeof reply, 0);
        uint32_t stamp = 0;
        if (size <= 0 || !hobrin::MatchEchoReply(reply, static_cast<size_t>(size), !datagram, number, &stamp)) {
            continue;  // our own request seen by a raw socket, another process's reply, a stray message
        }
        Publish("time=%ldms\n", static_cast<long>(static_cast<int32_t>(timeGetTime() - stamp)));
        return !m_StopEvent.Wait(kPauseMs);
    }
    Publish("ping time out", 0);
    return true;
}
