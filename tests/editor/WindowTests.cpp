// The editor in a real window on an X server (the suite runs this program
// under Xvfb): keyboard focus and typing, which need a window system.

#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "tests/harness/EditorFixture.h"
#include "tests/harness/MessageLoop.h"

namespace
{
// A bare X server without a window manager lacks the window-manager atoms,
// which JUCE takes for granted when it opens a window: make them, and keep
// the connection so the server does not reset and forget them.
void makeWindowManagerAtoms()
{
    static Display* keeper = nullptr;
    if (keeper != nullptr || (keeper = XOpenDisplay (nullptr)) == nullptr)
        return;
    for (const char* name : { "WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                              "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
                              "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_PID", "_NET_WM_NAME", "UTF8_STRING", "XdndAware" })
        XInternAtom (keeper, name, False);
    XSync (keeper, False);
}

struct InAWindow : EditorFixture
{
    qtest::ScopedDataFolder data;
    std::unique_ptr<PluginEditor> editor;

    void SetUp() override
    {
        if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
            GTEST_SKIP() << "needs an X display";
        makeWindowManagerAtoms();
        editor = open (1);
        editor->addToDesktop (0);
        editor->setVisible (true);
        for (int i = 0; i < 200 && ! editor->isShowing(); ++i)
            qtest::runMessagesFor (10);
        ASSERT_TRUE (editor->isShowing());
        qtest::runMessagesFor (100);
    }

    void TearDown() override { editor.reset(); }

    // A key as the window system hands it to the window.
    void type (const juce::KeyPress& key) { editor->getPeer()->handleKeyPress (key); }

    juce::TextEditor& nameField() { return *editor->getRenderer()->getTextEditor ("save_preset_as_text_input"); }
    bool dialogShown() { return shown (*editor, "save_preset_as_dialog"); }
};
}

// The name field takes typing, Return and Escape as soon as the dialog
// opens: the blurred backdrop, taken after it shows, must not steal the focus.
TEST_F (InAWindow, SaveDialogTakesTypingReturnAndEscapeWithoutAClick)
{
    for (const bool escape : { true, false })
    {
        SCOPED_TRACE (escape ? "escape" : "return");
        click (*editor, "save_preset");
        ASSERT_TRUE (dialogShown());
        qtest::runMessagesFor (150);   // the backdrop is taken
        EXPECT_TRUE (nameField().hasKeyboardFocus (false));

        for (const char c : juce::String ("Night Set"))
            type (juce::KeyPress (c, {}, (juce::juce_wchar) c));
        EXPECT_EQ (nameField().getText(), "Night Set");
        type (juce::KeyPress (escape ? juce::KeyPress::escapeKey : juce::KeyPress::returnKey));
        qtest::runMessagesFor (50);

        EXPECT_FALSE (dialogShown());
        const auto saved = ProcessorInterface::presetFileFor ("User Presets/Night Set");
        EXPECT_EQ (saved.existsAsFile(), ! escape);
        EXPECT_EQ (host.proc().getCurrentPresetName() == "User Presets/Night Set", ! escape);
    }
}
