/*
 * The engine's scale is the pitch classes of the scale keys held down, and it is set aside while
 * the snap range covers the whole keyboard. Notes snap to the nearest scale pitch class, and ties
 * are settled by the detected tonic. rescanScale finds that tonic by comparing a duration-weighted
 * pitch-class histogram of the recorded clips with two weight profiles, each turned to every
 * tonic. emitVel blends a note's velocity with the chosen control source.
 */
#include "engine/Engine.h"

#include <algorithm>
#include <array>
#include <cmath>

// Note shaping: key snap with the live scale and tonic detection, and
// velocity control. (The octave transposition is transposeForLayer.)

namespace
{
// Each profile gives a weight to each interval above the tonic; pearson turns it to the tonic
// being tried.
constexpr double majorProfile[12] { 6.35, 2.23, 3.48, 2.33, 4.38, 4.09, 2.52, 5.19, 2.39, 3.66, 2.29, 2.88 };
constexpr double minorProfile[12] { 6.33, 2.68, 3.52, 5.38, 2.60, 3.53, 2.54, 4.75, 3.98, 2.69, 3.34, 3.17 };

// Works for negative numbers too: -1 gives 11.
int pitchClass (int n) noexcept { return ((n % 12) + 12) % 12; }

// Correlates the histogram with the profile turned so that its entry 0 falls on the tonic's pitch
// class. If either side is flat, such as an all-zero histogram, it returns -2, below any
// correlation, which lies between -1 and 1.
double pearson (const double* h, const double* profile, int tonic) noexcept
{
    double meanH = 0.0, meanP = 0.0;
    for (int p = 0; p < 12; ++p)
    {
        meanH += h[p];
        meanP += profile[pitchClass (p - tonic)];
    }
    meanH /= 12.0;
    meanP /= 12.0;

    double cov = 0.0, varH = 0.0, varP = 0.0;
    for (int p = 0; p < 12; ++p)
    {
        const double dh = h[p] - meanH, dp = profile[pitchClass (p - tonic)] - meanP;
        cov += dh * dp;
        varH += dh * dh;
        varP += dp * dp;
    }

    const double denominator = varH * varP;
    return denominator > 0.0 ? cov / std::sqrt (denominator) : -2.0;
}
}

bool Engine::keySnapAdmits (int key, int layer) const
{
    if (layer < 0 || layer >= numLayers || ! layout.snapsKeys (layer))
        return true;

    if (key >= keySnapLowest && key <= keySnapHighest)
        return inModifierZone (key) || (key >= snapRangeStart && key <= snapRangeEnd);

    // A key outside the snap span is admitted only when the range covers the whole span.
    return snapRangeStart <= keySnapLowest && snapRangeEnd >= keySnapHighest;
}

int Engine::snapNote (int note) const
{
    if (std::none_of (scalePitchClasses.begin(), scalePitchClasses.end(), [] (bool b) { return b; }))
        return note;

    note = std::clamp (note, 0, 127);
    auto inScale = [this] (int n) { return scalePitchClasses[(size_t) pitchClass (n)]; };
    if (inScale (note))
        return note;

    // Maps the pitch class above the tonic onto seven degrees. With tonic 0, pitch class 5 gives
    // lround(2.92) = 3, and 6 gives lround(3.5) = 4, the same as 7.
    auto degree = [this] (int n) { return (int) std::lround (pitchClass (n - detectedTonic) * 7.0 / 12.0); };

    for (int d = 1; d <= 12; ++d)
    {
        const bool up = note + d <= 127 && inScale (note + d);
        const bool down = note - d >= 0 && inScale (note - d);
        if (up && down)
        {
            // Prefer the neighbour that keeps the note's scale degree.
            const int own = degree (note);
            // Up wins only when it alone keeps the degree; otherwise down. In C major with tonic
            // 0, F# (6) has G (7) and F (5) in scale; degrees 4, 4 and 3 pick G.
            return degree (note + d) == own && degree (note - d) != own ? note + d : note - d;
        }
        if (up)
            return note + d;
        if (down)
            return note - d;
    }

    return note;
}

int Engine::emitVel (int velocity, const Voice& voice) const
{
    const int source = settings.get (Setting::velModSource);
    // A fixed-velocity voice, control switched off, or a source outside 1..4 keeps the velocity,
    // clamped to 1..127.
    if (voice.fixedVelocity || ! settings.isOn (Setting::velControlPower) || source < 1 || source > 4)
        return std::clamp (velocity, 1, 127);

    int control = voice.velocity;
    // Source 1 keeps the note's own velocity as the control. Sources 2 and 3 share modSourceValue,
    // and source 4 uses the pressure on the voice's key.
    if (source == 2 || source == 3)
        control = modSourceValue;
    else if (source == 4)
        control = polyPressure[(size_t) std::clamp (voice.key, 0, 127)];

    const double a = settings.get (Setting::velControlAmount) * 0.01;
    // A blend by the amount: at 50% a control of 100 and a velocity of 60 give 80.
    return std::clamp ((int) std::lround (control * a + velocity * (1.0 - a)), 1, 127);
}

int Engine::scaleMask() const
{
    // Bit pc is set for each scale pitch class, so C major gives bits 0, 2, 4, 5, 7, 9 and 11.
    int mask = 0;
    for (int pc = 0; pc < 12; ++pc)
        if (scalePitchClasses[(size_t) pc])
            mask |= 1 << pc;
    return mask;
}

void Engine::setKeySnapRange (int a, int b)
{
    // The scale and range are shared with the audio thread, so they change under the key data
    // lock.
    const std::lock_guard<RealtimeMutex> lock (keyDataMutex);

    a = std::clamp (a, keySnapLowest, keySnapHighest);
    b = std::clamp (b, keySnapLowest, keySnapHighest);
    // The two ends may come in either order.
    const int start = std::min (a, b), end = std::max (a, b);
    const bool wasWhole = snapRangeStart <= keySnapLowest && snapRangeEnd >= keySnapHighest;
    const bool whole = start == keySnapLowest && end == keySnapHighest;
    const bool anySet = std::any_of (scalePitchClasses.begin(), scalePitchClasses.end(), [] (bool x) { return x; });

    // Leaving the whole keyboard brings back the put-aside scale, but only when no scale has been
    // set since.
    if (wasWhole && ! whole && savedScaleValid && ! anySet)
        scalePitchClasses = savedPitchClasses;

    if (whole)
    {
        // The whole keyboard plays: no keys are left to hold a scale, so it is
        // put aside until a range leaves room again.
        if (! wasWhole && anySet)
        {
            savedPitchClasses = scalePitchClasses;
            savedScaleValid = true;
        }
        scalePitchClasses.fill (false);
        scaleKeysHeld.reset();
    }

    snapRangeStart = start;
    snapRangeEnd = end;
    layout.setKeySnapStart (start);
    layout.setKeySnapEnd (end);
    layout.setKeySnapScale (scaleMask());
    // The block re-detects the tonic and takes the new scale into account.
    requests.rescanScale();
}

void Engine::rescanScale()
{
    double h[12] {};
    bool anyNote = false;

    // A note lasts until the next note-off of its pitch and channel, or to the
    // clip's end. Walked backwards, each note-on finds that in one step: the
    // time left after each event, and after the nearest later note-off of
    // every pitch and channel (-1: none).
    // A slot's time counts for the clip whose number it carries, so no table
    // is cleared between clips.
    std::array<double, numKeys * numChannels> leftAfterOff;
    // Zeroed, while clip numbers start at 1, so no slot of the uninitialized leftAfterOff is read
    // before this clip writes it.
    std::array<uint32_t, numKeys * numChannels> offOfClip {};
    uint32_t clip = 0;
    auto addClip = [&] (const KeySequence& s)
    {
        const auto& ev = s.events;
        if (ev.empty())
            return;
        ++clip;
        double left = 0.0;   // the waits after event i
        for (size_t i = ev.size(); i-- > 0;)
        {
            const auto slot = (size_t) (std::clamp (ev[i].note, 0, numKeys - 1) * numChannels
                                        + std::clamp (ev[i].channel, 1, 16) - 1);
            if (ev[i].isNoteOn)
            {
                anyNote = true;
                // The time left after the note-on, less the time left after its note-off. With 900
                // ms left after the note-on and 400 ms after its off, the note counts 500 ms; with
                // no later off it counts all 900.
                const double duration = left - (offOfClip[slot] == clip ? leftAfterOff[slot] : 0.0);
                // A zero-length note still counts 1, so it is not lost.
                h[pitchClass (ev[i].note)] += duration > 0.0 ? duration : 1.0;
            }
            else
            {
                leftAfterOff[slot] = left;
                offOfClip[slot] = clip;
            }
            left += ev[i].waitMs;
        }
    };

    for (const auto& s : keys)
        addClip (s);
    for (const auto& layer : upperKeys)
        for (const auto& s : layer)
            addClip (s);

    if (! anyNote)
        for (int p = 0; p < 12; ++p)
            h[p] = scalePitchClasses[(size_t) p] ? 1.0 : 0.0;

    double best = -2.0;
    int tonic = -1;
    for (int t = 0; t < 12; ++t)
    {
        const double score = std::max (pearson (h, majorProfile, t), pearson (h, minorProfile, t));
        // The strict comparison leaves a tie with the lowest tonic.
        if (score > best)
        {
            best = score;
            tonic = t;
        }
    }

    // The tonic stays -1 only when every score is -2, as with no notes and no scale; the previous
    // tonic is then kept.
    if (tonic >= 0)
        detectedTonic = tonic;
}

void Engine::scaleKeyDown (int key)
{
    if (key < 0 || key >= numKeys)
        return;

    // A chord pressed after all scale keys were up replaces the scale.
    if (scaleKeysHeld.none())
        scalePitchClasses.fill (false);

    scalePitchClasses[(size_t) pitchClass (key)] = true;
    scaleKeysHeld.set ((size_t) key);
    requests.rescanScale();
}

void Engine::scaleKeyUp (int key)
{
    // Releasing a key leaves its pitch class in the scale; only the next fresh chord replaces it.
    if (key >= 0 && key < numKeys)
        scaleKeysHeld.reset ((size_t) key);
}

void Engine::resnapSoundingNotes (juce::MidiBuffer& out)
{
    // Layer 0's snap setting decides for every voice.
    const bool snap = layout.snapsKeys (0);

    auto resnap = [&] (Voice& v)
    {
        for (auto& n : v.sounding)
        {
            // The wanted note is rebuilt from the source and its transposition, so an earlier snap
            // does not carry over.
            int wanted = std::clamp (n.sourceNote + n.transpose, 0, 127);
            if (snap)
                wanted = snapNote (wanted);

            if (wanted == n.emittedNote)
                continue;

            setEmitContext (v, 0);
            // A dry note is re-emitted past the cascade, as it sounded; the flag is cleared once
            // the voice is done.
            emitBypassCascade = n.isDry;
            emitNoteOff (out, n.channel, n.emittedNote, 0);
            // The old note goes off and the new one comes on at sample 0, on the same channel and
            // at the same velocity.
            emitNoteOn (out, n.channel, wanted, n.velocity, 0);
            n.emittedNote = wanted;
        }
        emitBypassCascade = false;
    };

    for (auto& v : voices)
        resnap (v);
    for (auto& v : overlapVoices)
        resnap (v);
}
