#pragma once

#include <array>
#include <limits>

#include <juce_core/juce_core.h>

// The fields of the settings file, each declared once below: where the file
// keeps it and the value it has when the file has none. The reader, the
// writer and the check for unsaved changes are all made from the table.
enum class UserSetting
{
    editorWidth,   // 0: none kept yet
    synthEnabled,
    pasteHintDismissed,
    count
};

struct UserSettingDeclaration
{
    UserSetting field;
    const char* element;
    const char* attribute;
    int minimum, maximum, defaultValue;
    bool isFlag;   // written 0 or 1, read as a boolean attribute
};

inline constexpr int numUserSettings = (int) UserSetting::count;
// In UserSetting order.
inline constexpr std::array<UserSettingDeclaration, numUserSettings> userSettingDeclarations { {
    { UserSetting::editorWidth, "WindowSize", "width", std::numeric_limits<int>::min(), std::numeric_limits<int>::max(),
      0, false },
    { UserSetting::synthEnabled, "Synth", "enabled", 0, 1, 1, true },
    { UserSetting::pasteHintDismissed, "PasteHint", "dismissed", 0, 1, 0, true },
} };

// Preferences that belong to the user rather than to a host project:
// "settings.xml" in the Quorvel data folder, shared by every instance.
//
// A save writes only the fields this instance changed into the file as it is
// then, so other instances' changes and what newer versions wrote (elements
// and attributes this one does not know) survive. A damaged file is kept
// aside as "settings.damaged.xml" rather than overwritten.
class UserSettings
{
public:
    UserSettings();
    explicit UserSettings (const juce::File& settingsFile);
    ~UserSettings();   // saves what changed

    UserSettings (const UserSettings&) = delete;
    UserSettings& operator= (const UserSettings&) = delete;

    void load();
    // Writes the changed fields (all of them when there is no file yet).
    void save();
    // Called by a message-thread timer: saves a change once it has stood
    // for a few calls, so a window being resized is not written every step.
    void saveIfChanged (int callsToWait = 5);
    bool hasUnsavedChanges() const noexcept;

    // True once load found the file damaged and kept it aside.
    bool keptDamagedFile() const noexcept { return damagedFileKept; }

    static juce::File defaultFile();
    static constexpr const char* damagedFileName = "settings.damaged.xml";

    int get (UserSetting field) const noexcept { return values[index (field)]; }
    void set (UserSetting field, int value) noexcept;

    juce::File file;

private:
    using Values = std::array<int, numUserSettings>;
    static Values defaults() noexcept;
    static size_t index (UserSetting field) noexcept
    {
        const auto i = (size_t) field;
        return i < (size_t) numUserSettings ? i : 0;
    }

    // The file's document, or null when there is none; a damaged one is kept aside.
    std::unique_ptr<juce::XmlElement> readFile();

    Values values = defaults();
    Values saved = defaults();   // as last read from or written to the file
    int callsChanged = 0;
    bool damagedFileKept = false;
    bool fileUnreadable = false;   // it exists but could not be read when last tried
};
