#pragma once

// The model's facts, named wherever they are used: the engine, the editor and
// the keyboard view.
namespace model
{
inline constexpr int numKeys = 128;
inline constexpr int numLayers = 4;
inline constexpr int numUpperLayers = numLayers - 1;
inline constexpr int numChannels = 16;
inline constexpr int numModifiers = 12;
inline constexpr int highestModifierBase = numKeys - numModifiers;   // 116: the zone's last place
inline constexpr int keySnapLowest = 24, keySnapHighest = 107;   // the keys key snap can play
inline constexpr int keysPerOctave = 12;
}
