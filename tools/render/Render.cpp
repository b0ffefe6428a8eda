/*
 * Turns command-line words into RenderOptions and replays a MIDI performance offline through an
 * Engine, acting as its host. parseRenderArguments starts from defaults and validates each flag.
 * renderPerformance reads the input file, places its events at sample positions, and loads a
 * sketch or a preset found by findPresetFile. It then feeds the events block by block into
 * processBlock while a RenderPlayHead supplies tempo and position. The MIDI left in each block's
 * buffer is stamped in output ticks and written through a temporary file as a one-track MIDI file.
 */
#include "tools/render/Render.h"

#include <algorithm>
#include <cmath>

#include "engine/Engine.h"

namespace
{
// Limit on the performance plus its tail, 1800 seconds, checked before any processing.
constexpr double maxRenderSeconds = 60.0 * 30.0;
// Resolution of the written file. Output timestamps are converted from sample positions with this
// value.
constexpr int outputTicksPerQuarter = 960;

// A fixed 4/4 transport. renderPerformance sets its fields before each block, and the engine reads
// them through getPosition.
struct RenderPlayHead : juce::AudioPlayHead
{
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setBpm (bpm);
        info.setPpqPosition (ppq);
        info.setTimeSignature (TimeSignature { 4, 4 });
        return info;
    }

    bool playing = true;
    double bpm = 120.0;
    double ppq = 0.0;
};

// Accepts a non-empty string of digits, points and minus signs. The self-comparison is false only
// for NaN.
bool isNumber (const juce::String& s)
{
    return s.isNotEmpty() && s.containsOnly ("0123456789.-") && s.getDoubleValue() == s.getDoubleValue();
}

// An input event with its absolute position in engine samples.
struct TimedEvent
{
    juce::int64 sample;
    juce::MidiMessage message;
};
}

juce::File defaultPerformanceFile()
{
    // QUORVEL_SOURCE_DIR is a macro path, so the default performance comes from the source tree.
    return juce::File (QUORVEL_SOURCE_DIR).getChildFile ("resources/demo/demo-performance.mid");
}

juce::File findPresetFile (const juce::String& name)
{
    const juce::String userPrefix ("User Presets/");
    const bool isUser = name.startsWith (userPrefix);
    // A name starting with "User Presets/" is looked up in the user presets directory with the
    // prefix stripped. Any other name is looked up in the factory directory. Both get ".sketch"
    // appended, e.g. "Chords/Pop Progressions" becomes factory/Chords/Pop Progressions.sketch.
    const auto installed =
        isUser ? Engine::getUserPresetsDirectory().getChildFile (name.substring (userPrefix.length()) + ".sketch")
               : Engine::getFactoryPresetsDirectory().getChildFile (name + ".sketch");
    if (installed.existsAsFile())
        return installed;

    // Not installed yet: the factory presets of the source tree.
    const auto shipped =
        juce::File (QUORVEL_SOURCE_DIR).getChildFile ("resources/presets").getChildFile (name + ".sketch");
    // A default File means neither location has the preset, and renderPerformance reports that as
    // no preset by that name.
    return shipped.existsAsFile() ? shipped : juce::File();
}

juce::String renderUsage()
{
    return "usage: quorvel-render [--preset NAME | --sketch FILE] [--in PERFORMANCE.mid] [--out FILE.mid]\n"
           "                      [--rate HZ] [--block SAMPLES] [--bpm TEMPO] [--playing | --stopped]\n"
           "Plays a MIDI performance through Quorvel and writes what it sends out as a MIDI file.\n"
           "Defaults: --preset \""
           + juce::String (defaultRenderPreset)
           + "\", the demo performance,\n"
             "--out Quorvel_render.mid, --rate 48000, --block 256, --bpm 120, --playing.";
}

std::optional<RenderOptions> parseRenderArguments (const juce::StringArray& args, juce::String& error)
{
    // Defaults are filled before the flags are read, so flags override them, and a repeated flag
    // keeps its last value.
    RenderOptions o;
    o.presetName = defaultRenderPreset;
    o.performance = defaultPerformanceFile();
    o.output = juce::File::getCurrentWorkingDirectory().getChildFile ("Quorvel_render.mid");
    const auto cwd = juce::File::getCurrentWorkingDirectory();

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        // Takes the next word as this flag's value by advancing i, so the loop does not read it
        // again as a flag. If the flag is the last word, this sets error instead.
        auto value = [&]() -> std::optional<juce::String>
        {
            if (i + 1 >= args.size())
            {
                error = a + " needs a value";
                return std::nullopt;
            }
            return args[++i];
        };

        // The two transport flags take no value, and the last one given wins.
        if (a == "--playing" || a == "--stopped")
        {
            o.playing = a == "--playing";
            continue;
        }

        if (a != "--preset" && a != "--sketch" && a != "--in" && a != "--out" && a != "--rate" && a != "--block"
            && a != "--bpm")
        {
            error = "unknown argument \"" + a + "\"";
            return std::nullopt;
        }

        const auto v = value();
        if (! v)
            return std::nullopt;

        if (a == "--preset")
            o.presetName = *v;
        else if (a == "--sketch")
            o.sketchFile = cwd.getChildFile (*v);
        else if (a == "--in")
            o.performance = cwd.getChildFile (*v);
        else if (a == "--out")
            o.output = cwd.getChildFile (*v);
        else
        {
            if (! isNumber (*v))
            {
                error = a + " takes a number, not \"" + *v + "\"";
                return std::nullopt;
            }
            const double x = v->getDoubleValue();
            // Each range check only sets error, and the single test below returns for any of them.
            // This relies on error being empty on entry. For example, --block 256.5 fails the
            // floor test.
            if (a == "--rate" && (x < 8000.0 || x > 384000.0))
                error = "--rate must lie between 8000 and 384000";
            else if (a == "--block" && (x < 1.0 || x > 8192.0 || x != std::floor (x)))
                error = "--block must be a whole number from 1 to 8192";
            else if (a == "--bpm" && (x < 1.0 || x > 999.0))
                error = "--bpm must lie between 1 and 999";
            if (error.isNotEmpty())
                return std::nullopt;

            if (a == "--rate")
                o.sampleRate = x;
            else if (a == "--block")
                o.blockSize = (int) x;
            else
                o.bpm = x;
        }
    }

    return o;
}

RenderResult renderPerformance (const RenderOptions& o)
{
    RenderResult result;

    // The performance, in engine samples.
    juce::MidiFile input;
    {
        // The stream is scoped so the input file closes once it has been read.
        juce::FileInputStream stream (o.performance);
        if (! stream.openedOk() || ! input.readFrom (stream))
        {
            result.error = "cannot read the MIDI file " + o.performance.getFullPathName();
            return result;
        }
    }
    // From here on, timestamps are in seconds, following the file's own tempo map.
    input.convertTimestampTicksToSeconds();

    std::vector<TimedEvent> events;
    // All tracks are merged. Meta events are dropped and non-finite times skipped, and negative
    // times clamp to sample 0. For example, 1.5 s at 48000 Hz becomes sample 72000.
    for (int t = 0; t < input.getNumTracks(); ++t)
        for (const auto* e : *input.getTrack (t))
            if (! e->message.isMetaEvent() && std::isfinite (e->message.getTimeStamp()))
                events.push_back (
                    { (juce::int64) std::llround (std::max (0.0, e->message.getTimeStamp()) * o.sampleRate),
                      e->message });
    // stable_sort keeps the file's track order for events on the same sample.
    std::stable_sort (events.begin(), events.end(),
                      [] (const TimedEvent& a, const TimedEvent& b) { return a.sample < b.sample; });

    const juce::int64 lastSample = events.empty() ? 0 : events.back().sample;
    // The tail is always added, so with the defaults an empty performance still renders 4 s, or
    // 192000 samples.
    const auto total = lastSample + (juce::int64) (o.tailSeconds * o.sampleRate);
    if ((double) total / o.sampleRate > maxRenderSeconds)
    {
        result.error = "the performance is longer than 30 minutes";
        return result;
    }

    // The processor, as a host would run it.
    Engine processor;
    RenderPlayHead head;
    head.playing = o.playing;
    head.bpm = o.bpm;
    // The playhead is attached before prepareToPlay, so the engine can query it from the first
    // call on.
    processor.setPlayHead (&head);
    processor.prepareToPlay (o.sampleRate, o.blockSize);

    // A sketchFile that is set replaces the preset name, and a default File means none was given.
    const auto sketch = o.sketchFile != juce::File() ? o.sketchFile : findPresetFile (o.presetName);
    if (sketch == juce::File() || ! processor.loadSketchFile (sketch))
    {
        result.error = o.sketchFile != juce::File() ? "cannot load the sketch " + o.sketchFile.getFullPathName()
                                                    : "no preset named \"" + o.presetName + "\"";
        return result;
    }
    result.presetUsed = o.sketchFile != juce::File() ? sketch.getFileName() : o.presetName;

    // Scratch audio of two channels and one block. Its samples are never read here.
    juce::AudioBuffer<float> audio (2, o.blockSize);
    juce::MidiBuffer midi;
    juce::MidiMessageSequence out;
    // Output ticks per engine sample: at 120 bpm and 48000 Hz, 2 × 960 / 48000 = 0.04, so a
    // 256-sample block spans 10.24 ticks.
    const double ticksPerSample = o.bpm / 60.0 * outputTicksPerQuarter / o.sampleRate;
    size_t next = 0;

    // Only whole blocks are processed, so the last one may run past total.
    for (juce::int64 pos = 0; pos < total; pos += o.blockSize)
    {
        midi.clear();
        // Events with a sample in [pos, pos + blockSize) go into this block at their offset from
        // pos.
        while (next < events.size() && events[next].sample < pos + o.blockSize)
        {
            midi.addEvent (events[next].message, (int) (events[next].sample - pos));
            ++next;
        }

        // Quarter notes elapsed at the block start: for example, pos 48000 at 48000 Hz and 120 bpm
        // gives 2.0.
        head.ppq = (double) pos / o.sampleRate * o.bpm / 60.0;
        // The same buffer is read below as what the engine sent out for this block.
        processor.processBlock (audio, midi);
        // No message loop runs here: the message thread's share of the work comes between blocks.
        processor.serviceAudioThreadRoom();

        for (const auto meta : midi)
        {
            auto m = meta.getMessage();
            // Absolute sample position converted to ticks and rounded to the nearest tick.
            m.setTimeStamp (std::round ((double) (pos + meta.samplePosition) * ticksPerSample));
            out.addEvent (m);
            ++result.events;
            if (m.isNoteOn())
                ++result.notes;
        }
    }

    // A tempo event at tick 0 lets a reader map ticks back to time at the render tempo, e.g. 120
    // bpm gives 500000 microseconds per quarter.
    out.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::llround (60000000.0 / o.bpm)), 0.0);
    out.sort();
    // Links each note-on to its note-off in the written sequence.
    out.updateMatchedPairs();

    juce::MidiFile file;
    file.setTicksPerQuarterNote (outputTicksPerQuarter);
    file.addTrack (out);

    // The file is written beside the target and then swapped in, so a failed write leaves any
    // existing output in place.
    juce::TemporaryFile temp (o.output);
    {
        juce::FileOutputStream stream (temp.getFile());
        // Written as a format 1 MIDI file.
        if (! stream.openedOk() || ! file.writeTo (stream, 1))
        {
            result.error = "cannot write " + o.output.getFullPathName();
            return result;
        }
    }
    if (! temp.overwriteTargetFileWithTemporary())
    {
        result.error = "cannot write " + o.output.getFullPathName();
        return result;
    }

    // Reports the rendered span as total samples, not rounded up to whole blocks.
    result.seconds = (double) total / o.sampleRate;
    result.ok = true;
    return result;
}
