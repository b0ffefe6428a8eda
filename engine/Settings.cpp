/*
 * Declares every whole-number setting once and serves the table to the engine and the host.
 * makeDeclarations builds the rows from small helpers. settingDeclarations sorts them by Setting,
 * so row i is setting i, and hostTable indexes the hosted rows by HostSetting. The engine's
 * getters and setters go through a row: storeSetting clamps to the row's range, keeps the cascade
 * flag in step, asks for a requantize where the row says so, and stores only a changed value.
 */
#include "engine/Settings.h"

#include <algorithm>

#include "engine/Engine.h"
#include "engine/Timeline.h"
#include "persistence/SafeXml.h"

namespace
{
// Copies a label array into the StringArray a row keeps as the texts of its values, index 0 first.
template <size_t N>
juce::StringArray textsOf (const std::array<const char*, N>& labels)
{
    juce::StringArray t;
    for (const auto* label : labels)
        t.add (label);
    return t;
}

juce::StringArray loopLengthTexts()
{
    // Text 0 names the value -1, the range's minimum, so text i names loop index i - 1.
    juce::StringArray lengths { "Free" };   // no length, -1
    for (const auto& l : kLoopLengths)
        lengths.add (l.label);
    return lengths;
}

// Documents from before the modifier options took effect stored menu choices
// that did nothing: they keep playing with the fixed amounts (half and double
// speed, the layer buttons each their own way).
bool modifierOptionsTakeEffect (const juce::XmlElement& e) { return readInt (e, "modifierOptions", 0, 0, 1) > 0; }

// Older documents switched quantizing off with the grid -1, and velocity
// control off with the source 0.
int storedInputGrid (const juce::XmlElement& e) { return readInt (e, "inputQuantNote", 4, -1, 5); }
// As storedInputGrid: the range takes -1, the old off value, so the readers below can see it.
int storedLaunchGrid (const juce::XmlElement& e) { return readInt (e, "launchQuantNote", 4, -1, 5); }
// The range takes 0, the old off source.
int storedVelocitySource (const juce::XmlElement& e) { return readInt (e, "velModSource", 1, 0, 4); }

using N = Setting;
using S = HostSetting;

// Fills the row's fields in declaration order. A null readOlder means the plain reading, and an
// empty host means the setting is no host parameter.
SettingDeclaration number (Setting setting, const char* attribute, int lo, int hi, int initial,
                           int (*readOlder) (const juce::XmlElement&) = nullptr)
{
    return { setting, attribute, lo, hi, initial, false, readOlder, false, std::nullopt, nullptr, nullptr, {}, "" };
}

// A flag is a 0..1 row with isFlag set, so it is read as a boolean attribute and stored as 0 or 1.
SettingDeclaration flag (Setting setting, const char* attribute, bool initial,
                         int (*readOlder) (const juce::XmlElement&) = nullptr)
{
    return {
        setting, attribute, 0, 1, initial ? 1 : 0, true, readOlder, false, std::nullopt, nullptr, nullptr, {}, ""
    };
}

// A declaration that is also a host parameter.
SettingDeclaration hosted (SettingDeclaration d, S host, const char* id, const char* name, juce::StringArray texts,
                           const char* suffix = "", bool requantizes = false)
{
    // Works on the copy it was given and returns it, so hosted wraps number or flag inline.
    d.host = host;
    d.hostId = id;
    d.hostName = name;
    d.texts = std::move (texts);
    d.suffix = suffix;
    d.requantizes = requantizes;
    return d;
}

// Rows may come in any order because they are sorted afterwards, but every Setting needs exactly
// one row: lookups index the sorted table by the setting's number.
std::array<SettingDeclaration, numDeclaredSettings> makeDeclarations()
{
    const juce::StringArray offOn { "Off", "On" };
    const auto notes = textsOf (kQuantNoteLabel);
    const auto feels = textsOf (kQuantFeelLabel);
    // The loop length index runs from -1, free, to the table's last entry.
    const int longestLoop = (int) kLoopLengths.size() - 1;
    return { {
        number (N::transpose1, "transpose1", -24, 24, 0),
        number (N::transpose2, "transpose2", -24, 24, 0),
        number (N::speed1Idx, "speed1Idx", 0, 6, 2,
                [] (const juce::XmlElement& e) {
        // Without modifierOptions the stored choice is ignored and the fixed 2 is kept.
        return modifierOptionsTakeEffect (e) ? readInt (e, "speed1Idx", 2, 0, 6) : 2;
        }),
        number (N::speed2Idx, "speed2Idx", 0, 6, 4,
                [] (const juce::XmlElement& e) {
        // Likewise the fixed 4 for the second speed.
        return modifierOptionsTakeEffect (e) ? readInt (e, "speed2Idx", 4, 0, 6) : 4;
        }),
             number (N::repeat1Rate, "repeat1Rate", 0, 5, 2), number (N::repeat2Rate, "repeat2Rate", 0, 5, 2),
             number (N::invert1Dir, "invert1Dir", 0, 1, 0,
                     [] (const juce::XmlElement& e)
                     { return modifierOptionsTakeEffect (e) && readInt (e, "invert1Dir", 0, 0, 1) > 0 ? 1 : 0; }),
             number (N::invert2Dir, "invert2Dir", 0, 1, 1,
                     [] (const juce::XmlElement& e)
                     { return ! modifierOptionsTakeEffect (e) || readInt (e, "invert2Dir", 1, 0, 1) > 0 ? 1 : 0; }),
             flag (N::stepChordAware, "stepChordAware", true),
             hosted (number (N::inputQuantNote, "inputQuantNote", 0, 5, 4,
                             [] (const juce::XmlElement& e)
                             {
        const int grid = storedInputGrid (e);
        // An old grid of -1 becomes the default note 4; the off state moves to inputQuantPower,
        // whose reader takes a grid of -1 as off.
        return grid == -1 ? 4 : grid;
                     }),
                     S::inputQuantNote, "inputQuantNote", "Input Quantize Note", notes, "", true),
        hosted (number (N::inputQuantFeel, "inputQuantFeel", 0, 2, 0), S::inputQuantFeel, "inputQuantFeel",
                "Input Quantize Feel", feels, "", true),
        hosted (number (N::inputQuantAmount, "inputQuantAmount", -100, 100, 100), S::inputQuantAmount,
                "inputQuantAmount", "Input Quantize Amount", {}, "%", true),
        hosted (number (N::launchQuantNote, "launchQuantNote", 0, 5, 4,
                        [] (const juce::XmlElement& e)
                        {
        const int grid = storedLaunchGrid (e);
        // As the input grid: -1 reads as note 4, and launchQuantPower carries the off.
        return grid == -1 ? 4 : grid;
                }),
                S::launchQuantNote, "launchQuantNote", "Launch Quantize Note", notes),
        hosted (number (N::launchQuantFeel, "launchQuantFeel", 0, 2, 0), S::launchQuantFeel, "launchQuantFeel",
                "Launch Quantize Feel", feels),
        hosted (flag (N::inputQuantPower, "inputQuantPower", false,
                      [] (const juce::XmlElement& e)
                      { return e.getBoolAttribute ("inputQuantPower", storedInputGrid (e) != -1) ? 1 : 0; }),
                S::inputQuantPower, "inputQuantPower", "Input Quantize", offOn, "", true),
        hosted (flag (N::launchQuantPower, "launchQuantPower", false,
                      [] (const juce::XmlElement& e)
                      { return e.getBoolAttribute ("launchQuantPower", storedLaunchGrid (e) != -1) ? 1 : 0; }),
                S::launchQuantPower, "launchQuantPower", "Launch Quantize", offOn),
        hosted (flag (N::loopEnabled, "loopEnabled", false), S::loopEnabled, "loopEnabled", "Loop", offOn),
        hosted (number (N::loopLengthIdx, "loopLengthIdx", -1, longestLoop, -1), S::loopLength, "loopLengthIdx",
                "Loop Length", loopLengthTexts()),
        hosted (number (N::keyboardInteraction, "keyboardInteraction", 0, 2, 2,
                        [] (const juce::XmlElement& e)
                        {
        // A newer document stores the interaction itself. Otherwise cascadeEnabled picks 2
        // (Cascade) when true or missing, and 1 (Mix) when false.
        if (e.hasAttribute ("keyboardInteraction"))
            return readInt (e, "keyboardInteraction", 0, 0, 2);
        return e.getBoolAttribute ("cascadeEnabled", true) ? 2 : 1;   // older documents knew only the cascade
                }),
                S::keyboardInteraction, "keyboardInteraction", "Keyboard Interaction", textsOf (kInteractionLabel)),
        hosted (number (N::triggerMode, "triggerMode", 0, 2, 1), S::triggerMode, "triggerMode", "Trigger Mode",
                textsOf (kTriggerModeLabel)),
        hosted (flag (N::liveResample, "liveResample", false), S::liveResample, "liveResample", "Live Resample", offOn),
        hosted (number (N::velModSource, "velModSource", 1, 4, 1,
                        [] (const juce::XmlElement& e)
                        {
        const int source = storedVelocitySource (e);
        // An old source of 0 becomes 1, and velControlPower reads the 0 as off.
        return source == 0 ? 1 : source;
                }),
                S::velModSource, "velModSource", "Velocity Source", textsOf (kVelocitySourceLabel)),
        hosted (flag (N::velControlPower, "velControlPower", true,
                      [] (const juce::XmlElement& e)
                      { return e.getBoolAttribute ("velControlPower", storedVelocitySource (e) != 0) ? 1 : 0; }),
                S::velControlPower, "velControlPower", "Velocity Control", offOn),
        hosted (number (N::velControlAmount, "velControlAmount", 0, 100, 50), S::velControlAmount, "velControlAmount",
                "Velocity Amount", {}, "%"),
        hosted (flag (N::monoMode, "monoMode", false), S::polyphony, "clipPolyphony", "Clip Polyphony",
                textsOf (kPolyphonyLabel)),
        hosted (flag (N::legato, "legato", false), S::legato, "legato", "Legato", offOn),
        } };
}
}

const std::array<SettingDeclaration, numDeclaredSettings>& settingDeclarations()
{
    // Built and sorted once, on the first call; afterwards every call returns the same table.
    static const auto table = []
    {
        auto rows = makeDeclarations();
        std::sort (rows.begin(), rows.end(), [] (const auto& a, const auto& b) { return a.setting < b.setting; });
        return rows;
    }();
    return table;
}

const SettingDeclaration& declarationOf (Setting setting)
{
    const auto& table = settingDeclarations();
    // An out-of-range setting, such as Setting::count, falls to the nearest row instead of reading
    // past the table.
    return table[(size_t) juce::jlimit (0, numDeclaredSettings - 1, (int) setting)];
}

int SettingDeclaration::load (const SettingValues& values) const { return values.get (setting); }

void SettingDeclaration::store (SettingValues& values, int value) const
{
    // A flag keeps any nonzero value as 1, so storing 5 stores 1; other values are stored as
    // given.
    values.set (setting, isFlag ? (value != 0 ? 1 : 0) : value);
}

SettingValues::SettingValues()
{
    // Each declared setting starts at its row's default; the slice offset keeps its own 0.
    for (const auto& d : settingDeclarations())
        set (d.setting, d.defaultValue);
}

int SettingDeclaration::read (const juce::XmlElement& document) const
{
    // An older-document reader replaces the plain reading entirely, so it must read the current
    // attribute itself, as every lambda in the table does.
    if (readOlder != nullptr)
        return readOlder (document);
    if (isFlag)
        return document.getBoolAttribute (attribute, defaultValue != 0) ? 1 : 0;
    // A number is the attribute clamped to minimum..maximum, or the default when it is missing.
    return readInt (document, attribute, defaultValue, minimum, maximum);
}

namespace
{
struct HostTable
{
    // Slots start null. Every HostSetting needs a hosted row, because declarationOf dereferences
    // its slot unchecked.
    std::array<const SettingDeclaration*, numHostSettings> declarations {};
    std::array<HostSettingInfo, numHostSettings> infos;
};

HostTable makeHostTable()
{
    HostTable t;
    for (const auto& d : settingDeclarations())
        if (d.host.has_value())
        {
            const auto i = (size_t) *d.host;
            t.declarations[i] = &d;
            // The info copies the row's texts and strings here, once, so the host reads them later
            // without allocating.
            t.infos[i] = { *d.host, d.hostId, d.hostName, d.minimum, d.maximum, d.defaultValue, d.texts, d.suffix };
        }
    return t;
}

// Made once, at the processor's construction; hosts automate from the audio
// thread, which reads the table and allocates nothing.
const HostTable& hostTable()
{
    static const auto table = makeHostTable();
    return table;
}
}

const std::array<HostSettingInfo, numHostSettings>& hostSettings() { return hostTable().infos; }

// The setting must be a real HostSetting enumerator; it is not range checked.
const SettingDeclaration& declarationOf (HostSetting setting) { return *hostTable().declarations[(size_t) setting]; }

int Engine::getHostSetting (HostSetting setting) const
{
    const auto& d = declarationOf (setting);
    const int value = d.load (settings);
    // A loop length beyond the table plays free, and reads so.
    if (setting == HostSetting::loopLength && value > d.maximum)
        return d.defaultValue;
    return juce::jlimit (d.minimum, d.maximum, value);
}

// Host automation, on whatever thread the host uses (often the audio thread):
// atomic writes only, no allocation, no lock.
void Engine::setHostSetting (HostSetting setting, int value) { storeSetting (declarationOf (setting), value); }

// Returns the stored value as it is, without clamping.
int Engine::getSetting (Setting setting) const { return settings.get (setting); }

void Engine::setSetting (Setting setting, int value)
{
    // Only an edit that changes the value marks the preset modified. Host automation goes through
    // storeSetting directly and leaves the mark alone.
    if (storeSetting (declarationOf (setting), value))
        presetModified.store (true);
}

bool Engine::storeSetting (const SettingDeclaration& d, int value)
{
    // Out-of-range values are clamped first: a transpose of 30 becomes 24.
    value = juce::jlimit (d.minimum, d.maximum, value);
    // The interaction decides the cascade as well, as the state document does.
    if (d.setting == Setting::keyboardInteraction)
        cascadeEnabled.store (value == 2);
    // An unchanged value makes no requantize request and reports no change.
    if (value == d.load (settings))
        return false;
    if (d.requantizes)
        requests.requantize();
    d.store (settings, value);
    return true;
}
