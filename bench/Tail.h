#pragma once

// Timing for the benchmark programs: a thread's CPU time, and the tail of
// per-block times.

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>

// Per-block times and their tail: a block over its budget is a dropout.
struct Tail
{
    double mean = 0, median = 0, p99 = 0, p999 = 0, max = 0;   // microseconds
};

inline Tail tailOf (std::vector<double> us)
{
    Tail t;
    if (us.empty())
        return t;
    for (double v : us)
        t.mean += v;
    t.mean /= (double) us.size();
    std::sort (us.begin(), us.end());
    auto at = [&us] (double q) { return us[std::min (us.size() - 1, (size_t) (q * (double) us.size()))]; };
    t.median = at (0.5);
    t.p99 = at (0.99);
    t.p999 = at (0.999);
    t.max = us.back();
    return t;
}

// The CPU time of the calling thread in microseconds: what the work costs,
// without the time the shared machine gives to other programs meanwhile.
inline double threadMicroseconds()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1.0e6 + (double) t.tv_nsec * 1.0e-3;
}

// Times one call in microseconds of the thread's CPU time.
template <typename Fn>
double microseconds (Fn&& fn)
{
    const double start = threadMicroseconds();
    fn();
    return threadMicroseconds() - start;
}

// Wall-clock microseconds from a moment until now.
inline double microsecondsSince (std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double, std::micro> (std::chrono::steady_clock::now() - start).count();
}
