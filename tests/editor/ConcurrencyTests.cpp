// What the editor and the host do on their threads while the audio thread
// plays blocks: each holds the key lock only for its copy or swap. Built
// under ThreadSanitizer in CI (scripts/sanitize.sh).

#include <atomic>
#include <thread>
#include <vector>

#if defined(__linux__)
    #include <pthread.h>
    #include <sched.h>
#endif

#include "tests/harness/EditorFixture.h"

namespace
{
struct Concurrency : EditorFixture
{
};
}

TEST_F (Concurrency, EditorAndHostWorkWhileBlocksPlay)
{
    auto& p = host.proc();
    auto editor = open();
    juce::String clipboard;
    editor->writeClipboard = [&clipboard] (const juce::String& text) { clipboard = text; };
    editor->readClipboard = [&clipboard] { return clipboard; };

    const auto source = juce::File (QUORVEL_SOURCE_DIR);
    const auto presets =
        source.getChildFile ("resources/presets").findChildFiles (juce::File::findFiles, true, "*.sketch");
    const auto midi = source.getChildFile ("resources/demo/demo-performance.mid").getFullPathName();
    ASSERT_FALSE (presets.isEmpty());

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };
    std::thread audio (
        [&]
        {
        juce::AudioBuffer<float> buffer (2, 128);
        juce::MidiBuffer events;
        juce::Random random (7);
        while (running.load())
        {
            events.clear();
            events.addEvent (juce::MidiMessage::noteOn (1, 36 + random.nextInt (60), (juce::uint8) 100),
                             random.nextInt (128));
            events.addEvent (juce::MidiMessage::noteOff (1, 36 + random.nextInt (60)), random.nextInt (128));
            p.processBlock (buffer, events);
            ++blocks;
        }
    });

    for (int i = 0; i < 24; ++i)
    {
        // Every step meets a block loop that has moved on.
        for (const int seen = blocks.load(); blocks.load() == seen;)
            std::this_thread::yield();

        EXPECT_TRUE (p.loadSketchFile (presets[i % presets.size()]));
        editor->tick();
        editor->copyKeys ({ 60, 62, 64 }, false, 0);
        editor->pasteFromClipboard ({ 70 }, false, false, 0);
        editor->moveSelectedKeys ({ 70 }, 5, false, false, 0);
        editor->filesDroppedOnKey ({ midi }, 40, 0);
        editor->tick();

        juce::MemoryBlock state;
        p.getStateInformation (state);
        p.setStateInformation (state.getData(), (int) state.getSize());
        p.requests.undoOrRedo (i % 2 == 0 ? -1 : 1);
        editor->tick();
    }

    running.store (false);
    audio.join();
    EXPECT_GE (blocks.load(), 24);
}

// A save copies a layer at a time; an edit of all four layers made meanwhile
// must be in the copy whole or not at all.
TEST (SavingTheState, NeverCopiesHalfAnEditOfSeveralLayers)
{
    Engine p;
    auto tagged = [] (int tag)
    {
        KeySequence seq;
        seq.events = { { tag, 100, 1, true, 0.0 }, { tag, 0, 1, false, 100.0 } };
        return seq;
    };
    std::atomic<bool> running { true };
    std::atomic<int> rounds { 0 };
    std::thread editor (
        [&]
        {
        for (int round = 0; running.load(); round = ++rounds)
        {
            std::vector<ProcessorInterface::LayerEdit> edits (Engine::numLayers);
            for (int l = 0; l < Engine::numLayers; ++l)
            {
                edits[(size_t) l].layer = l;
                edits[(size_t) l].edits = { { 60, tagged (round % 100) }, { 61, tagged (round % 100) } };
            }
            p.applyKeyEditsMulti (edits);
        }
    });

    auto base = std::make_unique<std::array<KeySequence, Engine::numKeys>>();
    auto audio = std::make_unique<std::array<std::shared_ptr<const KeyAudio>, Engine::numKeys>>();
    auto upper = std::make_unique<std::array<std::array<KeySequence, Engine::numKeys>, 3>>();
    // The saves start once edits are under way: a thread may start late on a busy machine.
    while (rounds.load() == 0)
        std::this_thread::yield();
    int torn = 0, whole = 0;
    for (int i = 0; i < 2000; ++i)
    {
        p.copyKeyContent (*base, *audio, *upper);
        const auto& first = (*base)[60].events;
        if (first.empty())
            continue;
        ++whole;
        for (const auto& layer : *upper)
            if (layer[60].events.empty() || layer[60].events[0].note != first[0].note)
                ++torn;
    }
    running.store (false);
    editor.join();
    EXPECT_GT (whole, 0);
    EXPECT_EQ (torn, 0);
}

#if defined(__linux__)
namespace
{
std::vector<int> allowedCpus()
{
    cpu_set_t set;
    CPU_ZERO (&set);
    std::vector<int> cpus;
    if (sched_getaffinity (0, sizeof (set), &set) == 0)
        for (size_t c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET (c, &set))
                cpus.push_back ((int) c);
    return cpus;
}

void bindThisThreadTo (int cpu)
{
    cpu_set_t set;
    CPU_ZERO (&set);
    CPU_SET ((size_t) cpu, &set);
    ASSERT_EQ (pthread_setaffinity_np (pthread_self(), sizeof (set), &set), 0);
}

// Runs fn on a thread bound to one processor.
template <typename Fn>
void onCpu (int cpu, Fn&& fn)
{
    std::thread t (
        [cpu, &fn]
        {
        bindThisThreadTo (cpu);
        fn();
    });
    t.join();
}
}

// The audio thread sleeps at once on a lock whose holder it has preempted,
// and keeps asking for one held on another processor.
TEST (RealtimeMutex, KnowsWhetherItsHolderSharesThisProcessor)
{
    const auto cpus = allowedCpus();
    ASSERT_FALSE (cpus.empty());
    RealtimeMutex mutex;
    std::atomic<int> step { 0 };

    std::thread holder (
        [&]
        {
        bindThisThreadTo (cpus[0]);
        mutex.lock();
        step = 1;
        while (step.load() != 2)
            std::this_thread::yield();
        mutex.unlock();
        step = 3;
    });
    while (step.load() != 1)
        std::this_thread::yield();

    onCpu (cpus[0],
           [&]
           {
        EXPECT_TRUE (mutex.heldOnThisCpu());
        EXPECT_FALSE (mutex.try_lock());
    });
    if (cpus.size() > 1)
        onCpu (cpus[1], [&] { EXPECT_FALSE (mutex.heldOnThisCpu()); });

    step = 2;
    holder.join();
    onCpu (cpus[0],
           [&]
           {
        EXPECT_FALSE (mutex.heldOnThisCpu());   // let go
        ASSERT_TRUE (mutex.try_lock());
        EXPECT_TRUE (mutex.heldOnThisCpu());   // now held by this thread, here
        mutex.unlock();
    });
}
#endif
