/*
 * Gives image tests the WCAG relative luminance of a colour, the contrast ratio of two luminances,
 * and a PNG writer into the snapshot folder.
 */
#pragma once

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

namespace qtest
{
// WCAG relative luminance of a pixel.
inline double relativeLuminance (juce::Colour c)
{
    auto channel = [] (juce::uint8 v)
    {
        const double s = v / 255.0;
        // Linearises one sRGB channel: a straight segment up to 0.03928, then a 2.4 power, so 0
        // maps to 0 and 255 to 1.
        return s <= 0.03928 ? s / 12.92 : std::pow ((s + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel (c.getRed()) + 0.7152 * channel (c.getGreen()) + 0.0722 * channel (c.getBlue());
}

// Argument order does not matter: black against white gives 1.05 / 0.05 = 21.
inline double contrastRatio (double a, double b) { return (std::max (a, b) + 0.05) / (std::min (a, b) + 0.05); }

// Writes a picture to look at into ui-snapshots/ in the build folder.
inline void writeSnapshot (const juce::Image& image, const juce::String& fileName)
{
    const auto folder = juce::File (QUORVEL_SNAPSHOT_DIR);
    ASSERT_TRUE (folder.createDirectory());
    auto file = folder.getChildFile (fileName);
    // JUCE's FileOutputStream writes at the end of an existing file, so the old picture is removed
    // first.
    file.deleteFile();
    juce::FileOutputStream out (file);
    ASSERT_TRUE (out.openedOk()) << fileName;
    ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out)) << fileName;
}
}
