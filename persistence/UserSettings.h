#pragma once

#include <juce_core/juce_core.h>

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

    juce::File file;
    int width = 0;
    bool synthEnabled = true;
    bool pasteHintDismissed = false;

private:
    struct Fields
    {
        int width = 0;
        bool synthEnabled = true;
        bool pasteHintDismissed = false;
    };
    Fields current() const noexcept { return { width, synthEnabled, pasteHintDismissed }; }

    // The file's document, or null when there is none; a damaged one is kept aside.
    std::unique_ptr<juce::XmlElement> readFile();

    Fields saved;   // as last read from or written to the file
    int callsChanged = 0;
    bool damagedFileKept = false;
    bool fileUnreadable = false;   // it exists but could not be read when last tried
};
