/*
 * Finds the per-machine data folder, writes text files by swapping in a complete temporary copy,
 * and tells whether a file is read-only for everyone. The folder comes from an environment
 * override first, then from the platform default. The writer creates the parent folder before it
 * writes, and the read-only test joins POSIX mode bits with JUCE's write-access check.
 */
#include "persistence/DataFolders.h"

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    #include <sys/stat.h>
#endif

juce::File getQuorvelDataFolder()
{
    // An empty value counts as unset; a set value is returned as it stands, without the two
    // subfolders appended below it.
    const auto overridePath = juce::SystemStats::getEnvironmentVariable ("QUORVEL_DATA_DIR", {});
    if (overridePath.isNotEmpty())
        return juce::File (overridePath);

#if JUCE_MAC
    const auto base = juce::File::getSpecialLocation (juce::File::commonDocumentsDirectory);
#else
    // Only an absolute path is taken, as the XDG rules ask; an unset, empty or relative value
    // falls back to ~/.local/share.
    const auto xdg = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    const auto base =
        juce::File::isAbsolutePath (xdg) ? juce::File (xdg) : juce::File ("~").getChildFile (".local/share");
#endif

    return base.getChildFile ("Pellwick").getChildFile ("Quorvel");
}

juce::Result replaceFileWithText (const juce::File& file, const juce::String& text)
{
    if (file == juce::File())
        return juce::Result::fail ("no file was named");
    if (! file.getParentDirectory().createDirectory())
        return juce::Result::fail ("its folder could not be created");

    // The temporary file sits beside the target and is deleted by its destructor on every early
    // return, so the target is touched only by the final overwrite.
    juce::TemporaryFile temp (file);
    {
        // The stream lives in its own scope so it is closed before the temporary file replaces the
        // target.
        juce::FileOutputStream stream (temp.getFile());
        if (! stream.openedOk())
            return juce::Result::fail (stream.getStatus().getErrorMessage().isNotEmpty()
                                           ? stream.getStatus().getErrorMessage()
                                           : juce::String ("the file could not be written"));

        // An existing file is opened for appending, so any leftover bytes in the temporary file
        // are cut away first.
        stream.setPosition (0);
        stream.truncate();
        if (! stream.writeText (text, false, false, nullptr))
            return juce::Result::fail ("the file could not be written");

        stream.flush();
        if (stream.getStatus().failed())
            return stream.getStatus();
    }

    if (! temp.overwriteTargetFileWithTemporary())
        return juce::Result::fail ("the file could not be replaced");
    return juce::Result::ok();
}

bool isReadOnlyFile (const juce::File& file)
{
    if (! file.existsAsFile())
        return false;
#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
    // Write access alone says nothing to root, who may write anything.
    struct stat info
    {
    };
    // No write bit for owner, group or others: mode 0444 gives 0444 & 0222 = 0 and counts as
    // read-only, while 0644 leaves 0200 and falls through.
    if (stat (file.getFullPathName().toRawUTF8(), &info) == 0 && (info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
        return true;
#endif
    // Elsewhere, or when stat fails, the current user's write access decides.
    return ! file.hasWriteAccess();
}
