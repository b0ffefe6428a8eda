/*
 * Handles drags whose pasteboard carries file promises and forwards them to a target obtained
 * through the owner lookup. Entering and moving ask the target, via dragMove with the promised
 * file names, whether it takes the drag, and leaving sends dragExit. A drop asks each promise
 * receiver to write its file into a temporary folder. Each delivered file with a supported
 * extension is then posted, through the poster, as a separate one-file dragDrop. Logging goes to a
 * file in the home directory and, on Linux and macOS, to syslog. It runs only when the
 * QUORVEL_DND_LOG environment variable is non-empty.
 */
#include "exchange/PromisedFileDrop.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_MAC
    #include <syslog.h>
#endif

namespace
{
// Rounds each coordinate to the nearest integer.
juce::Point<int> rounded (juce::Point<float> p) { return { juce::roundToInt (p.x), juce::roundToInt (p.y) }; }
}

PromisedFileDrop::PromisedFileDrop (OwnerLookup ownerLookup, Poster poster)
    : owner (std::move (ownerLookup)), post (std::move (poster))
{
    // An empty poster falls back to MessageManager::callAsync, so the callback runs on the message
    // thread.
    if (! post)
        post = [] (std::function<void()> f) { juce::MessageManager::callAsync (std::move (f)); };
}

// Names from the promise receivers come first. Only when they give none are the two promised-name
// string types read, and empty strings are skipped.
juce::StringArray PromisedFileDrop::promisedNames (const DragPasteboard& pasteboard)
{
    juce::StringArray names;
    for (const auto* receiver : pasteboard.promiseReceivers())
        names.addArray (receiver->fileNames());

    if (names.isEmpty())
        for (const auto* type :
             { "com.apple.pasteboard.promised-suggested-file-name", "com.apple.pasteboard.promised-file-name" })
            for (const auto& s : pasteboard.itemStrings (type))
                if (s.isNotEmpty())
                    names.add (s);
    return names;
}

juce::File PromisedFileDrop::dropFolder()
{
    return juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Quorvel_dnd");
}

// Compares the suffix without regard to case.
bool PromisedFileDrop::isDeliverable (const juce::String& path)
{
    for (const auto* ext : { ".mid", ".midi", ".alc", ".sketch" })
        if (path.endsWithIgnoreCase (ext))
            return true;
    return false;
}

// Returns 1 only when there is a target, at least one promised name, and dragMove accepts.
// Otherwise it returns 0.
int PromisedFileDrop::routeMove (const DragPasteboard& pasteboard, juce::Point<float> location)
{
    auto* target = owner ? owner() : nullptr;
    const auto names = promisedNames (pasteboard);
    if (target == nullptr || names.isEmpty())
        return 0;
    return target->dragMove (names, rounded (location)) ? 1 : 0;
}

int PromisedFileDrop::draggingEntered (const DragPasteboard& pasteboard, juce::Point<float> location)
{
    if (dndLoggingEnabled())
        dndLog (describeDrag (pasteboard));
    return routeMove (pasteboard, location);
}

int PromisedFileDrop::draggingUpdated (const DragPasteboard& pasteboard, juce::Point<float> location)
{
    return routeMove (pasteboard, location);
}

void PromisedFileDrop::draggingExited (const DragPasteboard& pasteboard, juce::Point<float> location)
{
    const auto names = promisedNames (pasteboard);
    if (auto* target = owner ? owner() : nullptr; target != nullptr && names.size() > 0)
        target->dragExit (names, rounded (location));
}

bool PromisedFileDrop::performDragOperation (const DragPasteboard& pasteboard, juce::Point<float> location)
{
    auto* target = owner ? owner() : nullptr;
    if (target == nullptr)
        return false;

    const auto receivers = pasteboard.promiseReceivers();
    if (receivers.empty())
        return false;   // plain file drags go to JUCE directly

    const auto position = rounded (location);
    // dragExit goes out before any file is requested, so the target sees the hover end before a
    // later dragDrop arrives.
    target->dragExit (promisedNames (pasteboard), position);

    const auto folder = dropFolder();
    folder.createDirectory();

    // receive can finish later, so this returns true once the requests are made, not after the
    // files arrive.
    for (auto* receiver : receivers)
    {
        receiver->receive (
            folder,
            [lookup = owner, poster = post, position] (const juce::String& path, const juce::String& error)
            {
            if (error.isNotEmpty())
            {
                dndLog ("promise receive error: " + error);
                return;
            }

            if (! isDeliverable (path))
            {
                dndLog ("Drop -- ignoring received file (unsupported): " + path);
                return;
            }

            dndLog ("Drop -- received file: " + path);
            // Delivered on the message thread, each file as its own drop.
            poster (
                [lookup, path, position]
                {
                // The target is looked up again at delivery. If there is none by then, the file is
                // ignored.
                if (auto* t = lookup ? lookup() : nullptr)
                    t->dragDrop (juce::StringArray (path), position);
            });
            });
    }
    return true;
}

//==============================================================================
bool dndLoggingEnabled()
{
    // The static local reads the environment variable once per process.
    static const bool enabled = juce::SystemStats::getEnvironmentVariable ("QUORVEL_DND_LOG", {}).isNotEmpty();
    return enabled;
}

juce::File dndLogFile()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Quorvel_drag.log");
}

// Writes H:MM:SS with the hour unpadded, for example 9:05:07, followed by two spaces and the text.
juce::String formatDndLogLine (const juce::Time& time, const juce::String& text)
{
    return juce::String (time.getHours()) + ":" + juce::String (time.getMinutes()).paddedLeft ('0', 2) + ":"
           + juce::String (time.getSeconds()).paddedLeft ('0', 2) + "  " + text;
}

void dndLog (const juce::String& text)
{
    if (! dndLoggingEnabled())
        return;

    const auto line = formatDndLogLine (juce::Time::getCurrentTime(), text);
    // Each line ends in CRLF and is appended without a Unicode header.
    dndLogFile().appendText (line + "\r\n", false, false, nullptr);
#if JUCE_LINUX || JUCE_MAC
    syslog (LOG_INFO, "[Quorvel DnD] %s", line.toRawUTF8());
#endif
}

// Lists the pasteboard types and each promise receiver's file types and names. Text items are
// shown as they are. Data items show their length, a flag if they contain the standard MIDI header
// "MThd", and their first 512 bytes as hex and as ASCII, with non-printable bytes shown as '.'.
juce::String describeDrag (const DragPasteboard& pasteboard)
{
    juce::String s ("draggingEntered -- pasteboard types:");
    for (const auto& type : pasteboard.types())
        s << "\n    " << type;

    const auto receivers = pasteboard.promiseReceivers();
    s << "\n  NSFilePromiseReceiver count = " << (int) receivers.size();
    for (const auto* r : receivers)
        s << "\n    fileTypes = " << r->fileTypes().joinIntoString (" ")
          << "\n    fileNames = " << r->fileNames().joinIntoString (" ");

    for (const auto& v : pasteboard.itemValues())
    {
        if (! v.isData)
        {
            s << "\n  " << v.type << " = " << v.text;
            continue;
        }

        const auto* bytes = static_cast<const uint8_t*> (v.data.getData());
        const auto size = v.data.getSize();
        s << "\n  BLOB " << v.type << " len=" << (int) size;
        // Writing i + 3 < size, not i < size - 3, means a blob shorter than four bytes cannot make
        // the unsigned subtraction wrap.
        for (size_t i = 0; i + 3 < size; ++i)
            if (bytes[i] == 'M' && bytes[i + 1] == 'T' && bytes[i + 2] == 'h' && bytes[i + 3] == 'd')
            {
                s << "  [CONTAINS MThd!]";
                break;
            }

        const size_t shown = std::min (size, (size_t) 512);
        s << "\n    hex:   " << juce::String::toHexString (bytes, (int) shown, 0);
        juce::String ascii;
        for (size_t i = 0; i < shown; ++i)
            ascii << (bytes[i] >= 32 && bytes[i] <= 126 ? (juce::juce_wchar) bytes[i] : (juce::juce_wchar) '.');
        s << "\n    ascii: " << ascii;
    }
    return s;
}
