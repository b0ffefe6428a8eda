/*
 * Tooltip texts held as constant tables for the editor. kControlHelp pairs an element name with
 * its text; kModifierHelp is indexed by modifier number and holds the command texts. The modifier
 * texts carry placeholders such as %KEY%, %DIR% and %SPEED%, which have to be replaced before
 * display. Both tables are constexpr arrays, so lookups are plain scans or index reads and cost no
 * allocation.
 */
#pragma once

#include <array>

#include "engine/ModelFacts.h"

// What the tooltips say. A modifier's text names the input key it maps to
// where "%KEY%" stands.

struct ControlHelp
{
    // The name of the element the text belongs to, the same names the editor looks up with
    // findElement, such as "gate", "latch" or "resampling".
    const char* element;
    // The text that is shown. It does not contain the %KEY% placeholder that the modifier texts
    // use.
    const char* text;
};

// The size in the type must match the entries: there are 33 here. If the count were larger, the
// extra entries would be null pointers that a lookup could return.
inline constexpr std::array<ControlHelp, 33> kControlHelp { {
    { "dec_preset", "Previous preset: loads the preset before this one" },
    { "inc_preset", "Next preset: loads the preset after this one" },
    { "preset_browser", "Presets: choose a factory or user preset to load" },
    { "save_preset", "Save: keeps the keys and settings as a preset" },
    { "modifier_octave", "Modifier octave: where the twelve modifier keys sit on the input keyboard; drag up or "
                         "down, or click to type a note" },
    { "note_quantize_power", "Input quantize on/off: moves recorded notes toward the grid" },
    { "input_quantization_time_value", "Input quantize grid: the note value notes move toward" },
    { "input_quantization_time_unit", "Input quantize feel: straight, dotted or triplet grid" },
    { "note_quantize_amt", "Input quantize amount: how far notes move toward the grid; drag up or down, "
                           "double-click to reset" },
    { "clip_launch_power", "Launch quantize on/off: clips start on the next grid line" },
    { "clip_quantization_time_value", "Launch quantize grid: the note value clips wait for" },
    { "clip_quantization_time_unit", "Launch quantize feel: straight, dotted or triplet grid" },
    { "loop_length_power", "Loop on/off: clips repeat while their key plays" },
    { "loop_length", "Loop length: how long a loop lasts, or free to repeat the whole clip" },
    { "dynamics_power", "Dynamics on/off: how hard you play shapes the velocity of the clip's notes" },
    { "dynamics_control", "Dynamics source: velocity, mod wheel or aftertouch" },
    { "dynamics_control_amt", "Dynamics amount: how much the source sets the velocity; drag up or down, "
                              "double-click to reset" },
    { "gate", "Gate: a clip plays while its key is held" },
    { "one_shot", "One shot: a clip plays to its end once its key is played" },
    { "latch", "Latch: a key starts its clip, the next press stops it" },
    { "mono", "Mono: one clip at a time; a new key stops the one playing" },
    { "poly", "Poly: clips of several keys play together" },
    { "legato", "Legato: a new key takes over the playing clip's position" },
    { "layer", "Play layer: the input keyboard plays the focused row only" },
    { "mix", "Play mix: the input keyboard plays every row at once" },
    { "cascade", "Play cascade: notes of each row play the keys of the row above" },
    { "remove_keyboard", "Remove row: shows one keyboard row less" },
    { "add_keyboard", "Add row: shows one more keyboard row (up to four)" },
    { "resampling", "Resample live: when on, a take also records the clips already playing as recording starts" },
    { "keysnap_handle_low", "Key snap low edge: input keys below it set the scale that notes snap to; drag to move" },
    { "keysnap_handle_high", "Key snap high edge: input keys above it set the scale that notes snap to; drag to move" },
    { "move_modifiers", "Modifiers: the twelve modifier keys of the focused row; drag sideways to move them" },
    { "save_preset_as_text_input", "Preset name: type a name, Return saves, Escape cancels" },
} };

// The modifier commands, by modifier index.
inline constexpr std::array<const char*, model::numModifiers> kModifierHelp {
    "Record (%KEY%): hold to record into the last played key; release to keep the take",
    "Undo (%KEY%): takes back the last recording or edit; while recording, the last note",
    "Thru (%KEY%): hold to play plain notes instead of the keys' clips",
    "Redo (%KEY%): brings back what undo took back",
    "Step backward (%KEY%): hold and play a key to hear its previous step",
    "Step forward (%KEY%): hold and play a key to hear its next step",
    "Higher keyboard (%KEY%): moves playing and recording one row %DIR%",
    "Lower keyboard (%KEY%): moves playing and recording one row %DIR%",
    "Transpose up (%KEY%): hold to play the main keyboard one octave higher",
    "Transpose down (%KEY%): hold to play the main keyboard one octave lower",
    "Speed up (%KEY%): hold to play clips at %SPEED%",
    "Slow down (%KEY%): hold to play clips at %SPEED%",
};
