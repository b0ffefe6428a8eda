// The engine's tail and the key lock's waits, per block.
//
// 1. The MIDI engine: all 116 playable keys latched and looping 2 s phrases of
//    100 events, 48 kHz, 128-sample blocks: per-block median, 99th percentile
//    and maximum, beside an idle processor in the same run.
// 2. The key lock: one thread plays blocks at real-time pace (four layers full
//    of looping clips and 8 transposed audio keys), while a second thread does
//    the editor's part in a loop (factory presets, a sketch with audio on 16
//    keys, key edits across four layers, a large MIDI file dropped on a key,
//    undo and redo, the queries of the editor's tick, the host saving the
//    state). The audio thread's wait
//    for keyDataMutex in every block: median, 99.9th percentile and maximum.
//
//   build/bench/quorvel_tail_bench

#include <array>
#include <atomic>
#include <thread>

#include <pthread.h>

#include "bench/BenchHost.h"
#include "exchange/ClipExport.h"
#include "exchange/ClipImport.h"

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 128;
constexpr double budgetMicros = blockSize / rate * 1.0e6;
constexpr int midiTailBlocks = (int) (30.0 * rate / blockSize);   // 30 s

// A 2 s phrase of 50 notes (100 events).
KeySequence phrase (int key) { return densePhrase (key, 50, 40.0); }

void printTail (const char* name, const Tail& t, const Tail& idle)
{
    std::printf ("| %s | %.1f | %.1f | %.1f | %.1f | %.1f |\n", name, t.median, t.p99, t.max, idle.p99, idle.max);
}

// The keys' loops run freely, or launched on the beat, as a document's
// defaults have it: then every key's notes fall in the same blocks.
std::vector<double> latchedLoops (bool onTheBeat)
{
    BenchHost host (rate, blockSize);
    host.processor.settings.set (Setting::triggerMode, 2);
    host.processor.settings.set (Setting::loopEnabled, true);
    host.processor.settings.set (Setting::launchQuantPower, onTheBeat);
    host.processor.settings.set (Setting::inputQuantPower, onTheBeat);
    for (int key = 0; key < 128; ++key)
        if (playableByDefault (key))
        {
            host.processor.keys[(size_t) key] = phrase (key);
            host.midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);
        }
    std::vector<double> times;
    for (int i = 0; i < midiTailBlocks; ++i)
        times.push_back (host.timedBlock());
    return times;
}

void midiTail()
{
    std::vector<double> idleTimes;
    {
        BenchHost idle (rate, blockSize);
        for (int i = 0; i < midiTailBlocks; ++i)
            idleTimes.push_back (idle.timedBlock());
    }
    const auto idle = tailOf (idleTimes);

    std::printf ("\nMIDI engine, microseconds per block (budget %.0f us)\n\n", budgetMicros);
    std::printf ("| Case | Median | p99 | Max | Idle p99 | Idle max |\n|---|---|---|---|---|---|\n");
    printTail ("116 keys latched, 2 s loops of 100 events", tailOf (latchedLoops (false)), idle);
    printTail ("the same, launched on the beat (all keys in step)", tailOf (latchedLoops (true)), idle);
}

std::shared_ptr<const KeyAudio> toneAudio (int root, int frames)
{
    auto a = std::make_shared<KeyAudio>();
    a->buffer.setSize (2, frames);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < 2; ++c)
            a->buffer.setSample (c, i, (float) (0.2 * std::sin (i * 0.03)));
    a->sampleRate = rate;
    a->rootNote = root;
    return a;
}

void lockWaits()
{
    const auto data = qtest::useTemporaryDataFolder();
    BenchHost host (rate, blockSize);
    auto& p = host.processor;

    // Four layers full of looping clips, 8 transposed audio keys.
    std::vector<std::pair<int, std::shared_ptr<const KeyAudio>>> audio;
    for (int i = 0; i < 8; ++i)
        audio.push_back ({ 100 + i, toneAudio (96, 10 * 48000) });
    std::vector<std::pair<int, KeySequence>> clips;
    for (int key = 0; key < 100; ++key)
        if (playableByDefault (key))
            clips.push_back ({ key, phrase (key) });
    qtest::loadAudioKeys (p, audio, clips);
    for (int l = 0; l < 3; ++l)
        for (int key = 0; key < 128; ++key)
            p.upperKeys[(size_t) l][(size_t) key] = phrase (key + l);
    p.layout.setVisibleLayers (4);
    p.settings.set (Setting::keyboardInteraction, 1);   // mix: the input plays every layer
    p.settings.set (Setting::triggerMode, 2);
    p.settings.set (Setting::loopEnabled, true);
    for (int key = 0; key < 108; ++key)
        if (playableByDefault (key))
            host.midi.addEvent (juce::MidiMessage::noteOn (1, key, (juce::uint8) 100), 0);

    // What the editor thread loads.
    const auto presets = juce::File (QUORVEL_SOURCE_DIR)
                             .getChildFile ("resources/presets")
                             .findChildFiles (juce::File::findFiles, true, "*.sketch");
    const auto sketch = data.getChildFile ("audio16.sketch");
    {
        Engine maker;
        std::vector<std::pair<int, std::shared_ptr<const KeyAudio>>> sixteen;
        for (int i = 0; i < 16; ++i)
            sixteen.push_back ({ 60 + i, toneAudio (60, 48000) });
        qtest::loadAudioKeys (maker, sixteen);
        maker.writeSketchToFile (sketch);
    }
    const auto midiFile = data.getChildFile ("large.mid");
    {
        std::vector<qtest::ClipNote> notes;
        for (int i = 0; i < 4000; ++i)
            notes.push_back ({ 36 + i % 48, i * 30.0, 25.0 });
        const auto file = buildExportMidiFile ({ { 60, qtest::makeClip (notes) } });
        juce::FileOutputStream out (midiFile);
        file.writeTo (out);
    }

    // The longest each of the editor's operations took, in wall time.
    std::array<double, 7> longest {};
    const char* const operations[] { "factory presets", "audio sketch", "key edits", "MIDI file drop",
                                     "undo, redo",      "queries",      "state save" };
    std::atomic<int> currentOp { -1 };
    auto timed = [&longest, &currentOp] (int op, auto&& fn)
    {
        currentOp = op;
        const auto start = std::chrono::steady_clock::now();
        fn();
        longest[(size_t) op] = std::max (longest[(size_t) op], microsecondsSince (start));
        currentOp = -1;
    };
    std::atomic<bool> done { false };

    // How late the machine wakes a thread at normal priority, as the editor
    // is, and the real-time audio thread: the stalls a holder of the lock,
    // or the waiter, may suffer whatever the lock does.
    std::vector<double> normalLateness, audioLateness;
    normalLateness.reserve (40000);
    audioLateness.reserve (10000);
    std::thread probe (
        [&]
        {
        auto due = std::chrono::steady_clock::now();
        while (! done.load())
        {
            due += std::chrono::milliseconds (1);
            std::this_thread::sleep_until (due);
            normalLateness.push_back (microsecondsSince (due));
        }
    });
    std::atomic<int> editorRounds { 0 };
    std::thread editor (
        [&]
        {
        while (! done.load())
        {
            for (const auto& preset : presets)
                timed (0, [&] { p.loadSketchFile (preset); });
            timed (1, [&] { p.loadSketchFile (sketch); });
            for (int round = 0; round < 4; ++round)
            {
                std::vector<ProcessorInterface::LayerEdit> edits (4);
                for (int l = 0; l < 4; ++l)
                {
                    edits[(size_t) l].layer = l;
                    for (int key = 0; key < 128; ++key)
                        edits[(size_t) l].edits.push_back ({ key, phrase (key + round) });
                }
                timed (2, [&] { p.applyKeyEditsMulti (edits); });
            }
            timed (3, [&] { applyDroppedFiles (p, { midiFile.getFullPathName() }, 70, 0, false); });
            timed (6,
                   [&]
                   {
                juce::MemoryBlock state;   // as a host saves the project
                p.getStateInformation (state);
            });
            currentOp = 4;
            p.requests.undoOrRedo (-1);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            p.requests.undoOrRedo (1);
            std::this_thread::sleep_for (std::chrono::milliseconds (5));
            p.serviceAudioThreadRoom();   // as the engine's timer does
            for (int tick = 0; tick < 10; ++tick)
            {
                timed (5,
                       [&]
                       {
                    (void) p.getDisplaySnapshot();
                    for (int l = 0; l < 4; ++l)
                        (void) p.getKeySequence (60 + tick, l);
                    (void) p.getLiveRecordingPreview();
                });
                std::this_thread::sleep_for (std::chrono::milliseconds (3));
            }
            ++editorRounds;
        }
    });

    // The audio thread, at real-time pace, with the real-time priority hosts
    // give it when the system allows.
    sched_param priority {};
    priority.sched_priority = 70;
    const bool realtime = pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority) == 0;
    std::vector<double> waits, work;
    std::vector<int> opDuring;
    const auto period = std::chrono::duration<double> (blockSize / rate);
    auto next = std::chrono::steady_clock::now();
    const int blocks = (int) (20.0 * rate / blockSize);
    for (int i = 0; i < blocks; ++i)
    {
        opDuring.push_back (currentOp.load());
        work.push_back (host.timedBlock());
        waits.push_back (p.published.lockWait());
        next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
        std::this_thread::sleep_until (next);
        audioLateness.push_back (microsecondsSince (next));
    }
    done = true;
    editor.join();
    probe.join();
    priority.sched_priority = 0;
    pthread_setschedparam (pthread_self(), SCHED_OTHER, &priority);

    const auto w = tailOf (waits);
    std::printf ("\nKey lock: the audio thread's wait for keyDataMutex per block, microseconds (%d editor rounds, "
                 "%d blocks, audio thread %s)\n\n",
                 editorRounds.load(), blocks, realtime ? "at real-time priority" : "at normal priority");
    std::printf ("| Median | p99.9 | Max | Blocks that waited |\n|---|---|---|---|\n");
    const auto waited = std::count_if (waits.begin(), waits.end(), [] (double v) { return v > 0.0; });
    std::printf ("| %.1f | %.1f | %.1f | %d |\n", w.median, w.p999, w.max, (int) waited);
    std::printf ("\nThe machine's own stalls meanwhile, how late a sleeping thread woke (no lock involved):\n\n"
                 "| Thread | Median | p99.9 | Max |\n|---|---|---|---|\n");
    for (const auto& [name, lateness] : { std::pair { "normal priority, every 1 ms", &normalLateness },
                                          std::pair { "the audio thread, every block", &audioLateness } })
    {
        const auto l = tailOf (*lateness);
        std::printf ("| %s | %.1f | %.1f | %.1f |\n", name, l.median, l.p999, l.max);
    }
    std::printf ("\nBlocks that waited, by what the editor thread was doing:");
    for (int op = -1; op < (int) longest.size(); ++op)
    {
        int n = 0;
        for (size_t i = 0; i < waits.size(); ++i)
            n += waits[i] > 0.0 && opDuring[i] == op ? 1 : 0;
        if (n > 0)
            std::printf (" %s %d;", op >= 0 ? operations[op] : "between operations", n);
    }
    std::printf ("\n");
    std::printf ("\nThe longest of each editor operation (wall time, the lock held for part of it):");
    for (size_t i = 0; i < longest.size(); ++i)
        if (i != 4)
            std::printf (" %s %.0f us;", operations[i], longest[i]);
    std::printf ("\n");
    if (std::getenv ("QUORVEL_SLOW_BLOCKS") != nullptr)
        for (size_t i = 0; i < waits.size(); ++i)
            if (waits[i] > 100.0 || work[i] > 1000.0)
                std::printf ("block %zu: waited %.0f us, worked %.0f us, editor at %s\n", i, waits[i], work[i],
                             opDuring[i] >= 0 ? operations[opDuring[i]] : "-");
    const auto t = tailOf (work);
    std::printf ("\nThe audio thread's own work meanwhile (CPU time): median %.1f us, p99 %.1f us, max %.1f us\n",
                 t.median, t.p99, t.max);
    data.deleteRecursively();
}
}

int main()
{
    const auto dataFolder = qtest::useTemporaryDataFolder();
    {
        const juce::ScopedJuceInitialiser_GUI juce;
        midiTail();
        lockWaits();
    }
    dataFolder.deleteRecursively();
    return 0;
}
