#pragma once

#include <array>
#include <atomic>
#include <bitset>
#include <deque>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include "engine/AudioKeyPlayer.h"
#include "engine/AudioLinkHub.h"
#include "engine/Settings.h"
#include "engine/RealtimeMutex.h"
#include "engine/KeySequence.h"
#include "engine/HostTransport.h"
#include "engine/KeyboardLayout.h"
#include "engine/ModifierState.h"
#include "engine/StretchProcessor.h"
#include "engine/OutputPairing.h"
#include "engine/Notices.h"
#include "engine/ProcessorInterface.h"
#include "engine/Publication.h"
#include "engine/Requests.h"
#include "persistence/UserSettings.h"
#include "engine/Timeline.h"
#include "engine/UpperLayer.h"
#include "engine/Voice.h"
#include "recording/TakeBuffers.h"
#include "recording/UndoHistory.h"
#include "persistence/StateDocument.h"

// The engine: all of an instance's state and the block loop, with no GUI and
// no host framework. PluginProcessor is its face to a host; the renderer, the
// fuzz targets, the benchmarks and the tests drive it directly through the
// same block and state entry points. The block loop runs on the audio thread
// under keyDataMutex. The editor and the exchange code see only
// ProcessorInterface (settings, requests, published values, queries, key
// edits, presets); the audio thread's working state below is for the engine
// and, through the harness, its tests.
//
// The implementation is split by concern: Engine.cpp (construction,
// preparation), ProcessorQueries.cpp, BlockLoop.cpp, Voices.cpp,
// Triggering.cpp, Timing.cpp, Layers.cpp, Shaping.cpp, Modifiers.cpp,
// AudioKeys.cpp, AudioLink.cpp, Settings.cpp, and under recording/ and
// persistence/ the capture, step recording, undo, state and preset parts.
class Engine : public ProcessorInterface, private juce::Timer
{
public:
    static constexpr int maxOverlapsPerLayer = (int) OverlapList::maxVoices;
    // Clip size the audio thread's working lists are reserved for.
    static constexpr size_t scratchTimelineEvents = 4096;

    Engine();
    ~Engine() override;

    // A plug-in instance starts from the factory preset "Init", with empty
    // histories; tests and tools that make an engine directly start empty.
    void startFromFactoryPreset();

    //==============================================================================
    // The host's entry points
    void getStateInformation (juce::MemoryBlock& destData);
    void setStateInformation (const void* data, int sizeInBytes);
    void writeState (juce::MemoryBlock& destData, bool withAudio) const;
    void readState (const void* data, int sizeInBytes);

    void prepareToPlay (double rate, int maximumBlockSize);
    void releaseResources();
    // The host's transport for the blocks that follow (none: the engine runs
    // on its own clock at 120 bpm).
    void setPlayHead (juce::AudioPlayHead* head) noexcept { playHead = head; }
    juce::AudioPlayHead* getPlayHead() const noexcept { return playHead; }
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi);
    void runBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi);
    // The block's phases, in order.
    void gatherOnScreenNotes (juce::MidiBuffer& midi, int numSamples);
    std::unique_lock<RealtimeMutex> takeKeyLockForBlock();
    void applyRequests (double rate);
    void applySpeedAndMuting (int numSamples);
    void advanceLayers (int numSamples);
    void runCaptureAndAudio (juce::AudioBuffer<float>& audio, int numSamples);
    void publishBlock (int numSamples);
    void handOutputToHost (juce::MidiBuffer& midi);
    void prepareEngine (double rate, int maximumBlockSize);
    static constexpr int maxHostBlockSize = 1 << 16;

    // The performance settings a host automates, read and written by number
    // (see Settings.h). Writing applies what the setting implies, such as
    // a requantize or the cascade that follows the keyboard interaction.
    int getHostSetting (HostSetting setting) const;
    void setHostSetting (HostSetting setting, int value);
    // Stores a declared setting, clamped, with what it implies; false when
    // it already held the value.
    bool storeSetting (const SettingDeclaration& declaration, int value);

    //==============================================================================
    // The editor's interface (see ProcessorInterface)
    KeySequence getKeySequence (int key, int layer) const override;
    int getNoteCountForDisplay (int key, int layer) const override;
    int getPlayLayer() const override;
    juce::String getCurrentPresetName() const override;
    KeySequence getLiveRecordingPreview() const override;
    DisplaySnapshot getDisplaySnapshot() const override;
    // Parts of the snapshot one at a time, each under a hold of its own.
    std::set<int> getActiveHeldKeys (int layer) const;
    std::map<int, std::vector<int>> getActiveSoundingIndices (int layer) const;
    std::map<int, std::vector<double>> getActivePlayheads (int layer) const;
    std::vector<int> getArmedDestKeys() const;
    std::shared_ptr<const KeyAudio> getKeyAudio (int key) const override;
    void setPlayLayer (int layer) override;
    void setKeySnapRange (int start, int end) override;
    void applyKeyEdits (const std::vector<std::pair<int, KeySequence>>& edits, const std::vector<int>& clearKeys,
                        const std::vector<std::pair<int, std::shared_ptr<const KeyAudio>>>& audioEdits,
                        int layer) override;
    void applyKeyEditsMulti (const std::vector<LayerEdit>& layerEdits) override;
    juce::StringArray getAvailablePresets() const override;
    bool loadPreset (const juce::String& name) override;
    bool savePreset (const juce::String& name) override;
    bool writeSketchToFile (const juce::File& file) const override;
    juce::Result writeSketch (const juce::File& file) const;
    bool savePresetFile (const juce::File& file, const juce::String& name) override;
    bool loadSketchFile (const juce::File& file) override;

    int getSetting (Setting setting) const override;
    void setSetting (Setting setting, int value) override;
    int getModifierZone() const override { return layout.zone(); }
    void moveModifierZone (int base) override;
    int getFocusedLayer() const override { return layout.focusedLayer(); }
    void setFocusedLayer (int layer) override;
    int getVisibleLayers() const override { return layout.visibleLayers(); }
    void setVisibleLayers (int count) override;
    KeySnap getKeySnap() const override
    {
        return { layout.keySnapStart(), layout.keySnapEnd(), layout.keySnapScale() };
    }
    bool layerSnapsKeys (int layer) const override;
    bool isPresetModified() const override { return presetModified.load(); }
    void setPresetModified (bool modified) override { presetModified.store (modified); }
    void requestModifierToggle (int modIndex) override;
    void requestUndoRedo (int direction) override { requests.undoOrRedo (direction > 0 ? 1 : -1); }
    void requestSelectedKey (int key) override { requests.selectKey (key); }
    void requestFocusLayer (int layer) override { requests.focusLayer (layer); }
    juce::MidiKeyboardState& keyboardStateOf (int layer) override;
    PublishedState getPublished() const override { return published.state(); }
    void postNotices (const juce::StringArray& texts) override { notices.post (texts); }
    juce::StringArray takeNotices() override { return notices.take(); }
    int getEditorWidth() const override { return userSettings.get (UserSetting::editorWidth); }
    void setEditorWidth (int width) override { userSettings.set (UserSetting::editorWidth, width); }
    void saveUserSettings() override { userSettings.save(); }

    //==============================================================================
    // Presets and sketches
    UserSettings userSettings;
    Notices notices;
    juce::String currentPresetName;

    //==============================================================================
    // Settings: written by the editor, the host and the state document, read
    // by the audio thread.
    // The declared settings (see Settings.h).
    SettingValues settings;
    std::atomic<bool> cascadeEnabled { true };
    // The modifier zone, the rows shown and focused, the layers' flags and
    // the key-snap range; the editor leaves the applied zone's keys out of
    // the key displays.
    KeyboardLayout layout;

    std::array<juce::MidiKeyboardState, numLayers> uiKeyboardStates;

    //==============================================================================
    // What the editor and the host ask of the next block.
    Requests requests;

    //==============================================================================
    // What the blocks publish for the editor.
    Publication published;

    //==============================================================================
    // Key content
    std::array<KeySequence, numKeys> keys;
    std::array<std::array<KeySequence, numKeys>, 3> upperKeys;
    std::array<std::shared_ptr<const KeyAudio>, numKeys> keyAudio;
    mutable RealtimeMutex keyDataMutex;
    // How long the audio thread asks for the lock before it sleeps on it, when
    // the holder runs on another processor.
    static constexpr double lockSpinSeconds = 0.0005;

    //==============================================================================
    // Transport and clock (audio thread)
    double sampleRate = 44100.0;
    HostTransport transport;

    // Layer and performance state (audio thread)
    int playLayer = 0;
    int appliedVisibleLayers = 1;
    int appliedTriggerMode = 1;
    ModifierState modifiers;
    std::array<bool, numKeys> inputKeyDown {};
    std::array<int, numChannels> lastNoteOfChannel {};
    int modSourceValue = 127;
    std::array<int, numKeys> polyPressure {};
    std::array<bool, numLayers> layerOutputMuted {};
    OutputNoteTable outputNotes;

    //==============================================================================
    // Voices and emission
    std::array<Voice, numKeys> voices;
    OverlapList overlapVoices;
    std::array<UpperLayer, 3> upperLayers;

    int emitLayer = 0;
    int emitSourceKey = -1;
    bool emitExcludedFromCapture = false;
    bool emitBypassCascade = false;
    bool emitSoundsWhenMuted = false;

    std::array<int, numKeys> keySoundingCount {};
    std::array<int, numKeys> keySoundingChannel {};

    void startVoice (int key, int velocity, int channel, int sampleOffset, double rate, juce::MidiBuffer& out);
    void startClipVoice (int layer, int key, int velocity, int channel, int sampleOffset, double rate,
                         juce::MidiBuffer& out, bool loopAllowed);
    void emitNoteOn (juce::MidiBuffer& out, int channel, int note, int velocity, int sampleOffset);
    void emitNoteOff (juce::MidiBuffer& out, int channel, int note, int sampleOffset);
    void advanceVoice (Voice& voice, int layer, int numSamples, juce::MidiBuffer& out);
    void advanceLayer0Voices (int numSamples, juce::MidiBuffer& out);
    void voiceNoteOn (Voice& voice, int layer, size_t eventIndex, int sampleOffset, juce::MidiBuffer& out);
    void startOpenNotes (Voice& voice, int layer, const std::vector<int>& eventIndices, int sampleOffset,
                         juce::MidiBuffer& out);
    void syncSoundingToOpenNotes (Voice& voice, int layer, const std::vector<int>& openNoteOns, int sampleOffset,
                                  juce::MidiBuffer& out);
    void setEmitContext (const Voice& voice, int layer);
    void releaseVoiceTail (Voice& voice, juce::MidiBuffer& out, int sampleOffset);
    void silenceVoice (Voice& voice, int layer, int sampleOffset, juce::MidiBuffer& out);
    void endDryNotes (Voice& voice, int layer, int sampleOffset, juce::MidiBuffer& out);
    void killVoice (int key, int sampleOffset, juce::MidiBuffer& out);
    void killVoiceUpper (int layer, int key, int sampleOffset, juce::MidiBuffer& out);
    void killOverlaps (int layer, int key, int sampleOffset, juce::MidiBuffer& out);
    void demoteToOverlap (int layer, int key, int sampleOffset, juce::MidiBuffer& out);
    void startPassthroughVoice (int key, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out);
    double voiceElapsedMs (const Voice& voice, double rate, int layer = 0, int sampleOffset = 0) const;
    double voicePlayheadMs (const Voice& voice, int layer) const;
    // What the voice queries gather under the lock, as plain values in room
    // made before it; turned into what they return after it.
    struct VoiceGather
    {
        std::array<bool, numKeys> held {};
        std::vector<std::pair<int, int>> sounding;   // key, source index (-1: the key sounds, no clip note)
        std::vector<std::pair<int, double>> playheads;   // key, position: at most one per voice

        VoiceGather();
    };
    void gatherVoicesLocked (int layer, VoiceGather& into) const;
    VoiceGather gatherVoices (int layer) const;   // takes the lock
    double voiceSamplesPerMs (const Voice& voice, int layer, double rate) const;
    int transposeForLayer (int layer) const;
    int shapeNote (int note, int layer) const;
    bool anyVoicePlaying() const;
    Voice& voiceFor (int layer, int key);
    const Voice& voiceFor (int layer, int key) const;
    OverlapList& overlapsFor (int layer);
    const OverlapList& overlapsFor (int layer) const;

    //==============================================================================
    // Triggering, trigger modes and clip polyphony
    std::array<bool, numKeys> keyHeld {};
    std::vector<HeldKey> heldKeys;
    int monoKey = -1;
    int lastStartedKey = -1;
    double legatoSeekMs = -1.0;
    bool suppressLegatoNotes = false;
    std::array<bool, numKeys> ignoreNextRelease {};

    void handlePlayableNoteOn (int key, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out,
                               double rate);
    void handlePlayableNoteOff (int key, int sampleOffset, juce::MidiBuffer& out, double rate);
    void triggerPlayable (int key, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out, double rate);
    void stopPlayable (int key, int sampleOffset, juce::MidiBuffer& out);
    void releasePlayable (int key, int sampleOffset, juce::MidiBuffer& out);
    bool keyHasContent (int key) const;
    void releaseLatchedKeysOnModeChange (juce::MidiBuffer& out);
    void removeHeldKey (std::vector<HeldKey>& stack, int key);

    //==============================================================================
    // Launch quantize, loop window and playback speed
    int64_t launchAnchorSample = -1;
    double launchAnchorPpq = -1.0;
    int64_t lastLaunchArrival = 0;
    int64_t lastActivitySample = -1;
    double pendingLaunchSample = 0.0;
    bool launchPending = false;
    double appliedSpeed = 1.0;
    double desiredSpeed = 1.0;
    int64_t speedChangeSample = -1;
    bool speedSeenPlaying = false;

    struct Launch
    {
        double delay = 0.0;   // samples until the voice's launch
        double late = 0.0;   // samples the voice joins an earlier launch by
    };

    double launchGridBeats() const;
    double inputGridBeats() const;
    double loopLengthBeatsNow() const;
    double launchGridSamples (double rate) const;
    Launch launchFor (int key, int sampleOffset, double rate);
    double nextLaunchGridLine (double now, double rate) const;
    double globalLoopWindowStart (double start, double lengthSamples, double rate) const;
    void applyPlaybackQuantize (std::vector<SeqEvent>& events, int64_t anchor, double bpm);
    bool tryLoopWrap (Voice& voice, int layer, int pos, double rate, juce::MidiBuffer& out);
    void alignToLoopWindow (Voice& voice, int sampleOffset, double samplesPerMs, double& legatoSeekMs);
    void applyDesiredSpeed (double speed, int numSamples);
    double speedMulForLayer (int layer) const;
    void requantizeActiveVoices (juce::MidiBuffer& out);
    void requantizeVoice (Voice& voice, int layer, juce::MidiBuffer& out);
    void clearLaunchState();

    // Audio-thread working memory for the timeline operations.
    TimelineScratch timelineScratch;
    std::vector<int> legatoOpenNotes;
    std::vector<SeqEvent> requantizeEvents;

    //==============================================================================
    // Upper layers and cascade
    std::array<juce::MidiBuffer, 3> upperInput;
    std::array<std::array<int, numKeys>, numLayers> layerNoteCount {};
    std::array<std::array<bool, numKeys>, numLayers> layerNoteConsumed {};
    std::vector<CascadeTap> cascadeTaps;
    std::vector<CascadeLink> cascadeLinks;

    std::vector<std::pair<int, int>> upperReleases;   // (key, sample position), per layer and block

    void playUpperLayer (int layer, int numSamples, juce::MidiBuffer& out);
    void triggerUpperNoteOn (int layer, int key, int velocity, int channel, int sampleOffset, double rate,
                             juce::MidiBuffer& out, bool passThrough, bool loopAllowed);
    void releaseUpperKey (int layer, int key, int sampleOffset, juce::MidiBuffer& out, double rate);
    void startVoiceUpper (int layer, int key, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out,
                          bool loopAllowed);
    void setLayerMuted (int layer, bool muted, juce::MidiBuffer& out);
    void resetLayer (int layer, juce::MidiBuffer& out);
    void resetLayerPlayState (int layer);
    void openCascadeNote (int layer, int note, int velocity, int channel, int sampleOffset);
    void closeCascadeNote (int layer, int note, int channel, int sampleOffset);
    void clearCascadeState();

    //==============================================================================
    // Note shaping: key snap, transposition, velocity control
    int snapRangeStart = keySnapLowest;
    int snapRangeEnd = keySnapHighest;
    std::array<bool, 12> scalePitchClasses {};
    std::bitset<numKeys> scaleKeysHeld;
    std::array<bool, 12> savedPitchClasses {};
    bool savedScaleValid = false;
    int detectedTonic = 0;

    bool keySnapAdmits (int key, int layer) const;
    int snapNote (int note) const;
    int emitVel (int velocity, const Voice& voice) const;
    void rescanScale();
    void scaleKeyDown (int key);
    void scaleKeyUp (int key);
    void resnapSoundingNotes (juce::MidiBuffer& out);
    int scaleMask() const;

    //==============================================================================
    // Modifier keys
    void handleModifierDown (int index, int sampleOffset, double rate, juce::MidiBuffer& out);
    void handleModifierUp (int index, int sampleOffset, juce::MidiBuffer& out);
    void switchLayer (int direction, int sampleOffset, juce::MidiBuffer& out);
    void clearModifierState();

    //==============================================================================
    // Capture and overdub
    // The room every take buffer is made with. A live take keeps at most
    // takeEventLimit events: folded onto its loop or with its open notes
    // closed it then still fits, so neither capture nor commit grows a buffer.
    static constexpr size_t captureReserveEvents = TakeBuffers::eventRoom;
    static constexpr size_t takeEventLimit = captureReserveEvents / 2;

    bool captureArmed = false;
    // The undo steps this arming saved that are still the newest: undo before
    // any note takes back that many (an edit or load meanwhile makes it 0).
    int armingUndoSteps = 0;
    bool captureTriggersKeys = false;
    bool pickDestinationOnFirstKey = false;
    int captureLayer = 0;
    std::vector<int> armedDestKeys;
    int lastPlayedKey = 60;
    std::vector<SeqEvent> captureEvents;
    bool takeStarted = false;
    bool keepLeadingGap = false;
    double takeStartMs = 0.0;
    double lastEventMs = 0.0;
    bool loopCapture = false;
    double captureStartSample = 0.0;
    double captureLoopMs = 0.0;
    double captureLoopSamples = 0.0;
    int lapsFolded = 0;
    std::vector<SeqEvent> foldedTake;
    juce::MidiBuffer captureTap;

    // Take buffers made ready on the message thread: arming gives one to its
    // destination key, so the laps and the commit never grow the key.
    TakeBuffers takeBuffers;
    // Every voice of every layer, overlap slots included.
    template <typename Visit>
    void forEachVoice (Visit&& visit)
    {
        for (auto& v : voices)
            visit (v);
        for (auto& layer : upperLayers)
            for (auto& v : layer.voices)
                visit (v);
        for (int layer = 0; layer < numLayers; ++layer)
            for (size_t i = 0; i < OverlapList::maxVoices; ++i)
                visit (overlapsFor (layer)[i]);
    }
    FoldScratch foldScratch;
    std::vector<std::pair<int, int>> commitOpenNotes;   // note, channel
    // Whether the room an arming uses is ready: a spare undo entry, a spare
    // take buffer and voice, and room among the discards for what the arming
    // pushes out of the histories. Without it the record modifier does
    // nothing until the message thread has come round.
    bool roomToArm() const;

    void beginCapture (int sampleOffset, juce::MidiBuffer& out, bool triggersKeys);
    // False, and nothing armed, when there is no room to arm.
    bool armCapture (int sampleOffset, juce::MidiBuffer& out, bool triggersKeys, bool pickDestination);
    void commitRecording (int sampleOffset, juce::MidiBuffer& out);
    void cancelArming();
    void clearDestination (int key, int sampleOffset, juce::MidiBuffer& out);
    void captureBlock (int numSamples);
    void serviceOverdub (int numSamples, juce::MidiBuffer& out);
    void foldLap();
    // How a take would fold onto its loop now.
    struct FoldSettings
    {
        double loopMs = 0.0, gridMs = 0.0;
        int amountPercent = 100;
        double elapsedMs = 0.0;

        std::vector<SeqEvent> fold (const std::vector<SeqEvent>& events) const;
    };
    FoldSettings foldSettingsNow() const;
    // Folds events (the take, or what an undo left of it) into foldedTake, in room made before.
    void foldIntoTake (const std::vector<SeqEvent>& events);
    void resyncOverdubVoice (int key, int sampleOffset, juce::MidiBuffer& out);
    bool isValidDestination (int key) const;
    // Whether a take is being recorded into the key.
    bool isArmedDestination (int layer, int key) const;
    KeySequence& sequenceFor (int layer, int key);
    void stopKeyOnLayer (int layer, int key, int sampleOffset, juce::MidiBuffer& out);
    void storeTake (int layer, int key, const std::vector<SeqEvent>& events, double tailMs, int sampleOffset,
                    juce::MidiBuffer& out);
    double nowMs (int sampleOffset) const;
    void publishTakeTiming();

    //==============================================================================
    // Step recording and step play
    struct StepRecNote
    {
        int note = 60;
        int velocity = 100;
        int channel = 1;
        int startCell = 0;
        int endCell = 1;
    };

    struct StepRecHeldNote
    {
        int channel = 1;
        uint8_t note = 0;
    };

    // A clip's note-ons divided into step groups (flat lists, reused).
    struct StepGroups
    {
        std::vector<int> eventIndices;   // the groups' note-on indices, group after group
        std::vector<int> groupBegin;   // where each group starts in eventIndices; one extra entry at the end
        std::vector<double> groupTimes;   // absolute ms of each group's first note-on
        size_t count() const noexcept { return groupTimes.size(); }
    };

    // The most notes one step take keeps.
    static constexpr size_t stepNoteLimit = 1024;
    bool stepRecording = false;
    bool stepChordOpen = false;
    double stepCellMs = 62.5;
    int stepCursor = 0;
    int stepChordStart = 0;
    int stepChordFirstNote = 0;
    std::vector<StepRecNote> stepNotes;
    std::vector<std::pair<int, int>> stepHeld;
    std::vector<StepRecHeldNote> stepAuditionNotes;
    std::array<int, numKeys> stepIndex {};
    std::array<double, numKeys> stepPositionMs {};
    std::array<int, numKeys> inputVelocity {};
    StepGroups stepGroups;

    bool stepRecordingActive() const { return captureArmed && stepRecording; }
    void enterStepRecord();
    double computeStepCellMs() const;
    int stepMoveCells() const;
    void stepRecordNoteOn (int key, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out);
    void stepRecordNoteOff (int key, int sampleOffset, juce::MidiBuffer& out);
    void stepRecMoveCursor (int direction, int sampleOffset, juce::MidiBuffer& out);
    void auditionStepCell (int cell, int sampleOffset, juce::MidiBuffer& out, int noteLimit);
    void stepRecUndoNote (int sampleOffset, juce::MidiBuffer& out);
    void releaseStepRecScrub (int sampleOffset, juce::MidiBuffer& out);
    void silenceStepAudition (int sampleOffset, juce::MidiBuffer& out);
    // The take's events into events, with times and scratch as room; returns its tail.
    static double buildStepRecordTakeInto (const std::vector<StepRecNote>& notes, int cursor, double cellMs,
                                           std::vector<SeqEvent>& events, std::vector<double>& times,
                                           TimelineScratch& scratch);
    static KeySequence buildStepRecordTake (const std::vector<StepRecNote>& notes, int cursor, double cellMs,
                                            double bpm);
    void commitStepRecording (int sampleOffset, juce::MidiBuffer& out);
    void stepKeyPressed (bool stepKeyAlreadyHeld, int sampleOffset, juce::MidiBuffer& out);
    bool emitStep (int key, int velocity, int direction, int sampleOffset, juce::MidiBuffer& out, double rate);
    void emitStepUpper (int layer, int key, int velocity, int direction, int sampleOffset, juce::MidiBuffer& out);
    bool emitStepOn (int layer, int key, int velocity, int direction, int sampleOffset, juce::MidiBuffer& out,
                     double rate);
    void releaseFrozenStepVoices (int sampleOffset, juce::MidiBuffer& out);
    void stepDispatch (int direction, bool stepWasDown, int sampleOffset, juce::MidiBuffer& out);
    void stepReleased (int index, int sampleOffset, juce::MidiBuffer& out);
    void playStep (int key, int direction, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out);
    bool keyIsStepping (int layer, int key) const;
    static void buildStepGroups (const KeySequence& sequence, bool chordAware, StepGroups& groups);
    static int stepGroupAtMs (const StepGroups& groups, double ms);
    void clearStepRecordState();
    void resetLayer0StepIndices();

    //==============================================================================
    // Undo and redo
    static constexpr size_t undoLimit = UndoHistory::limit;
    using UndoKey = ::UndoKey;
    using SnapshotSettings = ::SnapshotSettings;
    using FullSnapshot = ::FullSnapshot;
    using UndoEntry = ::UndoEntry;
    UndoHistory history;

    // The message thread's share of the audio thread's work: it frees what
    // the audio thread discarded, makes its spare undo entries and take
    // buffers ready again, trims keys that hold a take buffer to their
    // size, the buffer going back among the spares, and makes the voices'
    // room for what the audio thread committed. The engine's timer calls
    // it ten times a second; a program without a message loop calls it
    // between blocks.
    void serviceAudioThreadRoom();
    void freeAudioThreadDiscards();
    void makeSpareTakeBuffersReady();
    void trimTakeBuffers();

    // Voices copy the clip they play into their own lists, and the timeline
    // work uses scratch lists; on the audio thread neither may grow. The
    // room is made here, on the message thread, from what each key may come
    // to hold without it: its content, what the histories would bring back,
    // what its voices hold now, and `incoming`, which a load or edit is about
    // to put in (call it before the content is exchanged). Overlap slots get
    // the most of their layer, up to a take's room. Idle voices with far more
    // room than they need give it back.
    using VoiceNeeds = std::array<std::array<VoiceRoom, numKeys>, numLayers>;
    void makeVoiceRoom (const VoiceNeeds* incoming = nullptr);
    // Raises what a key's voice needs to what `clip` needs.
    static void noteVoiceNeed (VoiceNeeds& needs, int layer, int key, const KeySequence& clip);
    // What a load of these keys needs.
    static std::unique_ptr<VoiceNeeds> voiceNeedsOf (const std::array<KeySequence, numKeys>& base,
                                                     const std::array<std::array<KeySequence, numKeys>, 3>& upper);
    // Saves one key for undo, on the audio thread, in one of the spare
    // entries. Its content moves into the entry rather than being copied: the
    // one caller, arming, empties the key next.
    void pushUndo (int key, int layer);
    void performUndo (int sampleOffset, juce::MidiBuffer& out);
    void performRedo (int sampleOffset, juce::MidiBuffer& out);
    // Undo and redo are one operation with the two sides exchanged.
    void stepHistory (UndoHistory::Side from, int sampleOffset, juce::MidiBuffer& out);
    // Puts saved's content on its key and the key's content into saved.
    void swapKeyContent (UndoKey& saved, int sampleOffset, juce::MidiBuffer& out);
    SnapshotSettings currentSettings() const;
    void applySettings (const SnapshotSettings& s);
    // Restores the snapshot by exchange: afterwards it holds what was there.
    void exchangeFullSnapshot (FullSnapshot& snapshot, int sampleOffset, juce::MidiBuffer& out);
    void wetUndoNote (int sampleOffset, juce::MidiBuffer& out);
    void publishNoteCount (int key);

    //==============================================================================
    // Audio keys and the audio link
    AudioKeyPlayer audioKeys;

    int audioLinkBus = 1;
    // The process's hub; tests give an instance a hub of its own before preparing it.
    AudioLinkHub* audioLinkHub = &AudioLinkHub::getInstance();
    juce::AudioBuffer<float> linkBuffer;

    void prepareAudioKeys (double rate, int maximumBlockSize);
    void resetAudioVoices();
    bool audioVoiceActive (int key) const;
    void startAudioVoice (int key, int velocity, double startFrame, double hostSampleRate, double endFrame, bool slice);
    bool emitAudioSlice (int key, int velocity, int step, double hostSampleRate);
    int noteCountForDisplayLocked (int key, int layer) const;
    std::array<int, numKeys> noteCountsForDisplayLocked (int layer) const;
    void releaseAudioVoice (int key);
    void resetAudioVoice (int key);
    void renderAudioKeys (juce::AudioBuffer<float>& audio);
    void prepareAudioLink (double rate, int maximumBlockSize);
    void exchangeAudioLink (int numSamples);
    static void takeFromAudioLink (AudioLinkHub::Bus& bus, int numSamples, juce::AudioBuffer<float>& into);
    void releaseAudioLinkBus();

    //==============================================================================
    // State document, presets and sketches
    using KeyArray = std::array<KeySequence, numKeys>;
    using AudioArray = std::array<std::shared_ptr<const KeyAudio>, numKeys>;

    void writeSettingsXml (juce::XmlElement& element) const;
    // The document's settings and key-snap range, read into a value the
    // caller applies with applySettings.
    static void readSettingsXml (const juce::XmlElement& element, SnapshotSettings& into);
    static void readKeySnapXml (const juce::XmlElement& element, SnapshotSettings& into);
    static SnapshotSettings readDocumentSettings (const juce::XmlElement& element);
    void writeKeysXml (juce::XmlElement& parent, const KeyArray& sequences, const AudioArray& audio,
                       const juce::String& tagName) const;
    // One document's reading of its keys: the audio it may still decode (in
    // samples, over all its keys), and what the user should be told.
    struct KeyReading
    {
        juce::int64 audioBudget = maxDocumentAudioSamples;
        juce::StringArray notices;
    };
    // Returns how many elements were skipped as unreadable. Without audio
    // (upper layers), "Audio" elements are passed over undecoded.
    static int readKeysXml (const juce::XmlElement& container, KeyArray& sequences, AudioArray* audio,
                            KeyReading* reading = nullptr);
    static std::shared_ptr<const KeyAudio> readAudioElement (const juce::XmlElement& audio, int key,
                                                             KeyReading& reading);
    // "Keys" and the numbered upper containers (and, where older documents
    // are read, the unnumbered one); upperPresent tells which were there.
    static void readDocumentKeys (const juce::XmlElement& root, KeyArray& base, AudioArray& audio,
                                  std::array<KeyArray, 3>& upper, std::array<bool, 3>& upperPresent,
                                  bool unnumberedUpper, KeyReading& reading);
    void copyKeyContent (KeyArray& base, AudioArray& audio, std::array<KeyArray, 3>& upper) const;
    void writeDocumentKeys (juce::XmlElement& root, bool withAudio = true) const;
    void resetPlaybackForNewContent();
    // New content is in: the audio thread resets playback at its next block.
    void requestPlaybackReset();
    bool playbackResetPending = false;   // guarded by keyDataMutex
    bool applySketchXml (const juce::XmlElement* root);
    // presetName, when given, becomes the current preset's name in the same step.
    bool applySketchXml (const juce::XmlElement* root, const juce::String* presetName);
    bool loadSketchDocument (const juce::XmlElement* root, const juce::String* presetName);

    //==============================================================================
    // Key edits: the parts of applyKeyEdits
    void requestStopKey (int layer, int key);
    void clearKeyForEdit (int layer, int key, bool stopVoice);
    void replaceKeyForEdit (int layer, int key, KeySequence&& sequence, bool stopVoice);
    void applyLayerEdits (std::vector<LayerEdit> layerEdits, bool stopVoices);
    void setKeyAudioForEdit (int key, std::shared_ptr<const KeyAudio> audio);

private:
    // Written by the editor, loads, edits and the audio thread's recordings.
    std::atomic<bool> presetModified { false };
    // This instance counts among its bus's listeners (the audio thread and the host's preparation).
    std::atomic<bool> audioLinkListening { false };
    void timerCallback() override
    {
        serviceAudioThreadRoom();
        userSettings.saveIfChanged();
    }

    void processMessage (const juce::MidiMessageMetadata& meta, juce::MidiBuffer& out, double rate);
    void routePlayableNote (int key, int velocity, int channel, bool isOn, int pos, juce::MidiBuffer& out, double rate);
    void applyModifierZoneMove (juce::MidiBuffer& out);
    void followTransport (juce::MidiBuffer& out);
    void applyStopKeyRequests (juce::MidiBuffer& out);
    void applyModifierToggles (juce::MidiBuffer& out, double rate);
    void silenceEverythingForTransportStart (juce::MidiBuffer& out);
    void shrinkVisibleLayers (juce::MidiBuffer& out);
    void publishForEditor();
    bool thruStateOn() const;
    int inputLayer() const;
    bool inModifierZone (int key) const;

    // The block's output is appended in the order it is made and sorted by
    // time once, at the end of the block.
    juce::MidiBuffer blockOut, pairedOut;
    std::vector<MidiEventPlace> outputPlaces;

    juce::AudioPlayHead* playHead = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Engine)
};
