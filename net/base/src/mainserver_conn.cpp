// The server core's connections: contexts and their lists, receive, send, break and remove.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "crashreport.h"
#include "engine/spew.h"
#include "mainserver_impl.h"
#include "platform/clock.h"
#include "tolvane_texts.h"

// ---- Lists and the socket table ----

void CMainServer::Impl::SetFreeContextList(Context* ctx) {
    plat::CriticalSectionLock lock(m_FreeLock);
    if (ctx->m_OnFree) return;
    ctx->m_FreeIt = m_Free.insert(m_Free.end(), ctx);
    ctx->m_OnFree = true;
}

void CMainServer::Impl::SetContextList(Context* ctx) {
    plat::CriticalSectionLock lock(m_LiveLock);
    if (ctx->m_OnLive) return;
    ctx->m_LiveIt = m_Live.insert(m_Live.end(), ctx);
    ctx->m_OnLive = true;
}

void CMainServer::Impl::RemoveContextList(Context* ctx) {
    plat::CriticalSectionLock lock(m_LiveLock);
    if (!ctx->m_OnLive) return;
    m_Live.erase(ctx->m_LiveIt);
    ctx->m_OnLive = false;
}

bool CMainServer::Impl::MoveToFreeList(Context* ctx) {
    RemoveContextList(ctx);
    plat::CriticalSectionLock lock(m_FreeLock);
    const bool wasEmpty = m_Free.empty();
    SetFreeContextList(ctx);
    return wasEmpty;
}

void CMainServer::Impl::SetAcceptContextList(Context* ctx) {
    plat::CriticalSectionLock lock(m_AcceptListLock);
    if (ctx->m_OnPending) return;
    ctx->m_PendingIt = m_Pending.insert(m_Pending.end(), ctx);
    ctx->m_OnPending = true;
}

// Takes the context off the pending-accept list (its listener's counter lowered if it still holds an accept);
// false when it was not there.
bool CMainServer::Impl::ReMoveAcceptList(Context* ctx) {
    plat::CriticalSectionLock lock(m_AcceptListLock);
    if (!ctx->m_OnPending) return false;
    m_Pending.erase(ctx->m_PendingIt);
    ctx->m_OnPending = false;
    ReleaseAccept(ctx);
    return true;
}

Context* CMainServer::Impl::GetAcceptList(uint32_t socket) {
    plat::CriticalSectionLock lock(m_AcceptListLock);
    for (Context* ctx : m_Pending) {
        if (ctx->m_Socket.load() == socket) {
            m_Pending.erase(ctx->m_PendingIt);
            ctx->m_OnPending = false;
            return ctx;
        }
    }
    return nullptr;
}

Context* CMainServer::Impl::GetContext(uint32_t socket) {
    if (socket >= kSocketTableSize) return nullptr;
    plat::CriticalSectionLock lock(m_ContextLock);
    return m_Table[socket];
}

void CMainServer::Impl::SetContext(uint32_t socket, Context* ctx) {
    if (socket >= kSocketTableSize) return;
    plat::CriticalSectionLock lock(m_ContextLock);
    if (m_Table[socket] != nullptr && m_Table[socket] != ctx) SpewLog(tolvane_text::kDuplicateSocket);
    m_Table[socket] = ctx;
}

void CMainServer::Impl::ClearContext(uint32_t socket) {
    if (socket >= kSocketTableSize) return;
    plat::CriticalSectionLock lock(m_ContextLock);
    m_Table[socket] = nullptr;
}

// ---- Contexts ----

bool CMainServer::Impl::InitIOCPKey(Context* ctx) {
    const uint32_t socket = ctx->m_Socket.load();
    if (socket != kInvalidSocket && socket <= 0xFFFF && port::IsValidHandle(socket)) return true;
    const uint32_t fresh = port::NewSocketHandle();
    if (fresh == port::kInvalidHandle) {
        SpewLog("InitIOCPKey WSASocket Error: %d", EMFILE);
        return false;
    }
    ctx->m_Socket = fresh;
    return true;
}

Context* CMainServer::Impl::GetFreeKey() {
    plat::CriticalSectionLock lock(m_FreeLock);
    if (m_Free.empty()) return nullptr;  // the caller logs the episode once
    Context* ctx = m_Free.front();
    if (!InitIOCPKey(ctx)) return nullptr;
    m_Free.pop_front();
    ctx->m_OnFree = false;
    return ctx;
}

void CMainServer::Impl::CloseIOCPKey(Context* ctx) {
    ctx->m_Live = 0;
    const uint32_t socket = ctx->m_Socket.load();
    // Lingering is off already: it is the system's default, and nothing turns it on.
    ctx->m_SendBuffer.Reset();
    {
        plat::CriticalSectionLock lock(m_ContextLock);
        if (socket < kSocketTableSize && m_Table[socket] == ctx) m_Table[socket] = nullptr;
    }
    port::CloseSocket(socket);
    ++ctx->m_Generation;
    ctx->m_Socket = kInvalidSocket;
    ctx->m_ListenSocket = kInvalidSocket;
    memset(ctx->m_pRecvArea.get(), 0, ctx->m_RecvLen);
    memset(ctx->m_Address, 0, sizeof(ctx->m_Address));
    ctx->m_ConnectTime = 0;
}

void CMainServer::Impl::RemoveStaleClient(Context* ctx, int flag) {
    if (!ctx || !flag) return;
    plat::CriticalSectionLock closeLock(m_CloseLock);
    if (ctx->m_Socket.load() == kInvalidSocket) return;
    if (ctx->m_IsListener) {
        SpewLog("Error : RemoveStaleClient Listen Socket %d", static_cast<int>(ctx->m_Socket.load()));
        return;
    }
    // A context closed while its accept is posted gives its place back to its listener.
    ReMoveAcceptList(ctx);
    {
        // Under the read lock: once the connection's number has moved on, no read of it is delivered any more. The
        // close's system calls come after, so they do not hold up the reads of other connections.
        plat::CriticalSectionLock readLock(m_ReadLock);
        ctx->m_Live = 0;
        ++ctx->m_Generation;
    }
    CloseIOCPKey(ctx);
    const bool cameBack = MoveToFreeList(ctx);
    // Only a connection that was counted at its accept lowers the counter.
    if (ctx->m_Counted) {
        ctx->m_Counted = false;
        --m_Counts;
    }
    // The main thread waits for a context only when the free list ran empty.
    if (cameBack) m_WakeEvent.Set();
}

void CMainServer::Impl::PostCloseSocketMsg(Context* ctx) {
    port::Completion c;
    c.m_pKey = ctx;
    c.m_Op = kOpClose;
    c.m_Handle = ctx->m_Socket.load();
    // A worker keeps the close for its next wait; another thread posts it.
    if (!m_Port.PostOwn(c)) RemoveStaleClient(ctx, 1);  // the port is gone (Release): close here
}

void CMainServer::Impl::PostBreak(uint32_t socket) {
    port::Completion c;
    c.m_pKey = reinterpret_cast<void*>(this);  // any key: a break names only the socket
    c.m_Op = kOpBreak;
    c.m_Handle = socket;
    m_Port.PostOwn(c);
}

// ---- Receiving ----

// Posts the next read of the connection numbered generation; nothing when the context has closed it since. Under
// the read lock, which every close takes, so the context cannot change hands between the check and the post.
bool CMainServer::Impl::PostRequiry(Context* ctx, uint32_t generation) {
    plat::CriticalSectionLock lock(m_ReadLock);
    if (ctx->m_Generation.load() != generation) return false;
    return m_Port.PostRead(ctx->m_Socket.load(), ctx->m_pRecvArea.get(), ctx->m_RecvLen, kOpRead, ctx,
                           reinterpret_cast<void*>(static_cast<uintptr_t>(generation)));
}

int CMainServer::Impl::Reading(Context* ctx, uint32_t bytes) {
    const uint32_t socket = ctx->m_Socket.load();
    if (bytes == 0) {
        // The peer closed: reading stops, and the derived class hears of it.
        SpewLog("Reading OrvelBreak()...");
        PostBreak(socket);
        return 0;
    }
    m_pOwner->OrvelRecv(socket, reinterpret_cast<const char*>(ctx->m_pRecvArea.get()), bytes);
    m_pOwner->SetBytes(static_cast<int>(bytes));
    return 1;
}

// ---- Sending ----

thread_local DeferredWrites t_DeferredWrites;

void DeferredWrites::Flush() {
    m_Active = false;
    // A write's failure may lead to sends of its own; those start at once.
    std::vector<Entry> entries;
    entries.swap(m_Entries);
    for (const Entry& e : entries) e.m_pServer->Writing(e.m_pContext, 0, e.m_Handle, true);
    entries.clear();
    if (m_Entries.empty()) m_Entries.swap(entries);  // keeps the storage for the next batch
}

// The write time-out: bytes queued behind a write that has not completed for five minutes mark the connection dead,
// so the next send breaks it. Nothing else is posted: the write in flight stays the only one.
void CMainServer::Impl::CheckStalledWrites() {
    const uint64_t now = plat::TimeMs64();
    plat::CriticalSectionLock lock(m_LiveLock);
    for (Context* ctx : m_Live) {
        const uint64_t since = ctx->m_WaitingSince.load(std::memory_order_relaxed);
        if (since == 0 || now - since < m_WriteTimeoutMs || !ctx->m_Live.load()) continue;
        ctx->m_Live = 0;
        SpewLog(tolvane_text::kWriteNotCompleted, static_cast<int>(ctx->m_Socket.load()));
    }
}

// Takes the bytes the completed write carried and starts the next write. Called by a sender (fromSender), a failure
// posts the break instead of calling OrvelBreak there, so the derived class never hears of it inside its own send.
int CMainServer::Impl::Writing(Context* ctx, uint32_t bytes, uint32_t handle, bool fromSender) {
    if (handle != ctx->m_Socket.load()) return 0;  // a completion of the context's previous connection
    NetBuffer& buffer = ctx->m_SendBuffer;
    // A write that goes whole at once completes here and the next one starts at once: still one write in flight.
    for (;;) {
        buffer.Lock();
        buffer.Consume(bytes);
        const uint32_t length = buffer.LengthUnlocked();
        if (length == 0) {
            buffer.Reset();
            ctx->m_WaitingSince = 0;
            ctx->m_WriteBusy = false;  // the next sender asks for the next write
            buffer.Unlock();
            return 0;
        }
        ctx->m_WaitingSince = 0;  // whatever waited goes with this write
        void* block = malloc(length);
        if (!block) {
            buffer.Unlock();
            return 0;
        }
        buffer.Peek(block, length);
        buffer.Unlock();
        bool doneAtOnce = false;
        if (!m_Port.PostWrite(handle, block, length, kOpWrite, ctx, nullptr, &doneAtOnce)) {
            SpewLog("WsaSend error %d OrvelBreak socket %d", errno, static_cast<int>(handle));
            if (fromSender)
                PostBreak(handle);
            else
                m_pOwner->OrvelBreak(handle);
            return 0;
        }
        if (!doneAtOnce) return 0;
        bytes = length;
    }
}

unsigned long CMainServer::OrvelSend(uint32_t socket, const char* data, uint32_t length) {
    Impl& s = *m_pImpl;
    bool dead = true, tooMuch = false;
    Context* kicked = nullptr;
    {
        plat::CriticalSectionLock lock(s.m_ContextLock);
        Context* ctx = socket < kSocketTableSize ? s.m_Table[socket] : nullptr;
        if (ctx && ctx->m_Live.load() && !ctx->m_IsListener) {
            dead = false;
            NetBuffer& buffer = ctx->m_SendBuffer;
            buffer.Lock();
            // A peer that reads nothing must not grow the server's memory without end.
            if (uint64_t{buffer.LengthUnlocked()} + length > s.m_BacklogCap) {
                tooMuch = true;
            } else if (length > 0 && buffer.Append(data, length) == length) {
                // The first bytes behind an idle connection ask for a write; later ones go with the next write.
                if (!ctx->m_WriteBusy.load()) {
                    ctx->m_WriteBusy = true;
                    kicked = ctx;
                    ++s.m_StartingWrites;
                } else if (ctx->m_WaitingSince.load() == 0) {
                    ctx->m_WaitingSince = plat::TimeMs64();
                }
            }
            buffer.Unlock();
        }
    }
    // The sender that found no write in flight starts it here, as if a write of 0 bytes had completed: no thread
    // hand-off on the way out. The handle tells a connection closed meanwhile; Release waits for this write to have
    // started before it frees the contexts (a deferred one belongs to a worker, which Release joins).
    if (kicked) {
        if (t_DeferredWrites.m_Active)
            t_DeferredWrites.m_Entries.push_back({&s, kicked, socket});
        else
            s.Writing(kicked, 0, socket, true);
        --s.m_StartingWrites;
    }
    if (dead || tooMuch) {
        OrvelBreak(socket);
        const int type = (data && length >= 3) ? (static_cast<uint8_t>(data[1]) | static_cast<uint8_t>(data[2]) << 8)
                                               : 0;
        if (dead)
            SpewLog("Error : OrvelSend %d OrvelBreak() type = %d", static_cast<int>(socket), type);
        else
            SpewLog("Error : OrvelSend %d backlog above %u bytes, OrvelBreak() type = %d", static_cast<int>(socket),
                    s.m_BacklogCap, type);
        return 0;
    }
    SetBytes(static_cast<int>(length));
    return length;
}

// ---- Removing ----

unsigned long CMainServer::OrvelRemove(uint32_t socket) {
    Impl& s = *m_pImpl;
    if (socket == kInvalidSocket || !s.m_Running.load()) {
        SpewLog("CMainServer::OrvelRemove socket %d", static_cast<int>(socket));
        return 0;
    }
    Context* ctx = nullptr;
    {
        plat::CriticalSectionLock lock(s.m_ContextLock);
        if (socket < kSocketTableSize) {
            ctx = s.m_Table[socket];
            // A listener stays in the table; its close is refused when it comes.
            if (ctx && !ctx->m_IsListener) s.m_Table[socket] = nullptr;
        }
    }
    if (ctx)
        s.PostCloseSocketMsg(ctx);
    else
        SpewLog("CMainServer::OrvelRemove pKey = NULL");
    return 0;
}

const char* CMainServer::GetSocketIP(uint32_t socket) {
    Impl& s = *m_pImpl;
    plat::CriticalSectionLock lock(s.m_ContextLock);
    Context* ctx = socket < kSocketTableSize ? s.m_Table[socket] : nullptr;
    return ctx ? ctx->m_Address : "";
}
