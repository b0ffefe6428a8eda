// The preset bar: the name of what is loaded, the preset menu, previous and
// next, saving, the question before unsaved changes are dropped, and sketch
// files dropped on the window.

#include "editor/PluginEditor.h"

#include "engine/ProcessorInterface.h"

#include <utility>

namespace
{
// Looks up a named element and, if the layout has it, makes it a momentary button that runs the
// action on any value change, ignoring the value. Returns nullptr when the element is absent, so
// every button wired this way is optional.
FigmaElement* wireMomentary (FigmaRenderer& renderer, const char* name, std::function<void()> action)
{
    auto* e = renderer.findElement (name);
    if (e != nullptr)
    {
        e->momentary = true;
        e->onValueChange = [action = std::move (action)] (FigmaElement&, float) { action(); };
    }
    return e;
}
}

// Menu ids are the index into names plus one, so a selected id maps back with id - 1 and id 0 is
// never used. Names without a slash stay at the top in their given order; names with one go into a
// submenu keyed by everything before the last slash. Example: {"A", "Bass/Sub", "Bass/Low"} gives
// A (id 1), then a "Bass" entry holding Sub (id 2) and Low (id 3). "x/y/z" makes a single submenu
// titled "x/y", not nested ones. Every folder entry comes after all top-level names.
std::vector<DropdownMenu::Item> presetMenuItems (const juce::StringArray& names, const juce::String& current)
{
    // An empty list still gives a menu, with one disabled line.
    if (names.isEmpty())
    {
        DropdownMenu::Item none;
        none.text = "No presets saved";
        none.enabled = false;
        return { none };
    }

    std::vector<DropdownMenu::Item> items;
    std::map<juce::String, DropdownMenu::Item> groups;   // ordered by folder path, character by character
    for (int i = 0; i < names.size(); ++i)
    {
        const auto& name = names[i];
        DropdownMenu::Item item;
        item.id = i + 1;
        item.checked = name == current;
        if (! name.containsChar ('/'))
        {
            item.text = name;
            items.push_back (item);
            continue;
        }
        const auto folder = name.upToLastOccurrenceOf ("/", false, false);
        item.text = name.fromLastOccurrenceOf ("/", false, false);
        // The first use of a folder creates its entry; later names in the same folder add to it.
        auto& group = groups[folder];
        group.text = folder;
        // A folder stays checked once any of its presets is the current one.
        group.checked = group.checked || item.checked;
        group.subItems.push_back (item);
    }
    for (auto& entry : groups)
        items.push_back (std::move (entry.second));
    return items;
}

// Every element looked up here may be missing from the layout, and each missing one is simply left
// unwired.
void PluginEditor::wirePresetControls()
{
    if (auto* browser = renderer->findElement ("preset_browser"))
    {
        // The browser takes clicks itself and its children do not, so a click anywhere on it opens
        // the menu.
        browser->setInterceptsMouseClicks (true, false);
        browser->onMouseDown = [this] (FigmaElement& e, const juce::MouseEvent&) { showPresetMenu (e); };
    }
    wireMomentary (*renderer, "inc_preset", [this] { stepPreset (1); });
    wireMomentary (*renderer, "dec_preset", [this] { stepPreset (-1); });
    // Holding shift at the moment of the click asks for a save over the current file.
    wireMomentary (*renderer, "save_preset",
                   [this] { saveClicked (juce::ModifierKeys::getCurrentModifiers().isShiftDown()); });
    if (auto* dialog = renderer->findElement ("save_preset_as_dialog"))
    {
        // Both panels start hidden, and while shown they and their children take clicks.
        dialog->setVisible (false);
        dialog->setInterceptsMouseClicks (true, true);
    }
    wireMomentary (*renderer, "save_kit", [this] { doSaveFromDialog(); });
    wireMomentary (*renderer, "cancel_kit", [this] { cancelSaveDialog(); });
    if (auto* input = renderer->getTextEditor ("save_preset_as_text_input"))
    {
        // At most 64 characters; the empty character set places no limit on which characters are
        // allowed.
        input->setInputFilter (new juce::TextEditor::LengthAndCharacterRestriction (64, {}), true);
        input->onReturnKey = [this] { doSaveFromDialog(); };
        input->onEscapeKey = [this] { cancelSaveDialog(); };
    }
    if (auto* question = renderer->findElement ("confirm_change_preset"))
    {
        question->setVisible (false);
        question->setInterceptsMouseClicks (true, true);
    }
    // The answer codes 1, 0 and -1 are the yes, no and cancel branches of answerUnsavedChanges.
    wireMomentary (*renderer, "yes_save_changes", [this] { answerUnsavedChanges (1); });
    wireMomentary (*renderer, "no_dont_save_changes", [this] { answerUnsavedChanges (0); });
    wireMomentary (*renderer, "cancel_loading_new_preset", [this] { answerUnsavedChanges (-1); });
}

void PluginEditor::showPresetMenu (FigmaElement& element)
{
    const auto names = processor.getAvailablePresets();
    // The names are captured by value, so the chosen id indexes the same list the menu was built
    // from; out-of-range ids are ignored.
    openMenuBelow (element, presetMenuItems (names, processor.getCurrentPresetName()), 360,
                   [this, names] (int id)
                   {
        if (id >= 1 && id <= names.size())
            requestLoadPreset (names[id - 1]);
    });
}

// Moves through the list with wrap-around. With three names, forward from index 2 goes to 0 and
// back from 0 goes to 2. If the current name is not in the list (i = -1), forward goes to the
// first and back to the last. Any direction below 1 counts as backward.
void PluginEditor::stepPreset (int direction)
{
    const auto names = processor.getAvailablePresets();
    if (names.isEmpty())
        return;
    const int i = names.indexOf (processor.getCurrentPresetName());
    const int n = names.size();
    int next = 0;
    if (direction >= 1)
        next = i < 0 ? 0 : (i + 1) % n;
    else
        next = i <= 0 ? n - 1 : i - 1;
    requestLoadPreset (names[next]);
}

void PluginEditor::requestLoadPreset (const juce::String& name)
{
    // With unsaved changes the load only becomes pending; clearing the sketch path keeps a single
    // pending load, which performPendingLoad runs after the user answers.
    if (processor.isPresetModified())
    {
        pendingSketchPath.clear();
        pendingPresetName = name;
        askAboutUnsavedChanges();
        return;
    }
    // presetLoaded runs only when the load succeeds.
    if (processor.loadPreset (name))
        presetLoaded();
}

void PluginEditor::requestLoadSketchFile (const juce::File& file)
{
    // Same as requestLoadPreset, with the sketch path as the single pending load.
    if (processor.isPresetModified())
    {
        pendingPresetName.clear();
        pendingSketchPath = file.getFullPathName();
        askAboutUnsavedChanges();
        return;
    }
    if (processor.loadSketchFile (file))
        presetLoaded();
}

void PluginEditor::askAboutUnsavedChanges() { askQuestion (false, {}); }

// On the first call, the panel's own title and text are kept as the texts of the unsaved-changes
// question. Later calls restore them, or put in the overwrite texts with the name when overwrite
// is set. If either text element is missing on that first call, nothing is kept and the texts are
// never changed. askingOverwrite decides which branch answerUnsavedChanges takes.
void PluginEditor::askQuestion (bool overwrite, const juce::String& name)
{
    auto* question = renderer->findElement ("confirm_change_preset");
    if (question == nullptr)
        return;
    // The one question panel asks both; its texts say which.
    auto* title = renderer->findElement ("confirm_title");
    auto* text = renderer->findElement ("confirm_text");
    if (questionTexts.isEmpty() && title != nullptr && text != nullptr)
        questionTexts = { title->textContent, text->textContent };
    if (questionTexts.size() == 2)
    {
        setText (title, overwrite ? juce::String ("Replace Preset?") : questionTexts[0]);
        setText (text, overwrite ? "A preset named \"" + name + "\" exists. Replace it?" : questionTexts[1]);
    }
    askingOverwrite = overwrite;
    question->setVisible (true);
    question->toFront (false);
}

void PluginEditor::presetLoaded()
{
    // Every main-row key is read again on the next tick, even one whose note count stayed.
    shownNoteCounts[0].fill (-1);
    updatePresetDisplay();
}

void PluginEditor::performPendingLoad()
{
    // Both pending fields are copied and cleared before loading, so they end up empty whether or
    // not the load succeeds. A sketch path takes precedence over a preset name.
    const auto sketch = pendingSketchPath, preset = pendingPresetName;
    pendingSketchPath.clear();
    pendingPresetName.clear();
    if (sketch.isNotEmpty())
    {
        if (processor.loadSketchFile (juce::File (sketch)))
            presetLoaded();
    }
    else if (preset.isNotEmpty() && processor.loadPreset (preset))
    {
        presetLoaded();
    }
}

void PluginEditor::answerUnsavedChanges (int answer)
{
    // Every answer closes the panel first.
    if (auto* question = renderer->findElement ("confirm_change_preset"))
        question->setVisible (false);

    if (askingOverwrite)
    {
        // Yes saves over it, no goes back to the name, cancel closes the dialog.
        askingOverwrite = false;
        if (answer > 0)
        {
            // doSaveFromDialog reads and resets this flag, so the agreement covers only the save
            // it starts.
            overwriteAgreed = true;
            doSaveFromDialog();
        }
        else if (answer == 0)
        {
            if (auto* input = renderer->getTextEditor ("save_preset_as_text_input"))
                input->grabKeyboardFocus();
        }
        else
        {
            cancelSaveDialog();
        }
        return;
    }

    // No loads without saving, cancel drops the pending load, and yes saves first.
    if (answer == 0)
    {
        performPendingLoad();
    }
    else if (answer < 0)
    {
        clearPendingLoad();
    }
    else
    {
        const auto current = processor.getCurrentPresetName();
        // A user preset is saved under its current name. Any other preset has no user file to
        // write, so the save dialog opens, and loadAfterSave lets doSaveFromDialog finish the
        // load.
        if (current.startsWith (ProcessorInterface::userPresetPrefix))
        {
            // A failed save is told, and the load it was for does not happen.
            if (processor.savePreset (current))
                performPendingLoad();
            else
                clearPendingLoad();
            updatePresetDisplay();
        }
        else
        {
            loadAfterSave = true;
            showSaveDialog();
        }
    }
}

// An in-place save writes only over a preset file that already exists. In every other case,
// including a failed write, it falls through to the save dialog. On success the modified flag is
// cleared.
void PluginEditor::saveClicked (bool inPlace)
{
    const auto current = processor.getCurrentPresetName();
    if (inPlace && current.isNotEmpty())
    {
        // A name from a host's state that leads out of the presets folder gives no file.
        const auto file = ProcessorInterface::presetFileFor (current);
        if (file.existsAsFile() && processor.savePresetFile (file, presetDisplayName (current)))
        {
            processor.setPresetModified (false);
            updatePresetDisplay();
            return;
        }
    }
    showSaveDialog();
}

void PluginEditor::showSaveDialog()
{
    auto* dialog = renderer->findElement ("save_preset_as_dialog");
    if (dialog == nullptr)
        return;
    dialog->setVisible (true);
    dialog->toFront (false);
    if (auto* input = renderer->getTextEditor ("save_preset_as_text_input"))
    {
        // Filled with the current preset's display name and fully selected, so typing replaces it.
        input->setText (presetDisplayName (processor.getCurrentPresetName()), false);
        input->grabKeyboardFocus();
        input->selectAll();
    }
}

// The typed name is trimmed, and its saved name is checked for an existing file. If one exists and
// no replacement was agreed, the overwrite question opens and the dialog stays as it is. An empty
// name saves nothing, closes the dialog and drops any pending load. The same happens when the text
// input is missing.
void PluginEditor::doSaveFromDialog()
{
    bool ok = false;
    bool attempted = false;
    if (auto* input = renderer->getTextEditor ("save_preset_as_text_input"))
    {
        const auto name = input->getText().trim();
        const auto savedAs = ProcessorInterface::userPresetNameFor (name);
        const bool exists =
            savedAs.isNotEmpty()
            && ProcessorInterface::presetFileFor (ProcessorInterface::userPresetPrefix + savedAs).existsAsFile();
        // std::exchange runs only when the file exists, and then resets overwriteAgreed whatever
        // its value was.
        if (exists && ! std::exchange (overwriteAgreed, false))
        {
            askQuestion (true, savedAs);
            return;
        }
        attempted = name.isNotEmpty();
        ok = attempted && processor.savePreset (name);
    }
    updatePresetDisplay();

    // A save that failed keeps the dialog open (its notice says why), and
    // the load it was made for is cancelled, not performed.
    if (! (attempted && ! ok))
        if (auto* dialog = renderer->findElement ("save_preset_as_dialog"))
            dialog->setVisible (false);

    // A load waiting on this save runs only if the save succeeded; otherwise it is dropped.
    if (loadAfterSave)
    {
        loadAfterSave = false;
        if (ok)
            performPendingLoad();
        else
            clearPendingLoad();
    }
}

void PluginEditor::clearPendingLoad()
{
    pendingPresetName.clear();
    pendingSketchPath.clear();
}

// Cancelling also ends any handoff to a pending load, so nothing loads later.
void PluginEditor::cancelSaveDialog()
{
    loadAfterSave = false;
    clearPendingLoad();
    if (auto* dialog = renderer->findElement ("save_preset_as_dialog"))
        dialog->setVisible (false);
}

//==============================================================================
bool PluginEditor::isInterestedInFileDrag (const juce::StringArray& files)
{
    // The extension is matched without regard to case.
    for (const auto& f : files)
        if (f.endsWithIgnoreCase (".sketch"))
            return true;
    return false;
}

void PluginEditor::filesDropped (const juce::StringArray& files, int, int)
{
    // Only the first sketch file is loaded; any others are ignored. A path that is not absolute is
    // taken relative to the working directory.
    for (const auto& f : files)
        if (f.endsWithIgnoreCase (".sketch"))
        {
            requestLoadSketchFile (juce::File::getCurrentWorkingDirectory().getChildFile (f));
            return;
        }
}
