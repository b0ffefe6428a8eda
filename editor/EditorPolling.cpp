// The editor's polling tick: it reads the processor and pushes only what
// changed into the keyboards, the overlays and the displays.

#include "editor/PluginEditor.h"

#include "engine/ProcessorInterface.h"

void PluginEditor::tellWhatArmingEmptied()
{
    const auto published = processor.getPublished();
    // emptiedCount goes up with each emptying, so comparing it with the last value told reports
    // each one just once.
    if (published.emptiedCount == toldEmptiedCount)
        return;
    toldEmptiedCount = published.emptiedCount;
    // The count is noted even when no key is named, so that same event is not checked again.
    if (published.emptiedKey < 0)
        return;
    auto key = keyNoteName (published.emptiedKey);
    // Layer 0 gets no suffix; other layers are named 1-based.
    if (published.emptiedLayer > 0)
        key << " (layer " << (published.emptiedLayer + 1) << ")";
    noticeToast.show (key + " emptied for recording " + juce::String (juce::CharPointer_UTF8 ("\xe2\x80\x94"))
                      + " Undo brings it back");
}

void PluginEditor::timerCallback()
{
    // The first tick marks the editor as having been polled at least once.
    firstTickDone = true;
    externalDrop.update (*this);

    // What loads and saves had to tell, one toast after another.
    for (const auto& text : processor.takeNotices())
        noticeToast.show (text);
    tellWhatArmingEmptied();
    noticeToast.tick();

    if (pasteHintTicks > 0 && renderer != nullptr)
        if (auto* hint = renderer->findElement ("paste_modifiers_hint"))
        {
            // The hint stays while the pointer is on it, and goes soon after it leaves.
            const auto mouse = juce::Desktop::getInstance().getMainMouseSource().getScreenPosition().roundToInt();
            // While the pointer is on the hint its count is capped at 8 ticks and not counted
            // down, so it stays. Once the pointer leaves, it disappears after at most that many
            // ticks.
            if (hint->getScreenBounds().contains (mouse))
                pasteHintTicks = std::min (pasteHintTicks, 8);
            else if (--pasteHintTicks == 0)
                hint->setVisible (false);
        }

    updateDisplays();

    // Everything the help text depends on is collected each tick, with the focused layer and row
    // count packed into one int. Tooltips and the move-modifier positions are rebuilt only when
    // any of it changes.
    const std::array<int, 6> helpState { processor.getModifierZone(),
                                         processor.getSetting (Setting::speed1Idx),
                                         processor.getSetting (Setting::speed2Idx),
                                         processor.getSetting (Setting::invert1Dir),
                                         processor.getSetting (Setting::invert2Dir),
                                         processor.getFocusedLayer() * 8 + processor.getVisibleLayers() };
    if (renderer != nullptr && helpState != shownHelpState)
    {
        shownHelpState = helpState;
        refreshHelp();
        positionMoveModifiers();
    }
}

void PluginEditor::refreshKeyDisplay (int key, int layer)
{
    if (! juce::isPositiveAndBelow (key, ProcessorInterface::numKeys))
        return;
    // Layer numbers outside the upper range, or rows without a keyboard, fall back to the main
    // keyboard.
    if (layer < 1 || layer > ProcessorInterface::numUpperLayers || keyboards[(size_t) layer] == nullptr)
        layer = 0;
    auto* kb = keyboards[(size_t) layer].get();
    if (kb == nullptr)
        return;
    const int count = processor.getNoteCountForDisplay (key, layer);
    // The shown count is noted here so that feedKeys does not redraw the key again on the next
    // tick.
    shownNoteCounts[(size_t) layer][(size_t) key] = count;
    if (count < 1)
        kb->clearKeyData (key);
    else
        kb->setKeyData (key, processor.getKeySequence (key, layer));
}

void PluginEditor::feedKeys (int layer, const std::array<int, ProcessorInterface::numKeys>& counts,
                             const std::set<int>& skipped)
{
    auto* kb = keyboards[(size_t) layer].get();
    for (int key = 0; key < ProcessorInterface::numKeys; ++key)
    {
        // Skipped keys are the armed recording destinations, which feedRecordingPreview draws;
        // feeding them here would overwrite the live take.
        if (skipped.count (key) > 0)
            continue;
        const int count = counts[(size_t) key];
        // A key is redrawn only when its note count differs from what it last showed.
        if (count == shownNoteCounts[(size_t) layer][(size_t) key])
            continue;
        shownNoteCounts[(size_t) layer][(size_t) key] = count;
        if (count < 1)
        {
            kb->clearKeyData (key);
            continue;
        }
        auto clip = processor.getKeySequence (key, layer);
        // A key that has a count but no events holds only audio. It is drawn as one note of the
        // key with velocity 100 on the first event, held for the audio's length or for 1000 ms
        // when there are no frames.
        if (clip.events.empty())
        {
            // Audio without notes shows as one note of the key held for the audio's length.
            const auto audio = layer == 0 ? processor.getKeyAudio (key) : nullptr;
            const double ms = audio != nullptr && audio->hasFrames() ? 1000.0 * audio->lengthSeconds (44100.0) : 1000.0;
            clip.events = { { key, 100, 1, true, 0.0 }, { key, 0, 1, false, ms } };
            clip.recompute();
        }
        kb->setKeyData (key, clip);
    }
}

void PluginEditor::feedActivity (ShownLayer& shown, QuorvelKeyboard& kb, const std::vector<int>& extraPlayheadKeys,
                                 double extraPlayhead)
{
    kb.setSoundingIndices (shown.soundingIndices);
    kb.setLitKeys (shown.heldKeys);
    auto& playheads = shown.playheads;
    // A negative extraPlayhead adds nothing. Otherwise it goes first in the playhead list of each
    // given key.
    if (extraPlayhead >= 0.0)
        for (int key : extraPlayheadKeys)
        {
            auto& list = playheads[key];
            list.insert (list.begin(), extraPlayhead);
        }
    kb.setPlayheads (playheads);
}

void PluginEditor::feedKeySnap (int layer, QuorvelKeyboard& kb)
{
    kb.setKeySnapRange (processor.getKeySnap().start, processor.getKeySnap().end);
    const int scale = processor.getKeySnap().scale;
    std::array<bool, model::keysPerOctave> pitchClassOn {};
    // Bit pc of the scale mask turns pitch class pc on, so a mask of 0b101 turns on pitch classes
    // 0 and 2.
    for (int pc = 0; pc < model::keysPerOctave; ++pc)
        pitchClassOn[(size_t) pc] = ((scale >> pc) & 1) != 0;
    const bool enabled = processor.layerSnapsKeys (layer);
    // The keyboard repaints only when the scale or the row's snap flag changed.
    if (pitchClassOn != kb.keySnapScale || enabled != kb.keySnapEnabled)
    {
        kb.keySnapScale = pitchClassOn;
        kb.keySnapEnabled = enabled;
        kb.repaint();
    }
}

void PluginEditor::feedRecordingPreview (const std::vector<int>& dests, int captureLayer)
{
    auto* kb = keyboardOfSlot (captureLayer);
    // With no destinations, or no keyboard for the capture layer, the preview count is reset and
    // every row's live span is cleared.
    if (dests.empty() || kb == nullptr)
    {
        lastPreviewCount = -1;
        for (auto& k : keyboards)
            if (k != nullptr)
                k->setLiveSpan (0.0);
        return;
    }

    const auto pub = processor.getPublished();
    const bool stepping = pub.stepRecording;
    const auto take = processor.getLiveRecordingPreview();
    // The take is pushed when its event count changes. During loop capture or step recording it is
    // pushed on every tick, because those can change the take without changing its count.
    if ((int) take.events.size() != lastPreviewCount || pub.captureLoopMs > 0.0 || stepping)
    {
        lastPreviewCount = (int) take.events.size();
        for (int key : dests)
            kb->setKeyData (key, take);
    }
    kb->setLiveSpan (pub.takeProjectedMs);
}

void PluginEditor::feedCascadeLines (const std::vector<CascadeLink>& links)
{
    if (cascadeOverlay == nullptr || keyboards[0] == nullptr)
        return;

    std::array<QuorvelKeyboard::KeySet, ProcessorInterface::numLayers> hits;
    const int focused = processor.getFocusedLayer();
    auto& anims = cascadeOverlay->anims;
    std::map<int, bool> wasLive;
    // Every animation is first marked not live, with its earlier state kept. Links seen this tick
    // mark theirs live again.
    for (auto& [id, anim] : anims)
    {
        wasLive[id] = anim.live;
        anim.live = false;
    }

    bool changed = false;
    for (const auto& link : links)
    {
        const int t = link.layer;
        // Links need a valid upper layer and keyboards on both it and the row below it, which
        // holds the driving key.
        if (t < 1 || t > ProcessorInterface::numUpperLayers || keyboards[(size_t) t] == nullptr
            || keyboards[(size_t) t - 1] == nullptr)
            continue;
        hits[(size_t) t].insert (link.key);
        // The driven key is marked as hit even when no line is drawn. Lines are drawn only while
        // the focused layer is below the driven one.
        if (focused >= t)
            continue;

        auto& lowerKb = *keyboards[(size_t) t - 1];
        auto& upperKb = *keyboards[(size_t) t];
        const auto* lower = lowerKb.findKey (link.sourceKey);
        const auto* upper = upperKb.findKey (link.key);
        if (lower == nullptr || upper == nullptr)
            continue;

        // From the top of the driving key to the bottom of the driven one, inside their rolls.
        const auto& lb = lower->bounds;
        // The 1.5 px edge and the inset of up to 2 px keep the ends inside the key's roll. For a
        // 20 px wide key, u is 17 and i is 2, so the start lands at x + 10, the key's centre, and
        // y + 3.5.
        const float u = std::max (lb.getWidth() - 3.0f, 0.0f), i = std::min (0.12f * u, 2.0f);
        const auto start =
            juce::Point<float> (lb.getX() + 1.5f + i + std::max (u - 2 * i, 0.0f) / 2, lb.getY() + 1.5f + i)
            + lowerKb.getPosition().toFloat();
        const auto& ub = upper->bounds;
        const float uw = std::max (ub.getWidth() - 3.0f, 0.0f), uh = std::max (ub.getHeight() - 3.0f, 0.0f);
        const float j = std::min (0.12f * uw, 2.0f);
        const auto end = juce::Point<float> (ub.getX() + 1.5f + j + std::max (uw - 2 * j, 0.0f) / 2,
                                             ub.getY() + 1.5f + j + std::max (uh - 2 * j, 0.0f))
                         + upperKb.getPosition().toFloat();

        const CascadeOverlay::Line line { start.x, start.y, end.x, end.y };
        // The id packs source key, driven key and layer into one number unique for each link,
        // given keys below numKeys.
        const int id = link.sourceKey + ProcessorInterface::numKeys * (link.key + ProcessorInterface::numKeys * t);
        const auto it = anims.find (id);
        if (it == anims.end())
        {
            anims[id] = { line, 1.0f, true };
            changed = true;
        }
        else
        {
            if (it->second.line != line)
            {
                it->second.line = line;
                changed = true;
            }
            // A link that comes back after a break starts again at full alpha.
            if (! wasLive[id])
                it->second.fadeAlpha = 1.0f;
            it->second.live = true;
        }
    }
    // An animation whose live flag flipped this tick counts as a change even if its line stayed
    // the same.
    for (const auto& [id, anim] : anims)
        if (wasLive.count (id) > 0 && wasLive[id] != anim.live)
            changed = true;

    if (changed)
    {
        // The overlay's 16 ms timer is started only if idle; the tick time is set first so the
        // first interval is measured from now.
        if (! cascadeOverlay->isTimerRunning())
        {
            cascadeOverlay->lastTickMs = juce::Time::getMillisecondCounterHiRes();
            cascadeOverlay->startTimer (16);
        }
        juce::Rectangle<float> area;
        // The repaint covers the union of every animation's line, including fading ones, clipped
        // to the overlay.
        for (const auto& entry : anims)
            area = area.isEmpty() ? CascadeOverlay::boundsOf (entry.second.line)
                                  : area.getUnion (CascadeOverlay::boundsOf (entry.second.line));
        cascadeOverlay->repaint (area.getSmallestIntegerContainer().getIntersection (cascadeOverlay->getLocalBounds()));
    }

    for (int t = 1; t <= ProcessorInterface::numUpperLayers; ++t)
        if (auto* kb = keyboards[(size_t) t].get())
            kb->setCascadeHits (hits[(size_t) t]);
}

void PluginEditor::updateDisplays()
{
    if (renderer == nullptr || keyboards[0] == nullptr)
        return;
    auto& main = *keyboards[0];
    const auto pub = processor.getPublished();
    auto shown = processor.getDisplaySnapshot();

    // Modifier lamps, for the keys and the buttons alike.
    const bool armed = pub.captureArmed;
    const bool stepping = pub.stepRecording;
    std::array<bool, ProcessorInterface::numModifiers> lit {}, locked {};
    for (size_t i = 0; i < lit.size(); ++i)
    {
        // Lamp states are copied per modifier, then 0, 2 and 5 are forced on by the recording
        // states below.
        lit[i] = pub.modifierHeld[i];
        locked[i] = pub.modifierLatched[i];
    }
    // Arming lights modifier 0. Arming without triggering keys also lights modifier 2, and step
    // recording lights modifier 5.
    lit[0] = lit[0] || armed;
    lit[2] = lit[2] || (armed && ! pub.captureTriggersKeys);
    lit[5] = lit[5] || stepping;
    refreshControlDisplays (lit);

    // Modifier zone.
    const int base = processor.getModifierZone();
    // A zone change updates only the main keyboard here; the upper rows pick up the new base
    // further down.
    if (base != shownModOctaveBase)
    {
        shownModOctaveBase = base;
        main.modifierZoneBase = base;
        main.repaint();
        updateOctaveDisplay();
        positionMoveModifiers();
    }

    // Filled keys fade while a take records what is played through.
    const int fade = (armed ? ! pub.captureTriggersKeys : pub.modifierHeld[2]) ? 1 : 0;
    if (fade != shownFadeFilled)
    {
        shownFadeFilled = fade;
        for (auto& kb : keyboards)
            if (kb != nullptr)
            {
                kb->fadeFilled = fade != 0;
                kb->repaint();
            }
    }

    if (processor.getVisibleLayers() != shownLayers)
        refitWindowForLayers (processor.getVisibleLayers());

    const int focused = processor.getFocusedLayer();
    const int interaction = processor.getSetting (Setting::keyboardInteraction);
    for (int layer = 0; layer < ProcessorInterface::numLayers; ++layer)
        if (auto* kb = keyboards[(size_t) layer].get())
        {
            const bool isFocused = layer == focused;
            // Interaction 0 dims every row that isn't focused, and interaction 2 dims the rows
            // below the focused one. Any other value dims none.
            const bool dim = (interaction == 0 && ! isFocused) || (interaction == 2 && focused > layer);
            if (kb->isFocusedLayer != isFocused || kb->dimmed != dim)
            {
                kb->isFocusedLayer = isFocused;
                kb->dimmed = dim;
                kb->repaint();
            }
        }

    // Layer 0 is fed with nothing skipped, and its armed destinations are then redrawn by
    // feedRecordingPreview.
    feedKeys (0, shown.layers[0].noteCounts, {});

    const auto& destVector = shown.armedDestKeys;
    const std::set<int> dests (destVector.begin(), destVector.end());
    const int captureLayer = pub.captureLayer;
    for (int layer = 0; layer < ProcessorInterface::numLayers; ++layer)
        if (auto* kb = keyboards[(size_t) layer].get())
            kb->setRecordDests (layer == captureLayer ? dests : std::set<int>());

    // While armed, the prospective destination is shown only if the destination is picked by the
    // first key played. It appears only on the focused row.
    const int prospective = ! armed || pub.pickDestinationOnFirstKey ? pub.lastPlayedKey : -1;
    for (int layer = 0; layer < ProcessorInterface::numLayers; ++layer)
        if (auto* kb = keyboards[(size_t) layer].get())
            kb->setProspectiveDest (layer == focused ? prospective : -1);

    // Modifier-key lamps.
    for (auto& kb : keyboards)
        if (kb != nullptr && (kb->modifierLit != lit || kb->modifierLocked != locked))
        {
            kb->modifierLit = lit;
            kb->modifierLocked = locked;
            kb->repaint();
        }

    for (int layer = 0; layer < ProcessorInterface::numLayers; ++layer)
        if (auto* kb = keyboards[(size_t) layer].get())
        {
            // The step cursor goes on the first destination key of the capture row, and only while
            // step recording; every other row gets it removed.
            if (stepping && ! dests.empty() && layer == captureLayer)
                kb->setStepCursor (*dests.begin(), pub.stepCursorMs);
            else
                kb->setStepCursor (-1, 0.0);
        }

    feedRecordingPreview (destVector, captureLayer);
    // Keys that are no longer armed are redrawn from the processor, replacing the preview drawn on
    // them.
    for (int key : lastArmedKeys)
        if (dests.count (key) == 0)
            refreshKeyDisplay (key, captureLayer);
    lastArmedKeys = dests;

    feedActivity (shown.layers[0], main, destVector, pub.loopPositionMs);
    feedKeySnap (0, main);
    // The snap handles are placed again only when the snap range moved from where they were last
    // placed.
    if (processor.getKeySnap().start != placedSnapStart || processor.getKeySnap().end != placedSnapEnd)
        positionKeysnapHandles();
    refreshOptionDisplays();

    for (int layer = 1; layer <= ProcessorInterface::numUpperLayers; ++layer)
        if (auto* kb = keyboards[(size_t) layer].get())
        {
            if (kb->modifierZoneBase != base)
            {
                kb->modifierZoneBase = base;
                kb->repaint();
            }
            feedKeySnap (layer, *kb);
            // On the capture row the armed destinations are skipped, because they show the
            // recording preview.
            feedKeys (layer, shown.layers[(size_t) layer].noteCounts, layer == captureLayer ? dests : std::set<int>());
            feedActivity (shown.layers[(size_t) layer], *kb, {}, -1.0);
        }

    feedCascadeLines (shown.cascadeLinks);

    const bool modified = processor.isPresetModified();
    const auto& name = shown.presetName;
    // The preset display is redrawn only when its name or modified flag changed.
    if (modified != shownPresetModified || name != shownPresetName)
    {
        shownPresetModified = modified;
        shownPresetName = name;
        updatePresetDisplay();
    }
}
