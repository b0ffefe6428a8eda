/*
 * Checks the timeline helpers on lists of SeqEvent, whose waitMs is the gap after the previous
 * event. Grid and loop-length tables are checked first, then rebuildWaits reordering absolute
 * times into waits and quantizeTimeline quantizing, humanizing and rejecting bad grids.
 * cropToLoopWindow, legatoSeek and pairNoteOffs follow. timesOf turns waits into absolute times
 * through absoluteTimes, and timeOf finds the n-th note-on or note-off of a pitch. Two randomized
 * cases check rebuildWaits and pairNoteOffs against brute-force results computed in the test,
 * reusing one TimelineScratch across all rounds.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "engine/Timeline.h"
#include "tests/harness/EngineHarness.h"

using qtest::makeClip;

namespace
{
std::vector<double> timesOf (const std::vector<SeqEvent>& events)
{
    std::vector<double> t;
    absoluteTimes (events, t);
    return t;
}

// Absolute time of the n-th note-on (or note-off) of a note.
double timeOf (const std::vector<SeqEvent>& events, int note, bool on, int nth = 0)
{
    const auto t = timesOf (events);
    // nth-- == 0 skips matches until the count runs out: nth = 1 returns the second match.
    for (size_t i = 0; i < events.size(); ++i)
        if (events[i].note == note && events[i].isNoteOn == on && nth-- == 0)
            return t[i];
    // -1 marks an event that is not there, as CropToLoopWindow uses for a removed note.
    return -1.0;
}
}

TEST (Timeline, GridTables)
{
    // The values fit a base that halves per index (4, 2, 1, 0.5 beats) times a feel factor: 1 for
    // feel 0, 1.5 for feel 1, 2/3 for feel 2. Indices outside 0..5 give 0.
    EXPECT_EQ (quantGridBeats (2, 0), 1.0);
    EXPECT_EQ (quantGridBeats (3, 1), 0.75);
    EXPECT_NEAR (quantGridBeats (0, 2), 4.0 * 2.0 / 3.0, 1e-12);
    EXPECT_EQ (quantGridBeats (1, 9), quantGridBeats (1, 2));   // feel clamped
    EXPECT_EQ (quantGridBeats (6, 0), 0.0);
    EXPECT_EQ (quantGridBeats (-1, 0), 0.0);

    // Index 4 is two bars, so 8 beats at 4 per bar and 6 at 3; indices -1 and 8 give 0.
    EXPECT_EQ (loopLengthBeats (0, 4.0), 0.5);
    EXPECT_EQ (loopLengthBeats (4, 4.0), 8.0);   // 2 bars of 4/4
    EXPECT_EQ (loopLengthBeats (4, 3.0), 6.0);   // 2 bars of 6/8
    EXPECT_EQ (loopLengthBeats (-1, 4.0), 0.0);
    EXPECT_EQ (loopLengthBeats (8, 4.0), 0.0);
}

TEST (Timeline, RebuildWaitsSortsStablyWithNoteOffsFirstAtEqualTimes)
{
    std::vector<SeqEvent> events {
        { 60, 100, 1, true, 0 },
        { 62, 100, 1, true, 0 },
        { 60, 0, 1, false, 0 },
        { 64, 100, 1, true, 0 },
    };
    // By time, 62 and 64 at 50 keep their order. At 100 the note-off of 60 comes before the
    // note-ons, so the waits are 50, 0, 50, 0.
    rebuildWaits (events, { 100.0, 50.0, 100.0, 50.0 });

    ASSERT_EQ (events.size(), 4u);
    EXPECT_EQ (events[0].note, 62);   // 50, stable before 64
    EXPECT_EQ (events[1].note, 64);
    EXPECT_FALSE (events[2].isNoteOn);   // the note-off of 60 before its note-on at 100
    EXPECT_EQ (events[3].note, 60);
    EXPECT_EQ (events[0].waitMs, 50.0);
    EXPECT_EQ (events[1].waitMs, 0.0);
    EXPECT_EQ (events[2].waitMs, 50.0);
    EXPECT_EQ (events[3].waitMs, 0.0);
}

// The same order as a stable sort by time with note-offs first, on lists
// nearly in order (as quantizing leaves them) and in no order at all.
TEST (Timeline, RebuildWaitsOrdersAsAStableSortDoes)
{
    juce::Random random (11);
    TimelineScratch scratch;
    for (int round = 0; round < 300; ++round)
    {
        // Count may be 0, which checks an empty list.
        const int count = random.nextInt (80);
        const bool shuffled = round % 2 == 0;
        std::vector<SeqEvent> events;
        std::vector<double> times;
        for (int i = 0; i < count; ++i)
        {
            events.push_back ({ i % 128, 100, 1, random.nextBool(), 0.0 });
            // Even rounds draw times from 0..19 with many ties; odd rounds add up to 24 to steps
            // of 10, so neighbours swap only locally.
            times.push_back (shuffled ? (double) random.nextInt (20) : i * 10.0 + random.nextInt (25));
        }

        std::vector<int> expected ((size_t) count);
        for (int i = 0; i < count; ++i)
            expected[(size_t) i] = i;
        std::stable_sort (expected.begin(), expected.end(),
                          [&] (int a, int b)
                          {
            const double ta = times[(size_t) a], tb = times[(size_t) b];
            return ta != tb ? ta < tb : ! events[(size_t) a].isNoteOn && events[(size_t) b].isNoteOn;
        });

        auto sorted = events;
        rebuildWaits (sorted, times, scratch);
        ASSERT_EQ (sorted.size(), events.size());
        double previous = 0.0;
        for (size_t i = 0; i < sorted.size(); ++i)
        {
            const auto from = (size_t) expected[i];
            EXPECT_EQ (sorted[i].note, events[from].note) << "round " << round << " place " << i;
            // Each wait is the gap from the previous absolute time, starting from 0.
            EXPECT_EQ (sorted[i].waitMs, times[from] - previous);
            previous = times[from];
        }
    }
}

TEST (Timeline, QuantizeMovesNoteOnsAndKeepsDurations)
{
    struct Case
    {
        int amount;
        double expectedFirst, expectedSecond;
    };
    // Grid 125 ms; notes at 10 and 230 ms.
    const Case cases[] = { { 100, 0.0, 250.0 }, { 50, 5.0, 240.0 }, { 0, 10.0, 230.0 }, { 250, 0.0, 250.0 } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.amount);
        auto clip = makeClip ({ { 60, 10.0, 100.0 }, { 62, 230.0, 40.0 } });
        quantizeTimeline (clip.events, 125.0, c.amount, 0);
        EXPECT_NEAR (timeOf (clip.events, 60, true), c.expectedFirst, 1e-9);
        EXPECT_NEAR (timeOf (clip.events, 60, false), c.expectedFirst + 100.0, 1e-9);
        EXPECT_NEAR (timeOf (clip.events, 62, true), c.expectedSecond, 1e-9);
        EXPECT_NEAR (timeOf (clip.events, 62, false), c.expectedSecond + 40.0, 1e-9);
    }
}

TEST (Timeline, QuantizeKeepsRepeatedNotesPaired)
{
    // The same pitch twice, overlapping: each note-on keeps its own note-off.
    auto clip = makeClip ({ { 60, 10.0, 300.0 }, { 60, 130.0, 50.0 } });
    // Quantized at 100: the ons go 10 to 0 and 130 to 125, the offs 310 to 300 and 180 to 175, so
    // the count below must never go negative.
    quantizeTimeline (clip.events, 125.0, 100, 0);
    const auto t = timesOf (clip.events);
    int open = 0;
    for (size_t i = 0; i < clip.events.size(); ++i)
    {
        open += clip.events[i].isNoteOn ? 1 : -1;
        EXPECT_GE (open, 0) << "a note-off before its note-on at " << t[i];
    }
    EXPECT_EQ (open, 0);
}

TEST (Timeline, NegativeAmountHumanizesDeterministically)
{
    const auto original = makeClip ({ { 60, 0.0, 50.0 }, { 62, 260.0, 50.0 }, { 64, 510.0, 50.0 } });

    auto a = original, b = original, c = original;
    // Same seed, same result; a different seed gives a different result.
    quantizeTimeline (a.events, 125.0, -100, 42);
    quantizeTimeline (b.events, 125.0, -100, 42);
    quantizeTimeline (c.events, 125.0, -100, 43);

    EXPECT_TRUE (sameSeqEvents (a.events, b.events));
    EXPECT_FALSE (sameSeqEvents (a.events, c.events));

    // The first note-on is never humanized; the others move away from the grid
    // (260 -> 270, 510 -> 520) plus a jitter of at most 45 ms either way.
    EXPECT_EQ (timeOf (a.events, 60, true), 0.0);
    EXPECT_NEAR (timeOf (a.events, 62, true), 270.0, 45.0);
    EXPECT_NEAR (timeOf (a.events, 64, true), 520.0, 45.0);
    EXPECT_NEAR (timeOf (a.events, 62, false) - timeOf (a.events, 62, true), 50.0, 1e-9);
}

TEST (Timeline, HumanizedChordSpreadsAroundItsShiftedTime)
{
    const auto original =
        makeClip ({ { 50, 0.0, 400.0 }, { 60, 260.0, 100.0 }, { 64, 270.0, 100.0 }, { 67, 280.0, 100.0 } });
    auto clip = original;
    quantizeTimeline (clip.events, 125.0, -100, 7);
    for (const auto& [note, raw] : { std::pair { 60, 260.0 }, { 64, 270.0 }, { 67, 280.0 } })
    {
        // The shift is (nearest grid line - raw) × -1: 260 gives 270, 270 gives 290 and 280 gives
        // 310, each within 24 of what the engine produced.
        const double shifted = raw + (std::round (raw / 125.0) * 125.0 - raw) * -1.0;
        EXPECT_NEAR (timeOf (clip.events, note, true), shifted, 24.0) << note;
    }
}

TEST (Timeline, QuantizeIgnoresBadGrids)
{
    auto clip = makeClip ({ { 60, 10.0, 100.0 } });
    const auto before = clip.events;
    // A zero, negative or NaN grid leaves the events untouched, and an empty list stays empty.
    quantizeTimeline (clip.events, 0.0, 100, 0);
    quantizeTimeline (clip.events, -5.0, 100, 0);
    quantizeTimeline (clip.events, std::nan (""), 100, 0);
    EXPECT_TRUE (sameSeqEvents (before, clip.events));

    std::vector<SeqEvent> empty;
    quantizeTimeline (empty, 125.0, 100, 0);
    EXPECT_TRUE (empty.empty());
}

TEST (Timeline, CropToLoopWindow)
{
    // Window 4000 ms: the note at 4500 goes, the note held from 3500 is cut at 4000.
    auto clip = makeClip ({ { 60, 0.0, 500.0 }, { 62, 3500.0, 1000.0 }, { 64, 4500.0, 200.0 }, { 65, 4000.0, 100.0 } });
    cropToLoopWindow (clip.events, 4000.0);

    EXPECT_EQ (timeOf (clip.events, 60, false), 500.0);
    // 62's note-off at 4500 is pulled back to 4000; 64 starts after the window and goes with its
    // note-off.
    EXPECT_EQ (timeOf (clip.events, 62, false), 4000.0);
    EXPECT_EQ (timeOf (clip.events, 64, true), -1.0);
    EXPECT_EQ (timeOf (clip.events, 65, true), 4000.0);   // starts exactly at the end: kept
    // 65's note-off, due at 4100, is limited to 4000.
    EXPECT_EQ (timeOf (clip.events, 65, false), 4000.0);

    // A note-off without an open note goes; a note left open stays open.
    std::vector<SeqEvent> odd { { 70, 0, 1, false, 10 }, { 71, 100, 1, true, 10 } };
    // The stray note-off at 10 is dropped and its wait folds into the next event, so 71's wait
    // becomes 10 + 10 = 20.
    cropToLoopWindow (odd, 100.0);
    ASSERT_EQ (odd.size(), 1u);
    EXPECT_TRUE (odd[0].isNoteOn);
    EXPECT_EQ (odd[0].waitMs, 20.0);
}

TEST (Timeline, LegatoSeek)
{
    const auto clip = makeClip ({ { 60, 0.0, 300.0 }, { 62, 100.0, 100.0 }, { 64, 400.0, 100.0 } });
    std::vector<int> open;
    size_t next = 0;
    double toNext = 0.0;

    // The third argument is samples per millisecond, so toNext comes back in samples: 50 ms × 48 =
    // 2400.
    ASSERT_TRUE (legatoSeek (clip.events, 150.0, 48.0, next, toNext, open));
    // At 150 ms: 60 and 62 are open, the next event is 62's note-off at 200 ms.
    ASSERT_EQ (open.size(), 2u);
    EXPECT_EQ (clip.events[(size_t) open[0]].note, 60);
    EXPECT_EQ (clip.events[(size_t) open[1]].note, 62);
    EXPECT_FALSE (clip.events[next].isNoteOn);
    EXPECT_NEAR (toNext, 50.0 * 48.0, 1e-9);

    // At 350 ms both earlier notes have ended (62 at 200, 60 at 300), and the next event is 64's
    // note-on at 400.
    ASSERT_TRUE (legatoSeek (clip.events, 350.0, 48.0, next, toNext, open));
    EXPECT_TRUE (open.empty());
    EXPECT_EQ (clip.events[next].note, 64);

    // No seek at position 0 or at 500, where the last event falls, nor in a one-event list.
    EXPECT_FALSE (legatoSeek (clip.events, 0.0, 48.0, next, toNext, open));
    EXPECT_FALSE (legatoSeek (clip.events, 500.0, 48.0, next, toNext, open));
    EXPECT_FALSE (legatoSeek ({ clip.events[0] }, 10.0, 48.0, next, toNext, open));
}

// Note-offs pair in one pass exactly as each note-on, in order, taking the
// first later note-off of its pitch and channel that no earlier one took.
TEST (Timeline, NoteOffPairingMatchesTakingTheFirstFreeNoteOff)
{
    juce::Random random (7);
    TimelineScratch scratch;
    for (int round = 0; round < 200; ++round)
    {
        std::vector<SeqEvent> events;
        const int count = random.nextInt (60);
        for (int i = 0; i < count; ++i)
            events.push_back ({ 60 + random.nextInt (3), 100, 1 + random.nextInt (2), random.nextBool(), 10.0 });

        // -1 stays for a note-on that finds no free note-off; only note-ons are compared below.
        std::vector<int> expected (events.size(), -1);
        std::vector<bool> taken (events.size(), false);
        for (size_t v = 0; v < events.size(); ++v)
            for (size_t j = v + 1; events[v].isNoteOn && j < events.size(); ++j)
                if (! events[j].isNoteOn && ! taken[j] && events[j].note == events[v].note
                    && events[j].channel == events[v].channel)
                {
                    taken[j] = true;
                    expected[v] = (int) j;
                    break;
                }

        // The one scratch object is reused each round, so results must not depend on what an
        // earlier round left in it.
        pairNoteOffs (events, scratch);
        for (size_t v = 0; v < events.size(); ++v)
        {
            if (events[v].isNoteOn)
            {
                EXPECT_EQ (scratch.noteOffOf[v], expected[v]) << "round " << round << " event " << v;
            }
        }
    }
}
