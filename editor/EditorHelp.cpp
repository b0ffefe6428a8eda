// What the window tells a player: tooltips on every control, modifier and
// key, the label of each keyboard row, and which controls are out of reach.

#include "editor/ControlHelp.h"
#include "editor/ControlTables.h"
#include "editor/PluginEditor.h"
#include "engine/ProcessorInterface.h"
#include "engine/Timeline.h"

namespace
{
juce::String counted (double n, const char* one, const char* many)
{
    // Whole numbers get no decimals, so 3.0 gives "3"; anything else gets one, so 2.5 gives "2.5".
    // Only the exact text "1" takes the singular word.
    const auto number = juce::String (n, std::abs (n - std::round (n)) < 1e-9 ? 0 : 1);
    return number + " " + (number == "1" ? one : many);
}

// A length as a player counts it, at the clip's tempo in 4/4: "1 bar 2 beats".
juce::String barsAndBeats (double ms, double bpm)
{
    // Beats are ms × bpm / 60000, rounded to a tenth, with ms held at 0 or more and bpm at 1 or
    // more. 2500 ms at 120 bpm is 5 beats, which gives "1 bar 1 beat". 6000 ms gives 12 beats, "3
    // bars". 0 ms gives "0 beats".
    const double beats = std::round (std::max (ms, 0.0) * std::max (bpm, 1.0) / 60000.0 * 10.0) / 10.0;
    // The small epsilon keeps a value like 7.9999999 beats from flooring to one bar too few.
    const double bars = std::floor (beats / 4.0 + 1e-9);
    const double rest = beats - 4.0 * bars;
    juce::StringArray parts;
    if (bars > 0.0)
        parts.add (counted (bars, "bar", "bars"));
    if (rest > 1e-9 || bars == 0.0)
        parts.add (counted (rest, "beat", "beats"));
    return parts.joinIntoString (" ");
}

// What a key holds, in a few words.
juce::String contentOf (const KeySequence& clip, const KeyAudio* audio)
{
    // Audio with frames is described before any notes, so a key that holds both is shown as audio.
    // A negative root means the audio plays at its own pitch.
    if (audio != nullptr && audio->hasFrames())
    {
        return "audio, " + juce::String (audio->lengthSeconds (44100.0), 1) + " s, "
               + (audio->rootNote >= 0 ? "root " + keyNoteName (audio->rootNote) : juce::String ("at its own pitch"));
    }
    if (clip.noteOnCount <= 0)
        return "empty";
    const auto notes = counted (clip.noteOnCount, "note", "notes");
    if (clip.isChord)
        return "a chord of " + notes;
    // A chord is described by its note count alone. Otherwise the length is the sum of the waits
    // plus the tail, with a negative tail counted as zero.
    return notes + ", " + barsAndBeats (sumOfWaits (clip.events) + std::max (clip.tailMs, 0.0), clip.bpm);
}
}

juce::String PluginEditor::modifierHelp (int modIndex) const
{
    // Indexes outside the modifier range get an empty string, which leaves no tooltip text.
    if (! juce::isPositiveAndBelow (modIndex, ProcessorInterface::numModifiers))
        return {};
    const int base = processor.getModifierZone();
    const bool up = processor.getSetting (ProcessorInterface::directionOptionOf (modIndex)) > 0;
    // The key placeholder becomes the name of the zone key for this modifier. The direction
    // placeholder follows the sign of its direction setting. The speed setting is clamped to 0..6
    // before it indexes the label table.
    return juce::String (kModifierHelp[(size_t) modIndex])
        .replace ("%KEY%", keyNoteName (base + modIndex))
        .replace ("%DIR%", up ? "up" : "down")
        .replace ("%SPEED%", kSpeedLabel[(size_t) juce::jlimit (
                                 0, 6, processor.getSetting (ProcessorInterface::speedOptionOf (modIndex)))]);
}

juce::String PluginEditor::keyHelp (int layer, int key) const
{
    const auto* kb = keyboardOfSlot (layer);
    if (kb == nullptr || key < 0)
        return {};
    // The twelve zone keys of the focused row describe their modifier, not their content.
    if (kb->isFocusedLayer && key >= kb->modifierZoneBase && key <= kb->modifierZoneBase + 11)
        return modifierHelp (key - kb->modifierZoneBase);
    // Only layer 0 holds audio, so other layers are described from notes alone.
    const auto audio = layer == 0 ? processor.getKeyAudio (key) : nullptr;
    return "Layer " + juce::String (layer + 1) + " key " + keyNoteName (key) + ": "
           + contentOf (processor.getKeySequence (key, layer), audio.get())
           + ". Middle-click, or double-click and hold, to hear it; click to select, drag to move (Cmd/Ctrl "
             "duplicates, Alt mixes, Shift keeps "
             "pitches); drop MIDI files on it; right-click for more";
}

void PluginEditor::buildHelp()
{
    // juce::TooltipWindow's second argument is the hover delay in milliseconds before a tip
    // appears.
    tooltipWindow = std::make_unique<juce::TooltipWindow> (this, 700);

    for (const auto& help : kControlHelp)
        if (auto* e = renderer->findElement (help.element))
            e->setTooltip (help.text);
    for (const char* name : { "note_quantize_amt", "dynamics_control_amt" })
        if (auto* e = renderer->findElement (name))
            e->setMouseCursor (juce::MouseCursor::UpDownResizeCursor);

    // Every existing keyboard gets a describeKey callback that reads keyHelp on demand, plus a row
    // label on the root that ignores mouse clicks. Text, colour and bounds come from refreshHelp.
    for (int slot = 0; slot < ProcessorInterface::numLayers; ++slot)
        if (auto* kb = keyboards[(size_t) slot].get())
        {
            kb->describeKey = [this, slot] (int key) { return keyHelp (slot, key); };

            auto label = std::make_unique<juce::Label>();
            auto font = boldFont (12.0f);
            font.setExtraKerningFactor (0.12f);
            label->setFont (font);
            label->setBorderSize ({});
            label->setJustificationType (juce::Justification::centredLeft);
            label->setInterceptsMouseClicks (false, false);
            renderer->root.addAndMakeVisible (*label);
            rowLabels[(size_t) slot] = std::move (label);
        }
    // Without this call the new labels would stay blank until the help state next changed.
    refreshHelp();
}

void PluginEditor::refreshHelp()
{
    for (const auto& def : kModButtons)
    {
        const auto text = modifierHelp (def.modIndex);
        if (auto* e = renderer->findElement (def.element))
            e->setTooltip (text);
        // An options tooltip reuses the modifier help up to its first " (", lowercased. kind 3
        // gets the speed wording and every other kind the direction wording.
        if (def.optionsElement != nullptr)
            if (auto* e = renderer->findElement (def.optionsElement))
                e->setTooltip (juce::String (def.kind == 3 ? "Speed options: the speed while "
                                                           : "Direction options: the "
                                                             "way ")
                               + text.upToFirstOccurrenceOf (" (", false, false).toLowerCase()
                               + (def.kind == 3 ? " is held" : " goes"));
    }

    const int focused = processor.getFocusedLayer();
    for (int slot = 0; slot < ProcessorInterface::numLayers; ++slot)
    {
        auto* label = rowLabels[(size_t) slot].get();
        auto* kb = keyboards[(size_t) slot].get();
        if (label == nullptr || kb == nullptr)
            continue;
        const bool isFocused = slot == focused;
        // The focused row's label gets a suffix and its own colour. The others use the plain
        // colour at 70% alpha.
        label->setText ("LAYER " + juce::String (slot + 1) + (isFocused ? "  \xc2\xb7  FOCUSED" : ""),
                        juce::dontSendNotification);
        label->setColour (juce::Label::textColourId,
                          isFocused ? juce::Colour (0xFFF4B03C) : juce::Colour (0xFF9FB2C1).withAlpha (0.7f));
        // Above the row's key bed, in the gap over it.
        label->setBounds (kb->getX(), kb->getY() - 25, 240, 15);
        // A label is visible only while its keyboard is, so hidden rows show no label.
        label->setVisible (kb->isVisible());
    }

    // A row button that cannot act is drawn out of reach.
    const int rows = processor.getVisibleLayers();
    // Removing a row needs more than one shown, and adding one needs fewer than numLayers. A
    // button that can't act is disabled and drawn at 35% alpha.
    for (const auto& [name, enabled] : { std::pair { "remove_keyboard", rows > 1 },
                                         std::pair { "add_keyboard", rows < ProcessorInterface::numLayers } })
        if (auto* e = renderer->findElement (name))
        {
            e->setEnabled (enabled);
            e->setAlpha (enabled ? 1.0f : 0.35f);
        }
}
