// Elements that show a setting or follow key positions of the main keyboard.

#include "editor/PluginEditor.h"

#include <optional>

#include "engine/PluginProcessor.h"
#include "ui/keyboard/KeyLayout.h"

namespace
{
void setText (FigmaElement* e, const juce::String& text)
{
    if (e != nullptr && e->textContent != text)
    {
        e->textContent = text;
        e->repaint();
    }
}

// Places an element so that it is centred on x (in main-keyboard coordinates).
void centreOn (FigmaElement* e, float x, int keyboardOriginX)
{
    if (e != nullptr)
        e->setTopLeftPosition (juce::roundToInt (x) + keyboardOriginX - e->getWidth() / 2, e->getY());
}
}

juce::String presetDisplayName (const juce::String& name)
{
    auto shown = name;
    if (shown.startsWith (PluginProcessor::userPresetPrefix))
        shown = shown.fromFirstOccurrenceOf (PluginProcessor::userPresetPrefix, false, false);
    return shown.fromLastOccurrenceOf ("/", false, false);
}

void PluginEditor::updateOctaveDisplay()
{
    setText (renderer->findElement ("modifier_octave"),
             juce::MidiMessage::getMidiNoteName (processor.modOctaveBase.load(), true, true, 3));
}

void PluginEditor::positionMoveModifiers()
{
    auto* mover = renderer->findElement ("move_modifiers");
    const int base = processor.modOctaveBase.load();
    const KeysnapKeyX* first = nullptr;
    const KeysnapKeyX* last = nullptr;
    for (const auto& k : keysnapKeys)
    {
        if (k.key == base)
            first = &k;
        if (k.key == base + 11)
            last = &k;
    }
    if (mover != nullptr && first != nullptr && last != nullptr)
        centreOn (mover, (first->leftX + last->rightX) / 2.0f, keyboardOriginX);
}

void PluginEditor::positionKeysnapHandles()
{
    const int start = processor.keySnapStart.load(), end = processor.keySnapEnd.load();
    const float w = keysnapFill != nullptr ? (float) keysnapFill->getWidth() : 0.0f;
    const float h = keysnapFill != nullptr ? (float) keysnapFill->getHeight() : 0.0f;

    float lowEdge = 0.0f, highEdge = w;
    bool lowFound = false, highFound = false;
    std::optional<float> belowCentre, aboveCentre;
    float startLeft = 0.0f, endRight = w;
    for (const auto& k : keysnapKeys)
    {
        if (! isBlackKey (k.key))
        {
            if (k.key < start && (! lowFound || k.rightX > lowEdge))
            {
                lowEdge = k.rightX;
                lowFound = true;
            }
            if (k.key > end && (! highFound || k.leftX < highEdge))
            {
                highEdge = k.leftX;
                highFound = true;
            }
        }
        if (k.key == start - 1) belowCentre = k.centreX;
        if (k.key == start) startLeft = k.leftX;
        if (k.key == end + 1) aboveCentre = k.centreX;
        if (k.key == end) endRight = k.rightX;
    }

    centreOn (renderer->findElement ("keysnap_handle_low"), belowCentre.value_or (startLeft), keyboardOriginX);
    centreOn (renderer->findElement ("keysnap_handle_high"), aboveCentre.value_or (endRight), keyboardOriginX);

    if (keysnapFill != nullptr)
    {
        const juce::Rectangle<float> low (0.0f, 0.0f, std::max (lowEdge, 0.0f), h);
        const juce::Rectangle<float> high (highEdge, 0.0f, std::max (w - highEdge, 0.0f), h);
        if (low != keysnapFill->lowRect || high != keysnapFill->highRect)
        {
            keysnapFill->lowRect = low;
            keysnapFill->highRect = high;
            keysnapFill->repaint();
        }
    }
    placedSnapStart = start;
    placedSnapEnd = end;
}

void PluginEditor::updatePresetDisplay()
{
    auto text = presetDisplayName (processor.getCurrentPresetName());
    if (text.isEmpty())
        text = "Init";
    if (processor.presetModified.load())
        text << "*";
    setText (renderer->findElement ("preset_browser"), text);
}
