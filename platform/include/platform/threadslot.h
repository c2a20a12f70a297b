// Per-thread objects owned by a library, for caches that a C++ thread_local cannot hold: glibc keeps a shared library
// loaded for as long as any thread still has a thread_local object of it with a destructor (the main thread's live
// until exit), so such a cache would make dlclose a no-op and the library's detach hook would never run at unload.
#pragma once

#include <pthread.h>

#include <atomic>
#include <new>

namespace plat {

// One object of T per thread, made on the thread's first Get and destroyed when the thread exits. Destroying the slot
// (a library's statics at unload or exit) destroys the calling thread's object and releases the key; the objects of
// other threads still running then are not destroyed (they cannot be reached safely) and stay allocated. Thread-safe.
template <class T>
class ThreadSlot {
public:
    ThreadSlot() { m_live = pthread_key_create(&m_key, &Destroy) == 0; }
    ~ThreadSlot() {
        if (!m_live.exchange(false)) return;
        Destroy(pthread_getspecific(m_key));
        pthread_setspecific(m_key, nullptr);
        pthread_key_delete(m_key);
    }
    ThreadSlot(const ThreadSlot&) = delete;
    ThreadSlot& operator=(const ThreadSlot&) = delete;

    // The calling thread's object, made on first use; nullptr when the slot is gone (a call from a static destructor
    // that runs after it) or no memory or key was to be had. The caller then works without the cache.
    T* Get() {
        if (!m_live.load(std::memory_order_acquire)) return nullptr;
        T* object = static_cast<T*>(pthread_getspecific(m_key));
        if (object == nullptr) {
            object = new (std::nothrow) T();
            if (object != nullptr && pthread_setspecific(m_key, object) != 0) {
                delete object;
                object = nullptr;
            }
        }
        return object;
    }

private:
    static void Destroy(void* object) { delete static_cast<T*>(object); }

    pthread_key_t m_key{};
    std::atomic<bool> m_live{false};
};

}  // namespace plat
