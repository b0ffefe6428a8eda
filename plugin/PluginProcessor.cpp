/*
 * Builds the processor a host sees: each host setting becomes a parameter whose lambdas read and
 * write that setting in the engine. A 10 Hz timer then polls every parameter, so setting changes
 * made inside the engine reach the host. Each audio block is handed to the engine after the engine
 * is given the host's current play head.
 */
#include "plugin/PluginProcessor.h"

#include "editor/PluginEditor.h"

PluginProcessor::PluginProcessor()
    : juce::AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
    for (const auto& info : hostSettings())
    {
        const auto setting = info.setting;
        auto* parameter = new SettingParameter (
            info, [this, setting] { return core.getHostSetting (setting); },
            [this, setting] (int value) { core.setHostSetting (setting, value); });
        // Whatever calls onEditorChange marks the engine's preset as modified.
        parameter->onEditorChange = [this] { core.setPresetModified (true); };
        // parameters.all is indexed by the setting's numeric value, so notifyHostOfSettings
        // reaches each setting's own parameter.
        parameters.all[(size_t) setting] = parameter;
        addParameter (parameter);
    }

    // Only a real plug-in instance starts from the factory preset; tests and
    // tools that make a processor directly start empty.
    if (wrapperType != wrapperType_Undefined)
        core.startFromFactoryPreset();

    startTimerHz (10);
}

PluginProcessor::~PluginProcessor() { stopTimer(); }

bool PluginProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Any enabled input bus is refused; only a mono or stereo main output is accepted.
    if (! layouts.inputBuses.isEmpty())
        for (const auto& in : layouts.inputBuses)
            if (! in.isDisabled())
                return false;

    const auto out = layouts.getMainOutputChannelSet();
    return out == juce::AudioChannelSet::mono() || out == juce::AudioChannelSet::stereo();
}

juce::AudioProcessorEditor* PluginProcessor::createEditor() { return new PluginEditor (*this); }

void PluginProcessor::processBlock (juce::AudioBuffer<float>& audio, juce::MidiBuffer& midi)
{
    core.setPlayHead (getPlayHead());
    core.processBlock (audio, midi);
}

void PluginProcessor::notifyHostOfSettings()
{
    for (auto* parameter : parameters.all)
        parameter->notifyHostIfChanged();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter() { return new PluginProcessor(); }
