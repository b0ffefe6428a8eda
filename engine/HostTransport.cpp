/*
 * Takes each block's transport state from the host's play head and reports when playing starts or
 * stops. A value the host leaves out or gets wrong keeps its previous setting. With no play head
 * or no position, playing is off. playedBefore holds the last block's state, so each edge is
 * reported once.
 */
#include "engine/HostTransport.h"

#include "engine/CheckedValues.h"

#include <algorithm>

HostTransport::Change HostTransport::follow (juce::AudioPlayHead* head)
{
    bool havePosition = false;

    if (head != nullptr)
    {
        if (const auto pos = head->getPosition())
        {
            havePosition = true;
            isPlaying = pos->getIsPlaying();

            // The host's values are outside input like any other: each is checked.
            if (const auto bpm = pos->getBpm(); bpm.hasValue())
                tempo = checked::tempo (*bpm, tempo);

            // Counts beats in quarter notes: 6/8 gives 6 * 4 / 8 = 3.0.
            if (const auto sig = pos->getTimeSignature();
                sig.hasValue() && sig->numerator >= 1 && sig->denominator >= 1)
                barBeats = std::clamp (sig->numerator * 4.0 / sig->denominator, 1.0 / 16.0, 256.0);

            if (const auto ppq = pos->getPpqPosition(); ppq.hasValue())
                ppqPosition = checked::real (*ppq, ppqPosition, -1.0e12, 1.0e12);
        }
    }

    if (! havePosition)
        isPlaying = false;

    const auto change = isPlaying && ! playedBefore   ? Change::started
                        : ! isPlaying && playedBefore ? Change::stopped
                                                      : Change::none;
    playedBefore = isPlaying;
    return change;
}
