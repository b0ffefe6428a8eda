// Counts heap allocations made while processBlock runs. Lives in its own test
// program because it replaces the global allocation functions.
#include <atomic>
#include <cstdlib>
#include <cmath>
#include <functional>
#include <new>

#include <gtest/gtest.h>

#include "plugin/PluginProcessor.h"
#include "tests/harness/EngineHarness.h"

namespace
{
std::atomic<bool> counting { false };
std::atomic<long> allocations { 0 };
std::atomic<long> releases { 0 };   // memory freed while counting

void release (void* p) noexcept
{
    if (p != nullptr && counting.load (std::memory_order_relaxed))
        releases.fetch_add (1, std::memory_order_relaxed);
    std::free (p);
}

void startCounting() { counting.store (true); }
void stopCounting() { counting.store (false); }

void* allocate (std::size_t size)
{
    if (counting.load (std::memory_order_relaxed))
        allocations.fetch_add (1, std::memory_order_relaxed);

    if (void* p = std::malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
}

void* operator new (std::size_t size) { return allocate (size); }
void* operator new[] (std::size_t size) { return allocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try
    {
        return allocate (size);
    }
    catch (...)
    {
        return nullptr;
    }
}
void operator delete (void* p) noexcept { release (p); }
void operator delete[] (void* p) noexcept { release (p); }
void operator delete (void* p, std::size_t) noexcept { release (p); }
void operator delete[] (void* p, std::size_t) noexcept { release (p); }

namespace
{
// A minute of busy playing: notes on many channels (some an octave down, so
// they collide), pedals, controllers, bends, pressure, transport starts and
// stops, modifier toggles, stop requests and all-notes-off.
void scheduleTraffic (qtest::EngineHarness& h, int64_t from, int64_t to)
{
    int step = 0;
    for (int64_t t = from; t < to; t += 97, ++step)
    {
        const int key = 60 + (step * 7) % 40;
        const int channel = 1 + step % 16;
        h.noteOn (t, key, 1 + step % 127, channel);
        h.noteOff (t + 500, key, channel);

        if (step % 5 == 0)
            h.controller (t + 3, 64, (step % 2) * 127, channel);
        if (step % 7 == 0)
            h.schedule (t + 5, juce::MidiMessage::pitchWheel (channel, 8192 + step));
        if (step % 11 == 0)
            h.schedule (t + 7, juce::MidiMessage::channelPressureChange (channel, step % 128));
        if (step % 13 == 0)
        {
            h.noteOn (t + 9, h.modifierKey (Engine::modTransposeDown));
            h.noteOn (t + 9, key + 12, 90, channel);
            h.noteOff (t + 400, key + 12, channel);
            h.noteOff (t + 401, h.modifierKey (Engine::modTransposeDown));
        }
    }
}
}

namespace
{
// Phrases on a third of the keys: short ones, dense 500-event ones and chords.
void putClips (qtest::EngineHarness& h)
{
    for (int key = 24; key < 108; key += 3)
    {
        if (key >= 48 && key < 60)
            continue;

        std::vector<qtest::ClipNote> notes;
        const int count = key % 2 == 0 ? 250 : 12;
        for (int i = 0; i < count; ++i)
            notes.push_back ({ 36 + (key + i * 5) % 60, i * 8.0, 6.0, 30 + i % 90, 1 + i % 3 });
        h.setClip (key, qtest::makeClip (notes, 90.0 + key, key % 5 == 0 ? 40.0 : 0.0));
    }
    h.setClip (100, qtest::makeClip ({ { 60, 0, 100 }, { 64, 10, 100 }, { 67, 20, 100 } }));
}

// The clips of putClips, kept as a sketch in the data folder.
juce::File sketchOfClips (qtest::EngineHarness& h, const qtest::ScopedDataFolder& data)
{
    putClips (h);
    const auto sketch = data.folder.getChildFile ("full.sketch");
    EXPECT_TRUE (h.proc().writeSketchToFile (sketch));
    return sketch;
}

void runCounted (qtest::EngineHarness& h, int64_t until, const std::function<void (int)>& perBlock)
{
    h.beforeBlock = startCounting;
    h.afterBlock = stopCounting;
    for (int block = 0; h.now() < until; ++block)
    {
        perBlock (block);
        h.runBlocks (1);
    }
    h.beforeBlock = nullptr;
    h.afterBlock = nullptr;
}
}

TEST (Allocation, SteadyStateProcessBlockDoesNotAllocate)
{
    qtest::EngineHarness h ({ 48000.0, 128, true, true });
    auto& p = h.proc();

    scheduleTraffic (h, 0, 48000 * 60);
    allocations.store (0);
    runCounted (h, 48000 * 60,
                [&] (int block)
                {
        if (block % 700 == 0)
            h.playHead.playing = ! h.playHead.playing;
        if (block % 333 == 0)
            p.requests.toggleModifier (Engine::modSpeedUp);
        if (block % 450 == 0)
            p.requests.stopKey (0, 61);
        if (block % 900 == 0)
            p.requests.allNotesOff();
    });

    EXPECT_EQ (allocations.load(), 0);
    EXPECT_GT (h.output().size(), 1000u);
}

TEST (Allocation, ClipsStartingWrappingAndOverlappingDoNotAllocate)
{
    qtest::EngineHarness h ({ 48000.0, 128, true, true });
    auto& p = h.proc();
    putClips (h);
    p.settings.set (Setting::loopEnabled, true);

    // One-shot retriggers make overlaps; the loop window, launch quantize,
    // input quantize with humanize and speed changes come and go.
    auto settings = [&] (int block)
    {
        const int phase = (block / 1500) % 4;
        p.settings.set (Setting::loopLengthIdx, phase == 1 ? 3 : (phase == 2 ? 1 : -1));
        p.settings.set (Setting::launchQuantPower, phase >= 2);
        p.settings.set (Setting::inputQuantPower, phase == 3);
        p.settings.set (Setting::inputQuantAmount, phase == 3 ? -60 : 100);
        p.settings.set (Setting::legato, phase == 1);
        if (block % 1500 == 10)
            p.requests.requantize();
        if (block % 900 == 0)
            p.requests.toggleModifier (Engine::modSlowDown);
        if (block % 2000 == 0)
            h.playHead.playing = ! h.playHead.playing;
    };

    scheduleTraffic (h, 0, 48000 * 240);
    allocations.store (0);
    runCounted (h, 48000 * 240, settings);

    EXPECT_EQ (allocations.load(), 0);
    EXPECT_GT (h.output().size(), 100000u);
}

// Live takes, loop takes with their laps folded, and step takes, each armed,
// captured and committed inside the counted blocks. The message thread's
// share (freeing what the audio thread hands over, making spares ready,
// trimming committed keys) runs between blocks, as the engine's timer does.
TEST (Allocation, TakesAreArmedFoldedAndCommittedWithoutAllocatingOrFreeing)
{
    struct Case
    {
        const char* name;
        bool loop;
        bool step;
    };
    const Case cases[] { { "live take", false, false }, { "loop take", true, false }, { "step take", false, true } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        qtest::EngineHarness h ({ 48000.0, 128, true, true });
        auto& p = h.proc();
        putClips (h);
        h.playHead.playing = true;
        p.settings.set (Setting::liveResample, true);   // the clips' notes go into the take
        p.settings.set (Setting::loopEnabled, c.loop);
        p.settings.set (Setting::loopLengthIdx, c.loop ? 3 : -1);   // a bar: a lap is folded every two seconds
        const int record = h.modifierKey (Engine::modRecord);
        const int stepForward = h.modifierKey (Engine::modStepForward);

        // Each take: key 90 selected and record down (with a step press for
        // a step take), six seconds of playing, record up, and then key 90
        // played, at once, with what it has just been given. What is played
        // keeps away from the block's start, where the selection is made.
        const int destination = 90;
        const int takeBlocks = 48000 * 8 / 128;
        auto takes = [&] (int block)
        {
            switch (block % takeBlocks)
            {
                case 0:
                    p.requests.selectKey (destination);
                    h.noteOn (h.now(), record);
                    if (c.step)
                    {
                        h.noteOn (h.now() + 10, stepForward);
                        h.noteOff (h.now() + 20, stepForward);
                    }
                    break;
                case 48000 * 6 / 128: h.noteOff (h.now(), record); break;
                case 48000 * 6 / 128 + 1:
                    h.noteOn (h.now() + 5, destination, 100);
                    h.noteOff (h.now() + 48000, destination);
                    break;
                default: break;
            }
        };

        const int played[] { 63, 66, 69, 72, 75, 100 };
        for (int64_t t = 50, n = 0; t < 48000 * 40; t += 128 * 3, ++n)
        {
            const int key = played[n % 6];
            h.noteOn (t, key, 1 + (int) (n * 37 % 127), 1 + (int) (n % 16));
            h.noteOff (t + 128 * 2, key, 1 + (int) (n % 16));
        }
        allocations.store (0);
        releases.store (0);
        runCounted (h, 48000 * 40, takes);
        EXPECT_EQ (allocations.load(), 0);
        EXPECT_EQ (releases.load(), 0);
        EXPECT_FALSE (p.captureArmed);
        EXPECT_FALSE (p.getKeySequence (destination, 0).events.empty());
        EXPECT_GE (p.history.size (UndoHistory::Side::undo), 4u);
    }
}

// The worst case: a message thread that never comes round. A full history
// is undone, so the first arming hands the whole redo history over to be
// freed. Takes are armed and committed as long as the room made ready lasts,
// then the record modifier does nothing, and nothing is allocated or freed
// either way; keys keep their clips. Once the message thread has come round,
// takes work again.
TEST (Allocation, WithoutTheMessageThreadArmingStopsWhenItsRoomIsUsed)
{
    qtest::EngineHarness h ({ 48000.0, 128, true, true });
    auto& p = h.proc();
    putClips (h);
    for (size_t i = 0; i < Engine::undoLimit; ++i)
        p.applyKeyEdits ({ { 40, qtest::makeClip ({ { 60 + (int) i % 12, 0, 100 } }) } }, {}, {}, 0);
    h.serviceBetweenBlocks = false;
    const int record = h.modifierKey (Engine::modRecord);
    const int undos = (int) Engine::undoLimit;

    int armed = 0;
    allocations.store (0);
    releases.store (0);
    runCounted (h, 128 * (undos + 8 * 200),
                [&] (int b)
                {
        if (b < undos)
        {
            p.requests.undoOrRedo (-1);
            return;
        }
        const int block = b - undos;
        const int key = 24 + 3 * ((block / 8) % 8);
        switch (block % 8)
        {
            case 0: p.requests.selectKey (key); break;
            case 1: h.noteOn (h.now(), record); break;
            case 2: armed += p.captureArmed ? 1 : 0; break;
            case 3: h.noteOn (h.now(), 100, 100); break;   // a chord into the take
            case 4: h.noteOff (h.now(), 100); break;
            case 5: h.noteOff (h.now(), record); break;
            default: break;
        }
    });
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (releases.load(), 0);
    EXPECT_GT (armed, 0);
    EXPECT_LE (armed, (int) TakeBuffers::spareVoiceCount);
    EXPECT_TRUE (p.history.empty (UndoHistory::Side::redo));
    // The keys not recorded into keep their clips.
    EXPECT_FALSE (p.getKeySequence (24 + 3 * 7, 0).events.empty());

    p.serviceAudioThreadRoom();
    p.requests.selectKey (24);
    h.runBlocks (1);
    h.noteOn (h.now(), record);
    h.runBlocks (1);
    EXPECT_TRUE (p.captureArmed);
}

// Arming saves the destination for undo and empties the redo history; undo
// and redo move steps between the histories, and a full history drops its
// oldest. On the audio thread none of it allocates or frees: the entries
// come from spares and what leaves waits for the message thread, whose timer
// is stood in for between blocks.
TEST (Allocation, ArmingUndoAndRedoNeitherAllocateNorFree)
{
    qtest::EngineHarness h ({ 48000.0, 128, true, true });
    auto& p = h.proc();
    putClips (h);
    const int record = h.modifierKey (Engine::modRecord);

    // Each cycle of twelve blocks arms a key that holds a clip, undoes the
    // arming, arms it again (which empties the redo history) and commits an
    // empty take; eighty cycles overflow the undo history.
    auto cycle = [&] (int block)
    {
        const int key = 24 + 3 * ((block / 12) % 8);
        switch (block % 12)
        {
            case 0: p.requests.selectKey (key); break;
            case 1: h.noteOn (h.now(), record); break;
            case 3: h.noteOff (h.now(), record); break;
            case 5: p.requests.undoOrRedo (-1); break;
            case 6: p.requests.undoOrRedo (1); break;
            case 7: p.requests.undoOrRedo (-1); break;
            case 8: h.noteOn (h.now(), record); break;
            case 10: h.noteOff (h.now(), record); break;
            case 11: p.serviceAudioThreadRoom(); break;   // as the engine's timer does
            default: break;
        }
    };
    allocations.store (0);
    releases.store (0);
    runCounted (h, h.now() + 128 * 12 * 82, cycle);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (releases.load(), 0);
    EXPECT_EQ (p.history.size (UndoHistory::Side::undo), Engine::undoLimit);
}

TEST (Allocation, AudioVoicesStartRenderRetuneAndEndWithoutAllocating)
{
    qtest::EngineHarness h ({ 48000.0, 128, true, true });
    auto& p = h.proc();

    std::vector<std::pair<int, std::shared_ptr<const KeyAudio>>> audio;
    for (int i = 0; i < 16; ++i)
    {
        auto a = std::make_shared<KeyAudio>();
        a->buffer.setSize (2, 24000);
        for (int n = 0; n < 24000; ++n)
            a->buffer.setSample (n % 2, n, (float) std::sin (n * 0.03));
        a->sampleRate = i % 2 == 0 ? 44100.0 : 48000.0;
        a->rootNote = i < 8 ? 60 : -1;   // eight transposed, eight at their own pitch
        audio.push_back ({ 62 + i, a });
    }
    qtest::loadAudioKeys (p, audio);

    auto traffic = [&] (int64_t from, int64_t to)
    {
        for (int64_t t = from; t < to; t += 4800)
        {
            for (int i = 0; i < 16; ++i)
                h.noteOn (t + i * 7, 62 + i, 100);
            h.noteOn (t + 1200, h.modifierKey (Engine::modTransposeUp));
            h.noteOff (t + 2400, h.modifierKey (Engine::modTransposeUp));
            for (int i = 0; i < 16; i += 3)
                h.noteOff (t + 3600 + i, 62 + i);
        }
    };

    traffic (0, 48000 * 6);
    allocations.store (0);
    runCounted (h, 48000 * 6, [] (int) {});
    EXPECT_EQ (allocations.load(), 0);
}

namespace
{
PluginProcessor* automated = nullptr;
int automationStep = 0;

// A host's automation arrives on the audio thread right before the block.
void automateThenCount()
{
    startCounting();
    const float values[] { 0.0f, 0.5f, 1.0f };
    for (auto* parameter : automated->getParameters())
        parameter->setValue (values[automationStep % 3]);
    ++automationStep;
}
}

TEST (Allocation, HostAutomationOfEverySettingDoesNotAllocate)
{
    PluginProcessor p;
    qtest::EngineHarness h (p.engine(), { 48000.0, 128, true, true });
    automated = &p;
    scheduleTraffic (h, 0, 48000 * 20);
    allocations.store (0);
    h.beforeBlock = automateThenCount;
    h.afterBlock = stopCounting;
    h.runUntil (48000 * 20);
    h.beforeBlock = nullptr;
    h.afterBlock = nullptr;
    automated = nullptr;

    EXPECT_EQ (allocations.load(), 0);
    EXPECT_GT (automationStep, 1000);
    EXPECT_EQ (p.getParameters().size(), (size_t) numHostSettings);
}

// Undo and redo run on the audio thread: of a preset load and of key edits
// they exchange content with the history, and neither allocate nor free.
TEST (Allocation, UndoAndRedoExchangeContentWithoutAllocatingOrFreeing)
{
    const qtest::ScopedDataFolder data;
    qtest::EngineHarness h ({ 48000.0, 128, true, true });
    auto& p = h.proc();
    const auto sketch = sketchOfClips (h, data);
    h.setClip (40, qtest::makeClip ({ { 60, 0, 100 } }));

    // On the message thread: a load, and an edit of every key of two layers.
    ASSERT_TRUE (p.loadSketchFile (sketch));
    std::vector<ProcessorInterface::LayerEdit> edits (2);
    for (int l = 0; l < 2; ++l)
    {
        edits[(size_t) l].layer = l;
        for (int key = 0; key < 128; ++key)
            edits[(size_t) l].edits.push_back ({ key, qtest::makeClip ({ { 36 + key % 48, 0, 50 } }) });
    }
    p.applyKeyEditsMulti (edits);

    allocations.store (0);
    releases.store (0);
    int step = 0;
    const int requests[] { -1, -1, 1, 1, -1 };
    runCounted (h, 48000,
                [&] (int block)
                {
        if (block % 40 == 0 && step < 5)
            p.requests.undoOrRedo (requests[step++]);
    });
    EXPECT_EQ (step, 5);
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (releases.load(), 0);
    EXPECT_EQ (p.getKeySequence (40, 0).noteOnCount, 0);   // back before the edit, at the load
}

// A load hands the reset of whatever plays to the audio thread, which does it
// at its next block without allocating or freeing.
TEST (Allocation, ALoadWhileClipsPlayIsResetWithoutAllocatingOrFreeing)
{
    const qtest::ScopedDataFolder data;
    qtest::EngineHarness h ({ 48000.0, 128, true, true });
    auto& p = h.proc();
    const auto sketch = sketchOfClips (h, data);
    juce::MemoryBlock state;
    p.getStateInformation (state);

    const std::function<void()> loads[] { [&] { ASSERT_TRUE (p.loadSketchFile (sketch)); },
                                          [&] { p.setStateInformation (state.getData(), (int) state.getSize()); } };
    for (const auto& load : loads)
    {
        allocations.store (0);
        releases.store (0);
        for (int key = 24; key < 108; key += 3)
            h.noteOn (h.now(), key);
        runCounted (h, h.now() + 40 * 128, [] (int) {});
        ASSERT_FALSE (p.getActiveHeldKeys (0).empty());

        load();
        runCounted (h, h.now() + 10 * 128, [] (int) {});
        EXPECT_EQ (allocations.load(), 0);
        EXPECT_EQ (releases.load(), 0);
        EXPECT_TRUE (p.getActiveHeldKeys (0).empty());
        EXPECT_FALSE (p.playbackResetPending);
    }
}

// Clips longer than any room made at the start: one past the timeline
// scratch, one past a take (and the overlaps' room). From the first block
// they play, overlap, wrap in a loop window and are requantized without
// allocating or freeing. The longest does not overlap itself: struck again,
// its older instance ends.
TEST (Allocation, LongClipsPlayFromTheFirstBlockWithoutAllocatingOrFreeing)
{
    qtest::EngineHarness h ({ 48000.0, 128, true, true });
    auto& p = h.proc();
    auto denseClip = [] (int notes)
    {
        std::vector<qtest::ClipNote> v;
        for (int i = 0; i < notes; ++i)
            v.push_back ({ 36 + i % 48, i * 2.0, 1.5, 40 + i % 80, 1 + i % 4 });
        return qtest::makeClip (v);
    };
    const int longer = 60, longest = 62;
    h.setClip (longer, denseClip (3000));   // 6000 events
    h.setClip (longest, denseClip (10000));   // 20000 events
    ASSERT_GT (p.getKeySequence (longest, 0).events.size(), TakeBuffers::eventRoom);

    for (int64_t t = 100; t < 48000 * 30; t += 48000)
        for (int key : { longer, longest })
        {
            h.noteOn (t + key, key, 100);
            h.noteOff (t + key + 4800, key);
        }
    auto settings = [&] (int block)
    {
        const bool second = block >= 48000 * 15 / 128;   // looped, humanized and legato
        p.settings.set (Setting::loopEnabled, second);
        p.settings.set (Setting::loopLengthIdx, second ? 3 : -1);
        p.settings.set (Setting::inputQuantPower, second);
        p.settings.set (Setting::inputQuantAmount, second ? -60 : 100);
        p.settings.set (Setting::legato, second);
        if (block % 1000 == 500)
            p.requests.requantize();
    };

    allocations.store (0);
    releases.store (0);
    runCounted (h, 48000 + 48000 / 2, settings);
    auto overlapsOf = [&p] (int key)
    {
        return std::count_if (p.overlapVoices.begin(), p.overlapVoices.end(),
                              [key] (const Voice& v) { return v.key == key; });
    };
    EXPECT_EQ (overlapsOf (longer), 1);
    EXPECT_EQ (overlapsOf (longest), 0);

    int block = (int) (h.now() / 128);
    runCounted (h, 48000 * 30, [&] (int) { settings (block++); });
    EXPECT_EQ (allocations.load(), 0);
    EXPECT_EQ (releases.load(), 0);
    EXPECT_GT (h.output().size(), 20000u);
}

// The message thread may edit or load while a take is armed. An edit of the
// destination gives its room back to the take, a load ends the take; either
// way the blocks that record on and commit neither allocate nor free.
TEST (Allocation, EditsAndLoadsWhileArmedLeaveTheTakeItsRoom)
{
    const qtest::ScopedDataFolder data;
    struct Case
    {
        const char* name;
        bool loop;
        std::function<void (Engine&, const juce::File&, const juce::MemoryBlock&)> act;
    };
    static constexpr int destination = 90;
    const Case cases[] {
        { "clear the destination", false,
          [] (Engine& p, const juce::File&, const juce::MemoryBlock&)
          { p.applyKeyEdits ({}, { destination }, {}, 0); } },
        { "replace the destination", false,
          [] (Engine& p, const juce::File&, const juce::MemoryBlock&) {
        p.applyKeyEdits ({ { destination, qtest::makeClip ({ { 70, 0, 100 } }) } }, {}, {}, 0);
         } },
        { "replace the destination of a loop take", true,
          [] (Engine& p, const juce::File&, const juce::MemoryBlock&) {
        p.applyKeyEdits ({ { destination, qtest::makeClip ({ { 70, 0, 100 } }) } }, {}, {}, 0);
         } },
        { "edit another key", false,
          [] (Engine& p, const juce::File&, const juce::MemoryBlock&) {
        p.applyKeyEdits ({ { 30, qtest::makeClip ({ { 70, 0, 100 } }) } }, {}, {}, 0);
         } },
        { "load a state", false,
          [] (Engine& p, const juce::File&, const juce::MemoryBlock& state)
          { p.setStateInformation (state.getData(), (int) state.getSize()); } },
        { "load a sketch", true,
          [] (Engine& p, const juce::File& sketch, const juce::MemoryBlock&)
          { ASSERT_TRUE (p.loadSketchFile (sketch)); } },
        };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        qtest::EngineHarness h ({ 48000.0, 128, true, true });
        auto& p = h.proc();
        const auto sketch = sketchOfClips (h, data);
        juce::MemoryBlock state;
        p.getStateInformation (state);
        h.playHead.playing = true;
        p.settings.set (Setting::loopEnabled, c.loop);
        p.settings.set (Setting::loopLengthIdx, c.loop ? 3 : -1);
        const int record = h.modifierKey (Engine::modRecord);

        p.requests.selectKey (destination);
        h.runBlocks (1);
        h.noteOn (h.now(), record);
        h.runBlocks (2);
        ASSERT_TRUE (p.captureArmed);
        c.act (p, sketch, state);

        allocations.store (0);
        releases.store (0);
        const auto start = h.now();
        for (int64_t t = start + 50; t < start + 48000 * 5; t += 4000)
        {
            h.noteOn (t, 101, 90);   // a key without a clip: its notes go into the take
            h.noteOff (t + 2000, 101);
        }
        h.noteOff (start + 48000 * 5, record);
        runCounted (h, start + 48000 * 6, [] (int) {});
        EXPECT_EQ (allocations.load(), 0);
        EXPECT_EQ (releases.load(), 0);
        EXPECT_FALSE (p.captureArmed);
    }
}
