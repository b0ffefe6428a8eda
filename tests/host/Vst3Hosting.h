#pragma once

// What the console VST3 hosts share.

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/vst/ivstcomponent.h>

// The state a JUCE VST3 host keeps for a plug-in: the component's own state,
// Base64-encoded inside a "VST3PluginState" document.
inline juce::MemoryBlock wrapForHost (const juce::MemoryBlock& componentState)
{
    juce::XmlElement head ("VST3PluginState");
    head.createNewChildElement ("IComponent")->addTextElement (componentState.toBase64Encoding());
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (head, block);
    return block;
}

inline std::unique_ptr<juce::XmlElement> unwrapFromHost (const juce::MemoryBlock& hostState)
{
    const auto head = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
    if (head == nullptr)
        return nullptr;
    const auto* component = head->getChildByName ("IComponent");
    juce::MemoryBlock bytes;
    if (component == nullptr || ! bytes.fromBase64Encoding (component->getAllSubText()))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary (bytes.getData(), (int) bytes.getSize());
}

// The plug-in's own VST3 component, for what JUCE's host classes do not show.
inline Steinberg::Vst::IComponent* componentOf (juce::AudioPluginInstance& plugin)
{
    struct Visitor : juce::ExtensionsVisitor
    {
        void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }
        Steinberg::Vst::IComponent* component = nullptr;
    };

    Visitor visitor;
    plugin.getExtensions (visitor);
    return visitor.component;
}

template <typename Interface>
inline Interface* queryFrom (Steinberg::Vst::IComponent* component)
{
    Interface* result = nullptr;
    if (component != nullptr)
        component->queryInterface (Interface::iid, reinterpret_cast<void**> (&result));
    return result;
}
