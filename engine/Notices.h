#pragma once

#include <deque>
#include <mutex>

#include <juce_core/juce_core.h>

// Short messages for the user from loads and saves (audio refused or
// resampled, a damaged settings file, a failed save), kept until the editor
// shows them. Posted and taken off the audio thread only; the newest few are
// kept, so a document that refuses much cannot grow the list without end.
class Notices
{
public:
    static constexpr size_t capacity = 8;

    void post (const juce::String& text)
    {
        const std::lock_guard<std::mutex> guard (lock);
        pending.push_back (text);
        while (pending.size() > capacity)
            pending.pop_front();
    }

    void post (const juce::StringArray& texts)
    {
        for (const auto& t : texts)
            post (t);
    }

    // The notices not yet shown, oldest first; the list is then empty.
    juce::StringArray take()
    {
        const std::lock_guard<std::mutex> guard (lock);
        juce::StringArray all;
        for (const auto& t : pending)
            all.add (t);
        pending.clear();
        return all;
    }

private:
    std::mutex lock;
    std::deque<juce::String> pending;
};
