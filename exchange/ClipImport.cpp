/*
 * Turns dropped Standard MIDI Files and gzip-compressed Live clip XML into key sequences, places
 * them on keys relative to the key the drop landed on, and applies them, together with audio files
 * on layer 0, as one processor edit. applyDroppedFiles calls layoutDroppedClips, which reads each
 * file through readMidiFileClips or readLiveClip. Both readers build their events and then pass
 * through boundImportedClip, so every imported clip is capped in event count, length and tail.
 * Audio files go a separate way through readAudioFileForKey. Size limits are checked before each
 * file is loaded, and again while a Live clip is decompressed.
 */
#include "exchange/ClipImport.h"

#include <algorithm>
#include <cmath>
#include <set>

#include <juce_audio_formats/juce_audio_formats.h>

#include "engine/CheckedValues.h"
#include "engine/ProcessorInterface.h"
#include "engine/Timeline.h"
#include "persistence/StateDocument.h"
#include "persistence/SafeXml.h"
#include "recording/KeyEdits.h"

namespace
{
// Nothing a user drops is this large; a larger or endlessly expanding file
// (a gzip or XML bomb) is skipped instead of exhausting memory.
constexpr juce::int64 maxFileBytes = 64 * 1024 * 1024;
// Checked in readLiveClip after each 16384-byte chunk is written, so the buffer can grow past this
// by at most one chunk before the clip is refused.
constexpr size_t maxDecompressedBytes = 64 * 1024 * 1024;
// 1 << 30 bytes, 1 GiB, checked against the file size before any audio reader is opened.
constexpr juce::int64 maxAudioFileBytes = (juce::int64) 1 << 30;

// A dropped clip is cut to an hour and a million events: enough for any real
// performance, and its export stays well inside the MIDI file's tick range.
constexpr double maxImportedClipMs = checked::maxTimeMs;
// Live clip times in beats: far beyond the hour a clip is cut to, at any tempo.
constexpr double maxAlcBeats = 1.0e7;
constexpr size_t maxImportedEvents = 1000000;

// Caps a clip in three steps: event count first, then total wait time, then the tail, so that the
// waits plus the tail never pass maxImportedClipMs. For example, if the waits end 1000 ms short of
// the cap, a 5000 ms tail is cut to 1000 ms. recompute runs last, after every change to events and
// tail.
void boundImportedClip (KeySequence& s)
{
    if (s.events.size() > maxImportedEvents)
        s.events.resize (maxImportedEvents);
    if (sumOfWaits (s.events) > maxImportedClipMs)
        cropToLoopWindow (s.events, maxImportedClipMs);
    // The inner max keeps the upper bound at zero or above, because std::clamp requires low <=
    // high even if the waits still exceed the cap after cropping.
    s.tailMs = std::clamp (s.tailMs, 0.0, std::max (maxImportedClipMs - sumOfWaits (s.events), 0.0));
    s.recompute();
}

// time is in seconds, because it is only filled after the file's ticks have been converted.
struct Timed
{
    double time;
    juce::MidiMessage message;
};

// stable_sort keeps events with equal times in the order they were gathered. Each wait is the gap
// from the previous event, and the first wait is measured from time 0. For example, notes at 0.5 s
// and 1.25 s give waits of 500 and 750 ms.
KeySequence clipFromMessages (std::vector<Timed> messages, double bpm, double end)
{
    std::stable_sort (messages.begin(), messages.end(),
                      [] (const Timed& a, const Timed& b) { return a.time < b.time; });

    KeySequence s;
    double previous = 0.0;
    for (const auto& m : messages)
    {
        const auto* d = m.message.getRawData();
        SeqEvent e;
        // A data byte above 127 is clamped to 127. The status nibble on the next line gives
        // channels 1 to 16.
        e.note = std::min (d[1] & 0xff, 127);
        e.channel = (d[0] & 0x0f) + 1;
        // JUCE's isNoteOn() is false for a note-on with velocity 0, so such events are stored as
        // note-offs with velocity 0.
        e.isNoteOn = m.message.isNoteOn();
        e.velocity = e.isNoteOn ? std::min ((int) d[2], 127) : 0;
        // Timestamps below zero have no earlier event to measure from, so they get a wait of 0
        // instead of a negative one.
        e.waitMs = std::max ((m.time - previous) * 1000.0, 0.0);
        previous = m.time;
        s.events.push_back (e);
    }

    s.bpm = std::clamp (bpm, 1.0, 999.0);
    // If end falls before the last note, the tail is 0. Otherwise it is the gap from the last note
    // to end, in ms.
    s.tailMs = std::max ((std::max (end, previous) - previous) * 1000.0, 0.0);
    boundImportedClip (s);
    return s;
}

// Reads the first tempo event with a positive, finite seconds-per-quarter value and returns it as
// BPM (0.5 s per quarter gives 120). Returns -1 when the track has no such event.
double firstTempo (const juce::MidiMessageSequence& track)
{
    for (const auto* e : track)
        if (e->message.isTempoMetaEvent())
        {
            const double spq = e->message.getTempoSecondsPerQuarterNote();
            if (spq > 0.0 && std::isfinite (spq))
                return 60.0 / spq;
        }
    return -1.0;
}

bool hasNoteOn (const juce::MidiMessageSequence& track)
{
    for (const auto* e : track)
        if (e->message.isNoteOn())
            return true;
    return false;
}

// The three-byte minimum guarantees that clipFromMessages can read the velocity byte. Events with
// non-finite times are dropped.
void addNotes (const juce::MidiMessageSequence& track, std::vector<Timed>& into)
{
    for (const auto* e : track)
        if (e->message.isNoteOnOrOff() && e->message.getRawDataSize() >= 3 && std::isfinite (e->message.getTimeStamp()))
            into.push_back ({ e->message.getTimeStamp(), e->message });
}

// Takes every event into account, meta events included, so a trailing end-of-track event lengthens
// the clip's tail. The result never drops below 0.
double lastTime (const juce::MidiMessageSequence& track)
{
    double t = 0.0;
    for (const auto* e : track)
        if (std::isfinite (e->message.getTimeStamp()))
            t = std::max (t, e->message.getTimeStamp());
    return t;
}

// Refuses files that are missing, empty or larger than maxFileBytes before anything is loaded.
bool readSmallFile (const juce::File& file, juce::MemoryBlock& data)
{
    return file.existsAsFile() && file.getSize() > 0 && file.getSize() <= maxFileBytes && file.loadFileAsData (data);
}
}

// Only meta types 1 to 15 are read as text. The first text event with the prefix decides the
// result, even when its number is out of range. substring(3) skips the three characters of "QV:".
int parseQvOffset (const juce::MidiMessageSequence& track)
{
    for (const auto* e : track)
    {
        const auto& m = e->message;
        if (m.isMetaEvent() && m.getMetaEventType() >= 1 && m.getMetaEventType() <= 15)
        {
            const auto text = m.getTextFromTextMetaEvent();
            if (text.startsWith (kQvOffsetPrefix))
            {
                // An offset that cannot land on a key counts as none.
                const int offset = parseIntSaturated (text.substring (3));
                return offset >= 0 && offset <= 127 ? offset : -1;
            }
        }
    }
    return -1;
}

std::vector<ImportedClip> midiFileToKeySequences (const juce::MidiFile& source)
{
    // Converts a copy, so source still holds ticks for timing tracks one by one further down. If
    // no track has a usable tempo, 120 BPM is used.
    juce::MidiFile file (source);
    file.convertTimestampTicksToSeconds();

    double fileTempo = 120.0;
    for (int t = 0; t < file.getNumTracks(); ++t)
        if (const double bpm = firstTempo (*file.getTrack (t)); bpm > 0.0)
        {
            fileTempo = bpm;
            break;
        }

    std::vector<int> noteTracks;
    for (int t = 0; t < file.getNumTracks(); ++t)
        if (hasNoteOn (*file.getTrack (t)))
            noteTracks.push_back (t);

    std::vector<ImportedClip> clips;
    // With fewer than two note tracks, the notes of every track are merged into a single clip. The
    // clip's offset comes from the one note track, or is -1 if there is none.
    if (noteTracks.size() < 2)
    {
        std::vector<Timed> messages;
        double end = 0.0;
        for (int t = 0; t < file.getNumTracks(); ++t)
        {
            addNotes (*file.getTrack (t), messages);
            end = std::max (end, lastTime (*file.getTrack (t)));
        }

        ImportedClip c;
        c.offset = noteTracks.empty() ? -1 : parseQvOffset (*file.getTrack (noteTracks.front()));
        c.sequence = clipFromMessages (std::move (messages), fileTempo, end);
        clips.push_back (std::move (c));
        return clips;
    }

    // Each track that has a note-on becomes its own clip. Tracks with only note-offs or meta
    // events give no clip on this path.
    for (int t : noteTracks)
    {
        // A track with a tempo of its own (as our export writes one per key) is
        // timed by that tempo, not by the other tracks' tempos.
        const auto& ticks = *source.getTrack (t);
        const double own = firstTempo (ticks);
        juce::MidiMessageSequence track;
        if (own > 0.0)
        {
            juce::MidiFile alone;
            // The file's time format as it is, an SMPTE one (negative) too: taking
            // it apart and back shifts a negative number when its frame rate is
            // out of range.
            const short format = source.getTimeFormat();
            alone.setTicksPerQuarterNote (format != 0 ? format : 1);
            alone.addTrack (ticks);
            // Converting a file that holds only this track means only this track's own tempo
            // events set its timing. A time format of 0 is replaced with 1.
            alone.convertTimestampTicksToSeconds();
            track = *alone.getTrack (0);
        }
        else
        {
            track = *file.getTrack (t);
        }

        std::vector<Timed> messages;
        addNotes (track, messages);

        ImportedClip c;
        c.offset = parseQvOffset (track);
        c.sequence = clipFromMessages (std::move (messages), own > 0.0 ? own : fileTempo, lastTime (track));
        clips.push_back (std::move (c));
    }
    return clips;
}

std::vector<ImportedClip> readMidiFileClips (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! readSmallFile (file, data))
        return {};

    juce::MemoryInputStream stream (data, false);
    juce::MidiFile midi;
    // Passing true tells JUCE to add matching note-offs for any note-ons that lack one.
    if (! midi.readFrom (stream, true))
        return {};
    return midiFileToKeySequences (midi);
}

//==============================================================================
void alcCollect (const juce::XmlElement& element, std::vector<AlcNote>& notes, double& maxEnd)
{
    // Walks the whole tree depth-first, including the children of a KeyTrack. A KeyTrack adds
    // notes only when its MidiKey value is 0 to 127. Times are in beats and clamped to plus or
    // minus maxAlcBeats. Velocity is rounded and kept within 1 to 127. maxEnd tracks the latest
    // note end seen.
    if (element.getTagName().equalsIgnoreCase ("KeyTrack"))
    {
        const auto* midiKey = element.getChildByName ("MidiKey");
        const auto* list = element.getChildByName ("Notes");
        // The default and upper bound of 128 both fall outside the check below, so a missing or
        // oversized key adds no notes.
        const int key = midiKey != nullptr ? readInt (*midiKey, "Value", -1, -1, 128) : -1;

        if (key >= 0 && key <= 127 && list != nullptr)
        {
            for (auto* ev : list->getChildWithTagNameIterator ("MidiNoteEvent"))
            {
                if (! ev->getBoolAttribute ("IsEnabled", true))
                    continue;

                AlcNote n;
                n.start = readReal (*ev, "Time", 0.0, -maxAlcBeats, maxAlcBeats);
                n.end = n.start + readReal (*ev, "Duration", 0.0, 0.0, maxAlcBeats);
                n.key = key;
                n.velocity = (int) std::lround (readReal (*ev, "Velocity", 100.0, 1.0, 127.0));
                notes.push_back (n);
                maxEnd = std::max (maxEnd, n.end);
            }
        }
    }

    for (auto* child : element.getChildIterator())
        alcCollect (*child, notes, maxEnd);
}

// Returns the first element in depth-first order, the root included, whose tag ends in "Clip" in
// any case, or null.
const juce::XmlElement* alcFindClip (const juce::XmlElement& element)
{
    if (element.getTagName().endsWithIgnoreCase ("Clip"))
        return &element;
    for (auto* child : element.getChildIterator())
        if (const auto* found = alcFindClip (*child))
            return found;
    return nullptr;
}

std::vector<ImportedClip> readLiveClip (const juce::File& file)
{
    juce::MemoryBlock data;
    if (! readSmallFile (file, data))
        return {};

    // Decompresses in 16 KiB chunks and gives up as soon as the text passes maxDecompressedBytes,
    // so a small file cannot expand without limit.
    juce::MemoryOutputStream text;
    {
        juce::MemoryInputStream compressed (data, false);
        juce::GZIPDecompressorInputStream gzip (&compressed, false, juce::GZIPDecompressorInputStream::gzipFormat);
        char buffer[16384];
        for (;;)
        {
            const int got = gzip.read (buffer, (int) sizeof (buffer));
            if (got <= 0)
                break;
            text.write (buffer, (size_t) got);
            if (text.getDataSize() > maxDecompressedBytes)
                return {};
        }
    }

    // Live clips have no document type; one that declares entities is refused
    // rather than expanded, like any damaged text.
    const auto root = parseXmlSafely (static_cast<const char*> (text.getData()), text.getDataSize());
    if (root == nullptr)
        return {};

    std::vector<AlcNote> notes;
    double maxEnd = 0.0;
    alcCollect (*root, notes, maxEnd);
    if (notes.empty())
        return {};

    // note points into notes, which is not changed after this point, so the pointers stay valid.
    struct Ev
    {
        double time;
        bool on;
        const AlcNote* note;
    };
    std::vector<Ev> events;
    for (const auto& n : notes)
    {
        events.push_back ({ n.start, true, &n });
        events.push_back ({ n.end, false, &n });
    }
    // When times are equal, note-offs sort before note-ons. For example, a note ending at beat 1.0
    // is released before a note on the same key that starts at 1.0.
    std::stable_sort (events.begin(), events.end(),
                      [] (const Ev& a, const Ev& b)
                      {
        if (a.time != b.time)
            return a.time < b.time;
        return ! a.on && b.on;
    });

    ImportedClip clip;
    auto& s = clip.sequence;
    double previous = 0.0;
    for (const auto& e : events)
    {
        // Beats become ms at the fixed 120 BPM set below, 500 ms per beat: events at beats 0.5 and
        // 1.5 are 500 ms apart. Every event goes on channel 1. Notes that start before beat 0 get
        // a wait of 0.
        s.events.push_back (
            { e.note->key, e.on ? e.note->velocity : 0, 1, e.on, std::max ((e.time - previous) * 500.0, 0.0) });
        previous = e.time;
    }

    // The clip's CurrentEnd can lengthen the clip but never shorten it. For example, CurrentEnd at
    // 8 with the last note ending at 6 gives a 1000 ms tail.
    double end = maxEnd;
    if (const auto* clipElement = alcFindClip (*root))
        if (const auto* currentEnd = clipElement->getChildByName ("CurrentEnd"))
            end = std::max (readReal (*currentEnd, "Value", maxEnd, -maxAlcBeats, maxAlcBeats), maxEnd);

    s.bpm = 120.0;
    s.tailMs = checked::timeMs ((end - maxEnd) * 500.0);
    boundImportedClip (s);
    return { clip };
}

//==============================================================================
std::vector<std::pair<int, KeySequence>> layoutDroppedClips (const juce::StringArray& paths)
{
    // Audio files are skipped here. Files with the .alc extension are read as Live clips and all
    // others as MIDI. Clips without events are removed.
    std::vector<std::pair<int, KeySequence>> placed;
    int base = 0;

    for (const auto& path : paths)
    {
        const juce::File file (path);
        if (isDroppableAudioFile (file))
            continue;

        auto clips = file.hasFileExtension ("alc") ? readLiveClip (file) : readMidiFileClips (file);
        clips.erase (std::remove_if (clips.begin(), clips.end(),
                                     [] (const ImportedClip& c) { return c.sequence.events.empty(); }),
                     clips.end());
        if (clips.empty())
            continue;

        // If any clip carries a "QV:" offset, every clip is placed at its own offset, and clips
        // without one go to 0. Otherwise clips are placed by their index. Clips that share an
        // offset are listed under the same key.
        int first = -1;
        for (const auto& c : clips)
            if (c.offset >= 0)
            {
                first = c.offset;
                break;
            }

        int highest = 0;
        for (size_t i = 0; i < clips.size(); ++i)
        {
            const int p = first < 0 ? (int) i : std::max (clips[i].offset, 0);
            highest = std::max (highest, p);
            placed.push_back ({ base + p, std::move (clips[i].sequence) });
        }
        // The next file starts above this file's highest position. For example, a file with two
        // unmarked clips uses positions 0 and 1, and the next file starts at 2.
        base += highest + 1;
        if (base > 127)
            break;   // nothing more lands on a key
    }

    return placed;
}

bool isDroppableAudioFile (const juce::File& file) { return file.hasFileExtension ("wav;wave;aif;aiff;aifc;flac"); }

// WAV is registered as the default format, with AIFF and FLAC after it. A file that is missing,
// too large, unreadable or at a refused rate gives null. A refused rate also adds a notice when
// notices is given.
std::shared_ptr<const KeyAudio> readAudioFileForKey (const juce::File& file, int key, juce::StringArray* notices)
{
    if (! file.existsAsFile() || file.getSize() > maxAudioFileBytes)
        return nullptr;

    juce::AudioFormatManager formats;
    formats.registerFormat (new juce::WavAudioFormat(), true);
    formats.registerFormat (new juce::AiffAudioFormat(), false);
    formats.registerFormat (new juce::FlacAudioFormat(), false);

    std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (file));
    if (reader == nullptr)
        return nullptr;
    if (! checked::audioRate (reader->sampleRate).has_value())
    {
        if (notices != nullptr)
            notices->add (refusedAudioRateNotice (reader->sampleRate, key));
        return nullptr;
    }

    // Thirty minutes at the file's rate at the most: a header may lie about its length.
    auto audio =
        readAudioForKey (*reader, std::min ((juce::int64) (reader->sampleRate * 60.0 * 30.0), (juce::int64) 1 << 28));
    if (audio == nullptr)
        return nullptr;

    audio->sampleRate = reader->sampleRate;
    audio->rootNote = key;
    // keepAudioRate can add its own notices for this key.
    keepAudioRate (*audio, key, notices);
    return audio;
}

std::vector<int> applyDroppedFiles (ProcessorInterface& processor, const juce::StringArray& paths, int dropKey,
                                    int layer, bool merge)
{
    // Layers 1 to 3 are kept as they are, and any other value means layer 0. On the focused layer,
    // the 12 keys starting at the modifier zone are never written to.
    const int l = layer >= 1 && layer <= 3 ? layer : 0;
    const int zone = processor.getModifierZone();
    const bool skipZone = l == processor.getFocusedLayer();
    auto usable = [&] (int key) { return key >= 0 && key <= 127 && ! (skipZone && key >= zone && key < zone + 12); };

    std::vector<std::pair<int, KeySequence>> edits;
    for (auto& [offset, sequence] : layoutDroppedClips (paths))
    {
        const int key = dropKey + offset;
        if (! usable (key))
            continue;

        if (merge)
        {
            auto current = processor.getKeySequence (key, l);
            mixSequenceInto (current, sequence);
            edits.push_back ({ key, std::move (current) });
        }
        else
        {
            edits.push_back ({ key, std::move (sequence) });
        }
    }

    std::vector<std::pair<int, std::shared_ptr<const KeyAudio>>> audioEdits;
    juce::StringArray notices;
    // Audio is placed only on layer 0. It starts at dropKey, separately from the clip offsets, and
    // each file takes the next usable key. A key is used up only when its file reads successfully.
    if (l == 0)
    {
        int key = dropKey;
        for (const auto& path : paths)
        {
            const juce::File file (path);
            if (! isDroppableAudioFile (file))
                continue;
            while (key <= 127 && ! usable (key))
                ++key;
            if (key > 127)
                break;
            if (auto audio = readAudioFileForKey (file, key, &notices))
                audioEdits.push_back ({ key++, std::move (audio) });
        }
    }

    // Clips and audio are applied in a single applyKeyEdits call. Notices are posted only after
    // that call.
    processor.applyKeyEdits (edits, {}, audioEdits, l);
    processor.postNotices (notices);

    std::set<int> touched;
    for (const auto& e : edits)
        touched.insert (e.first);
    for (const auto& a : audioEdits)
        touched.insert (a.first);
    // The std::set removes duplicate keys and returns them in ascending order.
    return { touched.begin(), touched.end() };
}
