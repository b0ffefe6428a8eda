/*
 * Turns the launch, input and loop settings into grid sizes and uses them to place events in time.
 * launchFor and nextLaunchGridLine snap to a launch grid. While the transport plays, that grid is
 * anchored in quarter-note position (launchAnchorPpq); while it is stopped, it is anchored in
 * absolute samples (launchAnchorSample). globalLoopWindowStart, alignToLoopWindow and tryLoopWrap
 * lay the loop window over the same anchor. Playback quantize and requantizeVoice rebuild a
 * voice's events from its source events through the shared requantizeEvents and timelineScratch
 * lists, and speed changes wait for the next launch grid line.
 */
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

// Launch quantize, the loop window, loop wraps, playback speed and the input
// grid applied at playback.

namespace
{
// A zero or negative tempo falls back to 120, so the beat-to-sample conversions below never divide
// by zero.
double tempoOr120 (double bpm) noexcept { return bpm > 0.0 ? bpm : 120.0; }
}

// Grid size in beats, or 0 when launch quantize is off; every caller treats a value not above 0 as
// no grid.
double Engine::launchGridBeats() const
{
    return settings.isOn (Setting::launchQuantPower)
               ? quantGridBeats (settings.get (Setting::launchQuantNote), settings.get (Setting::launchQuantFeel))
               : 0.0;
}

double Engine::inputGridBeats() const
{
    return settings.isOn (Setting::inputQuantPower)
               ? quantGridBeats (settings.get (Setting::inputQuantNote), settings.get (Setting::inputQuantFeel))
               : 0.0;
}

// Loop length in beats for the current bar length, or 0 when looping is off.
double Engine::loopLengthBeatsNow() const
{
    return settings.isOn (Setting::loopEnabled)
               ? loopLengthBeats (settings.get (Setting::loopLengthIdx), transport.beatsPerBar())
               : 0.0;
}

double Engine::launchGridSamples (double rate) const
{
    // Beats to samples: at 120 bpm and 48000 Hz a one-beat grid is 1 * 60 / 120 * 48000 = 24000
    // samples.
    return launchGridBeats() * 60.0 / tempoOr120 (transport.bpm()) * rate;
}

// Returns how long a key press must wait to land on the launch grid and records it as the pending
// launch, so presses close together start together; with no grid or no rate the default Launch is
// returned and no state changes.
Engine::Launch Engine::launchFor (int key, int sampleOffset, double rate)
{
    const double W = launchGridSamples (rate);
    if (! (W > 0.0) || ! (rate > 0.0))
        return {};

    const double g = launchGridBeats();
    const auto X = (double) (transport.position() + sampleOffset);
    Launch result;

    // Joining a launch that just happened.
    if (launchPending && X <= pendingLaunchSample + std::min (0.5 * W, 0.05 * rate))
    {
        // A press up to min(half a grid, 50 ms) after the pending launch, or any time before it,
        // shares that launch; at 48000 Hz with a 24000-sample grid the window is 2400 samples.
        // late is how far past the launch the press came, delay how far ahead of it.
        lastLaunchArrival = (int64_t) X;
        result.late = std::max (X - pendingLaunchSample, 0.0);
        result.delay = std::max (pendingLaunchSample - X, 0.0);
        return result;
    }

    // A press is fresh, and launches at once on a new anchor, when more than 1.2 s have passed
    // since the last launch press or activity, or when no other key is held and no voice plays.
    bool fresh = X - (double) std::max (lastLaunchArrival, lastActivitySample) > 1.2 * rate;
    if (! fresh)
    {
        bool otherHeld = false;
        for (int k = 0; k < numKeys && ! otherHeld; ++k)
            otherHeld = k != key && (keyHeld[(size_t) k] || inputKeyDown[(size_t) k]);
        fresh = ! otherHeld && ! anyVoicePlaying();
    }

    double launch = X;
    if (transport.playing())
    {
        const double tempo = tempoOr120 (transport.bpm());
        // P is the quarter-note position at X: the host's position plus the offset into the block,
        // converted to beats.
        const double P = tempo / 60.0 * (sampleOffset / rate) + transport.ppq();

        // Fresh or unanchored presses reset the beat anchor and launch at once; others wait for
        // the next grid line counted from the anchor. With anchor 0, g 1 and P 2.25 the ceil gives
        // 3, which is 0.75 beats later, or 18000 samples at 120 bpm and 48000 Hz; the 1e-9 keeps a
        // press that falls on a line from being pushed a whole grid on.
        if (fresh || launchAnchorPpq < 0.0)
            launchAnchorPpq = P;
        else
            launch =
                X + (std::ceil ((P - launchAnchorPpq) / g - 1e-9) * g + launchAnchorPpq - P) * (60.0 / tempo * rate);

        // The sample anchor is dropped while playing, so after a stop the first launch lays a new
        // sample grid.
        launchAnchorSample = -1;
    }
    else if (! fresh && launchAnchorSample >= 0)
    {
        const auto anchor = (double) launchAnchorSample;
        // Same snap in samples: anchor 1000, W 24000 and X 30000 give ceil(1.208) = 2, a launch at
        // sample 49000.
        launch = std::ceil ((X - anchor) / W - 1e-9) * W + anchor;
    }
    else
    {
        launchAnchorSample = (int64_t) X;
    }

    launchPending = true;
    pendingLaunchSample = launch;
    lastLaunchArrival = (int64_t) X;
    result.delay = std::max (launch - X, 0.0);
    return result;
}

// Returns the sample of the first launch grid line at or after now, or -1 with no grid or rate.
// While playing, an unset beat anchor counts as 0; while stopped with no sample anchor, now itself
// is returned.
double Engine::nextLaunchGridLine (double now, double rate) const
{
    const double g = launchGridBeats();
    if (! (g > 0.0) || ! (rate > 0.0))
        return -1.0;

    if (transport.playing())
    {
        const double tempo = tempoOr120 (transport.bpm());
        const double P = tempo / 60.0 * ((now - (double) transport.position()) / rate) + transport.ppq();
        const double anchor = std::max (launchAnchorPpq, 0.0);
        const double next = std::ceil ((P - anchor) / g - 1e-9) * g + anchor;
        return now + std::max (next - P, 0.0) * (60.0 / tempo * rate);
    }

    if (launchAnchorSample < 0)
        return now;

    const double W = launchGridSamples (rate);
    const auto anchor = (double) launchAnchorSample;
    return std::ceil ((now - anchor) / W - 1e-9) * W + anchor;
}

// Returns the start sample of the loop window that contains sample a, or -1 when there is none.
// While playing, windows are the loop length in beats from the beat anchor, and length is only
// checked for being positive. While stopped, windows are length samples from the sample anchor and
// exist only when the launch grid is on.
double Engine::globalLoopWindowStart (double a, double length, double rate) const
{
    if (! (length > 0.0) || ! (rate > 0.0))
        return -1.0;

    if (transport.playing())
    {
        const double L = loopLengthBeatsNow();
        if (! (L > 0.0))
            return -1.0;

        const double tempo = tempoOr120 (transport.bpm());
        const double P = tempo / 60.0 * ((a - (double) transport.position()) / rate) + transport.ppq();
        const double anchor = std::max (launchAnchorPpq, 0.0);
        // The +1e-6 puts a point that rounding left just short of a window boundary into the
        // window that starts there.
        const double windowStartPpq = std::floor ((P - anchor) / L + 1e-6) * L + anchor;
        return a - (P - windowStartPpq) * (60.0 / tempo * rate);
    }

    if (launchAnchorSample >= 0 && launchGridBeats() > 0.0)
    {
        const auto anchor = (double) launchAnchorSample;
        return std::floor ((a - anchor) / length + 1e-6) * length + anchor;
    }

    return -1.0;
}

// Snaps events to the input grid for playback. The grid goes from beats to ms at bpm, clamped to
// at least 1, so 0.25 beat at 120 bpm is 125 ms. No grid, or fewer than two events, leaves the
// list unchanged.
void Engine::applyPlaybackQuantize (std::vector<SeqEvent>& events, int64_t anchor, double bpm)
{
    const double beats = inputGridBeats();
    if (beats > 0.0 && events.size() >= 2)
        quantizeTimeline (events, beats * 60000.0 / std::max (bpm, 1.0), settings.get (Setting::inputQuantAmount),
                          anchor, timelineScratch);
}

// Places a voice being started inside the global loop window. seekMs is both read and written. A
// positive value, or the distance from the window start to the trigger when none was given, starts
// the voice that far into its clip. Otherwise seekMs comes back as -1, and a voice starting after
// the window start plays only what is left of that window.
void Engine::alignToLoopWindow (Voice& v, int sampleOffset, double perMs, double& seekMs)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const double S = v.startSample;
    const auto trigger = (double) (transport.position() + sampleOffset);
    const double cycleSamples = v.cycleMs * perMs;
    const double w = globalLoopWindowStart (S, cycleSamples, rate);

    if (seekMs <= 0.0 && w >= 0.0)
        seekMs = (trigger - w) / perMs;

    if (seekMs > 0.0 && seekMs < sumOfWaits (v.events))
    {
        // Moving the start back by the seek makes the voice count as seekMs into its clip at the
        // trigger.
        v.startSample = trigger - perMs * seekMs;
        v.cycleStartSample = v.startSample;
        return;
    }

    seekMs = -1.0;
    // Nothing is cropped when there is no window or the voice starts at the window start (within
    // half a sample) or later.
    if (w < 0.0 || w >= S - 0.5)
        return;

    // Play what is left of the current window now, the whole clip from the next.
    auto& rest = requantizeEvents;
    rest.assign (v.events.begin(), v.events.end());
    // The crop length in ms is what remains from S to the end of the window.
    cropToLoopWindow (rest, (w + cycleSamples - S) / perMs, timelineScratch);

    const bool keepsNoteOn = std::any_of (rest.begin(), rest.end(), [] (const SeqEvent& e) { return e.isNoteOn; });
    // If the rest still holds a note-on, it plays now from the window start, and requantizeOnWrap
    // makes the next wrap rebuild the whole clip from its source events. Otherwise the voice stays
    // silent until the window ends, with its first event due one first wait after that.
    if (keepsNoteOn)
    {
        v.events.assign (rest.begin(), rest.end());
        v.requantizeOnWrap = true;
        v.startSample = w;
    }
    else
    {
        const double windowEnd = w + cycleSamples;
        v.startSample = windowEnd;
        if (! v.events.empty())
            v.samplesToNext = perMs * v.events.front().waitMs + (windowEnd - trigger);
    }
    v.cycleStartSample = v.startSample;
}

// Restarts a looping phrase voice at the end of its clip and returns true. It returns false when
// looping is off, when the voice is not a phrase or was released with noWrap, or when an
// upper-layer voice may not loop.
bool Engine::tryLoopWrap (Voice& v, int layer, int pos, double rate, juce::MidiBuffer& out)
{
    if (! settings.isOn (Setting::loopEnabled) || ! v.isPhrase || v.events.empty() || v.noWrap)
        return false;
    if (layer >= 1 && ! v.loopAllowed)
        return false;

    const double perMs = voiceSamplesPerMs (v, layer, rate);
    double cycle = v.cycleMs * perMs;
    const double lastEvent = (v.cycleMs - v.tailMs) * perMs;
    const double G = launchGridSamples (rate);

    if (G > 0.0 && ! v.croppedToWindow)
    {
        // With a launch grid the cycle becomes whole grid steps, never cutting the last event and
        // otherwise nearest the clip length. G 24000, last event 20000 and cycle 60000 give max(1,
        // round(2.5) = 3) steps, 72000 samples; last event 30000 and cycle 36000 give 2 steps,
        // 48000.
        const double steps = std::max (std::ceil (lastEvent / G - 1e-6), std::round (cycle / G));
        cycle = std::max (steps, 1.0) * G;
    }

    // A cycle under one sample would wrap again at once.
    if (cycle < 1.0)
        return false;

    silenceVoice (v, layer, pos, out);
    v.nextIndex = 0;

    if (! v.sourceEvents.empty())
    {
        const bool inputGridValid = inputGridBeats() > 0.0;
        bool prepare = false;
        // The seed stays the voice's anchor unless the clip is humanized, so a plain requantize
        // gives the same timing on each wrap.
        int64_t seed = v.anchorSample;

        if (settings.get (Setting::inputQuantAmount) < 0 && inputGridValid)
        {
            // A humanized clip gets a fresh jitter on every cycle.
            seed = transport.position() + pos;
            prepare = true;
        }
        else if (v.requantizeOnWrap)
        {
            prepare = true;
        }

        if (prepare)
        {
            auto& list = requantizeEvents;
            list.assign (v.sourceEvents.begin(), v.sourceEvents.end());
            applyPlaybackQuantize (list, seed, v.bpm);
            if (v.croppedToWindow)
                cropToLoopWindow (list, v.cycleMs, timelineScratch);

            // An empty rebuild keeps the old events. Otherwise the cycle length is recomputed from
            // the new waits, or, for a cropped voice, the tail that fills the fixed window.
            if (! list.empty())
            {
                v.events.assign (list.begin(), list.end());
                v.anchorSample = seed;
                if (v.croppedToWindow)
                    v.tailMs = std::max (v.cycleMs - sumOfWaits (v.events), 0.0);
                else
                    v.cycleMs = sumOfWaits (v.events) + v.tailMs;
            }
        }
        v.requantizeOnWrap = false;
    }

    const auto now = (double) (transport.position() + pos);
    const double firstWait = v.events.front().waitMs * perMs;

    if (G > 0.0 || v.croppedToWindow)
    {
        // On a grid or a cropped window, the next cycle starts one cycle after the last and moves
        // on by whole steps until it is not before now, so a late wrap still lands on the grid.
        const double step = v.croppedToWindow ? cycle : G;
        double next = v.cycleStartSample + cycle;
        while (now > next)
            next += step;

        v.cycleStartSample = next;
        v.startSample = next;
        v.sampleFraction = 0.0;
        v.samplesToNext = (next - now) + firstWait;
    }
    else
    {
        // Without a grid the clip restarts once its tail has passed, counted from now.
        const double tail = std::max (cycle - lastEvent, 0.0);
        v.samplesToNext = tail + firstWait;
        v.startSample = now + tail;
        v.cycleStartSample = v.startSample;
    }

    v.hasWrapped = true;
    return true;
}

//==============================================================================
void Engine::applyDesiredSpeed (double d, int numSamples)
{
    // A speed change waits for the next launch grid line, kept in speedChangeSample; a transport
    // start or stop drops that line, since it was found with the other time base.
    if (transport.playing() != speedSeenPlaying)
    {
        speedChangeSample = -1;
        speedSeenPlaying = transport.playing();
    }

    desiredSpeed = d > 0.0 ? d : 1.0;

    // Without a launch grid the new speed applies at once.
    if (! (launchGridBeats() > 0.0))
    {
        appliedSpeed = desiredSpeed;
        speedChangeSample = -1;
        return;
    }

    if (desiredSpeed == appliedSpeed)
    {
        speedChangeSample = -1;
        return;
    }

    if (speedChangeSample < 0)
    {
        // The grid line is found from the block start; -1 keeps the change waiting for a later
        // block.
        const double line = nextLaunchGridLine ((double) transport.position(), sampleRate > 0.0 ? sampleRate : 44100.0);
        if (line < 0.0)
            return;
        speedChangeSample = std::llround (line);
    }

    // The change takes effect for the whole block in which the line falls, or for the first block
    // after it if the line has passed.
    if (transport.position() + numSamples > speedChangeSample)
    {
        appliedSpeed = desiredSpeed;
        speedChangeSample = -1;
    }
}

// Only the layer being played takes the speed. With a launch grid it gets the speed applied at the
// last grid line; without one it gets the desired speed.
double Engine::speedMulForLayer (int layer) const
{
    if (layer != playLayer)
        return 1.0;

    if (launchGridBeats() > 0.0)
        return appliedSpeed > 0.0 ? appliedSpeed : 1.0;

    return desiredSpeed;
}

// Rebuilds the events of each active voice, layer 0 first and then each upper layer, whose state
// sits at upperLayers[layer - 1].
void Engine::requantizeActiveVoices (juce::MidiBuffer& out)
{
    for (auto& v : voices)
        requantizeVoice (v, 0, out);
    for (auto& v : overlapVoices)
        requantizeVoice (v, 0, out);

    for (int layer = 1; layer < numLayers; ++layer)
    {
        auto& ul = upperLayers[(size_t) layer - 1];
        for (auto& v : ul.voices)
            requantizeVoice (v, layer, out);
        for (auto& v : ul.overlapVoices)
            requantizeVoice (v, layer, out);
    }
}

void Engine::requantizeVoice (Voice& v, int layer, juce::MidiBuffer& out)
{
    // Skips voices with nothing to requantize, voices already past their last event, and voices
    // whose rebuild waits for their next wrap.
    if (! v.active || v.sourceEvents.size() < 2 || v.events.empty() || v.nextIndex >= v.events.size()
        || v.requantizeOnWrap)
        return;

    auto& list = requantizeEvents;
    list.assign (v.sourceEvents.begin(), v.sourceEvents.end());
    applyPlaybackQuantize (list, v.anchorSample, v.bpm);
    if (v.croppedToWindow)
        cropToLoopWindow (list, v.cycleMs, timelineScratch);

    if (list.empty() || sameSeqEvents (list, v.events))
        return;

    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;
    const double perMs = voiceSamplesPerMs (v, layer, rate);
    const double p = voiceElapsedMs (v, rate, layer);

    if (v.croppedToWindow)
        v.tailMs = std::max (v.cycleMs - sumOfWaits (list), 0.0);
    else
        v.cycleMs = sumOfWaits (list) + v.tailMs;

    // A voice not yet at its first event keeps its countdown, shifted by the change in the first
    // wait: 1000 samples to go at 48 samples per ms, with a first wait going from 10 to 15 ms,
    // gives 1240.
    if (p <= 0.0)
    {
        const double oldFirst = v.events.front().waitMs;
        v.events.assign (list.begin(), list.end());
        v.nextIndex = 0;
        v.samplesToNext = std::max (v.samplesToNext + perMs * (v.events.front().waitMs - oldFirst), 0.0);
        return;
    }

    v.events.assign (list.begin(), list.end());
    size_t next = 0;
    double toNext = 0.0;

    // The new list is searched for the event after the elapsed time, and the sounding notes are
    // made to match the notes open at that point.
    if (legatoSeek (v.events, p, perMs, next, toNext, legatoOpenNotes))
    {
        v.nextIndex = next;
        v.samplesToNext = toNext;
        syncSoundingToOpenNotes (v, layer, legatoOpenNotes, 0, out);
        return;
    }

    // Past the end of the new list the voice wraps if it may; otherwise its tail is released and
    // it stops.
    v.nextIndex = v.events.size();
    if ((layer == 0 || v.loopAllowed) && tryLoopWrap (v, layer, 0, rate, out))
        return;

    setEmitContext (v, layer);
    releaseVoiceTail (v, out, 0);
    v.active = false;
}

// Forgets both grid anchors and any pending launch, so the next press launches at once and starts
// a new grid.
void Engine::clearLaunchState()
{
    launchAnchorSample = -1;
    launchAnchorPpq = -1.0;
    launchPending = false;
}
