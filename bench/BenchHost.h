#pragma once

// What the benchmark programs share: a processor driven block by block as a
// host drives it, the timing of one block, and the tail of many.

#include <cstdio>
#include <vector>

#include "bench/Phrases.h"
#include "bench/Tail.h"
#include "engine/Engine.h"
#include "tests/harness/EngineHarness.h"

// A processor prepared for a rate and block size, as a host has it, with the
// input of the next block in `midi`.
struct BenchHost
{
    BenchHost (double rate, int size) : blockSize (size)
    {
        processor.setPlayHead (&playHead);
        processor.prepareToPlay (rate, blockSize);
        audio.setSize (2, blockSize);
        midi.ensureSize (64 * 1024);
    }

    // One block; the first output channel goes to `capture` when given.
    void block (std::vector<float>* capture = nullptr) { run (false, capture); }

    // One block, and what processBlock cost in microseconds of the thread's CPU time.
    double timedBlock (std::vector<float>* capture = nullptr) { return run (true, capture); }

    int blockSize;
    int64_t eventsSent = 0;
    qtest::FakePlayHead playHead;
    Engine processor;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;

private:
    double run (bool timed, std::vector<float>* capture)
    {
        audio.clear();
        double us = 0.0;
        if (timed)
            us = microseconds ([this] { processor.processBlock (audio, midi); });
        else
            processor.processBlock (audio, midi);
        eventsSent += midi.getNumEvents();
        midi.clear();
        if (capture != nullptr)
            capture->insert (capture->end(), audio.getReadPointer (0), audio.getReadPointer (0) + blockSize);
        return us;
    }
};

// A phrase of `notes` dense notes (bench/Phrases.h) as a clip.
inline KeySequence densePhrase (int key, int notes, double spacingMs)
{
    std::vector<qtest::ClipNote> list;
    for (int i = 0; i < notes; ++i)
    {
        const auto n = densePhraseNote (key, i, spacingMs);
        list.push_back ({ n.note, n.startMs, n.lengthMs, n.velocity, n.channel });
    }
    return qtest::makeClip (list, 120.0, densePhraseTailMs (spacingMs));
}
