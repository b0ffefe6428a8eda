/*
 * Checks pairOutputNotes, which filters a block's outgoing MIDI against an OutputNoteTable. The
 * table keeps a count per channel and key and carries over from one block to the next. blockStart
 * puts each block's sample positions on the engine clock, so only events at the same absolute
 * sample count as the same instant. Duplicate note-ons at one instant reach the host once. A
 * note-on over a held note is sent after a note-off. Only the note-off that ends the last press is
 * passed on. The last test checks that appendMidiEvent followed by one sortMidiByTime orders
 * events exactly as MidiBuffer::addEvent does.
 */
#include <gtest/gtest.h>

#include "engine/OutputPairing.h"

namespace
{
// One event as the host sees it: its sample position within the block and the message.
struct Sent
{
    int pos;
    juce::MidiMessage msg;
};

// Runs one block through the pairing pass and returns what the host gets.
std::vector<Sent> pass (OutputNoteTable& table, int64_t blockStart, const std::vector<Sent>& in)
{
    // Fills a buffer from the events in the order given, runs the pairing pass with the same table
    // the caller passes to later blocks, and collects the result in buffer order.
    juce::MidiBuffer buffer, result;
    for (const auto& s : in)
        buffer.addEvent (s.msg, s.pos);

    pairOutputNotes (buffer, result, table, blockStart);

    std::vector<Sent> out;
    for (const auto meta : result)
        out.push_back ({ meta.samplePosition, meta.getMessage() });
    return out;
}

// Channels here are 1-based as JUCE takes them; the table is indexed from 0, so channel 1 key 60
// is count[0][60].
juce::MidiMessage on (int ch, int key) { return juce::MidiMessage::noteOn (ch, key, (juce::uint8) 100); }
juce::MidiMessage off (int ch, int key) { return juce::MidiMessage::noteOff (ch, key, (juce::uint8) 0); }
}

// Two presses at one instant are both counted (count 2), but the host hears one note-on. The first
// release, in the block at 512, only lowers the count to 1 and is swallowed. The second release
// passes at its own position 7 and brings the count to 0.
TEST (OutputPairing, DuplicateAtSameInstantReachesHostOnceAndEndsAfterSecondEnd)
{
    OutputNoteTable t;
    auto out = pass (t, 0, { { 10, on (1, 60) }, { 10, on (1, 60) } });
    ASSERT_EQ (out.size(), 1u);
    EXPECT_TRUE (out[0].msg.isNoteOn());
    EXPECT_EQ (t.count[0][60], 2);

    out = pass (t, 512, { { 5, off (1, 60) } });
    EXPECT_TRUE (out.empty());

    out = pass (t, 1024, { { 7, off (1, 60) } });
    ASSERT_EQ (out.size(), 1u);
    EXPECT_TRUE (out[0].msg.isNoteOff());
    EXPECT_EQ (out[0].pos, 7);
    EXPECT_EQ (t.count[0][60], 0);
}

// The key is still held from the block at 0, so the retrigger at 20 is sent as note-off then
// note-on, both at 20, on channel 3 (count[2]). The count rises to 2, since both presses are still
// open.
TEST (OutputPairing, NoteOnOverHeldNoteIsPrecededByNoteOff)
{
    OutputNoteTable t;
    pass (t, 0, { { 0, on (3, 64) } });

    const auto out = pass (t, 512, { { 20, on (3, 64) } });
    ASSERT_EQ (out.size(), 2u);
    EXPECT_TRUE (out[0].msg.isNoteOff());
    EXPECT_EQ (out[0].pos, 20);
    EXPECT_EQ (out[0].msg.getChannel(), 3);
    EXPECT_TRUE (out[1].msg.isNoteOn());
    EXPECT_EQ (out[1].pos, 20);
    EXPECT_EQ (t.count[2][64], 2);
}

TEST (OutputPairing, SameInstantIsMeasuredOnTheEngineClock)
{
    // Position 10 of two different blocks is not the same instant.
    OutputNoteTable t;
    pass (t, 0, { { 10, on (1, 60) } });
    // The two events fall at absolute samples 10 and 522, so the second is a retrigger over a held
    // note and gets a note-off first instead of being dropped as a duplicate.
    const auto out = pass (t, 512, { { 10, on (1, 60) } });
    ASSERT_EQ (out.size(), 2u);
    EXPECT_TRUE (out[0].msg.isNoteOff());
}

TEST (OutputPairing, StrayNoteOffsAndOtherMessagesPass)
{
    OutputNoteTable t;
    const auto velocityZeroOn = juce::MidiMessage::noteOn (2, 50, (juce::uint8) 0);
    const auto bend = juce::MidiMessage::pitchWheel (1, 9000);
    const auto cc = juce::MidiMessage::controllerEvent (1, 7, 90);

    // Note-offs for keys never sent pass through, including a velocity-zero note-on, which reads
    // as a note-off. Pitch-wheel and controller messages pass unchanged. Counts stay at 0 rather
    // than going negative.
    const auto out = pass (t, 0, { { 0, off (1, 60) }, { 1, velocityZeroOn }, { 2, bend }, { 3, cc } });
    ASSERT_EQ (out.size(), 4u);
    EXPECT_TRUE (out[0].msg.isNoteOff());
    EXPECT_TRUE (out[1].msg.isNoteOff());
    EXPECT_TRUE (out[2].msg.isPitchWheel());
    EXPECT_TRUE (out[3].msg.isController());
    EXPECT_EQ (t.count[0][60], 0);
    EXPECT_EQ (t.count[1][50], 0);
}

TEST (OutputPairing, ChannelsAndKeysAreIndependent)
{
    OutputNoteTable t;
    const auto out = pass (t, 0, { { 4, on (1, 60) }, { 4, on (2, 60) }, { 4, on (1, 61) } });
    EXPECT_EQ (out.size(), 3u);

    // Releasing channel 2 key 60 leaves channel 1 key 60 at count 1: each channel and key is
    // paired on its own.
    const auto offs = pass (t, 512, { { 0, off (2, 60) } });
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (t.count[0][60], 1);
}

// Appended in any order and sorted once, a block's events come out exactly as
// MidiBuffer's own addEvent would have placed them: in time order, events of
// the same time in the order they were made. Two- and one-byte messages too.
TEST (OutputPairing, AppendedEventsSortLikeAddEvent)
{
    // The cases are an empty block, a block already in order, and a shuffled block with ties at 0,
    // 10 and 90 plus a two-byte program change and a one-byte 0xf8 message.
    const std::vector<std::vector<Sent>> cases {
        {},
        { { 5, on (1, 60) }, { 5, off (1, 60) }, { 9, on (2, 61) } },   // in order already
        { { 90, on (1, 60) },
          { 10, on (1, 61) },
          { 90, off (1, 62) },
          { 10, off (1, 63) },
          { 0, on (3, 64) },
          { 127, juce::MidiMessage::programChange (1, 5) },
          { 10, juce::MidiMessage (0xf8) },
          { 0, juce::MidiMessage::controllerEvent (1, 64, 127) } },
    };
    for (const auto& events : cases)
    {
        // scratch and places are working storage for sortMidiByTime. Positions and raw bytes are
        // compared against the addEvent result, together with the event count and the last event
        // time.
        juce::MidiBuffer expected, appended, scratch;
        std::vector<MidiEventPlace> places;
        places.reserve (64);
        for (const auto& s : events)
        {
            expected.addEvent (s.msg, s.pos);
            appendMidiEvent (appended, s.msg, s.pos);
        }
        sortMidiByTime (appended, scratch, places);

        std::vector<std::pair<int, std::vector<juce::uint8>>> got, want;
        for (const auto meta : appended)
            got.push_back ({ meta.samplePosition, { meta.data, meta.data + meta.numBytes } });
        for (const auto meta : expected)
            want.push_back ({ meta.samplePosition, { meta.data, meta.data + meta.numBytes } });
        EXPECT_EQ (got, want);
        EXPECT_EQ (appended.getNumEvents(), (int) events.size());
        EXPECT_EQ (appended.getLastEventTime(), expected.getLastEventTime());
    }
}
