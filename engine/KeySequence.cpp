/*
 * Classifies a recorded sequence of note events, compares two sequences, and converts between key
 * numbers and note names in which middle C (60) is C3.
 */
#include "engine/KeySequence.h"

#include <cmath>

void KeySequence::recompute() noexcept
{
    noteOnCount = 0;
    bool sawNoteOff = false;
    bool noteOnAfterOff = false;
    double firstOnMs = 0.0, lastOnMs = 0.0, timeMs = 0.0;

    for (const auto& e : events)
    {
        // Wait times add up into times measured from the start of the sequence.
        timeMs += e.waitMs;

        if (e.isNoteOn)
        {
            if (noteOnCount == 0)
                firstOnMs = timeMs;

            lastOnMs = timeMs;
            ++noteOnCount;

            if (sawNoteOff)
                noteOnAfterOff = true;
        }
        else
        {
            sawNoteOff = true;
        }
    }

    isSingleNote = (noteOnCount == 1);
    // A chord needs every note-on before the first note-off, all within 50 ms of each other: waits
    // of 0, 20 and 20 give a span of 40, which is a chord.
    isChord = noteOnCount > 1 && ! noteOnAfterOff && (lastOnMs - firstOnMs) <= 50.0;
}

bool sameSeqEvents (const std::vector<SeqEvent>& a, const std::vector<SeqEvent>& b) noexcept
{
    if (a.size() != b.size())
        return false;

    for (size_t i = 0; i < a.size(); ++i)
    {
        const auto& x = a[i];
        const auto& y = b[i];

        // NaN never equals anything, including itself, which is what we want here.
        if (x.note != y.note || x.velocity != y.velocity || x.channel != y.channel || x.isNoteOn != y.isNoteOn
            || ! (x.waitMs == y.waitMs))
            return false;
    }

    return true;
}

juce::String keyNoteName (int key) { return juce::MidiMessage::getMidiNoteName (key, true, true, 3); }

int parseKeyNoteName (const juce::String& typed)
{
    const auto text = typed.trim().toUpperCase();
    if (text.isEmpty())
        return -1;
    if (text.containsOnly ("0123456789"))
    {
        // A bare number is taken as a key number; more than three digits is rejected before
        // converting.
        const int key = text.length() <= 3 ? text.getIntValue() : -1;
        return key <= 127 ? key : -1;
    }

    static constexpr int pitchOf[] { 9, 11, 0, 2, 4, 5, 7 };   // A to G
    const auto letter = text[0];
    if (letter < 'A' || letter > 'G')
        return -1;
    int pitch = pitchOf[letter - 'A'];
    int at = 1;
    // The text has been uppercased, so a flat typed as 'b' appears here as 'B'.
    if (text[at] == '#')
        ++pitch, ++at;
    else if (text[at] == 'B')
        --pitch, ++at;

    const auto octaveText = text.substring (at);
    const auto digits = octaveText.substring (octaveText[0] == '-' ? 1 : 0);
    if (digits.isEmpty() || digits.length() > 2 || ! digits.containsOnly ("0123456789"))
        return -1;
    // Middle C (60) is C3, as keyNoteName writes it.
    const int key = (octaveText.getIntValue() + 2) * 12 + pitch;
    // For example, C-2 gives (-2 + 2) * 12 + 0 = 0, while Cb-2 gives -1 and is rejected.
    return key >= 0 && key <= 127 ? key : -1;
}
