#pragma once

#include <array>

#include "engine/ModelFacts.h"

// The modifier keys as the player holds and latches them, and the step keys'
// direction. The audio thread's alone; the editor sees them through what the
// block publishes.
class ModifierState
{
public:
    bool held (int index) const noexcept { return valid (index) && keys[(size_t) index].held; }
    bool latched (int index) const noexcept { return valid (index) && keys[(size_t) index].latched; }
    // Lit on the editor's keyboard: held, or a layer key while it is down
    // (layer keys act at once and are never held).
    bool shownHeld (int index) const noexcept { return valid (index) && keys[(size_t) index].shown; }

    // Held (and lit); false when it was held already.
    bool press (int index) noexcept
    {
        if (! valid (index) || keys[(size_t) index].held)
            return false;
        keys[(size_t) index].held = keys[(size_t) index].shown = true;
        return true;
    }
    // Neither held, latched nor lit; false when it was not held.
    bool release (int index) noexcept
    {
        if (! valid (index) || ! keys[(size_t) index].held)
            return false;
        forget (index);
        return true;
    }
    void setLatched (int index, bool on) noexcept
    {
        if (valid (index))
            keys[(size_t) index].latched = on;
    }
    void show (int index, bool lit) noexcept
    {
        if (valid (index))
            keys[(size_t) index].shown = lit;
    }
    // Puts a key back as it was held and latched (lit while held), with no
    // press or release of its own.
    void restore (int index, bool isHeld, bool isLatched) noexcept
    {
        if (valid (index))
            keys[(size_t) index] = { isHeld, isLatched, isHeld };
    }
    void forget (int index) noexcept { restore (index, false, false); }

    // The step keys: which are down, and the way to step with both down (the
    // one pressed last).
    void stepPressed (bool forward) noexcept
    {
        (forward ? stepForward : stepBackward) = true;
        lastStepForward = forward;
    }
    void stepReleased (bool forward) noexcept { (forward ? stepForward : stepBackward) = false; }
    bool anyStepDown() const noexcept { return stepForward || stepBackward; }
    int stepDirection() const noexcept
    {
        return (stepForward && stepBackward) ? (lastStepForward ? 1 : -1) : (stepForward ? 1 : -1);
    }

    // Nothing held, latched or lit, and no step key down.
    void clear() noexcept
    {
        keys = {};
        stepForward = stepBackward = false;
    }

private:
    struct Key
    {
        bool held = false, latched = false, shown = false;
    };
    static bool valid (int index) noexcept { return index >= 0 && index < model::numModifiers; }

    std::array<Key, model::numModifiers> keys {};
    bool stepForward = false, stepBackward = false, lastStepForward = true;
};
