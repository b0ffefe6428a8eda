#pragma once

#include <array>
#include <atomic>
#include <optional>

#include <juce_core/juce_core.h>

class SettingValues;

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

// Every setting the engine keeps as one whole number or flag, by the name the
// code knows it by, in the order of the table below.
enum class Setting
{
    transpose1,
    transpose2,
    speed1Idx,
    speed2Idx,
    repeat1Rate,
    repeat2Rate,
    invert1Dir,
    invert2Dir,
    stepChordAware,
    inputQuantNote,
    inputQuantFeel,
    inputQuantAmount,
    launchQuantNote,
    launchQuantFeel,
    inputQuantPower,
    launchQuantPower,
    loopEnabled,
    loopLengthIdx,
    keyboardInteraction,
    triggerMode,
    liveResample,
    velModSource,
    velControlPower,
    velControlAmount,
    monoMode,
    legato,
    count
};

// Each of those settings, declared once. The state document's writer and
// reader, the undo snapshot of a load, the host parameters and the editor's
// reads and writes are all made from this table; what a setting does is the
// code that reads it. Adding one is its name above and its row.
struct SettingDeclaration
{
    Setting setting;
    const char* attribute;   // its name in the state document
    int minimum, maximum, defaultValue;   // a flag is 0..1
    bool isFlag;   // kept as 0 or 1, read and written as a boolean attribute
    // How an older document is read, where the plain reading (the attribute,
    // clamped, or the default) would misread it; null for the plain one.
    int (*readOlder) (const juce::XmlElement& document);
    bool requantizes;   // a change moves the notes of playing clips to the new grid
    // As a host parameter: its place in the host's list (none: not one), its
    // ID (kept in every saved session), name, the texts of its values (none:
    // a number and the suffix).
    std::optional<HostSetting> host;
    const char* hostId;
    const char* hostName;
    juce::StringArray texts;
    const char* suffix;

    // The value as the engine holds it, and a new one stored.
    int load (const SettingValues& values) const;
    void store (SettingValues& values, int value) const;
    // The value a document holds, read as today's reader reads it.
    int read (const juce::XmlElement& document) const;
};

inline constexpr int numDeclaredSettings = (int) Setting::count;
// In Setting order.
const std::array<SettingDeclaration, numDeclaredSettings>& settingDeclarations();
const SettingDeclaration& declarationOf (Setting setting);

// The values of the declared settings, each an atomic: written by the
// editor, the host and the state document, read by the audio thread.
class SettingValues
{
public:
    SettingValues();

    int get (Setting setting) const noexcept { return values[index (setting)].load(); }
    bool isOn (Setting setting) const noexcept { return get (setting) != 0; }
    // Stores the value as it is: the caller clamps (see storeSetting).
    void set (Setting setting, int value) noexcept { values[index (setting)].store (value); }

    // Where an audio key's step slices start, in ms: the one setting that is
    // not a whole number; only the state document and presets set it.
    double sliceOffsetMs() const noexcept { return sliceOffset.load(); }
    void setSliceOffsetMs (double ms) noexcept { sliceOffset.store (ms); }

private:
    static size_t index (Setting setting) noexcept
    {
        const auto i = (size_t) setting;
        return i < (size_t) numDeclaredSettings ? i : 0;
    }
    std::array<std::atomic<int>, numDeclaredSettings> values;
    std::atomic<double> sliceOffset { 0.0 };
};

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

// The host settings, in HostSetting order, with their declarations.
const std::array<HostSettingInfo, numHostSettings>& hostSettings();
const SettingDeclaration& declarationOf (HostSetting setting);
