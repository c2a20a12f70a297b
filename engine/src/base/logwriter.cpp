// The log writer: producers queue time-stamped lines; one background thread appends them to the deliverable's log file.
//
// Lock order: the file lock may be held while the queue lock is taken (the writer drains under the file lock so that a
// switch to another file never sends an older line to the new file); the queue lock is never held while taking the
// file lock.
#include "engine/logwriter.h"

#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <thread>

#include "log_queue.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "platform/module.h"
#include "platform/sync.h"
#include "spew_text.h"

namespace {

struct LogWriterState {
    std::string m_Path;  // Windows form; empty until the first start. Guarded by the file lock.
    std::atomic<bool> m_Running{false};
    // Auto-reset, private to this writer. Held by pointer so that a forked child can leave it undestroyed: the
    // parent's thread may have been waiting on it, and destroying an event with a waiter blocks for good.
    plat::CEvent* m_pWake = new plat::CEvent(false, false);
    std::thread* m_pThread = nullptr;
    pid_t m_ThreadPid = 0;  // the process that started the thread
    // In a forked child: the parent's thread object, kept (never joined or destroyed) since its thread is not here.
    std::thread* m_pParentThread = nullptr;
    // In a forked child: the parent's wake event, kept (never used or destroyed): the parent's thread may have been
    // waiting on it, and a child that signals a copied condition variable with a waiter that is not there can block
    // for good.
    plat::CEvent* m_pParentWake = nullptr;
    LogMessageQueue m_Queue;
    plat::CriticalSection m_QueueLock;
    plat::CriticalSection m_FileLock;
    std::mutex m_ControlLock;  // serialises start and stop

    ~LogWriterState();
};

void StopLocked(LogWriterState& state);

bool g_StateGone = false;  // set once the state is destroyed at exit

void RegisterForkHandlers();

LogWriterState& State() {
    static LogWriterState s_State;
    static const bool s_ForkHandlers = (RegisterForkHandlers(), true);
    (void)s_ForkHandlers;
    return s_State;
}

// A fork from any thread while the writer thread holds a lock would hand the child a lock that nobody there can
// release, and a child that logs would hang. The locks are taken around the fork (in the lock order), released in
// the parent and made anew in the child, whose copies still record the parent's thread as their owner. The child
// also gets a wake event of its own.
void PrepareFork() {
    if (g_StateGone) return;
    LogWriterState& state = State();
    state.m_FileLock.lock();
    state.m_QueueLock.lock();
}

void ParentAfterFork() {
    if (g_StateGone) return;
    LogWriterState& state = State();
    state.m_QueueLock.unlock();
    state.m_FileLock.unlock();
}

void ChildAfterFork() {
    if (g_StateGone) return;
    LogWriterState& state = State();
    new (&state.m_QueueLock) plat::CriticalSection;
    new (&state.m_FileLock) plat::CriticalSection;
    if (state.m_pThread && !state.m_pParentWake) {
        state.m_pParentWake = state.m_pWake;
        state.m_pWake = new plat::CEvent(false, false);
    }
}

void RegisterForkHandlers() {
    pthread_atfork(PrepareFork, ParentAfterFork, ChildAfterFork);
}

LogWriterState::~LogWriterState() {
    std::lock_guard<std::mutex> control(m_ControlLock);
    StopLocked(*this);
    if (!m_pParentThread) delete m_pWake;
    g_StateGone = true;
}

// The lines of one drain, written to the current file with as few writes as possible (the bytes on disk are the same
// as line-by-line appends). Used under the file lock.
class LogFileBatch {
public:
    explicit LogFileBatch(LogWriterState& state) : m_State(state) { m_Buffer.reserve(kFlushSize + 1024); }
    LogFileBatch(const LogFileBatch&) = delete;
    LogFileBatch& operator=(const LogFileBatch&) = delete;
    ~LogFileBatch() {
        Flush();
        if (m_pFile) std::fclose(m_pFile);
    }

    void Add(const char* line) {
        if (line[0] == '\0' || m_State.m_Path.empty() || m_bOpenFailed) return;
        m_Buffer += line;
        m_Buffer += '\n';
        if (m_Buffer.size() >= kFlushSize) Flush();
    }

private:
    static constexpr size_t kFlushSize = 64 * 1024;

    void Flush() {
        if (m_Buffer.empty()) return;
        if (!m_pFile && !m_bOpenFailed) {
            // Text mode: each line break goes to disk as CR LF.
            m_pFile = plat::FOpen(m_State.m_Path, "at+");
            m_bOpenFailed = !m_pFile;  // the lines are skipped silently
        }
        if (m_pFile) std::fwrite(m_Buffer.data(), 1, m_Buffer.size(), m_pFile);
        m_Buffer.clear();
    }

    LogWriterState& m_State;
    FILE* m_pFile = nullptr;
    bool m_bOpenFailed = false;
    std::string m_Buffer;
};

// Takes the oldest queued line off the queue; the caller deletes it. nullptr when the queue is empty.
LogLineNode* TakeOldestLine(LogWriterState& state) {
    plat::CriticalSectionLock queueLock(state.m_QueueLock);
    LogMessageNode* node = state.m_Queue.Head();
    if (node) node->Unlink();
    return static_cast<LogLineNode*>(node);
}

// Writes every queued line to the current file, which is opened once for the whole drain. The queue is taken whole
// under one hold of its lock, so producers wait on the writer once per drain, not once per line.
void DrainQueue(LogWriterState& state) {
    plat::CriticalSectionLock fileLock(state.m_FileLock);
    LogMessageQueue lines;
    {
        plat::CriticalSectionLock queueLock(state.m_QueueLock);
        state.m_Queue.MoveAllTo(lines);
    }
    LogFileBatch batch(state);
    for (LogMessageNode* node = lines.Head(); node; node = node->m_pNext)
        batch.Add(static_cast<LogLineNode*>(node)->Text());
}

// Producers signal only when they find the queue empty, so the writer always drains it to the end before it waits.
void LogWriterThread() {
    LogWriterState& state = State();
    for (;;) {
        state.m_pWake->Wait();
        // The stop wakes the thread once more. Nothing can be queued after it, so this last drain writes every line
        // that was accepted.
        bool running = state.m_Running.load();
        DrainQueue(state);
        if (!running) break;
    }
}

void StopLocked(LogWriterState& state) {
    if (!state.m_pThread) return;
    if (state.m_ThreadPid != getpid()) {
        // A forked child has a copy of the thread object but not the thread, which it could wait for forever (a child
        // that ends through exit runs the library's detach). The object is left alone: destroying a joinable thread
        // object would end the process.
        state.m_Running.store(false);
        state.m_pParentThread = state.m_pThread;
        state.m_pThread = nullptr;
        return;
    }
    {
        // Cleared under the queue lock: no line can be queued after the writer's last drain.
        plat::CriticalSectionLock queueLock(state.m_QueueLock);
        state.m_Running.store(false);
    }
    state.m_pWake->Set();
    state.m_pThread->join();
    delete state.m_pThread;
    state.m_pThread = nullptr;
}

std::string BuildLogPath(const char* name) {
    char dir[1024];
    GetExeDirectory(dir, sizeof(dir));
    return std::string(dir) + "Log\\" + (name ? name : "");
}

// The time stamp in the C library's asctime layout without its line break, with English names whatever the locale.
size_t FormatStamp(char* dst, size_t size) {
    static const char kDays[7][4] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char kMonths[12][4] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The text changes once a second: each thread keeps the last one it made.
    thread_local time_t t_Second = -1;
    thread_local char t_Stamp[64];
    thread_local size_t t_Length = 0;
    time_t now = std::time(nullptr);
    if (now != t_Second) {
        struct tm local = {};
        localtime_r(&now, &local);
        int n = std::snprintf(t_Stamp, sizeof(t_Stamp), "[%.3s %.3s%3d %.2d:%.2d:%.2d %d]", kDays[local.tm_wday % 7],
                              kMonths[local.tm_mon % 12], local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                              1900 + local.tm_year);
        t_Length = n < 0 ? 0 : std::min(static_cast<size_t>(n), sizeof(t_Stamp) - 1);
        t_Second = now;
    }
    size_t len = std::min(t_Length, size - 1);
    std::memcpy(dst, t_Stamp, len);
    dst[len] = '\0';
    return len;
}

}  // namespace

void GetExeDirectory(char* buffer, int size) {
    if (!buffer || size <= 0) return;
    std::string dir = plat::ExecutableDirectory();
    size_t len = std::min(dir.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, dir.data(), len);
    buffer[len] = '\0';
}

bool CreateDirectories(const char* path) {
    if (!path) return false;
    bool created = false;
    std::string prefix;
    for (const char* p = path; *p; ++p) {
        unsigned char c = static_cast<unsigned char>(*p);
        if (c >= 0x80 && plat::IsLeadByte(c) && p[1]) {
            // A trail byte of 0x5C is part of the character, not a separator.
            prefix += *p++;
            prefix += *p;
            continue;
        }
        if ((c == '\\' || c == '/') && !prefix.empty() && plat::MakeDirectory(prefix)) created = true;
        prefix += *p;
    }
    return created;
}

void StartLogWriter(const char* name) {
    // The folder and file are prepared before the writer's state is first made, so the platform pieces they use are
    // made first and outlive the state's final drain at exit.
    std::string path = BuildLogPath(name);
    CreateDirectories(path.c_str());
    plat::DeleteFile(path);
    // Each run starts a fresh, empty log, present from the start even before its first line.
    if (FILE* file = plat::FOpen(path, "at+")) std::fclose(file);

    LogWriterState& state = State();
    std::lock_guard<std::mutex> control(state.m_ControlLock);
    if (state.m_pThread) {
        // A switch to another file keeps the thread and the queue: what was queued before goes to the old file.
        plat::CriticalSectionLock fileLock(state.m_FileLock);
        DrainQueue(state);
        state.m_Path = path;
        return;
    }
    {
        plat::CriticalSectionLock fileLock(state.m_FileLock);
        state.m_Path = path;
    }
    state.m_Running.store(true);
    state.m_ThreadPid = getpid();
    state.m_pThread = new std::thread(LogWriterThread);
}

void StopLogWriter() {
    LogWriterState& state = State();
    std::lock_guard<std::mutex> control(state.m_ControlLock);
    StopLocked(state);
}

int WriteLogLine(const char* text) {
    LogWriterState& state = State();
    if (!state.m_Running.load(std::memory_order_relaxed)) return 0;
    char line[LogLineNode::kTextSize];
    size_t len = FormatStamp(line, sizeof(line));
    len = SpewAppendBounded(line, sizeof(line), len, text ? text : "");
    LogLineNode* node = LogLineNode::Make(line, len);
    if (!node) return 0;  // no memory: the line is dropped
    bool wasEmpty = false;
    {
        plat::CriticalSectionLock queueLock(state.m_QueueLock);
        if (!state.m_Running.load()) {
            delete node;
            return 0;
        }
        wasEmpty = state.m_Queue.Count() == 0;
        state.m_Queue.Append(node);
    }
    if (wasEmpty) state.m_pWake->Set();
    return 0;
}

int WriteLogLineDirect(const char* text) {
    LogWriterState& state = State();
    plat::CriticalSectionLock fileLock(state.m_FileLock);
    if (state.m_Path.empty()) return 0;
    if (FILE* file = plat::FOpen(state.m_Path, "at+")) {
        std::fprintf(file, "%s\n", text ? text : "");
        std::fclose(file);
    }
    return 0;
}

bool PopLogLine(char* dst) {
    LogLineNode* node = TakeOldestLine(State());
    if (!node) return false;
    std::memcpy(dst, node->Text(), std::strlen(node->Text()) + 1);
    delete node;
    return true;
}

const char* GetLogFilePath() {
    LogWriterState& state = State();
    plat::CriticalSectionLock fileLock(state.m_FileLock);
    return state.m_Path.c_str();
}
