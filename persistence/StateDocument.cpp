#include "persistence/StateDocument.h"

#include "engine/CheckedValues.h"
#include "engine/Engine.h"
#include "persistence/SafeXml.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <juce_audio_formats/juce_audio_formats.h>

// The state document the host stores ("QuorvelState"), whose settings and
// keys containers the sketch files share.

namespace
{
juce::String scaleString (const std::array<bool, 12>& scale)
{
    juce::String s;
    for (bool b : scale)
        s << (b ? "1" : "0");
    return s;
}

const juce::XmlElement* childNamed (const juce::XmlElement& parent, const juce::String& name)
{
    for (auto* child : parent.getChildIterator())
        if (child->getTagName().equalsIgnoreCase (name))
            return child;
    return nullptr;
}
}

void writeEventElements (juce::XmlElement& key, const std::vector<SeqEvent>& events)
{
    // JUCE appends a child by walking the whole list: the events go in
    // from the last, each at the front, so a long clip is written in linear time.
    for (auto it = events.rbegin(); it != events.rend(); ++it)
    {
        const auto& ev = *it;
        auto* x = new juce::XmlElement ("E");
        key.prependChildElement (x);
        x->setAttribute ("n", ev.note);
        x->setAttribute ("v", ev.velocity);
        x->setAttribute ("c", ev.channel);
        x->setAttribute ("on", ev.isNoteOn ? 1 : 0);
        writeReal (*x, "w", ev.waitMs);
    }
}

SeqEvent readEventElement (const juce::XmlElement& e)
{
    SeqEvent ev;
    ev.note = readInt (e, "n", 0, 0, 127);
    ev.velocity = readInt (e, "v", 0, 0, 127);
    ev.channel = readInt (e, "c", 1, 1, 16);
    ev.isNoteOn = readInt (e, "on", 1, -1, 1) != 0;
    ev.waitMs = readTime (e, "w");
    return ev;
}

std::shared_ptr<KeyAudio> readAudioForKey (juce::AudioFormatReader& reader, juce::int64 maxFrames)
{
    if (reader.numChannels == 0 || reader.lengthInSamples <= 0 || reader.lengthInSamples > maxFrames)
        return nullptr;

    try
    {
        auto audio = std::make_shared<KeyAudio>();
        const int channels = (int) std::min (reader.numChannels, 2u);
        const int frames = (int) reader.lengthInSamples;
        audio->buffer.setSize (channels, frames);
        if (! reader.read (&audio->buffer, 0, frames, 0, true, channels > 1))
            return nullptr;
        return audio;
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;
    }
}

//==============================================================================
void Engine::writeSettingsXml (juce::XmlElement& e) const
{
    e.setAttribute ("synthEnabled", 0);
    e.setAttribute ("modOctaveBase", layout.zone());
    e.setAttribute ("modifierOptions", 1);
    for (const auto& setting : settingDeclarations())
        e.setAttribute (setting.attribute, setting.load (settings));
    writeReal (e, "sliceOffsetMs", settings.sliceOffsetMs());
    e.setAttribute ("cascadeEnabled", cascadeEnabled.load() ? 1 : 0);
    e.setAttribute ("focusedLayer", layout.focusedLayer());
    e.setAttribute ("visibleLayers", layout.visibleLayers());
    for (int l = 0; l < numLayers; ++l)
        e.setAttribute ("layerDry" + juce::String (l), layout.isDry (l) ? 1 : 0);
    for (int l = 0; l < numLayers; ++l)
        e.setAttribute ("layerKeysnap" + juce::String (l), layout.snapsKeys (l) ? 1 : 0);
    e.setAttribute ("keySnapStart", layout.keySnapStart());
    e.setAttribute ("keySnapEnd", layout.keySnapEnd());

    std::array<bool, 12> scale {};
    const int mask = layout.keySnapScale();
    for (int i = 0; i < 12; ++i)
        scale[(size_t) i] = (mask >> i) & 1;
    e.setAttribute ("keySnapScale", scaleString (scale));
}

void Engine::readSettingsXml (const juce::XmlElement& e, SnapshotSettings& s)
{
    s.modOctaveBase = readInt (e, "modOctaveBase", 48, 0, highestModifierBase);
    const auto& declarations = settingDeclarations();
    for (size_t i = 0; i < declarations.size(); ++i)
        s.values[i] = declarations[i].read (e);
    s.sliceOffsetMs = readReal (e, "sliceOffsetMs", 0.0, -checked::maxTimeMs, checked::maxTimeMs);

    s.visibleLayers = readInt (e, "visibleLayers", 1, 1, 4);
    s.playLayer = readInt (e, "focusedLayer", 0, 0, s.visibleLayers - 1);

    for (size_t l = 0; l < (size_t) numLayers; ++l)
    {
        s.layerDry[l] = e.getBoolAttribute ("layerDry" + juce::String (l), false);
        s.layerKeysnap[l] = e.getBoolAttribute ("layerKeysnap" + juce::String (l), true);
    }
}

void Engine::readKeySnapXml (const juce::XmlElement& e, SnapshotSettings& s)
{
    int start = readInt (e, "keySnapStart", keySnapLowest, keySnapLowest, keySnapHighest);
    int end = readInt (e, "keySnapEnd", keySnapHighest, keySnapLowest, keySnapHighest);
    if (end < start)
        std::swap (start, end);

    const auto text = e.getStringAttribute ("keySnapScale");
    std::array<bool, 12> scale {};
    for (int i = 0; i < 12 && i < text.length(); ++i)
        scale[(size_t) i] = text[i] == '1';
    if (start <= keySnapLowest && end >= keySnapHighest)
        scale.fill (false);

    s.keySnapStart = start;
    s.keySnapEnd = end;
    s.scale = scale;
}

Engine::SnapshotSettings Engine::readDocumentSettings (const juce::XmlElement& e)
{
    SnapshotSettings s;
    readSettingsXml (e, s);
    readKeySnapXml (e, s);
    return s;
}

void Engine::writeKeysXml (juce::XmlElement& parent, const std::array<KeySequence, numKeys>& sequences,
                           const std::array<std::shared_ptr<const KeyAudio>, numKeys>& audio,
                           const juce::String& tagName) const
{
    auto* container = parent.createNewChildElement (tagName);

    for (int k = 0; k < numKeys; ++k)
    {
        const auto& seq = sequences[(size_t) k];
        const auto& a = audio[(size_t) k];
        const bool hasAudio = a != nullptr && a->hasFrames();
        if (seq.events.empty() && ! hasAudio)
            continue;

        auto* key = container->createNewChildElement ("Key");
        key->setAttribute ("key", k);
        writeReal (*key, "bpm", seq.bpm);
        if (seq.tailMs > 0.0)
            writeReal (*key, "tail", seq.tailMs);

        writeEventElements (*key, seq.events);

        if (hasAudio)
        {
            const auto text = encodeKeyAudio (*a);
            if (text.isNotEmpty())
            {
                auto* x = key->createNewChildElement ("Audio");
                writeReal (*x, "sr", storedAudioRate (*a));
                writeReal (*x, "bpm", a->bpm);
                if (a->tailMs > 0.0)
                    writeReal (*x, "tail", a->tailMs);
                x->setAttribute ("root", a->rootNote < 0 ? k : a->rootNote);
                x->addTextElement (text);
            }
        }
    }
}

int Engine::readKeysXml (const juce::XmlElement& container, KeyArray& sequences, AudioArray* audio, KeyReading* reading)
{
    KeyReading ownReading;
    auto& r = reading != nullptr ? *reading : ownReading;
    int skipped = 0;

    for (auto* key : container.getChildIterator())
    {
        if (! key->getTagName().equalsIgnoreCase ("Key"))
        {
            ++skipped;
            continue;
        }

        const int k = readInt (*key, "key", -1, -1, numKeys);
        if (k < 0 || k >= numKeys)
        {
            ++skipped;
            continue;
        }

        KeySequence seq;
        seq.bpm = readReal (*key, "bpm", 120.0, 1.0, 999.0);
        seq.tailMs = readTime (*key, "tail");
        std::shared_ptr<const KeyAudio> keyAudioValue;
        bool audioSeen = false;

        for (auto* child : key->getChildIterator())
        {
            if (child->getTagName().equalsIgnoreCase ("E"))
            {
                seq.events.push_back (readEventElement (*child));
            }
            else if (child->getTagName().equalsIgnoreCase ("Audio"))
            {
                // Upper layers hold no audio: theirs is passed over undecoded.
                if (audio == nullptr || audioSeen)
                    continue;
                audioSeen = true;
                if (auto decoded = readAudioElement (*child, k, r))
                    keyAudioValue = std::move (decoded);
                else
                    ++skipped;
            }
            else
            {
                ++skipped;
            }
        }

        seq.recompute();
        sequences[(size_t) k] = std::move (seq);
        if (audio != nullptr)
            (*audio)[(size_t) k] = keyAudioValue;
    }

    return skipped;
}

std::shared_ptr<const KeyAudio> Engine::readAudioElement (const juce::XmlElement& e, int key, KeyReading& reading)
{
    const auto rate = readAudioRate (e, "sr", 44100.0);
    if (! rate.has_value())
    {
        reading.notices.add (refusedAudioRateNotice (realAttribute (e, "sr", 44100.0), key));
        return nullptr;
    }

    // The budget is the document's, checked against the stream's declared
    // length before anything is decoded.
    std::shared_ptr<KeyAudio> decoded;
    try
    {
        decoded = decodeKeyAudio (e.getAllSubText().trim(), *rate, readReal (e, "bpm", 120.0, 1.0, 999.0),
                                  readTime (e, "tail"), readInt (e, "root", key, 0, 127), reading.audioBudget);
    }
    catch (const std::bad_alloc&)
    {
        return nullptr;   // text too large to hold: the key is left without audio
    }
    if (decoded == nullptr)
        return nullptr;
    reading.audioBudget -= (juce::int64) decoded->buffer.getNumSamples() * decoded->buffer.getNumChannels();
    keepAudioRate (*decoded, key, &reading.notices);
    return decoded;
}

void Engine::readDocumentKeys (const juce::XmlElement& root, KeyArray& base, AudioArray& audio,
                               std::array<KeyArray, 3>& upper, std::array<bool, 3>& upperPresent, bool unnumberedUpper,
                               KeyReading& reading)
{
    if (const auto* keysXml = childNamed (root, "Keys"))
        readKeysXml (*keysXml, base, &audio, &reading);
    for (int l = 1; l <= 3; ++l)
    {
        const auto* container = childNamed (root, "KeysUpper" + juce::String (l));
        if (container == nullptr && l == 1 && unnumberedUpper)
            container = childNamed (root, "KeysUpper");   // older documents had one upper layer
        upperPresent[(size_t) l - 1] = container != nullptr;
        if (container != nullptr)
            readKeysXml (*container, upper[(size_t) l - 1], nullptr, &reading);
    }
}

//==============================================================================
void Engine::copyKeyContent (std::array<KeySequence, numKeys>& base,
                             std::array<std::shared_ptr<const KeyAudio>, numKeys>& audio,
                             std::array<std::array<KeySequence, numKeys>, 3>& upper) const
{
    // The copies' room is made outside the lock, from the sizes read under it,
    // so the copy under it allocates nothing unless a key grew in between. The
    // room is written once here too: fresh memory's first write costs a page
    // fault, which must not happen while the audio thread waits.
    std::array<std::array<size_t, numKeys>, numLayers> sizes {};
    {
        const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
        for (size_t k = 0; k < (size_t) numKeys; ++k)
        {
            sizes[0][k] = keys[k].events.size();
            for (size_t l = 0; l < 3; ++l)
                sizes[l + 1][k] = upperKeys[l][k].events.size();
        }
    }
    for (size_t k = 0; k < (size_t) numKeys; ++k)
    {
        base[k].events.resize (sizes[0][k]);
        for (size_t l = 0; l < 3; ++l)
            upper[l][k].events.resize (sizes[l + 1][k]);
    }

    // Copy assignment copies into the room made. A few keys at a time, each
    // group under a hold of its own, so the audio thread never waits for more
    // than one group's copy. Content may change only while somebody else holds
    // the lock: if anybody did between two of these holds, the copy starts
    // over, and after a few tries it is made under a single hold.
    constexpr int keysPerHold = 16;
    auto copyKeys = [&] (int layer, size_t first, size_t end)
    {
        for (size_t k = first; k < end; ++k)
        {
            if (layer == 0)
            {
                base[k] = keys[k];
                audio[k] = keyAudio[k];
            }
            else
            {
                upper[(size_t) layer - 1][k] = upperKeys[(size_t) layer - 1][k];
            }
        }
    };
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        std::uint64_t previous = 0;
        bool whole = true;
        for (int part = 0; part < numLayers * numKeys / keysPerHold && whole; ++part)
        {
            const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
            whole = part == 0 || keyDataMutex.holds() == previous + 1;
            previous = keyDataMutex.holds();
            if (whole)
            {
                const auto first = (size_t) (part * keysPerHold % numKeys);
                copyKeys (part * keysPerHold / numKeys, first, first + keysPerHold);
            }
        }
        if (whole)
            return;
    }

    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    for (int layer = 0; layer < numLayers; ++layer)
        copyKeys (layer, 0, numKeys);
}

void Engine::writeDocumentKeys (juce::XmlElement& root, bool withAudio) const
{
    // Copied under the lock, encoded outside it.
    auto base = std::make_unique<std::array<KeySequence, numKeys>>();
    auto audio = std::make_unique<std::array<std::shared_ptr<const KeyAudio>, numKeys>>();
    auto upper = std::make_unique<std::array<std::array<KeySequence, numKeys>, 3>>();
    copyKeyContent (*base, *audio, *upper);

    const std::array<std::shared_ptr<const KeyAudio>, numKeys> noAudio {};
    writeKeysXml (root, *base, withAudio ? *audio : noAudio, "Keys");
    for (int l = 1; l <= 3; ++l)
        writeKeysXml (root, (*upper)[(size_t) l - 1], noAudio, "KeysUpper" + juce::String (l));
}

void Engine::getStateInformation (juce::MemoryBlock& destData)
{
    // No exception reaches the host. A state whose audio cannot be encoded
    // (out of memory) is saved without it rather than not at all.
    for (const bool withAudio : { true, false })
    {
        try
        {
            writeState (destData, withAudio);
            return;
        }
        catch (...)
        {
            destData.reset();
        }
    }
}

void Engine::setStateInformation (const void* data, int sizeInBytes)
{
    // A document that cannot be read (out of memory) changes nothing.
    try
    {
        readState (data, sizeInBytes);
    }
    catch (...)
    {
    }
}

void Engine::writeState (juce::MemoryBlock& destData, bool withAudio) const
{
    juce::XmlElement root ("QuorvelState");
    root.setAttribute ("version", "5");
    // The preset the content came from, so a reopened project names it.
    root.setAttribute ("presetName", getCurrentPresetName());
    root.setAttribute ("presetModified", presetModified.load() ? 1 : 0);
    writeSettingsXml (root);
    writeDocumentKeys (root, withAudio);
    writeXmlToBinary (root, destData);
}

void Engine::readState (const void* data, int sizeInBytes)
{
    const auto root = parseXmlFromBinarySafely (data, sizeInBytes);
    if (root == nullptr || ! root->getTagName().equalsIgnoreCase ("QuorvelState") || ! root->hasAttribute ("version")
        || readInt (*root, "version", 0, 0, std::numeric_limits<int>::max()) <= 3)
        return;

    // Everything is read before the lock; under it, only exchanges and stores.
    auto loaded = readDocumentSettings (*root);
    const bool named = root->hasAttribute ("presetName");   // else the name shown before stays
    if (named)
        loaded.presetName = root->getStringAttribute ("presetName");
    const bool modified = named && readInt (*root, "presetModified", 0, 0, 1) != 0;

    auto base = std::make_unique<std::array<KeySequence, numKeys>>();
    auto audio = std::make_unique<std::array<std::shared_ptr<const KeyAudio>, numKeys>>();
    auto upper = std::make_unique<std::array<std::array<KeySequence, numKeys>, 3>>();

    std::array<bool, 3> upperPresent {};
    KeyReading reading;
    readDocumentKeys (*root, *base, *audio, *upper, upperPresent, true, reading);
    notices.post (reading.notices);

    makeVoiceRoom (voiceNeedsOf (*base, *upper).get());

    // The old content and histories leave by exchange and are freed after the lock.
    UndoHistory::Discarded discarded;

    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);
    std::swap (keys, *base);
    std::swap (keyAudio, *audio);
    std::swap (upperKeys, *upper);
    if (! named)
        loaded.presetName = currentPresetName;
    applySettings (loaded);
    requestPlaybackReset();
    history.clear (discarded);
    armingUndoSteps = 0;
    for (int k = 0; k < numKeys; ++k)
        publishNoteCount (k);
    presetModified = modified;
}

void Engine::requestPlaybackReset()
{
    // The voices are the audio thread's: it resets them at the start of its
    // next block, before it plays anything, instead of the caller doing it
    // under the lock it shares with the audio thread.
    playbackResetPending = true;
    requests.rescanScale();
}

void Engine::resetPlaybackForNewContent()
{
    // New content replaces everything; nothing of the old may keep playing,
    // and a take in progress was aimed at keys that hold something else now.
    playbackResetPending = false;
    cancelArming();
    for (auto& v : voices)
        v.reset();
    for (int layer = 0; layer < numLayers; ++layer)
        overlapsFor (layer).clear();
    for (auto& ul : upperLayers)
    {
        for (auto& v : ul.voices)
            v.reset();
        ul.passthroughHeld.fill (false);
        ul.stepIndex.fill (0);
        ul.stepPositionMs.fill (-1.0);
    }
    for (int layer = 0; layer < numLayers; ++layer)
        resetLayerPlayState (layer);
    resetAudioVoices();
    stepIndex.fill (0);
    keyHeld.fill (false);
    ignoreNextRelease.fill (false);
    inputKeyDown.fill (false);
    heldKeys.clear();
    monoKey = -1;
    clearCascadeState();

    // Whatever the old content left sounding on the host is ended by the
    // audio thread at the start of its next block.
    requests.allNotesOff();

    const int visible = std::clamp (layout.visibleLayers(), 1, numLayers);
    playLayer = std::clamp (layout.focusedLayer(), 0, visible - 1);
}
