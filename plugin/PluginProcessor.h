#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/Engine.h"
#include "plugin/HostParameters.h"

// The plug-in as a host sees it: buses, programs, parameters, state and the
// editor, over an Engine that does all the work. Everything else here is a
// one-line forwarder to the engine.
class PluginProcessor : public juce::AudioProcessor, private juce::Timer
{
public:
    PluginProcessor();
    ~PluginProcessor() override;

    Engine& engine() noexcept { return core; }
    const Engine& engine() const noexcept { return core; }
    const HostParameters& hostParameters() const noexcept { return parameters; }

    //==============================================================================
    // What the host sees
    const juce::String getName() const override { return "Quorvel"; }
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    bool acceptsMidi() const override { return true; }
    bool producesMidi() const override { return true; }
    bool isMidiEffect() const override { return true; }
    double getTailLengthSeconds() const override { return 0.0; }

    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    // VST3 validators reject an unnamed program, so the one program has a name.
    const juce::String getProgramName (int) override { return "Default"; }
    void changeProgramName (int, const juce::String&) override {}

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    void getStateInformation (juce::MemoryBlock& destData) override { core.getStateInformation (destData); }
    void setStateInformation (const void* data, int size) override { core.setStateInformation (data, size); }
    void prepareToPlay (double rate, int maximumBlockSize) override { core.prepareToPlay (rate, maximumBlockSize); }
    void releaseResources() override { core.releaseResources(); }
    void processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;

    //==============================================================================
    // The engine's operations, by the names the editor and the tools know
    KeySequence getKeySequence (int key, int layer) const { return core.getKeySequence (key, layer); }
    std::set<int> getActiveHeldKeys (int layer) const { return core.getActiveHeldKeys (layer); }
    auto getActiveSoundingIndices (int layer) const { return core.getActiveSoundingIndices (layer); }
    auto getActivePlayheads (int layer) const { return core.getActivePlayheads (layer); }
    std::vector<int> getArmedDestKeys() const { return core.getArmedDestKeys(); }
    void setKeySnapRange (int start, int end) { core.setKeySnapRange (start, end); }
    void applyKeyEdits (const std::vector<std::pair<int, KeySequence>>& edits, const std::vector<int>& clearKeys,
                        const std::vector<std::pair<int, std::shared_ptr<const KeyAudio>>>& audioEdits, int layer)
    {
        core.applyKeyEdits (edits, clearKeys, audioEdits, layer);
    }
    void applyKeyEditsMulti (const std::vector<Engine::LayerEdit>& edits) { core.applyKeyEditsMulti (edits); }
    bool loadPreset (const juce::String& name) { return core.loadPreset (name); }
    bool savePreset (const juce::String& name) { return core.savePreset (name); }
    bool loadSketchFile (const juce::File& file) { return core.loadSketchFile (file); }
    bool writeSketchToFile (const juce::File& file) const { return core.writeSketchToFile (file); }

    // Tells the host of every setting that changed without it (loads, undo).
    // Runs ten times a second on the message thread.
    void notifyHostOfSettings();

private:
    void timerCallback() override { notifyHostOfSettings(); }

    Engine core;
    HostParameters parameters;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
