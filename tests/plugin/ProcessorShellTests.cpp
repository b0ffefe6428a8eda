/*
 * Checks what the plug-in processor reports to a host: its fixed identity, its output-only bus,
 * the layouts it accepts, and that every host call at unusual sample rates runs without an
 * exception. On the engine side it checks the starting defaults and that settings written through
 * the editor view pass through their declarations, which clamp values, set the modified flag and
 * request requantizing. Further tests cover the 44100 fallback rate, what prepareToPlay clears and
 * what it keeps, layer queries below zero answering for layer zero, and that the editor's display
 * snapshot matches the single queries layer by layer. Tests build an Engine directly or drive one
 * block by block through EngineHarness.
 */
#include <gtest/gtest.h>

#include "engine/Engine.h"
#include "plugin/PluginProcessor.h"
#include "tests/harness/EngineHarness.h"

using qtest::EngineHarness;

// The processor presents itself as a MIDI effect: MIDI in and out, no input bus, one enabled
// stereo output bus named Output, no tail and exactly one program.
TEST (ProcessorShell, WhatTheHostSees)
{
    PluginProcessor p;
    EXPECT_EQ (p.getName(), "Quorvel");
    EXPECT_TRUE (p.acceptsMidi());
    EXPECT_TRUE (p.producesMidi());
    EXPECT_TRUE (p.isMidiEffect());
    EXPECT_EQ (p.getTailLengthSeconds(), 0.0);
    EXPECT_EQ (p.getNumPrograms(), 1);
    EXPECT_EQ (p.getCurrentProgram(), 0);
    EXPECT_FALSE (p.getProgramName (0).isEmpty());
    EXPECT_TRUE (p.hasEditor());

    EXPECT_EQ (p.getBusCount (true), 0);
    ASSERT_EQ (p.getBusCount (false), 1);
    EXPECT_EQ (p.getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (p.getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (p.getBus (false, 0)->isEnabled());
}

TEST (ProcessorShell, BusLayouts)
{
    PluginProcessor p;

    struct Case
    {
        const char* name;
        juce::AudioChannelSet output;
        bool supported;
    };
    const Case cases[] = {
        { "stereo", juce::AudioChannelSet::stereo(), true },
        { "mono", juce::AudioChannelSet::mono(), true },
        { "disabled", juce::AudioChannelSet::disabled(), false },
        { "5.1", juce::AudioChannelSet::create5point1(), false },
        { "quadraphonic", juce::AudioChannelSet::quadraphonic(), false },
    };

    // Each case builds a layout with a single output bus, so only the output's channel set
    // decides; stereo and mono are the only ones accepted.
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.outputBuses.add (c.output);
        // The case name is streamed into the failure message so a failing row can be identified.
        EXPECT_EQ (p.checkBusesLayoutSupported (layout), c.supported) << c.name;
    }

    // An input bus makes the layout unsupported even when the output is an accepted stereo set.
    juce::AudioProcessor::BusesLayout withInput;
    withInput.inputBuses.add (juce::AudioChannelSet::stereo());
    withInput.outputBuses.add (juce::AudioChannelSet::stereo());
    EXPECT_FALSE (p.isBusesLayoutSupported (withInput));
}

// Every call a host makes answers without an exception, at rates the pitch
// shifter's library refuses too.
TEST (ProcessorShell, EveryHostCallAnswersAtAnyRate)
{
    for (const double rate : { 8000.0, 48000.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        // A new processor for each rate keeps state left by one rate from hiding a failure at
        // another; the note-on at sample 0 gives processBlock an event to handle.
        PluginProcessor p;
        juce::AudioBuffer<float> audio (2, 512);
        juce::MidiBuffer midi;
        midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100), 0);
        juce::MemoryBlock state;
        EXPECT_NO_THROW ({
            p.prepareToPlay (rate, 512);
            p.processBlock (audio, midi);
            p.getStateInformation (state);
            p.setStateInformation (state.getData(), (int) state.getSize());
            p.reset();
            p.setCurrentProgram (p.getNumPrograms() - 1);
            p.changeProgramName (p.getCurrentProgram(), p.getProgramName (0));
            p.getCurrentProgramStateInformation (state);
            p.setCurrentProgramStateInformation (state.getData(), (int) state.getSize());
            std::unique_ptr<juce::AudioProcessorEditor> editor (p.hasEditor() ? p.createEditor() : nullptr);
            p.releaseResources();
        });
    }
}

TEST (ProcessorShell, InitialSettings)
{
    // The expected defaults: zone 48, keyboard interaction 2 with cascade on, trigger mode 1, loop
    // length index -1, one visible layer, key snapping from 24 to 107 on all four layers, and none
    // of them dry.
    Engine p;
    EXPECT_EQ (p.layout.zone(), 48);
    EXPECT_EQ (p.layout.appliedZone(), 48);
    EXPECT_EQ (p.settings.get (Setting::keyboardInteraction), 2);
    EXPECT_TRUE (p.cascadeEnabled.load());
    EXPECT_EQ (p.settings.get (Setting::triggerMode), 1);
    EXPECT_EQ (p.settings.get (Setting::loopLengthIdx), -1);
    EXPECT_EQ (p.layout.visibleLayers(), 1);
    EXPECT_EQ (p.settings.get (Setting::invert2Dir), 1);
    for (int layer = 0; layer < 4; ++layer)
    {
        EXPECT_TRUE (p.layout.snapsKeys (layer));
        EXPECT_FALSE (p.layout.isDry (layer));
    }
    EXPECT_EQ (p.layout.keySnapStart(), 24);
    EXPECT_EQ (p.layout.keySnapEnd(), 107);
    EXPECT_TRUE (p.requests.takeScaleRescan());
    EXPECT_EQ (p.requests.takeSelectedKey(), -2);
    EXPECT_EQ (p.lastPlayedKey, 60);
    // Single entries are sampled from the tables: key 77's poly pressure starts at 127 and the
    // sixteenth channel's last note at -1.
    EXPECT_EQ (p.polyPressure[77], 127);
    EXPECT_EQ (p.lastNoteOfChannel[15], -1);

    // Outside a plug-in wrapper no factory preset is loaded.
    for (const auto& k : p.keys)
        EXPECT_TRUE (k.events.empty());
}

TEST (ProcessorShell, TheEditorsSettingsGoThroughTheirDeclarations)
{
    // Each declaration records its own enum value, so declarationOf can be indexed by the
    // setting's number.
    for (int i = 0; i < numDeclaredSettings; ++i)
        EXPECT_EQ ((int) declarationOf ((Setting) i).setting, i);

    struct Case
    {
        Setting setting;
        int written, stored;
        bool marksModified, requantizes;
    };
    const Case cases[] {
        { Setting::speed2Idx, 99, 6, true, false },   // clamped to the declared range
        { Setting::transpose1, -100, -24, true, false },
        { Setting::loopEnabled, 7, 1, true, false },   // a flag reads any other number as on
        { Setting::inputQuantNote, 2, 2, true, true },   // the input grid moves recorded notes
        { Setting::launchQuantNote, 2, 2, true, false },
        { Setting::triggerMode, 1, 1, false, false },   // the value it held: nothing changes
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE ((int) c.setting);
        // Every case gets a fresh engine with the modified flag cleared and any pending requantize
        // request taken first, so the checks see only the effect of the one write.
        Engine p;
        p.setPresetModified (false);
        p.requests.takeRequantize();
        // The write goes through the ProcessorInterface reference, the same view the editor holds,
        // not through Engine directly.
        ProcessorInterface& editorView = p;
        editorView.setSetting (c.setting, c.written);
        EXPECT_EQ (editorView.getSetting (c.setting), c.stored);
        EXPECT_EQ (editorView.isPresetModified(), c.marksModified);
        EXPECT_EQ (p.requests.takeRequantize(), c.requantizes);
    }

    // The interaction decides the cascade, from the editor as from the host.
    Engine p;
    // Interaction 1 turns the cascade off and 2 turns it on again, so the flag follows every write
    // of this setting.
    p.setSetting (Setting::keyboardInteraction, 1);
    EXPECT_FALSE (p.cascadeEnabled.load());
    p.setSetting (Setting::keyboardInteraction, 2);
    EXPECT_TRUE (p.cascadeEnabled.load());
}

TEST (ProcessorShell, HostThatNeverPreparesRunsAt44100)
{
    EngineHarness h ({ 48000.0, 256, false, true });
    // Although the harness is set up with 48000, the engine stays at its 44100 default because
    // prepareToPlay is never called.
    EXPECT_EQ (h.proc().sampleRate, 44100.0);

    h.noteOn (300, 64);
    const auto out = h.runBlocks (4);
    const auto ons = qtest::noteOnsOf (out);
    ASSERT_EQ (ons.size(), 1u);
    // The note-on pressed at sample 300 comes out at sample 300, so blocks are timed correctly
    // without any prepare call.
    EXPECT_EQ (ons[0].time, 300);
}

TEST (ProcessorShell, PrepareWithBadRateFallsBackTo44100)
{
    Engine p;
    // Zero and negative rates both fall back to 44100, while a positive rate such as 96000 is
    // taken as given.
    p.prepareToPlay (0.0, 512);
    EXPECT_EQ (p.sampleRate, 44100.0);
    p.prepareToPlay (-48000.0, 512);
    EXPECT_EQ (p.sampleRate, 44100.0);
    p.prepareToPlay (96000.0, 64);
    EXPECT_EQ (p.sampleRate, 96000.0);
}

TEST (ProcessorShell, PrepareClearsPerformanceStateButKeepsKeys)
{
    EngineHarness h;
    auto& p = h.proc();
    KeySequence clip;
    clip.events = { { 60, 100, 1, true, 0.0 }, { 60, 0, 1, false, 100.0 } };
    h.setClip (70, clip);

    // The transpose-up modifier and key 40 are still held when prepareToPlay runs.
    h.noteOn (0, h.modifierKey (Engine::modTransposeUp));
    h.noteOn (10, 40);
    h.runBlocks (1);
    ASSERT_TRUE (p.modifiers.held (Engine::modTransposeUp));
    ASSERT_TRUE (p.voices[40].isActiveOrSounding());

    // prepareToPlay releases the held modifier and the voice and zeroes the output note count
    // checked below, while key 70's stored clip keeps its one note-on.
    p.prepareToPlay (48000.0, 128);
    EXPECT_FALSE (p.modifiers.held (Engine::modTransposeUp));
    EXPECT_FALSE (p.voices[40].isActiveOrSounding());
    EXPECT_EQ (p.outputNotes.count[0][52], 0);
    EXPECT_EQ (p.getKeySequence (70, 0).noteOnCount, 1);
}

TEST (ProcessorShell, QueriesBelowLayerOneAnswerForLayerZero)
{
    EngineHarness h;
    h.noteOn (0, 62);
    // Key 62 has no clip, so after 50 blocks it sounds as a pass-through note held on layer 0.
    h.runBlocks (50);

    auto& p = h.proc();
    EXPECT_EQ (p.getActiveHeldKeys (-5), std::set<int> ({ 62 }));
    // A layer of -5 gives the same answer as layer 0, and layer 1 shows nothing.
    EXPECT_EQ (p.getActiveHeldKeys (-5), p.getActiveHeldKeys (0));
    EXPECT_TRUE (p.getActiveHeldKeys (1).empty());

    // A pass-through note has no clip index and no playhead.
    const auto indices = p.getActiveSoundingIndices (-5);
    ASSERT_EQ (indices.count (62), 1u);
    EXPECT_TRUE (indices.at (62).empty());
    EXPECT_TRUE (p.getActivePlayheads (-5).empty());

    {
        // A running phrase voice: its playhead follows the engine clock.
        const std::lock_guard<RealtimeMutex> lock (p.keyDataMutex);
        auto& v = p.voices[70];
        v.active = true;
        v.key = 70;
        v.isPhrase = true;
        v.events = { { 60, 100, 1, true, 0.0 }, { 60, 0, 1, false, 1000.0 } };
        v.cycleMs = 1000.0;
        v.startSample = (double) p.transport.position() - 4800.0;   // 100 ms at 48 kHz
    }
    const auto heads = p.getActivePlayheads (-5);
    ASSERT_EQ (heads.count (70), 1u);
    // With the voice started 4800 samples before the transport position, its playhead is expected
    // at 100 ms into its 1000 ms cycle.
    EXPECT_NEAR (heads.at (70).front(), 100.0, 1e-9);
    EXPECT_EQ (heads, p.getActivePlayheads (0));
}

TEST (ProcessorShell, DisplaySnapshotShowsWhatTheQueriesShow)
{
    // Cascades into layer 1, one of them into a clip, armed destinations and
    // a preset name: the one-hold snapshot the editor reads must match the
    // single queries, layer by layer.
    EngineHarness h;
    auto& p = h.proc();
    h.focusLayer (1, 2);
    h.setClip (60, qtest::makeClip ({ { 80, 0, 2000 }, { 82, 200, 2000 } }), 1);
    h.setClip (70, qtest::makeClip ({ { 72, 0, 2000 }, { 74, 300, 2000 } }));
    h.noteOn (0, 60);
    h.noteOn (0, 70);
    h.noteOn (0, 62);
    // After 150 blocks the cascades from keys 60, 62 and 70 are running on layer 1.
    h.runBlocks (150);
    {
        const std::lock_guard<RealtimeMutex> lock (p.keyDataMutex);
        p.captureArmed = true;
        p.armedDestKeys = { 64, 65 };
        p.currentPresetName = "Bass/Deep";
    }

    const auto shown = p.getDisplaySnapshot();
    std::set<int> sources;
    int intoClips = 0;
    for (const auto& link : shown.cascadeLinks)
    {
        EXPECT_EQ (link.layer, 1);
        sources.insert (link.sourceKey);
        intoClips += link.hasContent ? 1 : 0;
    }
    EXPECT_EQ (sources, std::set<int> ({ 60, 62, 70 }));
    // Only one of the three links has content, which matches the single clip set on layer 1, the
    // one for key 60.
    EXPECT_EQ (intoClips, 1);
    EXPECT_EQ (shown.armedDestKeys, std::vector<int> ({ 64, 65 }));
    EXPECT_EQ (shown.presetName, "Bass/Deep");
    EXPECT_FALSE (shown.layers[1].soundingIndices.empty());
    EXPECT_FALSE (shown.layers[1].playheads.empty());
    // Every key and layer of the snapshot is compared with the query that answers the same
    // question on its own.
    for (int layer = 0; layer < Engine::numLayers; ++layer)
    {
        SCOPED_TRACE (layer);
        const auto& l = shown.layers[(size_t) layer];
        for (int key = 0; key < Engine::numKeys; ++key)
            EXPECT_EQ (l.noteCounts[(size_t) key], p.getNoteCountForDisplay (key, layer)) << key;
        EXPECT_EQ (l.heldKeys, p.getActiveHeldKeys (layer));
        EXPECT_EQ (l.soundingIndices, p.getActiveSoundingIndices (layer));
        EXPECT_EQ (l.playheads, p.getActivePlayheads (layer));
    }

    // Disarmed, the destinations are gone from the snapshot as from the query.
    {
        const std::lock_guard<RealtimeMutex> lock (p.keyDataMutex);
        p.captureArmed = false;
    }
    // armedDestKeys is left as it was; clearing captureArmed alone empties the list in the
    // snapshot.
    EXPECT_TRUE (p.getDisplaySnapshot().armedDestKeys.empty());
}
