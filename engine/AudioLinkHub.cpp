/*
 * Maps the shared ring files that the link reads and keeps watch that they stay whole. prepareAll
 * maps each bus once. A missing or wrongly sized file is first replaced by a zero-filled one, and
 * the header's state word settles which process initialises the header. addListener and
 * removeListener count the readers of each bus and of the whole process. The first reader starts a
 * watcher thread that stats every mapped file each watchIntervalMs and clears intact for any that
 * shrank; the last reader stops the watcher and joins it. A generation number under watchLock ties
 * each watcher to the start that made it.
 */
#include "engine/AudioLinkHub.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    #include <fcntl.h>
    #include <sys/mman.h>
    #include <sys/stat.h>
    #include <unistd.h>
#endif

AudioLinkHub& AudioLinkHub::getInstance()
{
    // One hub per process, built on first use; a function-local static is initialised once even
    // when threads race to it.
    static AudioLinkHub hub (defaultFolder());
    return hub;
}

juce::File AudioLinkHub::defaultFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory)
        .getChildFile ("Pellwick")
        .getChildFile ("QuorvelLink");
}

AudioLinkHub::AudioLinkHub (const juce::File& f) : folder (f) {}

AudioLinkHub::~AudioLinkHub()
{
    stopWatching();
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    for (auto& b : buses)
        if (b.descriptor >= 0)
            ::close (b.descriptor);
#endif
}

AudioLinkHub::Bus* AudioLinkHub::bus (int number)
{
    // Bus numbers are 1-based: bus 1 is buses[0].
    return number >= 1 && number <= numBuses ? &buses[(size_t) number - 1] : nullptr;
}

juce::File AudioLinkHub::fileFor (int number) const
{
    return folder.getChildFile ("bus_" + juce::String (number) + ".ring");
}

// The acquire load pairs with a release store of the position, so samples written before a
// position was stored are seen once that position is read.
int64_t AudioLinkHub::loadPosition (const int64_t& position) noexcept
{
    return __atomic_load_n (&position, __ATOMIC_ACQUIRE);
}

void AudioLinkHub::storePosition (int64_t& position, int64_t value) noexcept
{
    __atomic_store_n (&position, value, __ATOMIC_RELEASE);
}

void AudioLinkHub::prepareAll()
{
    // One deadline is shared by every bus, so all the waits together stay within
    // headerWaitSeconds.
    const double deadline = juce::Time::getMillisecondCounterHiRes() + headerWaitSeconds * 1000.0;
    for (int n = 1; n <= numBuses; ++n)
        prepareBus (n, deadline);
}

void AudioLinkHub::prepareBus (int number)
{
    prepareBus (number, juce::Time::getMillisecondCounterHiRes() + headerWaitSeconds * 1000.0);
}

void AudioLinkHub::prepareBus (int number, double deadline)
{
    auto* b = bus (number);
    // Checked before the lock and again under it: a ready bus never takes the lock, and two
    // threads preparing the same bus map it only once.
    if (b == nullptr || b->ready.load())
        return;

    const std::lock_guard<std::mutex> guard (b->lock);
    if (b->ready.load() || ! folder.createDirectory())
        return;

    const auto file = fileFor (number);
    if (! file.existsAsFile() || file.getSize() != fileSize)
    {
        // A zero-filled ring of the right size replaces whatever was there.
        juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
        {
            juce::FileOutputStream out (temp.getFile());
            if (! out.openedOk())
                return;
            // The zero-filled block leaves the header's state at 0, which is the value the
            // compare-exchange below claims.
            juce::MemoryBlock zeros ((size_t) fileSize, true);
            if (! out.write (zeros.getData(), zeros.getSize()))
                return;
        }
        // Any failure here leaves the bus unready, so a later prepare tries it again.
        if (! temp.overwriteTargetFileWithTemporary())
            return;
    }

    auto mapping = std::make_unique<juce::MemoryMappedFile> (file, juce::MemoryMappedFile::readWrite, false);
    // A failed mapping or a short file leaves the bus unready, and the mapping is freed on return.
    if (mapping->getData() == nullptr || (int64_t) mapping->getSize() < fileSize)
        return;

    int descriptor = -1;
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    madvise (mapping->getData(), (size_t) mapping->getSize(), MADV_SEQUENTIAL);
    // The same file as mapped, even if its name is later taken by another.
    descriptor = ::open (file.getFullPathName().toRawUTF8(), O_RDONLY | O_CLOEXEC);
    struct stat info
    {
    };
    // checkRingSize later stats this descriptor, so the bus is prepared only when the descriptor
    // is open and the file it names is whole.
    if (descriptor < 0 || ::fstat (descriptor, &info) != 0 || info.st_size < fileSize)
    {
        if (descriptor >= 0)
            ::close (descriptor);
        return;
    }
#endif

    auto* header = static_cast<Header*> (mapping->getData());

    // Hand-shake with other processes that may map the same ring. A header
    // another process is still initialising is waited for only until the
    // preparation's deadline: one that died halfway never finishes.
    auto initialise = [header]
    {
        // The state is stored last, with release, so a process that reads readyWord also sees
        // these fields and the zeroed positions.
        header->version = 1;
        header->channels = 2;
        header->capacity = capacityFrames;
        storePosition (header->writePosition, 0);
        storePosition (header->readPosition, 0);
        header->reserved1 = -1;
        header->reserved2 = 0;
        __atomic_store_n (&header->listener, 0, __ATOMIC_RELEASE);
        __atomic_store_n (&header->state, readyWord, __ATOMIC_RELEASE);
    };
    // State 0 means an untouched header: whoever swaps it to busyWord initialises it, and the
    // others wait for readyWord. A header still not ready at the deadline, whether busy or holding
    // any other value, is initialised here.
    if (__atomic_load_n (&header->state, __ATOMIC_ACQUIRE) != readyWord)
    {
        uint32_t expected = 0;
        if (__atomic_compare_exchange_n (&header->state, &expected, busyWord, false, __ATOMIC_ACQ_REL,
                                         __ATOMIC_ACQUIRE))
        {
            initialise();
        }
        else
        {
            while (__atomic_load_n (&header->state, __ATOMIC_ACQUIRE) != readyWord
                   && juce::Time::getMillisecondCounterHiRes() < deadline)
                std::this_thread::yield();
            if (__atomic_load_n (&header->state, __ATOMIC_ACQUIRE) != readyWord)
                initialise();
        }
    }

    b->header = header;
    // The sample planes start right after the 56-byte header. Two planes of capacityFrames floats
    // take 768000 bytes, and with the header that is fileSize.
    b->samples = reinterpret_cast<float*> (static_cast<char*> (mapping->getData()) + sizeof (Header));
    b->mapping = std::move (mapping);
    b->descriptor = descriptor;   // a bus is made ready once, so it held none before
    b->intact.store (true);
    // ready is stored last, so a thread that sees it also sees the header, samples and intact set
    // above.
    b->ready.store (true);
}

bool AudioLinkHub::addListener (int number)
{
    auto* b = bus (number);
    if (b == nullptr || ! b->ready.load())
        return false;
    {
        // The watcher may have been stopped while the file shrank: its size is
        // checked afresh before the header is touched.
        const std::lock_guard<std::mutex> guard (b->lock);
        // The count rises even when the file has shrunk, so removeListener still balances it; the
        // header flag is written only while the file holds the whole ring.
        ++b->listeners;
        if (checkRingSize (*b))
            __atomic_store_n (&b->header->listener, 1, __ATOMIC_RELEASE);
    }
    const std::lock_guard<std::mutex> guard (watchLock);
    // The first listener in the process starts the watcher.
    if (totalListeners++ == 0)
        startWatching();
    return true;
}

void AudioLinkHub::removeListener (int number)
{
    auto* b = bus (number);
    if (b == nullptr || ! b->ready.load())
        return;
    {
        const std::lock_guard<std::mutex> guard (b->lock);
        if (b->listeners <= 0)
            return;
        // Only the last reader clears the header's listener flag, and only while the file is
        // whole.
        if (--b->listeners == 0 && checkRingSize (*b))
            __atomic_store_n (&b->header->listener, 0, __ATOMIC_RELEASE);
    }
    // The watcher is joined only after watchLock is let go: its loop takes watchLock, so joining
    // under the lock would deadlock.
    std::thread finished;
    {
        const std::lock_guard<std::mutex> guard (watchLock);
        if (--totalListeners == 0)
            finished = endWatching();
    }
    // Wakes a watcher waiting in wait_for, so it sees the new generation at once instead of up to
    // watchIntervalMs later.
    watchWake.notify_all();
    if (finished.joinable())
        finished.join();
}

void AudioLinkHub::checkRingSizes()
{
    for (auto& b : buses)
        if (b.ready.load())
            checkRingSize (b);
}

bool AudioLinkHub::checkRingSize (Bus& b)
{
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    struct stat info
    {
    };
    const bool whole = b.descriptor >= 0 && ::fstat (b.descriptor, &info) == 0 && info.st_size >= fileSize;
    b.intact.store (whole, std::memory_order_release);
    return whole;
#else
    // Where file size cannot be checked, the stored flag is returned unchanged.
    return b.intact.load();
#endif
}

void AudioLinkHub::startWatching()
{
    // Called with watchLock held. Each watcher runs until the generation it
    // was started for ends, so one being stopped never outlives its stop.
    const int generation = ++watchGeneration;
    checkRingSizes();
    watcher = std::thread (
        [this, generation]
        {
        std::unique_lock<std::mutex> guard (watchLock);
        // The sizes are checked with watchLock released, so addListener and removeListener are not
        // held up. The wait ends early once the generation moves on.
        while (watchGeneration == generation)
        {
            guard.unlock();
            checkRingSizes();
            guard.lock();
            watchWake.wait_for (guard, std::chrono::milliseconds (watchIntervalMs),
                                [this, generation] { return watchGeneration != generation; });
        }
    });
}

std::thread AudioLinkHub::endWatching()
{
    // Called with watchLock held; the caller joins what it returns after letting go.
    ++watchGeneration;
    // Moving the thread out leaves watcher empty, so a later startWatching assigns to an empty
    // std::thread; assigning over a joinable one would call std::terminate.
    return std::move (watcher);
}

void AudioLinkHub::stopWatching()
{
    std::thread finished;
    {
        const std::lock_guard<std::mutex> guard (watchLock);
        // Also safe with no watcher running: the returned thread is then not joinable and is not
        // joined.
        finished = endWatching();
    }
    watchWake.notify_all();
    if (finished.joinable())
        finished.join();
}
