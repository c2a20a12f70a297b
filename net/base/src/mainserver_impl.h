// The server core's inner state: the connection context and the server object's members.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/mainserver.h"
#include "netbuffer.h"
#include "platform/sync.h"
#include "port/completion_port.h"

inline constexpr uint32_t kInvalidSocket = 0xFFFFFFFFu;
inline constexpr uint32_t kSocketTableSize = 65600;
inline constexpr int kMaxListenPorts = 20;

// Operation codes of completions: the four of the core, the posted break of a closed or reset connection, and the
// word that a posted accept got its connection (it then waits only for the first bytes).
enum : uint32_t { kOpAccept = 0, kOpRead = 1, kOpWrite = 2, kOpClose = 4, kOpBreak = 5, kOpBound = 6 };

// One connection (or listening socket). Made by InitNetBase, recycled through the free list, freed by Release.
struct TagLPWSAOVERLAPPEDEX : public IBaseObj {
    std::atomic<int> m_Live{0};
    std::atomic<uint32_t> m_Transferred{0};
    std::atomic<uint32_t> m_Socket{kInvalidSocket};
    uint32_t m_ListenSocket = kInvalidSocket;
    // A write of the connection is asked for or in flight (at most one): the sender that queues bytes while none is
    // asks for it; the write path lowers it, under the send buffer's lock, once the buffer is empty.
    std::atomic<bool> m_WriteBusy{false};
    // When bytes were first queued behind the write in flight (plat::TimeMs64), 0 when none wait. A write that keeps
    // them waiting for five minutes marks the connection dead (the tick thread looks once a second).
    std::atomic<uint64_t> m_WaitingSince{0};
    std::unique_ptr<uint8_t[]> m_pRecvArea;
    uint32_t m_RecvLen = 0;
    std::atomic<int32_t> m_ConnectTime{0};
    // Raised each time the context's connection is closed. A read carries the number it was asked for, so a read
    // of an earlier connection is never posted for, nor delivered to, the context's next one.
    std::atomic<uint32_t> m_Generation{0};
    char m_Address[25] = {};
    NetBuffer m_SendBuffer;
    bool m_IsListener = false;
    bool m_Counted = false;  // raised the connection counter (only those lower it again)
    bool m_OnFree = false, m_OnLive = false, m_OnPending = false;
    // Counted among its listener's outstanding accepts: from the posting until a connection is bound to it (or the
    // accept ends otherwise). Under the pending-accept list's lock.
    bool m_HoldsAccept = false;
    std::list<TagLPWSAOVERLAPPEDEX*>::iterator m_FreeIt, m_LiveIt, m_PendingIt;
};

// The record each overlapped request carries: its operation and, for an accept, the accepted socket. Here the
// completion itself carries the operation and the socket, so no record is allocated per request.
struct OVERLAPPED_OP {
    uint32_t m_Op;
    uint32_t m_AcceptSocket;
};

using Context = TagLPWSAOVERLAPPEDEX;

// The writes that sends made while this thread delivered reads: they start once the read lock is released, so the
// system calls (on loopback the peer's receive runs inside them) do not hold up the next reads.
struct DeferredWrites {
    struct Entry {
        CMainServer::Impl* m_pServer;
        Context* m_pContext;
        uint32_t m_Handle;
    };
    bool m_Active = false;
    std::vector<Entry> m_Entries;
    void Flush();
};
extern thread_local DeferredWrites t_DeferredWrites;

struct CMainServer::Impl {
    explicit Impl(CMainServer* owner);

    CMainServer* m_pOwner;
    plat::CriticalSection m_FreeLock, m_LiveLock, m_CloseLock;
    plat::CriticalSection m_ReadLock, m_AcceptListLock, m_AcceptLock, m_WriteLock, m_StreamLock, m_ContextLock;

    std::atomic<uint32_t> m_Counts{0};
    std::vector<Context*> m_Table;
    std::atomic<int> m_Running{1};
    int m_Workers = 0;
    unsigned m_ConnectMax = 10;
    std::unique_ptr<std::atomic<int>[]> m_Outstanding;
    std::atomic<int> m_AcceptMax{10};
    plat::CEvent m_AcceptEvent{true, false};
    plat::CEvent m_WakeEvent{false, false};
    plat::CEvent m_Stop{true, false};
    int m_BufferSize = 8192;
    int m_ContextCount = 20;
    int m_PendingLimit = 10;
    std::atomic<int> m_LastOutstanding{0};
    std::list<Context*> m_Live, m_Free, m_Pending;
    std::vector<std::unique_ptr<Context>> m_Contexts;

    struct Refusal {
        int64_t m_Until;   // monotonic seconds; 0: for the server's life
        uint64_t m_Order;  // when it was last refused, for dropping the oldest
    };
    std::map<std::string, Refusal> m_Refused;
    uint64_t m_RefusalOrder = 0;
    int m_RefuseSeconds = 600;
    size_t m_RefusedLimit = 4096;

    LISTEN_PARAM m_Listen[kMaxListenPorts];
    Context* m_ListenContext[kMaxListenPorts] = {};
    int m_ListenCount = 0;
    std::string m_ListenAddress;

    int m_ByteCounter = 0;
    int m_Seconds = 0;
    uint32_t m_BacklogCap = 1u << 20;
    uint64_t m_WriteTimeoutMs = 300000;
    // Sends that found their connection idle and are starting its write outside the table's lock (raised under it).
    // Release clears the table, then waits for them before the contexts go.
    std::atomic<int> m_StartingWrites{0};

    // Read completions waiting for the read lock's holder, and whether a worker waits for the lock on their behalf.
    std::mutex m_ReadQueueLock;
    std::vector<port::Completion> m_ReadQueue;
    std::atomic<bool> m_ReadWaiter{false};

    port::CCompletionPort m_Port;
    std::thread m_MainThread, m_TickThread;
    std::vector<std::thread> m_WorkerThreads;
    std::atomic<bool> m_WorkersStarted{false};
    bool m_Started = false;
    bool m_Released = false;
    bool m_FreeEmptyShown = false;  // an episode without a free context is under way
    std::string m_OverflowAnswer;

    // ---- threads ----
    void MainThread();
    void WorkThread();
    void TimeThread();
    void CheckStalledWrites();

    // ---- start and accept ----
    void InitionComplatePort();
    void SetComplatedPort(int index);
    bool AcceptThread(uint32_t listenSocket);
    void AcceptComplated(Context* listenCtx, uint32_t socket, uint32_t bytes);
    void AcceptNoComplated(Context* listenCtx, uint32_t socket);
    void AcceptBound(uint32_t socket);
    int CheckContextIp(const char* address, std::vector<uint32_t>* sameAddress);
    void CheckPendingList();

    // ---- contexts ----
    Context* GetFreeKey();
    bool InitIOCPKey(Context* ctx);
    void CloseIOCPKey(Context* ctx);
    void RemoveStaleClient(Context* ctx, int flag);
    bool MoveToFreeList(Context* ctx);  // true when the free list was empty
    void SetFreeContextList(Context* ctx);
    void SetContextList(Context* ctx);
    void RemoveContextList(Context* ctx);
    void SetAcceptContextList(Context* ctx);
    bool ReMoveAcceptList(Context* ctx);
    Context* GetAcceptList(uint32_t socket);
    Context* GetContext(uint32_t socket);
    void SetContext(uint32_t socket, Context* ctx);
    void ClearContext(uint32_t socket);
    void PostCloseSocketMsg(Context* ctx);
    void PostBreak(uint32_t socket);
    bool PostRequiry(Context* ctx, uint32_t generation);
    static bool IsCurrentRead(const port::Completion& c, const Context* ctx);
    int Reading(Context* ctx, uint32_t bytes);
    void DeliverRead(const port::Completion& c);
    int Writing(Context* ctx, uint32_t bytes, uint32_t handle, bool fromSender = false);
    void ReleaseAccept(Context* ctx);
};
