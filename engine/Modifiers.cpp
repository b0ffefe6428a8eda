/*
 * Turns modifier key presses and releases into engine actions. The two layer keys switch focus at
 * once and never enter ModifierState. Other keys are pressed there first, then dispatched: record,
 * undo, thru, redo and the step keys. A release acts only for a key that was held, committing a
 * recording or ending a step. switchLayer moves the focus. While armed it commits the take and
 * re-arms on the new layer; otherwise it moves held input keys to the new layer's clips, keeping
 * their position in the phrase.
 */
#include "engine/Engine.h"

#include <algorithm>

void Engine::clearModifierState() { modifiers.clear(); }

void Engine::handleModifierDown (int index, int sampleOffset, double, juce::MidiBuffer& out)
{
    if (index < 0 || index >= numModifiers)
        return;

    // The setting picks the direction: a value above 0 moves up one layer, and anything else moves
    // down.
    if (index == modHigherKeyboard || index == modLowerKeyboard)
    {
        // Each layer button goes the way its options menu says: 1 up, 0 down.
        switchLayer (getSetting (directionOptionOf (index)) > 0 ? 1 : -1, sampleOffset, out);
        return;
    }

    // A second press of a key already held is ignored.
    if (modifiers.held (index))
        return;

    // Read before the press, so stepDispatch can tell whether a step key was already down.
    const bool stepWasDown = modifiers.anyStepDown();

    // From modTransposeUp on, keys come in pairs: an even index n pairs with n + 1, and an odd one
    // with n - 1. Pressing one releases its partner.
    if (index >= modTransposeUp)
    {
        const int opposite = (index % 2 == 0) ? index + 1 : index - 1;
        if (modifiers.held (opposite))
            handleModifierUp (opposite, sampleOffset, out);
    }

    modifiers.press (index);

    switch (index)
    {
        case modRecord:
            // Record does nothing while capture is already armed.
            if (! captureArmed)
                beginCapture (sampleOffset, out, ! modifiers.held (modThru));
            break;

        case modUndo:
            // The action depends on the state. Unarmed, undo acts as usual. While step recording,
            // it takes back a step note. Armed with a take that has notes, it calls wetUndoNote.
            if (! captureArmed)
                performUndo (sampleOffset, out);
            else if (stepRecording)
                stepRecUndoNote (sampleOffset, out);
            else if (captureEvents.empty() && foldedTake.empty())
            {
                // Nothing recorded yet: undo takes the arming back, and each
                // destination its content, while the arming's steps are the
                // newest (an edit or load meanwhile has its own).
                const int steps = armingUndoSteps;
                // The step count is copied before cancelArming runs, and the loop then undoes that
                // many steps.
                cancelArming();
                for (int i = 0; i < steps; ++i)
                    performUndo (sampleOffset, out);
            }
            else
                wetUndoNote (sampleOffset, out);
            break;

        case modThru:
            // Once thru is pressed while armed, keys stop triggering for the rest of the take;
            // nothing here turns it back on.
            if (captureArmed)
                captureTriggersKeys = false;
            break;

        case modRedo:
            // Redo is refused while step recording is active.
            if (! stepRecordingActive())
                performRedo (sampleOffset, out);
            break;

        case modStepBackward:
            modifiers.stepPressed (false);
            // A latched opposite step key is let go, so the two never stay down together through a
            // latch.
            if (modifiers.latched (modStepForward))
                handleModifierUp (modStepForward, sampleOffset, out);
            stepDispatch (-1, stepWasDown, sampleOffset, out);
            break;

        case modStepForward:
            modifiers.stepPressed (true);
            if (modifiers.latched (modStepBackward))
                handleModifierUp (modStepBackward, sampleOffset, out);
            stepDispatch (1, stepWasDown, sampleOffset, out);
            break;

        default: break;
    }
}

void Engine::handleModifierUp (int index, int sampleOffset, juce::MidiBuffer& out)
{
    // A release of a key that was not held does nothing, which covers the layer keys.
    if (! modifiers.release (index))
        return;

    // A recording is committed on release; switchLayer restores record as held for this reason.
    if (index == modRecord && captureArmed)
        commitRecording (sampleOffset, out);
    else if (index == modStepForward || index == modStepBackward)
        stepReleased (index, sampleOffset, out);
}

void Engine::switchLayer (int direction, int sampleOffset, juce::MidiBuffer& out)
{
    // The target is clamped to the visible layers, and at least one layer always counts. With 2
    // visible, from 1 and direction +1, the target clamps to 1 and nothing happens.
    const int visible = std::max (layout.visibleLayers(), 1);
    const int from = layout.focusedLayer();
    const int target = std::clamp (from + direction, 0, std::min (visible, numLayers) - 1);
    if (target == from)
        return;

    if (captureArmed)
    {
        // The take so far goes to its key; recording goes on into the first key
        // played on the new layer. Record and thru stay as the player holds them,
        // so releasing record still commits.
        const bool triggers = captureTriggersKeys;
        // Held and latched states are copied before commitRecording and put back after armCapture.
        const std::array<bool, 2> held { modifiers.held (modRecord), modifiers.held (modThru) };
        const std::array<bool, 2> latched { modifiers.latched (modRecord), modifiers.latched (modThru) };

        commitRecording (sampleOffset, out);
        playLayer = target;
        layout.setFocusedLayer (target);
        armCapture (sampleOffset, out, triggers, true);

        const int indices[2] = { modRecord, modThru };
        for (size_t i = 0; i < 2; ++i)
            modifiers.restore (indices[i], held[i], latched[i]);
        return;
    }

    // The old layer is clamped into range before voiceFor indexes it.
    const int old = std::clamp (playLayer, 0, numLayers - 1);
    playLayer = target;
    layout.setFocusedLayer (target);

    // Outside interaction mode 0 only the focus moves, and running voices are left as they are.
    if (settings.get (Setting::keyboardInteraction) != 0)
        return;

    // Only the focused layer plays: held notes move to the new layer.
    if (layerOutputMuted[(size_t) target])
        setLayerMuted (target, false, out);

    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    for (int k = 0; k < numKeys; ++k)
    {
        // Only keys physically down and outside the modifier zone move.
        if (! inputKeyDown[(size_t) k] || inModifierZone (k))
            continue;

        auto& oldVoice = voiceFor (old, k);
        // Defaults are used when the old voice is silent. A position of -1 means no seek.
        int velocity = 100, channel = 1;
        double position = -1.0, cycleStart = -1.0;

        if (oldVoice.isActiveOrSounding())
        {
            velocity = oldVoice.velocity > 0 ? oldVoice.velocity : 100;
            channel = std::clamp (oldVoice.channel, 1, 16);
            // A position is kept only for an active voice with at least two events. A phrase also
            // keeps the sample where its cycle started.
            if (oldVoice.active && oldVoice.events.size() >= 2)
                position = voiceElapsedMs (oldVoice, rate, old, sampleOffset);
            if (oldVoice.isPhrase)
                cycleStart = oldVoice.cycleStartSample;
            stopKeyOnLayer (old, k, sampleOffset, out);
        }

        // The old voice is stopped even when the new layer has no clip for the key.
        if (sequenceFor (target, k).events.empty())
            continue;

        if (voiceFor (target, k).isActiveOrSounding())
            stopKeyOnLayer (target, k, sampleOffset, out);

        suppressLegatoNotes = true;
        if (target == 0)
        {
            // The old voice's elapsed time is handed over as the legato seek.
            legatoSeekMs = position;
            startVoice (k, velocity, channel, sampleOffset, rate, out);
        }
        else
        {
            upperLayers[(size_t) target - 1].legatoSeekMs = position;
            startVoiceUpper (target, k, velocity, channel, sampleOffset, out, true);
        }

        auto& fresh = voiceFor (target, k);
        // The new phrase keeps the old phrase's cycle start.
        if (fresh.active && fresh.isPhrase && cycleStart >= 0.0)
            fresh.cycleStartSample = cycleStart;
    }
}
