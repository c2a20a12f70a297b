// CPingThread: the round-trip time to a host by ICMP echo, measured on a worker thread of its own; the latest result
// is kept as a short text for the game.
//
// A run (StartPing) sends up to 1000 echo requests, one pass each: a request, a wait of at most 1 second for its
// reply, then 1000 ms of pause after a reply. Each pass overwrites the result: "time=Nms\n" after a reply, "ping time
// out" after a second without one. Only the echo reply to the pass's own request counts.
//
// The request goes out through an ICMP datagram socket where the system allows it (net.ipv4.ping_group_range covers
// the process's group), else through a raw socket where the process may open one (CAP_NET_RAW); when neither can be
// opened, or the host cannot be resolved, the run ends with one line in "hobrin.log" and the result keeps its value.
//
// Independent of the client connection. The result text is published by the worker and may be read by any thread
// without a lock: a published text is never rewritten.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "client/hobrin_api.h"
#include "platform/sync.h"

class HOBRIN_API CPingThread {
public:
    // Creates the stop and start events and starts the worker, which waits for StartPing.
    CPingThread();
    // Stops a running measurement between two passes and waits for the worker (within about 2 seconds).
    ~CPingThread();
    // Copies would share the worker and its events.
    CPingThread(const CPingThread&) = delete;
    CPingThread& operator=(const CPingThread&) = delete;

    // Starts a run towards host (a name or a dotted IPv4 address; copied). A StartPing during a run starts another
    // run once the current one ends.
    void StartPing(const char* host);
    // The latest result ("" before the first pass). Each distinct text is written once, kept in the object until its
    // end and never changed, so a reader on another thread never sees half a text, however long it holds the pointer.
    const char* PingValue() const { return m_Shown.load(std::memory_order_acquire); }
    // The result as UTF-16 in the object's wide copy, valid until the next call or the object's end.
    const char16_t* wcsPingValue();

    // The worker loop, with the object as argument; returns 0 when the object is destroyed.
    static uint32_t ThreadProc(void* object);

private:
    void Run();
    bool Pass(int fd, bool datagram, const void* destination, unsigned destinationSize);

    std::thread m_Thread;
    plat::CEvent m_StopEvent{true, false};
    plat::CEvent m_StartEvent{false, false};
    void Publish(const char* format, long value);

    // The texts published so far (a few hundred at most: the round trips of one second plus the time-out). The nodes
    // never move, so their characters stay put; only the worker inserts.
    std::set<std::string> m_Results;
    std::atomic<const char*> m_Shown{""};
    std::mutex m_HostLock;
    std::string m_Host;
    char16_t m_WideResult[256] = {};
};
