#pragma once

#include <juce_events/juce_events.h>

namespace juce
{
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace qtest
{
// Runs what was posted to the message thread (callAsync, timers that are
// due, window-system events), until nothing is left.
inline void runPendingMessages()
{
    while (juce::dispatchNextMessageOnSystemQueue (true))
    {
    }
}

// Runs messages for a while: for a window system that answers later.
inline void runMessagesFor (int milliseconds)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;
    while (juce::Time::getMillisecondCounter() < end)
    {
        runPendingMessages();
        juce::Thread::sleep (5);
    }
}
}
