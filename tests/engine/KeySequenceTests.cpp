/*
 * Checks the values KeySequence::recompute derives from a list of SeqEvents, exact event-list
 * comparison with sameSeqEvents, how Engine::getKeySequence answers for keys and layers out of
 * range, and note-name parsing. The helpers build events and call recompute at once, because the
 * flags are only correct after recompute has run on the current events. The empty and re-cleared
 * cases show that recompute resets every derived value rather than only raising flags.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "engine/Engine.h"

namespace
{
// Builds a note-on (velocity 100) or note-off (velocity 0) on channel 1. waitMs is the delay since
// the previous event, so waits of 0, 20, 31 place the third note at 51 ms.
SeqEvent on (int note, double waitMs) { return { note, 100, 1, true, waitMs }; }
SeqEvent off (int note, double waitMs) { return { note, 0, 1, false, waitMs }; }

// Recomputes after moving the events in, so noteOnCount, isSingleNote and isChord describe exactly
// these events.
KeySequence make (std::vector<SeqEvent> events)
{
    KeySequence s;
    s.events = std::move (events);
    s.recompute();
    return s;
}

struct FlagCase
{
    const char* name;
    std::vector<SeqEvent> events;
    int noteOns;
    bool single;
    bool chord;
};
}

TEST (KeySequence, DerivedFlags)
{
    // Each case gives the expected note-on count, single-note flag and chord flag. A chord needs
    // every note-on within 50 ms of the first and no note-off between them: waits 0, 20, 30 put
    // the last note at 50 ms and make a chord, but 0, 20, 31 reach 51 ms and do not. Two note-ons
    // 50 ms apart with no note-offs still count as a chord. Note-offs alone count as zero notes.
    const FlagCase cases[] = {
        { "empty", {}, 0, false, false },
        { "one note", { on (60, 0), off (60, 500) }, 1, true, false },
        { "chord within 50 ms",
          { on (60, 0), on (64, 20), on (67, 30), off (60, 400), off (64, 0), off (67, 0) },
          3,
          false,
          true },
        { "third note at 51 ms",
          { on (60, 0), on (64, 20), on (67, 31), off (60, 400), off (64, 0), off (67, 0) },
          3,
          false,
          false },
        { "note-on after a note-off", { on (60, 0), off (60, 0), on (64, 0), off (64, 10) }, 2, false, false },
        { "two notes, no note-offs", { on (60, 0), on (62, 50) }, 2, false, true },
        { "only note-offs", { off (60, 0), off (62, 10) }, 0, false, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto s = make (c.events);
        EXPECT_EQ (s.noteOnCount, c.noteOns);
        EXPECT_EQ (s.isSingleNote, c.single);
        EXPECT_EQ (s.isChord, c.chord);
    }
}

TEST (KeySequence, RecomputeForgetsOldFlags)
{
    auto s = make ({ on (60, 0), on (64, 10), off (60, 100), off (64, 0) });
    ASSERT_TRUE (s.isChord);

    // Clearing the events and recomputing must drop the chord flag set by the earlier recompute.
    s.events.clear();
    s.recompute();
    EXPECT_EQ (s.noteOnCount, 0);
    EXPECT_FALSE (s.isChord);
    EXPECT_FALSE (s.isSingleNote);
}

// The comparison is exact, field by field and in length: a wait changed by 1e-12 ms, or a
// different channel, makes the lists differ.
TEST (KeySequence, SameSeqEventsIsExact)
{
    const std::vector<SeqEvent> a { on (60, 0), off (60, 250.0) };
    auto b = a;
    EXPECT_TRUE (sameSeqEvents (a, b));
    EXPECT_TRUE (sameSeqEvents ({}, {}));

    b[1].waitMs += 1e-12;
    EXPECT_FALSE (sameSeqEvents (a, b));

    b = a;
    b[0].channel = 2;
    EXPECT_FALSE (sameSeqEvents (a, b));

    b = a;
    b.pop_back();
    EXPECT_FALSE (sameSeqEvents (a, b));

    // NaN never compares equal, so a list holding a NaN wait is not equal even to itself.
    std::vector<SeqEvent> withNaN { on (60, std::numeric_limits<double>::quiet_NaN()) };
    EXPECT_FALSE (sameSeqEvents (withNaN, withNaN));
}

// Keys outside 0 to 127 give an empty sequence with bpm 120 and tail 0. A layer that is not an
// upper layer falls back to layer 0. Layer 2 reads upperKeys[1], and layer 1 reads upperKeys[0],
// which is empty here.
TEST (KeySequence, GetKeySequenceRangeAndLayers)
{
    Engine p;
    p.keys[60] = make ({ on (60, 0), off (60, 100) });
    p.keys[60].bpm = 90.0;
    p.upperKeys[1][60] = make ({ on (72, 0), off (72, 100), on (74, 10), off (74, 10) });

    for (int key : { -1, 128, 1000 })
    {
        const auto s = p.getKeySequence (key, 0);
        EXPECT_TRUE (s.events.empty()) << key;
        EXPECT_EQ (s.bpm, 120.0);
        EXPECT_EQ (s.tailMs, 0.0);
    }

    EXPECT_EQ (p.getKeySequence (60, 0).bpm, 90.0);
    EXPECT_EQ (p.getKeySequence (60, 7).bpm, 90.0);   // not an upper layer: layer 0
    EXPECT_EQ (p.getKeySequence (60, -3).bpm, 90.0);
    EXPECT_EQ (p.getKeySequence (60, 2).noteOnCount, 2);
    EXPECT_TRUE (p.getKeySequence (60, 1).events.empty());
}

// Note names read back as keyNoteName writes them (middle C is C3), and
// nothing else is taken for a key.
TEST (KeySequence, TypedNoteNames)
{
    // Parsing ignores letter case and surrounding spaces, and accepts sharps, flats and plain key
    // numbers. With middle C as C3, C-2 is 0 and G8 is 127; bb2 is 12 × (2 + 2) + 10 = 58.
    // Anything above 127, an unknown letter, a missing or incomplete octave, or trailing text
    // gives -1.
    const std::pair<const char*, int> cases[] { { "C3", 60 },  { "c3", 60 },  { " C#3 ", 61 }, { "Db3", 61 },
                                                { "bb2", 58 }, { "C-2", 0 },  { "G8", 127 },   { "G#8", -1 },
                                                { "60", 60 },  { "128", -1 }, { "H3", -1 },    { "C", -1 },
                                                { "C-", -1 },  { "C3x", -1 }, { "", -1 },      { "C999", -1 } };
    for (const auto& [text, key] : cases)
        EXPECT_EQ (parseKeyNoteName (text), key) << text;
    // Every key from 0 to 127 must read back as itself from the name keyNoteName writes.
    for (int key = 0; key < 128; ++key)
        EXPECT_EQ (parseKeyNoteName (keyNoteName (key)), key);
}
