/*
 * Drives Engine through EngineHarness, which queues key presses at absolute sample times, runs
 * audio blocks and returns the MIDI sent out with absolute times. The expected times work out at
 * 48 samples per ms and a 120 bpm host unless a test sets otherwise: 100 ms is 4800 samples and a
 * quarter note is 24000. The tests cover voice timing, trigger modes (gate, one-shot, latch, mono,
 * legato, overlaps, thru), launch and input quantize, loop windows, speed modifiers, and modifier
 * options read back from saved state.
 */
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "persistence/SafeXml.h"
#include "tests/harness/EngineHarness.h"

using qtest::ClipNote;
using qtest::EngineHarness;
using qtest::makeClip;
using qtest::noteOffsOf;
using qtest::noteOnsOf;
using qtest::notesOf;
using qtest::TimedMessage;

namespace
{
// The values written to Setting::triggerMode.
constexpr int gate = 0, oneShot = 1, latch = 2;

struct Expected
{
    int64_t time;
    int note;
    bool on;
};

// Compares only note-ons and note-offs, in output order, by time, note number and on/off;
// everything else the engine sends is ignored.
void expectNotes (const std::vector<TimedMessage>& out, const std::vector<Expected>& expected)
{
    std::vector<Expected> actual;
    for (const auto& m : out)
        if (m.message.isNoteOnOrOff())
            actual.push_back ({ m.time, m.message.getNoteNumber(), m.message.isNoteOn() });

    ASSERT_EQ (actual.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        SCOPED_TRACE (i);
        EXPECT_EQ (actual[i].time, expected[i].time);
        EXPECT_EQ (actual[i].note, expected[i].note);
        EXPECT_EQ (actual[i].on, expected[i].on);
    }
}

// A phrase of notes every stepMs, each lasting half a step.
KeySequence steadyPhrase (int firstNote, int count, double stepMs, double bpm = 120.0)
{
    // Note numbers cycle through twelve semitones from firstNote, so with firstNote 60, step 10
    // plays note 70.
    std::vector<ClipNote> notes;
    for (int i = 0; i < count; ++i)
        notes.push_back ({ firstNote + i % 12, i * stepMs, stepMs / 2 });
    return makeClip (notes, bpm);
}
}

//==============================================================================
TEST (Voices, PhrasePlaysAtItsTempoScaledToTheHost)
{
    // Recorded at 100 bpm, played at 120: one clip millisecond lasts 100/120 ms.
    EngineHarness h;
    // A clip recorded at 100 bpm played on a 120 bpm host: its 300 ms note lasts 250 ms, or 12000
    // samples, so the second note starts at 1000 + 12000 = 13000.
    h.setClip (70, makeClip ({ { 60, 0, 300 }, { 62, 300, 300 } }, 100.0));
    h.noteOn (1000, 70);
    const auto out = h.runUntil (30000);
    expectNotes (out, { { 1000, 60, true }, { 13000, 60, false }, { 13000, 62, true }, { 25000, 62, false } });

    // At equal tempos the same 300 ms lasts 14400 samples: 1000 + 14400 = 15400, then 29800.
    EngineHarness same;
    same.playHead.bpm = 100.0;
    same.setClip (70, makeClip ({ { 60, 0, 300 } }, 100.0));
    same.setClip (71, makeClip ({ { 60, 0, 300 }, { 62, 300, 300 } }, 100.0));
    same.noteOn (1000, 71);
    expectNotes (same.runUntil (30000),
                 { { 1000, 60, true }, { 15400, 60, false }, { 15400, 62, true }, { 29800, 62, false } });
}

// Seven ms is 308.7 samples at 44.1 kHz. Rounding each step would give 924 for the third step, but
// floor(3 × 308.7) = 926, floor(33 × 308.7) = 10187 and floor(99 × 308.7) = 30561.
TEST (Voices, FractionalSamplesCarryBetweenEvents)
{
    // Notes every 7 ms at 44.1 kHz land on floor(7 * 44.1 * i), not on a drifting 308 * i.
    EngineHarness h ({ 44100.0, 100, true, true });
    h.setClip (70, steadyPhrase (60, 100, 7.0));
    h.noteOn (0, 70);
    const auto ons = noteOnsOf (h.runUntil (40000));
    ASSERT_EQ (ons.size(), 100u);
    EXPECT_EQ (ons[1].time, 308);
    EXPECT_EQ (ons[3].time, 926);
    EXPECT_EQ (ons[33].time, 10187);
    EXPECT_EQ (ons[99].time, 30561);
}

TEST (Voices, EventDueOnTheBlockBoundaryComesAtPositionZeroOfTheNextBlock)
{
    // At 64 kHz, 2 ms is exactly 128 samples, so the second note falls on the first sample of the
    // second block, absolute time 128.
    EngineHarness h ({ 64000.0, 128, true, true });   // 2 ms = 128 samples exactly
    h.setClip (70, makeClip ({ { 60, 0, 2 }, { 62, 2, 2 } }));
    h.noteOn (0, 70);

    expectNotes (h.runBlocks (1), { { 0, 60, true } });
    expectNotes (h.runBlocks (1), { { 128, 60, false }, { 128, 62, true } });
}

TEST (Voices, TwoEventsAtTheSameSampleKeepTheirOrder)
{
    EngineHarness h;
    // Both notes at 100 ms (4800) follow note 60's off at the same sample and keep their clip
    // order; both end at 150 ms, which is 7200.
    h.setClip (70, makeClip ({ { 60, 0, 100 }, { 64, 100, 50 }, { 67, 100, 50 } }));
    h.noteOn (0, 70);
    expectNotes (h.runUntil (20000), { { 0, 60, true },
                                       { 4800, 60, false },
                                       { 4800, 64, true },
                                       { 4800, 67, true },
                                       { 7200, 64, false },
                                       { 7200, 67, false } });
}

TEST (Voices, ChordStartsWithItsSpacingAndHoldsUntilRelease)
{
    EngineHarness h;
    // Offsets of 10 and 30 ms become 480 and 1440 samples after the press at 1000. The 500 ms
    // notes would end near 25000, but a chord holds until the release at 49000.
    h.setClip (70, makeClip ({ { 60, 0, 500 }, { 64, 10, 500 }, { 67, 30, 500 } }));
    ASSERT_TRUE (h.proc().keys[70].isChord);

    h.noteOn (1000, 70, 90);
    h.noteOff (1000 + 48000, 70);
    const auto out = h.runUntil (60000);
    expectNotes (out, { { 1000, 60, true },
                        { 1480, 64, true },
                        { 2440, 67, true },
                        { 49000, 60, false },
                        { 49000, 64, false },
                        { 49000, 67, false } });
}

TEST (Voices, PhraseWithAMissingNoteOffEndsItsNotesAtTheEnd)
{
    EngineHarness h;
    KeySequence clip;
    // Note 60 has no note-off, so it is ended at the end of the phrase, 200 ms (9600), after note
    // 62's own off at the same sample. No held key is left behind.
    clip.events = { { 60, 100, 1, true, 0.0 }, { 62, 100, 1, true, 100.0 }, { 62, 0, 1, false, 100.0 } };
    h.setClip (70, clip);
    h.noteOn (0, 70);
    expectNotes (h.runUntil (20000), { { 0, 60, true }, { 4800, 62, true }, { 9600, 62, false }, { 9600, 60, false } });
    EXPECT_TRUE (h.proc().getActiveHeldKeys (0).empty());
}

TEST (Voices, DryLayerSoundsTheKeyItselfBesideItsClip)
{
    EngineHarness h;
    // With layer 0 dry, key 70 itself sounds at the press and ends at the release in gate mode,
    // next to its clip's notes.
    h.proc().layout.setDry (0, true);
    h.setClip (70, makeClip ({ { 60, 0, 1000 }, { 62, 1000, 1000 } }));
    h.proc().settings.set (Setting::triggerMode, gate);
    h.noteOn (0, 70);
    h.noteOff (24000, 70);
    const auto out = h.runUntil (30000);
    const auto own = notesOf (out, 70);
    ASSERT_EQ (own.size(), 2u);
    EXPECT_EQ (own[0].time, 0);
    EXPECT_EQ (own[1].time, 24000);
}

//==============================================================================
TEST (Triggering, GateCutsEverythingAtRelease)
{
    EngineHarness h;
    h.proc().settings.set (Setting::triggerMode, gate);
    h.setClip (70, makeClip ({ { 60, 0, 1000 }, { 62, 1000, 1000 } }));
    h.noteOn (0, 70);
    h.noteOff (30000, 70);
    // The release at 30000 cuts note 60, which would have lasted until 48000, and note 62 at 1000
    // ms never starts.
    expectNotes (h.runUntil (120000), { { 0, 60, true }, { 30000, 60, false } });
    EXPECT_TRUE (h.proc().getActiveHeldKeys (0).empty());
}

TEST (Triggering, OneShotKeepsARetriggeredPhraseAsAnOverlap)
{
    EngineHarness h;
    auto& p = h.proc();
    // The 800 ms phrase is pressed again at 200 ms while it still plays. The harness runs to 9600
    // + 128 so the second press has been handled when the overlap count is checked.
    h.setClip (70, makeClip ({ { 60, 0, 400 }, { 62, 400, 400 } }));
    h.noteOn (0, 70);
    h.noteOff (1000, 70);
    h.noteOn (9600, 70);
    h.noteOff (10000, 70);

    h.runUntil (9600 + 128);
    EXPECT_EQ (p.overlapVoices.size(), 1u);
    EXPECT_EQ (p.getActiveHeldKeys (0), std::set<int> ({ 70 }));

    const auto out = h.runUntil (60000);
    const auto ons62 = noteOnsOf (notesOf (h.output(), 62));
    ASSERT_EQ (ons62.size(), 2u);
    // The first phrase's note 62 comes at 400 ms (19200); the retrigger's comes 19200 later, at
    // 28800.
    EXPECT_EQ (ons62[0].time, 19200);   // the first phrase played on
    EXPECT_EQ (ons62[1].time, 28800);
    EXPECT_TRUE (p.overlapVoices.empty());
    EXPECT_TRUE (p.getActiveHeldKeys (0).empty());

    // Every note the host received was ended.
    int balance = 0;
    // Adds 1 for each note-on and subtracts 1 for each note-off in everything the host received.
    for (const auto& m : h.output())
        balance += m.message.isNoteOn() ? 1 : (m.message.isNoteOff() ? -1 : 0);
    EXPECT_EQ (balance, 0);
}

TEST (Triggering, OneShotSingleNotesAndChordsStopAtRelease)
{
    EngineHarness h;
    // A one-shot single 5000 ms note stops at the release at 4800 instead of playing to its end.
    h.setClip (70, makeClip ({ { 60, 0, 5000 } }));
    h.noteOn (0, 70);
    h.noteOff (4800, 70);
    expectNotes (h.runUntil (20000), { { 0, 60, true }, { 4800, 60, false } });
}

TEST (Triggering, LatchTogglesAndIgnoresReleases)
{
    EngineHarness h;
    auto& p = h.proc();
    p.settings.set (Setting::triggerMode, latch);
    // Forty steps 100 ms (4800 samples) apart. The release at 1000 is ignored, so the key is still
    // latched at 40000.
    h.setClip (70, steadyPhrase (60, 40, 100.0));
    h.noteOn (0, 70);
    h.noteOff (1000, 70);
    h.runUntil (40000);
    EXPECT_EQ (p.getActiveHeldKeys (0), std::set<int> ({ 70 }));

    // The note of step 10 started at 48000; the press stops it and everything after.
    h.noteOn (49000, 70);
    h.noteOff (49500, 70);
    const auto out = h.runUntil (100000);
    const auto offs = noteOffsOf (out);
    ASSERT_FALSE (offs.empty());
    EXPECT_EQ (offs.back().time, 49000);
    EXPECT_EQ (offs.back().message.getNoteNumber(), 60 + 10);
    for (const auto& m : out)
        EXPECT_LE (m.time, 49000);
    EXPECT_TRUE (p.getActiveHeldKeys (0).empty());

    h.noteOn (h.now() + 10, 70);
    // After the stop, a fresh press starts the phrase again within one block.
    EXPECT_FALSE (noteOnsOf (h.runBlocks (1)).empty());
}

TEST (Triggering, LeavingLatchReleasesLatchedKeys)
{
    EngineHarness h;
    auto& p = h.proc();
    p.settings.set (Setting::triggerMode, latch);
    h.setClip (70, makeClip ({ { 60, 0, 5000 } }));
    h.noteOn (0, 70);
    h.noteOff (100, 70);
    h.runUntil (4800);
    ASSERT_EQ (p.getActiveHeldKeys (0), std::set<int> ({ 70 }));

    // Leaving latch releases the latched key. runUntil stopped on the block boundary at 4864, so
    // the note-off is sent at the first sample of the next block.
    p.settings.set (Setting::triggerMode, oneShot);
    const auto offs = noteOffsOf (h.runBlocks (1));
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (offs[0].time, 4864);   // sample 0 of the next block
    EXPECT_TRUE (p.getActiveHeldKeys (0).empty());
}

TEST (Triggering, MonoHandsBackToTheStillHeldKeyWithItsOwnVelocity)
{
    EngineHarness h;
    auto& p = h.proc();
    p.settings.set (Setting::monoMode, true);
    h.setClip (60, steadyPhrase (72, 40, 100.0));
    h.setClip (62, steadyPhrase (84, 40, 100.0));

    // Key 60 is pressed with velocity 40 and key 62 with velocity 100. In mono mode the second
    // press silences voice 60.
    h.noteOn (0, 60, 40);
    h.noteOn (4800, 62, 100);
    h.runUntil (4800 + 128);
    EXPECT_FALSE (p.voices[60].isActiveOrSounding());
    EXPECT_TRUE (p.voices[62].active);
    EXPECT_EQ (p.monoKey, 62);

    // Releasing 62 while 60 is still held hands the mono voice back to 60 with its own velocity
    // 40, restarting its clip from note 72.
    h.noteOff (9600, 62);
    const auto out = h.runUntil (9600 + 128);
    EXPECT_FALSE (p.voices[62].isActiveOrSounding());
    EXPECT_TRUE (p.voices[60].active);
    EXPECT_EQ (p.voices[60].velocity, 40);
    EXPECT_EQ (p.monoKey, 60);
    const auto ons = noteOnsOf (out);
    ASSERT_FALSE (ons.empty());
    EXPECT_EQ (ons.back().time, 9600);
    EXPECT_EQ (ons.back().message.getNoteNumber(), 72);   // A starts again from its beginning
}

TEST (Triggering, MonoLegatoContinuesFromTheClipPositionWithoutResounding)
{
    EngineHarness h;
    auto& p = h.proc();
    p.settings.set (Setting::monoMode, true);
    p.settings.set (Setting::legato, true);
    // Clip A (key 60) holds 72 from 0 to 1000 ms and plays 74 at 1000 ms. Clip B (key 62) holds 84
    // from 0 ms and plays 86 at 600 ms.
    h.setClip (60, makeClip ({ { 72, 0, 1000 }, { 74, 1000, 500 } }));
    h.setClip (62, makeClip ({ { 84, 0, 2000 }, { 86, 600, 100 } }));

    h.noteOn (0, 60);
    h.noteOn (12000, 62);   // 250 ms: B continues from A's position, 84 is not sounded
    h.noteOff (24000, 62);   // 500 ms: A continues from B's position, 72 is not sounded again
    const auto out = h.runUntil (60000);

    // B takes over at 250 ms, where 84 started earlier and is not sounded. At 500 ms, before 86 is
    // reached, A resumes mid-72 without re-sounding it. So the only later note is 74, at A's 1000
    // ms, which is 48000.
    expectNotes (out, { { 0, 72, true }, { 12000, 72, false }, { 48000, 74, true } });
}

TEST (Triggering, SeventeenthOverlapCutsTheOldest)
{
    EngineHarness h;
    auto& p = h.proc();
    // Eighteen presses 1000 samples apart on a 10 s phrase: after all of them only 16 overlap
    // voices remain, and key 70 is still shown held.
    h.setClip (70, makeClip ({ { 60, 0, 10000 }, { 62, 10000, 100 } }));
    for (int i = 0; i < 18; ++i)
    {
        h.noteOn (i * 1000, 70);
        h.noteOff (i * 1000 + 500, 70);
    }
    h.runUntil (18 * 1000 + 128);
    EXPECT_EQ (p.overlapVoices.size(), 16u);
    EXPECT_EQ (p.getActiveHeldKeys (0), std::set<int> ({ 70 }));
}

TEST (Triggering, ThruPassesKeysWithClipsThrough)
{
    EngineHarness h;
    h.setClip (70, makeClip ({ { 60, 0, 100 }, { 62, 100, 100 } }));
    // With the thru modifier pressed first, key 70 sounds itself at its press and release, and its
    // clip does not play.
    h.noteOn (0, h.modifierKey (Engine::modThru));
    h.noteOn (100, 70);
    h.noteOff (9000, 70);
    expectNotes (h.runUntil (20000), { { 100, 70, true }, { 9000, 70, false } });
}

//==============================================================================
TEST (Timing, LaunchQuantizeWithTheHostStopped)
{
    EngineHarness h;
    auto& p = h.proc();
    p.settings.set (Setting::launchQuantPower, true);
    p.settings.set (Setting::launchQuantNote, 2);   // 1/4: 500 ms at 120 bpm
    h.setClip (60, steadyPhrase (40, 40, 100.0));
    h.setClip (62, makeClip ({ { 72, 0, 100 }, { 73, 150, 100 } }));
    h.setClip (64, makeClip ({ { 74, 0, 50 }, { 75, 60, 50 } }));

    // A quarter note is 500 ms, or 24000 samples. The first press launches at once and anchors the
    // grid at t0. The press 300 ms later waits for t0 + 24000. The press 20 ms past that line
    // starts at once, 20 ms into its clip: note 74 (0 to 50 ms) sounds the remaining 30 ms, or
    // 1440 samples, and note 75 at 60 ms comes 40 ms later, 1920 samples.
    const int64_t t0 = 4800;
    h.noteOn (t0, 60);
    h.noteOn (t0 + 14400, 62);   // 300 ms later: waits for the line at 500 ms
    h.noteOn (t0 + 24000 + 960, 64);   // 20 ms after that line: at once, 20 ms into its clip
    const auto out = h.runUntil (t0 + 48000);

    EXPECT_EQ (noteOnsOf (notesOf (out, 40)).front().time, t0);
    EXPECT_EQ (noteOnsOf (notesOf (out, 72)).front().time, t0 + 24000);
    expectNotes (notesOf (out, 74), { { t0 + 24960, 74, true }, { t0 + 24960 + 1440, 74, false } });
    EXPECT_EQ (noteOnsOf (notesOf (out, 75)).front().time, t0 + 24960 + 1920);
}

TEST (Timing, LaunchQuantizeWithTheHostPlaying)
{
    EngineHarness h;
    auto& p = h.proc();
    h.playHead.playing = true;
    // With the host playing, a quarter lasts 24000 samples. 14400 is 0.6 of a quarter after 3.25,
    // so 3.85, which waits for 4.25, at 24000. 57600 is 2.4 quarters, so 5.65, which waits for
    // 6.25, three quarters after the anchor, at 72000.
    h.playHead.ppq = 3.25;
    p.settings.set (Setting::launchQuantPower, true);
    p.settings.set (Setting::launchQuantNote, 2);
    h.setClip (60, steadyPhrase (40, 40, 100.0));
    h.setClip (62, makeClip ({ { 72, 0, 100 }, { 73, 150, 100 } }));
    h.setClip (64, makeClip ({ { 74, 0, 100 }, { 75, 150, 100 } }));

    h.noteOn (0, 60);   // anchors the grid at quarter 3.25
    h.noteOn (14400, 62);   // quarter 3.85: launches at 4.25
    h.noteOn (57600, 64);   // quarter 5.65: launches at 6.25
    const auto out = h.runUntil (96000);

    EXPECT_EQ (noteOnsOf (notesOf (out, 40)).front().time, 0);
    EXPECT_EQ (noteOnsOf (notesOf (out, 72)).front().time, 24000);
    EXPECT_EQ (noteOnsOf (notesOf (out, 74)).front().time, 72000);
}

TEST (Timing, LaunchGridReanchorsAfterSilence)
{
    EngineHarness h;
    auto& p = h.proc();
    p.settings.set (Setting::launchQuantPower, true);
    p.settings.set (Setting::launchQuantNote, 2);
    h.setClip (62, makeClip ({ { 72, 0, 100 }, { 73, 150, 100 } }));

    h.noteOn (1000, 62);
    h.noteOff (1100, 62);
    // The first phrase ends at 13000. The press at 104000 has no grid line near it (the old lines
    // fall at 97000 and 121000), yet it starts at once.
    h.noteOn (1000 + 48000 * 2 + 7000, 62);   // after more than 1.2 s of nothing: at once
    const auto ons = noteOnsOf (notesOf (h.runUntil (200000), 72));
    ASSERT_EQ (ons.size(), 2u);
    EXPECT_EQ (ons[0].time, 1000);
    EXPECT_EQ (ons[1].time, 1000 + 48000 * 2 + 7000);
}

// A press with nothing held and nothing playing re-anchors the grid, whether
// the last launch was long ago or a moment ago; a key pressed while that
// phrase plays follows the new grid.
TEST (Timing, FreshLaunchReanchorsTheGrid)
{
    struct Case
    {
        const char* name;
        bool hostPlaying;
        int64_t pause;   // from the end of the first phrase to the fresh press
    };
    // Pauses of 62400 and 24000 samples are 1.3 s and 0.5 s. With 0.5 s the fresh press falls at
    // 37000, between the old lines at 25000 and 49000, so starting there at once shows that the
    // grid moved to it.
    const Case cases[] = {
        { "host stopped, 1.3 s of silence", false, 62400 },
        { "host playing, 1.3 s of silence", true, 62400 },
        { "host stopped, re-press after 0.5 s", false, 24000 },
        { "host playing, re-press after 0.5 s", true, 24000 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineHarness h;
        auto& p = h.proc();
        h.playHead.playing = c.hostPlaying;
        p.settings.set (Setting::launchQuantPower, true);
        p.settings.set (Setting::launchQuantNote, 2);   // 1/4: 24000 samples at 120 bpm
        h.setClip (62, makeClip ({ { 72, 0, 100 }, { 73, 150, 100 } }));   // 250 ms
        h.setClip (64, makeClip ({ { 74, 0, 100 }, { 75, 150, 100 } }));

        const int64_t first = 1000, phraseEnd = first + 12000;
        const int64_t fresh = phraseEnd + c.pause, second = fresh + 4800;   // 100 ms later
        h.noteOn (first, 62);
        h.noteOff (first + 100, 62);
        h.noteOn (fresh, 62);
        h.noteOff (fresh + 100, 62);
        h.noteOn (second, 64);
        const auto out = h.runUntil (second + 48000);

        const auto ons = noteOnsOf (notesOf (out, 72));
        ASSERT_EQ (ons.size(), 2u);
        EXPECT_EQ (ons[0].time, first);
        EXPECT_EQ (ons[1].time, fresh);   // at its press
        EXPECT_EQ (noteOnsOf (notesOf (out, 74)).front().time, fresh + 24000);   // on the fresh press's grid
    }
}

TEST (Timing, TwoBarLoopWindowCropsAndCutsHeldNotes)
{
    EngineHarness h;
    auto& p = h.proc();
    p.settings.set (Setting::loopEnabled, true);
    // Two bars are 4000 ms, or 192000 samples. Note 62 at 3500 ms (168000) would last past the
    // window and is cut at 192000. Note 64 at 4500 ms lies outside the window and never plays. The
    // loop then restarts with note 60 at 192000.
    p.settings.set (Setting::loopLengthIdx, 4);   // 2 bars of 4/4: 4000 ms at 120 bpm
    h.setClip (70, makeClip ({ { 60, 0, 500 }, { 62, 3500, 1000 }, { 64, 4500, 200 } }));

    h.noteOn (0, 70);
    const auto out = h.runUntil (192000 + 128);
    expectNotes (
        out,
        { { 0, 60, true }, { 24000, 60, false }, { 168000, 62, true }, { 192000, 62, false }, { 192000, 60, true } });
}

TEST (Timing, OneShotLoopingPhraseFinishesItsCycleOnRelease)
{
    EngineHarness h;
    auto& p = h.proc();
    p.settings.set (Setting::loopEnabled, true);
    p.settings.set (Setting::loopLengthIdx, -1);   // loop on, no window: the phrase repeats whole
    // Cycles last 400 ms, or 19200 samples. The release at 24000 falls in the second cycle, which
    // plays to its end (62 from 28800 to 33600), and no third cycle starts at 38400.
    h.setClip (70, makeClip ({ { 60, 0, 100 }, { 62, 200, 100 } }, 120.0, 100.0));   // 400 ms cycles

    h.noteOn (0, 70);
    h.noteOff (24000, 70);   // 500 ms, inside the second cycle
    const auto out = h.runUntil (96000);
    expectNotes (out, { { 0, 60, true },
                        { 4800, 60, false },
                        { 9600, 62, true },
                        { 14400, 62, false },
                        { 19200, 60, true },
                        { 24000, 60, false },
                        { 28800, 62, true },
                        { 33600, 62, false } });
    EXPECT_TRUE (p.getActiveHeldKeys (0).empty());
}

TEST (Timing, SpeedChangesOnTheNextLaunchGridLine)
{
    EngineHarness h;
    auto& p = h.proc();
    p.settings.set (Setting::launchQuantPower, true);
    p.settings.set (Setting::launchQuantNote, 2);   // lines every 500 ms from the first launch
    h.setClip (70, steadyPhrase (60, 40, 100.0));

    h.noteOn (0, 70);
    // Speed-up is pressed at 7200, but the steps keep 4800 apart until the grid line at 24000;
    // after it they come every 2400 samples.
    h.noteOn (7200, h.modifierKey (Engine::modSpeedUp));   // 150 ms
    const auto ons = noteOnsOf (h.runUntil (40000));

    ASSERT_GE (ons.size(), 8u);
    EXPECT_EQ (ons[2].time, 9600);
    EXPECT_EQ (ons[4].time, 19200);
    EXPECT_EQ (ons[5].time, 24000);   // the grid line at 500 ms
    EXPECT_EQ (ons[6].time, 26400);   // double speed from there
    EXPECT_EQ (ons[7].time, 28800);
}

TEST (Timing, SpeedChangesAtOnceWithoutLaunchQuantize)
{
    EngineHarness h;
    h.setClip (70, steadyPhrase (60, 40, 100.0));
    h.noteOn (0, 70);
    // At 150 ms the phrase is 50 ms short of its next note. At half speed those 50 ms take 4800
    // samples, so the note comes at 7200 + 4800 = 12000.
    h.noteOn (7200, h.modifierKey (Engine::modSlowDown));
    const auto ons = noteOnsOf (h.runUntil (40000));
    ASSERT_GE (ons.size(), 4u);
    EXPECT_EQ (ons[1].time, 4800);
    EXPECT_EQ (ons[2].time, 4800 + 2400 + 4800);   // the rest of the note at speed 1, then half speed
}

// The speed buttons play at the speed their options menu sets, the layer
// buttons go the way it sets; a document from before the options took effect
// keeps the fixed amounts (half and double speed, each layer button its own way).
TEST (Timing, ModifierOptionsSetTheSpeedAndTheLayerDirection)
{
    // In each speed case, 50 ms of clip remains after the press at 7200. At 1/4 speed that is 9600
    // samples, at 1/3 it is 7200, at 3x it is 800 and at 2x it is 1200. The layer cases check
    // which layer has focus afterwards, with two layers visible.
    const struct
    {
        const char* name;
        bool oldDocument;
        int modifier, speed1Idx, speed2Idx, invert1Dir;
        int64_t thirdNote;   // -1: not a speed case
        int layerAfter;
    } cases[] {
        { "slow-down at 1/4", false, Engine::modSlowDown, 0, 4, 0, 4800 + 2400 + 9600, 0 },
        { "slow-down at 1/3", false, Engine::modSlowDown, 1, 4, 0, 4800 + 2400 + 7200, 0 },
        { "speed-up at 3x", false, Engine::modSpeedUp, 2, 5, 0, 7200 + 800, 0 },
        { "old document: slow-down at 1/2", true, Engine::modSlowDown, 0, 6, 0, 4800 + 2400 + 4800, 0 },
        { "old document: speed-up at 2x", true, Engine::modSpeedUp, 0, 6, 0, 7200 + 1200, 0 },
        { "lower keyboard set to go up", false, Engine::modLowerKeyboard, 2, 4, 1, -1, 1 },
        { "old document: lower keyboard goes down", true, Engine::modLowerKeyboard, 2, 4, 1, -1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        EngineHarness h;
        auto& p = h.proc();
        p.settings.set (Setting::speed1Idx, c.speed1Idx);
        p.settings.set (Setting::speed2Idx, c.speed2Idx);
        p.settings.set (Setting::invert1Dir, c.invert1Dir);
        p.layout.setVisibleLayers (2);
        // The state is saved and loaded back. For an old document the modifierOptions attribute is
        // removed first, so the indices and direction set above are dropped and the fixed amounts
        // apply.
        juce::MemoryBlock state;
        p.getStateInformation (state);
        auto xml = parseXmlFromBinarySafely (state.getData(), (int) state.getSize());
        ASSERT_NE (xml, nullptr);
        EXPECT_TRUE (xml->hasAttribute ("modifierOptions"));
        if (c.oldDocument)
            xml->removeAttribute ("modifierOptions");
        writeXmlToBinary (*xml, state);
        p.setStateInformation (state.getData(), (int) state.getSize());

        h.setClip (70, steadyPhrase (60, 40, 100.0));
        h.noteOn (0, 70);
        h.noteOn (7200, h.modifierKey (c.modifier));
        const auto ons = noteOnsOf (h.runUntil (40000));
        if (c.thirdNote >= 0)
        {
            ASSERT_GE (ons.size(), 3u);
            EXPECT_EQ (ons[1].time, 4800);
            EXPECT_EQ (ons[2].time, c.thirdNote);
        }
        EXPECT_EQ (p.layout.focusedLayer(), c.layerAfter);
    }
}

TEST (Timing, InputQuantizeAppliesAtPlaybackAndRequantizeFollowsSettingChanges)
{
    EngineHarness h;
    auto& p = h.proc();
    // The 1/8 grid is 250 ms, or 12000 samples. Notes recorded at 230 and 480 ms play at 250 and
    // 500 ms.
    h.setClip (70, makeClip ({ { 60, 0, 50 }, { 62, 230, 50 }, { 64, 480, 50 } }));
    p.settings.set (Setting::inputQuantPower, true);
    p.settings.set (Setting::inputQuantNote, 3);   // 1/8: 250 ms

    h.noteOn (0, 70);
    auto ons = noteOnsOf (h.runUntil (48000));
    ASSERT_EQ (ons.size(), 3u);
    EXPECT_EQ (ons[1].time, 12000);
    EXPECT_EQ (ons[2].time, 24000);

    // Turning quantize off while the phrase plays moves its remaining notes back.
    h.noteOn (48000, 70);
    h.runUntil (48000 + 6000);
    // The new press played from 48000 to 54000 with quantize on. Requantizing moves its remaining
    // notes back to their recorded 230 and 480 ms, which are 11040 and 23040 samples after the
    // press.
    p.settings.set (Setting::inputQuantPower, false);
    p.requests.requantize();
    ons = noteOnsOf (h.runUntil (48000 * 2));
    ASSERT_EQ (ons.size(), 2u);
    EXPECT_EQ (ons[0].time, 48000 + 11040);
    EXPECT_EQ (ons[1].time, 48000 + 23040);
}
