/*
 * Drives the engine with hostile or unusual input: random host MIDI, including controller,
 * pressure, program and bend messages, mixed with periodic setting, layout, transport, modifier
 * and undo changes; extreme sample rates and block sizes; and a real audio thread calling
 * processBlock while the main thread loads states, edits keys and reads playheads. Each harness
 * case ends by rebuilding what the host holds from the whole output. It then stops every key,
 * checks that each note still held is counted by the engine, and requires that nothing is left
 * open after all-notes-off. The threaded case requires every key sequence read to come whole from
 * one of two saved states.
 */
#include <array>
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "tests/harness/EngineHarness.h"

using qtest::EngineHarness;
using qtest::makeClip;

namespace
{
// Which notes the host holds (1) after everything sent so far, by channel and key.
std::array<std::array<int, 128>, 16> heldByHost (const std::vector<qtest::TimedMessage>& output)
{
    // Value-initialised, so every entry starts at 0. Channels 1..16 map to rows 0..15, and a later
    // message for the same channel and key overwrites an earlier one, so only the last note-on or
    // note-off counts.
    std::array<std::array<int, 128>, 16> held {};
    for (const auto& m : output)
        if (m.message.isNoteOnOrOff())
            held[(size_t) m.message.getChannel() - 1][(size_t) m.message.getNoteNumber()] =
                m.message.isNoteOn() ? 1 : 0;
    return held;
}

// Every note the host was sent has ended once every key of every layer is
// stopped and the all-notes-off request has gone through; the engine's own
// note count agrees with what the host holds.
void expectEverythingEnded (EngineHarness& h)
{
    auto& p = h.proc();
    // Stops go to every layer and key, not only those known to sound, so nothing the engine still
    // plays escapes the checks below.
    for (int layer = 0; layer < Engine::numLayers; ++layer)
        for (int key = 0; key < Engine::numKeys; ++key)
            p.requests.stopKey (layer, key);
    // One block lets the queued stop requests reach the output before it is read.
    h.runBlocks (1);

    const auto held = heldByHost (h.output());
    for (int c = 0; c < 16; ++c)
        for (int k = 0; k < 128; ++k)
            if (held[(size_t) c][(size_t) k] != 0)
            {
                // A note the host still holds after the stops must be in outputNotes.count with at
                // least 1, so the engine knows of it when all-notes-off runs.
                EXPECT_GE (p.outputNotes.count[(size_t) c][(size_t) k], 1)
                    << "uncounted: channel " << c + 1 << " key " << k;
            }

    p.requests.allNotesOff();
    // heldByHost rescans the whole output, so the note-offs sent in this block settle every entry
    // to 0.
    h.runBlocks (1);

    const auto open = heldByHost (h.output());
    for (int c = 0; c < 16; ++c)
        for (int k = 0; k < 128; ++k)
            EXPECT_EQ (open[(size_t) c][(size_t) k], 0) << "channel " << c + 1 << " key " << k;
}
}

TEST (Robustness, RandomHostTrafficAndSettingChanges)
{
    // Blocks of 97 samples; the event times below are h.now() plus 0 to 96 samples.
    EngineHarness h ({ 44100.0, 97, true, true });
    auto& p = h.proc();
    juce::Random random (1234);

    // Clips go on keys 24, 29, ..., 104, seventeen keys in all, each a three-note chord shape
    // rooted at k % 12 + 60 and spread over layers 0 to 3 by k % 4.
    for (int k = 24; k < 108; k += 5)
        h.setClip (k,
                   makeClip ({ { k % 12 + 60, 0, 80 }, { k % 12 + 64, 90, 200 }, { k % 12 + 67, 120, 40 } }, 60.0 + k),
                   k % 4);

    for (int block = 0; block < 4000; ++block)
    {
        // Messages of every kind and length, some malformed.
        const int count = random.nextInt (6);
        for (int i = 0; i < count; ++i)
        {
            // Kinds 0–4 are note-ons (half), 5–7 note-offs, 8–9 other channel messages; velocity
            // may be 0 and channels run 1..16.
            const int kind = random.nextInt (10);
            const auto t = h.now() + random.nextInt (97);
            if (kind < 5)
                h.noteOn (t, random.nextInt (128), random.nextInt (128), 1 + random.nextInt (16));
            else if (kind < 8)
                h.noteOff (t, random.nextInt (128), 1 + random.nextInt (16));
            else
            {
                // Controllers (pedals among them), pressure, program changes, bends.
                const int status = 0xa0 + 0x10 * random.nextInt (5);
                // Statuses step 0xa0, 0xb0, 0xc0, 0xd0, 0xe0; program change and channel pressure
                // carry one data byte, so their message is 2 bytes and the third byte goes unused.
                const int size = status == 0xc0 || status == 0xd0 ? 2 : 3;
                juce::uint8 bytes[3] = { (juce::uint8) (status | random.nextInt (16)),
                                         (juce::uint8) random.nextInt (128), (juce::uint8) random.nextInt (128) };
                h.schedule (t, juce::MidiMessage (bytes, size));
            }
        }

        // Every 37 blocks, starting at block 0. The values include the edges, loopLengthIdx from
        // -1 to 7 and inputQuantAmount from -100 to 100.
        if (block % 37 == 0)
        {
            p.settings.set (Setting::triggerMode, random.nextInt (3));
            p.settings.set (Setting::monoMode, random.nextBool());
            p.settings.set (Setting::legato, random.nextBool());
            p.settings.set (Setting::loopEnabled, random.nextBool());
            p.settings.set (Setting::loopLengthIdx, random.nextInt (9) - 1);
            p.settings.set (Setting::launchQuantPower, random.nextBool());
            p.settings.set (Setting::launchQuantNote, random.nextInt (6));
            p.settings.set (Setting::inputQuantPower, random.nextBool());
            p.settings.set (Setting::inputQuantAmount, random.nextInt (201) - 100);
            p.settings.set (Setting::keyboardInteraction, random.nextInt (3));
            p.layout.setVisibleLayers (1 + random.nextInt (4));
            p.settings.set (Setting::velModSource, 1 + random.nextInt (4));
            p.requests.requantize();
        }
        // The periods 211, 173, 89 and 301 are primes, so these changes seldom meet; at block 0
        // all of them fire together.
        if (block % 211 == 0)
            h.playHead.playing = ! h.playHead.playing;
        if (block % 173 == 0)
            p.requests.moveModifierZone (random.nextInt (120));
        if (block % 89 == 0)
            p.requests.toggleModifier (random.nextInt (12));
        if (block % 301 == 0)
            p.requests.undoOrRedo (random.nextBool() ? 1 : -1);

        h.runBlocks (1);
    }

    // After 4000 blocks nothing may be left sounding.
    expectEverythingEnded (h);
}

TEST (Robustness, OddBlockSizesAndRates)
{
    // 8 kHz with one-sample blocks, 192 kHz with 4096-sample blocks and 44.1 kHz with 3-sample
    // blocks.
    for (const auto& [rate, block] : { std::pair { 8000.0, 1 }, { 192000.0, 4096 }, { 44100.0, 3 } })
    {
        SCOPED_TRACE (block);
        EngineHarness h ({ rate, block, true, true });
        h.setClip (60, makeClip ({ { 60, 0, 100 }, { 62, 100, 100 } }));
        h.noteOn (0, 60);
        h.noteOn (5, 61);
        // Half a second in: 4000, 96000 or 22050 samples; runUntil then covers one second.
        h.noteOff ((int64_t) (rate * 0.5), 61);
        const auto out = h.runUntil ((int64_t) rate);
        EXPECT_FALSE (qtest::noteOnsOf (out).empty());
        expectEverythingEnded (h);
    }
}

TEST (Robustness, EditorThreadWorksWhileTheAudioThreadPlays)
{
    // The engine is used without the harness, so processBlock can run on a thread of its own.
    Engine p;
    p.prepareToPlay (48000.0, 64);
    for (int k = 30; k < 100; ++k)
        p.keys[(size_t) k] = makeClip ({ { k, 0, 50 }, { k + 1, 60, 50 } });

    juce::MemoryBlock stateA, stateB;
    p.getStateInformation (stateA);
    for (int k = 30; k < 100; ++k)
        p.keys[(size_t) k] = makeClip ({ { k, 0, 20 }, { k + 2, 30, 20 }, { k + 3, 60, 20 } });
    p.getStateInformation (stateB);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
        // Buffer and MIDI are reused each block; each block carries one note-on and one note-off
        // on random keys 30–99 at random offsets within its 64 samples.
        juce::AudioBuffer<float> buffer (2, 64);
        juce::MidiBuffer midi;
        juce::Random random (5);
        while (running.load())
        {
            midi.clear();
            midi.addEvent (juce::MidiMessage::noteOn (1, 30 + random.nextInt (70), (juce::uint8) 100),
                           random.nextInt (64));
            midi.addEvent (juce::MidiMessage::noteOff (1, 30 + random.nextInt (70)), random.nextInt (64));
            p.processBlock (buffer, midi);
            ++blocks;
        }
    });

    // What an editor and a host do meanwhile, each under the lock for its copy.
    const auto until = juce::Time::getMillisecondCounter() + 1500;
    int loads = 0;
    // Runs for 1.5 seconds of wall-clock time, alternating the two states.
    while (juce::Time::getMillisecondCounter() < until)
    {
        const auto& s = (loads++ % 2 == 0) ? stateA : stateB;
        p.setStateInformation (s.getData(), (int) s.getSize());
        p.applyKeyEdits ({ { 40, makeClip ({ { 40, 0, 10 } }) } }, { 41 }, {}, 0);
        juce::ignoreUnused (p.getActivePlayheads (0), p.getActiveSoundingIndices (0), p.getActiveHeldKeys (0));
        const auto seq = p.getKeySequence (50, 0);
        EXPECT_TRUE (seq.noteOnCount == 2 || seq.noteOnCount == 3);   // one whole state or the other
        p.requests.allNotesOff();
    }

    running.store (false);
    audio.join();
    // Both counts show the two threads really overlapped rather than one finishing first.
    EXPECT_GT (blocks.load(), 100);
    EXPECT_GT (loads, 10);
}
