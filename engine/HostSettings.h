#pragma once

#include <array>

#include <juce_core/juce_core.h>

// What the settings' values are called, in the editor's menus and displays
// and in the host's parameter lanes alike.
inline constexpr std::array<const char*, 3> kTriggerModeLabel { "Gate", "One Shot", "Latch" };
inline constexpr std::array<const char*, 2> kPolyphonyLabel { "Poly", "Mono" };
inline constexpr std::array<const char*, 3> kInteractionLabel { "Layer", "Mix", "Cascade" };
inline constexpr std::array<const char*, 6> kQuantNoteLabel { "1/1", "1/2", "1/4", "1/8", "1/16", "1/32" };
inline constexpr std::array<const char*, 3> kQuantFeelLabel { "Straight", "Dotted", "Triplet" };
// Velocity sources 1..4.
inline constexpr std::array<const char*, 4> kVelocitySourceLabel { "Velocity", "Mod Wheel", "Mono Aftertouch",
                                                                   "Poly Aftertouch" };

// The performance settings a host sees as parameters, in the order the host
// lists them. The order and the IDs below are part of every saved session.
enum class HostSetting
{
    triggerMode,
    polyphony,
    legato,
    inputQuantPower,
    inputQuantNote,
    inputQuantFeel,
    inputQuantAmount,
    launchQuantPower,
    launchQuantNote,
    launchQuantFeel,
    loopEnabled,
    loopLength,
    velControlPower,
    velModSource,
    velControlAmount,
    keyboardInteraction,
    liveResample
};
inline constexpr int numHostSettings = 17;

// One host setting as the host sees it: whole values minimum..maximum; texts
// name each value (none: a number followed by the suffix).
struct HostSettingInfo
{
    HostSetting setting;
    const char* id;   // the parameter ID, which the host keeps in its sessions
    const char* name;
    int minimum, maximum, defaultValue;
    juce::StringArray texts;
    const char* suffix;
};

// The table of all host settings, in HostSetting order.
const std::array<HostSettingInfo, numHostSettings>& hostSettings();
