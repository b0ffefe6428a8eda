// What the editor and the host do on their threads while the audio thread
// plays blocks: each holds the key lock only for its copy or swap. Built
// under ThreadSanitizer in CI (scripts/sanitize.sh).

#include <atomic>
#include <thread>

#include "tests/harness/EditorFixture.h"

namespace
{
// An empty subclass that gives these tests their own suite name while reusing EditorFixture's host
// and open.
struct Concurrency : EditorFixture
{
};
}

TEST_F (Concurrency, EditorAndHostWorkWhileBlocksPlay)
{
    auto& p = host.proc();
    auto editor = open();
    juce::String clipboard;
    editor->writeClipboard = [&clipboard] (const juce::String& text) { clipboard = text; };
    editor->readClipboard = [&clipboard] { return clipboard; };

    const auto source = juce::File (QUORVEL_SOURCE_DIR);
    const auto presets =
        source.getChildFile ("resources/presets").findChildFiles (juce::File::findFiles, true, "*.sketch");
    const auto midi = source.getChildFile ("resources/demo/demo-performance.mid").getFullPathName();
    ASSERT_FALSE (presets.isEmpty());

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    // Plays 128-sample blocks nonstop. Each block gets one random note-on and one random note-off
    // in 36..95 at random offsets, and Random seeded with 7 gives the same sequence every run.
    std::thread audio (
        [&]
        {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer events;
        juce::Random random (7);
        while (running.load())
        {
            events.clear();
            events.addEvent (juce::MidiMessage::noteOn (1, 36 + random.nextInt (60), (juce::uint8) 100),
                             random.nextInt (128));
            events.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (60)), random.nextInt (128));
            p.processBlock (buffer, events);
            ++blocks;
        }
    });

    // Each of the 24 steps runs while blocks play: a sketch load, copy, paste, move, a MIDI drop,
    // a state save and restore, and an undo or redo request.
    for (int i = 0; i < 24; ++i)
    {
        // Every step meets a block loop that has moved on.
        for (const int seen = blocks.load(); blocks.load() == seen;)
            std::this_thread::yield();

        EXPECT_TRUE (p.loadSketchFile (presets[i % presets.size()]));
        editor->tick();
        editor->copyKeys ({ 60, 62, 64 }, false, 0);
        editor->pasteFromClipboard ({ 70 }, false, false, 0);
        editor->moveSelectedKeys ({ 70 }, 5, false, false, 0);
        editor->filesDroppedOnKey ({ midi }, 40, 0);
        editor->tick();

        juce::MemoryBlock state;
        p.getStateInformation (state);
        p.setStateInformation (state.getData(), (int) state.getSize());
        // Even steps request an undo (-1) and odd ones a redo (1). The next tick passes the
        // request on.
        p.undoRedoRequest.store (i % 2 == 0 ? -1 : 1);
        editor->tick();
    }

    // The loop flag is cleared and the thread joined before counting. Each step waited for a new
    // block, so at least 24 have played.
    running.store (false);
    audio.join();
    EXPECT_GE (blocks.load(), 24);
}
