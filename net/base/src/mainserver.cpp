// The server core: its settings, start and stop, the main, worker and tick threads, listening and the accept policy.
#include <arpa/inet.h>
#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "crashreport.h"
#include "engine/allocstats.h"
#include "engine/logwriter.h"
#include "engine/spew.h"
#include "mainserver_impl.h"
#include "platform/clock.h"
#include "tolvane_texts.h"

DEFINE_CLASS_RECORD(CMainServer, IBaseObj);

namespace {

// The log writer belongs to the servers: started by the first ServerStar, stopped by the last Release.
std::mutex g_LogUsersLock;
int g_LogUsers = 0;

void AddLogUser() {
    std::lock_guard<std::mutex> lock(g_LogUsersLock);
    if (g_LogUsers++ == 0) StartLogWriter("pyrn.log");
}

void DropLogUser() {
    std::lock_guard<std::mutex> lock(g_LogUsersLock);
    if (--g_LogUsers == 0) StopLogWriter();
}

int ProcessorCount() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return CPU_COUNT(&set);
    return 1;
}

int64_t NowSeconds() {
    return static_cast<int64_t>(plat::TimeMs64() / 1000);
}

// Every connection is a descriptor: a server takes as many as the system lets it (the soft limit raised to the hard
// one, or to the kernel's ceiling when the hard limit is unlimited) and logs what it has.
void RaiseDescriptorLimit() {
    rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
    const rlim_t before = limit.rlim_cur;
    rlim_t target = limit.rlim_max;
    if (target == RLIM_INFINITY) {
        unsigned long long ceiling = 0;
        if (FILE* f = fopen("/proc/sys/fs/nr_open", "re")) {
            if (fscanf(f, "%llu", &ceiling) != 1) ceiling = 0;
            fclose(f);
        }
        if (ceiling != 0) target = static_cast<rlim_t>(ceiling);
    }
    if (target > before) {
        limit.rlim_cur = target;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) limit.rlim_cur = before;
    }
    if (limit.rlim_cur != before)
        SpewLog("Descriptor limit %llu (raised from %llu), hard limit %llu",
                static_cast<unsigned long long>(limit.rlim_cur), static_cast<unsigned long long>(before),
                static_cast<unsigned long long>(limit.rlim_max));
    else
        SpewLog("Descriptor limit %llu, hard limit %llu", static_cast<unsigned long long>(limit.rlim_cur),
                static_cast<unsigned long long>(limit.rlim_max));
}

}  // namespace

CMainServer::Impl::Impl(CMainServer* owner)
    : m_pOwner(owner), m_Table(kSocketTableSize, nullptr), m_Outstanding(new std::atomic<int>[kSocketTableSize]) {
    for (uint32_t i = 0; i < kSocketTableSize; ++i) m_Outstanding[i] = 0;
}

CMainServer::CMainServer() : m_pImpl(std::make_unique<Impl>(this)) {}

CMainServer::~CMainServer() {
    Release();
}

// ---- Settings and counters ----

void CMainServer::SetServerPort(uint16_t port) {
    Impl& s = *m_pImpl;
    if (s.m_ListenCount >= kMaxListenPorts) {
        SpewLog("SetServerPort %u refused: a server listens on at most %d ports", port, kMaxListenPorts);
        return;
    }
    s.m_Listen[s.m_ListenCount++] = LISTEN_PARAM{port, 0};
}

void CMainServer::SetBufferSize(int bytes) {
    m_pImpl->m_BufferSize = bytes > 64 ? bytes : 65;
}
void CMainServer::SetWsaOverLappedNum(int contexts) {
    m_pImpl->m_ContextCount = contexts;
}
int CMainServer::GetWsaOverLappedNum() const {
    return m_pImpl->m_ContextCount;
}
void CMainServer::SetConnectMax(unsigned value) {
    m_pImpl->m_ConnectMax = value;
}
unsigned CMainServer::GetConnectMax() const {
    return m_pImpl->m_ConnectMax;
}
void CMainServer::SetRefusedAddressSeconds(int seconds) {
    m_pImpl->m_RefuseSeconds = seconds < 0 ? 0 : seconds;
}
void CMainServer::SetRefusedAddressLimit(int addresses) {
    m_pImpl->m_RefusedLimit = addresses > 1 ? static_cast<size_t>(addresses) : 1;
}
void CMainServer::SetSendBacklogLimit(uint32_t bytes) {
    m_pImpl->m_BacklogCap = bytes;
}
void CMainServer::SetListenAddress(const char* address) {
    m_pImpl->m_ListenAddress = address ? address : "";
}
void CMainServer::SetOverflowAnswer(const char* data, uint32_t length) {
    m_pImpl->m_OverflowAnswer.assign(data ? data : "", data ? length : 0);
}

uint32_t CMainServer::GetCounts() const {
    return m_pImpl->m_Counts.load();
}
int CMainServer::GetAcceptThread() const {
    return m_pImpl->m_LastOutstanding.load();
}
int CMainServer::GetFreeListCount() {
    plat::CriticalSectionLock lock(m_pImpl->m_FreeLock);
    return static_cast<int>(m_pImpl->m_Free.size());
}
int CMainServer::GetContextListCount() {
    plat::CriticalSectionLock lock(m_pImpl->m_LiveLock);
    return static_cast<int>(m_pImpl->m_Live.size());
}
int CMainServer::GetAcceptListCount() {
    plat::CriticalSectionLock lock(m_pImpl->m_AcceptListLock);
    return static_cast<int>(m_pImpl->m_Pending.size());
}
int CMainServer::Bytes() {
    plat::CriticalSectionLock lock(m_pImpl->m_StreamLock);
    return m_pImpl->m_ByteCounter;
}
int CMainServer::BytesTimes() {
    plat::CriticalSectionLock lock(m_pImpl->m_StreamLock);
    if (m_pImpl->m_ByteCounter == 0 || m_pImpl->m_Seconds == 0) return 0;
    return m_pImpl->m_ByteCounter / m_pImpl->m_Seconds;
}
void CMainServer::SetBytes(int n) {
    plat::CriticalSectionLock lock(m_pImpl->m_StreamLock);
    m_pImpl->m_ByteCounter += n;
    if (m_pImpl->m_ByteCounter >= 1000000) {
        m_pImpl->m_ByteCounter = 0;
        m_pImpl->m_Seconds = 0;
    }
}
void CMainServer::ReportMemory() {
    ReportPoolMode();
}
uint16_t CMainServer::GetListenPort(int index) const {
    const uint32_t socket = GetListenSocket(index);
    return socket == 0 ? 0 : port::LocalPort(socket);
}
// The main thread publishes a listening socket once it is made; callers on other threads poll for it.
uint32_t CMainServer::GetListenSocket(int index) const {
    if (index < 0 || index >= m_pImpl->m_ListenCount) return 0;
    return std::atomic_ref<uint32_t>(m_pImpl->m_Listen[index].m_Socket).load(std::memory_order_acquire);
}
int CMainServer::GetWorkerCount() const {
    return m_pImpl->m_Workers;
}
int CMainServer::IsRunning() const {
    return m_pImpl->m_Running.load();
}

void CMainServer::Lock() { m_pImpl->m_ReadLock.lock(); }
void CMainServer::UnLock() { m_pImpl->m_ReadLock.unlock(); }
void CMainServer::AcceptLock() { m_pImpl->m_AcceptLock.lock(); }
void CMainServer::AcceptUnlock() { m_pImpl->m_AcceptLock.unlock(); }
void CMainServer::WriteLock() { m_pImpl->m_WriteLock.lock(); }
void CMainServer::WriteUnlock() { m_pImpl->m_WriteLock.unlock(); }
void CMainServer::StreamLock() { m_pImpl->m_StreamLock.lock(); }
void CMainServer::StreamUnlock() { m_pImpl->m_StreamLock.unlock(); }
void CMainServer::ContextLock() { m_pImpl->m_ContextLock.lock(); }
void CMainServer::ContextUnLock() { m_pImpl->m_ContextLock.unlock(); }
void CMainServer::AcceptListLock() { m_pImpl->m_AcceptListLock.lock(); }
void CMainServer::AcceptListUnlock() { m_pImpl->m_AcceptListLock.unlock(); }

// ---- The virtual operations' base forms ----

unsigned long CMainServer::InitNetBase() {
    Impl& s = *m_pImpl;
    for (int i = 0; i < s.m_ContextCount; ++i) {
        auto ctx = std::make_unique<Context>();
        ctx->m_RecvLen = static_cast<uint32_t>(s.m_BufferSize);
        ctx->m_pRecvArea.reset(new uint8_t[s.m_BufferSize]());
        s.SetFreeContextList(ctx.get());
        s.m_Contexts.push_back(std::move(ctx));
    }
    return 1;
}

unsigned long CMainServer::OrvelAccetp(uint32_t) {
    return 0;
}

unsigned long CMainServer::OrvelRecv(uint32_t, const char*, uint32_t length) {
    return length;
}

unsigned long CMainServer::OrvelBreak(uint32_t) {
    return 0;
}

// ---- Start and stop ----

int CMainServer::ServerStar() {
    Impl& s = *m_pImpl;
    if (s.m_Started) return 1;
    AddLogUser();
    RaiseDescriptorLimit();
    s.m_Workers = 2 * ProcessorCount() + 2;
    s.m_AcceptEvent.Reset();
    s.m_WakeEvent.Reset();
    s.m_Started = true;
    try {
        s.m_MainThread = std::thread(&Impl::MainThread, &s);
        s.m_TickThread = std::thread(&Impl::TimeThread, &s);
    } catch (const std::system_error&) {
        fputs("Err: Failed to Create thread!\n", stdout);
        return 0;
    }
    return 1;
}

void CMainServer::ServerStop() {
    m_pImpl->m_Running = 0;
    m_pImpl->m_Stop.Set();
    m_pImpl->m_Port.Close();
}

void CMainServer::Release() {
    Impl& s = *m_pImpl;
    if (s.m_Released) return;
    s.m_Released = true;
    s.m_Running = 0;
    s.m_AcceptEvent.Set();
    s.m_WakeEvent.Set();
    s.m_Stop.Set();
    // Joining the main and tick threads stands in for the fixed pause before the port is closed.
    if (s.m_MainThread.joinable()) s.m_MainThread.join();
    if (s.m_TickThread.joinable()) s.m_TickThread.join();
    s.m_Port.Close();
    for (std::thread& t : s.m_WorkerThreads) t.join();
    s.m_WorkerThreads.clear();

    for (int i = 0; i < s.m_ListenCount; ++i) {
        if (s.m_Listen[i].m_Socket != 0) port::CloseSocket(s.m_Listen[i].m_Socket);
        if (Context* ctx = s.m_ListenContext[i]) {
            ctx->m_Live = 0;
            ctx->m_Socket = kInvalidSocket;
        }
        std::atomic_ref<uint32_t>(s.m_Listen[i].m_Socket).store(0, std::memory_order_release);
    }
    std::vector<Context*> live;
    {
        plat::CriticalSectionLock lock(s.m_LiveLock);
        live.assign(s.m_Live.begin(), s.m_Live.end());
    }
    for (Context* ctx : live) {
        s.CloseIOCPKey(ctx);
        s.MoveToFreeList(ctx);
    }
    {
        plat::CriticalSectionLock lock(s.m_AcceptListLock);
        for (Context* ctx : s.m_Pending) {
            ctx->m_OnPending = false;
            s.CloseIOCPKey(ctx);
            s.SetFreeContextList(ctx);
        }
        s.m_Pending.clear();
    }
    {
        plat::CriticalSectionLock lock(s.m_ContextLock);
        for (Context*& entry : s.m_Table) entry = nullptr;
    }
    // No send finds a context now; one of the host's threads may still be starting the write of one it found.
    while (s.m_StartingWrites.load() != 0) std::this_thread::yield();
    {
        plat::CriticalSectionLock lock(s.m_FreeLock);
        s.m_Free.clear();
        s.m_Contexts.clear();
    }
    s.m_Refused.clear();
    if (s.m_Started) DropLogUser();
}

// ---- Threads ----

void CMainServer::Impl::TimeThread() {
    netcrash::CCrashGuard guard("TagLPWSAOVERLAPPEDEX::TimeThread");
    while (m_Running.load()) {
        {
            plat::CriticalSectionLock lock(m_StreamLock);
            ++m_Seconds;
        }
        CheckStalledWrites();
        m_Stop.Wait(1000);
    }
}

void CMainServer::Impl::MainThread() {
    netcrash::CCrashGuard guard("CMainServer::MainThread");
    if (!m_Port.Create()) {
        fputs("CompletionPort Create Failed\n", stdout);
        return;
    }
    SpewLog("g_hCompletinoport = %d", m_Port.Id());
    for (int i = 0; i < m_Workers; ++i) {
        try {
            m_WorkerThreads.emplace_back(&Impl::WorkThread, this);
        } catch (const std::system_error&) {
            fputs("Err: Failed to Create thread!\n", stdout);
            break;
        }
    }
    InitionComplatePort();

    plat::CEvent* events[] = {&m_AcceptEvent, &m_WakeEvent};
    while (m_Running.load()) {
        // Reset before posting, so an accept that completes meanwhile is not missed.
        m_AcceptEvent.Reset();
        for (int i = 0; i < m_ListenCount; ++i) {
            const uint32_t listenSocket = m_Listen[i].m_Socket;
            if (listenSocket == 0 || listenSocket >= kSocketTableSize) continue;
            while (m_Outstanding[listenSocket].load() < m_AcceptMax.load() && m_Running.load())
                if (!AcceptThread(listenSocket)) break;
        }
        // Woken by an accept, by Release, or once a second for the sweep of silent sockets.
        plat::WaitForAny(events, 1000);
        if (m_Running.load()) CheckPendingList();
    }
}

void CMainServer::Impl::WorkThread() {
    netcrash::CCrashGuard guard("CMainServer::WorkThread");
    while (m_Running.load()) {
        port::Completion c;
        if (!m_Port.Wait(c)) {
            if (m_Port.IsClosed()) break;
            continue;
        }
        if (c.m_Op == kOpBreak) {
            m_pOwner->OrvelBreak(c.m_Handle);
            continue;
        }
        if (c.m_Op == kOpBound) {
            AcceptBound(c.m_Handle);
            continue;
        }
        Context* key = static_cast<Context*>(c.m_pKey);
        if (!key) continue;
        if (!c.m_Ok) {
            if (c.m_Op == kOpAccept && key->m_IsListener) {
                if (m_Running.load()) {
                    SpewLog("Listen Socket GetQueue %d socket %d client socket %d\n", c.m_Error,
                            static_cast<int>(key->m_Socket.load()), static_cast<int>(c.m_Handle));
                    AcceptNoComplated(key, c.m_Handle);
                }
            } else if (c.m_Op == kOpRead && IsCurrentRead(c, key)) {
                PostBreak(c.m_Handle);  // a reset is reported like a close
            } else if (c.m_Op == kOpWrite && c.m_Handle == key->m_Socket.load()) {
                SpewLog("WsaSend error %d OrvelBreak socket %d", c.m_Error, static_cast<int>(c.m_Handle));
                m_pOwner->OrvelBreak(c.m_Handle);
            }
            continue;
        }
        key->m_Transferred = c.m_Bytes;
        switch (c.m_Op) {
            case kOpAccept: {
                // The writes that the first bytes' handling asks for start once the locks are gone, as after reads.
                DeferredWrites& deferred = t_DeferredWrites;
                deferred.m_Active = true;
                {
                    plat::CriticalSectionLock lock(m_AcceptLock);
                    AcceptComplated(key, c.m_Handle, c.m_Bytes);
                }
                deferred.Flush();
                break;
            }
            case kOpRead:
                DeliverRead(c);
                break;
            case kOpWrite: {
                plat::CriticalSectionLock lock(m_WriteLock);
                Writing(key, c.m_Bytes, c.m_Handle);
                break;
            }
            case kOpClose:
                if (c.m_Handle == key->m_Socket.load()) RemoveStaleClient(key, 1);
                break;
            default:
                break;
        }
    }
}

namespace {
thread_local std::vector<port::Completion> t_NextReads;
thread_local std::vector<port::Completion> t_ReadBatch;
}  // namespace

// Reads of the server object are delivered one at a time, under the read lock. A worker that finds the lock taken
// does not sleep on it: it leaves the read on the queue for the holder and goes back to the port. One worker at most
// waits for the lock on the queue's behalf (when the holder is not delivering, as a close), so no read is left behind.
void CMainServer::Impl::DeliverRead(const port::Completion& c) {
    {
        port::LockBriefly(m_ReadQueueLock);
        std::lock_guard<std::mutex> lock(m_ReadQueueLock, std::adopt_lock);
        m_ReadQueue.push_back(c);
    }
    if (!m_ReadLock.try_lock()) {
        if (m_ReadWaiter.exchange(true)) return;  // that worker delivers this read too
        port::LockBriefly(m_ReadLock);
        m_ReadWaiter = false;
    }
    // One batch: whatever is queued behind it has a worker waiting for the lock, which takes it while this one
    // writes what the batch's reads sent.
    // The queue takes this thread's emptied batch storage in exchange, so no read allocates.
    std::vector<port::Completion>& batch = t_ReadBatch;
    batch.clear();
    {
        port::LockBriefly(m_ReadQueueLock);
        std::lock_guard<std::mutex> lock(m_ReadQueueLock, std::adopt_lock);
        batch.swap(m_ReadQueue);
    }
    DeferredWrites& deferred = t_DeferredWrites;
    const bool outer = !deferred.m_Active;
    deferred.m_Active = true;
    // The next reads are asked for once the lock is gone too (one may read at once): a read of a connection closed
    // meanwhile is refused by the port, as its handle is no longer that connection's.
    std::vector<port::Completion>& next = t_NextReads;
    const size_t firstNext = next.size();
    for (const port::Completion& read : batch) {
        Context* key = static_cast<Context*>(read.m_pKey);
        // A completion of a connection that was closed meanwhile is dropped.
        if (IsCurrentRead(read, key) && Reading(key, read.m_Bytes)) next.push_back(read);
    }
    m_ReadLock.unlock();
    if (outer) deferred.Flush();
    for (size_t i = firstNext; i < next.size(); ++i) {
        const port::Completion& read = next[i];
        Context* key = static_cast<Context*>(read.m_pKey);
        m_Port.PostRead(read.m_Handle, key->m_pRecvArea.get(), key->m_RecvLen, kOpRead, key, read.m_pOp,
                        read.m_SlotGen);
    }
    next.resize(firstNext);
}

// A read completion of the context's present connection (not of one it closed since).
bool CMainServer::Impl::IsCurrentRead(const port::Completion& c, const Context* ctx) {
    return c.m_Handle == ctx->m_Socket.load() &&
           static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c.m_pOp)) == ctx->m_Generation.load();
}

// ---- Listening ----

void CMainServer::Impl::InitionComplatePort() {
    for (int i = 0; i < m_ListenCount; ++i)
        if (m_Listen[i].m_Port != 0) SetComplatedPort(i);
}

void CMainServer::Impl::SetComplatedPort(int index) {
    LISTEN_PARAM& entry = m_Listen[index];
    const char* stage = "";
    const uint32_t socket = port::Listen(m_ListenAddress, entry.m_Port, 50, &stage);
    if (socket == port::kInvalidHandle) {
        if (stage[0] == 'l') {
            fputs("Socket Listen Failed\n", stdout);
        } else {
            const bool inUse = errno == EADDRINUSE;
            fputs("Socket Bind Failed\n", stdout);
            if (inUse) fputs("The port number may already be in use.\n", stdout);
        }
        fflush(stdout);
        return;
    }
    std::atomic_ref<uint32_t>(entry.m_Socket).store(socket, std::memory_order_release);
    Context* ctx = nullptr;
    {
        plat::CriticalSectionLock lock(m_FreeLock);
        if (!m_Free.empty()) {
            ctx = m_Free.front();
            m_Free.pop_front();
            ctx->m_OnFree = false;
        }
    }
    if (!ctx) {
        SpewLog("SetComplatedPort Error");
        return;
    }
    ctx->m_Live = 1;
    ctx->m_IsListener = true;
    ctx->m_Socket = socket;
    m_ListenContext[index] = ctx;
    SetContext(socket, ctx);
    if (!m_Port.Associate(socket)) {
        SpewLog("Error : failed to create complete port %d", errno);
        return;
    }
    printf("Process : Listen Sock %d \n", static_cast<int>(socket));
    fflush(stdout);
    SpewLog("Process : Listen Sock %d \n", static_cast<int>(socket));
}

// ---- Accepting ----

bool CMainServer::Impl::AcceptThread(uint32_t listenSocket) {
    Context* ctx = GetFreeKey();
    if (!ctx) {
        // No context is free: until one comes back (the next wake-up), every connection that finds no accept posted
        // gets the overflow answer and is closed. Printed and logged once per episode.
        if (!m_FreeEmptyShown) {
            fputs(tolvane_text::kNoContextForAccept, stdout);
            fflush(stdout);
            SpewLog("m_FreeContextList.Count() < 0: every context is in use, new connections are answered and closed");
        }
        m_FreeEmptyShown = true;
        m_Port.SetRefusing(listenSocket, true, m_OverflowAnswer);
        return false;
    }
    m_FreeEmptyShown = false;
    m_Port.SetRefusing(listenSocket, false, m_OverflowAnswer);
    const uint32_t socket = ctx->m_Socket.load();
    Context* listenCtx = GetContext(listenSocket);
    if (!m_Port.Associate(socket)) {
        SpewLog("Err:failed to create complete port %d socket %d listen socket %d", errno, static_cast<int>(socket),
                static_cast<int>(listenSocket));
        RemoveStaleClient(ctx, 1);
        return true;
    }
    ctx->m_ListenSocket = listenSocket;
    SetContext(socket, ctx);
    {
        plat::CriticalSectionLock lock(m_AcceptListLock);
        SetAcceptContextList(ctx);
        ctx->m_HoldsAccept = true;
        m_LastOutstanding = ++m_Outstanding[listenSocket];
    }
    bool boundAtOnce = false;
    if (!listenCtx || !m_Port.PostAccept(listenSocket, socket, ctx->m_pRecvArea.get(), m_BufferSize - 64, kOpAccept,
                                         listenCtx, nullptr, kOpBound, &boundAtOnce)) {
        SpewLog("lpfn_accept error %d", errno);
        ClearContext(socket);
        ReMoveAcceptList(ctx);
        RemoveStaleClient(ctx, 1);
    } else if (boundAtOnce) {
        // A client waiting in the backlog took it at once: the next accept is posted straight away.
        ReleaseAccept(ctx);
    }
    return true;
}

void CMainServer::Impl::AcceptComplated(Context* listenCtx, uint32_t socket, uint32_t bytes) {
    (void)listenCtx;
    m_AcceptEvent.Set();
    Context* ctx = GetContext(socket);
    if (!ctx) {
        SpewLog("Error:AcceptComplated() GetContext error ");
        return;
    }
    const uint32_t generation = ctx->m_Generation.load();
    uint32_t address = 0;
    uint16_t peerPort = 0;
    port::PeerAddress(socket, &address, &peerPort);
    const unsigned a = address >> 24, b = (address >> 16) & 0xFF, c = (address >> 8) & 0xFF, d = address & 0xFF;
    printf("%d Accept:%u.%u.%u.%u : %d \n", static_cast<int>(socket), a, b, c, d, peerPort);
    snprintf(ctx->m_Address, sizeof(ctx->m_Address), "%u.%u.%u.%u", a, b, c, d);

    std::vector<uint32_t> sameAddress;
    if (!CheckContextIp(ctx->m_Address, &sameAddress)) {
        ClearContext(socket);
        ReMoveAcceptList(ctx);
        PostCloseSocketMsg(ctx);
        for (uint32_t other : sameAddress) m_pOwner->OrvelBreak(other);
        return;
    }
    if (!ReMoveAcceptList(ctx)) {
        SpewLog(tolvane_text::kPendingTimedOut, static_cast<int>(socket));
        return;
    }
    SetContextList(ctx);
    ctx->m_Live = 1;
    ctx->m_WriteBusy = false;
    ctx->m_WaitingSince = 0;
    ctx->m_SendBuffer.Reset();
    m_LastOutstanding = m_Outstanding[ctx->m_ListenSocket < kSocketTableSize ? ctx->m_ListenSocket : 0].load();
    ++m_Counts;
    ctx->m_Counted = true;
    m_pOwner->OrvelAccetp(socket);
    int more;
    {
        plat::CriticalSectionLock lock(m_ReadLock);
        more = Reading(ctx, bytes);
    }
    ctx->m_ConnectTime = static_cast<int32_t>(time(nullptr));
    if (more) PostRequiry(ctx, generation);
}

void CMainServer::Impl::AcceptNoComplated(Context* listenCtx, uint32_t socket) {
    (void)listenCtx;
    Context* ctx = GetAcceptList(socket);
    if (ctx) {
        ClearContext(socket);
        ReleaseAccept(ctx);
        RemoveStaleClient(ctx, 1);
    } else {
        SpewLog(tolvane_text::kAcceptNotFound);
    }
    m_AcceptEvent.Set();
}

int CMainServer::Impl::CheckContextIp(const char* address, std::vector<uint32_t>* sameAddress) {
    const int64_t now = NowSeconds();
    {
        plat::CriticalSectionLock lock(m_AcceptLock);
        auto it = m_Refused.find(address);
        if (it != m_Refused.end()) {
            if (it->second.m_Until == 0 || now < it->second.m_Until) {
                it->second.m_Order = ++m_RefusalOrder;
                return 0;
            }
            SpewLog("%s refusal expired", address);
            m_Refused.erase(it);
        }
    }
    int recent = 0;
    const int32_t since = static_cast<int32_t>(time(nullptr)) - 5;
    {
        plat::CriticalSectionLock lock(m_LiveLock);
        for (Context* ctx : m_Live) {
            if (strcmp(ctx->m_Address, address) != 0) continue;
            if (sameAddress) sameAddress->push_back(ctx->m_Socket.load());
            if (ctx->m_ConnectTime.load() > since) ++recent;
        }
    }
    if (recent < 21) return 1;
    {
        plat::CriticalSectionLock lock(m_AcceptLock);
        // At most m_RefusedLimit refused addresses (4096): the one refused longest ago makes room.
        if (m_Refused.size() >= m_RefusedLimit) {
            auto oldest = m_Refused.begin();
            for (auto it = m_Refused.begin(); it != m_Refused.end(); ++it)
                if (it->second.m_Order < oldest->second.m_Order) oldest = it;
            m_Refused.erase(oldest);
        }
        m_Refused[address] = Refusal{m_RefuseSeconds > 0 ? now + m_RefuseSeconds : 0, ++m_RefusalOrder};
    }
    printf(tolvane_text::kAddressTooFrequent, address);
    printf("\n");
    fflush(stdout);
    SpewLog(tolvane_text::kAddressTooFrequent, address);
    return 0;
}

void CMainServer::Impl::CheckPendingList() {
    plat::CriticalSectionLock lock(m_AcceptListLock);
    for (auto it = m_Pending.begin(); it != m_Pending.end();) {
        Context* ctx = *it;
        if (!ctx) {
            SpewLog(" CheckPendingList m_AcceptPendingList[nTempIndex] = NULL ");
            break;
        }
        const uint32_t socket = ctx->m_Socket.load();
        const uint32_t seconds = port::ConnectSeconds(socket);
        if (seconds == port::kNotConnected || seconds <= static_cast<uint32_t>(m_PendingLimit)) {
            ++it;
            continue;
        }
        ++it;
        if (socket > 0 && socket < kSocketTableSize) {
            // Off the list and counted down before the close is posted: the close resets the context.
            ClearContext(socket);
            m_Pending.erase(ctx->m_PendingIt);
            ctx->m_OnPending = false;
            ReleaseAccept(ctx);
            PostCloseSocketMsg(ctx);
        } else {
            SpewLog("Error CheckPendingList pKey->Socket = %d", static_cast<int>(socket));
        }
        SpewLog("CheckPendingList Connect time socket %d time %d \n", static_cast<int>(socket),
                static_cast<int>(seconds));
        m_AcceptEvent.Set();
    }
}

// The context's accept no longer counts among its listener's outstanding ones (once only).
void CMainServer::Impl::ReleaseAccept(Context* ctx) {
    plat::CriticalSectionLock lock(m_AcceptListLock);
    if (!ctx->m_HoldsAccept) return;
    ctx->m_HoldsAccept = false;
    const uint32_t listenSocket = ctx->m_ListenSocket;
    if (listenSocket > 0 && listenSocket < kSocketTableSize) --m_Outstanding[listenSocket];
}

// A posted accept got its connection: it stays pending until the first bytes (or the pending limit) but holds its
// listener's accept no longer, so the main thread posts the next one and new clients are taken meanwhile.
void CMainServer::Impl::AcceptBound(uint32_t socket) {
    {
        plat::CriticalSectionLock lock(m_AcceptListLock);
        Context* ctx = GetContext(socket);
        if (!ctx || !ctx->m_OnPending || ctx->m_Socket.load() != socket) return;
        ReleaseAccept(ctx);
    }
    m_AcceptEvent.Set();
}
