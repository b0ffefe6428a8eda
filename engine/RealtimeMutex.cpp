/*
 * Reports the processor the calling thread runs on, and sets up the lock RealtimeMutex wraps.
 * Where pthreads are used it is a priority-inheriting mutex; elsewhere the std::mutex member needs
 * no setup.
 */
#include "engine/RealtimeMutex.h"

#if defined(__linux__)
    #include <sched.h>
#elif defined(_WIN32)
    #ifndef NOMINMAX
        #define NOMINMAX
    #endif
    #include <windows.h>
#endif

int currentCpu() noexcept
{
#if defined(__linux__)
    return sched_getcpu();
#elif defined(_WIN32)
    return (int) GetCurrentProcessorNumber();
#else
    return -1;
#endif
}

#if QUORVEL_PRIORITY_INHERITANCE
RealtimeMutex::RealtimeMutex()
{
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init (&attributes);
    pthread_mutexattr_setprotocol (&attributes, PTHREAD_PRIO_INHERIT);
    if (pthread_mutex_init (&mutex, &attributes) != 0)
        pthread_mutex_init (&mutex, nullptr);   // a plain mutex where the system has none
    // The attributes are only needed by pthread_mutex_init, so they are freed at once.
    pthread_mutexattr_destroy (&attributes);
}

RealtimeMutex::~RealtimeMutex() { pthread_mutex_destroy (&mutex); }
#else
RealtimeMutex::RealtimeMutex() = default;
RealtimeMutex::~RealtimeMutex() = default;
#endif
