/*
 * Lists, finds, loads and saves presets and sketches, each a "QuorvelSketch" XML document.
 * presetFileFor maps a name to a file: a name with the user prefix points into the user folder,
 * any other name into the factory folder. Loading parses through the safe XML reader and reads
 * everything before keyDataMutex is taken. Under the lock, the new content is swapped in while the
 * old moves into an undo entry. Saving goes through replaceFileWithText, and a failure becomes a
 * notice.
 */
#include "engine/Engine.h"

#include "persistence/DataFolders.h"
#include "persistence/SafeXml.h"

// Presets and sketches: the whole state in a ".sketch" file. Factory presets
// live in the presets folder, user presets in its "User Presets" folder.

namespace
{
// Marks the names listed from the user folder, and is stripped again when a name is turned back
// into a file.
const juce::String userPrefix (Engine::userPresetPrefix);

void addPresets (juce::StringArray& names, const juce::File& folder, const juce::String& prefix,
                 const juce::File& skipFolder)
{
    // The search is recursive, so a preset in a subfolder is listed as "sub/name".
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*.sketch", juce::File::findFiles))
    {
        const auto file = entry.getFile();
        // The user folder lies inside the factory folder; skipping it here keeps user presets from
        // also appearing without their prefix.
        if (skipFolder != juce::File() && file.isAChildOf (skipFolder))
            continue;

        auto name = file.getRelativePathFrom (folder);
        // Seven characters is the length of ".sketch": "Bass\Deep.sketch" becomes "Bass/Deep", the
        // same form on every platform.
        name = name.dropLastCharacters (7).replaceCharacter ('\\', '/');
        names.add (prefix + name);
    }
}
}

juce::File ProcessorInterface::getFactoryPresetsDirectory() { return getQuorvelDataFolder().getChildFile ("Presets"); }

juce::File ProcessorInterface::getUserPresetsDirectory()
{
    return getFactoryPresetsDirectory().getChildFile ("User Presets");
}

juce::StringArray Engine::getAvailablePresets() const
{
    juce::StringArray names;
    const auto presets = getFactoryPresetsDirectory();
    const auto user = getUserPresetsDirectory();

    if (presets.isDirectory())
        addPresets (names, presets, {}, user);

    // A missing user folder is created here; if that fails it is simply not listed.
    if (! user.isDirectory())
        user.createDirectory();
    if (user.isDirectory())
        addPresets (names, user, userPrefix, {});

    // Sorted ignoring case, so factory and user names end up in one mixed order.
    names.sort (true);
    return names;
}

juce::File ProcessorInterface::presetFileFor (const juce::String& name)
{
    const bool isUser = name.startsWith (userPrefix);
    const auto folder = isUser ? getUserPresetsDirectory() : getFactoryPresetsDirectory();
    const auto file =
        folder.getChildFile ((isUser ? name.fromFirstOccurrenceOf (userPrefix, false, false) : name) + ".sketch");
    // A name must not lead out of the presets folder.
    return file.isAChildOf (folder) ? file : juce::File();
}

bool Engine::loadPreset (const juce::String& name)
{
    const auto file = presetFileFor (name);
    if (! file.existsAsFile())
        return false;

    // A file that does not parse gives a null root, which loadSketchDocument refuses.
    const auto root = parseXmlFileSafely (file);
    return applySketchXml (root.get(), &name);
}

bool Engine::loadSketchFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;

    const auto root = parseXmlFileSafely (file);
    const auto name = file.getFileNameWithoutExtension();
    // The file's name without extension becomes the preset name, so the loaded file counts as
    // unmodified.
    return applySketchXml (root.get(), &name);
}

bool Engine::applySketchXml (const juce::XmlElement* root) { return applySketchXml (root, nullptr); }

bool Engine::applySketchXml (const juce::XmlElement* root, const juce::String* presetName)
{
    // Out of memory while reading: the load does not happen, and the editor goes on.
    try
    {
        return loadSketchDocument (root, presetName);
    }
    catch (const std::bad_alloc&)
    {
        return false;
    }
}

bool Engine::loadSketchDocument (const juce::XmlElement* root, const juce::String* presetName)
{
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("QuorvelSketch"))
        return false;

    // Everything is read before the lock.
    auto loaded = readDocumentSettings (*root);
    auto base = std::make_unique<KeyArray>();
    auto audio = std::make_unique<AudioArray>();
    auto upper = std::make_unique<std::array<KeyArray, 3>>();
    std::array<bool, 3> upperPresent {};
    KeyReading reading;
    readDocumentKeys (*root, *base, *audio, *upper, upperPresent, false, reading);
    notices.post (reading.notices);
    // Voice room is made here, outside the lock, for the keys just read.
    makeVoiceRoom (voiceNeedsOf (*base, *upper).get());

    // The undo step's room is made before the lock; under it, the content
    // it keeps is exchanged, not copied, and what it drops is freed after.
    UndoEntry entry;
    entry.snapshot = std::make_unique<FullSnapshot>();
    UndoHistory::Discarded discarded;

    // base, audio, upper and discarded were declared before this guard, so they are destroyed only
    // after it releases; the content swapped out is freed without the lock held.
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);

    auto& was = *entry.snapshot;
    static_cast<SnapshotSettings&> (was) = currentSettings();
    // The old keys go into the snapshot, and the loaded keys then take their place; the same
    // two-step exchange follows for the key audio.
    std::swap (was.keys, keys);
    std::swap (keys, *base);
    std::swap (was.keyAudio, keyAudio);
    std::swap (keyAudio, *audio);
    for (size_t l = 0; l < 3; ++l)
    {
        if (upperPresent[l])
        {
            std::swap (was.upperKeys[l], upperKeys[l]);
            std::swap (upperKeys[l], (*upper)[l]);
        }
        else
        {
            was.upperIncluded[l] = false;   // a layer the sketch leaves as it is
        }
    }
    // Entries the history drops are moved into discarded rather than freed under the lock.
    history.push (std::move (entry), discarded);
    armingUndoSteps = 0;

    // Without a name (a document that is not a preset or file), the current preset name stays.
    loaded.presetName = presetName != nullptr ? *presetName : currentPresetName;
    applySettings (loaded);
    // Playback is reset and every key's note count is published again, because the key data
    // changed under the playing engine.
    requestPlaybackReset();
    for (int k = 0; k < numKeys; ++k)
        publishNoteCount (k);
    if (presetName != nullptr)
        presetModified = false;
    return true;
}

bool Engine::writeSketchToFile (const juce::File& file) const { return writeSketch (file).wasOk(); }

juce::Result Engine::writeSketch (const juce::File& file) const
{
    juce::XmlElement root ("QuorvelSketch");
    root.setAttribute ("version", "3");
    writeSettingsXml (root);
    writeDocumentKeys (root);
    return replaceFileWithText (file, root.toString());
}

bool Engine::savePresetFile (const juce::File& file, const juce::String& name)
{
    // The check comes first because the write replaces the file instead of writing into it, which
    // can succeed even where the file's own mode forbids writing.
    if (isReadOnlyFile (file))
    {
        notices.post (name + " is read-only and was not changed.");
        return false;
    }
    const auto written = writeSketch (file);
    if (written.failed())
    {
        // The reason from replaceFileWithText completes the sentence, as in: Could not save "Pad":
        // its folder could not be created.
        notices.post ("Could not save \"" + name + "\": " + written.getErrorMessage() + ".");
        return false;
    }
    return true;
}

juce::String ProcessorInterface::userPresetNameFor (const juce::String& typed)
{
    // The prefix may sit anywhere in the typed text; everything up to and including its first
    // occurrence is dropped. Illegal file-name characters are then removed, and text that ends up
    // empty makes savePreset fail.
    const auto name = typed.contains (userPrefix) ? typed.fromFirstOccurrenceOf (userPrefix, false, false) : typed;
    return juce::File::createLegalFileName (name.trim());
}

bool Engine::savePreset (const juce::String& name)
{
    const auto cleaned = userPresetNameFor (name);
    if (cleaned.isEmpty())
        return false;

    if (! savePresetFile (getUserPresetsDirectory().getChildFile (cleaned + ".sketch"), cleaned))
        return false;

    // The lock covers only the name and the modified flag, which the load path also sets under it.
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    currentPresetName = userPrefix + cleaned;
    presetModified = false;
    return true;
}
