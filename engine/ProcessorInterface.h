#pragma once

#include <array>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include <juce_audio_basics/juce_audio_basics.h>

#include "engine/KeySequence.h"
#include "engine/ModelFacts.h"
#include "engine/Settings.h"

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
// the requests, the published values, the queries and the key edits. An
// interface only, without data: the engine's state lives in Engine, out of
// their reach.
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

    //==============================================================================
    // Presets and sketches
    static juce::File getFactoryPresetsDirectory();
    static juce::File getUserPresetsDirectory();
    static constexpr const char* userPresetPrefix = "User Presets/";   // names of presets in the user folder
    // The file of a preset name ("User Presets/..." in the user folder); none
    // for a name that would lead out of the presets folder.
    static juce::File presetFileFor (const juce::String& name);
    // The user preset name a typed name is saved under (empty: none).
    static juce::String userPresetNameFor (const juce::String& typed);
    virtual juce::StringArray getAvailablePresets() const = 0;
    virtual bool loadPreset (const juce::String& name) = 0;
    virtual bool savePreset (const juce::String& name) = 0;
    virtual bool writeSketchToFile (const juce::File& file) const = 0;
    // Saves over a preset or sketch file the user chose: a read-only file is
    // refused and a failed write told, each by a notice. True when written.
    virtual bool savePresetFile (const juce::File& file, const juce::String& name) = 0;
    virtual bool loadSketchFile (const juce::File& file) = 0;

    //==============================================================================
    // The settings the table declares (see Settings.h). Setting one from the
    // editor stores it clamped, applies what it implies (a requantize, the
    // cascade that follows the keyboard interaction) and marks the preset
    // modified. Host settings go through the host's parameters instead, so
    // the host hears of the change.
    virtual int getSetting (Setting setting) const = 0;
    virtual void setSetting (Setting setting, int value) = 0;
    bool isOn (Setting setting) const { return getSetting (setting) != 0; }
    // The option setting of a speed or a layer modifier.
    static Setting speedOptionOf (int modIndex) noexcept
    {
        return modIndex == modSpeedUp ? Setting::speed2Idx : Setting::speed1Idx;
    }
    static Setting directionOptionOf (int modIndex) noexcept
    {
        return modIndex == modHigherKeyboard ? Setting::invert2Dir : Setting::invert1Dir;
    }

    // The modifier zone: its lowest key, moved by the editor at once (the
    // block loop follows at its next block).
    virtual int getModifierZone() const = 0;
    virtual void moveModifierZone (int base) = 0;
    // The layer the editor works on, and how many keyboard rows it shows
    // (part of a preset: a change marks it modified).
    virtual int getFocusedLayer() const = 0;
    virtual void setFocusedLayer (int layer) = 0;
    virtual int getVisibleLayers() const = 0;
    virtual void setVisibleLayers (int count) = 0;
    // The range the upper layers' keys snap into, its scale, and whether a
    // layer snaps.
    struct KeySnap
    {
        int start = keySnapLowest, end = keySnapHighest, scale = 0;
    };
    virtual KeySnap getKeySnap() const = 0;
    virtual bool layerSnapsKeys (int layer) const = 0;

    virtual bool isPresetModified() const = 0;
    virtual void setPresetModified (bool modified) = 0;

    //==============================================================================
    // Requests from the editor, carried out by the next block.
    virtual void requestModifierToggle (int modIndex) = 0;
    // +1 redo, -1 undo.
    virtual void requestUndoRedo (int direction) = 0;
    virtual void requestSelectedKey (int key) = 0;
    // Plays and records on this layer from the next block (a row shown).
    virtual void requestFocusLayer (int layer) = 0;
    // Notes played on the editor's keyboards: 0 for layer 0 and the modifier
    // zone, 1..3 for layers 1..3. The block loop drains them.
    virtual juce::MidiKeyboardState& keyboardStateOf (int layer) = 0;

    //==============================================================================
    // What the last block published for the editor.
    struct PublishedState
    {
        std::array<bool, numModifiers> modifierHeld {}, modifierLatched {};
        bool captureArmed = false, pickDestinationOnFirstKey = false, captureTriggersKeys = false;
        int captureLayer = 0;
        int lastPlayedKey = 60;
        double captureLoopMs = 0.0, takeElapsedMs = 0.0, takeProjectedMs = 0.0, loopPositionMs = -1.0;
        bool stepRecording = false;
        double stepCursorMs = 0.0;
        // The last key that arming emptied, counted so each emptying is told once.
        unsigned emptiedCount = 0;
        int emptiedLayer = 0, emptiedKey = -1;
    };
    virtual PublishedState getPublished() const = 0;

    //==============================================================================
    // What loads and saves tell the user; the editor shows each as a toast.
    virtual void postNotices (const juce::StringArray& texts) = 0;
    virtual juce::StringArray takeNotices() = 0;

    // The editor's width, kept in the user's settings file.
    virtual int getEditorWidth() const = 0;
    virtual void setEditorWidth (int width) = 0;
    virtual void saveUserSettings() = 0;
};
