/*
 * Rewrites a block's MIDI so note-ons and note-offs stay paired per channel and key. A count table
 * is kept across blocks, and the sample clock catches two sources starting the same note at the
 * same instant. Also appends events to MidiBuffer's raw bytes directly, and sorts them later by
 * time.
 */
#include "engine/OutputPairing.h"

#include <algorithm>
#include <cstring>

void pairOutputNotes (const juce::MidiBuffer& in, juce::MidiBuffer& result, OutputNoteTable& table,
                      int64_t blockStartTime)
{
    result.clear();

    for (const auto meta : in)
    {
        const auto* d = meta.data;
        const int pos = meta.samplePosition;
        // Messages shorter than three bytes get type 0 and are copied unchanged.
        const int type = meta.numBytes >= 3 ? (d[0] & 0xf0) : 0;

        if (type != 0x90 && type != 0x80)
        {
            appendMidiEvent (result, d, meta.numBytes, pos);
            continue;
        }

        const int ch = d[0] & 0x0f;
        const int key = d[1] & 0x7f;
        auto& count = table.count[(size_t) ch][(size_t) key];

        if (type == 0x90 && d[2] > 0)
        {
            const int64_t t = blockStartTime + pos;
            auto& lastOn = table.lastOnTime[(size_t) ch][(size_t) key];

            // For example, with count 1 and the last note-on at 1000, another note-on at 1000 only
            // raises the count. One at 1200 sends an off, then the on, and the count becomes 2.
            if (count >= 1 && lastOn == t)
            {
                ++count;   // a second source starting the same note at the same instant
                continue;
            }

            if (count >= 1)
            {
                const uint8_t off[3] = { (uint8_t) (0x80 | ch), (uint8_t) key, 0 };
                appendMidiEvent (result, off, 3, pos);
            }

            appendMidiEvent (result, d, meta.numBytes, pos);
            ++count;
            lastOn = t;
        }
        else
        {
            // A note-off lowers the count and goes out only when the count reaches 0. A note-off
            // with a count of 0 passes through as it is.
            if (count >= 1)
            {
                --count;
                if (count > 0)
                    continue;
            }

            appendMidiEvent (result, d, meta.numBytes, pos);
        }
    }
}

//==============================================================================
// A MidiBuffer holds each event as its time (int32), its size (uint16) and
// its bytes, one after another.
namespace
{
constexpr int eventHeaderBytes = (int) (sizeof (juce::int32) + sizeof (juce::uint16));
}

void appendMidiEvent (juce::MidiBuffer& buffer, const juce::uint8* data, int numBytes, int sampleTime)
{
    // Sizes must fit the uint16 length field.
    if (numBytes <= 0 || numBytes > 0xffff)
        return;
    auto& bytes = buffer.data;
    const int start = bytes.size();
    bytes.insertMultiple (start, 0, eventHeaderBytes + numBytes);
    auto* d = bytes.begin() + start;
    juce::writeUnaligned<juce::int32> (d, sampleTime);
    juce::writeUnaligned<juce::uint16> (d + sizeof (juce::int32), (juce::uint16) numBytes);
    std::memcpy (d + eventHeaderBytes, data, (size_t) numBytes);
}

void sortMidiByTime (juce::MidiBuffer& buffer, juce::MidiBuffer& scratch, std::vector<MidiEventPlace>& places)
{
    const auto* begin = buffer.data.begin();
    const int size = buffer.data.size();
    places.clear();
    bool ordered = true;
    for (int offset = 0; offset + eventHeaderBytes <= size;)
    {
        const int time = juce::readUnaligned<juce::int32> (begin + offset);
        // The walk records each event's place. An already ordered buffer returns without copying.
        ordered = ordered && (places.empty() || places.back().time <= time);
        places.push_back ({ time, offset });
        offset += eventHeaderBytes + juce::readUnaligned<juce::uint16> (begin + offset + sizeof (juce::int32));
    }
    if (ordered)
        return;

    // The offset breaks ties in the order of appending, so a plain sort is stable.
    std::sort (places.begin(), places.end(),
               [] (const MidiEventPlace& a, const MidiEventPlace& b)
               { return a.time != b.time ? a.time < b.time : a.offset < b.offset; });
    scratch.data.clearQuick();
    for (const auto& place : places)
    {
        const int length =
            eventHeaderBytes + juce::readUnaligned<juce::uint16> (begin + place.offset + sizeof (juce::int32));
        scratch.data.addArray (begin + place.offset, length);
    }
    // Swapping leaves the old storage in scratch for the next call.
    buffer.swapWith (scratch);
}
