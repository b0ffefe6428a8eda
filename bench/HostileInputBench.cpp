// What each hostile file of the regression set costs: the time its load
// takes, the memory the load needs above the audio it keeps, and the blocks
// that play it (every key it fills pressed, then stepped forward and back),
// at 48 kHz in blocks of 512, beside an empty processor's blocks in the same run.
//
//   build/bench/quorvel_hostile_bench [file ...]   (default: the second round's files)

#include <cstdio>
#include <fstream>
#include <string>

#include "bench/BenchHost.h"
#include "exchange/ClipImport.h"
#include "persistence/UserSettings.h"
#include "tests/fuzz/EntryPoints.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 512;
// Blocks of 512 samples at 48 kHz give blockMicros = 512 / 48000 × 10^6 ≈ 10667 us, the real time
// one block may take. The "worst" column prints each maximum as a percentage of it.
constexpr double blockMicros = blockSize / rate * 1.0e6;

// The default files, looked up in tests/fuzz/regressions. Each name's prefix (state-, sketch-,
// audiofile-, settings-, ring-) chooses how measure loads the file.
const char* const secondRound[] = {
    "state-sliceoffset-nan.xml",         "sketch-sliceoffset-nan.sketch",  "state-audio-loop-samerate.xml",
    "state-audio-loop-2frames-192k.xml", "state-audio-rate-1e308.xml",     "state-audio-rate-655351-lost-on-save.xml",
    "audiofile-768khz-lost-on-save.wav", "state-unpaired-noteons-50k.xml", "state-upper-layers-audio.xml",
    "state-audio-budget-per-layer.xml",  "state-key-tail-inf.xml",         "state-event-wait-1e308.xml",
    "ring-state-ffffffff.ring",          "settings-truncated.xml",         "settings-lowercase-root.xml",
    "settings-unknown-element.xml",
};

// The process's resident memory now, and its peak since the last reset, in bytes.
long long statusBytes (const char* field)
{
    // Each status line reads like "VmRSS:   1234 kB". The prefix test finds the field, std::stoll
    // skips the spaces and stops at " kB", and the kilobytes become bytes. A field that is never
    // found yields 0.
    std::ifstream status ("/proc/self/status");
    std::string line;
    while (std::getline (status, line))
        if (line.rfind (field, 0) == 0)
            return std::stoll (line.substr (std::strlen (field))) * 1024;
    return 0;
}

// Writing 5 to clear_refs resets the kernel's peak resident size (VmHWM) to the current size, so a
// peak read after a load counts only from this point.
void resetPeakMemory() { std::ofstream ("/proc/self/clear_refs") << "5"; }

long long keptAudioBytes (Engine& p)
{
    // Holds the engine's key-data lock while walking keyAudio, so the count covers the buffers
    // held at that moment. Empty keys are skipped, and each buffer counts samples × channels ×
    // sizeof (float).
    const std::lock_guard<RealtimeMutex> lock (p.keyDataMutex);
    long long bytes = 0;
    for (const auto& a : p.keyAudio)
        if (a != nullptr)
            bytes += (long long) a->buffer.getNumSamples() * a->buffer.getNumChannels() * (long long) sizeof (float);
    return bytes;
}

// Every filled key pressed for 16 blocks, then pressed with step forward and
// with step back held; the first block after the load comes first.
std::vector<double> playFilledKeys (BenchHost& host)
{
    auto& p = host.processor;
    // The first block is timed before any key is pressed, so the cost of the first block after the
    // load appears in the tail.
    std::vector<double> blocks { host.timedBlock() };
    const int zone = p.layout.appliedZone();
    // Each press adds its messages at sample 0 in the order given, then times `count` blocks. The
    // modifier's note-on comes before the key's, so the modifier is already held when the key
    // arrives. The key is released before the modifier.
    auto press = [&] (std::initializer_list<juce::MidiMessage> messages, int count)
    {
        for (const auto& m : messages)
            host.midi.addEvent (m, 0);
        for (int i = 0; i < count; ++i)
            blocks.push_back (host.timedBlock());
    };
    for (int key = 0; key < 128; ++key)
    {
        // Skips keys without content and the twelve keys of the applied zone starting at `zone`;
        // zone + 5 and zone + 4 lie inside that zone. Each key that plays adds 16 + 2 + 2 × (4 +
        // 2) = 30 timed blocks.
        if (! qfuzz::holdsContent (p, key) || (key >= zone && key < zone + 12))
            continue;
        press ({ juce::MidiMessage::noteOn (1, key, (juce::uint8) 100) }, 16);
        press ({ juce::MidiMessage::noteOff (1, key) }, 2);
        for (const int modifier : { zone + 5, zone + 4 })
        {
            press ({ juce::MidiMessage::noteOn (1, modifier, (juce::uint8) 100),
                     juce::MidiMessage::noteOn (1, key, (juce::uint8) 100) },
                   4);
            press ({ juce::MidiMessage::noteOff (1, key), juce::MidiMessage::noteOff (1, modifier) }, 2);
        }
    }
    return blocks;
}

struct Row
{
    double loadMs = 0.0;
    double peakMB = 0.0, keptMB = 0.0;
    Tail blocks;
};

Row measure (const juce::File& file, const juce::File& scratch)
{
    juce::MemoryBlock bytes;
    file.loadFileAsData (bytes);
    const auto name = file.getFileName();

    BenchHost host (rate, blockSize);
    auto& p = host.processor;
    std::unique_ptr<AudioLinkHub> hub;
    // The host-state bytes and the scratch copy are made before the clock starts, so neither
    // counts toward the load time or the peak memory.
    const auto state = qfuzz::hostState (bytes.getData(), bytes.getSize());
    const auto copy = scratch.getChildFile (name);
    copy.replaceWithData (bytes.getData(), bytes.getSize());
    if (name.startsWith ("ring-"))
    {
        // A ring file is copied to every bus file, bus_1.ring up to numBuses. The processor's
        // resources are released before the hub opens the scratch folder, and the hub is attached
        // and the processor prepared again inside the timed span.
        for (int n = 1; n <= AudioLinkHub::numBuses; ++n)
            copy.copyFileTo (scratch.getChildFile ("bus_" + juce::String (n) + ".ring"));
        p.releaseResources();
        hub = std::make_unique<AudioLinkHub> (scratch);
    }

    Row row;
    resetPeakMemory();
    const auto before = statusBytes ("VmRSS:");
    const auto started = std::chrono::steady_clock::now();
    if (name.startsWith ("state-"))
        p.setStateInformation (state.getData(), (int) state.getSize());
    else if (name.startsWith ("sketch-"))
        p.loadSketchFile (copy);
    else if (name.startsWith ("audiofile-"))
        applyDroppedFiles (p, { copy.getFullPathName() }, 60, 0, false);
    else if (name.startsWith ("settings-"))
        UserSettings settings (copy);
    else if (hub != nullptr)
    {
        p.audioLinkHub = hub.get();
        p.prepareToPlay (rate, blockSize);
    }
    row.loadMs = microsecondsSince (started) / 1000.0;
    // The peak is the high-water resident size after the load minus the resident size before it.
    // Audio MB is what the processor still holds, and the printed "above MB" column is their
    // difference.
    row.peakMB = (double) (statusBytes ("VmHWM:") - before) / 1.0e6;
    row.keptMB = (double) keptAudioBytes (p) / 1.0e6;
    // Takes the notices the load raised before the keys are played.
    p.notices.take();

    row.blocks = tailOf (playFilledKeys (host));
    p.releaseResources();
    return row;
}
}

int main (int argc, char** argv)
{
    qtest::useTemporaryDataFolder();
    juce::Array<juce::File> files;
    const auto regressions = juce::File (QUORVEL_SOURCE_DIR).getChildFile ("tests/fuzz/regressions");
    // Arguments are files relative to the working directory. With none given, the second round's
    // files are used.
    for (int i = 1; i < argc; ++i)
        files.add (juce::File::getCurrentWorkingDirectory().getChildFile (argv[i]));
    if (files.isEmpty())
        for (const char* name : secondRound)
            files.add (regressions.getChildFile (name));

    // The baseline: an empty processor playing its first keys, in the same run.
    BenchHost empty (rate, blockSize);
    std::vector<double> baselineBlocks;
    // 200 blocks with a note-on every 20 blocks, keys 60 through 69, give the empty processor's
    // tail that each file's row is compared against.
    for (int i = 0; i < 200; ++i)
    {
        if (i % 20 == 0)
            empty.midi.addEvent (juce::MidiMessage::noteOn (1, 60 + i / 20, (juce::uint8) 100), 0);
        baselineBlocks.push_back (empty.timedBlock());
    }
    const auto baseline = tailOf (baselineBlocks);

    std::printf ("Blocks of %d at %.0f Hz (%.0f us of real time), in the thread's CPU time.\n", blockSize, rate,
                 blockMicros);
    std::printf ("%-42s %9s %9s %9s %9s %9s %9s %9s %7s\n", "file", "load ms", "peak MB", "audio MB", "above MB",
                 "median us", "p99 us", "max us", "worst");
    std::printf ("%-42s %9s %9s %9s %9s %9.1f %9.1f %9.1f %6.1f%%\n", "(empty processor, baseline)", "", "", "", "",
                 baseline.median, baseline.p99, baseline.max, 100.0 * baseline.max / blockMicros);

    const auto scratch = qtest::uniqueTempFile ("qhostile");
    for (const auto& file : files)
    {
        // The scratch folder is created and deleted around each file, so copies and bus files from
        // one file never reach the next.
        scratch.createDirectory();
        const auto row = measure (file, scratch);
        scratch.deleteRecursively();
        std::printf ("%-42s %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %9.1f %6.1f%%\n", file.getFileName().toRawUTF8(),
                     row.loadMs, row.peakMB, row.keptMB, row.peakMB - row.keptMB, row.blocks.median, row.blocks.p99,
                     row.blocks.max, 100.0 * row.blocks.max / blockMicros);
    }
    return 0;
}
