/*
 * Opens a real PluginEditor on a PluginProcessor whose engine an EngineHarness drives, so that
 * tests can click named renderer elements and then check both what is shown and what the engine
 * does. Tests call open() first, then act through click() and check through shown(), element() and
 * the harness. twoNoteClip gives a ready clip for setting on keys.
 */
#pragma once

#include <gtest/gtest.h>

#include "editor/PluginEditor.h"
#include "tests/harness/EngineHarness.h"
#include "tests/harness/MouseEvents.h"

// An editor opened on a plug-in whose engine the harness drives, as a host opens it.
struct EditorFixture : ::testing::Test
{
    // Declared before host, so the plug-in is built first and destroyed last; the harness only
    // borrows its engine.
    PluginProcessor plugin;
    qtest::EngineHarness host { plugin.engine() };

    // Layer count and stored width are set before the editor is made, so they are in place when
    // the editor is built; a stored width of 0 is passed through as given.
    std::unique_ptr<PluginEditor> open (int visibleLayers = 4, int storedWidth = 0)
    {
        host.proc().layout.setVisibleLayers (visibleLayers);
        host.proc().userSettings.set (UserSetting::editorWidth, storedWidth);
        return std::make_unique<PluginEditor> (plugin);
    }

    // Throws instead of returning null, so a test that names a missing element fails with that
    // name.
    static FigmaElement& element (PluginEditor& editor, const char* name)
    {
        auto* e = editor.getRenderer()->findElement (name);
        if (e == nullptr)
            throw std::runtime_error (std::string ("no element ") + name);
        return *e;
    }

    // A press and release in the middle of an element.
    static void click (PluginEditor& editor, const char* name, juce::ModifierKeys mods = {})
    {
        auto& e = element (editor, name);
        const auto event = qtest::mouseEvent (e, e.getLocalBounds().getCentre().toFloat(), mods);
        e.mouseDown (event);
        e.mouseUp (event);
    }

    static bool shown (PluginEditor& editor, const char* name) { return element (editor, name).isVisible(); }

    // Notes 60 and 64 start together; each note's off event carries 250.0 in the last field of its
    // event.
    static KeySequence twoNoteClip()
    {
        KeySequence k;
        k.events = {
            { 60, 100, 1, true, 0.0 }, { 60, 0, 1, false, 250.0 }, { 64, 90, 1, true, 0.0 }, { 64, 0, 1, false, 250.0 }
        };
        k.recompute();
        return k;
    }
};
