#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include <juce_core/juce_core.h>

// The process-wide owner of the 16 audio link rings: memory-mapped files that
// a producer in another process writes stereo audio into.
//
// Another process may also shrink or remove a ring file while it is mapped;
// touching a page past a shrunk file's end would kill the process. While any
// instance listens, a watcher thread checks each mapped file's size every
// couple of milliseconds and marks a ring that shrank as not intact, and the
// audio thread reads only intact rings. (A shrink in the moments between a
// check and a read is not caught: no signal handler is installed, as the host
// owns those.)
class AudioLinkHub
{
public:
    static constexpr int numBuses = 16;
    static constexpr int64_t fileSize = 768056;
    static constexpr int capacityFrames = 96000;
    static constexpr uint32_t readyWord = 0x514C4B31;   // "QLK1"
    static constexpr uint32_t busyWord = 0xFFFFFFFFu;   // a process is initialising the header
    // The longest one preparation waits, over all 16 buses, for headers that
    // other processes are initialising; after it they are initialised again here.
    static constexpr double headerWaitSeconds = 0.005;
    static constexpr int watchIntervalMs = 2;

    // The header at the start of a ring file.
    struct Header
    {
        uint32_t state;
        int32_t version;
        int32_t channels;
        int32_t capacity;
        int64_t writePosition;
        int64_t readPosition;
        int64_t reserved1;
        int32_t reserved2;
        int32_t listener;
        int64_t zero;
    };
    static_assert (sizeof (Header) == 56, "the ring header is 56 bytes");

    struct Bus
    {
        std::atomic<bool> ready { false };
        std::atomic<bool> intact { true };   // the file still holds the whole ring
        std::unique_ptr<juce::MemoryMappedFile> mapping;
        Header* header = nullptr;
        float* samples = nullptr;
        int descriptor = -1;   // the mapped file, for the size checks
        std::mutex lock;
        int listeners = 0;   // instances of this process reading it; guarded by lock
    };

    static AudioLinkHub& getInstance();
    static juce::File defaultFolder();

    explicit AudioLinkHub (const juce::File& folder);
    ~AudioLinkHub();

    // Maps all 16 rings, waiting at most headerWaitSeconds in all for headers
    // that other processes are initialising.
    void prepareAll();
    void prepareBus (int number);
    Bus* bus (int number);   // null outside 1..16
    juce::File fileFor (int number) const;

    // An instance starts or stops reading a bus. The ring's listener flag is
    // 1 while any instance of the process reads it, and 0 once the last stops.
    bool addListener (int number);
    void removeListener (int number);

    // One pass of the watcher: marks each mapped ring whose file shrank.
    void checkRingSizes();
    // Checks one ring's file now; true when it still holds the whole ring.
    static bool checkRingSize (Bus& bus);

    // The ring's read and write positions, shared with the producer.
    static int64_t loadPosition (const int64_t& position) noexcept;
    static void storePosition (int64_t& position, int64_t value) noexcept;

private:
    void prepareBus (int number, double deadline);
    void startWatching();
    std::thread endWatching();
    void stopWatching();

    juce::File folder;
    std::array<Bus, numBuses> buses;

    std::mutex watchLock;
    std::condition_variable watchWake;
    std::thread watcher;
    int totalListeners = 0;   // guarded by watchLock
    int watchGeneration = 0;   // guarded by watchLock
};
