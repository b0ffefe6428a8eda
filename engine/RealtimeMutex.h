#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

#if defined(__linux__) || defined(__APPLE__)
    #include <pthread.h>
    #define QUORVEL_PRIORITY_INHERITANCE 1
#endif

// The processor this thread runs on now, or -1 where the system does not say.
int currentCpu() noexcept;

// The mutex the audio thread shares with the editor. It remembers the
// processor its holder took it on: a real-time thread that finds it held on
// its own processor has preempted the holder, and spinning there only keeps
// the holder from letting go, so it sleeps at once.
class RealtimeMutex
{
public:
    RealtimeMutex();
    ~RealtimeMutex();
    RealtimeMutex (const RealtimeMutex&) = delete;
    RealtimeMutex& operator= (const RealtimeMutex&) = delete;

    void lock()
    {
        lockPlain();
        took();
    }

    bool try_lock()
    {
        if (! tryLockPlain())
            return false;
        took();
        return true;
    }

    void unlock()
    {
        holderCpu.store (-1, std::memory_order_relaxed);
        unlockPlain();
    }

    // How many times the lock has been taken; read it while holding it. A
    // holder that finds it one above what it read in its previous hold knows
    // nobody else held the lock in between.
    std::uint64_t holds() const noexcept { return holdCount; }

    // True when the lock is held and its holder last took it on the processor
    // this thread runs on.
    bool heldOnThisCpu() const noexcept
    {
        const auto cpu = holderCpu.load (std::memory_order_relaxed);
        return cpu >= 0 && cpu == currentCpu();
    }

private:
#if QUORVEL_PRIORITY_INHERITANCE
    // A real-time thread that sleeps on it lends its priority to the holder,
    // so a holder that other work keeps off its processor runs at once.
    pthread_mutex_t mutex;
    void lockPlain() { pthread_mutex_lock (&mutex); }
    bool tryLockPlain() { return pthread_mutex_trylock (&mutex) == 0; }
    void unlockPlain() { pthread_mutex_unlock (&mutex); }
#else
    std::mutex mutex;
    void lockPlain() { mutex.lock(); }
    bool tryLockPlain() { return mutex.try_lock(); }
    void unlockPlain() { mutex.unlock(); }
#endif
    std::atomic<int> holderCpu { -1 };
    std::uint64_t holdCount = 0;   // guarded by the mutex itself

    void took() noexcept
    {
        ++holdCount;
        holderCpu.store (currentCpu(), std::memory_order_relaxed);
    }
};
