// The MIDI engine's per-block tail through the built VST3 bundle, loaded as a
// host loads it: all 116 playable keys latched and looping 2 s phrases of 100
// events (launched on the beat, as a document's defaults have it), 48 kHz,
// 128-sample blocks. Each case twice: through JUCE's VST3 host, whose own
// handling of the events is part of the time, and with the plug-in's process
// call made directly with plain event lists, as a host with lean event
// handling makes it. Beside each, block for block in turn, an instance of the
// bundle with no clips.
//
//   build/bench/quorvel_vst3_tail_bench build/Quorvel_artefacts/Release/VST3/Quorvel.vst3

#include <cstdio>
#include <iostream>

#include <juce_audio_processors/juce_audio_processors.h>

#include "bench/Phrases.h"
#include "bench/Tail.h"
#include "tests/host/Vst3Hosting.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstevents.h>

namespace
{
// At 48 kHz a 128-sample block must finish within 128 / 48000 s, about 2666.7 us, which the table
// header prints as a budget of 2667 us.
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
// Each note is written as a note-on and a note-off, so 50 notes give the 100 events per key that
// the table rows name.
constexpr int phraseNotes = 50;
constexpr double spacingMs = 40.0;

// A host's state of the plug-in with a 2 s phrase of 50 notes (100 events)
// on every playable key, latched and looping; or with no clips at all.
juce::MemoryBlock stateDocument (bool withClips)
{
    // Trigger mode 2 is the index the editor's "latch" button writes, so every key with a clip
    // latches on its first note-on.
    juce::XmlElement root ("QuorvelState");
    root.setAttribute ("version", "5");
    root.setAttribute ("triggerMode", 2);
    root.setAttribute ("loopEnabled", 1);
    // The Keys element is created even without clips, because the loop condition tests withClips;
    // the idle instance then loads an empty key list.
    auto* keys = root.createNewChildElement ("Keys");
    for (int key = 0; withClips && key < 128; ++key)
    {
        if (! playableByDefault (key))
            continue;
        auto* k = keys->createNewChildElement ("Key");
        k->setAttribute ("key", key);
        k->setAttribute ("bpm", 120.0);
        k->setAttribute ("tail", densePhraseTailMs (spacingMs));
        // Each event stores in "w" its distance from the event before it, across note boundaries.
        // For example, with an on at 0 and an off at 30 followed by an on at 40, the values are 0,
        // 30 and 10.
        double last = 0.0;   // the time of the previous event
        for (int i = 0; i < phraseNotes; ++i)
        {
            const auto n = densePhraseNote (key, i, spacingMs);
            // The lambda takes last by reference, so each call moves the reference point forward.
            // The on must be added before its off, or the off's delta would be measured from the
            // wrong event.
            auto add = [k, &n, &last] (bool on, double time)
            {
                auto* e = k->createNewChildElement ("E");
                e->setAttribute ("n", n.note);
                e->setAttribute ("v", on ? n.velocity : 0);
                e->setAttribute ("c", n.channel);
                e->setAttribute ("on", on ? 1 : 0);
                e->setAttribute ("w", time - last);
                last = time;
            };
            add (true, n.startMs);
            add (false, n.startMs + n.lengthMs);
        }
    }
    juce::MemoryBlock state;
    // The XML goes to binary and then through wrapForHost, giving the form the constructor passes
    // to setStateInformation.
    juce::AudioProcessor::copyXmlToBinary (root, state);
    return wrapForHost (state);
}

// A plain event list with room made beforehand.
struct EventList : Steinberg::Vst::IEventList
{
    // Room for 8192 events is reserved up front, so that play and addEvent do not reallocate
    // during the timed blocks.
    EventList() { events.reserve (8192); }
    Steinberg::int32 PLUGIN_API getEventCount() override { return (Steinberg::int32) events.size(); }
    Steinberg::tresult PLUGIN_API getEvent (Steinberg::int32 index, Steinberg::Vst::Event& e) override
    {
        // An index outside the list is refused with kInvalidArgument, and the event is left
        // untouched.
        if (index < 0 || index >= (Steinberg::int32) events.size())
            return Steinberg::kInvalidArgument;
        e = events[(size_t) index];
        return Steinberg::kResultOk;
    }
    Steinberg::tresult PLUGIN_API addEvent (Steinberg::Vst::Event& e) override
    {
        events.push_back (e);
        return Steinberg::kResultOk;
    }
    // The list is a plain member of Instance and is not reference counted. queryInterface offers
    // nothing, and addRef and release always return 1 without freeing anything.
    Steinberg::tresult PLUGIN_API queryInterface (const Steinberg::TUID, void** obj) override
    {
        *obj = nullptr;
        return Steinberg::kNoInterface;
    }
    Steinberg::uint32 PLUGIN_API addRef() override { return 1; }
    Steinberg::uint32 PLUGIN_API release() override { return 1; }

    std::vector<Steinberg::Vst::Event> events;
};

// One instance of the bundle, played block by block either way.
struct Instance
{
    // If the bundle cannot be instantiated, plugin stays null and processor stays null. main
    // checks both before any block is played.
    Instance (juce::VST3PluginFormat& format, const juce::PluginDescription& d, bool withClips, bool direct)
        : direct (direct)
    {
        juce::String error;
        plugin = format.createInstanceFromDescription (d, rate, blockSize, error);
        if (plugin == nullptr)
            return;
        // Buses, rate and prepareToPlay are set up before the state is applied, so the state lands
        // in an instance that is already prepared for 48 kHz, 128-sample blocks.
        plugin->enableAllBuses();
        plugin->setRateAndBufferSizeDetails (rate, blockSize);
        plugin->prepareToPlay (rate, blockSize);
        const auto state = stateDocument (withClips);
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        // This is the raw processor interface, which the direct path uses. The reference obtained
        // here is released in the destructor.
        processor = queryFrom<Steinberg::Vst::IAudioProcessor> (componentOf (*plugin));
        audio.setSize (2, blockSize);
        // 64 KiB of event room is reserved, so the hosted path's MidiBuffer does not grow while
        // blocks are timed.
        midi.ensureSize (64 * 1024);

        // Each playable key gets one note-on, in both the MidiBuffer and the EventList. One
        // untimed block starts the keys, and the series and note count are then reset, so the
        // measurement begins with every key already latched.
        if (withClips)
        {
            for (int key = 0; key < 128; ++key)
                if (playableByDefault (key))
                    play (key);
            block();   // the keys start; not timed
            cpu.clear();
            wall.clear();
            notesOut = 0;
        }
    }

    // The interface reference is released first; then the instance's resources are freed, before
    // unique_ptr destroys the plug-in itself.
    ~Instance()
    {
        if (processor != nullptr)
            processor->release();
        if (plugin != nullptr)
            plugin->releaseResources();
    }

    // The same note is queued for both paths. JUCE gets velocity 100 of 127, while VST3 gets it
    // normalised to 100 / 127, about 0.787. Offset and channel stay zero from the
    // value-initialisation, and noteId -1 means no note ID.
    void play (int key)
    {
        midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
        Steinberg::Vst::Event e {};
        e.type = Steinberg::Vst::Event::kNoteOnEvent;
        e.noteOn.pitch = (Steinberg::int16) key;
        e.noteOn.velocity = 100.0f / 127.0f;
        e.noteOn.noteId = -1;
        input.events.push_back (e);
    }

    // One block records CPU time (the thread clock) and wall time, and counts note-ons from
    // whichever output the path filled. All event buffers are then cleared, so the note-ons queued
    // by play reach only the first block.
    void block()
    {
        audio.clear();
        const auto wallStart = std::chrono::steady_clock::now();
        cpu.push_back (microseconds ([this] { direct ? processDirectly() : plugin->processBlock (audio, midi); }));
        wall.push_back (microsecondsSince (wallStart));
        // In the hosted path processBlock leaves its MIDI output in midi; in the direct path
        // output.events is filled instead. Summing both therefore counts either path.
        for (const auto meta : midi)
            notesOut += meta.getMessage().isNoteOn() ? 1 : 0;
        for (const auto& e : output.events)
            notesOut += e.type == Steinberg::Vst::Event::kNoteOnEvent ? 1 : 0;
        midi.clear();
        input.events.clear();
        output.events.clear();
    }

    // The ProcessData has no input buses and one stereo output bus over the JUCE buffer's
    // channels. There is no process context, so the plug-in gets no host tempo or position.
    void processDirectly()
    {
        float* channels[2] { audio.getWritePointer (0), audio.getWritePointer (1) };
        Steinberg::Vst::AudioBusBuffers bus {};
        bus.numChannels = 2;
        bus.channelBuffers32 = channels;
        Steinberg::Vst::ProcessData data {};
        data.processMode = Steinberg::Vst::kRealtime;
        data.symbolicSampleSize = Steinberg::Vst::kSample32;
        data.numSamples = blockSize;
        data.numOutputs = 1;
        data.outputs = &bus;
        data.inputEvents = &input;
        data.outputEvents = &output;
        processor->process (data);
    }

    bool direct;
    std::unique_ptr<juce::AudioPluginInstance> plugin;
    Steinberg::Vst::IAudioProcessor* processor = nullptr;
    juce::AudioBuffer<float> audio;
    juce::MidiBuffer midi;
    EventList input, output;
    std::vector<double> cpu, wall;
    int notesOut = 0;
};

// The row shows the median, 99th percentile and maximum for CPU time and for wall time, then the
// note-ons the instance put out over the run.
void printRow (const char* name, const Instance& i)
{
    const auto cpu = tailOf (i.cpu), wall = tailOf (i.wall);
    std::printf ("| %s | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %d |\n", name, cpu.median, cpu.p99, cpu.max,
                 wall.median, wall.p99, wall.max, i.notesOut);
}
}

int main (int argc, char** argv)
{
    // Exit code 2 marks a usage error, and 1 marks a failure to load.
    if (argc < 2)
    {
        std::cerr << "usage: quorvel_vst3_tail_bench <Quorvel.vst3>" << std::endl;
        return 2;
    }

    const juce::ScopedJuceInitialiser_GUI juce;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    // The path is resolved against the working directory. getChildFile also accepts an absolute
    // path.
    format.findAllTypesForFile (descriptions,
                                juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]).getFullPathName());
    if (descriptions.isEmpty())
    {
        std::cerr << "no plug-in in " << argv[1] << std::endl;
        return 1;
    }

    // Only the first description found in the bundle is used, and all four instances are created
    // from it.
    const auto& d = *descriptions[0];
    Instance hosted (format, d, true, false), hostedIdle (format, d, false, false);
    Instance direct (format, d, true, true), directIdle (format, d, false, true);
    for (const auto* i : { &hosted, &hostedIdle, &direct, &directIdle })
        if (i->plugin == nullptr || i->processor == nullptr)
        {
            std::cerr << "no instance" << std::endl;
            return 1;
        }

    const int blocks = (int) (30.0 * rate / blockSize);
    // For each block, the four instances run in turn, so a stall of the machine falls on every
    // case at about the same time. 30 s at 48 kHz in 128-sample blocks is 11250 blocks.
    for (int b = 0; b < blocks; ++b)
        for (auto* i : { &hosted, &hostedIdle, &direct, &directIdle })
            i->block();

    std::printf ("\nMIDI engine through the VST3 bundle, microseconds per block (budget %.0f us, %d blocks)\n\n",
                 blockSize / rate * 1.0e6, blocks);
    std::printf ("| Case | CPU median | CPU p99 | CPU max | Wall median | Wall p99 | Wall max | Note-ons out |\n"
                 "|---|---|---|---|---|---|---|---|\n");
    printRow ("JUCE's VST3 host: 116 keys latched, 2 s loops of 100 events", hosted);
    printRow ("JUCE's VST3 host: no clips", hostedIdle);
    printRow ("The plug-in's process call: 116 keys latched, 2 s loops of 100 events", direct);
    printRow ("The plug-in's process call: no clips", directIdle);
    // The run succeeds only if both clip instances produced note-ons, which shows the state loaded
    // and the keys played along either path.
    return hosted.notesOut > 0 && direct.notesOut > 0 ? 0 : 1;
}
