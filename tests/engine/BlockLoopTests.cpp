/*
 * Drives the Engine block by block through EngineHarness, which schedules MIDI at absolute sample
 * positions, runs blocks, and collects the host-bound output with absolute sample times. The tests
 * check several areas: non-note messages pass through unchanged, pedals fan out, notes that
 * overlap on the same output note are de-duplicated, modifier-zone keys act as commands and can be
 * latched, the transport follows the host, and zone moves and editor requests are applied. Further
 * tests cover velocity sources, key snap, and how input reaches upper layers under each keyboard
 * interaction. Requests written to p.requests take effect during the next runBlocks call, after
 * which the take calls checked here return their empty value.
 */
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "tests/harness/EngineHarness.h"

using qtest::EngineHarness;
using qtest::noteOffsOf;
using qtest::noteOnsOf;
using qtest::TimedMessage;

namespace
{
// Short aliases for modifier indices. As ModifierZoneMove shows, h.modifierKey maps an index to
// its key, which is the zone start plus the index.
constexpr int transposeDown = Engine::modTransposeDown;
constexpr int thru = Engine::modThru;

// Keeps only controller messages, so the pedal fan-out can be counted without other traffic.
std::vector<TimedMessage> controllersOf (const std::vector<TimedMessage>& messages)
{
    return qtest::messagesWhere (messages, [] (const juce::MidiMessage& m) { return m.isController(); });
}
}

//==============================================================================
TEST (BlockLoop, PedalsGoOutOnAllSixteenChannels)
{
    // Each pedal gets a fresh harness, so output from one pedal never adds to the count for the
    // next.
    for (int pedal : { 64, 66, 67 })
    {
        SCOPED_TRACE (pedal);
        EngineHarness h;
        h.controller (200, pedal, 127, 3);
        // With 128-sample blocks, sample 200 falls in the second block (128..255), so three blocks
        // cover it.
        const auto ccs = controllersOf (h.runBlocks (3));

        // One controller on channel 3 becomes exactly sixteen copies, ordered by channel 1..16.
        // Every copy keeps the input's sample, controller number and value.
        ASSERT_EQ (ccs.size(), 16u);
        for (int c = 0; c < 16; ++c)
        {
            EXPECT_EQ (ccs[(size_t) c].time, 200);
            EXPECT_EQ (ccs[(size_t) c].message.getChannel(), c + 1);
            EXPECT_EQ (ccs[(size_t) c].message.getControllerNumber(), pedal);
            EXPECT_EQ (ccs[(size_t) c].message.getControllerValue(), 127);
        }
    }
}

TEST (BlockLoop, OtherMessagesPassUnchanged)
{
    EngineHarness h;
    const juce::uint8 sysexData[] = { 0x7e, 0x7f, 0x06, 0x01, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66 };
    const auto sysex = juce::MidiMessage::createSysExMessage (sysexData, (int) sizeof (sysexData));

    h.controller (10, 65, 100, 3);   // portamento is not fanned out
    h.schedule (20, juce::MidiMessage::pitchWheel (2, 12000));
    h.schedule (30, juce::MidiMessage::channelPressureChange (5, 40));
    h.schedule (40, juce::MidiMessage::programChange (1, 7));
    h.schedule (50, sysex);
    h.schedule (60, juce::MidiMessage::controllerEvent (4, 1, 99));

    // All six events lie inside the first 128-sample block. They must come out in input order,
    // unmodified, each at its own scheduled sample.
    const auto out = h.runBlocks (1);
    ASSERT_EQ (out.size(), 6u);
    EXPECT_TRUE (out[0].message.isController());
    EXPECT_EQ (out[0].message.getControllerNumber(), 65);
    EXPECT_EQ (out[0].message.getChannel(), 3);
    EXPECT_EQ (out[1].message.getPitchWheelValue(), 12000);
    EXPECT_EQ (out[2].message.getChannelPressureValue(), 40);
    EXPECT_EQ (out[3].message.getProgramChangeNumber(), 7);
    ASSERT_TRUE (out[4].message.isSysEx());
    // Matching raw sizes shows the sysex body arrived whole.
    EXPECT_EQ (out[4].message.getRawDataSize(), sysex.getRawDataSize());
    EXPECT_EQ (out[5].message.getControllerValue(), 99);
    // The expected times are 10, 20, ... 60, following the order in which the events were
    // scheduled.
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_EQ (out[i].time, 10 * (int) (i + 1));
}

TEST (BlockLoop, EmptyKeyPassesItsNoteAtTheExactSample)
{
    EngineHarness h;
    // Key 64 has no clip, so its note passes through with the input's velocity and channel. The
    // pair straddles the boundary at 128, checking that neither event shifts when crossing blocks.
    h.noteOn (127, 64, 90, 2);   // last sample of the first block
    h.noteOff (128, 64, 2);   // first sample of the second
    const auto out = h.runBlocks (2);

    ASSERT_EQ (out.size(), 2u);
    EXPECT_TRUE (out[0].message.isNoteOn());
    EXPECT_EQ (out[0].time, 127);
    EXPECT_EQ (out[0].message.getVelocity(), 90);
    EXPECT_EQ (out[0].message.getChannel(), 2);
    EXPECT_TRUE (out[1].message.isNoteOff());
    EXPECT_EQ (out[1].time, 128);
}

TEST (BlockLoop, DuplicateNoteAtSameInstantReachesHostOnce)
{
    // Key 60 and key 72 transposed an octave down both sound note 60 at sample 300.
    EngineHarness h;
    h.noteOn (300, 60);
    h.noteOn (300, h.modifierKey (transposeDown));
    h.noteOn (300, 72);
    h.noteOff (1000, 60);
    h.noteOff (2000, 72);
    // Both keys sound note 60 from sample 300, yet the host sees one note-on. Key 60's release at
    // 1000 emits nothing because key 72 still sounds note 60. The single note-off comes at 2000,
    // when key 72, the last holder, is released.
    const auto out = h.runUntil (3000);

    const auto ons = noteOnsOf (out);
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].time, 300);
    EXPECT_EQ (ons[0].message.getNoteNumber(), 60);

    const auto offs = noteOffsOf (out);
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (offs[0].time, 2000);
    EXPECT_EQ (offs[0].message.getNoteNumber(), 60);
}

TEST (BlockLoop, NewNoteOverHeldNoteIsPrecededByNoteOff)
{
    EngineHarness h;
    // Key 60 sounds note 60 from sample 100. Transpose-down pressed at 500 emits nothing. At 700,
    // key 72 sounds note 60 again, so the held note is closed with a note-off at 700 just before
    // the new note-on. Key 60's release at 900 emits nothing, and key 72's release at 1200 ends
    // the note, giving four messages.
    h.noteOn (100, 60);
    h.noteOn (500, h.modifierKey (transposeDown));
    h.noteOn (700, 72);
    h.noteOff (900, 60);
    h.noteOff (1200, 72);
    const auto out = h.runUntil (1500);

    ASSERT_EQ (out.size(), 4u);
    EXPECT_TRUE (out[0].message.isNoteOn());
    EXPECT_EQ (out[0].time, 100);
    EXPECT_TRUE (out[1].message.isNoteOff());
    EXPECT_EQ (out[1].time, 700);
    EXPECT_TRUE (out[2].message.isNoteOn());
    EXPECT_EQ (out[2].time, 700);
    EXPECT_TRUE (out[3].message.isNoteOff());
    EXPECT_EQ (out[3].time, 1200);
}

//==============================================================================
TEST (BlockLoop, ModifierZoneNotesAreCommandsNotNotes)
{
    EngineHarness h;
    auto& p = h.proc();

    // A key in the modifier zone sends nothing to the host. It sets the modifier as held both in
    // the engine and in the state published for the editor.
    h.noteOn (10, h.modifierKey (thru));
    auto out = h.runBlocks (1);
    EXPECT_TRUE (out.empty());
    EXPECT_TRUE (p.modifiers.held (thru));
    EXPECT_TRUE (p.published.state().modifierHeld[(size_t) thru]);

    // A note-on with velocity 0 is a release.
    h.noteOn (200, h.modifierKey (thru), 0);
    out = h.runBlocks (1);
    EXPECT_TRUE (out.empty());
    EXPECT_FALSE (p.modifiers.held (thru));
    EXPECT_FALSE (p.published.state().modifierHeld[(size_t) thru]);
    // inputKeyDown tracks the physical key, so the velocity-0 release clears it as well.
    EXPECT_FALSE (p.inputKeyDown[(size_t) h.modifierKey (thru)]);
}

TEST (BlockLoop, PressingALatchedModifierReleasesItAndItsReleaseDoesNothing)
{
    EngineHarness h;
    auto& p = h.proc();

    // The toggle request latches the modifier during the next block. After that block, no toggle
    // remains pending.
    p.requests.toggleModifier (transposeDown);
    h.runBlocks (1);
    EXPECT_TRUE (p.modifiers.held (transposeDown));
    EXPECT_TRUE (p.published.state().modifierLatched[(size_t) transposeDown]);
    EXPECT_EQ (p.requests.takeModifierToggles(), 0u);

    // While latched, a physical release is ignored and notes sound an octave down.
    h.noteOff (200, h.modifierKey (transposeDown));
    h.noteOn (210, 72);
    auto ons = noteOnsOf (h.runBlocks (1));
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].message.getNoteNumber(), 60);
    EXPECT_TRUE (p.modifiers.held (transposeDown));

    // Pressing the physical key of a latched modifier unlatches and releases it at once.
    h.noteOn (300, h.modifierKey (transposeDown));
    h.runBlocks (1);
    EXPECT_FALSE (p.modifiers.held (transposeDown));
    EXPECT_FALSE (p.published.state().modifierLatched[(size_t) transposeDown]);

    // The matching key release then leaves the modifier released.
    h.noteOff (400, h.modifierKey (transposeDown));
    h.runBlocks (1);
    EXPECT_FALSE (p.modifiers.held (transposeDown));

    // A second toggle of an unlatched modifier latches it again; a third releases it.
    p.requests.toggleModifier (transposeDown);
    h.runBlocks (1);
    EXPECT_TRUE (p.modifiers.latched (transposeDown));
    p.requests.toggleModifier (transposeDown);
    h.runBlocks (1);
    EXPECT_FALSE (p.modifiers.held (transposeDown));
}

TEST (BlockLoop, TransposeUpReleasesTransposeDown)
{
    EngineHarness h;
    auto& p = h.proc();
    // Transpose-up releases transpose-down, so key 60 sounds note 72, an octave up, rather than
    // note 60.
    h.noteOn (0, h.modifierKey (transposeDown));
    h.noteOn (10, h.modifierKey (Engine::modTransposeUp));
    h.noteOn (20, 60);
    const auto ons = noteOnsOf (h.runBlocks (1));
    EXPECT_FALSE (p.modifiers.held (transposeDown));
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].message.getNoteNumber(), 72);
}

//==============================================================================
TEST (BlockLoop, TransportStartSilencesEverythingAtSampleZero)
{
    EngineHarness h;
    auto& p = h.proc();
    // Two keys, on channels 1 and 4, are held over two stopped blocks before the transport starts.
    h.noteOn (50, 60);
    h.noteOn (60, 67, 100, 4);
    h.runBlocks (2);
    ASSERT_EQ (p.getActiveHeldKeys (0).size(), 2u);

    // The playhead turns to playing between blocks. The note scheduled at now()+30 falls inside
    // the first playing block.
    h.playHead.playing = true;
    h.playHead.ppq = 8.0;
    h.noteOn (h.now() + 30, 64);
    const int64_t blockStart = h.now();
    const auto out = h.runBlocks (1);

    // Both earlier notes end at the first sample of the start block. The note-on at +30 in that
    // same block survives as the only layer-0 held key.
    const auto offs = noteOffsOf (out);
    ASSERT_EQ (offs.size(), 2u);
    for (const auto& off : offs)
        EXPECT_EQ (off.time, blockStart);

    // What is played after the start still sounds.
    const auto ons = noteOnsOf (out);
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].time, blockStart + 30);
    EXPECT_EQ (p.getActiveHeldKeys (0), std::set<int> ({ 64 }));
    // Both transport flags are true after the start block, and the following blocks of continued
    // play produce no more note-offs.
    EXPECT_TRUE (p.transport.playing());
    EXPECT_TRUE (p.transport.wasPlaying());

    // Staying in play does not silence again.
    EXPECT_TRUE (noteOffsOf (h.runBlocks (2)).empty());
}

TEST (BlockLoop, TransportFollowAndStopCommitsAnArmedTake)
{
    EngineHarness h;
    auto& p = h.proc();
    h.playHead.playing = true;
    // Host tempo, position and signature are copied. For 6/8, beatsPerBar is 3.0, which matches
    // numerator × 4 / denominator = 6 × 4 / 8.
    h.playHead.bpm = 93.0;
    h.playHead.ppq = 3.25;
    h.playHead.timeSignature = juce::AudioPlayHead::TimeSignature { 6, 8 };
    h.runBlocks (1);
    EXPECT_EQ (p.transport.bpm(), 93.0);
    EXPECT_EQ (p.transport.ppq(), 3.25);
    EXPECT_EQ (p.transport.beatsPerBar(), 3.0);

    // Values a host must not be believed on are ignored.
    h.playHead.bpm = 0.0;
    h.playHead.timeSignature = juce::AudioPlayHead::TimeSignature { 0, 4 };
    h.runBlocks (1);
    EXPECT_EQ (p.transport.bpm(), 93.0);
    EXPECT_EQ (p.transport.beatsPerBar(), 3.0);

    // The record modifier key arms capture, and the published state mirrors it.
    h.noteOn (h.now(), h.modifierKey (Engine::modRecord));
    h.runBlocks (1);
    ASSERT_TRUE (p.published.state().captureArmed);

    // When the host stops, the arm is cleared in both the engine and the published state.
    h.playHead.playing = false;
    h.runBlocks (1);
    EXPECT_FALSE (p.captureArmed);
    EXPECT_FALSE (p.published.state().captureArmed);
}

TEST (BlockLoop, NoPlayHeadBehavesAsStoppedTransport)
{
    // This harness is built without a playhead. The transport then reads as stopped at the default
    // 120 bpm, and the held note is not silenced.
    EngineHarness h ({ 48000.0, 128, true, false });
    auto& p = h.proc();
    h.noteOn (10, 60);
    h.runBlocks (2);
    EXPECT_FALSE (p.transport.playing());
    EXPECT_EQ (p.transport.bpm(), 120.0);
    EXPECT_EQ (p.getActiveHeldKeys (0), std::set<int> ({ 60 }));

    // A host that answers without a position is the same.
    EngineHarness g;
    // A playhead that answers without a position gives the same stopped transport.
    g.playHead.hasPosition = false;
    g.runBlocks (1);
    EXPECT_FALSE (g.proc().transport.playing());
}

//==============================================================================
TEST (BlockLoop, ModifierZoneMove)
{
    EngineHarness h;
    auto& p = h.proc();
    h.noteOn (0, 62);
    // Both keys arrive at sample 0 and are handled in scheduled order, so 60, the later one,
    // becomes lastPlayedKey.
    h.noteOn (0, 60);   // lastPlayedKey 60
    h.runBlocks (1);
    ASSERT_EQ (p.lastPlayedKey, 60);

    // The default zone is 48, covering 48..59; a move to 55 covers 55..66. Key 60 now lies inside
    // the zone, so lastPlayedKey moves to 67, the first key above it. Both zone values update, and
    // the move request reads -1 once taken.
    p.requests.moveModifierZone (55);
    const int64_t blockStart = h.now();
    const auto out = h.runBlocks (1);

    EXPECT_EQ (p.layout.appliedZone(), 55);
    EXPECT_EQ (p.layout.zone(), 55);
    EXPECT_EQ (p.requests.takeModifierZoneMove(), -1);
    EXPECT_EQ (p.lastPlayedKey, 67);
    EXPECT_EQ (p.published.state().lastPlayedKey, 67);

    // Everything layer 0 sounded ends at sample 0.
    const auto offs = noteOffsOf (out);
    // Keys 62 and 60 both end at the block start, leaving layer 0 with no held keys.
    ASSERT_EQ (offs.size(), 2u);
    EXPECT_EQ (offs[0].time, blockStart);
    EXPECT_TRUE (p.getActiveHeldKeys (0).empty());

    // Key 50 is playable now, and key 60 is modifier 5 (step forward).
    h.noteOn (h.now() + 5, 50);
    h.noteOn (h.now() + 6, 60);
    const auto ons = noteOnsOf (h.runBlocks (1));
    // Key 50, freed by the move, sounds; key 60 only sets modifier 5.
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].message.getNoteNumber(), 50);
    EXPECT_TRUE (p.modifiers.held (60 - 55));
}

TEST (BlockLoop, ModifierZoneMoveNearTheTopAndUnchangedRequests)
{
    EngineHarness h;
    auto& p = h.proc();
    // 48 is already the zone, so nothing changes and key 40 stays held.
    p.requests.moveModifierZone (48);   // no change: nothing happens
    h.noteOn (0, 40);
    h.runBlocks (1);
    EXPECT_EQ (p.getActiveHeldKeys (0), std::set<int> ({ 40 }));

    // Zone 116 covers 116..127, the highest start that still fits twelve keys. lastPlayedKey 120
    // falls inside and, with no key above 127, moves to 115, just below the zone. Key 40 is
    // outside both zones, yet the move still ends it.
    p.lastPlayedKey = 120;
    p.requests.moveModifierZone (116);
    h.runBlocks (1);
    EXPECT_EQ (p.layout.appliedZone(), 116);
    EXPECT_EQ (p.lastPlayedKey, 115);
    EXPECT_TRUE (p.getActiveHeldKeys (0).empty());

    // Out of range: the zone still covers twelve real keys.
    p.requests.moveModifierZone (125);
    h.runBlocks (1);
    // A start of 125 would need keys up to 136, past 127, so the zone stays at 116.
    EXPECT_EQ (p.layout.appliedZone(), 116);
}

//==============================================================================
TEST (BlockLoop, AllNotesOffRequest)
{
    EngineHarness h;
    auto& p = h.proc();
    h.noteOn (10, 60);
    h.noteOn (10, 64, 100, 9);
    h.runBlocks (1);

    // Both held notes, on channels 1 and 9, end at the block start, and the bookkeeping is
    // cleared. The note count for channel index 0 returns to 0, the last-on time for channel index
    // 8 is reset to -1, and the published sounding channel reads 0, meaning silent.
    p.requests.allNotesOff();
    const int64_t blockStart = h.now();
    const auto out = h.runBlocks (1);
    const auto offs = noteOffsOf (out);
    ASSERT_EQ (offs.size(), 2u);
    EXPECT_EQ (offs[0].time, blockStart);
    EXPECT_EQ (offs[1].time, blockStart);
    EXPECT_FALSE (p.requests.takeAllNotesOff());
    EXPECT_EQ (p.outputNotes.count[0][60], 0);
    EXPECT_EQ (p.outputNotes.lastOnTime[8][64], -1);
    EXPECT_EQ (p.published.soundingChannel (60), 0);

    // The key's own release afterwards still reaches the host.
    h.noteOff (h.now() + 3, 60);
    // Even though all-notes-off already ended the note, the key's later release still yields
    // exactly one note-off.
    EXPECT_EQ (noteOffsOf (h.runBlocks (1)).size(), 1u);
}

TEST (BlockLoop, StopKeyRequestsSilenceThatKey)
{
    EngineHarness h;
    auto& p = h.proc();
    h.noteOn (10, 60);
    h.noteOn (10, 100);
    h.runBlocks (1);
    // A sounding key publishes its channel, here 1, so a later 0 means it is silent.
    ASSERT_EQ (p.published.soundingChannel (100), 1);

    // stopKey on layer 0, key 100, ends only that key. Key 60 stays held, and layer 0's stop list
    // is empty once taken.
    p.requests.stopKey (0, 100);
    const auto offs = noteOffsOf (h.runBlocks (1));
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (offs[0].message.getNoteNumber(), 100);
    EXPECT_EQ (p.getActiveHeldKeys (0), std::set<int> ({ 60 }));
    EXPECT_EQ (p.requests.takeStopKeys (0, 1), 0u);
    EXPECT_EQ (p.published.soundingChannel (100), 0);
}

TEST (BlockLoop, SelectedKeyRequest)
{
    EngineHarness h;
    auto& p = h.proc();

    // The selection sets lastPlayedKey, and the pending value reads -2 after it is taken.
    p.requests.selectKey (64);
    h.runBlocks (1);
    EXPECT_EQ (p.lastPlayedKey, 64);
    EXPECT_EQ (p.requests.takeSelectedKey(), -2);

    p.requests.selectKey (50);   // inside the modifier zone
    h.runBlocks (1);
    // Key 50 lies in the zone 48..59, so the selection is dropped and lastPlayedKey stays 64.
    EXPECT_EQ (p.lastPlayedKey, 64);

    // While a capture is armed the request waits for the capture to end.
    h.noteOn (h.now(), h.modifierKey (Engine::modRecord));
    h.runBlocks (1);
    p.requests.selectKey (70);
    h.runBlocks (1);
    // While capture is armed, the selection of 70 waits.
    EXPECT_EQ (p.lastPlayedKey, 64);

    // Releasing the record key ends the capture, and the waiting selection of 70 is applied within
    // the next two blocks.
    h.noteOff (h.now(), h.modifierKey (Engine::modRecord));
    h.runBlocks (2);
    EXPECT_EQ (p.lastPlayedKey, 70);
}

TEST (BlockLoop, VelocitySourcesAreCapturedAndPassed)
{
    EngineHarness h;
    auto& p = h.proc();

    // Under source 4, channel pressure on channel 2 is stored against key 62, the key playing on
    // channel 2, and poly aftertouch is stored against key 70 directly. modSourceValue reads 127.
    // All three messages still reach the host.
    p.settings.set (Setting::velModSource, 4);
    h.noteOn (0, 62, 100, 2);
    h.schedule (10, juce::MidiMessage::channelPressureChange (2, 33));
    h.schedule (20, juce::MidiMessage::aftertouchChange (1, 70, 21));
    auto out = h.runBlocks (1);
    EXPECT_EQ (p.polyPressure[62], 33);
    EXPECT_EQ (p.polyPressure[70], 21);
    EXPECT_EQ (p.modSourceValue, 127);
    EXPECT_EQ (out.size(), 3u);   // the note and both pressure messages

    // Source 3 uses the channel pressure value itself as modSourceValue.
    p.settings.set (Setting::velModSource, 3);
    h.schedule (h.now(), juce::MidiMessage::channelPressureChange (1, 44));
    h.runBlocks (1);
    EXPECT_EQ (p.modSourceValue, 44);

    // Source 2 uses controller 1, and the controller still reaches the host as the only output.
    p.settings.set (Setting::velModSource, 2);
    h.controller (h.now(), 1, 55);
    out = h.runBlocks (1);
    EXPECT_EQ (p.modSourceValue, 55);
    ASSERT_EQ (out.size(), 1u);
    EXPECT_EQ (out[0].message.getControllerNumber(), 1);

    // Velocity source 1 (the note's own velocity) stores nothing.
    p.settings.set (Setting::velModSource, 1);
    h.controller (h.now(), 1, 5);
    h.schedule (h.now(), juce::MidiMessage::channelPressureChange (2, 9));
    h.runBlocks (1);
    // Neither the controller nor the pressure changed the stored values under source 1.
    EXPECT_EQ (p.modSourceValue, 55);
    EXPECT_EQ (p.polyPressure[62], 33);
}

//==============================================================================
TEST (BlockLoop, KeySnapAdmission)
{
    // keySnapAdmits is tested on a bare Engine, with no block run.
    Engine p;
    // Both bounds are inclusive: 36 and 96 are admitted, 35 and 97 are not. Key 50 lies in the
    // default modifier zone yet is still admitted.
    p.snapRangeStart = 36;
    p.snapRangeEnd = 96;

    struct Case
    {
        int key;
        bool admitted;
    };
    const Case cases[] = {
        { 36, true },  { 96, true },   { 35, false }, { 97, false }, { 50, true },   // modifier zone
        { 10, false }, { 120, false },
    };
    for (const auto& c : cases)
        EXPECT_EQ (p.keySnapAdmits (c.key, 0), c.admitted) << c.key;

    // With the whole range, keys beyond 24..107 play too.
    p.snapRangeStart = 24;
    p.snapRangeEnd = 107;
    EXPECT_TRUE (p.keySnapAdmits (10, 0));
    EXPECT_TRUE (p.keySnapAdmits (127, 0));

    // A layer without key snap admits everything.
    p.snapRangeStart = 36;
    p.layout.setSnapsKeys (2, false);
    EXPECT_TRUE (p.keySnapAdmits (10, 2));
    EXPECT_FALSE (p.keySnapAdmits (10, 1));
}

TEST (BlockLoop, ScaleKeysDoNotPlay)
{
    EngineHarness h;
    auto& p = h.proc();
    // Key 30 lies below the snap start, so it is held as a scale key. It sends nothing but sets
    // both the scale-key bit and the physical key flag. Its release clears the scale-key bit,
    // again with no output.
    p.snapRangeStart = 36;
    h.noteOn (0, 30);
    EXPECT_TRUE (h.runBlocks (1).empty());
    EXPECT_TRUE (p.scaleKeysHeld.test (30));
    EXPECT_TRUE (p.inputKeyDown[30]);

    h.noteOff (h.now(), 30);
    EXPECT_TRUE (h.runBlocks (1).empty());
    EXPECT_FALSE (p.scaleKeysHeld.test (30));
}

//==============================================================================
TEST (BlockLoop, MixInteractionFeedsEveryVisibleLayer)
{
    EngineHarness h;
    auto& p = h.proc();
    // Under interaction 1 with three visible layers, layer 0 still plays the note. upperInput[0]
    // and upperInput[1], which feed layers 1 and 2, each get the note-on at sample 40.
    // upperInput[2] stays empty, and no layer output is muted.
    p.settings.set (Setting::keyboardInteraction, 1);
    p.cascadeEnabled.store (false);
    p.layout.setVisibleLayers (3);

    h.noteOn (40, 64);
    const auto out = h.runBlocks (1);
    EXPECT_EQ (noteOnsOf (out).size(), 1u);
    EXPECT_EQ (p.upperInput[0].getNumEvents(), 1);
    EXPECT_EQ (p.upperInput[1].getNumEvents(), 1);
    EXPECT_EQ (p.upperInput[2].getNumEvents(), 0);
    for (const auto meta : p.upperInput[0])
    {
        EXPECT_EQ (meta.samplePosition, 40);
        EXPECT_TRUE (meta.getMessage().isNoteOn());
        EXPECT_EQ (meta.getMessage().getNoteNumber(), 64);
    }
    for (int layer = 0; layer < 4; ++layer)
        EXPECT_FALSE (p.layerOutputMuted[(size_t) layer]);
}

TEST (BlockLoop, LayerInteractionPlaysOnlyTheFocusedLayerButReleasesReachAll)
{
    EngineHarness h;
    auto& p = h.proc();
    // Under interaction 0, with layer 1 focused among three visible layers, only upperInput[0]
    // gets the note and layer 0 holds nothing, yet lastPlayedKey still follows the key. Every
    // layer except the focused one is muted.
    p.settings.set (Setting::keyboardInteraction, 0);
    p.cascadeEnabled.store (false);
    h.focusLayer (1, 3);

    h.noteOn (10, 64);
    auto out = h.runBlocks (1);
    EXPECT_EQ (noteOnsOf (out).size(), 1u);   // layer 1 passes the empty key's note through
    EXPECT_EQ (p.getActiveHeldKeys (1), std::set<int> ({ 64 }));
    EXPECT_TRUE (p.getActiveHeldKeys (0).empty());
    EXPECT_EQ (p.upperInput[0].getNumEvents(), 1);
    EXPECT_EQ (p.upperInput[1].getNumEvents(), 0);
    EXPECT_EQ (p.lastPlayedKey, 64);
    EXPECT_TRUE (p.layerOutputMuted[0]);
    EXPECT_FALSE (p.layerOutputMuted[1]);
    EXPECT_TRUE (p.layerOutputMuted[2]);

    // The release reaches upperInput[1] too, which never got the note-on, so no visible layer
    // keeps a stuck key.
    h.noteOff (h.now() + 4, 64);
    h.runBlocks (1);
    EXPECT_EQ (p.upperInput[0].getNumEvents(), 1);
    EXPECT_EQ (p.upperInput[1].getNumEvents(), 1);
    EXPECT_FALSE (p.keyHeld[64]);
}

TEST (BlockLoop, ThruOnAnUpperLayerSendsTheInputThere)
{
    EngineHarness h;
    auto& p = h.proc();
    h.focusLayer (1, 2);

    // With thru held and layer 1 focused among two visible layers, key 70 goes to layer 1. Its
    // pass-through note reaches the host although every layer output is muted.
    h.noteOn (0, h.modifierKey (thru));
    h.noteOn (10, 70);
    const auto out = h.runBlocks (1);
    EXPECT_EQ (noteOnsOf (out).size(), 1u);   // a pass-through sounds while its layer is muted
    EXPECT_EQ (p.getActiveHeldKeys (1), std::set<int> ({ 70 }));
    EXPECT_EQ (p.upperInput[0].getNumEvents(), 1);
    for (int layer = 0; layer < 4; ++layer)
        EXPECT_TRUE (p.layerOutputMuted[(size_t) layer]) << layer;
}

TEST (BlockLoop, CascadeInteractionOnAnUpperLayerPassesTheKeyThrough)
{
    // With cascade, a key played while layer 1 is focused sounds its own note on
    // layer 0, and the cascade carries it up.
    EngineHarness h;
    auto& p = h.proc();
    KeySequence clip;
    // Key 65's clip plays note 60, yet the host hears note 65, and layer 1 gets no direct input.
    clip.events = { { 60, 100, 1, true, 0.0 }, { 60, 0, 1, false, 100.0 } };
    h.setClip (65, clip);
    h.focusLayer (1, 2);

    h.noteOn (10, 65);
    const auto ons = noteOnsOf (h.runBlocks (1));
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].message.getNoteNumber(), 65);
    EXPECT_EQ (p.upperInput[0].getNumEvents(), 0);
}

TEST (BlockLoop, ShrinkingVisibleLayersSilencesTheHiddenOnes)
{
    EngineHarness h;
    auto& p = h.proc();
    p.layout.setVisibleLayers (3);
    h.runBlocks (1);
    EXPECT_EQ (p.appliedVisibleLayers, 3);

    {
        // A note sounding on layer 2.
        const std::lock_guard<RealtimeMutex> lock (p.keyDataMutex);
        // upperLayers[1] is layer 2, the layer checked through getActiveHeldKeys(2). The voice is
        // written under keyDataMutex.
        auto& v = p.upperLayers[1].voices[40];
        v.key = 40;
        v.sounding.push_back ({ 40, 40, 1, 100, -1, 0, false });
        p.upperLayers[1].passthroughHeld[40] = true;
    }

    // Shrinking to one visible layer ends layer 2's voice at the block start, clears its
    // pass-through flag and records appliedVisibleLayers as 1.
    p.layout.setVisibleLayers (1);
    const int64_t blockStart = h.now();
    const auto offs = noteOffsOf (h.runBlocks (1));
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (offs[0].time, blockStart);
    EXPECT_EQ (p.appliedVisibleLayers, 1);
    EXPECT_FALSE (p.upperLayers[1].passthroughHeld[40]);
    EXPECT_TRUE (p.getActiveHeldKeys (2).empty());
}

TEST (BlockLoop, PublishesForTheEditor)
{
    EngineHarness h;
    auto& p = h.proc();
    KeySequence clip;
    // The clip holds two note-ons, so key 70 publishes 2. Key 50 lies in the zone 48..59 and
    // publishes 0.
    clip.events = {
        { 60, 100, 1, true, 0.0 }, { 64, 100, 1, true, 0.0 }, { 60, 0, 1, false, 100.0 }, { 64, 0, 1, false, 0.0 }
    };
    h.setClip (70, clip);
    h.setClip (50, clip);   // inside the modifier zone: published as empty

    h.noteOn (0, 66, 100, 5);
    h.runBlocks (1);
    EXPECT_EQ (p.published.noteOnCount (70), 2);
    EXPECT_EQ (p.published.noteOnCount (50), 0);
    // The published channel follows input channel 5 and returns to 0 after the release.
    EXPECT_EQ (p.published.soundingChannel (66), 5);
    EXPECT_EQ (p.published.state().lastPlayedKey, 66);
    EXPECT_EQ (p.layout.zone(), 48);

    h.noteOff (h.now(), 66, 5);
    h.runBlocks (1);
    EXPECT_EQ (p.published.soundingChannel (66), 0);
}

TEST (BlockLoop, RequestsAreTakenOnce)
{
    EngineHarness h;
    auto& p = h.proc();
    // Both requests are consumed in a single block, and neither presses the undo modifier. A scale
    // rescan was never requested and stays false.
    p.requests.undoOrRedo (-1);
    p.requests.requantize();
    h.runBlocks (1);
    EXPECT_EQ (p.requests.takeUndoOrRedo(), 0);
    EXPECT_FALSE (p.requests.takeRequantize());
    EXPECT_FALSE (p.requests.takeScaleRescan());
    EXPECT_FALSE (p.modifiers.held (Engine::modUndo));
}

TEST (BlockLoop, ZeroLengthBlocksAreHarmless)
{
    Engine p;
    p.prepareToPlay (48000.0, 128);
    // In a zero-sample block, the note at sample 0 is still read and held. The transport position
    // stays at 0, and on-screen key 62 is not held.
    juce::AudioBuffer<float> audio (2, 0);
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
    p.uiKeyboardStates[0].noteOn (1, 62, 0.5f);
    p.processBlock (audio, midi);
    EXPECT_EQ (p.transport.position(), 0);
    EXPECT_EQ (p.getActiveHeldKeys (0), std::set<int> ({ 60 }));
}

TEST (BlockLoop, OnScreenKeyboardRowZeroActsLikeTheInput)
{
    EngineHarness h;
    auto& p = h.proc();
    // On-screen row 0 is handled like host input: key 63 sounds, and a zone key acts as a command.
    p.uiKeyboardStates[0].noteOn (1, 63, 0.8f);
    const auto ons = noteOnsOf (h.runBlocks (1));
    ASSERT_EQ (ons.size(), 1u);
    EXPECT_EQ (ons[0].message.getNoteNumber(), 63);

    p.uiKeyboardStates[0].noteOn (1, h.modifierKey (thru), 0.8f);
    h.runBlocks (1);
    EXPECT_TRUE (p.modifiers.held (thru));

    // Rows 1..3 play their own layers.
    p.uiKeyboardStates[2].noteOn (1, 70, 0.8f);
    // Row 2 feeds upperInput[1] and sends nothing to the host.
    EXPECT_TRUE (h.runBlocks (1).empty());
    EXPECT_EQ (p.upperInput[1].getNumEvents(), 1);
}

TEST (BlockLoop, AllNotesOffStillReachesUpperLayerNotesAfterAZoneMoveOrTransportStart)
{
    EngineHarness h;
    auto& p = h.proc();
    p.layout.setVisibleLayers (2);
    p.settings.set (Setting::keyboardInteraction, 1);   // mix: the key sounds on layers 0 and 1
    p.cascadeEnabled.store (false);
    KeySequence held;
    held.events = { { 75, 100, 3, true, 0.0 }, { 75, 0, 3, false, 5000.0 } };
    // Layer 1's clip for key 70 sounds note 75 on channel 3, while layer 0 sounds key 70 itself.
    h.setClip (70, held, 1);
    h.noteOn (0, 70, 100, 3);
    h.runBlocks (1);

    // The zone move ends layer 0's note; layer 1's note still sounds on the host.
    p.requests.moveModifierZone (36);
    const auto moved = noteOffsOf (h.runBlocks (1));
    ASSERT_EQ (moved.size(), 1u);
    EXPECT_EQ (moved[0].message.getNoteNumber(), 70);
    EXPECT_EQ (p.outputNotes.count[2][75], 1);

    // All-notes-off still finds layer 1's note 75, which is sounding after the move.
    p.requests.allNotesOff();
    const auto offs = noteOffsOf (h.runBlocks (1));
    ASSERT_EQ (offs.size(), 1u);
    EXPECT_EQ (offs[0].message.getNoteNumber(), 75);
}
