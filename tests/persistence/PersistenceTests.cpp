/*
 * Tests for saving and loading the engine's content and the files around it: the host state
 * document, sketch presets, the user settings file, encoded key audio, and key edits with their
 * undo steps. State travels as a memory block from getStateInformation into setStateInformation,
 * and the helpers below wrap hand-written XML in the same binary container the host stores.
 * EngineHarness tests run audio blocks because undo and redo requests and the ending of old voices
 * only show up after the next block. Tests that touch files use a ScopedDataFolder, so preset,
 * sketch and settings paths resolve inside it.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "persistence/SafeXml.h"
#include "persistence/DataFolders.h"
#include "persistence/StateDocument.h"
#include "recording/KeyEdits.h"
#include "tests/harness/EngineHarness.h"

using qtest::EngineHarness;
using qtest::makeClip;

namespace
{
std::shared_ptr<const KeyAudio> sineAudio (int channels, int frames, double rate, int root)
{
    // Each channel gets its own frequency, i * 0.05 * (c + 1), so channels that were swapped or
    // merged would no longer compare equal sample by sample. The amplitude of 0.5 keeps every
    // sample well inside the range of -1 to 1.
    auto a = std::make_shared<KeyAudio>();
    a->buffer.setSize (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            a->buffer.setSample (c, i, (float) (0.5 * std::sin (i * 0.05 * (c + 1))));
    a->sampleRate = rate;
    a->rootNote = root;
    // bpm and tailMs get fixed values so a round trip can check that the metadata comes back along
    // with the samples.
    a->bpm = 97.0;
    a->tailMs = 12.5;
    return a;
}

juce::MemoryBlock stateOf (Engine& p)
{
    // The block is returned by value, so tests can compare whole saved states with EXPECT_EQ on
    // MemoryBlock.
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

// A document in the binary container the host stores.
juce::MemoryBlock containerFor (const juce::String& xml)
{
    juce::MemoryBlock block;
    const auto parsed = juce::parseXML (xml);
    // A parse failure is reported against the calling test. The block then stays empty, and the
    // load becomes a zero-size setStateInformation call.
    EXPECT_NE (parsed, nullptr) << xml;
    if (parsed != nullptr)
        writeXmlToBinary (*parsed, block);
    return block;
}

void load (Engine& p, const juce::String& xml)
{
    const auto block = containerFor (xml);
    // This takes the same path a host uses, so the XML goes through the binary container and not
    // straight into the document reader.
    p.setStateInformation (block.getData(), (int) block.getSize());
}

}

//==============================================================================
TEST (StateDocument, RoundTripKeepsEverySettingAndEveryKey)
{
    // Each setting below gets a value that the checks after the reload read back. A setting the
    // saved state dropped would come back with whatever a fresh Engine holds.
    Engine a;
    a.settings.set (Setting::transpose1, -7);
    a.settings.set (Setting::transpose2, 12);
    a.settings.set (Setting::speed1Idx, 0);
    a.settings.set (Setting::speed2Idx, 6);
    a.settings.set (Setting::repeat1Rate, 5);
    a.settings.set (Setting::repeat2Rate, 0);
    a.settings.set (Setting::invert1Dir, 1);
    a.settings.set (Setting::invert2Dir, 0);
    a.settings.set (Setting::stepChordAware, false);
    a.settings.setSliceOffsetMs (12.345);
    a.settings.set (Setting::inputQuantPower, true);
    a.settings.set (Setting::inputQuantNote, 3);
    a.settings.set (Setting::inputQuantFeel, 2);
    a.settings.set (Setting::inputQuantAmount, -40);
    a.settings.set (Setting::launchQuantPower, true);
    a.settings.set (Setting::launchQuantNote, 1);
    a.settings.set (Setting::launchQuantFeel, 1);
    a.settings.set (Setting::loopEnabled, true);
    a.settings.set (Setting::loopLengthIdx, 6);
    a.settings.set (Setting::keyboardInteraction, 0);
    a.cascadeEnabled.store (false);
    a.settings.set (Setting::triggerMode, 2);
    a.settings.set (Setting::liveResample, true);
    a.settings.set (Setting::velModSource, 4);
    a.settings.set (Setting::velControlPower, false);
    a.settings.set (Setting::velControlAmount, 77);
    a.settings.set (Setting::monoMode, true);
    a.settings.set (Setting::legato, true);
    a.layout.setVisibleLayers (4);
    a.layout.setFocusedLayer (3);
    a.layout.setDry (2, true);
    a.layout.setSnapsKeys (1, false);
    a.layout.setZone (36);
    // The snap range and the scale mask are set separately: the mask comes from scalePitchClasses,
    // where pitch classes 2 and 9 become bits 2 and 9.
    a.setKeySnapRange (40, 90);
    a.scalePitchClasses[2] = a.scalePitchClasses[9] = true;
    a.layout.setKeySnapScale (a.scaleMask());

    a.keys[60] = makeClip ({ { 60, 0, 123.456 }, { 64, 200, 50 } }, 93.5, 40.0);
    a.keys[61] = makeClip ({ { 30, 0, 10, 1, 16 } });
    a.keyAudio[61] = sineAudio (2, 4800, 48000.0, 55);
    // Key 62 has audio but no clip, and a root of -1. After the reload its root reads 62, the
    // key's own number, and the four channels come back as two.
    a.keyAudio[62] = sineAudio (4, 1000, 44100.0, -1);   // audio without a clip
    // Layers 1 to 3 each get one clip, on keys 70, 71 and 72, and each clip has a different bpm. A
    // mix-up between the per-layer containers would then show in the comparison.
    for (int l = 0; l < 3; ++l)
        a.upperKeys[(size_t) l][(size_t) (70 + l)] = makeClip ({ { 80 + l, 0.0, 100.0 + l } }, 100.0 + l);

    const auto block = stateOf (a);

    Engine b;
    // b starts as a fresh Engine, so every value checked below must have come from the block.
    b.setStateInformation (block.getData(), (int) block.getSize());

    EXPECT_EQ (b.settings.get (Setting::transpose1), -7);
    EXPECT_EQ (b.settings.get (Setting::transpose2), 12);
    EXPECT_EQ (b.settings.get (Setting::speed1Idx), 0);
    EXPECT_EQ (b.settings.get (Setting::speed2Idx), 6);
    EXPECT_EQ (b.settings.get (Setting::repeat1Rate), 5);
    EXPECT_EQ (b.settings.get (Setting::repeat2Rate), 0);
    EXPECT_EQ (b.settings.get (Setting::invert1Dir), 1);
    EXPECT_EQ (b.settings.get (Setting::invert2Dir), 0);
    EXPECT_FALSE (b.settings.isOn (Setting::stepChordAware));
    // This is an exact comparison, not EXPECT_NEAR, so the offset must keep full double precision
    // through the text document.
    EXPECT_EQ (b.settings.sliceOffsetMs(), 12.345);
    EXPECT_TRUE (b.settings.isOn (Setting::inputQuantPower));
    EXPECT_EQ (b.settings.get (Setting::inputQuantNote), 3);
    EXPECT_EQ (b.settings.get (Setting::inputQuantFeel), 2);
    EXPECT_EQ (b.settings.get (Setting::inputQuantAmount), -40);
    EXPECT_TRUE (b.settings.isOn (Setting::launchQuantPower));
    EXPECT_EQ (b.settings.get (Setting::launchQuantNote), 1);
    EXPECT_EQ (b.settings.get (Setting::launchQuantFeel), 1);
    EXPECT_TRUE (b.settings.isOn (Setting::loopEnabled));
    EXPECT_EQ (b.settings.get (Setting::loopLengthIdx), 6);
    EXPECT_EQ (b.settings.get (Setting::keyboardInteraction), 0);
    EXPECT_FALSE (b.cascadeEnabled.load());
    EXPECT_EQ (b.settings.get (Setting::triggerMode), 2);
    EXPECT_TRUE (b.settings.isOn (Setting::liveResample));
    EXPECT_EQ (b.settings.get (Setting::velModSource), 4);
    EXPECT_FALSE (b.settings.isOn (Setting::velControlPower));
    EXPECT_EQ (b.settings.get (Setting::velControlAmount), 77);
    EXPECT_TRUE (b.settings.isOn (Setting::monoMode));
    EXPECT_TRUE (b.settings.isOn (Setting::legato));
    EXPECT_EQ (b.layout.visibleLayers(), 4);
    EXPECT_EQ (b.layout.focusedLayer(), 3);
    // The playing layer is not stored on its own; after the reload it is expected to follow the
    // focused layer, 3.
    EXPECT_EQ (b.playLayer, 3);
    EXPECT_TRUE (b.layout.isDry (2));
    EXPECT_FALSE (b.layout.snapsKeys (1));
    EXPECT_EQ (b.layout.zone(), 36);
    // The zone applied to playback must match the stored zone right after the load, not only the
    // setting.
    EXPECT_EQ (b.layout.appliedZone(), 36);
    EXPECT_EQ (b.snapRangeStart, 40);
    EXPECT_EQ (b.snapRangeEnd, 90);
    EXPECT_EQ (b.layout.keySnapScale(), (1 << 2) | (1 << 9));

    // All 128 keys are compared on every layer, so empty keys must also stay empty and extra keys
    // cannot slip in unnoticed.
    for (int k = 0; k < 128; ++k)
    {
        const auto x = a.getKeySequence (k, 0), y = b.getKeySequence (k, 0);
        EXPECT_TRUE (sameSeqEvents (x.events, y.events)) << k;
        EXPECT_EQ (x.bpm, y.bpm) << k;
        EXPECT_EQ (x.tailMs, y.tailMs) << k;
        for (int l = 1; l <= 3; ++l)
            EXPECT_TRUE (sameSeqEvents (a.getKeySequence (k, l).events, b.getKeySequence (k, l).events))
                << k << " " << l;
    }

    // Audio: stereo keeps its channels and rate; four channels come back as two.
    ASSERT_NE (b.keyAudio[61], nullptr);
    EXPECT_EQ (b.keyAudio[61]->buffer.getNumChannels(), 2);
    EXPECT_EQ (b.keyAudio[61]->buffer.getNumSamples(), 4800);
    EXPECT_EQ (b.keyAudio[61]->sampleRate, 48000.0);
    EXPECT_EQ (b.keyAudio[61]->rootNote, 55);
    EXPECT_EQ (b.keyAudio[61]->bpm, 97.0);
    EXPECT_EQ (b.keyAudio[61]->tailMs, 12.5);
    // The tolerance is 1e-5, not exact, because the audio goes through an encoded form and back.
    EXPECT_NEAR (b.keyAudio[61]->buffer.getSample (1, 100), a.keyAudio[61]->buffer.getSample (1, 100), 1e-5);
    ASSERT_NE (b.keyAudio[62], nullptr);
    EXPECT_EQ (b.keyAudio[62]->buffer.getNumChannels(), 2);
    EXPECT_EQ (b.keyAudio[62]->rootNote, 62);
    EXPECT_EQ (b.keyAudio[62]->sampleRate, 44100.0);

    // What was loaded saves and loads again unchanged.
    const auto again = stateOf (b);
    // A third engine checks that saving is stable: loading b's output and saving it again gives
    // the identical bytes.
    Engine c;
    c.setStateInformation (again.getData(), (int) again.getSize());
    EXPECT_EQ (stateOf (c), again);
}

// A reopened project names the preset its content came from, with its unsaved
// mark; a document written before that keeps the name shown before.
TEST (StateDocument, PresetNameAndUnsavedMarkComeBack)
{
    // The name has a folder part, so the whole path-like name is what comes back, not just the
    // last part.
    Engine a;
    a.currentPresetName = "Chords/Pop Progressions";
    a.setPresetModified (true);
    const auto saved = stateOf (a);

    Engine b;
    b.currentPresetName = "Init";
    b.setStateInformation (saved.getData(), (int) saved.getSize());
    EXPECT_EQ (b.getCurrentPresetName(), "Chords/Pop Progressions");
    EXPECT_TRUE (b.isPresetModified());

    // a's document is saved again with the flag cleared. Loading it into b, whose flag is set,
    // must clear it, so the flag is read from the document and not merged in.
    a.setPresetModified (false);
    const auto clean = stateOf (a);
    b.setStateInformation (clean.getData(), (int) clean.getSize());
    EXPECT_FALSE (b.isPresetModified());

    Engine c;
    c.currentPresetName = "Init";
    c.setPresetModified (true);
    // This version 5 document has no preset name or unsaved mark. c keeps the name "Init" but
    // still loses its unsaved mark.
    load (c, "<QuorvelState version=\"5\" triggerMode=\"2\"/>");
    EXPECT_EQ (c.getCurrentPresetName(), "Init");
    EXPECT_FALSE (c.isPresetModified());
}

TEST (StateDocument, EdgeCasesLoadAsTheTableSays)
{
    Engine p;
    // Every value in this document is out of range or malformed. The expectations below set out
    // what each one turns into.
    load (p, R"(<QuorvelState version="5" keySnapStart="90" keySnapEnd="40" keySnapScale="101"
                 inputQuantNote="-1" velModSource="0" cascadeEnabled="0" focusedLayer="7" visibleLayers="2"
                 modOctaveBase="200" transpose1="99">
                 <Keys>
                   <Key key="128"><E n="60" v="100" c="1" on="1" w="0"/></Key>
                   <Key key="5" bpm="5000" tail="-3"><E n="300" v="-4" c="0" on="7" w="-5"/><E n="61" on="0" w="abc"/></Key>
                   <Key bpm="100"><E n="60"/></Key>
                 </Keys>
                 <KeysUpper><Key key="9"><E n="70" v="90" c="2" on="1" w="0"/></Key></KeysUpper>
               </QuorvelState>)");

    // A reversed range, start 90 and end 40, loads as 40 to 90.
    EXPECT_EQ (p.snapRangeStart, 40);
    EXPECT_EQ (p.snapRangeEnd, 90);
    // The stored text 101 is expected to come back as bits 0 and 2, which is the value 5.
    EXPECT_EQ (p.layout.keySnapScale(), (1 << 0) | (1 << 2));
    EXPECT_FALSE (p.settings.isOn (Setting::inputQuantPower));
    // An inputQuantNote of -1 gives note value 4 with quantizing off; a velModSource of 0 gives
    // source 1 with velocity control off.
    EXPECT_EQ (p.settings.get (Setting::inputQuantNote), 4);
    EXPECT_FALSE (p.settings.isOn (Setting::velControlPower));
    EXPECT_EQ (p.settings.get (Setting::velModSource), 1);
    // keyboardInteraction is absent here, so it takes 1, while cascade takes the stored 0. The
    // second load below shows the reverse case.
    EXPECT_EQ (p.settings.get (Setting::keyboardInteraction), 1);
    EXPECT_FALSE (p.cascadeEnabled.load());
    // focusedLayer 7 with only 2 visible layers lands on layer 1.
    EXPECT_EQ (p.layout.focusedLayer(), 1);
    EXPECT_EQ (p.layout.zone(), 116);
    // transpose1 of 99 comes back as 24.
    EXPECT_EQ (p.settings.get (Setting::transpose1), 24);

    const auto k5 = p.getKeySequence (5, 0);
    // Key 128 and the Key with no key attribute are dropped. Key 5 keeps both of its events,
    // including the one with an unreadable wait.
    ASSERT_EQ (k5.events.size(), 2u);
    // Note 300 becomes 127, velocity -4 becomes 0, channel 0 becomes 1, on="7" counts as a
    // note-on, and negative or non-numeric waits become 0.
    EXPECT_EQ (k5.events[0].note, 127);
    EXPECT_EQ (k5.events[0].velocity, 0);
    EXPECT_EQ (k5.events[0].channel, 1);
    EXPECT_TRUE (k5.events[0].isNoteOn);
    EXPECT_EQ (k5.events[0].waitMs, 0.0);
    EXPECT_EQ (k5.events[1].waitMs, 0.0);
    // A bpm of 5000 is held to 999, and a tail of -3 becomes 0.
    EXPECT_EQ (k5.bpm, 999.0);
    EXPECT_EQ (k5.tailMs, 0.0);
    // The old unnumbered upper container fills layer 1.
    EXPECT_EQ (p.getKeySequence (9, 1).events.size(), 1u);

    // Keyboard interaction present: cascade follows it, whatever the stored flag.
    load (p, R"(<QuorvelState version="4" keyboardInteraction="2" cascadeEnabled="0"/>)");
    EXPECT_TRUE (p.cascadeEnabled.load());
    EXPECT_EQ (p.settings.get (Setting::keyboardInteraction), 2);
    // The version 4 document has no Keys, and key 5 from the previous load is gone. Loading
    // replaces the content; it does not merge into it.
    EXPECT_TRUE (p.getKeySequence (5, 0).events.empty());   // absent keys become empty
}

TEST (StateDocument, RefusedDocumentsChangeNothing)
{
    Engine p;
    p.keys[60] = makeClip ({ { 60, 0, 100 } });
    p.settings.set (Setting::triggerMode, 0);
    // Every refused document must leave the saved state byte for byte the same as this snapshot.
    const auto before = stateOf (p);

    // The four refused documents are: a state older than version 4, a state with no version, a
    // sketch root, and an unknown root. Each one carries a triggerMode that differs from the
    // current 0, so a partial load would show up.
    const char* refused[] = {
        R"(<QuorvelState version="3" triggerMode="2"/>)",
        R"(<QuorvelState triggerMode="2"/>)",
        R"(<QuorvelSketch version="5" triggerMode="2"/>)",
        R"(<Other version="5" triggerMode="2"/>)",
    };
    for (const char* doc : refused)
    {
        load (p, doc);
        EXPECT_EQ (stateOf (p), before) << doc;
    }

    // Garbage, truncations and bit flips of a valid state: no crash, no change.
    const auto* bytes = static_cast<const char*> (before.getData());
    const int size = (int) before.getSize();
    // The step is size / 97, at least 1, so about 97 prefixes are tried. For a 970-byte state the
    // cuts are 0, 10, 20 and so on up to 960. No cut reaches the full size.
    for (int cut = 0; cut < size; cut += std::max (1, size / 97))
        p.setStateInformation (bytes, cut);
    // A prefix that no longer holds a whole container must not load, so the state after all the
    // cuts still equals the snapshot.
    EXPECT_EQ (stateOf (p), before);

    // A fixed seed makes the same flips and noise come up on every run, so any failure can be
    // repeated.
    juce::Random random (42);
    for (int i = 0; i < 200; ++i)
    {
        juce::MemoryBlock garbled (before);
        for (int flips = 0; flips < 8; ++flips)
            static_cast<char*> (garbled.getData())[random.nextInt (size)] ^= (char) (1 << random.nextInt (8));
        p.setStateInformation (garbled.getData(), (int) garbled.getSize());

        // Random noise of 0 to 399 bytes is also fed in, including zero-length blocks.
        juce::MemoryBlock noise ((size_t) random.nextInt (400));
        random.fillBitsRandomly (noise.getData(), noise.getSize());
        p.setStateInformation (noise.getData(), (int) noise.getSize());
    }
    // A null pointer and a negative size must be taken without reading any memory.
    p.setStateInformation (nullptr, 0);
    p.setStateInformation (bytes, -5);
    SUCCEED();   // garbled text that still parses may load; what matters is no crash
}

TEST (StateDocument, BrokenAudioLeavesTheKeyWithoutAudio)
{
    // Three bad inputs must all give no audio: text that is not Base64, valid Base64 of a short
    // stream with a FLAC-like start, and empty text.
    EXPECT_EQ (decodeKeyAudio ("not base64 at all!", 44100, 120, 0, 60), nullptr);
    EXPECT_EQ (decodeKeyAudio (juce::Base64::toBase64 ("fLaC garbage", 12), 44100, 120, 0, 60), nullptr);
    EXPECT_EQ (decodeKeyAudio ({}, 44100, 120, 0, 60), nullptr);

    const auto text = encodeKeyAudio (*sineAudio (1, 100, 22050.0, 40));
    // The rate and root passed to decodeKeyAudio match the encoded audio, and the frame count must
    // survive the round trip.
    const auto back = decodeKeyAudio (text, 22050.0, 120, 0, 40);
    ASSERT_NE (back, nullptr);
    EXPECT_EQ (back->buffer.getNumSamples(), 100);
}

TEST (StateDocument, LoadingStateEmptiesTheUndoHistoryAndEndsSoundingNotes)
{
    EngineHarness h;
    auto& p = h.proc();
    // Holding the record modifier while playing note 64 records a take. After two blocks, that
    // recording is one undo step.
    h.noteOn (0, h.modifierKey (Engine::modRecord));
    h.noteOn (100, 64);
    h.runBlocks (2);
    ASSERT_FALSE (p.history.empty (UndoHistory::Side::undo));

    // Even a minimal version 5 document clears both the undo side and the redo side.
    load (p, R"(<QuorvelState version="5"/>)");
    EXPECT_TRUE (p.history.empty (UndoHistory::Side::undo));
    EXPECT_TRUE (p.history.empty (UndoHistory::Side::redo));
    // The note still sounding from the recording gets exactly one note-off in the next block.
    const auto offs = qtest::noteOffsOf (h.runBlocks (1));
    EXPECT_EQ (offs.size(), 1u);
}

// Whatever played before a load ends at the next block, whichever way the
// content came in, and only the new content plays after it.
TEST (StateDocument, LoadsWhilePlayingEndTheOldVoicesAtTheNextBlock)
{
    const qtest::ScopedDataFolder data;
    const auto sketch = data.folder.getChildFile ("New.sketch");
    // The sketch and the state document hold the same content, so both loaders can be held to the
    // same expectations.
    sketch.replaceWithText (R"(<QuorvelSketch version="3" triggerMode="2" loopEnabled="1">
          <Keys><Key key="60"><E n="90" v="100" c="1" on="1" w="0"/><E n="90" v="0" c="1" on="0" w="100"/></Key></Keys>
        </QuorvelSketch>)");
    const std::function<void (Engine&)> loaders[] {
        [&sketch] (Engine& p) { ASSERT_TRUE (p.loadSketchFile (sketch)); },
        [] (Engine& p)
        {
        load (p, R"(<QuorvelState version="5" triggerMode="2" loopEnabled="1">
              <Keys><Key key="60"><E n="90" v="100" c="1" on="1" w="0"/><E n="90" v="0" c="1" on="0" w="100"/></Key></Keys>
            </QuorvelState>)");
        },
        };
    // Each loader gets a fresh harness, so the two load paths are checked separately.
    for (const auto& loadNew : loaders)
    {
        EngineHarness h;
        auto& p = h.proc();
        p.settings.set (Setting::triggerMode, 2);   // latched
        p.settings.set (Setting::loopEnabled, true);
        p.layout.setVisibleLayers (2);
        // With interaction 1, one press of key 60 starts the clips on both layer 0 and layer 1.
        p.settings.set (Setting::keyboardInteraction, 1);   // the input plays every layer
        h.setClip (60, makeClip ({ { 70, 0, 400 } }));
        h.setClip (60, makeClip ({ { 71, 0, 400 } }), 1);
        h.noteOn (0, 60);
        h.runBlocks (2);
        ASSERT_FALSE (p.getActiveHeldKeys (0).empty());
        ASSERT_FALSE (p.getActiveHeldKeys (1).empty());

        loadNew (p);
        // Held keys and playheads are gone as soon as the load call returns. The note-offs
        // themselves only come out in the next block.
        EXPECT_TRUE (p.getActiveHeldKeys (0).empty());   // as good as stopped already
        EXPECT_TRUE (p.getActivePlayheads (0).empty());

        const auto next = h.runBlocks (1);
        // Each old note, 70 from layer 0 and 71 from layer 1, gets exactly one note-off in that
        // block.
        EXPECT_EQ (qtest::notesOf (qtest::noteOffsOf (next), 70).size(), 1u);
        EXPECT_EQ (qtest::notesOf (qtest::noteOffsOf (next), 71).size(), 1u);
        // Over 200 more blocks neither old note starts again, even though the trigger mode is
        // latched and looping is on.
        const auto later = h.runBlocks (200);
        EXPECT_TRUE (qtest::notesOf (qtest::noteOnsOf (later), 70).empty());
        EXPECT_TRUE (qtest::notesOf (qtest::noteOnsOf (later), 71).empty());
        EXPECT_TRUE (p.getActiveHeldKeys (0).empty());

        // The new clip plays when its key is played again.
        h.noteOn (h.now(), 60);
        // Pressing key 60 again now starts note 90 from the loaded clip.
        EXPECT_EQ (qtest::notesOf (qtest::noteOnsOf (h.runBlocks (2)), 90).size(), 1u);
    }
}

//==============================================================================
TEST (Presets, ListingSavingAndLoading)
{
    const qtest::ScopedDataFolder data;
    Engine p;
    const auto presets = Engine::getFactoryPresetsDirectory();
    // The preset list is built from the factory folder, including its subfolders, and from the
    // user folder, whose entries get the "User Presets/" prefix.
    ASSERT_TRUE (p.writeSketchToFile (presets.getChildFile ("Bass/Deep.sketch")));
    ASSERT_TRUE (p.writeSketchToFile (presets.getChildFile ("Init.sketch")));
    ASSERT_TRUE (p.writeSketchToFile (Engine::getUserPresetsDirectory().getChildFile ("mine.sketch")));
    EXPECT_EQ (p.getAvailablePresets(), juce::StringArray ({ "Bass/Deep", "Init", "User Presets/mine" }));

    // Characters such as ':' and '?', and the spaces around the name, are removed: "  My:Preset? "
    // is saved as MyPreset.sketch in the user folder.
    EXPECT_TRUE (p.savePreset ("  My:Preset? "));
    EXPECT_TRUE (Engine::getUserPresetsDirectory().getChildFile ("MyPreset.sketch").existsAsFile());
    EXPECT_EQ (p.currentPresetName, "User Presets/MyPreset");
    EXPECT_TRUE (p.savePreset ("User Presets/Live"));
    EXPECT_TRUE (Engine::getUserPresetsDirectory().getChildFile ("Live.sketch").existsAsFile());
    // A name made only of removed characters leaves nothing to save, so the call fails.
    EXPECT_FALSE (p.savePreset ("  :?* "));

    EXPECT_TRUE (p.loadPreset ("Bass/Deep"));
    EXPECT_EQ (p.currentPresetName, "Bass/Deep");
    EXPECT_TRUE (p.loadPreset ("User Presets/mine"));
    // A missing name, a folder, and a path that climbs out of the presets folder all fail, and the
    // current preset name stays on the last one that loaded.
    EXPECT_FALSE (p.loadPreset ("Missing"));
    EXPECT_FALSE (p.loadPreset ("Bass"));   // a folder
    EXPECT_FALSE (p.loadPreset ("../../../../etc/passwd"));   // outside the presets folder
    EXPECT_EQ (p.currentPresetName, "User Presets/mine");

    // A write that cannot replace the target fails and leaves it as it was.
    const auto blocked = presets.getChildFile ("Blocked.sketch");
    // A non-empty folder sits at the target path, so the write cannot replace it and the folder
    // stays as it is.
    blocked.getChildFile ("inside").create();
    EXPECT_FALSE (p.writeSketchToFile (blocked));
    EXPECT_TRUE (blocked.isDirectory());

    // A successful write replaces the whole file and leaves no temporary behind.
    ASSERT_TRUE (replaceFileWithText (presets.getChildFile ("t.txt"), "a long first text"));
    // Writing the shorter text after the longer one checks that the file is replaced, not
    // overwritten in place. No trailing text of the first write may remain.
    ASSERT_TRUE (replaceFileWithText (presets.getChildFile ("t.txt"), "short"));
    EXPECT_EQ (presets.getChildFile ("t.txt").loadFileAsString(), "short");
    EXPECT_EQ (presets.findChildFiles (juce::File::findFiles, false, "*temp*").size(), 0);
}

TEST (Presets, LoadingASketchIsOneUndoStep)
{
    const qtest::ScopedDataFolder data;
    EngineHarness h;
    auto& p = h.proc();
    h.setClip (60, makeClip ({ { 60, 0, 100 } }));
    h.setClip (61, makeClip ({ { 61, 0, 100 } }), 2);
    p.settings.set (Setting::triggerMode, 0);
    p.currentPresetName = "Before";
    // The flag is set so that the state after undo, which restores it as set, can equal this
    // snapshot byte for byte.
    p.setPresetModified (true);   // as undo and redo leave it
    const auto before = stateOf (p);

    // The sketch: other keys, other settings, and no container for layer 2.
    const auto file = data.folder.getChildFile ("Other.sketch");
    file.replaceWithText (R"(<?xml version="1.0"?>
        <QuorvelSketch version="3" triggerMode="2" loopEnabled="1">
          <Keys><Key key="70"><E n="72" v="100" c="1" on="1" w="0"/></Key></Keys>
          <KeysUpper1><Key key="5"><E n="50" v="100" c="1" on="1" w="0"/></Key></KeysUpper1>
        </QuorvelSketch>)");
    // The sketch is version 3, while state documents below version 4 are refused. The sketch path
    // keeps its own version rule.
    ASSERT_TRUE (p.loadSketchFile (file));
    // The preset name becomes the sketch file's name without its extension.
    EXPECT_EQ (p.currentPresetName, "Other");
    EXPECT_EQ (p.settings.get (Setting::triggerMode), 2);
    // Layer 0 is replaced as a whole, so key 60 is cleared. Layer 1 is filled from KeysUpper1, and
    // layer 2 has no container, so it stays as it was.
    EXPECT_TRUE (p.getKeySequence (60, 0).events.empty());   // absent layer-0 keys are cleared
    EXPECT_EQ (p.getKeySequence (70, 0).noteOnCount, 1);
    EXPECT_EQ (p.getKeySequence (5, 1).noteOnCount, 1);
    EXPECT_EQ (p.getKeySequence (61, 2).noteOnCount, 1);   // layer 2 kept
    // The whole load, settings and every layer together, is a single undo step.
    EXPECT_EQ (p.history.size (UndoHistory::Side::undo), 1u);

    // The undo is only a request; it takes effect during the next block.
    p.requests.undoOrRedo (-1);
    h.runBlocks (1);
    EXPECT_EQ (p.currentPresetName, "Before");
    EXPECT_EQ (stateOf (p), before);

    // Redo loads it again; the layer the sketch left alone stays as it is throughout.
    p.requests.undoOrRedo (1);
    h.runBlocks (1);
    EXPECT_EQ (p.currentPresetName, "Other");
    EXPECT_EQ (p.getKeySequence (70, 0).noteOnCount, 1);
    EXPECT_EQ (p.getKeySequence (61, 2).noteOnCount, 1);
    p.requests.undoOrRedo (-1);
    h.runBlocks (1);
    EXPECT_EQ (stateOf (p), before);

    // A state document is not a sketch.
    const auto state = data.folder.getChildFile ("State.sketch");
    state.replaceWithText (R"(<QuorvelState version="5" triggerMode="1"/>)");
    // A file with the state root is refused as a sketch even with the .sketch extension, and so is
    // a file that does not exist. Neither changes anything.
    EXPECT_FALSE (p.loadSketchFile (state));
    EXPECT_FALSE (p.loadSketchFile (data.folder.getChildFile ("none.sketch")));
    EXPECT_EQ (stateOf (p), before);
}

//==============================================================================
TEST (UserSettingsFile, DefaultsSavingAndForeignFiles)
{
    const qtest::ScopedDataFolder data;
    const auto file = data.folder.getChildFile ("sub/dir/settings.xml");
    {
        // The folders sub/dir do not exist yet. The constructor must accept a missing file and use
        // the defaults.
        UserSettings s (file);
        EXPECT_EQ (s.get (UserSetting::editorWidth), 0);
        EXPECT_TRUE (s.get (UserSetting::synthEnabled));
        EXPECT_FALSE (s.get (UserSetting::pasteHintDismissed));
        s.set (UserSetting::editorWidth, 1234);
        s.set (UserSetting::synthEnabled, false);
    }   // saved on destruction, folders created
    ASSERT_TRUE (file.existsAsFile());
    {
        UserSettings s (file);
        EXPECT_EQ (s.get (UserSetting::editorWidth), 1234);
        EXPECT_FALSE (s.get (UserSetting::synthEnabled));
    }

    // The root here is in the wrong case, so the whole document is ignored. Its width of 900 must
    // not be read.
    file.replaceWithText (R"(<quorvelsettings><WindowSize width="900"/></quorvelsettings>)");
    {
        UserSettings s (file);
        EXPECT_EQ (s.get (UserSetting::editorWidth), 0);   // wrong case of the root: ignored
    }
    // After that instance ends, the file holds a settings document with the correct root.
    EXPECT_TRUE (juce::XmlDocument::parse (file)->hasTagName ("QuorvelSettings"));

    // An element in the wrong case, windowsize, is skipped, but the correctly named Synth element
    // in the same file still applies.
    file.replaceWithText (R"(<QuorvelSettings><windowsize/><Synth enabled="0"/></QuorvelSettings>)");
    UserSettings s (file);
    EXPECT_EQ (s.get (UserSetting::editorWidth), 0);
    EXPECT_FALSE (s.get (UserSetting::synthEnabled));

    // Bytes that are not XML give the defaults, the same as a missing file.
    file.replaceWithText ("\x01\x02 not xml");
    UserSettings broken (file);
    EXPECT_EQ (broken.get (UserSetting::editorWidth), 0);
    EXPECT_EQ (UserSettings::defaultFile(), data.folder.getChildFile ("settings.xml"));
}

// A FLAC stream that holds fewer frames than its header declares keeps only
// what it holds; one whose header declares more than the budget is refused
// before anything is decoded.
TEST (KeyAudioCodec, StreamsAreHeldToWhatTheyHoldAndToTheBudget)
{
    auto audio = sineAudio (2, 1000, 48000.0, 60);
    juce::MemoryOutputStream flac;
    // The encoded text is decoded back to raw FLAC bytes so that its header can be edited
    // directly.
    ASSERT_TRUE (juce::Base64::convertFromBase64 (flac, encodeKeyAudio (*audio)));
    juce::MemoryBlock bytes (flac.getData(), flac.getDataSize());
    // STREAMINFO's total samples: the low 36 bits of bytes 21..25 of the stream.
    auto* b = static_cast<juce::uint8*> (bytes.getData());
    // The header now claims 48000 frames, while the stream holds only the 1000 frames that were
    // encoded.
    const juce::uint64 declared = 48000;
    b[21] = (juce::uint8) ((b[21] & 0xf0) | ((declared >> 32) & 0x0f));
    b[22] = (juce::uint8) (declared >> 24);
    b[23] = (juce::uint8) (declared >> 16);
    b[24] = (juce::uint8) (declared >> 8);
    b[25] = (juce::uint8) declared;
    const auto text = juce::Base64::toBase64 (bytes.getData(), bytes.getSize());

    const auto held = decodeKeyAudio (text, 48000.0, 120.0, 0.0, 60);
    ASSERT_NE (held, nullptr);
    // The decoder stops at the 1000 frames that are really there and does not pad up to the
    // declared count.
    EXPECT_EQ (held->buffer.getNumSamples(), 1000);
    EXPECT_EQ (held->buffer.getNumChannels(), 2);
    // The budget is 2 * 48000 - 1 = 95999, one below the 96000 samples that 48000 declared frames
    // on two channels come to. So the stream is refused before any decoding.
    EXPECT_EQ (decodeKeyAudio (text, 48000.0, 120.0, 0.0, 60, 2 * 48000 - 1), nullptr);
}

// A damaged settings file is never written over: it is kept aside as
// settings.damaged.xml (the newest one), the user is told, the defaults are
// used, and the next save writes a whole new file.
TEST (UserSettingsFile, DamagedFilesAreKeptAsideAndTold)
{
    const qtest::ScopedDataFolder data;
    const auto regressions = juce::File (QUORVEL_SOURCE_DIR).getChildFile ("tests/fuzz/regressions");
    const auto file = UserSettings::defaultFile();
    const auto aside = file.getSiblingFile ("settings.damaged.xml");
    // Each damaged file is copied into place before a new Engine is made, so the settings are read
    // during the engine's construction.
    for (const char* name : { "settings-truncated.xml", "settings-lowercase-root.xml" })
    {
        SCOPED_TRACE (name);
        const auto damaged = regressions.getChildFile (name).loadFileAsString();
        ASSERT_TRUE (regressions.getChildFile (name).copyFileTo (file));
        {
            Engine p;
            EXPECT_EQ (p.userSettings.get (UserSetting::editorWidth), 0);
            EXPECT_EQ (p.notices.take(), juce::StringArray ("The settings file was damaged; it was kept as "
                                                            "settings.damaged.xml and the defaults are in use."));
        }
        // The set-aside copy holds the damaged text unchanged. The second file replaces the first
        // one's copy, so only the newest is kept.
        EXPECT_EQ (aside.loadFileAsString(), damaged);
        const auto rewritten = juce::XmlDocument::parse (file);
        ASSERT_NE (rewritten, nullptr);
        // After the engine ends, the main file is a readable settings document again, with the
        // correct root.
        EXPECT_TRUE (rewritten->hasTagName ("QuorvelSettings"));
    }
}

// Every instance writes only what it changed, into the file as it is then:
// what another instance saved, and what a newer version wrote, stay.
TEST (UserSettingsFile, SavesMergeIntoTheFileAsItIs)
{
    const qtest::ScopedDataFolder data;
    const auto file = data.folder.getChildFile ("settings.xml");
    ASSERT_TRUE (juce::File (QUORVEL_SOURCE_DIR)
                     .getChildFile ("tests/fuzz/regressions/settings-unknown-element.xml")
                     .copyFileTo (file));
    {
        // Two instances share one file, and each one is built from the file's content as it stands
        // at that point.
        UserSettings a (file), b (file);
        EXPECT_EQ (a.get (UserSetting::editorWidth), 1500);
        a.set (UserSetting::editorWidth, 1300);
        a.save();
        b.set (UserSetting::pasteHintDismissed, false);
        // b did not change the width, so its save must not write back the 1500 it read. Only the
        // key it changed goes in.
        b.save();

        // A change is saved once it has stood for a few timer calls.
        b.set (UserSetting::synthEnabled, true);
        // Four timer calls after a change are not enough, and the change stays unsaved. The fifth
        // call with the same argument, 5, writes it.
        for (int call = 0; call < 4; ++call)
            b.saveIfChanged (5);
        EXPECT_TRUE (b.hasUnsavedChanges());
        b.saveIfChanged (5);
        EXPECT_FALSE (b.hasUnsavedChanges());
    }
    UserSettings again (file);
    EXPECT_EQ (again.get (UserSetting::editorWidth), 1300);
    EXPECT_FALSE (again.get (UserSetting::pasteHintDismissed));
    EXPECT_TRUE (again.get (UserSetting::synthEnabled));
    const auto xml = juce::XmlDocument::parse (file);
    ASSERT_NE (xml, nullptr);
    // An element that this code does not know, FutureOption, survives every save together with its
    // attribute.
    ASSERT_NE (xml->getChildByName ("FutureOption"), nullptr);
    EXPECT_EQ (xml->getChildByName ("FutureOption")->getStringAttribute ("colour"), "blue");
}

// Saving a preset over a read-only file refuses it and says so; a write that
// fails says why. Neither changes the file or the preset's name.
TEST (Presets, ReadOnlyAndFailedSavesAreToldAndChangeNothing)
{
    const qtest::ScopedDataFolder data;
    Engine p;
    const auto user = Engine::getUserPresetsDirectory();
    ASSERT_TRUE (user.createDirectory());
    const auto locked = user.getChildFile ("Locked.sketch");
    ASSERT_TRUE (locked.replaceWithText ("kept"));
    ASSERT_TRUE (locked.setReadOnly (true));
    // A folder that is not empty where the file would go: nothing can replace it.
    ASSERT_TRUE (user.getChildFile ("Blocked.sketch").getChildFile ("inside").create());

    EXPECT_FALSE (p.savePreset ("Locked"));
    EXPECT_EQ (locked.loadFileAsString(), "kept");
    // The refused save also leaves the read-only flag in place, not just the content.
    EXPECT_TRUE (isReadOnlyFile (locked));
    EXPECT_FALSE (p.savePreset ("Blocked"));
    // Neither failed save sets a preset name, so the name is still empty.
    EXPECT_EQ (p.getCurrentPresetName(), "");

    const auto told = p.notices.take();
    // Notices come out in the order the failures happened, and take() returns them all at once.
    ASSERT_EQ (told.size(), 2);
    EXPECT_EQ (told[0], "Locked is read-only and was not changed.");
    EXPECT_TRUE (told[1].startsWith ("Could not save \"Blocked\": ")) << told[1];
    // The flag is cleared before the test ends so that the scoped folder can remove the file.
    locked.setReadOnly (false);
}

//==============================================================================
TEST (KeyEdits, MoveIsOneUndoStepAndInvalidKeysDoNothing)
{
    EngineHarness h;
    auto& p = h.proc();
    const auto clip = makeClip ({ { 60, 0, 100 }, { 62, 100, 100 } });
    h.setClip (60, clip);

    // Key 200 and clear key 300 are outside 0 to 127. The call changes nothing, and it records no
    // undo step either.
    p.applyKeyEdits ({ { 200, clip } }, { 300 }, {}, 0);
    EXPECT_TRUE (p.history.empty (UndoHistory::Side::undo));

    // Writing key 64 and clearing key 60 in one call moves the clip. The published note count
    // follows at once, and the move is one undo step.
    p.applyKeyEdits ({ { 64, clip } }, { 60 }, {}, 0);
    EXPECT_TRUE (p.getKeySequence (60, 0).events.empty());
    EXPECT_EQ (p.getKeySequence (64, 0).noteOnCount, 2);
    EXPECT_EQ (p.published.noteOnCount (64), 2);
    EXPECT_TRUE (p.isPresetModified());
    ASSERT_EQ (p.history.size (UndoHistory::Side::undo), 1u);

    // The undo request only takes effect during the next block, which is why runBlocks follows it.
    p.requests.undoOrRedo (-1);
    h.runBlocks (1);
    EXPECT_EQ (p.getKeySequence (60, 0).noteOnCount, 2);
    EXPECT_TRUE (p.getKeySequence (64, 0).events.empty());

    // Cleared and edited in one call: the edit wins.
    p.applyKeyEdits ({ { 66, clip } }, { 66 }, {}, 0);
    EXPECT_EQ (p.getKeySequence (66, 0).noteOnCount, 2);
}

TEST (KeyEdits, UpperLayerVoicesPlayOnWithApplyKeyEditsButStopWithMulti)
{
    EngineHarness h;
    auto& p = h.proc();
    h.focusLayer (2, 3);
    p.cascadeEnabled.store (false);
    p.settings.set (Setting::keyboardInteraction, 0);
    h.setClip (70, makeClip ({ { 80, 0, 2000 }, { 82, 2000, 100 } }), 2);
    h.noteOn (0, 70);
    h.runBlocks (2);
    // Upper layer 2's voices live at upperLayers[1], one below the layer number.
    ASSERT_TRUE (p.upperLayers[1].voices[70].active);

    const auto replacement = makeClip ({ { 90, 0, 100 } });
    // Replacing the clip with applyKeyEdits leaves the running voice going.
    p.applyKeyEdits ({ { 70, replacement } }, {}, {}, 2);
    h.runBlocks (2);
    EXPECT_TRUE (p.upperLayers[1].voices[70].active);

    Engine::LayerEdit edit;
    edit.layer = 2;
    edit.edits.push_back ({ 70, replacement });
    // The same replacement through applyKeyEditsMulti stops that voice within one block. Each call
    // records its own undo step, so there are two.
    p.applyKeyEditsMulti ({ edit });
    h.runBlocks (1);
    EXPECT_FALSE (p.upperLayers[1].voices[70].isActiveOrSounding());
    EXPECT_EQ (p.history.size (UndoHistory::Side::undo), 2u);
}

TEST (KeyEdits, MultiSavesEachKeyOnceAsItWasBefore)
{
    Engine p;
    const auto a = makeClip ({ { 60, 0, 100 } });
    p.keys[60] = a;
    Engine::LayerEdit first, second;
    first.layer = 0;
    first.edits.push_back ({ 60, makeClip ({ { 61, 0, 100 } }) });
    second.layer = 0;
    second.clearKeys.push_back (60);
    // Both edits touch key 60 on layer 0, but the undo step saves the key only once, with its
    // content from before the first edit.
    p.applyKeyEditsMulti ({ first, second });
    ASSERT_EQ (p.history.size (UndoHistory::Side::undo), 1u);
    ASSERT_EQ (p.history.newest (UndoHistory::Side::undo).savedKeys.size(), 1u);
    EXPECT_TRUE (sameSeqEvents (p.history.newest (UndoHistory::Side::undo).savedKeys[0].sequence.events, a.events));
    EXPECT_TRUE (p.keys[60].events.empty());

    // An empty list of edits records no undo step.
    p.applyKeyEditsMulti ({});
    EXPECT_EQ (p.history.size (UndoHistory::Side::undo), 1u);
}

TEST (KeyEdits, MixSequenceInto)
{
    // A 1000 ms phrase at 60 bpm lands over 500 ms of a 120 bpm key.
    auto destination = makeClip ({ { 40, 0, 100 } }, 120.0, 900.0);
    const auto source = makeClip ({ { 60, 0, 100 }, { 62, 500, 500 } }, 60.0);
    // Source times are scaled by the ratio of the bpm values, 60 / 120 = 0.5. So the source's 1000
    // ms shrink to 500 ms, and note 62 at 500 ms lands at 250 ms.
    mixSequenceInto (destination, source);

    std::vector<std::pair<int, double>> ons;
    // The waits are summed into absolute times, so note-ons can be compared by when they sound,
    // not by their gaps.
    double t = 0.0;
    for (const auto& e : destination.events)
    {
        t += e.waitMs;
        if (e.isNoteOn)
            ons.push_back ({ e.note, t });
    }
    ASSERT_EQ (ons.size(), 3u);
    EXPECT_EQ (ons[0].first, 40);   // equal times: the destination first
    EXPECT_EQ (ons[1].first, 60);
    EXPECT_EQ (ons[2], std::make_pair (62, 250.0));
    EXPECT_EQ (sumOfWaits (destination.events), 500.0);
    EXPECT_EQ (destination.tailMs, 500.0);   // the destination was 1000 ms long
    EXPECT_EQ (destination.bpm, 120.0);

    KeySequence empty;
    // An empty destination takes the source's events unchanged and also takes its bpm, 60.
    mixSequenceInto (empty, source);
    EXPECT_TRUE (sameSeqEvents (empty.events, source.events));
    EXPECT_EQ (empty.bpm, 60.0);
    auto unchanged = destination;
    // Mixing in an empty sequence leaves the destination's events unchanged.
    mixSequenceInto (unchanged, KeySequence());
    EXPECT_TRUE (sameSeqEvents (unchanged.events, destination.events));
}
