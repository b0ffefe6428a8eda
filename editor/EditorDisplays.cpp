// Elements that show a setting or follow key positions of the main keyboard.

#include "editor/PluginEditor.h"

#include <optional>

#include "editor/ControlTables.h"
#include "engine/ProcessorInterface.h"
#include "engine/Timeline.h"
#include "ui/keyboard/KeyLayout.h"

// Keeps the editor's drawn elements in step with the processor's settings and places markers along
// the main keyboard. refreshControlDisplays and refreshOptionDisplays read settings on each call
// and compare them with the shown... copies kept on the editor. They call the matching update or
// refresh method only when a value differs, so unchanged state causes no repaint. Those methods
// show a setting through showToggled frames, setText labels or element alpha. The positioning
// methods look up key extents in keysnapKeys and offset them by keyboardOriginX. boldFont uses the
// renderer's typeface when there is one, otherwise JUCE's bold font.
juce::Font PluginEditor::boldFont (float height) const
{
    const auto typeface = renderer != nullptr ? renderer->getTypeface ("DM Sans", 700) : nullptr;
    return typeface != nullptr ? juce::Font (typeface).withHeight (height) : juce::Font (height, juce::Font::bold);
}

void PluginEditor::setText (FigmaElement* e, const juce::String& text)
{
    // Skips null elements and identical text, so callers can pass findElement results straight in
    // and a repaint is only asked for on a real change.
    if (e != nullptr && e->textContent != text)
    {
        e->textContent = text;
        e->repaint();
    }
}

namespace
{
// Stores a value that differs from what is shown, then refreshes its display.
template <typename T, typename Refresh>
void whenChanged (T& shown, const T& value, Refresh&& refresh)
{
    // T needs != and copy assignment; for std::array the compare is element by element, so one
    // changed entry reruns the whole refresh.
    if (value != shown)
    {
        shown = value;
        refresh();
    }
}

// Places an element so that it is centred on x (in main-keyboard coordinates).
void centreOn (FigmaElement* e, float x, int keyboardOriginX)
{
    // Only x moves; y is kept. Example: x 100.4, origin 20, width 30 gives left 100 + 20 - 15 =
    // 105.
    if (e != nullptr)
        e->setTopLeftPosition (juce::roundToInt (x) + keyboardOriginX - e->getWidth() / 2, e->getY());
}
}

juce::String presetDisplayName (const juce::String& name)
{
    // Drops the user prefix only when the name starts with it, then drops any folder path, so
    // prefix + "Bass/Deep" shows "Deep"; a name with no "/" is returned whole.
    auto shown = name;
    if (shown.startsWith (ProcessorInterface::userPresetPrefix))
        shown = shown.fromFirstOccurrenceOf (ProcessorInterface::userPresetPrefix, false, false);
    return shown.fromLastOccurrenceOf ("/", false, false);
}

void PluginEditor::updateOctaveDisplay()
{
    const int base = processor.getModifierZone();
    // Uses the drawn "modifier_octave" element when the design has one, else the octave box, which
    // is set without notification so the update is not taken as user input.
    if (auto* octave = renderer->findElement ("modifier_octave"))
        setText (octave, keyNoteName (base));
    else if (octaveBox != nullptr && (int) octaveBox->getValue() != base)
        octaveBox->setValue (base, juce::dontSendNotification);
}

//==============================================================================
void PluginEditor::showToggled (FigmaElement& e, bool on)
{
    // toggled is stored even when no frame case matches; refreshSectionDims reads it to skip
    // elements already in the wanted state.
    e.toggled = on;
    const int t = on ? 1 : 0;
    // Frame layout follows the frame count: 2 is off/on; 3 ignores on and shows normal, pressed,
    // hovered; 4 adds a hovered pair (on and hovered gives 3); 6 holds off/on pairs for normal,
    // pressed, hovered (on and pressed gives 3). Pressed wins over hovered.
    switch (e.numFrames)
    {
        case 2: e.applyFrame (t); break;
        case 3: e.applyFrame (e.pressed ? 1 : e.hovered ? 2 : 0); break;
        case 4: e.applyFrame (e.hovered ? t + 2 : t); break;
        case 6: e.applyFrame (e.pressed ? t + 2 : e.hovered ? t + 4 : t); break;
        default: break;
    }
}

void PluginEditor::showToggled (const char* name, bool on)
{
    if (auto* e = renderer->findElement (name))
        showToggled (*e, on);
}

void PluginEditor::showModifierLamps (const std::array<bool, ProcessorInterface::numModifiers>& lit)
{
    // An element whose modIndex lies outside 0 to numModifiers - 1 is shown off instead of reading
    // past the end of lit.
    for (const auto& def : kModButtons)
        showToggled (def.element, juce::isPositiveAndBelow (def.modIndex, ProcessorInterface::numModifiers)
                                      && lit[(size_t) def.modIndex]);
}

void PluginEditor::updateLiveResampleDisplay()
{
    const bool on = processor.isOn (Setting::liveResample);
    showToggled ("resampling", on);
    setText (renderer->findElement ("resampling"), on ? "RESAMPLE: ALL" : "RESAMPLE: LIVE ONLY");
}

void PluginEditor::refreshKeyboardInteraction()
{
    const int mode = processor.getSetting (Setting::keyboardInteraction);
    // Exactly one button lights for modes 0 to 2; any other value leaves all three off.
    showToggled ("layer", mode == 0);
    showToggled ("mix", mode == 1);
    showToggled ("cascade", mode == 2);
}

void PluginEditor::refreshTriggerMode()
{
    const int mode = processor.getSetting (Setting::triggerMode);
    // Same one-of-three rule as the interaction buttons; an unknown mode lights none.
    showToggled ("gate", mode == 0);
    showToggled ("one_shot", mode == 1);
    showToggled ("latch", mode == 2);
}

void PluginEditor::refreshMonoPoly()
{
    const bool mono = processor.isOn (Setting::monoMode);
    showToggled ("mono", mono);
    showToggled ("poly", ! mono);
}

void PluginEditor::refreshSectionDims()
{
    // The power buttons always get their frames reapplied; the value elements below go through
    // lightIf and fadeUnless, which compare first.
    showToggled ("note_quantize_power", processor.isOn (Setting::inputQuantPower));
    showToggled ("clip_launch_power", processor.isOn (Setting::launchQuantPower));
    showToggled ("loop_length_power", processor.isOn (Setting::loopEnabled));
    showToggled ("dynamics_power", processor.isOn (Setting::velControlPower));

    auto lightIf = [this] (const char* name, bool on)
    {
        if (auto* e = renderer->findElement (name))
            if (e->toggled != on)
                showToggled (*e, on);
    };
    // While a section is off its amount text is drawn at half opacity.
    auto fadeUnless = [this] (const char* name, bool on)
    {
        if (auto* e = renderer->findElement (name))
            if (std::abs (e->getAlpha() - (on ? 1.0f : 0.5f)) > 0.01f)   // stored in 8 bits
                e->setAlpha (on ? 1.0f : 0.5f);
    };
    const bool input = processor.isOn (Setting::inputQuantPower), launch = processor.isOn (Setting::launchQuantPower);
    lightIf ("input_quantization_time_value", input);
    lightIf ("input_quantization_time_unit", input);
    fadeUnless ("note_quantize_amt", input);
    lightIf ("clip_quantization_time_value", launch);
    lightIf ("clip_quantization_time_unit", launch);
    lightIf ("loop_length", processor.isOn (Setting::loopEnabled));
    lightIf ("dynamics_control", processor.isOn (Setting::velControlPower));
    fadeUnless ("dynamics_control_amt", processor.isOn (Setting::velControlPower));
}

void PluginEditor::updateVelAmountDisplay()
{
    setText (renderer->findElement ("dynamics_control_amt"),
             juce::String (processor.getSetting (Setting::velControlAmount)) + "%");
}

void PluginEditor::updateQuantizeDisplays()
{
    auto noteText = [] (int note)
    {
        // A negative note shows FREE; notes above 5 use label 5, so kQuantNoteLabel needs at least
        // six entries. Feel is clamped, so -1 shows label 0 and 7 shows label 2.
        return note < 0 ? juce::String ("FREE")
                        : juce::String (kQuantNoteLabel[(size_t) juce::jmin (note, 5)]).toUpperCase();
    };
    auto feelText = [] (int feel)
    { return juce::String (kQuantFeelLabel[(size_t) juce::jlimit (0, 2, feel)]).toUpperCase(); };
    setText (renderer->findElement ("input_quantization_time_value"),
             noteText (processor.getSetting (Setting::inputQuantNote)));
    setText (renderer->findElement ("input_quantization_time_unit"),
             feelText (processor.getSetting (Setting::inputQuantFeel)));
    setText (renderer->findElement ("clip_quantization_time_value"),
             noteText (processor.getSetting (Setting::launchQuantNote)));
    setText (renderer->findElement ("clip_quantization_time_unit"),
             feelText (processor.getSetting (Setting::launchQuantFeel)));
    setText (renderer->findElement ("note_quantize_amt"),
             juce::String (processor.getSetting (Setting::inputQuantAmount)) + "%");
}

void PluginEditor::updateLoopLengthDisplay()
{
    // A negative index shows FREE, an index inside kLoopLengths shows its label, and one at or
    // past the table size shows OFF.
    const int index = processor.getSetting (Setting::loopLengthIdx);
    setText (renderer->findElement ("loop_length"),
             index < 0                           ? juce::String ("FREE")
             : index < (int) kLoopLengths.size() ? juce::String (kLoopLengths[(size_t) index].label).toUpperCase()
                                                 : juce::String ("Off").toUpperCase());
}

void PluginEditor::updateVelocityControlDisplay()
{
    // Sources 1 to 4 map to labels 0 to 3, so source 2 shows kVelocitySourceLabel[1]; 0 or any
    // other value shows OFF.
    const int source = processor.getSetting (Setting::velModSource);
    setText (
        renderer->findElement ("dynamics_control"),
        juce::String (source >= 1 && source <= 4 ? kVelocitySourceLabel[(size_t) source - 1] : "Off").toUpperCase());
}

//==============================================================================
void PluginEditor::refreshControlDisplays (const std::array<bool, ProcessorInterface::numModifiers>& lamps)
{
    auto& p = processor;
    // Lamp states come from the caller, not the processor; the whole array is compared, so one
    // changed lamp redraws all of them.
    whenChanged (shownLamps, lamps, [&] { showModifierLamps (lamps); });
    whenChanged (shownResample, p.isOn (Setting::liveResample), [this] { updateLiveResampleDisplay(); });
    whenChanged (shownInteraction, p.getSetting (Setting::keyboardInteraction),
                 [this] { refreshKeyboardInteraction(); });
    // The four power flags are grouped because refreshSectionDims redoes every section together,
    // so any one change needs the full pass.
    const std::array<bool, 4> powers { p.isOn (Setting::inputQuantPower), p.isOn (Setting::launchQuantPower),
                                       p.isOn (Setting::loopEnabled), p.isOn (Setting::velControlPower) };
    whenChanged (shownPowers, powers, [this] { refreshSectionDims(); });
    whenChanged (shownVelAmount, p.getSetting (Setting::velControlAmount), [this] { updateVelAmountDisplay(); });
    whenChanged (shownTrigger, p.getSetting (Setting::triggerMode), [this] { refreshTriggerMode(); });
    whenChanged (shownMono, p.isOn (Setting::monoMode), [this] { refreshMonoPoly(); });
    // whenChanged assigns shownLegato before calling the lambda, so it reads the new value.
    whenChanged (shownLegato, p.isOn (Setting::legato), [this] { showToggled ("legato", shownLegato); });
}

void PluginEditor::refreshOptionDisplays()
{
    auto& p = processor;
    // Five quantize values share one comparison; a change to any of them rewrites all five texts,
    // and setText repaints only those that differ.
    const std::array<int, 5> quant { p.getSetting (Setting::inputQuantNote), p.getSetting (Setting::inputQuantFeel),
                                     p.getSetting (Setting::inputQuantAmount), p.getSetting (Setting::launchQuantNote),
                                     p.getSetting (Setting::launchQuantFeel) };
    whenChanged (shownQuant, quant, [this] { updateQuantizeDisplays(); });
    whenChanged (shownLoopLength, p.getSetting (Setting::loopLengthIdx), [this] { updateLoopLengthDisplay(); });
    whenChanged (shownVelSource, p.getSetting (Setting::velModSource), [this] { updateVelocityControlDisplay(); });
}

void PluginEditor::positionMoveModifiers()
{
    auto* mover = renderer->findElement ("move_modifiers");
    const int base = processor.getModifierZone();
    const KeysnapKeyX* first = nullptr;
    const KeysnapKeyX* last = nullptr;
    // Finds the key at the modifier zone base and the key eleven above; the mover is centred
    // between first's left and last's right edge, e.g. 100 and 240 give 170. If either key is
    // missing, x is left as is.
    for (const auto& k : keysnapKeys)
    {
        if (k.key == base)
            first = &k;
        if (k.key == base + 11)
            last = &k;
    }
    if (mover != nullptr && first != nullptr && last != nullptr)
        centreOn (mover, (first->leftX + last->rightX) / 2.0f, keyboardOriginX);
    // Under the row whose keys are the modifiers.
    if (auto* kb = keyboardOfSlot (juce::jlimit (0, shownLayers - 1, processor.getFocusedLayer()));
        mover != nullptr && kb != nullptr)
        mover->setTopLeftPosition (mover->getX(), kb->getBottom() + moverBelowRow);
}

void PluginEditor::positionKeysnapHandles()
{
    const int start = processor.getKeySnap().start, end = processor.getKeySnap().end;
    const float w = keysnapFill != nullptr ? (float) keysnapFill->getWidth() : 0.0f;
    const float h = keysnapFill != nullptr ? (float) keysnapFill->getHeight() : 0.0f;

    // lowEdge ends up as the right edge of the highest white key below start, highEdge as the left
    // edge of the lowest white key above end; the defaults 0 and w leave that side unshaded.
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
        // Handles sit on the centre of the key just outside the range; at the keyboard's ends that
        // key is absent, so they fall back to the start key's left or end key's right edge.
        if (k.key == start - 1)
            belowCentre = k.centreX;
        if (k.key == start)
            startLeft = k.leftX;
        if (k.key == end + 1)
            aboveCentre = k.centreX;
        if (k.key == end)
            endRight = k.rightX;
    }

    centreOn (renderer->findElement ("keysnap_handle_low"), belowCentre.value_or (startLeft), keyboardOriginX);
    centreOn (renderer->findElement ("keysnap_handle_high"), aboveCentre.value_or (endRight), keyboardOriginX);

    if (keysnapFill != nullptr)
    {
        // The shaded parts run from 0 to lowEdge and from highEdge to w, widths floored at zero; w
        // 700 and highEdge 650 give a high rect at 650 with width 50.
        const juce::Rectangle<float> low (0.0f, 0.0f, std::max (lowEdge, 0.0f), h);
        const juce::Rectangle<float> high (highEdge, 0.0f, std::max (w - highEdge, 0.0f), h);
        if (low != keysnapFill->lowRect || high != keysnapFill->highRect)
        {
            keysnapFill->lowRect = low;
            keysnapFill->highRect = high;
            keysnapFill->repaint();
        }
    }
    // The placed range is recorded even when no handle or fill moved.
    placedSnapStart = start;
    placedSnapEnd = end;
}

void PluginEditor::updatePresetDisplay()
{
    auto text = presetDisplayName (processor.getCurrentPresetName());
    // An empty name shows "Init"; a modified preset gets an asterisk, e.g. "Deep*".
    if (text.isEmpty())
        text = "Init";
    if (processor.isPresetModified())
        text << "*";
    setText (renderer->findElement ("preset_browser"), text);
}
