/*
 * Declares a pop-up menu component whose rows come from a tree of Item values and whose colours
 * and metrics come from a Theme. A caller opens it with showAt, giving a screen point, the items,
 * a scale and a host component, and receives choices through onSelect. A menu owns at most one
 * child menu through submenu, and the child points back through parentMenu without owning it.
 * Scrolling is kept in scrollOffset, which rowsTop subtracts and viewportTop does not.
 */
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include <juce_gui_basics/juce_gui_basics.h>

// The editor's pop-up list: themed, scaled with the editor, opened as a modal
// child of the editor below the pressed element, with one level of sub-menus,
// scrolling, and press-drag-release choosing.
class DropdownMenu : public juce::Component, private juce::KeyListener, private juce::Timer
{
public:
    struct Theme
    {
        juce::Colour bg { 0xFFD4D4D4 };
        juce::Colour text { 0xFF1D1D1F };
        juce::Colour border { 0xFFC2C1C1 };
        juce::Colour hoverBg { 0x59007AFF };
        juce::Colour hoverText { 0xFFFFFFFF };
        juce::Colour disabledText { 0xFF9E9E9E };
        juce::Colour scrollbarThumb { 0x33000000 };
        juce::Colour scrollbarTrack { 0x00000000 };
        int scrollbarWidth = 6;
        float fontSize = 12.0f;
        int itemHeight = 24;
        int separatorHeight = 9;
        int padding = 4;
        int leftPad = 18;
        int cornerRadius = 6;
        int shadowMargin = 16;
        juce::Typeface::Ptr typeface;
    };

    struct Item
    {
        juce::String text;
        juce::String prefix;
        int id = 0;
        bool checked = false;
        bool enabled = true;
        bool isSeparator = false;
        std::vector<Item> subItems;
    };

    // Returns a reference, so changes made through it alter the one shared theme object.
    static Theme& getSharedTheme();

    DropdownMenu();
    ~DropdownMenu() override;

    void showAt (juce::Point<int> screenPosition, std::vector<Item> items, float scale, juce::Component* host);
    void dismiss();

    std::function<void (int)> onSelect;
    int minWidth = 0;
    int maxHeight = 0;

    // State, read by tests and by the editor's layout.
    bool isSubmenu = false;
    DropdownMenu* parentMenu = nullptr;
    bool coversParent = false;
    std::vector<Item> items;
    float scale = 1.0f;
    juce::Component* hostComponent = nullptr;
    // Index fields start at -1, which matches no row of items.
    int hoveredIndex = -1;
    int submenuIndex = -1;
    std::unique_ptr<DropdownMenu> submenu;
    juce::Rectangle<int> body;
    bool pendingSubmenu = false;
    int pendingIndex = -1;
    juce::Point<float> lastMousePos;
    bool trackingPress = false;
    int scrollOffset = 0, visibleHeight = 0, contentHeight = 0;
    // These defaults repeat the Theme's metric defaults of 24, 9, 4, 18, 6 and 16.
    int itemHeight = 24, separatorHeight = 9, padding = 4, leftPad = 18, cornerRadius = 6, shadowMargin = 16;

    int itemAtPoint (juce::Point<int> point) const;
    void handleItemHover (int index);
    void showSubmenu (int index);
    void selectItemAt (int index);

    void paint (juce::Graphics&) override;
    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;
    bool hitTest (int x, int y) override;
    void focusLost (FocusChangeType) override;
    void inputAttemptWhenModal() override;
    // The using-declaration below keeps Component's own keyPressed visible next to this
    // KeyListener override.
    bool keyPressed (const juce::KeyPress&, juce::Component*) override;
    using juce::Component::keyPressed;

private:
    void timerCallback() override;
    juce::Font menuFont() const;
    juce::String labelOf (const Item& item) const;
    int widestItem (const std::vector<Item>& list, const juce::Font& font, float s) const;
    // Separators take separatorHeight and every other row takes itemHeight, so with the defaults a
    // separator is 9 pixels and a row is 24.
    int rowHeight (const Item& item) const { return item.isSeparator ? separatorHeight : itemHeight; }
    // Top of the first row after scrolling: with body.getY() 0, the default margins 16 and 4 and
    // scrollOffset 30, rows start at -10, while viewportTop stays at 20.
    int rowsTop() const { return body.getY() + shadowMargin + padding - scrollOffset; }
    int viewportTop() const { return body.getY() + shadowMargin + padding; }
    DropdownMenu& rootMenu();
    bool insideAimTriangle (juce::Point<float> p) const;
    void dropPending();
    void setHovered (int index);
    void closeSubmenu();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (DropdownMenu)
};
