// The worker pool: one per process, a set of task threads sharing a task list. Tolvane exports its three counters;
// nothing in the kit starts it, sets its handler or queues a task, so a host that does not use it reads 0 from each.
// All members are thread-safe.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <atomic>

class CWorkPool {
public:
    using TaskHandler = void (*)(void* task);

    static CWorkPool& Instance();

    CWorkPool() = default;
    ~CWorkPool() { Stop(); }
    CWorkPool(const CWorkPool&) = delete;
    CWorkPool& operator=(const CWorkPool&) = delete;

    void SetHandler(TaskHandler handler);
    // Starts threadCount workers (nothing when running). A worker of a pool without a handler prints
    // "Workthread 回调函数为空!\n" and ends. Returns the number of threads started.
    int Start(int threadCount);
    // Ends the workers once they finish the task in hand and joins them; queued tasks stay queued.
    void Stop();
    // Queues a task and wakes one worker.
    void AddTask(void* task);
    // Removes the first queued entry equal to task; false when none.
    bool RemoveTask(void* task);

    int BusyCount() const { return m_Busy.load(); }
    int ThreadCount();
    int TaskCount();

private:
    void Worker();

    std::mutex m_Mutex;
    std::condition_variable m_Wake;
    std::deque<void*> m_Tasks;
    std::vector<std::thread> m_Threads;
    TaskHandler m_Handler = nullptr;
    bool m_Running = false;
    std::atomic<int> m_Busy{0};
};
