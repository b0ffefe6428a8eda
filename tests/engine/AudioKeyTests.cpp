/*
 * Audio keys are checked end to end: qtest::loadAudioKeys puts audio, and optionally a clip, on
 * keys, an EngineHarness plays notes at sample times, and the captured output in audioOut is
 * measured for timing, pitch and level. The helpers in the anonymous namespace build test signals
 * and measure output. Voice state is read through p.audioKeys.voice(key): rate, gain,
 * stretcherSlot, the slice bounds and whether it is active. The audio link tests give each hub its
 * own temporary folder through ScopedHub, and they write ring headers directly, as a producer in
 * another process would.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>

#include "engine/AudioLinkHub.h"

#include <thread>

#include <unistd.h>
#include "engine/Engine.h"
#include "tests/harness/EngineHarness.h"

using qtest::EngineHarness;
using qtest::makeClip;

namespace
{
using P = Engine;

// Every channel gets the same 0.5-amplitude sine. A root of -1 is what the tests below use for
// audio that plays at its own pitch on any key. For example, 441 Hz at 44100 Hz repeats exactly
// every 100 samples.
std::shared_ptr<const KeyAudio> sine (double frequency, double rate, int frames, int root = -1, int channels = 1)
{
    auto a = std::make_shared<KeyAudio>();
    a->buffer.setSize (channels, frames);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            a->buffer.setSample (
                c, i, (float) (0.5 * std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate)));
    a->sampleRate = rate;
    a->rootNote = root;
    return a;
}

// One channel, every frame at value. rootNote is left as KeyAudio sets it, and the tests that use
// this signal look only at level and timing.
std::shared_ptr<const KeyAudio> constant (float value, double rate, int frames)
{
    auto a = std::make_shared<KeyAudio>();
    a->buffer.setSize (1, frames);
    for (int i = 0; i < frames; ++i)
        a->buffer.setSample (0, i, value);
    a->sampleRate = rate;
    return a;
}

// Fundamental from rising zero crossings over [from, to).
double measuredFrequency (const std::vector<float>& s, size_t from, size_t to, double rate)
{
    // Each rising zero crossing is placed between samples by linear interpolation. The frequency
    // is the number of whole cycles between the first and last crossing divided by the time they
    // span. A `to` beyond the vector is clamped to its size.
    int crossings = 0;
    double first = -1.0, last = -1.0;
    for (size_t i = from + 1; i < to && i < s.size(); ++i)
    {
        if (s[i - 1] < 0.0f && s[i] >= 0.0f)
        {
            // This is the fractional position where the line through the two samples meets zero.
            // For example, -0.1 followed by 0.3 gives (i-1) + 0.25.
            const double t = (double) (i - 1) + s[i - 1] / (s[i - 1] - s[i]);
            if (first < 0.0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // Eleven crossings spanning 2400 samples at 48000 Hz give 10 × 48000 / 2400 = 200 Hz. With
    // fewer than two crossings the result is 0, which callers treat as out of tune.
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// Samples at or below 1e-6 in magnitude count as silence. All-silent input returns 0, the same as
// input where only the first sample sounds.
size_t lastNonZero (const std::vector<float>& s)
{
    for (size_t i = s.size(); i-- > 0;)
        if (std::abs (s[i]) > 1e-6f)
            return i;
    return 0;
}
}

TEST (AudioKeys, AudioAtItsOwnRateIsResampledAndEndsInTime)
{
    // Audio at 48000 Hz on a 44100 Hz host: the voice reads 48000/44100 ≈ 1.088 frames per output
    // sample. Its 4800 frames (0.1 s) therefore last about 4410 host samples.
    EngineHarness h ({ 44100.0, 128, true, true });
    auto& p = h.proc();
    qtest::loadAudioKeys (p, { { 60, constant (0.5f, 48000.0, 4800) } });
    h.captureAudio = true;
    h.noteOn (0, 60);
    h.runBlocks (1);
    EXPECT_NEAR (p.audioKeys.voice (60).rate, 48000.0 / 44100.0, 1e-12);

    h.runUntil (10000);
    EXPECT_FALSE (p.audioKeys.voice (60).active);
    // 4800 / 1.088 ≈ 4410. The tolerance of two samples allows for the fractional read position at
    // the end.
    EXPECT_NEAR ((double) lastNonZero (h.audioOut[0]), 4800.0 / (48000.0 / 44100.0), 2.0);
    // The one mono channel is written to both outputs. The expected level is 0.5 × 100/127 ≈
    // 0.394, velocity 100 scaled over 127. Sample 2000 lies well past the fade-in.
    EXPECT_NEAR (h.audioOut[1][2000], 0.5f * 100.0f / 127.0f, 1e-6f);   // mono audio on both channels, at velocity gain
}

TEST (AudioKeys, RootOnItsOwnKeyPlaysUntransposed)
{
    EngineHarness h ({ 44100.0, 128, true, true });
    auto& p = h.proc();
    const auto audio = sine (441.0, 44100.0, 44100);
    qtest::loadAudioKeys (p, { { 64, audio } });
    h.captureAudio = true;
    h.noteOn (0, 64, 127);
    h.runUntil (4410);
    // With no root note there is no transposition, so no pitch shifter slot is taken.
    EXPECT_EQ (p.audioKeys.voice (64).stretcherSlot, -1);
    // From sample 200 on, past the fade-in, the output must match the source sample for sample.
    // Every 97th sample is checked.
    for (int i = 200; i < 4000; i += 97)
        EXPECT_NEAR (h.audioOut[0][(size_t) i], audio->buffer.getSample (0, i), 1e-5f) << i;
}

TEST (AudioKeys, SevenSemitonesAboveTheRootSoundsAFifthHigher)
{
    EngineHarness h ({ 48000.0, 128, true, true });
    auto& p = h.proc();
    // The root is 60 and the key is 67: seven semitones up, ratio 2^(7/12) ≈ 1.498, so the 220 Hz
    // source should measure about 329.6 Hz.
    qtest::loadAudioKeys (p, { { 67, sine (220.0, 48000.0, 96000, 60) } });
    h.captureAudio = true;
    h.noteOn (0, 67, 127);
    h.runUntil (48000);
    EXPECT_GE (p.audioKeys.voice (67).stretcherSlot, 0);

    // The window runs from 0.2 s to 0.9 s, clear of the start. The tolerance is 1% of the ratio.
    const double f = measuredFrequency (h.audioOut[0], 9600, 43200, 48000.0);
    EXPECT_NEAR (f / 220.0, std::pow (2.0, 7.0 / 12.0), 0.01 * std::pow (2.0, 7.0 / 12.0));

    // Transpose up while it sounds: the voice is retuned an octave higher.
    h.noteOn (h.now(), h.modifierKey (P::modTransposeUp));
    h.runUntil (96000);
    // Transpose up adds twelve semitones to the seven, so 2^(19/12) ≈ 2.997, about 659 Hz. The
    // window starts 0.2 s after the modifier press so the retune has settled.
    const double g = measuredFrequency (h.audioOut[0], 48000 + 9600, 91200, 48000.0);
    EXPECT_NEAR (g / 220.0, std::pow (2.0, 19.0 / 12.0), 0.01 * std::pow (2.0, 19.0 / 12.0));
}

// A transposed key sounds in tune for its whole length, at a steady level,
// from the block of its note-on.
TEST (AudioKeys, TransposedKeysStayInTuneAndSteadyFromTheirFirstBlock)
{
    constexpr double rate = 48000.0, source = 440.0;
    // The root is 72 and the key is 72 + shift, so each case transposes by exactly shift
    // semitones. For shift 7, 440 Hz is expected at about 659.3 Hz.
    for (const int shift : { -12, -1, 7, 12 })
    {
        SCOPED_TRACE ("shift " + std::to_string (shift));
        EngineHarness h ({ rate, 128, true, true });
        auto& p = h.proc();
        qtest::loadAudioKeys (p, { { 72 + shift, sine (source, rate, 96000, 72, 2) } });
        h.captureAudio = true;
        h.noteOn (0, 72 + shift, 127);
        h.runUntil (84000);   // 1.75 s of the 2 s the audio lasts
        const auto& out = h.audioOut[0];
        ASSERT_GE (out.size(), 84000u);

        // The peak of the first 128-sample block shows that sound starts in the note-on's own
        // block, not a shifter latency later.
        float firstBlock = 0.0f;
        for (size_t i = 0; i < 128; ++i)
            firstBlock = std::max (firstBlock, std::abs (out[i]));
        EXPECT_GT (firstBlock, 0.01f) << "silent in the note-on block";

        // Pitch in 100 ms windows.
        const double expected = source * std::pow (2.0, shift / 12.0);
        double worstCents = 0.0;
        // Windows of 4800 samples start at 2400, skipping the first 50 ms. Fifteen windows fit
        // before 84000.
        for (size_t from = 2400; from + 4800 <= 84000; from += 4800)
        {
            const double f = measuredFrequency (out, from, from + 4800, rate);
            // A window with fewer than two crossings measures 0 Hz. It is scored as 1200 cents, a
            // full octave out, so it fails the test.
            const double cents = f > 0.0 ? 1200.0 * std::log2 (f / expected) : 1200.0;
            if (std::abs (cents) > std::abs (worstCents))
                worstCents = cents;
        }
        EXPECT_LT (std::abs (worstCents), 5.0);

        // Level in 50 ms windows: none below half the median.
        std::vector<double> levels;
        // There are 35 RMS windows of 2400 samples each. A 0.5 sine at velocity 127 has an RMS of
        // about 0.354, which sits well above the 0.1 floor for the median.
        for (size_t from = 0; from + 2400 <= 84000; from += 2400)
        {
            double sum = 0.0;
            for (size_t i = from; i < from + 2400; ++i)
                sum += (double) out[i] * out[i];
            levels.push_back (std::sqrt (sum / 2400.0));
        }
        auto sorted = levels;
        std::sort (sorted.begin(), sorted.end());
        // With 35 levels, sorted[17] is the true middle value.
        const double median = sorted[sorted.size() / 2];
        EXPECT_GT (median, 0.1);
        EXPECT_GE (*std::min_element (levels.begin(), levels.end()), 0.5 * median);
    }
}

TEST (AudioKeys, ANinthTransposedKeyPlaysUntransposed)
{
    EngineHarness h;
    auto& p = h.proc();
    std::vector<std::pair<int, std::shared_ptr<const KeyAudio>>> audio;
    for (int i = 0; i < 9; ++i)
        audio.push_back ({ 62 + i, sine (200.0, 48000.0, 48000, 40) });
    qtest::loadAudioKeys (p, audio);
    // The staggered offsets 10 + i make key 70 the last to start.
    for (int i = 0; i < 9; ++i)
        h.noteOn (10 + i, 62 + i);
    h.runBlocks (2);
    // The first eight keys get shifter slots. The ninth still plays, but untransposed, with
    // stretcherSlot -1.
    for (int i = 0; i < 8; ++i)
        EXPECT_GE (p.audioKeys.voice ((62 + i)).stretcherSlot, 0) << i;
    EXPECT_EQ (p.audioKeys.voice (70).stretcherSlot, -1);
    EXPECT_TRUE (p.audioKeys.voice (70).active);
}

TEST (AudioKeys, VelocityGivesTheGain)
{
    EngineHarness h;
    auto& p = h.proc();
    qtest::loadAudioKeys (p, { { 60, constant (1.0f, 48000.0, 4800) } });
    // The key data mutex is held around the direct calls into the voice code.
    const std::lock_guard<RealtimeMutex> lock (p.keyDataMutex);
    // Velocity 0 gives a gain of 1/127 and velocity 200 gives 1. Velocity is therefore kept within
    // 1 to 127 before it is divided by 127.
    p.startAudioVoice (60, 0, 0.0, 48000.0, -1.0, false);
    EXPECT_FLOAT_EQ (p.audioKeys.voice (60).gain, 1.0f / 127.0f);
    p.startAudioVoice (60, 200, 0.0, 48000.0, -1.0, false);
    EXPECT_FLOAT_EQ (p.audioKeys.voice (60).gain, 1.0f);
}

TEST (AudioKeys, SlicesFollowTheClipsStepGroups)
{
    EngineHarness h ({ 44100.0, 128, true, true });
    auto& p = h.proc();
    // The clip's notes at 0, 500 and 1000 ms cut two seconds of 44100 Hz audio into the slices [0,
    // 22050), [22050, 44100) and [44100, 88200).
    qtest::loadAudioKeys (p, { { 60, constant (0.2f, 44100.0, 44100 * 2) } },
                          { { 60, makeClip ({ { 60, 0, 100 }, { 62, 500, 100 }, { 64, 1000, 100 } }) } });

    const std::lock_guard<RealtimeMutex> lock (p.keyDataMutex);
    p.stepIndex[60] = 0;
    // Direction +1 from step 0 plays step 1, the slice from 500 ms (frame 22050) to 1000 ms.
    ASSERT_TRUE (p.emitAudioSlice (60, 100, 1, 44100.0));
    EXPECT_EQ (p.audioKeys.voice (60).startFrame, 22050.0);
    EXPECT_EQ (p.audioKeys.voice (60).endFrame, 44100.0);
    EXPECT_FALSE (p.audioKeys.voice (60).looping);
    ASSERT_TRUE (p.emitAudioSlice (60, 100, 1, 44100.0));
    EXPECT_EQ (p.audioKeys.voice (60).startFrame, 44100.0);
    // The last slice ends where the audio ends, at 88200, not at a next note.
    EXPECT_EQ (p.audioKeys.voice (60).endFrame, 88200.0);

    p.stepIndex[60] = 0;
    // Direction -1 from step 0 wraps to the last step, 2.
    ASSERT_TRUE (p.emitAudioSlice (60, 100, -1, 44100.0));
    EXPECT_EQ (p.stepIndex[60], 2);
    EXPECT_EQ (p.audioKeys.voice (60).startFrame, 44100.0);
}

TEST (AudioKeys, ReleaseDuringTheFadeInFallsFromTheCurrentLevel)
{
    EngineHarness h ({ 44100.0, 16, true, true });
    auto& p = h.proc();
    // Trigger mode 0 makes the note-off start the release, so the voice's level follows the note
    // rather than the audio's length.
    p.settings.set (Setting::triggerMode, 0);
    qtest::loadAudioKeys (p, { { 60, constant (1.0f, 44100.0, 44100) } });
    h.captureAudio = true;
    h.noteOn (0, 60, 127);
    // At 44100 Hz, 2 ms is 88.2 samples. At sample 32 the fade-in has reached about 32/88.2 ≈
    // 0.36, so the peak stays below 0.5.
    h.noteOff (32, 60);   // the 2 ms fade-in takes 88 samples
    h.runUntil (1000);

    const auto& s = h.audioOut[0];
    const float peak = *std::max_element (s.begin(), s.end());
    EXPECT_LT (peak, 0.5f);
    // The release falls at 1/264.6 per sample, 6 ms from full level. No step between samples may
    // exceed the steeper of the two slopes, so the release starts from the current level and never
    // jumps.
    const float fadeIn = 1.0f / 88.2f, release = 1.0f / 264.6f;
    for (size_t i = 1; i < s.size(); ++i)
        EXPECT_LE (std::abs (s[i] - s[i - 1]), std::max (fadeIn, release) + 1e-5f) << i;
    EXPECT_FALSE (p.audioKeys.voice (60).active);
    EXPECT_EQ (s.back(), 0.0f);
}

TEST (AudioKeys, KeyLosingItsAudioStopsTheVoice)
{
    EngineHarness h;
    auto& p = h.proc();
    qtest::loadAudioKeys (p, { { 60, constant (1.0f, 48000.0, 48000) } });
    h.noteOn (0, 60);
    h.runBlocks (2);
    ASSERT_TRUE (p.audioKeys.voice (60).active);
    // The second list holds the keys whose content is cleared, here key 60. The voice is gone
    // after the next block.
    p.applyKeyEdits ({}, { 60 }, {}, 0);
    h.runBlocks (1);
    EXPECT_FALSE (p.audioKeys.voice (60).active);
}

// The new audio of a key never plays at the old voice's position: the voice
// stops at once instead of fading.
TEST (AudioKeys, EditsAndUndoResetTheKeysVoice)
{
    for (const bool undo : { false, true })
    {
        SCOPED_TRACE (undo ? "undo" : "key edit");
        EngineHarness h;
        auto& p = h.proc();
        qtest::loadAudioKeys (p, { { 60, constant (1.0f, 48000.0, 48000) } });
        h.captureAudio = true;
        h.noteOn (0, 60, 127);
        h.runBlocks (4);

        // The third list gives key 60 new audio at -0.25. In the undo case the new audio is played
        // and the edit is then undone, which brings back the old audio under a sounding voice.
        p.applyKeyEdits ({}, {}, { { 60, constant (-0.25f, 48000.0, 48000) } }, 0);
        if (undo)
        {
            h.noteOn (h.now(), 60, 127);
            h.runBlocks (4);
            ASSERT_TRUE (p.audioKeys.voice (60).active);
            p.requests.undoOrRedo (-1);
        }

        const auto from = h.audioOut[0].size();
        h.runBlocks (2);
        EXPECT_FALSE (p.audioKeys.voice (60).active);
        // Exact zeros from the edit's first block show that the voice was cut, not faded out over
        // the new or old audio.
        for (size_t i = from; i < h.audioOut[0].size(); ++i)
            ASSERT_EQ (h.audioOut[0][i], 0.0f) << i - from;
        // No pitch shifter is left busy after the reset.
        EXPECT_EQ (p.audioKeys.busyShifters(), 0);
    }
}

// A key playing its whole audio freezes at the slice its audio has reached;
// the next step plays the slice after it.
TEST (StepPlay, FirstPressFreezesAnAudioKeyAtItsAudioPosition)
{
    EngineHarness h;
    auto& p = h.proc();
    // As in SlicesFollowTheClipsStepGroups, the slices of the 44100 Hz audio start at frames 0,
    // 22050 and 44100.
    qtest::loadAudioKeys (p, { { 60, constant (0.2f, 44100.0, 44100 * 2) } },
                          { { 60, makeClip ({ { 60, 0, 100 }, { 62, 500, 100 }, { 64, 1000, 100 } }) } });
    const int stepForward = h.modifierKey (P::modStepForward);

    h.noteOn (0, 60);
    h.noteOn (28800, stepForward);   // 600 ms into the audio: inside the second slice
    h.runUntil (28800 + 256);
    // The voice still plays the whole audio, not a slice. Only the step index now points at the
    // slice holding the playhead, the one from 500 to 1000 ms.
    EXPECT_FALSE (p.audioKeys.voice (60).slice);   // nothing else happened
    EXPECT_EQ (p.audioKeys.voice (60).startFrame, 0.0);
    EXPECT_EQ (p.stepIndex[60], 1);
    const auto heads = p.getActivePlayheads (0);
    ASSERT_EQ (heads.count (60), 1u);
    // The playhead for key 60 is reported in milliseconds of the audio, about 600 here.
    EXPECT_NEAR (heads.at (60).front(), 600.0, 3.0);

    h.noteOff (h.now(), stepForward);
    h.noteOn (h.now() + 10, stepForward);
    h.runBlocks (2);
    EXPECT_TRUE (p.audioKeys.voice (60).slice);
    // The second press moves to step 2, whose slice starts at 1000 ms, or 44100 frames.
    EXPECT_EQ (p.audioKeys.voice (60).startFrame, 44100.0);   // the slice from 1000 ms
    EXPECT_EQ (p.stepIndex[60], 2);
}

//==============================================================================
// A looped clip of constant audio plays that constant at every sample after
// its fade-in, across a hundred wraps, whatever its length and the two rates:
// a wrap never reads outside the clip.
TEST (AudioKeys, LoopedConstantAudioIsExactAtEveryWrap)
{
    struct Case
    {
        double audioRate, hostRate;
        int frames;
    };
    // A wrap lasts frames / audioRate × hostRate host samples. For example, 37 frames at 44100 Hz
    // on 48000 Hz is about 40.3 samples. For 2 frames at 192000 Hz on 44100 Hz it is about 0.46,
    // so each output sample advances more than one whole loop.
    const Case cases[] = {
        { 48000.0, 48000.0, 100 },   // wraps land exactly on the loop's end
        { 48000.0, 48000.0, 2 },   { 44100.0, 48000.0, 37 }, { 192000.0, 44100.0, 2 },   // a step longer than the loop
        { 384000.0, 8000.0, 3 },   { 1000.0, 384000.0, 5 },
    };
    // A ramp at the host's rate plays its frames in order, wrapping straight
    // from the last to the first.
    {
        EngineHarness h ({ 48000.0, 256, true, true });
        auto& p = h.proc();
        // Seven frames with the values 0.1 to 0.7 each mark their own position.
        constexpr int frames = 7;
        auto ramp = std::make_shared<KeyAudio>();
        ramp->buffer.setSize (1, frames);
        for (int i = 0; i < frames; ++i)
            ramp->buffer.setSample (0, i, 0.1f * (float) (i + 1));
        ramp->sampleRate = 48000.0;
        qtest::loadAudioKeys (p, { { 60, ramp } });
        p.settings.set (Setting::loopEnabled, true);
        h.captureAudio = true;
        h.noteOn (0, 60, 127);
        h.runUntil (100 * frames);
        // From sample 200, past the 96-sample fade-in, sample i must equal frame i mod 7. Frame 0
        // is therefore heard at output sample 0, and frame 6 is followed directly by frame 0.
        for (size_t i = 200; i < (size_t) (100 * frames); ++i)
            ASSERT_NEAR (h.audioOut[0][i], 0.1f * (float) (i % frames + 1), 1e-6f) << "sample " << i;
    }

    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.audioRate) + " Hz on " + std::to_string (c.hostRate) + " Hz, "
                      + std::to_string (c.frames) + " frames");
        EngineHarness h ({ c.hostRate, 256, true, true });
        auto& p = h.proc();
        qtest::loadAudioKeys (p, { { 60, constant (0.25f, c.audioRate, c.frames) } });
        p.settings.set (Setting::loopEnabled, true);
        h.captureAudio = true;
        h.noteOn (0, 60, 127);
        const double wrapSamples = c.frames / c.audioRate * c.hostRate;
        // At least 100 wraps are run, and never fewer than 4096 samples. The 384000 Hz audio on an
        // 8000 Hz host wraps every 0.0625 samples, so the floor decides its length.
        h.runUntil ((int64_t) std::ceil (std::max (100.0 * wrapSamples, 4096.0)));
        ASSERT_TRUE (p.audioKeys.voice (60).active);

        // This is the 2 ms fade-in plus one sample: 97 samples at 48000 Hz, 17 at 8000 Hz.
        const auto fadeIn = (size_t) std::ceil (0.002 * c.hostRate) + 1;
        double worst = 0.0;
        for (const auto& channel : h.audioOut)
            for (size_t i = fadeIn; i < channel.size(); ++i)
                worst = std::max (worst, std::abs ((double) channel[i] - 0.25));
        EXPECT_LE (worst, 1e-6);
    }
}

// Hosts run at rates the pitch shifter's library refuses: at every one the
// engine prepares, plays a key at the audio's pitch and one transposed, in
// tune, and answers every entry point without an exception.
TEST (AudioKeys, EveryHostRatePreparesAndPlaysInTune)
{
    for (const double rate : { 8000.0, 352800.0, 384000.0 })
    {
        SCOPED_TRACE (rate);
        const int block = 512;
        std::unique_ptr<EngineHarness> host;
        // Building the harness prepares the engine at the given rate, so any exception from the
        // shifter at that rate would surface here.
        ASSERT_NO_THROW (host = std::make_unique<EngineHarness> (EngineHarness::Options { rate, block, true, true }));
        auto& h = *host;
        auto& p = h.proc();
        // Audio at the host's own rate: the shifter's windows are sized for it.
        const auto audio = sine (220.0, rate, (int) rate * 2, 60);
        qtest::loadAudioKeys (p, { { 60, audio }, { 67, audio } });
        h.captureAudio = true;

        for (const int key : { 60, 67 })
        {
            const auto from = (size_t) h.now();
            h.noteOn (h.now(), key, 127);
            h.runUntil (h.now() + (int64_t) rate);
            // Only the transposed key 67 takes a shifter slot.
            EXPECT_EQ (p.audioKeys.voice (key).stretcherSlot < 0, key == 60);
            h.noteOff (h.now(), key);
            h.runBlocks (4);
            const double expected = 220.0 * std::pow (2.0, (key - 60) / 12.0);
            // The window runs from 0.2 s to 0.9 s after the note-on, inside the one second held.
            const double f =
                measuredFrequency (h.audioOut[0], from + (size_t) (0.2 * rate), from + (size_t) (0.9 * rate), rate);
            EXPECT_NEAR (f / expected, 1.0, 0.01) << "key " << key;
        }
        for (const auto& channel : h.audioOut)
            for (float x : channel)
                ASSERT_TRUE (std::isfinite (x));

        // Every entry point is called in turn: state out and back in, release, prepare again, and
        // two blocks.
        juce::MemoryBlock state;
        EXPECT_NO_THROW (p.getStateInformation (state));
        EXPECT_NO_THROW (p.setStateInformation (state.getData(), (int) state.getSize()));
        EXPECT_NO_THROW (p.releaseResources());
        EXPECT_NO_THROW (p.prepareToPlay (rate, block));
        EXPECT_NO_THROW (h.runBlocks (2));
    }
}

namespace
{
struct ScopedHub
{
    // Members are initialised in declaration order, so the folder path exists before the hub is
    // built on it. The destructor body deletes the folder before the hub member itself is
    // destroyed.
    ScopedHub() : folder (qtest::uniqueTempFile ("qlink")), hub (folder) {}
    ~ScopedHub() { folder.deleteRecursively(); }
    juce::File folder;
    AudioLinkHub hub;
};
}

TEST (AudioLink, FreshFolderGetsSixteenInitialisedRings)
{
    ScopedHub s;
    for (int n = 1; n <= 16; ++n)
        s.hub.prepareBus (n);

    for (int n = 1; n <= 16; ++n)
    {
        const auto file = s.folder.getChildFile ("bus_" + juce::String (n) + ".ring");
        ASSERT_TRUE (file.existsAsFile()) << n;
        // 768056 bytes is 96000 frames × 2 channels × 4 bytes = 768000 bytes of samples, plus a
        // 56-byte header.
        EXPECT_EQ (file.getSize(), 768056);
        auto* bus = s.hub.bus (n);
        ASSERT_TRUE (bus->ready.load());
        EXPECT_EQ (bus->header->state, AudioLinkHub::readyWord);
        EXPECT_EQ (bus->header->version, 1);
        EXPECT_EQ (bus->header->channels, 2);
        EXPECT_EQ (bus->header->capacity, 96000);
        EXPECT_EQ (bus->header->reserved1, -1);
        EXPECT_EQ (bus->header->listener, 0);
    }
    // Buses are numbered 1 to 16, so 0 and 17 have no bus.
    EXPECT_EQ (s.hub.bus (0), nullptr);
    EXPECT_EQ (s.hub.bus (17), nullptr);
}

TEST (AudioLink, WrongSizedFileIsReplacedAndPreparingTwiceDoesNotRemap)
{
    ScopedHub s;
    s.folder.createDirectory();
    const auto file = s.hub.fileFor (3);
    // A 1000-byte file of junk is far shorter than a ring. prepareBus must replace it with a
    // full-sized ring that reads zero.
    juce::MemoryBlock junk (1000);
    junk.fillWith (0x5a);
    file.replaceWithData (junk.getData(), junk.getSize());

    s.hub.prepareBus (3);
    EXPECT_EQ (file.getSize(), 768056);
    auto* bus = s.hub.bus (3);
    ASSERT_TRUE (bus->ready.load());
    EXPECT_EQ (bus->samples[12345], 0.0f);

    // A second prepare of a ready bus keeps the same mapping, and a header value written in
    // between survives it.
    const auto* mapped = bus->mapping.get();
    bus->header->writePosition = 77;
    s.hub.prepareBus (3);
    EXPECT_EQ (bus->mapping.get(), mapped);
    EXPECT_EQ (bus->header->writePosition, 77);
}

TEST (AudioLink, TakesWhatTheProducerWroteAcrossTheWrap)
{
    ScopedHub s;
    s.hub.prepareBus (1);
    auto& bus = *s.hub.bus (1);
    auto& hdr = *bus.header;
    // Samples are planar: channel 0 fills the first 96000 floats and channel 1 the next 96000.
    // Each sample holds its index, so a read shows which frame it came from.
    for (int i = 0; i < 96000; ++i)
    {
        bus.samples[i] = (float) i;   // channel 0: its index
        bus.samples[96000 + i] = (float) -i;   // channel 1
    }
    juce::AudioBuffer<float> into (2, 512);

    struct Case
    {
        int64_t write, read;
        int block;
        int64_t readAfter;
        int count;
        float first, atTen;   // channel 0 at frames 0 and 10
    };
    // Cases in order. In the first, 200000 frames are written with none read, more than the 96000
    // the ring holds: reading skips to write − capacity = 104000, takes 512 frames and starts at
    // frame 104000 mod 96000 = 8000. In the second, only 10 frames are ready, so frames from 10 on
    // are left as they were and the marker at 10 stays at -1. In the third, 20 frames from 95990
    // cross the wrap, so frame 10 is ring frame 0.
    const Case cases[] = {
        { 200000, 0, 512, 104000 + 512, 512, 8000.0f, 8010.0f },
        { 96010, 96000, 512, 96010, 10, 0.0f, -1.0f },
        { 96010, 95990, 512, 96010, 20, 95990.0f, 0.0f },
        // Another process writes the header: positions at the ends of the
        // range wrap instead of overflowing.
        { INT64_MIN, 0, 512, (int64_t) ((uint64_t) INT64_MIN - 96000 + 512), 512, 55808.0f, 55818.0f },
        { INT64_MIN + 50, INT64_MAX - 49, 512, INT64_MIN + 50, 100, 55758.0f, 55768.0f },
    };
    for (const auto& c : cases)
    {
        into.clear();
        // The -1 marker at frame 10 shows whether the call wrote that frame.
        into.setSample (0, 10, -1.0f);
        hdr.writePosition = c.write;
        hdr.readPosition = c.read;
        Engine::takeFromAudioLink (bus, c.block, into);
        EXPECT_EQ (hdr.readPosition, c.readAfter) << c.write;
        EXPECT_EQ (into.getSample (0, 0), c.first);
        EXPECT_EQ (into.getSample (0, 10), c.atTen);
        EXPECT_EQ (into.getSample (1, 0), -c.first);
        if (c.count < 512)
        {
            // Frames past what was available stay as the cleared buffer left them.
            EXPECT_EQ (into.getSample (0, c.count + 1), 0.0f);
        }
    }
}

TEST (AudioLink, TheProcessorListensWhilePrepared)
{
    ScopedHub s;
    Engine p;
    p.audioLinkHub = &s.hub;
    p.prepareToPlay (48000.0, 256);
    auto* bus = s.hub.bus (1);
    ASSERT_NE (bus, nullptr);
    ASSERT_TRUE (bus->ready.load());
    EXPECT_EQ (bus->header->listener, 1);
    // Preparing moves the read position up to the write position, so audio written before the
    // engine listened is not played.
    EXPECT_EQ (bus->header->readPosition, bus->header->writePosition);

    p.releaseResources();
    EXPECT_EQ (bus->header->listener, 0);
    p.prepareToPlay (48000.0, 256);
    EXPECT_EQ (bus->header->listener, 1);
    // After two prepares a single release clears the flag, so the second prepare did not count the
    // listener twice.
    p.prepareToPlay (48000.0, 256);   // preparing again does not count it twice
    p.releaseResources();
    EXPECT_EQ (bus->header->listener, 0);
}

// Two instances in one process read bus 1: the listener flag stays set until
// the last of them is gone, whichever goes first.
TEST (AudioLink, TwoInstancesKeepListeningWhicheverGoesFirst)
{
    for (const bool firstGoesFirst : { true, false })
    {
        ScopedHub s;
        auto a = std::make_unique<Engine>(), b = std::make_unique<Engine>();
        for (auto* p : { a.get(), b.get() })
        {
            p->audioLinkHub = &s.hub;
            p->prepareToPlay (48000.0, 256);
        }
        // One header is shared by both engines through the same hub and bus 1.
        const auto& header = *s.hub.bus (1)->header;
        EXPECT_EQ (header.listener, 1);
        (firstGoesFirst ? a : b).reset();
        EXPECT_EQ (header.listener, 1);

        // The one left still reads what the producer writes.
        auto& left = firstGoesFirst ? *b : *a;
        auto& h = *s.hub.bus (1)->header;
        h.writePosition += 100;
        juce::AudioBuffer<float> audio (2, 256);
        juce::MidiBuffer midi;
        left.processBlock (audio, midi);
        // A block reads everything available, so the read position catches up with the write
        // position after the other instance has gone.
        EXPECT_EQ (h.readPosition, h.writePosition);

        (firstGoesFirst ? b : a).reset();
        EXPECT_EQ (header.listener, 0);
    }
}

// Another process shrinks the ring file while the plug-in plays: the ring is
// left alone until it is whole again, and nothing faults.
TEST (AudioLink, RingThatShrinksWhileThePluginPlaysIsLeftAlone)
{
    ScopedHub s;
    // The harness's engine is given the hub and prepared again so that it listens on bus 1.
    EngineHarness h ({ 48000.0, 256, false, true });
    auto& p = h.proc();
    p.audioLinkHub = &s.hub;
    p.prepareToPlay (48000.0, 256);
    auto& bus = *s.hub.bus (1);
    const auto path = s.hub.fileFor (1).getFullPathName();

    auto waitForIntact = [&bus] (bool intact)
    {
        // The watcher runs off the audio thread, so its verdict is polled for up to about two
        // seconds.
        for (int i = 0; i < 2000 && bus.intact.load() != intact; ++i)
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        return bus.intact.load() == intact;
    };

    h.runBlocks (4);
    // The file shrinks to 1000 bytes, less than its header and samples need. The blocks after it
    // must still run.
    ASSERT_EQ (::truncate (path.toRawUTF8(), 1000), 0);
    ASSERT_TRUE (waitForIntact (false));   // seen by the watcher, off the audio thread
    h.runBlocks (8);

    ASSERT_EQ (::truncate (path.toRawUTF8(), 0), 0);
    h.runBlocks (8);

    // Released, so no watcher runs, then shrunk, then prepared again: the
    // ring is checked afresh before anything of it is touched.
    p.releaseResources();
    // The ring is shrunk while no watcher runs. The prepare itself must find the ring not intact,
    // before any block touches it.
    ASSERT_EQ (::truncate (path.toRawUTF8(), 10), 0);
    p.prepareToPlay (48000.0, 256);
    EXPECT_FALSE (bus.intact.load());
    h.runBlocks (4);

    // Growing the file back to full size zero-fills its contents, so the header's capacity is zero
    // until the producer writes it again.
    ASSERT_EQ (::truncate (path.toRawUTF8(), AudioLinkHub::fileSize), 0);
    ASSERT_TRUE (waitForIntact (true));
    bus.header->capacity = AudioLinkHub::capacityFrames;   // the producer makes the ring again
    AudioLinkHub::storePosition (bus.header->writePosition, 300);
    AudioLinkHub::storePosition (bus.header->readPosition, 0);
    // 300 frames are ready and one block takes 256 of them, so the read position lands at 256.
    h.runBlocks (1);
    EXPECT_EQ (AudioLinkHub::loadPosition (bus.header->readPosition), 256);
}

// A key that holds audio and no notes is shown as holding something, on its
// layer only; a key with notes shows their count.
TEST (AudioKeys, AudioOnlyKeysShowAsFilled)
{
    EngineHarness h;
    auto& p = h.proc();
    h.setClip (62, qtest::makeClip ({ { 60, 0, 100 }, { 64, 100, 100 } }));
    // The edit is on layer 0. Key 60 gets audio alone, and key 62 gets audio on top of its
    // two-note clip.
    p.applyKeyEdits ({}, {}, { { 60, constant (0.5f, 48000.0, 4800) }, { 62, constant (0.5f, 48000.0, 4800) } }, 0);
    // A key with audio but no notes reports 1, so it shows as filled. Key 62 reports its 2 notes,
    // key 61 holds nothing, and key 60 on layer 1 reports 0.
    EXPECT_EQ (p.getNoteCountForDisplay (60, 0), 1);
    EXPECT_EQ (p.getNoteCountForDisplay (62, 0), 2);
    EXPECT_EQ (p.getNoteCountForDisplay (61, 0), 0);
    EXPECT_EQ (p.getNoteCountForDisplay (60, 1), 0);
}
