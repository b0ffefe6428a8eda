#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace qtest
{
// Writes a picture to look at into ui-snapshots/ in the build folder.
inline void writeSnapshot (const juce::Image& image, const juce::String& fileName)
{
    const auto folder = juce::File (QUORVEL_SNAPSHOT_DIR);
    ASSERT_TRUE (folder.createDirectory());
    auto file = folder.getChildFile (fileName);
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << fileName;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out)) << fileName;
}
}
