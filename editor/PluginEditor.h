#pragma once

#include <array>
#include <memory>
#include <set>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "engine/ProcessorInterface.h"
#include "plugin/PluginProcessor.h"
#include "editor/NoticeToast.h"
#include "exchange/ExternalMidiDrop.h"
#include "ui/keyboard/Overlays.h"
#include "ui/keyboard/QuorvelKeyboard.h"
#include "ui/toolkit/DropdownMenu.h"
#include "ui/toolkit/FigmaRenderer.h"

struct ModButtonDef;

// The name the preset bar shows: the last part of a preset path ("Bass/Deep"
// shows as Deep), without the user folder.
juce::String presetDisplayName (const juce::String& name);

// The preset menu: names without a folder first, then one sub-menu per
// folder; ids are positions in names + 1.
std::vector<DropdownMenu::Item> presetMenuItems (const juce::StringArray& names, const juce::String& current);

// The editor window: built from the embedded layout, with one on-screen
// keyboard per layer mounted in place of the layout's keyboard groups. It
// polls the processor 30 times a second and pushes what changed into the
// keyboards and the displays.
//
// The implementation is split: PluginEditor.cpp (construction, layers and
// window size, keys and mouse), EditorPolling.cpp (the timer tick and the
// keyboard feed), EditorDisplays.cpp (elements that follow settings),
// EditorControls.cpp (what the controls do), EditorGestures.cpp (key drags,
// clipboard and file drops), EditorPresets.cpp (the preset bar and panels).
class PluginEditor : public juce::AudioProcessorEditor, public juce::FileDragAndDropTarget, private juce::Timer
{
public:
    explicit PluginEditor (PluginProcessor& p);
    ~PluginEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress& key) override;
    void mouseDown (const juce::MouseEvent& e) override;

    void mountKeyboardLayer (const juce::String& groupName, int layer, int slot);
    void refitWindowForLayers (int layerCount);
    void refreshKeyDisplay (int key, int layer);
    void updateDisplays();

    // Window height in layout units for a number of keyboard rows.
    int visibleLayoutHeight (int layerCount) const;

    FigmaRenderer* getRenderer() const noexcept { return renderer.get(); }
    QuorvelKeyboard* keyboardOfSlot (int slot) const noexcept;
    KeysnapFill* getKeysnapFill() const noexcept { return keysnapFill.get(); }
    juce::Label* getVersionLabel() const noexcept { return versionLabel.get(); }
    const NoticeToast& getNoticeToast() const noexcept { return noticeToast; }
    int getShownLayers() const noexcept { return shownLayers; }

    // Presets and sketches.
    void showPresetMenu (FigmaElement& element);
    void stepPreset (int direction);
    void requestLoadPreset (const juce::String& name);
    void requestLoadSketchFile (const juce::File& file);
    void performPendingLoad();
    void clearPendingLoad();
    void saveClicked (bool inPlace);
    void showSaveDialog();
    void doSaveFromDialog();
    void cancelSaveDialog();
    void answerUnsavedChanges (int answer);   // 1 yes, 0 no, -1 cancel
    DropdownMenu* getOpenMenu() const noexcept { return openMenu.getComponent(); }
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Controls.
    void changeKeyboardRows (int delta);   // +1 adds a row, -1 removes one
    void dragKeysnapHandle (bool high, float xOnMainKeyboard);
    void showQuantizeValueMenu (bool launch, FigmaElement& element);
    void showQuantizeUnitMenu (bool launch, FigmaElement& element);
    void showLoopLengthDropdown (FigmaElement& element);
    void showVelocityControlDropdown (FigmaElement& element);
    void showModifierDropdown (const ModButtonDef& def, FigmaElement& element);

    // Key editing gestures.
    bool handleDragUpdate (int layer, const QuorvelKeyboard::KeySet& keys, int pressedKey, juce::Point<int> screen,
                           bool copy, bool alt, bool noShift, bool released);
    void moveSelectedKeys (const QuorvelKeyboard::KeySet& keys, int offset, bool transpose, bool mix, int layer);
    void duplicateSelectedKeys (const QuorvelKeyboard::KeySet& keys, int offset, bool transpose, bool mix, int layer);
    void crossLayerRelocate (const QuorvelKeyboard::KeySet& keys, int from, int to, int offset, bool transpose,
                             bool copy, bool mix);
    void applyEffectDrop (const QuorvelKeyboard::KeySet& keys, int layer, int index);
    void deleteSelectedKeys();
    void copyKeys (const QuorvelKeyboard::KeySet& keys, bool cut, int layer);
    void pasteFromClipboard (const QuorvelKeyboard::KeySet& keys, bool transpose, bool mix, int layer);
    QuorvelKeyboard::KeySet previewFileDrag (const juce::StringArray& files, int key, int layer);
    void fileDragExited();
    bool externalDragMoved (juce::Point<int> screen);
    void filesDroppedOnKey (const juce::StringArray& files, int key, int layer);
    bool isExportDragActive() const noexcept { return dragActive; }

    // The system's file drag (calls ended when it is over) and clipboard.
    // Replaceable, so tests can stand in for the system.
    std::function<bool (const juce::File& file, std::function<void()> ended)> startFileDrag;
    std::function<void (const juce::String&)> writeClipboard;
    std::function<juce::String()> readClipboard;
    // Asks where to save a file (suggested: folder and name); calls chosen
    // with the answer, or not at all when the user cancels.
    std::function<void (const juce::File& suggested, std::function<void (const juce::File&)> chosen)> chooseSaveFile;
    // Tells the user that something failed.
    std::function<void (const juce::String& title, const juce::String& message)> reportProblem;

    // The key menu of a secondary click, and its export of the keys as a MIDI file.
    void showKeyMenu (const QuorvelKeyboard::KeySet& keys, int layer, juce::Point<int> screenPosition);
    void exportKeysToFile (const QuorvelKeyboard::KeySet& keys, int layer);

    // Lights a two-state element: its toggled flag and the frame for it.
    static void showToggled (FigmaElement& element, bool on);

    // Help (EditorHelp.cpp): what a modifier does and which input key plays
    // it, what a key of a row does, and each row's label.
    juce::String modifierHelp (int modIndex) const;
    juce::String keyHelp (int layer, int key) const;
    juce::Label* getRowLabel (int slot) const noexcept
    {
        return juce::isPositiveAndBelow (slot, model::numLayers) ? rowLabels[(size_t) slot].get() : nullptr;
    }

    // Runs one polling tick at once (the timer does this every 33 ms).
    void tick() { timerCallback(); }

private:
    struct ClusterAnchor
    {
        juce::Component* component = nullptr;
        int baseY = 0;
    };

    struct KeysnapKeyX
    {
        int key = 0;
        float centreX = 0, leftX = 0, rightX = 0;
    };

    void timerCallback() override;

    // Keyboard feed (EditorPolling.cpp).
    using ShownLayer = ProcessorInterface::DisplaySnapshot::Layer;
    void feedKeys (int layer, const std::array<int, ProcessorInterface::numKeys>& noteCounts,
                   const std::set<int>& skipped);
    void feedActivity (ShownLayer& shown, QuorvelKeyboard& keyboard, const std::vector<int>& extraPlayheadKeys,
                       double extraPlayhead);
    void feedKeySnap (int layer, QuorvelKeyboard& keyboard);
    void feedRecordingPreview (const std::vector<int>& dests, int captureLayer);
    void feedCascadeLines (const std::vector<CascadeLink>& links);
    void routeNote (int layer, int key, bool on, float velocity);

    // Displays that follow settings (EditorDisplays.cpp).
    void updateOctaveDisplay();
    void positionMoveModifiers();
    void positionKeysnapHandles();
    void updatePresetDisplay();

    // Control displays (EditorDisplays.cpp).
    void showToggled (const char* name, bool on);
    void showModifierLamps (const std::array<bool, ProcessorInterface::numModifiers>& lit);
    void updateLiveResampleDisplay();
    void refreshKeyboardInteraction();
    void refreshTriggerMode();
    void refreshMonoPoly();
    void refreshSectionDims();
    void updateVelAmountDisplay();
    void updateQuantizeDisplays();
    void updateLoopLengthDisplay();
    void updateVelocityControlDisplay();
    void refreshControlDisplays (const std::array<bool, ProcessorInterface::numModifiers>& lamps);
    void refreshOptionDisplays();

    // Control wiring (EditorControls.cpp).
    void wireControls();
    void wireModifierButton (const ModButtonDef& def);
    void wireQuantizeMenus();
    void wireAmountDrag (const char* name, bool quantize);
    void wireKeysnapHandles();
    void buildOctaveControl();
    void setModifierOctave (int base);
    void reconcileKeysnapWithModOctave (int base);
    void applyKeySnapRange (int start, int end);
    void openMenuAt (juce::Point<int> screenPosition, int minWidth, std::vector<DropdownMenu::Item> items,
                     int maxHeight, std::function<void (int)> onSelect);
    void openMenuBelow (FigmaElement& element, std::vector<DropdownMenu::Item> items, int maxHeight,
                        std::function<void (int)> onSelect);

    // Key editing gestures (EditorGestures.cpp).
    void wireKeyGestures (QuorvelKeyboard& keyboard, int layer);
    static QuorvelKeyboard::KeySet shiftedKeys (const QuorvelKeyboard::KeySet& keys, int offset);
    static bool canReceive (const QuorvelKeyboard& target, const QuorvelKeyboard::KeySet& keys);
    bool canTakeContent (int key, int layer) const;
    // What key holds on layer with sequence mixed into it.
    KeySequence mixedIntoKey (const KeySequence& sequence, int key, int layer) const;
    void relocateKeys (const QuorvelKeyboard::KeySet& keys, int from, int to, int offset, bool transpose, bool copy,
                       bool mix);
    void shiftWithinLayer (const QuorvelKeyboard::KeySet& keys, int offset, bool transpose, bool mix, int layer,
                           bool keepSources);
    void startExportDrag (const QuorvelKeyboard::KeySet& keys, int layer, int pressedKey);
    void endExportDrag();
    void clearAllDragGhosts();
    void updateDragLegend (int key, int layer);
    void positionHintBelowKey (FigmaElement& hint, int key, int layer);

    void buildHelp();
    void refreshHelp();   // after the zone, the options, the focus or the rows change

    // The preset bar (EditorPresets.cpp).
    void wirePresetControls();
    void askAboutUnsavedChanges();
    void presetLoaded();

    ProcessorInterface& processor;
    const HostParameters& parameters;   // the settings the host automates

    std::unique_ptr<FigmaRenderer> renderer;
    std::array<std::unique_ptr<QuorvelKeyboard>, model::numLayers> keyboards;
    std::unique_ptr<CascadeOverlay> cascadeOverlay;
    std::unique_ptr<KeysnapFill> keysnapFill;
    std::unique_ptr<juce::Label> versionLabel;
    NoticeToast noticeToast;
    // How many emptyings by arming were told already; the next is told once.
    unsigned toldEmptiedCount = 0;
    void tellWhatArmingEmptied();
    void placeNoticeToast();
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    std::array<std::unique_ptr<juce::Label>, model::numLayers> rowLabels;
    int moverBelowRow = 0;   // from the bottom of a row to the MODIFIERS mover
    std::array<int, 6> shownHelpState { -1, -1, -1, -1, -1, -1 };
    juce::ComponentBoundsConstrainer constrainer;
    ExternalMidiDrop externalDrop;

    int layerRowHeight = 0;
    int designHeight = 0;
    int shownLayers = model::numLayers;
    std::vector<ClusterAnchor> clusterAnchors;
    int keysnapFillBaseY = 0;
    int keyboardOriginX = 0;
    std::vector<KeysnapKeyX> keysnapKeys;
    float octaveWidth = 0.0f;

    std::array<std::array<int, ProcessorInterface::numKeys>, ProcessorInterface::numLayers> shownNoteCounts {};
    std::set<int> lastArmedKeys;
    int lastPreviewCount = -1;
    bool legendVisible = false;
    int pasteHintTicks = 0;
    bool firstTickDone = false;

    // What the displays show now.
    int shownModOctaveBase = -1;
    int shownFadeFilled = -1;
    int placedSnapStart = -1, placedSnapEnd = -1;
    bool shownPresetModified = false;
    juce::String shownPresetName = juce::String::charToString (1);

    // The one load that waits for the answer to the unsaved-changes question.
    juce::String pendingPresetName, pendingSketchPath;
    bool loadAfterSave = false;
    // The question panel asks about unsaved changes, or whether to save over a preset.
    bool askingOverwrite = false, overwriteAgreed = false;
    juce::StringArray questionTexts;
    void askQuestion (bool overwrite, const juce::String& name);
    // The layout's bold face at a height (JUCE's bold sans where it is missing).
    juce::Font boldFont (float height) const;
    // Shows text in an element (if there is one), repainting only on a change.
    static void setText (FigmaElement* element, const juce::String& text);
    juce::Component::SafePointer<DropdownMenu> openMenu;
    std::vector<juce::Component::SafePointer<DropdownMenu>> menus;   // every menu not yet deleted
    std::unique_ptr<juce::FileChooser> fileChooser;

    // The key drag that left the window as a file drag, and the drag's hover.
    bool dragActive = false;
    QuorvelKeyboard::KeySet dragKeys;
    int dragLayer = -1, dragAnchorKey = -1;
    juce::String dragTempFile;
    int dragHoverLayer = -1, dragHoverKey = -1;
    juce::StringArray hoverFiles;
    std::vector<int> hoverOffsets;

    // Drags of the controls, started by each mouse down.
    int amountDragStart = 0;
    float octaveDragStartX = 0.0f;
    int octaveDragStartY = 0, octaveDragStartBase = 0;
    bool octaveDragging = false, octaveDragMoved = false;
    // The field a click on OCT opens for typing a note name.
    std::unique_ptr<juce::TextEditor> octaveTyping;
    void beginOctaveTyping (FigmaElement& octave);
    void endOctaveTyping (bool apply);
    static int octaveOf (int key);
    std::unique_ptr<juce::Label> octaveLabel;
    std::unique_ptr<juce::Slider> octaveBox;

    // What the control displays show now.
    std::array<bool, ProcessorInterface::numModifiers> shownLamps {};
    bool shownResample = false, shownMono = false, shownLegato = false;
    int shownInteraction = -1, shownTrigger = -1, shownVelAmount = 50;
    std::array<bool, 4> shownPowers { false, false, false, true };
    std::array<int, 5> shownQuant { -2, -2, -1000, -2, -2 };
    int shownLoopLength = -2, shownVelSource = -2;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
