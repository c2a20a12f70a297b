/*
 * Runs queued task pointers through one handler function on a set of threads. A single mutex
 * guards the list, the threads, the handler and the running flag, while the busy count is atomic
 * and is read without it. AddTask appends and wakes a worker, which takes the oldest entry and
 * calls the handler with the mutex released. SetHandler must come before Start, since a worker
 * that finds no handler ends at once.
 */
#include "workpool.h"

#include <cstdio>

#include "crashreport.h"
#include "tolvane_texts.h"

CWorkPool& CWorkPool::Instance() {
    static CWorkPool pool;
    return pool;
}

void CWorkPool::SetHandler(TaskHandler handler) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    m_Handler = handler;
}

int CWorkPool::Start(int threadCount) {
    // Held until every thread is made, so a new worker waits at its own lock until Start has
    // filled m_Threads.
    std::lock_guard<std::mutex> lock(m_Mutex);
    if (m_Running) return 0;
    m_Running = true;
    int started = 0;
    for (int i = 0; i < threadCount; ++i) {
        try {
            m_Threads.emplace_back(&CWorkPool::Worker, this);
            ++started;
        } catch (const std::system_error&) {
            fputs("Err: Failed to Create thread!\n", stdout);
            break;
        }
    }
    return started;
}

void CWorkPool::Stop() {
    std::vector<std::thread> threads;
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Running = false;
        // The threads are moved out so that the join below runs without the mutex, which each
        // worker must take again before it can end.
        threads.swap(m_Threads);
    }
    m_Wake.notify_all();
    for (std::thread& t : threads) t.join();
}

void CWorkPool::AddTask(void* task) {
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Tasks.push_back(task);
    }
    m_Wake.notify_one();
}

// Finds waiting tasks only: one that a worker has already taken is off the list and gives false.
bool CWorkPool::RemoveTask(void* task) {
    std::lock_guard<std::mutex> lock(m_Mutex);
    for (auto it = m_Tasks.begin(); it != m_Tasks.end(); ++it) {
        if (*it == task) {
            m_Tasks.erase(it);
            return true;
        }
    }
    return false;
}

int CWorkPool::ThreadCount() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<int>(m_Threads.size());
}

int CWorkPool::TaskCount() {
    std::lock_guard<std::mutex> lock(m_Mutex);
    return static_cast<int>(m_Tasks.size());
}

// Each task is taken off the list before it runs, so two workers never run the same task.
void CWorkPool::Worker() {
    netcrash::CCrashGuard guard("CWorkPool::Workthread");
    std::unique_lock<std::mutex> lock(m_Mutex);
    if (m_Handler == nullptr) {
        fputs(tolvane_text::kNoTaskHandler, stdout);
        return;
    }
    while (m_Running) {
        m_Wake.wait(lock, [this] { return !m_Running || !m_Tasks.empty(); });
        if (!m_Running) break;
        void* task = m_Tasks.front();
        m_Tasks.pop_front();
        // Copied under the lock, because SetHandler may replace it while the task runs.
        const TaskHandler handler = m_Handler;
        ++m_Busy;
        lock.unlock();
        handler(task);
        lock.lock();
        --m_Busy;
    }
}
