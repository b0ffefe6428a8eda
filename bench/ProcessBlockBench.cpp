// processBlock per block at 48 kHz with 128-sample blocks. The "rt_%" counter
// is the share of the block's real-time budget (128 / 48000 s) one block takes.
#include <benchmark/benchmark.h>

#include "bench/BenchHost.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
constexpr double budgetSeconds = blockSize / rate;

void report (benchmark::State& state, const BenchHost& host)
{
    // eventsSent sums the events left in the MIDI buffer after each processBlock. kAvgIterations
    // divides that sum by the iteration count, giving events per block.
    state.counters["midi_out/block"] =
        benchmark::Counter ((double) host.eventsSent, benchmark::Counter::kAvgIterations);
    // kIsRate divides the value by the elapsed time and kInvert takes the reciprocal, so rt_% =
    // time × 100 / (budgetSeconds × iterations). For example, a 26.7 us block against the 2667 us
    // budget reads 1%.
    state.counters["rt_%"] = benchmark::Counter (budgetSeconds * (double) state.iterations() / 100.0,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void idle (benchmark::State& state)
{
    BenchHost host (rate, blockSize);
    // No key holds a clip and no note arrives, so this measures the processor's fixed cost per
    // block.
    for (auto _ : state)
        host.block();
    report (state, host);
}

void sixteenDenseLoops (benchmark::State& state)
{
    BenchHost host (rate, blockSize);
    auto& p = host.processor;
    p.settings.set (Setting::loopEnabled, true);

    // Sixteen keys three apart, skipping 48..59, the default modifier zone.
    const int keys[16] = { 24, 27, 30, 33, 36, 39, 42, 45, 62, 65, 68, 71, 74, 77, 80, 83 };
    for (int key : keys)
    {
        p.keys[(size_t) key] = densePhrase (key, 250, 8.0);   // 500 events, 2 s
        host.midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
    }
    // 400 untimed blocks, about 1.07 s at 128 samples each, pass before timing starts.
    for (int i = 0; i < 400; ++i)
        host.block();

    // Reset so the counter covers only the timed blocks.
    host.eventsSent = 0;
    for (auto _ : state)
        host.block();
    report (state, host);
}

void allKeysLoopingWithOverlaps (benchmark::State& state)
{
    BenchHost host (rate, blockSize);
    auto& p = host.processor;
    p.settings.set (Setting::loopEnabled, true);

    std::vector<int> playable;
    for (int key = 0; key < 128; ++key)
    {
        if (! playableByDefault (key))
            continue;
        playable.push_back (key);
        // Each of the 116 playable keys loops 24 notes 40 ms apart, a phrase of about 0.97 s.
        p.keys[(size_t) key] = densePhrase (key, 24, 40.0);
        host.midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
    }

    // One-shot retriggers keep up to 16 overlaps running.
    size_t next = 0;
    auto retrigger = [&]
    {
        for (int i = 0; i < 4; ++i, ++next)
        {
            // `next` carries over between calls, so each call retriggers the next four keys,
            // wrapping round the 116 playable keys. The note-off at sample 0 and note-on at sample
            // 1 put each release before its new press.
            const int key = playable[next % playable.size()];
            host.midi.addEvent (juce::MidiMessage::noteOff (1, key), 0);
            host.midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 90), 1);
        }
    };

    for (int i = 0; i < 400; ++i)
    {
        if (i % 8 == 0)
            retrigger();
        host.block();
    }

    host.eventsSent = 0;
    int blockIndex = 0;
    for (auto _ : state)
    {
        // Every eighth timed block retriggers, the same pace as the warm-up.
        if (++blockIndex % 8 == 0)
            retrigger();
        host.block();
    }
    // Read once, after the last timed block.
    state.counters["overlaps"] = (double) p.overlapVoices.size();
    report (state, host);
}

void audioVoices (benchmark::State& state)
{
    BenchHost host (rate, blockSize);
    auto& p = host.processor;
    p.settings.set (Setting::loopEnabled, true);

    std::vector<std::pair<int, std::shared_ptr<const KeyAudio>>> audio;
    for (int i = 0; i < 16; ++i)
    {
        auto a = std::make_shared<KeyAudio>();
        // 96000 frames at 48 kHz make 2 s of stereo sine, with a different frequency for each key.
        a->buffer.setSize (2, 96000);
        for (int n = 0; n < 96000; ++n)
            for (int c = 0; c < 2; ++c)
                a->buffer.setSample (c, n, (float) (0.3 * std::sin (n * (0.02 + 0.001 * i))));
        a->sampleRate = 48000.0;
        a->rootNote = i < 8 ? 60 : -1;   // eight transposed, eight at their own pitch
        audio.push_back ({ 62 + i, a });
    }
    qtest::loadAudioKeys (p, audio);
    p.settings.set (Setting::loopEnabled, true);
    for (int i = 0; i < 16; ++i)
        host.midi.addEvent (juce::MidiMessage::noteOn (1, 62 + i, (juce::uint8) 100), i);
    for (int i = 0; i < 100; ++i)
        host.block();

    host.eventsSent = 0;
    for (auto _ : state)
        host.block();
    int transposed = 0;
    // Counts the active audio keys whose voice holds a stretcher slot.
    for (int key = 0; key < model::numKeys; ++key)
        transposed += p.audioKeys.isActive (key) && p.audioKeys.voice (key).stretcherSlot >= 0 ? 1 : 0;
    state.counters["transposed"] = transposed;
    report (state, host);
}
}

BENCHMARK (idle);
BENCHMARK (audioVoices);
BENCHMARK (sixteenDenseLoops);
BENCHMARK (allKeysLoopingWithOverlaps);
