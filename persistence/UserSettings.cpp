#include "persistence/UserSettings.h"

#include "persistence/DataFolders.h"
#include "persistence/SafeXml.h"

namespace
{
juce::XmlElement* firstChild (juce::XmlElement& root, const char* name)
{
    for (auto* child : root.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (name))
            return child;
    return nullptr;
}

juce::XmlElement& childFor (juce::XmlElement& root, const char* name)
{
    if (auto* child = firstChild (root, name))
        return *child;
    return *root.createNewChildElement (name);
}
}

UserSettings::UserSettings() : UserSettings (defaultFile()) {}

UserSettings::UserSettings (const juce::File& settingsFile) : file (settingsFile) { load(); }

UserSettings::~UserSettings()
{
    if (hasUnsavedChanges() || ! file.existsAsFile())
        save();
}

juce::File UserSettings::defaultFile() { return getQuorvelDataFolder().getChildFile ("settings.xml"); }

std::unique_ptr<juce::XmlElement> UserSettings::readFile()
{
    fileUnreadable = false;
    if (file == juce::File() || ! file.existsAsFile())
        return nullptr;

    // A file that cannot be read now (another instance replacing it, no
    // permission) is not damaged: it is neither kept aside nor written over.
    juce::MemoryBlock bytes;
    if (! readWholeFile (file, bytes))
    {
        fileUnreadable = true;
        return nullptr;
    }

    auto root = parseXmlFileBytesSafely (bytes);
    if (root != nullptr && root->getTagName() == "QuorvelSettings")
        return root;

    // Unreadable, or a root that is not ours to the letter: kept for the
    // user (one copy, the newest), never written over.
    file.moveFileTo (file.getSiblingFile (damagedFileName));
    damagedFileKept = true;
    return nullptr;
}

UserSettings::Values UserSettings::defaults() noexcept
{
    Values v {};
    for (const auto& d : userSettingDeclarations)
        v[index (d.field)] = d.defaultValue;
    return v;
}

void UserSettings::set (UserSetting field, int value) noexcept
{
    const auto& d = userSettingDeclarations[index (field)];
    values[index (field)] = d.isFlag ? (value != 0 ? 1 : 0) : juce::jlimit (d.minimum, d.maximum, value);
}

void UserSettings::load()
{
    const auto root = readFile();
    if (root != nullptr)
        for (const auto& d : userSettingDeclarations)
            if (const auto* e = firstChild (*root, d.element))
                values[index (d.field)] = d.isFlag ? (e->getBoolAttribute (d.attribute, d.defaultValue != 0) ? 1 : 0)
                                                   : readInt (*e, d.attribute, d.defaultValue, d.minimum, d.maximum);
    saved = values;
    callsChanged = 0;
}

bool UserSettings::hasUnsavedChanges() const noexcept { return values != saved; }

void UserSettings::save()
{
    if (file == juce::File())
        return;

    // Merged into the file as it is now: only what this instance changed is
    // written over, and with no file every field is.
    auto root = readFile();
    if (fileUnreadable)
        return;   // tried again at the next save
    const bool whole = root == nullptr;
    if (whole)
        root = std::make_unique<juce::XmlElement> ("QuorvelSettings");

    const auto now = values;
    for (const auto& d : userSettingDeclarations)
        if (whole || now[index (d.field)] != saved[index (d.field)])
            childFor (*root, d.element).setAttribute (d.attribute, now[index (d.field)]);

    // A failure leaves the change waiting: the next save tries again.
    if (replaceFileWithText (file, root->toString()))
        saved = now;
    callsChanged = 0;
}

void UserSettings::saveIfChanged (int callsToWait)
{
    if (! hasUnsavedChanges())
    {
        callsChanged = 0;
        return;
    }
    if (++callsChanged >= callsToWait)
        save();
}
