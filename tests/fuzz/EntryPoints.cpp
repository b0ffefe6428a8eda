/*
 * Entry points for fuzzing, each feeding one input to one kind of reader in the processor. load
 * selects the reader named by an Entry and reports whether the input was accepted. exercise first
 * restores the processor to the state captured when the Context was made, loads the input, then
 * plays, saves and reloads, or pastes and drops again to drive the loaded content through more
 * code. Files go into the context's temporary folder, and a clip-text input also becomes the
 * context's clipboard. entryOfFileName maps an input file's prefix to its Entry.
 */
#include "tests/fuzz/EntryPoints.h"

#include <set>

#include "engine/AudioLinkHub.h"
#include "exchange/ClipExport.h"
#include "exchange/ClipImport.h"
#include "persistence/SafeXml.h"
#include "persistence/UserSettings.h"

namespace qfuzz
{
namespace
{
// Snapshot of the processor's saved state, used both to see whether a load changed anything and to
// round-trip state.
juce::MemoryBlock stateOf (Engine& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    return block;
}

juce::File fileWith (const juce::File& file, const void* data, size_t size)
{
    file.replaceWithData (data, size);
    return file;
}

// A handful of keys pressed and released across a few blocks.
void play (qtest::EngineHarness& h)
{
    // Twelve keys from 36 up in steps of 5, each pressed 40 time units after the last and released
    // 2000 units after its press.
    const auto start = h.now();
    for (int i = 0; i < 12; ++i)
    {
        h.noteOn (start + i * 40, 36 + i * 5);
        h.noteOff (start + 2000 + i * 40, 36 + i * 5);
    }
    h.runBlocks (24);
}

// A ring file copied over all sixteen buses of a fresh hub, which the
// processor then prepares with.
bool startWithRings (Context& c, const void* data, size_t size)
{
    // The processor is pointed at the shared hub before the context's own hub is destroyed, so it
    // never holds a pointer to a freed hub.
    auto& p = c.host.proc();
    p.releaseResources();
    p.audioLinkHub = &AudioLinkHub::getInstance();
    c.linkHub.reset();

    const auto folder = c.folder.getChildFile ("link");
    folder.deleteRecursively();
    folder.createDirectory();
    for (int n = 1; n <= AudioLinkHub::numBuses; ++n)
        folder.getChildFile ("bus_" + juce::String (n) + ".ring").replaceWithData (data, size);

    c.linkHub = std::make_unique<AudioLinkHub> (folder);
    p.audioLinkHub = c.linkHub.get();
    p.prepareToPlay (c.host.sampleRate(), c.host.blockSize());
    // True only if every bus exists and reports ready after prepareToPlay.
    for (int n = 1; n <= AudioLinkHub::numBuses; ++n)
        if (auto* bus = c.linkHub->bus (n); bus == nullptr || ! bus->ready.load())
            return false;
    return true;
}

void pasteEverywhere (Context& c)
{
    auto& p = c.host.proc();
    c.host.focusLayer (0, 4);
    pasteClipText (p, c.clipboard, { 60 }, false, false, 0);
    pasteClipText (p, c.clipboard, { 40, 41, 42, 43, 44, 45, 46, 47 }, true, true, 0);
    pasteClipText (p, c.clipboard, { 70 }, true, false, 1);
}

int64_t takeFromRing (const void* data, size_t size, int64_t* readAfter = nullptr)
{
    AudioLinkHub::Header header {};
    // A short input fills only the start of the header and leaves the rest zero; a longer one is
    // cut at the header size.
    std::memcpy (&header, data, std::min (size, sizeof (header)));
    // A static buffer of 0.25 samples, large enough for the capacity on two channels, reused by
    // every call so only the header comes from the input.
    static std::vector<float> samples ((size_t) 2 * AudioLinkHub::capacityFrames, 0.25f);

    AudioLinkHub::Bus bus;
    bus.header = &header;
    bus.samples = samples.data();
    juce::AudioBuffer<float> into (2, 512);
    const auto before = header.readPosition;
    // Blocks of 128, 512 and then 1 frame, so read positions that sit next to a wrap or the end of
    // the buffer are reached in several ways.
    for (int block : { 128, 512, 1 })
        Engine::takeFromAudioLink (bus, block, into);
    if (readAfter != nullptr)
        *readAfter = header.readPosition;
    // Returns the read position from before the reads; with readAfter the caller can see whether
    // reading moved it.
    return before;
}
}

juce::MemoryBlock hostState (const void* data, size_t size) { return textToBinaryContainer (data, size); }

bool holdsContent (Engine& p, int key)
{
    // The lock is held while key data and audio are checked.
    const std::lock_guard<RealtimeMutex> lock (p.keyDataMutex);
    return ! p.keys[(size_t) key].events.empty() || p.keyAudio[(size_t) key] != nullptr;
}

std::optional<Entry> entryOfFileName (const juce::String& fileName)
{
    static const std::pair<const char*, Entry> prefixes[] = {
        { "state-", Entry::state },         { "sketch-", Entry::sketch },       { "settings-", Entry::settings },
        { "cliptext-", Entry::clipText },   { "liveclip-", Entry::liveClip },   { "midifile-", Entry::midiFile },
        { "audiolink-", Entry::audioLink }, { "audiofile-", Entry::audioFile }, { "ring-", Entry::ring },
    };
    // The first matching prefix in table order wins; a name with none of these prefixes gives no
    // entry.
    for (const auto& [prefix, entry] : prefixes)
        if (fileName.startsWith (prefix))
            return entry;
    return std::nullopt;
}

Context::Context() : folder (qtest::uniqueTempFile ("quorvel-fuzz"))
{
    folder.createDirectory();
    // The state of a fresh processor, kept so each input can start from it.
    host.proc().getStateInformation (freshState);
}

Context::~Context() { folder.deleteRecursively(); }

juce::String textOf (const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*> (data);
    // Valid UTF-8 is decoded as is; any other bytes are mapped one by one to code points 0..255,
    // so every input becomes some text.
    if (isWellFormedUtf8 (bytes, size))
        return juce::String::fromUTF8 (bytes, (int) size);

    juce::String text;
    // Each of those code points takes at most two bytes in UTF-8, hence twice the input size.
    text.preallocateBytes (size * 2);
    for (size_t i = 0; i < size; ++i)
        text += juce::String::charToString ((juce::juce_wchar) (unsigned char) bytes[i]);
    return text;
}

bool load (Context& c, Entry entry, const void* data, size_t size)
{
    auto& p = c.host.proc();
    switch (entry)
    {
        case Entry::state:
        {
            const auto before = stateOf (p);
            const auto block = hostState (data, size);
            p.setStateInformation (block.getData(), (int) block.getSize());
            // The state counts as accepted only if it differs from the state before the load.
            return stateOf (p) != before;
        }
        case Entry::sketch: return p.loadSketchFile (fileWith (c.folder.getChildFile ("in.sketch"), data, size));
        case Entry::settings:
        {
            UserSettings settings (fileWith (c.folder.getChildFile ("settings.xml"), data, size));
            // Accepted when the file that the settings object was built on parses as XML.
            return parseXmlFileSafely (settings.file) != nullptr;
        }
        case Entry::clipText: return decodeClipText (textOf (data, size), 60, 0).has_value();
        case Entry::liveClip:
        {
            juce::MemoryOutputStream compressed;
            {
                // The input is gzipped first, so the fuzzer's bytes reach the XML reader after the
                // importer decompresses them.
                juce::GZIPCompressorOutputStream gzip (compressed, 6, juce::GZIPCompressorOutputStream::windowBitsGZIP);
                gzip.write (data, size);
            }
            const auto file = c.folder.getChildFile ("drop.alc");
            // exercise drops this same file later, so load must run first.
            file.replaceWithData (compressed.getData(), compressed.getDataSize());
            return ! readLiveClip (file).empty();
        }
        case Entry::midiFile:
            return ! layoutDroppedClips (
                         { fileWith (c.folder.getChildFile ("drop.mid"), data, size).getFullPathName() })
                         .empty();
        case Entry::audioLink:
        {
            int64_t after = 0;
            // Accepted when reading moved the ring's read position.
            return takeFromRing (data, size, &after) != after;
        }
        case Entry::audioFile:
        {
            const auto file = fileWith (c.folder.getChildFile ("drop.wav"), data, size);
            // Accepted only if the drop at 60 on layer 0 changed exactly key 60.
            return applyDroppedFiles (p, { file.getFullPathName() }, 60, 0, false) == std::vector<int> { 60 };
        }
        case Entry::ring: return startWithRings (c, data, size);
    }
    return false;
}

void playFilledKeys (qtest::EngineHarness& h)
{
    auto& p = h.proc();
    // The keys at positions 5 and 4 of the modifier range; each is held while a filled key is
    // pressed.
    const int stepForward = h.modifierKey (5), stepBackward = h.modifierKey (4);
    for (int key = 0; key < 128; ++key)
    {
        // Skips empty keys and the twelve keys of the modifier range, so only content keys are
        // pressed as notes.
        if (! holdsContent (p, key) || (key >= h.modifierKey (0) && key < h.modifierKey (12)))
            continue;
        h.noteOn (h.now(), key);
        h.runBlocks (10);
        h.noteOff (h.now(), key);
        h.runBlocks (2);
        for (const int modifier : { stepForward, stepBackward })
        {
            h.noteOn (h.now(), modifier);
            // The key goes down one unit after the modifier and comes up one block later, and the
            // modifier is released last, so the key is pressed and released while the modifier is
            // held.
            h.noteOn (h.now() + 1, key);
            h.noteOff (h.now() + h.blockSize(), key);
            h.noteOff (h.now() + h.blockSize() + 1, modifier);
            h.runBlocks (2);
        }
    }
    // Key 60 is pressed at the end even if it is empty, so the release path runs at least once.
    h.noteOn (h.now(), 60);
    h.runBlocks (2);
    h.noteOff (h.now(), 60);
    h.runBlocks (2);
}

void exercise (Context& c, Entry entry, const void* data, size_t size)
{
    auto& p = c.host.proc();
    // Each input starts from the same processor: content left by earlier
    // inputs (merged drops double with every run) would make runs slow and
    // their faults impossible to replay alone.
    p.setStateInformation (c.freshState.getData(), (int) c.freshState.getSize());
    load (c, entry, data, size);

    switch (entry)
    {
        case Entry::state:
        case Entry::audioFile:
        case Entry::ring:
        {
            // Plays whatever the input loaded, then saves the state and loads it back.
            playFilledKeys (c.host);
            const auto saved = stateOf (p);
            p.setStateInformation (saved.getData(), (int) saved.getSize());
            break;
        }
        case Entry::sketch:
        {
            playFilledKeys (c.host);
            const auto saved = c.folder.getChildFile ("out.sketch");
            // The sketch is read again only if writing it succeeded.
            if (p.writeSketchToFile (saved))
                p.loadSketchFile (saved);
            break;
        }
        case Entry::settings:
        {
            // Saved by the first one's destructor, then read again.
            UserSettings again (c.folder.getChildFile ("settings.xml"));
            break;
        }
        case Entry::clipText:
        {
            // The input becomes the clipboard and is pasted in three ways; then all 128 keys are
            // copied and pasted again.
            c.clipboard = textOf (data, size);
            pasteEverywhere (c);
            play (c.host);
            std::set<int> all;
            for (int k = 0; k < 128; ++k)
                all.insert (k);
            c.clipboard = buildClipText (p, all, 0);
            pasteEverywhere (c);
            break;
        }
        case Entry::liveClip:
        case Entry::midiFile:
        {
            const auto file = c.folder.getChildFile (entry == Entry::liveClip ? "drop.alc" : "drop.mid");
            // Drops the file written by load at key 60, plays, and exports only the keys that the
            // drop changed.
            const auto changed = applyDroppedFiles (p, { file.getFullPathName() }, 60, 0, false);
            play (c.host);
            const auto exported = writeExportFile (p, { changed.begin(), changed.end() }, 0);
            if (exported.existsAsFile())
            {
                // The export is dropped back on key 36 with merge on, then deleted so that later
                // inputs do not see it.
                applyDroppedFiles (p, { exported.getFullPathName() }, 36, 0, true);
                exported.deleteFile();
            }
            const auto saved = stateOf (p);
            p.setStateInformation (saved.getData(), (int) saved.getSize());
            break;
        }
        // Reads the input ring a second time, starting again from the header in the input.
        case Entry::audioLink: takeFromRing (data, size); break;
    }
}
}
