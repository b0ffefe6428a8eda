// The engine's cost per block under a steady heavy load, for comparing two
// builds of it: scripts/compare-block-time.sh builds this program against an
// older commit too and runs the two in turn.
//
// Every playable key latched and looping a dense 2 s phrase (250 notes), the
// loops free and then launched on the beat, 48 kHz, 128-sample blocks, 30 s
// each after a second of warming up. Per block, the audio thread's CPU time
// in microseconds.
//
//   build/bench/quorvel_block_time_bench
// prints one line: the median, 99th percentile and maximum of all blocks.

#include <cstdio>
#include <cstring>

#include "bench/BenchHost.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
constexpr int warmUpBlocks = (int) (rate / blockSize);
constexpr int blocksPerCase = (int) (30.0 * rate / blockSize);

// The document in the container hosts keep states in: a magic number and the
// text's size, then the text and its terminating zero.
template <typename Processor>
void setStateSettings (Processor& p, const juce::String& document)
{
    juce::MemoryOutputStream out;
    out.writeInt (0x21324356);
    const auto text = document.toRawUTF8();
    const auto size = (int) std::strlen (text) + 1;
    out.writeInt (size);
    out.write (text, (size_t) size);
    p.setStateInformation (out.getData(), (int) out.getDataSize());
}

void latchedLoops (bool onTheBeat, std::vector<double>& times)
{
    BenchHost host (rate, blockSize);
    auto& p = host.processor;
    // Through a state document, which every version of the engine reads the
    // same way, so that this file builds against older trees too.
    setStateSettings (p, juce::String ("<QuorvelState version=\"5\" triggerMode=\"2\" loopEnabled=\"1\"")
                             + " launchQuantPower=\"" + (onTheBeat ? "1" : "0") + "\" inputQuantPower=\""
                             + (onTheBeat ? "1" : "0") + "\"/>");
    for (int key = 0; key < 128; ++key)
        if (playableByDefault (key))
        {
            p.keys[(size_t) key] = densePhrase (key, 250, 8.0);
            host.midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
        }
    for (int i = 0; i < warmUpBlocks; ++i)
        host.timedBlock();
    for (int i = 0; i < blocksPerCase; ++i)
        times.push_back (host.timedBlock());
}
}

int main()
{
    const auto dataFolder = qtest::useTemporaryDataFolder();
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        std::vector<double> times;
        latchedLoops (false, times);
        latchedLoops (true, times);
        const auto t = tailOf (times);
        std::printf ("%.2f %.2f %.2f\n", t.median, t.p99, t.max);
    }
    dataFolder.deleteRecursively();
    return 0;
}
