// Writes the seed corpora of the fuzz targets from the project's own writers,
// the factory presets and the demo performance:
//   quorvel_fuzz_seeds <source folder> <corpus folder>
// Each entry point gets a folder named like its target.

#include <cmath>
#include <set>

#include "engine/AudioLinkHub.h"
#include "exchange/ClipExport.h"
#include "persistence/UserSettings.h"
#include "tests/harness/EngineHarness.h"

namespace
{
// Skips the first four bytes of the block, reads a little-endian length at byte 4, and takes that
// many bytes of UTF-8 from byte 8. The result is the bare XML that the state entry wraps again
// through hostState.
juce::String xmlTextOfState (Engine& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    const auto length = (size_t) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (block.getData(), 4));
    return juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8, (int) length);
}

// Every MIDI key, 0 to 127, so the text and MIDI exports cover whatever the preset filled.
std::set<int> allKeys()
{
    std::set<int> keys;
    for (int k = 0; k < 128; ++k)
        keys.insert (k);
    return keys;
}

// Channel c advances by 0.05 × (c + 1) radians per sample at half amplitude, so in a stereo buffer
// channel 1 runs twice as fast as channel 0 and the channels differ.
std::shared_ptr<const KeyAudio> shortSine (int frames, int channels)
{
    auto a = std::make_shared<KeyAudio>();
    a->buffer.setSize (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            a->buffer.setSample (c, i, (float) (0.5 * std::sin (0.05 * i * (c + 1))));
    a->sampleRate = 48000.0;
    a->rootNote = 60;
    return a;
}
}

int main (int argc, char** argv)
{
    // Any other argument count prints the usage line and exits with 2.
    if (argc != 3)
    {
        std::fprintf (stderr, "usage: quorvel_fuzz_seeds <source folder> <corpus folder>\n");
        return 2;
    }
    const juce::File source { juce::String (argv[1]) }, corpus { juce::String (argv[2]) };
    // Points settings at a throwaway folder before any engine exists; the folder is deleted at the
    // end.
    const auto dataFolder = qtest::useTemporaryDataFolder();
    const juce::ScopedJuceInitialiser_GUI juce;

    auto folder = [&corpus] (const char* name)
    {
        auto f = corpus.getChildFile (name);
        f.createDirectory();
        return f;
    };
    const auto state = folder ("state"), sketch = folder ("sketch"), settings = folder ("settings"),
               cliptext = folder ("cliptext"), liveclip = folder ("liveclip"), midifile = folder ("midifile"),
               audiolink = folder ("audiolink");

    // Presets are numbered in the order the recursive search returns them, and one name is shared
    // by the sketch, state, text and MIDI seeds of that preset.
    int n = 0;
    for (const auto& preset :
         source.getChildFile ("resources/presets").findChildFiles (juce::File::findFiles, true, "*.sketch"))
    {
        const auto name = "preset-" + juce::String (n++);
        // Copied before loading, so a preset the engine refuses still seeds the sketch corpus; the
        // continue skips only the derived seeds.
        preset.copyFileTo (sketch.getChildFile (name + ".sketch"));

        qtest::EngineHarness h;
        auto& p = h.proc();
        if (! p.loadSketchFile (preset))
            continue;
        state.getChildFile (name + ".xml").replaceWithText (xmlTextOfState (p));
        cliptext.getChildFile (name + ".txt").replaceWithText (buildClipText (p, allKeys(), 0));

        juce::MemoryOutputStream mid;
        // A type-1 MIDI file built from the clips of every key in layer 0.
        buildExportMidiFile (clipsForExport (p, allKeys(), 0)).writeTo (mid, 1);
        midifile.getChildFile (name + ".mid").replaceWithData (mid.getData(), mid.getDataSize());
    }

    // Audio on keys, in a state and in a sketch.
    {
        qtest::EngineHarness h;
        auto& p = h.proc();
        // Key 60 gets 2000 stereo frames plus a clip of notes 60 and 64, and key 62 gets 900 mono
        // frames.
        qtest::loadAudioKeys (p, { { 60, shortSine (2000, 2) }, { 62, shortSine (900, 1) } },
                              { { 60, qtest::makeClip ({ { 60, 0, 100 }, { 64, 200, 100 } }) } });
        state.getChildFile ("audio.xml").replaceWithText (xmlTextOfState (p));
        p.writeSketchToFile (sketch.getChildFile ("audio.sketch"));
    }

    source.getChildFile ("resources/demo/demo-performance.mid").copyFileTo (midifile.getChildFile ("demo.mid"));

    {
        UserSettings s (settings.getChildFile ("settings.xml"));
        s.set (UserSetting::editorWidth, 1400);
        s.set (UserSetting::pasteHintDismissed, true);
    }

    liveclip.getChildFile ("clip.xml")
        .replaceWithText (
            R"(<Ableton><LiveSet><MidiClip Time="0"><CurrentEnd Value="4"/><Notes><KeyTracks>)"
            R"(<KeyTrack Id="0"><Notes><MidiNoteEvent Time="0" Duration="0.5" Velocity="100"/>)"
            R"(<MidiNoteEvent Time="1" Duration="0.5" Velocity="90" IsEnabled="false"/></Notes><MidiKey Value="60"/></KeyTrack>)"
            R"(<KeyTrack Id="1"><Notes><MidiNoteEvent Time="2" Duration="1" Velocity="80"/></Notes><MidiKey Value="64"/></KeyTrack>)"
            R"(</KeyTracks></Notes></MidiClip></LiveSet></Ableton>)");

    // Ring headers: fresh, lapped, and wrapped around the top of the range.
    const int64_t positions[][2] = { { 0, 0 }, { 200000, 0 }, { 96010, 95990 }, { INT64_MAX, INT64_MAX - 40 } };
    int h = 0;
    for (const auto& pos : positions)
    {
        // Value-initialised, so every field not set below is zero.
        AudioLinkHub::Header header {};
        header.state = AudioLinkHub::readyWord;
        header.version = 1;
        header.channels = 2;
        header.capacity = AudioLinkHub::capacityFrames;
        header.writePosition = pos[0];
        header.readPosition = pos[1];
        // The struct's raw bytes are written exactly as they sit in memory. Pairs are write then
        // read position, e.g. {96010, 95990} leaves the writer 20 frames ahead.
        audiolink.getChildFile ("header-" + juce::String (h++) + ".bin").replaceWithData (&header, sizeof (header));
    }

    dataFolder.deleteRecursively();
    return 0;
}
