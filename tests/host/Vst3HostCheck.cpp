// Loads the built Quorvel.vst3 through JUCE's VST3 hosting, as a host would,
// and checks what the host sees and what comes out of processBlock.
//
// Usage: quorvel_vst3_host_check <path to Quorvel.vst3>

#include <atomic>
#include <functional>
#include <thread>
#include <iostream>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "tests/host/Vst3Hosting.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivstunits.h>
#include <pluginterfaces/vst/vstspeaker.h>

namespace
{
// Running totals shared by every check below; main turns failed into the exit code.
int passed = 0, failed = 0;

// Counts and prints one line per result and never stops the run, so later checks still execute
// after a failure.
void check (bool ok, const juce::String& what)
{
    (ok ? passed : failed)++;
    std::cout << (ok ? "  ok    " : "  FAIL  ") << what << std::endl;
}

// Both values must convert to juce::String (int, double, String here), since a mismatch prints
// them, e.g. "input channels (got 1, expected 0)".
template <typename A, typename B>
void checkEqual (const A& actual, const B& expected, const juce::String& what)
{
    const bool ok = actual == expected;
    check (ok, what
                   + (ok ? juce::String()
                         : " (got " + juce::String (actual) + ", expected " + juce::String (expected) + ")"));
}

// One MIDI message and its sample offset within a block.
struct Sent
{
    int pos;
    juce::MidiMessage msg;
};

// Plays one block over a cleared stereo buffer and returns what the plug-in left in the MIDI
// buffer it was given, which is its MIDI output.
std::vector<Sent> run (juce::AudioPluginInstance& plugin, int blockSize, const std::vector<Sent>& in)
{
    // Two channels, matching the setPlayConfigDetails (0, 2, ...) the callers apply before
    // playing.
    juce::AudioBuffer<float> audio (2, blockSize);
    audio.clear();
    juce::MidiBuffer midi;
    for (const auto& s : in)
        midi.addEvent (s.msg, s.pos);

    plugin.processBlock (audio, midi);

    std::vector<Sent> out;
    for (const auto meta : midi)
        out.push_back ({ meta.samplePosition, meta.getMessage() });
    return out;
}

// Number of messages for which pred holds, for example note-ons of key 60.
int count (const std::vector<Sent>& messages, const std::function<bool (const juce::MidiMessage&)>& pred)
{
    int n = 0;
    for (const auto& s : messages)
        n += pred (s.msg) ? 1 : 0;
    return n;
}

// Asks about the current layout with only output bus 0 replaced; nothing is applied to the
// instance.
bool layoutAccepted (juce::AudioPluginInstance& plugin, const juce::AudioChannelSet& output)
{
    auto layout = plugin.getBusesLayout();
    layout.getChannelSet (false, 0) = output;
    return plugin.checkBusesLayoutSupported (layout);
}

// String128 is a zero-terminated UTF-16 array, read here through JUCE's UTF-16 pointer.
juce::String fromString128 (const Steinberg::Vst::String128 s)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (s)));
}

// JUCE's host only lists programs that come with a program-change parameter,
// which a one-program plug-in has none of; hosts and validators read the
// program list from the component's unit info, so check it there.
void checkProgramList (juce::AudioPluginInstance& plugin)
{
    // A found interface carries a reference from queryInterface, released once the checks end;
    // when nothing is found there is nothing to release.
    auto* units = queryFrom<Steinberg::Vst::IUnitInfo> (componentOf (plugin));
    check (units != nullptr, "component has unit info");
    if (units == nullptr)
        return;

    checkEqual ((int) units->getProgramListCount(), 1, "one program list");
    // Zeroed, and when the list info cannot be read, the program count and name checks are skipped
    // rather than failed.
    Steinberg::Vst::ProgramListInfo info {};
    if (units->getProgramListInfo (0, info) == Steinberg::kResultOk)
    {
        checkEqual ((int) info.programCount, 1, "one program");
        Steinberg::Vst::String128 name {};
        const bool named = units->getProgramName (info.id, 0, name) == Steinberg::kResultOk;
        // The name is printed even when it is empty, so a failure shows what came back.
        check (named && fromString128 (name).isNotEmpty(), "the program has a name: " + fromString128 (name));
    }
    units->release();
}

// A VST3 host may deactivate any bus at will, so JUCE's host classes treat a
// disabled output as always possible. Asking the component for an empty
// output arrangement reaches the plug-in's own layout check.
void checkArrangements (juce::AudioPluginInstance& plugin)
{
    using namespace Steinberg::Vst;
    // The same reference rule as the unit info: released at the end, nothing to release on null.
    auto* processor = queryFrom<IAudioProcessor> (componentOf (plugin));
    check (processor != nullptr, "component is an audio processor");
    if (processor == nullptr)
        return;

    // No input buses and one output bus with the given arrangement; only kResultTrue counts as
    // accepted.
    auto accepts = [processor] (SpeakerArrangement output)
    {
        SpeakerArrangement none = SpeakerArr::kEmpty;
        return processor->setBusArrangements (&none, 0, &output, 1) == Steinberg::kResultTrue;
    };

    check (! accepts (SpeakerArr::kEmpty), "empty output arrangement refused");
    check (! accepts (SpeakerArr::k51), "5.1 output arrangement refused");
    check (accepts (SpeakerArr::kMono), "mono output arrangement accepted");
    check (accepts (SpeakerArr::kStereo), "stereo output arrangement accepted");
    processor->release();
}

// Compares what the scan of the bundle reports, before any instance exists.
void checkDescription (const juce::PluginDescription& d)
{
    std::cout << "Description" << std::endl;
    checkEqual (d.name, juce::String ("Quorvel"), "name");
    checkEqual (d.manufacturerName, juce::String ("Pellwick"), "vendor");
    checkEqual (d.version, juce::String ("0.2.1"), "version");
    checkEqual (d.category, juce::String ("Instrument|Synth"), "category");
    check (d.isInstrument, "is an instrument");
    checkEqual (d.numInputChannels, 0, "input channels");
    checkEqual (d.numOutputChannels, 2, "output channels");
}

void checkInstance (juce::AudioPluginInstance& plugin)
{
    std::cout << "Instance" << std::endl;
    checkEqual (plugin.getName(), juce::String ("Quorvel"), "instance name");
    checkEqual (plugin.getBusCount (true), 0, "input buses");
    checkEqual (plugin.getBusCount (false), 1, "output buses");
    // The bus checks run only when an output bus exists; the bus count check above already reports
    // its absence.
    if (auto* bus = plugin.getBus (false, 0))
    {
        checkEqual (bus->getName(), juce::String ("Output"), "output bus name");
        check (bus->getCurrentLayout() == juce::AudioChannelSet::stereo(), "output is stereo by default");
        check (bus->isEnabledByDefault(), "output enabled by default");
    }
    // Mono and stereo must both pass the layout check, while 5.1 must fail it.
    check (layoutAccepted (plugin, juce::AudioChannelSet::stereo()), "stereo output accepted");
    check (layoutAccepted (plugin, juce::AudioChannelSet::mono()), "mono output accepted");
    check (! layoutAccepted (plugin, juce::AudioChannelSet::create5point1()), "5.1 output refused");
    check (plugin.acceptsMidi(), "accepts MIDI");
    check (plugin.producesMidi(), "produces MIDI");
    checkProgramList (plugin);
    checkArrangements (plugin);
    checkEqual (plugin.getTailLengthSeconds(), 0.0, "tail length");
}

// Every run below is one block of the same prepared instance, so held notes and pending note-offs
// carry from one run to the next.
void checkProcessing (juce::AudioPluginInstance& plugin)
{
    std::cout << "Processing" << std::endl;
    const int blockSize = 512;
    plugin.setPlayConfigDetails (0, 2, 48000.0, blockSize);
    plugin.prepareToPlay (48000.0, blockSize);

    // Sustain on channel 3 goes out on all 16 channels; controller 65 passes as it is.
    auto out = run (plugin, blockSize,
                    { { 100, juce::MidiMessage::controllerEvent (3, 64, 127) },
                      { 200, juce::MidiMessage::controllerEvent (3, 65, 90) } });
    // A channel counts only when it holds exactly one such message: two sustains on channel 3
    // would make it count 0 and the total 15.
    int sustainChannels = 0;
    for (int c = 1; c <= 16; ++c)
        sustainChannels += count (out,
                                  [c] (const juce::MidiMessage& m) {
            return m.isController() && m.getControllerNumber() == 64 && m.getChannel() == c
                   && m.getControllerValue() == 127;
                           }) == 1
            ? 1
            : 0;
    checkEqual (sustainChannels, 16, "sustain on every channel once");
    checkEqual (count (out, [] (const juce::MidiMessage& m)
                       { return m.isController() && m.getControllerNumber() == 65 && m.getChannel() == 3; }),
                1, "controller 65 passes on its own channel");
    checkEqual (count (out, [] (const juce::MidiMessage& m)
                       { return m.isController() && m.getControllerNumber() == 65 && m.getChannel() != 3; }),
                0, "controller 65 is not fanned out");

    // Key 60, and key 72 played an octave down (transpose down is key 57), start
    // note 60 at the same instant: the host gets one note-on, and one note-off
    // when the second of them ends.
    out = run (plugin, blockSize,
               { { 10, juce::MidiMessage::noteOn (1, 60, (juce::uint8) 100) },
                 { 10, juce::MidiMessage::noteOn (1, 57, (juce::uint8) 100) },
                 { 10, juce::MidiMessage::noteOn (1, 72, (juce::uint8) 100) } });
    // All three presses land on note 60 at offset 10, so exactly one note-on of 60 and nothing
    // else is expected.
    checkEqual (count (out, [] (const juce::MidiMessage& m) { return m.isNoteOn() && m.getNoteNumber() == 60; }), 1,
                "duplicate note-on reaches the host once");
    checkEqual (count (out, [] (const juce::MidiMessage& m) { return m.isNoteOn() && m.getNoteNumber() != 60; }), 0,
                "no other note sounds");

    // Releasing key 60 ends the first of the two note-60 sources, so no note-off may appear yet.
    out = run (plugin, blockSize, { { 20, juce::MidiMessage::noteOff (1, 60) } });
    checkEqual (count (out, [] (const juce::MidiMessage& m) { return m.isNoteOff(); }), 0,
                "first end of the duplicate is held back");

    // Releasing 72 and then 57 in the same block: exactly one note-off of 60 must result.
    out = run (plugin, blockSize,
               { { 30, juce::MidiMessage::noteOff (1, 72) }, { 40, juce::MidiMessage::noteOff (1, 57) } });
    checkEqual (count (out, [] (const juce::MidiMessage& m) { return m.isNoteOff() && m.getNoteNumber() == 60; }), 1,
                "one note-off after the second end");

    plugin.releaseResources();
}

// A 24-bit FLAC of a sine at 0.01 × (channel + 1) radians per sample and amplitude 0.25, as Base64
// text for an Audio element.
juce::String flacBase64 (int channels, double rate, int frames)
{
    juce::AudioBuffer<float> buffer (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            buffer.setSample (c, i, 0.25f * (float) std::sin (0.01 * i * (c + 1)));

    juce::MemoryBlock data;
    {
        // The inner scope destroys the writer, which finishes the FLAC stream, before the data is
        // encoded.
        juce::FlacAudioFormat flac;
        std::unique_ptr<juce::AudioFormatWriter> writer (flac.createWriterFor (
            new juce::MemoryOutputStream (data, false), rate, (unsigned int) channels, 24, {}, 0));
        writer->writeFromAudioSampleBuffer (buffer, 0, frames);
    }
    return juce::Base64::toBase64 (data.getData(), data.getSize());
}

// Channels and rate of the audio a state document holds on a key.
std::pair<int, double> audioInState (const juce::XmlElement& state, int key)
{
    // Searches every child of the root, whatever layer it stands for, and every key in it; a key
    // whose audio cannot be decoded does not end the search.
    for (auto* keys : state.getChildIterator())
        for (auto* k : keys->getChildIterator())
            if (k->getIntAttribute ("key", -1) == key)
                if (auto* audio = k->getChildByName ("Audio"))
                {
                    juce::MemoryOutputStream decoded;
                    juce::Base64::convertFromBase64 (decoded, audio->getAllSubText().trim());
                    juce::FlacAudioFormat flac;
                    std::unique_ptr<juce::AudioFormatReader> reader (flac.createReaderFor (
                        new juce::MemoryInputStream (decoded.getData(), decoded.getDataSize(), true), true));
                    if (reader != nullptr)
                        return { (int) reader->numChannels, reader->sampleRate };
                }
    // No such key, or no readable audio on it, gives zero channels and a rate of zero.
    return { 0, 0.0 };
}

// JUCE's VST3 host keeps a plug-in's state as the component's own bytes,
// Base64 in a "VST3PluginState" document.
std::unique_ptr<juce::AudioPluginInstance> newInstance (juce::VST3PluginFormat& format,
                                                        const juce::PluginDescription& d)
{
    // The error text is dropped; a failure returns null, which every caller checks.
    juce::String error;
    return format.createInstanceFromDescription (d, 48000.0, 512, error);
}

// A state saved by one instance and restored into a fresh one gives back every
// setting and key, audio included.
void checkState (juce::VST3PluginFormat& format, const juce::PluginDescription& d)
{
    std::cout << "State" << std::endl;
    // Settings, key 62 with two events and stereo 48 kHz audio, key 64 with four-channel 44.1 kHz
    // audio, and key 70 on the KeysUpper2 list whose clip plays note 75.
    const auto doc = "<QuorvelState version=\"5\" triggerMode=\"0\" visibleLayers=\"3\" focusedLayer=\"2\""
                     " keyboardInteraction=\"1\" loopEnabled=\"1\" loopLengthIdx=\"5\" inputQuantAmount=\"-30\""
                     " keySnapStart=\"30\" keySnapEnd=\"100\" keySnapScale=\"000000000000\" layerDry1=\"1\">"
                     "<Keys><Key key=\"62\" bpm=\"100\"><E n=\"62\" v=\"90\" c=\"2\" on=\"1\" w=\"0\"/>"
                     "<E n=\"62\" v=\"0\" c=\"2\" on=\"0\" w=\"250.5\"/>"
                     "<Audio sr=\"48000\" root=\"60\">"
                     + flacBase64 (2, 48000.0, 4800)
                     + "</Audio></Key>"
                       "<Key key=\"64\"><Audio sr=\"44100\">"
                     + flacBase64 (4, 44100.0, 1000)
                     + "</Audio></Key></Keys>"
                       "<KeysUpper2><Key key=\"70\" tail=\"20\"><E n=\"75\" v=\"64\" c=\"1\" on=\"1\" w=\"0\"/>"
                       "<E n=\"75\" v=\"0\" c=\"1\" on=\"0\" w=\"100\"/></Key></KeysUpper2></QuorvelState>";
    const auto parsed = juce::parseXML (doc);
    juce::MemoryBlock document;
    // JUCE's binary XML form is the component's own state, which wrapForHost then puts into the
    // form a JUCE host passes to setStateInformation.
    juce::AudioProcessor::copyXmlToBinary (*parsed, document);
    const auto loaded = wrapForHost (document);

    auto a = newInstance (format, d);
    auto b = newInstance (format, d);
    if (a == nullptr || b == nullptr)
    {
        check (false, "instances for the state check");
        return;
    }

    // A loads the document and saves it, b loads a's save and saves again: both saves must match
    // byte for byte and be larger than 100 bytes.
    a->setStateInformation (loaded.getData(), (int) loaded.getSize());
    juce::MemoryBlock saved;
    a->getStateInformation (saved);
    b->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock again;
    b->getStateInformation (again);
    check (saved.getSize() > 100 && saved == again, "a fresh instance gives back the same state");

    const auto state = unwrapFromHost (again);
    check (state != nullptr && state->hasTagName ("QuorvelState"), "the state is a QuorvelState document");
    if (state == nullptr)
        return;

    // Compared as text, so an attribute missing on both sides compares equal as two empty strings.
    for (const auto* name : { "triggerMode", "visibleLayers", "focusedLayer", "keyboardInteraction", "loopLengthIdx",
                              "inputQuantAmount", "keySnapStart", "keySnapEnd", "keySnapScale", "layerDry1" })
        checkEqual (state->getStringAttribute (name), parsed->getStringAttribute (name),
                    juce::String ("setting ") + name);

    const auto stereo = audioInState (*state, 62);
    checkEqual (stereo.first, 2, "stereo audio keeps two channels");
    checkEqual (stereo.second, 48000.0, "and its sample rate");
    // Key 64 held four channels in the document; the restored state must hold two.
    checkEqual (audioInState (*state, 64).first, 2, "four-channel audio comes back as two");
    // A plain text search of the restored document for the KeysUpper2 list and its note 75.
    check (state->toString().contains ("KeysUpper2") && state->toString().contains ("n=\"75\""),
           "layer 2 keeps its key");

    // The restored instance plays the restored key.
    b->setPlayConfigDetails (0, 2, 48000.0, 512);
    b->prepareToPlay (48000.0, 512);
    // The saved state is loaded once more after preparing, so the prepared instance plays it.
    b->setStateInformation (saved.getData(), (int) saved.getSize());
    // Key 70 is the key of the KeysUpper2 clip, whose first event is a note-on of 75 at wait 0.
    const auto out = run (*b, 512, { { 5, juce::MidiMessage::noteOn (1, 70, (juce::uint8) 100) } });
    // A further block is played, and its output is not checked.
    run (*b, 512, {});
    checkEqual (count (out, [] (const juce::MidiMessage& m) { return m.isNoteOn() && m.getNoteNumber() == 75; }), 1,
                "the restored clip of layer 2 plays");
    b->releaseResources();
}
}

// The performance settings, as a host lists, automates and stores them. The
// VST3 IDs come from the parameters' string IDs and must never change, or
// hosts lose the automation of saved projects.
struct ExpectedParameter
{
    // The name a host shows; parameters are found by it.
    const char* name;
    // The expected VST3 ID, compared as its decimal text.
    unsigned id;
    const char* texts;   // the value texts, or the first and last of a number
};

// Order does not matter here: each entry is looked up by name, and the instance may list more
// parameters than these.
const ExpectedParameter expectedParameters[] {
    { "Trigger Mode", 1466328955u, "Gate|One Shot|Latch" },
    { "Clip Polyphony", 1938283462u, "Poly|Mono" },
    { "Legato", 1040905678u, "Off|On" },
    { "Input Quantize", 767582444u, "Off|On" },
    { "Input Quantize Note", 1825816363u, "1/1|1/2|1/4|1/8|1/16|1/32" },
    { "Input Quantize Feel", 1825567967u, "Straight|Dotted|Triplet" },
    { "Input Quantize Amount", 1888712017u, "-100%|100%" },
    { "Launch Quantize", 1396907413u, "Off|On" },
    { "Launch Quantize Note", 1361201506u, "1/1|1/2|1/4|1/8|1/16|1/32" },
    { "Launch Quantize Feel", 1360953110u, "Straight|Dotted|Triplet" },
    { "Loop", 2076924925u, "Off|On" },
    { "Loop Length", 1443087283u, "Free|1/8|1/4|1/2|1 Bar|2 Bars|3 Bars|4 Bars|8 Bars" },
    { "Velocity Control", 1327734245u, "Off|On" },
    { "Velocity Source", 976538272u, "Velocity|Mod Wheel|Mono Aftertouch|Poly Aftertouch" },
    { "Velocity Amount", 2073548664u, "0%|100%" },
    { "Keyboard Interaction", 304372651u, "Layer|Mix|Cascade" },
    { "Live Resample", 1482046121u, "Off|On" },
};

// Linear search for the first parameter whose name, read to 128 characters, matches; null when
// none does.
juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
{
    for (auto* p : plugin.getParameters())
        if (p->getName (128) == name)
            return p;
    return nullptr;
}

// The value texts a host shows: one per step of a choice, the ends of a number.
juce::String valueTexts (juce::AudioProcessorParameter& p)
{
    // A parameter with 3 steps is read at 0, 0.5 and 1, which for the trigger mode gives "Gate|One
    // Shot|Latch"; more than 16 steps, or none, gives only the two ends, such as "-100%|100%".
    const int steps = p.getNumSteps();
    juce::StringArray texts;
    if (steps > 0 && steps <= 16)
        for (int i = 0; i < steps; ++i)
            texts.add (p.getText ((float) i / (float) (steps - 1), 64));
    else
        texts.addArray ({ p.getText (0.0f, 64), p.getText (1.0f, 64) });
    return texts.joinIntoString ("|");
}

void checkParameters (juce::VST3PluginFormat& format, const juce::PluginDescription& d)
{
    std::cout << "Parameters" << std::endl;
    auto plugin = newInstance (format, d);
    auto other = newInstance (format, d);
    if (plugin == nullptr || other == nullptr)
    {
        check (false, "instances for the parameter check");
        return;
    }

    for (auto* p : plugin->getParameters())
    {
        // Only hosted parameters carry a VST3 ID; any other prints an empty one.
        const auto id = dynamic_cast<juce::HostedAudioProcessorParameter*> (p) != nullptr
                            ? static_cast<juce::HostedAudioProcessorParameter*> (p)->getParameterID()
                            : juce::String();
        // Every parameter is listed before the checks, so a renamed or new one shows in the
        // output.
        std::cout << "        " << p->getName (128) << " [" << id << "] " << valueTexts (*p) << std::endl;
    }
    for (const auto& e : expectedParameters)
    {
        auto* p = parameterNamed (*plugin, e.name);
        auto* hosted = dynamic_cast<juce::HostedAudioProcessorParameter*> (p);
        // A missing or non-automatable parameter fails here; its ID and texts are checked only
        // when it is a hosted parameter.
        check (p != nullptr && p->isAutomatable(), juce::String ("parameter ") + e.name);
        if (p == nullptr || hosted == nullptr)
            continue;
        checkEqual (hosted->getParameterID(), juce::String (e.id), juce::String ("  its VST3 ID"));
        checkEqual (valueTexts (*p), juce::String (e.texts), juce::String ("  its value texts"));
    }

    // Automation of the trigger mode reaches the engine: a key then latches.
    const int blockSize = 512;
    plugin->setPlayConfigDetails (0, 2, 48000.0, blockSize);
    plugin->prepareToPlay (48000.0, blockSize);
    auto* trigger = parameterNamed (*plugin, "Trigger Mode");
    if (trigger != nullptr)
    {
        // Trigger mode 0 is Gate, and key 62 on the first layer holds a note-on of 74.
        const auto doc = juce::String ("<QuorvelState version=\"5\" triggerMode=\"0\"><Keys><Key key=\"62\">"
                                       "<E n=\"74\" v=\"90\" c=\"1\" on=\"1\" w=\"0\"/></Key></Keys></QuorvelState>");
        juce::MemoryBlock document;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (doc), document);
        const auto state = wrapForHost (document);
        plugin->setStateInformation (state.getData(), (int) state.getSize());
        checkEqual (trigger->getCurrentValueAsText(), juce::String ("Gate"), "the state's trigger mode: Gate");

        // 1.0 is the top of the range, the last choice, Latch; a block is played before the text
        // is read.
        trigger->setValue (1.0f);   // the host's automation lane
        run (*plugin, blockSize, {});
        checkEqual (trigger->getCurrentValueAsText(), juce::String ("Latch"), "automated to Latch");
        // Press, then release in the next block: a latched key sends no note-off of its clip.
        run (*plugin, blockSize, { { 10, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100) } });
        const auto released = run (*plugin, blockSize, { { 10, juce::MidiMessage::noteOff (1, 62) } });
        checkEqual (count (released, [] (const juce::MidiMessage& m) { return m.isNoteOff(); }), 0,
                    "a released key latches: its clip sounds on");
        // The second press must stop the sounding clip with exactly one note-off of 74.
        const auto again = run (*plugin, blockSize, { { 10, juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100) } });
        checkEqual (count (again, [] (const juce::MidiMessage& m) { return m.isNoteOff() && m.getNoteNumber() == 74; }),
                    1, "the next press stops it");
    }

    // A value set by the host is stored in the state and comes back in a new instance.
    if (auto* length = parameterNamed (*plugin, "Loop Length"))
    {
        // The text is turned into a normalised value, which the instance passes on to its
        // listeners.
        length->setValueNotifyingHost (length->getValueForText ("2 Bars"));
        run (*plugin, blockSize, {});
        juce::MemoryBlock saved;
        plugin->getStateInformation (saved);
        // The second instance has taken no value of its own, so only the saved state can give it
        // "2 Bars".
        other->setStateInformation (saved.getData(), (int) saved.getSize());
        auto* restored = parameterNamed (*other, "Loop Length");
        checkEqual (restored != nullptr ? restored->getCurrentValueAsText() : juce::String(), juce::String ("2 Bars"),
                    "a new instance reads the stored value back");
    }

    // Every parameter moved from another thread while blocks play.
    std::atomic<bool> playing { true };
    // Moves every parameter through 0, 0.5 and 1 for 200 rounds, then signals the player loop to
    // stop.
    std::thread automation (
        [&]
        {
        for (int round = 0; round < 200; ++round)
            for (auto* p : plugin->getParameters())
                p->setValue ((float) (round % 3) * 0.5f);
        playing.store (false);
    });
    int blocks = 0;
    juce::Random random (3);
    // Blocks play until the automation thread is done and at least 50 blocks have run; seed 3
    // gives the same offsets and keys, 36 to 95, on every run.
    while (playing.load() || blocks < 50)
    {
        run (
            *plugin, blockSize,
            { { random.nextInt (blockSize), juce::MidiMessage::noteOn (1, 36 + random.nextInt (60), (juce::uint8) 90) },
              { random.nextInt (blockSize), juce::MidiMessage::noteOff (1, 36 + random.nextInt (60)) } });
        ++blocks;
    }
    // The automation thread is joined before the plug-in is released.
    automation.join();
    check (blocks >= 50,
           "blocks played while every parameter was automated from another thread: " + juce::String (blocks));
    plugin->releaseResources();
}

// The host asks for the plug-in's view and its size: the editor is built
// inside the bundle and reports the window of one keyboard row.
void checkEditor (juce::AudioPluginInstance& plugin)
{
    check (plugin.hasEditor(), "has an editor");
    // The editor is owned here and destroyed when this check returns.
    std::unique_ptr<juce::AudioProcessorEditor> editor (plugin.createEditor());
    check (editor != nullptr, "editor view created");
    if (editor == nullptr)
        return;
    checkEqual (editor->getWidth(), 1200, "editor width");
    checkEqual (editor->getHeight(), 406, "editor height for one row");
}

// Exit code 2 for a missing argument, 1 when any check failed, and 0 otherwise.
int main (int argc, char** argv)
{
    if (argc < 2)
    {
        std::cerr << "usage: quorvel_vst3_host_check <Quorvel.vst3>" << std::endl;
        return 2;
    }

    // Starts JUCE's message and GUI support for the whole run, which loading the plug-in and
    // building its editor rely on.
    const juce::ScopedJuceInitialiser_GUI juce;
    // A relative path is resolved against the working directory; an absolute path is used as
    // given.
    const juce::File bundle (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    std::cout << "Loading " << bundle.getFullPathName() << std::endl;

    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> descriptions;
    format.findAllTypesForFile (descriptions, bundle.getFullPathName());
    checkEqual (descriptions.size(), 1, "one plug-in in the bundle");

    // With no plug-in found, only the failed count and the summary are printed.
    if (! descriptions.isEmpty())
    {
        checkDescription (*descriptions[0]);

        juce::String error;
        // This instance serves the instance, processing and editor checks; the state and parameter
        // checks create fresh instances of their own.
        auto plugin = format.createInstanceFromDescription (*descriptions[0], 48000.0, 512, error);
        check (plugin != nullptr, "instance created " + error);

        if (plugin != nullptr)
        {
            checkInstance (*plugin);
            checkProcessing (*plugin);
            checkEditor (*plugin);
        }

        checkState (format, *descriptions[0]);
        checkParameters (format, *descriptions[0]);
    }

    // One summary line after the per-check output.
    std::cout << "vst3 host check: " << passed << " passed, " << failed << " failed" << std::endl;
    return failed == 0 ? 0 : 1;
}
