#include "engine/Engine.h"

#include <algorithm>

#include "engine/AudioLinkHub.h"

// The reader side of the audio link: this instance listens to its bus and
// takes what the producer wrote since the last block.

void Engine::prepareAudioLink (double, int maximumBlockSize)
{
    auto& hub = *audioLinkHub;
    hub.prepareAll();

    const int frames = std::max (1, maximumBlockSize);
    if (linkBuffer.getNumChannels() != 2 || linkBuffer.getNumSamples() != frames)
        linkBuffer.setSize (2, frames);

    audioLinkBus = 1;
    auto* bus = hub.bus (audioLinkBus);
    if (bus == nullptr || ! bus->ready.load())
        return;

    if (! audioLinkListening.load())
        audioLinkListening.store (hub.addListener (audioLinkBus));
    // What was written before is skipped, in a ring that is whole now.
    if (AudioLinkHub::checkRingSize (*bus))
        AudioLinkHub::storePosition (bus->header->readPosition,
                                     AudioLinkHub::loadPosition (bus->header->writePosition));
}

void Engine::exchangeAudioLink (int numSamples)
{
    auto* bus = audioLinkHub->bus (audioLinkBus);
    // A ring whose file another process shrank is not touched.
    if (bus == nullptr || ! audioLinkListening.load (std::memory_order_relaxed) || ! bus->ready.load()
        || ! bus->intact.load (std::memory_order_acquire) || numSamples <= 0)
        return;

    takeFromAudioLink (*bus, numSamples, linkBuffer);
}

void Engine::takeFromAudioLink (AudioLinkHub::Bus& bus, int numSamples, juce::AudioBuffer<float>& into)
{
    auto& h = *bus.header;
    const int capacity = __atomic_load_n (&h.capacity, __ATOMIC_RELAXED);   // read once
    if (capacity <= 0 || capacity > AudioLinkHub::capacityFrames)
        return;

    // Another process writes the header, so any value must be safe: the
    // positions are read once and counted in unsigned (wrapping) arithmetic.
    const auto written = (uint64_t) AudioLinkHub::loadPosition (h.writePosition);
    auto readFrom = (uint64_t) AudioLinkHub::loadPosition (h.readPosition);
    auto available = written - readFrom;
    if (available > (uint64_t) capacity)
    {
        // The producer lapped the reader (or the read position ran ahead).
        readFrom = written - (uint64_t) capacity;
        available = (uint64_t) capacity;
    }

    const int count = (int) std::min<uint64_t> ({ available, (uint64_t) numSamples, (uint64_t) into.getNumSamples() });
    if (count <= 0)
    {
        AudioLinkHub::storePosition (h.readPosition, (int64_t) readFrom);
        return;
    }

    const auto start = (int) (readFrom % (uint64_t) capacity);
    const int first = std::min (count, capacity - start);
    for (int c = 0; c < 2; ++c)
    {
        const float* plane = bus.samples + (size_t) c * AudioLinkHub::capacityFrames;
        into.copyFrom (c, 0, plane + start, first);
        if (count > first)
            into.copyFrom (c, first, plane, count - first);
    }
    AudioLinkHub::storePosition (h.readPosition, (int64_t) (readFrom + (uint64_t) count));
}

void Engine::releaseAudioLinkBus()
{
    if (audioLinkListening.exchange (false))
        audioLinkHub->removeListener (audioLinkBus);
}
