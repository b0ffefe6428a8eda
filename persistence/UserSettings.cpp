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

void UserSettings::load()
{
    const auto root = readFile();
    if (root != nullptr)
    {
        if (const auto* e = firstChild (*root, "WindowSize"))
            width = readInt (*e, "width", 0, std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
        if (const auto* e = firstChild (*root, "Synth"))
            synthEnabled = e->getBoolAttribute ("enabled", true);
        if (const auto* e = firstChild (*root, "PasteHint"))
            pasteHintDismissed = e->getBoolAttribute ("dismissed", false);
    }
    saved = current();
    callsChanged = 0;
}

bool UserSettings::hasUnsavedChanges() const noexcept
{
    const auto now = current();
    return now.width != saved.width || now.synthEnabled != saved.synthEnabled
           || now.pasteHintDismissed != saved.pasteHintDismissed;
}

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

    const auto now = current();
    if (whole || now.width != saved.width)
        childFor (*root, "WindowSize").setAttribute ("width", now.width);
    if (whole || now.synthEnabled != saved.synthEnabled)
        childFor (*root, "Synth").setAttribute ("enabled", now.synthEnabled ? 1 : 0);
    if (whole || now.pasteHintDismissed != saved.pasteHintDismissed)
        childFor (*root, "PasteHint").setAttribute ("dismissed", now.pasteHintDismissed ? 1 : 0);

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
