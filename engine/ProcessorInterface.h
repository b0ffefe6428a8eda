#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/KeySequence.h"
#include "engine/ModelFacts.h"
#include "engine/Notices.h"
#include "engine/Settings.h"
#include "persistence/UserSettings.h"

// A key currently driven by cascade, for the editor's overlay.
struct CascadeLink
{
    int layer = 1;
    int key = 0;
    int sourceKey = 0;
    bool hasContent = false;
};

// The playback speeds a speed modifier can be set to, by option index 0..6:
// 1/4, 1/3, 1/2, 1.5, 2, 3 and 4 times.
inline double modifierSpeedFactor (int index) noexcept
{
    constexpr double factors[] { 0.25, 1.0 / 3.0, 0.5, 1.5, 2.0, 3.0, 4.0 };
    return factors[index < 0 ? 0 : index > 6 ? 6 : index];
}

// What the editor and the exchange code see of the engine: the settings,
// the requests, the published values, the queries and the key edits. The
// audio thread's working state (voices, capture, step, launch and layer
// bookkeeping) lives in Engine, out of their reach.
class ProcessorInterface
{
public:
    using KeyAudio = ::KeyAudio;
    static constexpr int numKeys = model::numKeys;
    static constexpr int numLayers = model::numLayers;
    static constexpr int numUpperLayers = model::numUpperLayers;
    static constexpr int numChannels = model::numChannels;
    static constexpr int numModifiers = model::numModifiers;
    static constexpr int highestModifierBase = model::highestModifierBase;
    static constexpr int keySnapLowest = model::keySnapLowest, keySnapHighest = model::keySnapHighest;

    enum ModifierIndex
    {
        modRecord = 0,
        modUndo,
        modThru,
        modRedo,
        modStepBackward,
        modStepForward,
        modHigherKeyboard,
        modLowerKeyboard,
        modTransposeUp,
        modTransposeDown,
        modSpeedUp,
        modSlowDown
    };

    virtual ~ProcessorInterface() = default;

    //==============================================================================
    // Queries for the editor; each takes keyDataMutex for the time of its copy.
    virtual KeySequence getKeySequence (int key, int layer) const = 0;
    // Note-on count of a key as the editor shows it: 0 for the played layer's modifier zone.
    virtual int getNoteCountForDisplay (int key, int layer) const = 0;
    virtual int getPlayLayer() const = 0;
    virtual juce::String getCurrentPresetName() const = 0;
    // The take being recorded, folded into its loop, as the destination keys show it.
    virtual KeySequence getLiveRecordingPreview() const = 0;

    // All the editor's tick shows of the keys and voices, gathered under a
    // single hold of the lock: asked one by one, they would take it some
    // twenty times a tick, and each taking may meet the audio thread.
    struct DisplaySnapshot
    {
        struct Layer
        {
            std::array<int, numKeys> noteCounts {};
            std::set<int> heldKeys;
            std::map<int, std::vector<int>> soundingIndices;
            std::map<int, std::vector<double>> playheads;
        };
        std::array<Layer, numLayers> layers;
        std::vector<int> armedDestKeys;
        std::vector<CascadeLink> cascadeLinks;
        juce::String presetName;
    };
    virtual DisplaySnapshot getDisplaySnapshot() const = 0;
    // The audio of a layer-0 key, or none.
    virtual std::shared_ptr<const KeyAudio> getKeyAudio (int key) const = 0;
    // The layer the keyboard plays, set from the editor.
    virtual void setPlayLayer (int layer) = 0;
    virtual void setKeySnapRange (int start, int end) = 0;

    //==============================================================================
    // Key edits from the editor (message thread); each saves an undo step.
    struct LayerEdit
    {
        int layer = 0;
        std::vector<std::pair<int, KeySequence>> edits;
        std::vector<std::pair<int, std::shared_ptr<const KeyAudio>>> audioEdits;
        std::vector<int> clearKeys;
    };

    virtual void applyKeyEdits (const std::vector<std::pair<int, KeySequence>>& edits,
                                const std::vector<int>& clearKeys,
                                const std::vector<std::pair<int, std::shared_ptr<const KeyAudio>>>& audioEdits,
                                int layer) = 0;
    virtual void applyKeyEditsMulti (const std::vector<LayerEdit>& layerEdits) = 0;

    // The process-wide audio clipboard (copy and paste between instances).
    static std::mutex audioClipboardMutex;
    static juce::String audioClipboardToken;
    static std::vector<AudioClipboardItem> audioClipboardItems;

    //==============================================================================
    // Presets and sketches
    UserSettings userSettings;
    // What loads and saves tell the user; the editor shows each as a toast.
    Notices notices;
    juce::String currentPresetName;
    std::atomic<bool> presetModified { false };

    static juce::File getFactoryPresetsDirectory();
    static juce::File getUserPresetsDirectory();
    static constexpr const char* userPresetPrefix = "User Presets/";   // names of presets in the user folder
    // The file of a preset name ("User Presets/..." in the user folder); none
    // for a name that would lead out of the presets folder.
    static juce::File presetFileFor (const juce::String& name);
    virtual juce::StringArray getAvailablePresets() const = 0;
    virtual bool loadPreset (const juce::String& name) = 0;
    virtual bool savePreset (const juce::String& name) = 0;
    virtual bool writeSketchToFile (const juce::File& file) const = 0;
    // Saves over a preset or sketch file the user chose: a read-only file is
    // refused and a failed write told, each by a notice. True when written.
    virtual bool savePresetFile (const juce::File& file, const juce::String& name) = 0;
    virtual bool loadSketchFile (const juce::File& file) = 0;

    //==============================================================================
    // Settings: written by the editor and the state document, read by the audio thread.
    std::atomic<int> modOctaveBase { 48 };
    std::atomic<int> transpose1 { 0 }, transpose2 { 0 };
    // The modifier buttons' options: the speed while slow-down (1) or speed-up
    // (2) is held, as an index of modifierSpeedFactor, and the way the lower (1)
    // and higher (2) keyboard modifiers go: 1 up, 0 down.
    std::atomic<int> speed1Idx { 2 }, speed2Idx { 4 };
    std::atomic<int> repeat1Rate { 2 }, repeat2Rate { 2 };
    std::atomic<int> invert1Dir { 0 }, invert2Dir { 1 };
    // The option setting of a speed or a layer modifier.
    const std::atomic<int>& speedOptionOf (int modIndex) const noexcept
    {
        return modIndex == modSpeedUp ? speed2Idx : speed1Idx;
    }
    const std::atomic<int>& directionOptionOf (int modIndex) const noexcept
    {
        return modIndex == modHigherKeyboard ? invert2Dir : invert1Dir;
    }
    std::atomic<bool> stepChordAware { true };
    std::atomic<double> sliceOffsetMs { 0.0 };
    std::atomic<bool> inputQuantPower { false };
    std::atomic<int> inputQuantNote { 4 }, inputQuantFeel { 0 }, inputQuantAmount { 100 };
    std::atomic<bool> launchQuantPower { false };
    std::atomic<int> launchQuantNote { 4 }, launchQuantFeel { 0 };
    std::atomic<bool> loopEnabled { false };
    std::atomic<int> loopLengthIdx { -1 };
    std::atomic<int> keyboardInteraction { 2 };
    std::atomic<bool> cascadeEnabled { true };
    std::atomic<int> triggerMode { 1 };
    std::atomic<bool> liveResample { false };
    std::atomic<int> velModSource { 1 };
    std::atomic<bool> velControlPower { true };
    std::atomic<int> velControlAmount { 50 };
    std::atomic<bool> monoMode { false }, legato { false };
    std::atomic<int> focusedLayer { 0 }, visibleLayers { 1 };
    std::array<std::atomic<bool>, numLayers> layerDry;
    std::array<std::atomic<bool>, numLayers> layerKeysnap;
    std::atomic<int> keySnapStart { keySnapLowest }, keySnapEnd { keySnapHighest }, keySnapScale { 0 };

    // The modifier zone in force (the block loop moves it); the editor leaves
    // its keys out of the key displays.
    std::atomic<int> appliedModOctaveBase { 48 };

    // Notes played on the editor's keyboards: 0 for layer 0 and the modifier
    // zone, 1..3 for layers 1..3. The block loop drains them.
    std::array<juce::MidiKeyboardState, numLayers> uiKeyboardStates;

    //==============================================================================
    // Requests from the editor, exchanged back to their idle value by the next block.
    std::atomic<bool> allNotesOffRequested { false };
    std::atomic<bool> scaleRescanRequested { true };
    std::atomic<int> pendingModOctaveBase { -1 };
    std::array<std::array<std::atomic<uint64_t>, 2>, numLayers> stopKeyRequests;
    std::atomic<uint32_t> modifierToggleRequests { 0 };
    std::atomic<int> undoRedoRequest { 0 };
    std::atomic<int> selectedKeyRequest { -2 };
    std::atomic<bool> requantizeRequested { false };

    //==============================================================================
    // Published at the end of every block for the editor.
    struct Published
    {
        Published();
        std::array<std::atomic<bool>, numModifiers> modifierHeld;
        std::array<std::atomic<bool>, numModifiers> modifierLatched;
        std::atomic<bool> captureArmed { false };
        std::atomic<bool> pickDestinationOnFirstKey { false };
        std::atomic<bool> captureTriggersKeys { false };
        std::atomic<int> captureLayer { 0 };
        std::atomic<int> lastPlayedKey { 60 };
        std::array<std::atomic<int>, numKeys> noteOnCount;
        std::array<std::atomic<int>, numKeys> soundingChannel;
        std::atomic<double> captureLoopMs { 0.0 };
        std::atomic<double> takeElapsedMs { 0.0 };
        std::atomic<double> takeProjectedMs { 0.0 };
        std::atomic<double> loopPositionMs { -1.0 };
        std::atomic<bool> stepRecording { false };
        std::atomic<double> stepCursorMs { 0.0 };
        // How long this block's audio thread waited for keyDataMutex (for benchmarks).
        std::atomic<double> lockWaitMicros { 0.0 };
    };
    Published published;
};
