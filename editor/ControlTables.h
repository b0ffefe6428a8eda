#pragma once

#include <array>

#include "engine/ModelFacts.h"
#include "engine/Settings.h"

// What the editor's controls are called and what their menus and displays say.

// One on-screen modifier button: the modifier it plays and, for the speed and
// layer buttons, the element that opens its options menu.
struct ModButtonDef
{
    const char* element;
    int modIndex;
    const char* optionsElement;   // nullptr: no options menu
    int kind;   // 3 speed options, 4 invert options, 2 transpose (no menu)
    int dir;   // 0 the button's "1" setting, 1 its "2" setting
};

inline constexpr std::array<ModButtonDef, model::numModifiers> kModButtons { {
    { "record", 0, nullptr, 0, 0 },
    { "resample", 2, nullptr, 0, 0 },
    { "undo", 1, nullptr, 0, 0 },
    { "redo", 3, nullptr, 0, 0 },
    { "step_forward", 5, nullptr, 0, 0 },
    { "step_backward", 4, nullptr, 0, 0 },
    { "transpose_down", 9, nullptr, 2, 0 },
    { "transpose_up", 8, nullptr, 2, 1 },
    { "invert_down", 7, "invert_down_options", 4, 0 },
    { "invert_up", 6, "invert_up_options", 4, 1 },
    { "slow_down", 11, "slow_down_options", 3, 0 },
    { "speed_up", 10, "speed_up_options", 3, 1 },
} };

inline constexpr std::array<const char*, 7> kSpeedLabel { "1/4 speed", "1/3 speed", "1/2 speed", "1.5x speed",
                                                          "2x speed",  "3x speed",  "4x speed" };
// The way a layer button goes; item 1 is the stored value 0.
inline constexpr std::array<const char*, 2> kInvertLabel { "Layer down", "Layer up" };
