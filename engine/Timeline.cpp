/*
 * Clip timeline edits that turn each event's waitMs into absolute times, change those times, and
 * turn them back into waits. quantizeTimeline, cropToLoopWindow and foldEventsInto each work out
 * new absolute times, pairing note-offs with note-ons so that durations follow the moved onsets.
 * Each then finishes in rebuildWaits, which sorts the events stably and rewrites the waits.
 * TimelineScratch and FoldScratch hold every working list between calls, so the scratch versions
 * reuse reserved room, while the overloads without a scratch build a fresh one on each call. The
 * humanize jitter hashes the note, channel, rounded time and seed, so equal inputs always give
 * equal results.
 */
#include "engine/Timeline.h"

#include "engine/CheckedValues.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint64_t golden = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kMul = 0x5DEECE66Dull;

// Scrambles the 64 bits with three xor-shifts and two multiplies; it keeps no state, so the same
// key always gives the same word.
uint64_t mix (uint64_t x) noexcept
{
    x ^= x >> 30;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 27;
    x *= 0x94D049BB133111EBull;
    x ^= x >> 31;
    return x;
}

// Keeps the top 53 bits, as many as a double's mantissa holds exactly, and scales them by 2^-53,
// so the result lies in [0, 1).
double unit (uint64_t x) noexcept { return (double) (x >> 11) * 0x1.0p-53; }

uint64_t hashKey (int note, int channel, double timeMs) noexcept
{
    // Unsigned arithmetic: the same bits as ever, without overflow for any time.
    const auto t = (uint64_t) checked::sampleIndex (std::round (timeMs));
    // Packs pitch and channel into the low bits and the rounded time above them. For note 60,
    // channel 1 and 10 ms this gives 961 + 20480 = 21441.
    return (uint64_t) ((int64_t) note * 16 + channel) + t * 2048;
}

// Offset to the nearest grid line, scaled by q. With t 130, g 100 and q 0.5 this gives (100 - 130)
// * 0.5 = -15. A negative q pushes away from the line instead.
double gridShift (double t, double g, double q) noexcept { return (std::round (t / g) * g - t) * q; }
}

double quantGridBeats (int noteIndex, int feelIndex) noexcept
{
    if (noteIndex < 0 || noteIndex >= (int) kQuantNoteBeats.size())
        return 0.0;

    // The feel index is clamped to 0..2, so the last kQuantFeel entry is never read. Index 2 with
    // feel 2 gives 1.0 * 0.667 beats.
    const double g = kQuantNoteBeats[(size_t) noteIndex] * kQuantFeel[(size_t) std::clamp (feelIndex, 0, 2)];
    return g > 0.0 ? g : 0.0;
}

double loopLengthBeats (int loopLengthIndex, double beatsPerBar) noexcept
{
    if (loopLengthIndex < 0 || loopLengthIndex >= (int) kLoopLengths.size())
        return 0.0;

    const auto& entry = kLoopLengths[(size_t) loopLengthIndex];
    // Bar entries scale by beatsPerBar: "2 Bars" in 4/4 is 8 beats, while "1/8" stays 0.5 beats
    // whatever the meter.
    const double beats = entry.isBars ? entry.value * beatsPerBar : entry.value;
    return beats > 0.0 ? beats : 0.0;
}

void TimelineScratch::reserve (size_t n)
{
    times.reserve (n);
    newTimes.reserve (n);
    order.reserve (n);
    mergeOrder.reserve (n);
    events.reserve (n);
    noteOffOf.reserve (n);
    nextOpen.reserve (n);
    // One slot per pitch 0..127 times channel 1..16, matching the slot index in pairNoteOffs.
    firstOpen.reserve (128 * 16);
    lastOpen.reserve (128 * 16);
}

void pairNoteOffs (const std::vector<SeqEvent>& events, TimelineScratch& scratch)
{
    // Open note-ons wait in a queue per pitch and channel; a note-off closes
    // the oldest. Taken in event order, that is each note-on taking the first
    // note-off after it that no earlier one took.
    const size_t n = events.size();
    // next links the open note-ons of a slot into a queue that runs from first to last, so each
    // slot pushes and pops in constant time.
    auto& off = scratch.noteOffOf;
    auto& next = scratch.nextOpen;
    auto& first = scratch.firstOpen;
    auto& last = scratch.lastOpen;
    off.assign (n, -1);
    next.assign (n, -1);
    first.assign (128 * 16, -1);
    last.assign (128 * 16, -1);

    for (size_t i = 0; i < n; ++i)
    {
        const auto& e = events[i];
        // Out-of-range pitches and channels are clamped into the table, so they share a slot with
        // the nearest valid one rather than indexing outside it.
        const auto slot = (size_t) (std::clamp (e.note, 0, 127) * 16 + std::clamp (e.channel, 1, 16) - 1);
        if (e.isNoteOn)
        {
            if (last[slot] >= 0)
                next[(size_t) last[slot]] = (int) i;
            else
                first[slot] = (int) i;
            last[slot] = (int) i;
        }
        else if (first[slot] >= 0)
        {
            // Pops the oldest open note-on. A note-off that finds its slot empty pairs with
            // nothing and stays unpaired.
            const int on = first[slot];
            off[(size_t) on] = (int) i;
            first[slot] = next[(size_t) on];
            if (first[slot] < 0)
                last[slot] = -1;
        }
    }
}

double sumOfWaits (const std::vector<SeqEvent>& events) noexcept
{
    double sum = 0.0;
    for (const auto& e : events)
        sum += e.waitMs;
    return sum;
}

void absoluteTimes (const std::vector<SeqEvent>& events, std::vector<double>& times)
{
    // times[i] is the sum of the waits up to and including event i, so the first event stands at
    // its own wait.
    times.resize (events.size());
    double t = 0.0;
    for (size_t i = 0; i < events.size(); ++i)
    {
        t += events[i].waitMs;
        times[i] = t;
    }
}

void rebuildWaits (std::vector<SeqEvent>& events, const std::vector<double>& times, TimelineScratch& scratch)
{
    // Events beyond the shorter list are dropped from the result.
    const size_t n = std::min (events.size(), times.size());
    auto& order = scratch.order;
    order.resize (n);

    auto before = [&] (int a, int b)
    {
        const double ta = times[(size_t) a], tb = times[(size_t) b];
        if (ta != tb)
            return ta < tb;
        // At equal times a note-off goes before a note-on, so a note that ends where the next one
        // of the same pitch starts closes before that one opens.
        return ! events[(size_t) a].isNoteOn && events[(size_t) b].isNoteOn;
    };

    // A stable merge sort, allocation-free in the scratch's room. Halves
    // already in order are not merged, so the nearly sorted lists that
    // quantizing and cropping produce take about one comparison per event.
    for (size_t i = 0; i < n; ++i)
        order[i] = (int) i;
    auto& merged = scratch.mergeOrder;
    merged.resize (n);
    for (size_t width = 1; width < n; width *= 2)
    {
        for (size_t lo = 0; lo + width < n; lo += 2 * width)
        {
            const size_t mid = lo + width, hi = std::min (lo + 2 * width, n);
            // The halves are each sorted already, so if the first of the right half does not come
            // before the last of the left one, the run is already in order.
            if (! before (order[mid], order[mid - 1]))
                continue;
            size_t a = lo, b = mid, k = lo;
            while (a < mid && b < hi)
                merged[k++] = before (order[b], order[a]) ? order[b++] : order[a++];
            while (a < mid)
                merged[k++] = order[a++];
            while (b < hi)
                merged[k++] = order[b++];
            std::copy (merged.begin() + (std::ptrdiff_t) lo, merged.begin() + (std::ptrdiff_t) hi,
                       order.begin() + (std::ptrdiff_t) lo);
        }
    }

    auto& sorted = scratch.events;
    sorted.clear();
    double previous = 0.0;
    for (size_t i = 0; i < n; ++i)
    {
        auto e = events[(size_t) order[i]];
        const double t = times[(size_t) order[i]];
        // The clamp only matters for a first event with a negative time, because later times are
        // sorted and never fall below the previous one.
        e.waitMs = std::max (t - previous, 0.0);
        previous = t;
        sorted.push_back (e);
    }

    // Copied back rather than exchanged: each list keeps its own room, so the
    // scratch's stays as large as it was made.
    events.resize (n);
    std::copy (sorted.begin(), sorted.end(), events.begin());
}

void rebuildWaits (std::vector<SeqEvent>& events, const std::vector<double>& times)
{
    TimelineScratch scratch;
    rebuildWaits (events, times, scratch);
}

HumanizePair humanizeSingle (int note, int channel, double timeMs, int64_t seed) noexcept
{
    // Both values come from one key: the first is xored with kMul before mixing, so r1 and r2
    // differ.
    const uint64_t s = (uint64_t) seed * golden;
    const uint64_t e = hashKey (note, channel, timeMs) ^ s;
    return { unit (mix ((e ^ kMul) + golden)), unit (mix (e + golden)) };
}

double humanizeChordMember (int note, int channel, double timeMs, int64_t seed) noexcept
{
    const uint64_t key = hashKey (note, channel, timeMs);
    // A separate derivation from the same key, so a note's chord jitter is unrelated to its
    // single-note pair.
    return unit (mix ((((uint64_t) seed * golden) ^ (key * 3 + 1)) + golden));
}

void quantizeTimeline (std::vector<SeqEvent>& events, double gridMs, int amountPercent, int64_t seed,
                       TimelineScratch& scratch)
{
    if (! (gridMs > 0.0) || events.empty())
        return;

    const double g = gridMs;
    // q runs from -1 to 1. Positive values pull toward the grid; negative values push away and
    // turn on the jitter.
    const double q = std::clamp (amountPercent, -100, 100) / 100.0;
    const size_t n = events.size();

    auto& t = scratch.times;
    absoluteTimes (events, t);
    auto& T = scratch.newTimes;
    T.assign (t.begin(), t.end());
    pairNoteOffs (events, scratch);
    const auto& noteOffOf = scratch.noteOffOf;

    // h0 is the clip's first note-on. With a negative amount it is never moved, so the clip keeps
    // its starting point.
    size_t h0 = n;
    for (size_t i = 0; i < n; ++i)
        if (events[i].isNoteOn)
        {
            h0 = i;
            break;
        }

    // Each moved note-on takes its note-off along. A note-off serves one
    // note-on only, so overlapping notes of the same pitch keep their pairing.
    auto moveNoteOff = [&] (size_t v)
    {
        // The note-off moves by as much as its note-on, keeping the played length. Unpaired
        // note-offs keep their original time, because T began as a copy of t.
        if (const int j = noteOffOf[v]; j >= 0)
            T[(size_t) j] = T[v] + (t[(size_t) j] - t[v]);
    };

    for (size_t l = 0; l < n; ++l)
    {
        if (! events[l].isNoteOn)
            continue;

        size_t last = l;
        int members = 1;
        if (q < 0.0)
        {
            // With a negative amount, note-ons within 50 ms of this one form a chord with it.
            // Note-offs in that span are left for moveNoteOff.
            for (size_t j = l + 1; j < n && t[j] <= t[l] + 50.0; ++j)
                if (events[j].isNoteOn)
                {
                    last = j;
                    ++members;
                }
        }

        if (members >= 2)
        {
            double w = 0.5;
            if (l != h0)
            {
                double sum = 0.0;
                for (size_t j = l; j <= last; ++j)
                    if (events[j].isNoteOn)
                        sum += humanizeChordMember (events[j].note, events[j].channel, t[j], seed);
                // w is the mean jitter of the chord's members, or 0.5 when the chord starts at h0.
                // Members then spread around their shared grid shift.
                w = sum / members;
            }

            for (size_t v = l; v <= last; ++v)
            {
                if (! events[v].isNoteOn)
                    continue;

                if (v != h0)
                {
                    const double r = humanizeChordMember (events[v].note, events[v].channel, t[v], seed);
                    // The spread is (r - w) times up to 24 ms at q = -1. The result is clamped so
                    // that no onset goes before 0.
                    T[v] = std::max (t[v] + gridShift (t[v], g, q) + (r - w) * (-q) * 24.0, 0.0);
                }
                moveNoteOff (v);
            }
        }
        else
        {
            // With a negative amount the first note-on keeps its time, but its note-off is still
            // passed to moveNoteOff.
            if (q >= 0.0 || l != h0)
            {
                T[l] = t[l] + gridShift (t[l], g, q);
                if (q < 0.0)
                {
                    const auto r = humanizeSingle (events[l].note, events[l].channel, t[l], seed);
                    // 1 - (r1 + r2) lies in (-1, 1], so the jitter reaches up to 45 ms in either
                    // direction at q = -1.
                    T[l] = std::max (T[l] + (1.0 - (r.r1 + r.r2)) * q * 45.0, 0.0);
                }
            }
            moveNoteOff (l);
        }

        // Skips past the chord's members; the loop's increment then continues after the last one.
        l = last;
    }

    rebuildWaits (events, T, scratch);
}

void quantizeTimeline (std::vector<SeqEvent>& events, double gridMs, int amountPercent, int64_t seed)
{
    TimelineScratch scratch;
    quantizeTimeline (events, gridMs, amountPercent, seed, scratch);
}

void cropToLoopWindow (std::vector<SeqEvent>& events, double windowMs, TimelineScratch& scratch)
{
    if (! (windowMs > 0.0) || events.empty())
        return;

    const size_t n = events.size();
    auto& keptTimes = scratch.newTimes;
    keptTimes.clear();

    // Kept events are compacted into the front of `events` as we walk.
    double t = 0.0;
    size_t write = 0;
    // Holds indices into the compacted front of events, oldest first, so a note-off closes the
    // earliest matching kept note-on.
    auto& opens = scratch.order;   // where the kept, still open note-ons now stand
    opens.clear();

    for (size_t i = 0; i < n; ++i)
    {
        // Copied before any write, because write never passes i and may overwrite this slot.
        const SeqEvent e = events[i];
        t += e.waitMs;

        if (e.isNoteOn)
        {
            // The 1e-6 tolerance keeps a note-on that lands exactly on the window's end despite
            // rounding in the running sum.
            if (t <= windowMs + 1e-6)
            {
                opens.push_back ((int) write);
                events[write++] = e;
                keptTimes.push_back (t);
            }
            continue;
        }

        // A note-off is kept only if it closes a kept note-on. Note-offs for dropped or unknown
        // notes are discarded.
        for (size_t k = 0; k < opens.size(); ++k)
        {
            const auto& on = events[(size_t) opens[k]];
            if (on.note == e.note && on.channel == e.channel)
            {
                opens.erase (opens.begin() + (std::ptrdiff_t) k);
                events[write++] = e;
                // Notes held past the window end at the window's end.
                keptTimes.push_back (std::min (t, windowMs));
                break;
            }
        }
    }

    events.resize (write);
    // rebuildWaits works in scratch.order and scratch.events; give it the times apart.
    scratch.times.assign (keptTimes.begin(), keptTimes.end());
    rebuildWaits (events, scratch.times, scratch);
}

void cropToLoopWindow (std::vector<SeqEvent>& events, double windowMs)
{
    TimelineScratch scratch;
    cropToLoopWindow (events, windowMs, scratch);
}

bool legatoSeek (const std::vector<SeqEvent>& events, double seekMs, double samplesPerMs, size_t& nextIndex,
                 double& samplesToNext, std::vector<int>& openNoteOns)
{
    openNoteOns.clear();

    // The sum check means the loop should find an event past seekMs. The final return covers the
    // case where no running time exceeds seekMs.
    if (! (seekMs > 0.0) || events.size() < 2 || seekMs >= sumOfWaits (events))
        return false;

    double t = 0.0;
    for (size_t i = 0; i < events.size(); ++i)
    {
        const auto& e = events[i];
        t += e.waitMs;

        // An event exactly at seekMs counts as already played, so it can open or close a note.
        if (t > seekMs)
        {
            nextIndex = i;
            samplesToNext = (t - seekMs) * samplesPerMs;
            return true;
        }

        if (e.isNoteOn)
        {
            openNoteOns.push_back ((int) i);
        }
        else
        {
            // Closes the oldest open note-on of the same pitch and channel. A note-off with no
            // match changes nothing.
            for (auto it = openNoteOns.begin(); it != openNoteOns.end(); ++it)
            {
                const auto& on = events[(size_t) *it];
                if (on.note == e.note && on.channel == e.channel)
                {
                    openNoteOns.erase (it);
                    break;
                }
            }
        }
    }

    return false;
}

void FoldScratch::reserve (size_t n)
{
    times.reserve (n);
    open.reserve (n);
}

std::vector<SeqEvent> foldEvents (const std::vector<SeqEvent>& events, double loopMs, double gridMs, int amountPercent,
                                  double elapsedMs)
{
    std::vector<SeqEvent> out;
    FoldScratch fold;
    TimelineScratch timeline;
    // The extra eight places leave room for the note-offs added for notes still open.
    fold.reserve (events.size() + 8);
    out.reserve (events.size() + 8);
    foldEventsInto (events, loopMs, gridMs, amountPercent, elapsedMs, out, fold, timeline);
    return out;
}

void foldEventsInto (const std::vector<SeqEvent>& events, double loopMs, double gridMs, int amountPercent,
                     double elapsedMs, std::vector<SeqEvent>& out, FoldScratch& fold, TimelineScratch& timeline)
{
    out.clear();
    if (! (loopMs > 0.0) || events.empty())
        return;

    const double q = std::clamp (amountPercent, -100, 100) / 100.0;
    auto& times = fold.times;
    auto& open = fold.open;
    times.clear();
    open.clear();

    double a = 0.0;
    for (const auto& e : events)
    {
        a += e.waitMs;

        if (e.isNoteOn)
        {
            double h = a;
            if (gridMs > 0.0)
            {
                const double m = h + gridShift (h, gridMs, q);
                if (q >= 0.0)
                {
                    h = m;
                }
                else
                {
                    const auto r = humanizeSingle (e.note, e.channel, a, 0);
                    h = std::max (m + (1.0 - (r.r1 + r.r2)) * q * 45.0, 0.0);
                }
            }

            // Wraps the possibly quantized onset into [0, loopMs). With loopMs 2000, an onset at
            // 4500 lands at 500.
            double p = std::fmod (h, loopMs);
            if (p < 0.0)
                p += loopMs;

            out.push_back (e);
            times.push_back (p);
            open.push_back ({ e.note, e.channel, a, p });
            continue;
        }

        for (auto it = open.begin(); it != open.end(); ++it)
        {
            if (it->note == e.note && it->channel == e.channel)
            {
                out.push_back (e);
                // The note-off stands at the folded onset plus the raw played length, capped at
                // the loop's end. A note-off with no open note is dropped.
                times.push_back (std::min (loopMs, it->foldedOnMs + std::max (a - it->rawOnMs, 0.0)));
                open.erase (it);
                break;
            }
        }
    }

    for (const auto& o : open)
    {
        out.push_back ({ o.note, 0, o.channel, false, 0.0 });
        // A note still open is closed after the time elapsed since its raw onset, and at least
        // 0.001 ms after it unless capped by loopMs. The sort puts a note-off at the same time
        // before a note-on, so this keeps the note-off after its note-on.
        times.push_back (std::min (loopMs, o.foldedOnMs + std::max (0.001, std::max (elapsedMs - o.rawOnMs, 0.0))));
    }

    rebuildWaits (out, times, timeline);
}
