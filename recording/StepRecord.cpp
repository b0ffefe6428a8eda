/*
 * Builds step-record takes and plays phrases one note group at a time. In step recording, each key
 * press adds a StepRecNote at a cursor measured in cells. Notes still held are tied over cursor
 * moves. commitStepRecording turns the notes into a timed event list and stores it on the first
 * armed destination key. In step play, a key's sequence is split into groups of note-ons, and each
 * step press renders the next group as a short voice. The first press instead freezes playing
 * phrases at the group under their playhead. Per-layer stepIndex and stepPositionMs arrays carry
 * each key's place between presses, and the shared stepGroups scratch is rebuilt by every call
 * that needs it. stepDispatch and stepReleased are the entry points that route step-key presses
 * and releases.
 */
#include "engine/Engine.h"

#include <algorithm>
#include <cmath>

// Step recording (notes entered at a cursor moved in grid steps) and step play
// (the step modifiers walking the playing clips group by group).

namespace
{
// A zero, negative or NaN tempo fails the comparison and falls back to 120 bpm.
double tempoOr120 (double bpm) noexcept { return bpm > 0.0 ? bpm : 120.0; }

// A negative index means nothing has been stepped yet, so it lands on group 0 whatever the
// direction. Otherwise the index moves by direction and wraps, with count added so a negative
// remainder still ends in range. For example, index 0, direction -1, count 4 gives (4 + -1) % 4 =
// 3, and index 3, direction +1 gives 0. The count must be above zero.
int wrapIndex (int index, int direction, int count)
{
    return index < 0 ? 0 : (count + (index + direction) % count) % count;
}
}

// Divides a clip's note-ons into groups: with chord awareness a note-on less
// than 50 ms after its group's first note-on joins that group.
void Engine::buildStepGroups (const KeySequence& seq, bool chordAware, StepGroups& groups)
{
    // The three arrays are reused between calls, so they are emptied first.
    groups.eventIndices.clear();
    groups.groupBegin.clear();
    groups.groupTimes.clear();

    // t is the absolute time in ms of the current event, summed from the waits.
    double t = 0.0;
    for (size_t i = 0; i < seq.events.size(); ++i)
    {
        const auto& e = seq.events[i];
        t += e.waitMs;
        if (! e.isNoteOn)
            continue;

        // The distance is measured from the group's first note-on, not the previous one. With
        // note-ons at 0, 30 and 60 ms, the one at 30 joins the group at 0, while 60 - 0 = 60
        // starts a new group. Note-offs never affect grouping.
        if (groups.groupTimes.empty() || ! chordAware || t - groups.groupTimes.back() >= 50.0)
        {
            groups.groupBegin.push_back ((int) groups.eventIndices.size());
            groups.groupTimes.push_back (t);
        }
        groups.eventIndices.push_back ((int) i);
    }
    // This closing entry makes group g's note-ons eventIndices[groupBegin[g]] up to, but not
    // including, eventIndices[groupBegin[g + 1]]. A sequence with no note-ons leaves groupBegin as
    // {0}.
    groups.groupBegin.push_back ((int) groups.eventIndices.size());
}

// Returns the last group starting no later than ms plus half a millisecond, so 99.6 ms still finds
// a group at 100 ms. It returns -1 when ms lies before every group or there are none.
int Engine::stepGroupAtMs (const StepGroups& groups, double ms)
{
    int found = -1;
    for (size_t g = 0; g < groups.count(); ++g)
        if (groups.groupTimes[g] <= ms + 0.5)
            found = (int) g;
    return found;
}

//==============================================================================
double Engine::computeStepCellMs() const
{
    // A cell is half a grid step. At 120 bpm a 0.25-beat grid gives 0.25 * 60000 / 120 / 2 = 62.5
    // ms, and with no grid the fallback 15000 / 120 / 2 gives the same 62.5 ms.
    const double tempo = tempoOr120 (transport.bpm());
    const double beats = inputGridBeats();
    return beats > 0.0 ? beats * 60000.0 / tempo / 2.0 : 15000.0 / tempo / 2.0;
}

int Engine::stepMoveCells() const
{
    const bool fast = modifiers.held (modSpeedUp);
    const bool slow = modifiers.held (modSlowDown);
    // Two cells (one grid step) when both or neither modifier is held, one cell when only speed-up
    // is held, four when only slow-down is held.
    return fast == slow ? 2 : (fast ? 1 : 4);
}

// Only resets the fields; no note-off is sent for stepAuditionNotes here.
void Engine::clearStepRecordState()
{
    stepRecording = false;
    stepChordOpen = false;
    stepCursor = 0;
    stepChordStart = 0;
    stepChordFirstNote = 0;
    stepNotes.clear();
    stepHeld.clear();
    stepAuditionNotes.clear();
}

// Only layer 0 is reset, and to 0 rather than -1, so the next step moves on from group 0 instead
// of landing on it.
void Engine::resetLayer0StepIndices() { stepIndex.fill (0); }

// Unlike clearStepRecordState, this leaves stepChordFirstNote and the audition notes as they are.
void Engine::enterStepRecord()
{
    stepRecording = true;
    stepChordOpen = false;
    stepCursor = 0;
    stepChordStart = 0;
    stepNotes.clear();
    stepHeld.clear();

    // -1 on every layer means the first step in this recording starts each key at group 0 through
    // wrapIndex.
    stepIndex.fill (-1);
    for (auto& ul : upperLayers)
        ul.stepIndex.fill (-1);

    // The cell length is fixed here, so later tempo or grid changes do not alter it for this
    // recording, and commit uses the same value.
    stepCellMs = computeStepCellMs();

    loopCapture = false;
    foldedTake.clear();
    lapsFolded = 0;
    published.setCaptureLoopMs (0.0);
}

//==============================================================================
void Engine::silenceStepAudition (int sampleOffset, juce::MidiBuffer& out)
{
    // The note-offs are routed to the capture layer, kept out of the capture, heard even when
    // muted and sent past the cascade. The flags are cleared afterwards so later emits are not
    // affected.
    emitLayer = captureLayer;
    emitSourceKey = -1;
    emitExcludedFromCapture = true;
    emitSoundsWhenMuted = true;
    emitBypassCascade = true;
    for (const auto& n : stepAuditionNotes)
        emitNoteOff (out, n.channel, n.note, sampleOffset);
    emitBypassCascade = false;
    emitSoundsWhenMuted = false;
    emitExcludedFromCapture = false;
    stepAuditionNotes.clear();
}

// First silences the previous audition, then sounds the recorded notes starting at cell. A
// noteLimit of -1 means no limit. Callers pass stepChordFirstNote, which leaves out the chord just
// added.
void Engine::auditionStepCell (int cell, int sampleOffset, juce::MidiBuffer& out, int noteLimit)
{
    silenceStepAudition (sampleOffset, out);

    // Each sounded note is recorded in stepAuditionNotes so silenceStepAudition can end it later.
    auto sound = [&] (int channel, int note, int velocity)
    {
        channel = std::clamp (channel, 1, 16);
        note = std::clamp (note, 0, 127);
        emitLayer = captureLayer;
        emitExcludedFromCapture = true;
        emitSoundsWhenMuted = true;
        emitBypassCascade = true;
        emitNoteOn (out, channel, note, std::clamp (velocity, 1, 127), sampleOffset);
        emitBypassCascade = false;
        emitSoundsWhenMuted = false;
        emitExcludedFromCapture = false;
        stepAuditionNotes.push_back ({ channel, (uint8_t) note });
    };

    for (size_t i = 0; i < stepNotes.size(); ++i)
    {
        if (noteLimit >= 0 && (int) i >= noteLimit)
            break;

        const auto& n = stepNotes[i];
        // Notes still listed in stepHeld are skipped.
        const bool held =
            std::any_of (stepHeld.begin(), stepHeld.end(), [i] (const auto& h) { return h.first == (int) i; });
        if (n.startCell == cell && ! held)
            sound (n.channel, n.note, n.velocity);
    }

    // With "mix", what the other layers hold at this position is heard too.
    if (captureTriggersKeys && settings.get (Setting::keyboardInteraction) == 1 && ! armedDestKeys.empty()
        && isValidDestination (armedDestKeys.front()) && stepCellMs > 0.0)
    {
        // The window covers two cells from the cursor. For example, cell 4 at 62.5 ms gives 250 to
        // 375 ms, and every visible layer except the capture layer is searched for note-ons in it.
        const int key = armedDestKeys.front();
        const double from = cell * stepCellMs, to = (cell + 2) * stepCellMs;
        const int visible = std::clamp (layout.visibleLayers(), 1, numLayers);

        for (int layer = 0; layer < visible; ++layer)
        {
            if (layer == captureLayer)
                continue;

            double t = 0.0;
            for (const auto& e : sequenceFor (layer, key).events)
            {
                t += e.waitMs;
                if (e.isNoteOn && t >= from && t < to)
                    sound (e.channel, e.note, e.velocity);
            }
        }
    }
}

void Engine::releaseStepRecScrub (int sampleOffset, juce::MidiBuffer& out) { silenceStepAudition (sampleOffset, out); }

// Removes the last note, returns the cursor to its start cell and closes the chord.
void Engine::stepRecUndoNote (int sampleOffset, juce::MidiBuffer& out)
{
    silenceStepAudition (sampleOffset, out);
    if (stepNotes.empty())
        return;

    // The index the last note had, used to drop its stepHeld entry. Other entries keep valid
    // indices because only the last note goes.
    const int removed = (int) stepNotes.size() - 1;
    stepCursor = stepNotes.back().startCell;
    stepNotes.pop_back();
    stepHeld.erase (
        std::remove_if (stepHeld.begin(), stepHeld.end(), [removed] (const auto& h) { return h.first == removed; }),
        stepHeld.end());
    stepChordOpen = false;
}

void Engine::stepRecMoveCursor (int direction, int sampleOffset, juce::MidiBuffer& out)
{
    // The cursor never goes below cell 0.
    stepCursor = std::max (stepCursor + direction * stepMoveCells(), 0);
    stepChordOpen = false;

    if (stepHeld.empty())
    {
        auditionStepCell (stepCursor, sampleOffset, out, -1);
        return;
    }

    // Held notes are tied over the move.
    for (const auto& h : stepHeld)
    {
        auto& n = stepNotes[(size_t) h.first];
        // Each tied note lasts at least one cell. A note starting at cell 4, with the cursor moved
        // back to 2, ends at 5.
        n.endCell = std::max (stepCursor, n.startCell + 1);
    }
    // While notes are tied nothing new is auditioned; the previous audition is only silenced.
    silenceStepAudition (sampleOffset, out);
}

// Takes one of three paths. With live resampling it plays the key's next step group on the chosen
// layers and records its notes. Otherwise, if keys are triggered and the play layer has content,
// it only steps that layer and records nothing. Otherwise it records the pressed key itself,
// transposed, and plays it.
void Engine::stepRecordNoteOn (int key, int velocity, int channel, int sampleOffset, juce::MidiBuffer& out)
{
    // Every new note lasts one cursor move.
    const int length = stepMoveCells();
    const int interaction = settings.get (Setting::keyboardInteraction);
    const int visible = std::clamp (layout.visibleLayers(), 1, numLayers);

    // Adds one note under the chord rule; returns its start cell.
    auto addNote = [&] (int pitch, int vel, int ch, bool repeatedStartsNewChord) -> int
    {
        // A pitch counts as repeated when the open chord, from stepChordFirstNote onward, already
        // has a note with that pitch and channel. The min keeps that start inside the vector after
        // an undo.
        const bool repeated =
            stepChordOpen
            && std::any_of (stepNotes.begin()
                                + (std::ptrdiff_t) std::min ((size_t) stepChordFirstNote, stepNotes.size()),
                            stepNotes.end(), [&] (const StepRecNote& n) { return n.note == pitch && n.channel == ch; });
        int start = stepCursor;

        // For example, with length 2, a chord at cells 0..2 and the cursor at 2, pressing a chord
        // pitch again makes the other held notes end at 4, starts a new chord at 2 and moves the
        // cursor to 4. The repeated pitch's old note keeps its end cell but is no longer held.
        if (repeated && repeatedStartsNewChord)
        {
            // The other held notes are tied on; the old note of this pitch ends here.
            for (auto it = stepHeld.begin(); it != stepHeld.end();)
            {
                auto& n = stepNotes[(size_t) it->first];
                if (n.note == pitch && n.channel == ch)
                {
                    it = stepHeld.erase (it);
                    continue;
                }
                n.endCell = std::max (n.startCell + 1, stepCursor + length);
                ++it;
            }
            stepChordStart = stepCursor;
            stepChordFirstNote = (int) stepNotes.size();
            stepCursor += length;
        }
        else if (stepChordOpen)
        {
            // Joining the open chord starts the note at the chord's cell and leaves the cursor
            // where it is.
            start = stepChordStart;
        }
        else
        {
            // The first note of a chord opens it at the cursor and moves the cursor on by one
            // length.
            stepChordOpen = true;
            stepChordStart = stepCursor;
            stepChordFirstNote = (int) stepNotes.size();
            stepCursor += length;
        }

        // A step take keeps at most stepNoteLimit notes, in the room made for them.
        if (stepNotes.size() >= stepNoteLimit || stepHeld.size() >= stepNoteLimit)
            return start;
        // The chord and cursor state above has already been updated even when the note is dropped
        // by the limit check.
        stepNotes.push_back (
            { std::clamp (pitch, 0, 127), std::clamp (vel, 1, 127), std::clamp (ch, 1, 16), start, start + length });
        // stepHeld pairs the note's index with the input key, so stepRecordNoteOff can release it
        // by key.
        stepHeld.push_back ({ (int) stepNotes.size() - 1, key });
        return start;
    };

    auto layerHasContent = [&] (int layer)
    { return layer == 0 ? keyHasContent (key) : ! upperKeys[(size_t) layer - 1][(size_t) key].events.empty(); };

    // With interaction mode 1 ("mix"), every visible layer with content is used; otherwise only
    // the capture layer is, and only if it has content.
    std::array<int, numLayers> layers {};
    int layerCount = 0;
    if (interaction == 1)
    {
        for (int l = 0; l < visible; ++l)
            if (layerHasContent (l))
                layers[(size_t) layerCount++] = l;
    }
    else if (layerHasContent (captureLayer))
    {
        layers[(size_t) layerCount++] = captureLayer;
    }

    if (captureTriggersKeys && settings.isOn (Setting::liveResample) && layerCount > 0)
    {
        // Resampling: the key's next step group is played and recorded.
        int start = -1;
        // Velocity blend amount. With a = 0.25, played velocity 100 and stored velocity 60, the
        // recorded value is lround(25 + 45) = 70.
        const double a = settings.get (Setting::velControlAmount) / 100.0;
        for (int i = 0; i < layerCount; ++i)
        {
            const int layer = layers[(size_t) i];
            // The step is emitted first, which stores the played group's index, so the index read
            // below is the group just played.
            if (layer == 0)
                emitStep (key, velocity, 1, sampleOffset, out, sampleRate);
            else
                emitStepUpper (layer, key, velocity, 1, sampleOffset, out);

            const auto& seq = sequenceFor (layer, key);
            buildStepGroups (seq, settings.isOn (Setting::stepChordAware), stepGroups);
            const int index =
                layer == 0 ? stepIndex[(size_t) key] : upperLayers[(size_t) layer - 1].stepIndex[(size_t) key];
            // A negative or out-of-range index means that layer played no group.
            if (index < 0 || (size_t) index >= stepGroups.count())
                continue;

            for (int j = stepGroups.groupBegin[(size_t) index]; j < stepGroups.groupBegin[(size_t) index + 1]; ++j)
            {
                const auto& e = seq.events[(size_t) stepGroups.eventIndices[(size_t) j]];
                // Only the play layer's notes are transposed.
                const int pitch = std::clamp (e.note + (layer == playLayer ? transposeForLayer (layer) : 0), 0, 127);
                // A pitch and channel already in the open chord are skipped, so the same note on
                // two layers is recorded once. When no chord is open, nothing counts as known.
                const bool known = std::any_of (
                    stepNotes.begin() + (std::ptrdiff_t) std::min ((size_t) stepChordFirstNote, stepNotes.size()),
                    stepNotes.end(),
                    [&] (const StepRecNote& n) { return stepChordOpen && n.note == pitch && n.channel == e.channel; });
                if (known)
                    continue;

                const int vel = settings.isOn (Setting::velControlPower)
                                    ? (int) std::lround (a * velocity + (1.0 - a) * e.velocity)
                                    : e.velocity;
                // Passing false means repeated pitches never start a new chord on this path. The
                // first added note's cell becomes the audition cell.
                const int s = addNote (pitch, vel, e.channel, false);
                if (start < 0)
                    start = s;
            }
        }

        if (start >= 0)
            auditionStepCell (start, sampleOffset, out, stepChordFirstNote);
        return;
    }

    // Reached when live resampling is off or no chosen layer has content.
    if (captureTriggersKeys && layerHasContent (playLayer))
    {
        if (playLayer == 0)
            emitStep (key, velocity, 1, sampleOffset, out, sampleRate);
        else
            emitStepUpper (playLayer, key, velocity, 1, sampleOffset, out);
        return;
    }

    // The recorded note is the pressed key shifted by the play layer's transpose.
    const int pitch = std::clamp (key + transposeForLayer (playLayer), 0, 127);
    const int start = addNote (pitch, velocity, channel, true);

    // Any existing voice on the key is stopped before the passthrough voice starts, so the key is
    // heard once.
    killVoice (key, sampleOffset, out);
    startPassthroughVoice (key, velocity, channel, sampleOffset, out);
    auditionStepCell (start, sampleOffset, out, stepChordFirstNote);
}

void Engine::stepRecordNoteOff (int key, int sampleOffset, juce::MidiBuffer& out)
{
    // Every held entry for this key is dropped, and the notes keep their end cells. Once nothing
    // is held, the chord closes, so the next press starts a new chord at the cursor.
    stepHeld.erase (
        std::remove_if (stepHeld.begin(), stepHeld.end(), [key] (const auto& h) { return h.second == key; }),
        stepHeld.end());
    if (stepHeld.empty())
    {
        stepChordOpen = false;
        silenceStepAudition (sampleOffset, out);
    }

    // The key's layer 0 sound is released, and its voices on upper visible layers are stopped.
    releasePlayable (key, sampleOffset, out);
    const int visible = std::clamp (layout.visibleLayers(), 1, numLayers);
    for (int layer = 1; layer < visible; ++layer)
        killVoiceUpper (layer, key, sampleOffset, out);
}

// Allocating wrapper around buildStepRecordTakeInto: two events per note, and the tempo falls back
// to 120 bpm.
KeySequence Engine::buildStepRecordTake (const std::vector<StepRecNote>& notes, int cursor, double cellMs, double bpm)
{
    KeySequence take;
    std::vector<double> times;
    TimelineScratch scratch;
    take.events.reserve (notes.size() * 2);
    times.reserve (notes.size() * 2);
    scratch.reserve (notes.size() * 2);
    take.tailMs = buildStepRecordTakeInto (notes, cursor, cellMs, take.events, times, scratch);
    take.bpm = tempoOr120 (bpm);
    take.recompute();
    return take;
}

// Each note becomes a note-on at startCell * cellMs and a note-off at endCell * cellMs. times
// holds those absolute times in parallel with events for rebuildWaits. With no notes, both vectors
// are emptied and the tail is 0.
double Engine::buildStepRecordTakeInto (const std::vector<StepRecNote>& notes, int cursor, double cellMs,
                                        std::vector<SeqEvent>& events, std::vector<double>& times,
                                        TimelineScratch& scratch)
{
    events.clear();
    times.clear();
    if (notes.empty())
        return 0.0;

    int lastCell = cursor;
    for (const auto& n : notes)
    {
        events.push_back ({ n.note, n.velocity, n.channel, true, 0.0 });
        times.push_back (n.startCell * cellMs);
        events.push_back ({ n.note, 0, n.channel, false, 0.0 });
        times.push_back (n.endCell * cellMs);
        // The take lasts at least up to the cursor, even past the last note-off.
        lastCell = std::max (lastCell, n.endCell);
    }

    rebuildWaits (events, times, scratch);
    // The tail fills out to the last cell. With 62.5 ms cells, one note at cells 0..2 and the
    // cursor at 4, the take spans 250 ms; if the waits add up to the 125 ms note-off, the tail is
    // 125 ms.
    const double tail = lastCell * cellMs - sumOfWaits (events);
    return tail > 0.0 ? tail : 0.0;
}

void Engine::commitStepRecording (int sampleOffset, juce::MidiBuffer& out)
{
    // The audition is silenced before the take is written.
    silenceStepAudition (sampleOffset, out);
    // The take is built in the capture's room, which the step recording leaves unused.
    const double tail =
        buildStepRecordTakeInto (stepNotes, stepCursor, stepCellMs, captureEvents, foldScratch.times, timelineScratch);

    if (! armedDestKeys.empty() && isValidDestination (armedDestKeys.front()))
        storeTake (captureLayer, armedDestKeys.front(), captureEvents, tail, sampleOffset, out);

    // Every key still stepping, on any layer, is stopped once the take is stored.
    for (int layer = 0; layer < numLayers; ++layer)
        for (int k = 0; k < numKeys; ++k)
            if (keyIsStepping (layer, k))
                stopKeyOnLayer (layer, k, sampleOffset, out);

    presetModified = true;
    cancelArming();
}

//==============================================================================
bool Engine::keyIsStepping (int layer, int key) const
{
    // A voice is stepping when it is active or sounding and is either frozen or has a display
    // playhead, which emitStepOn sets to the group time.
    const auto& v = voiceFor (layer, key);
    if (v.isActiveOrSounding() && (v.stepFrozen || v.displayPlayheadMs >= 0.0))
        return true;

    // An audio key steps while a slice of it plays.
    return layer == 0 && key >= 0 && key < numKeys && audioKeys.isActive (key) && ! audioKeys.voice (key).looping
           && stepIndex[(size_t) key] >= 0 && stepPositionMs[(size_t) key] >= 0.0;
}

// Returns whether a group was emitted on layer 0.
bool Engine::emitStep (int key, int velocity, int direction, int sampleOffset, juce::MidiBuffer& out, double rate)
{
    return emitStepOn (0, key, velocity, direction, sampleOffset, out, rate);
}

void Engine::emitStepUpper (int layer, int key, int velocity, int direction, int sampleOffset, juce::MidiBuffer& out)
{
    // Only layers 1 to 3 are passed on; any other layer emits nothing.
    if (layer >= 1 && layer <= 3)
        emitStepOn (layer, key, velocity, direction, sampleOffset, out, sampleRate);
}

// Returns false for a key out of range or a sequence without note-ons. The key's voice on that
// layer has already been stopped in the second case.
bool Engine::emitStepOn (int layer, int key, int velocity, int direction, int sampleOffset, juce::MidiBuffer& out,
                         double rate)
{
    if (key < 0 || key >= numKeys)
        return false;

    stopKeyOnLayer (layer, key, sampleOffset, out);

    const auto& seq = sequenceFor (layer, key);
    buildStepGroups (seq, settings.isOn (Setting::stepChordAware), stepGroups);
    const int count = (int) stepGroups.count();
    if (count == 0)
        return false;

    auto& indices = layer == 0 ? stepIndex : upperLayers[(size_t) layer - 1].stepIndex;
    auto& positions = layer == 0 ? stepPositionMs : upperLayers[(size_t) layer - 1].stepPositionMs;

    const int index = wrapIndex (indices[(size_t) key], direction, count);
    auto& v = voiceFor (layer, key);
    v.active = true;
    v.key = key;
    v.velocity = std::clamp (velocity, 1, 127);
    v.channel = 1;
    v.bpm = seq.bpm > 0.0 ? seq.bpm : 120.0;
    // Steps are kept out of the capture while it is armed, unless live resampling wants them
    // recorded.
    v.excludedFromCapture = captureArmed && ! settings.isOn (Setting::liveResample);

    // The group's render list: its note-ons, the first at once, the others at their offsets.
    const double groupTime = stepGroups.groupTimes[(size_t) index];
    // t reaches each note-on's absolute time, and previous makes the first wait zero and each
    // later wait an offset from the note-on before it. A group at 1000 ms with note-ons at 1000
    // and 1030 gets waits of 0 and 30.
    double previous = groupTime, t = 0.0;
    size_t scan = 0;
    for (int j = stepGroups.groupBegin[(size_t) index]; j < stepGroups.groupBegin[(size_t) index + 1]; ++j)
    {
        const auto eventIndex = (size_t) stepGroups.eventIndices[(size_t) j];
        // scan only moves forward, since a group's event indices rise, so the waits are summed
        // once across the loop.
        for (; scan <= eventIndex; ++scan)
            t += seq.events[scan].waitMs;

        auto on = seq.events[eventIndex];
        on.waitMs = std::max (t - previous, 0.0);
        previous = t;
        v.events.push_back (on);
        // sourceIndexMap pairs each rendered note-on with its index in the sequence.
        v.sourceIndexMap.push_back ((int) eventIndex);
    }

    // A non-negative display playhead is what makes keyIsStepping report this key.
    v.displayPlayheadMs = groupTime;
    v.blockOffset = sampleOffset;
    v.startSample = (double) (transport.position() + sampleOffset);
    v.cycleStartSample = v.startSample;
    // The first wait is normally zero, and the rate falls back to 44100 when none is given.
    v.samplesToNext = v.events.front().waitMs * voiceSamplesPerMs (v, layer, rate > 0.0 ? rate : 44100.0);

    // Storing the index lets the next press continue from this group.
    indices[(size_t) key] = index;
    positions[(size_t) key] = groupTime;
    return true;
}

void Engine::playStep (int key, int direction, int velocity, int, int sampleOffset, juce::MidiBuffer& out)
{
    // A key with audio frames plays a slice instead of a note group. The fourth argument is
    // unused.
    if (keyAudio[(size_t) key] != nullptr && keyAudio[(size_t) key]->hasFrames())
        emitAudioSlice (key, velocity, direction, sampleRate);
    else
        emitStep (key, velocity, direction, sampleOffset, out, sampleRate);
}

void Engine::stepKeyPressed (bool stepKeyAlreadyHeld, int sampleOffset, juce::MidiBuffer& out)
{
    const double rate = sampleRate > 0.0 ? sampleRate : 44100.0;

    bool anySteppingHeld = false;
    for (int k = 0; k < numKeys && ! anySteppingHeld; ++k)
        if (inputKeyDown[(size_t) k])
            for (int layer = 0; layer < numLayers && ! anySteppingHeld; ++layer)
                anySteppingHeld = keyIsStepping (layer, k);

    // A fresh press, with no step key already held and no held key stepping, resets every layer's
    // indices so stepping begins at group 0.
    if (! stepKeyAlreadyHeld && ! anySteppingHeld)
    {
        stepIndex.fill (-1);
        stepPositionMs.fill (-1.0);
        for (auto& ul : upperLayers)
        {
            ul.stepIndex.fill (-1);
            ul.stepPositionMs.fill (-1.0);
        }
    }

    // The first press freezes every playing phrase where it is.
    bool froze = false;
    auto freeze = [&] (Voice& v, int layer)
    {
        // Only active phrase voices with at least two events, a key, and that are not sounding
        // while muted are frozen.
        if (! v.active || ! v.isPhrase || v.soundsWhenMuted || v.events.size() < 2 || v.key < 0)
            return;

        const double elapsed = voiceElapsedMs (v, rate, layer, sampleOffset);
        // nextIndex is moved past the last event, so the phrase plays no more.
        v.nextIndex = v.events.size();
        v.isPhrase = false;
        v.sourceEvents.clear();
        v.stepFrozen = true;
        v.displayPlayheadMs = elapsed;

        buildStepGroups (sequenceFor (layer, v.key), settings.isOn (Setting::stepChordAware), stepGroups);
        // The stored group is the one under the playhead, so the next step moves to the group
        // after it. A playhead before the first group stores -1, so the next step plays group 0.
        const int group = stepGroupAtMs (stepGroups, elapsed);
        if (layer == 0)
        {
            stepIndex[(size_t) v.key] = group;
            stepPositionMs[(size_t) v.key] = elapsed;
        }
        else
        {
            auto& ul = upperLayers[(size_t) layer - 1];
            ul.stepIndex[(size_t) v.key] = group;
            ul.stepPositionMs[(size_t) v.key] = elapsed;
        }
        froze = true;
    };

    for (auto& v : voices)
        freeze (v, 0);
    for (int layer = 0; layer < numLayers; ++layer)
    {
        if (layer > 0)
            for (auto& v : upperLayers[(size_t) layer - 1].voices)
                freeze (v, layer);
        for (auto& v : overlapsFor (layer))
            freeze (v, layer);
    }

    // A key playing its whole audio freezes at the slice its audio position lies in.
    for (int k = 0; k < numKeys; ++k)
    {
        const auto& a = audioKeys.voice (k);
        const auto& audio = keyAudio[(size_t) k];
        if (! a.active || a.slice || a.stepFrozen || a.releasing || audio == nullptr || ! audio->hasFrames())
            continue;

        buildStepGroups (keys[(size_t) k], settings.isOn (Setting::stepChordAware), stepGroups);
        if (stepGroups.count() == 0)
            continue;

        const double audioRate = audio->rateOr (44100.0);
        // The audio position in frames is turned into ms, moved back by the slice offset and
        // aligned to the first group's time. For example, frame 44100 at 44100 Hz with no offset
        // and a first group at 200 ms gives 1200 ms.
        const double ms = a.position / audioRate * 1000.0 - settings.sliceOffsetMs() + stepGroups.groupTimes.front();
        stepIndex[(size_t) k] = stepGroupAtMs (stepGroups, ms);
        stepPositionMs[(size_t) k] = ms;
        audioKeys.freeze (k);
        froze = true;
    }

    // A press that froze anything does not also step; the next press does.
    if (froze)
        return;

    const int direction = modifiers.stepDirection();

    for (int k = 0; k < numKeys; ++k)
    {
        // In trigger mode 2, a key whose layer 0 voice is still active or sounding steps even when
        // not held down.
        const bool latched = settings.get (Setting::triggerMode) == 2 && voices[(size_t) k].isActiveOrSounding();
        if ((! inputKeyDown[(size_t) k] && ! latched) || inModifierZone (k) || ! keySnapAdmits (k, playLayer))
            continue;

        const int velocity = inputVelocity[(size_t) k] > 0 ? inputVelocity[(size_t) k] : 100;
        bool stepped = false;
        // The key steps on every layer where it is already stepping. Only if none is stepping does
        // it start on the play layer, and layer 0 needs at least one note-on for that.
        for (int layer = 0; layer < numLayers; ++layer)
        {
            if (! keyIsStepping (layer, k))
                continue;
            stepped = true;
            if (layer == 0)
                playStep (k, direction, velocity, 1, sampleOffset, out);
            else
                emitStepUpper (layer, k, velocity, direction, sampleOffset, out);
        }

        if (stepped)
            continue;

        if (playLayer == 0)
        {
            if (keys[(size_t) k].noteOnCount >= 1)
                playStep (k, direction, velocity, 1, sampleOffset, out);
        }
        else if (! upperKeys[(size_t) playLayer - 1][(size_t) k].events.empty())
        {
            emitStepUpper (playLayer, k, velocity, direction, sampleOffset, out);
        }
    }
}

// Frozen layer 0 voices follow keyHeld, while upper-layer voices and upper overlaps follow
// inputKeyDown. The max guards the index for voices with key -1.
void Engine::releaseFrozenStepVoices (int sampleOffset, juce::MidiBuffer& out)
{
    for (auto& v : voices)
    {
        if (v.stepFrozen && v.key >= 0 && ! keyHeld[(size_t) v.key])
        {
            silenceVoice (v, 0, sampleOffset, out);
            v.reset();
        }
    }

    for (int layer = 0; layer < numLayers; ++layer)
    {
        if (layer > 0)
        {
            for (auto& v : upperLayers[(size_t) layer - 1].voices)
            {
                if (v.stepFrozen && v.key >= 0 && ! inputKeyDown[(size_t) v.key])
                {
                    silenceVoice (v, layer, sampleOffset, out);
                    v.reset();
                }
            }
        }

        overlapsFor (layer).removeIf (
            [&] (Voice& v)
            {
            const bool down =
                layer == 0 ? keyHeld[(size_t) std::max (v.key, 0)] : inputKeyDown[(size_t) std::max (v.key, 0)];
            if (! v.stepFrozen || down)
                return false;
            silenceVoice (v, layer, sampleOffset, out);
            return true;
        });
    }
}

// While capture is armed and no take has started, the first step press only enters step recording;
// the cursor moves from the next press on.
void Engine::stepDispatch (int direction, bool stepWasDown, int sampleOffset, juce::MidiBuffer& out)
{
    if (captureArmed && stepRecording)
        stepRecMoveCursor (direction, sampleOffset, out);
    else if (captureArmed && ! takeStarted)
        enterStepRecord();
    else
        stepKeyPressed (stepWasDown, sampleOffset, out);
}

void Engine::stepReleased (int index, int sampleOffset, juce::MidiBuffer& out)
{
    if (captureArmed && stepRecording)
        releaseStepRecScrub (sampleOffset, out);

    // The modifier tracker is told which step key went up. Frozen voices are released only once no
    // step key is held.
    modifiers.stepReleased (index == modStepForward);
    if (! modifiers.anyStepDown())
        releaseFrozenStepVoices (sampleOffset, out);
}
