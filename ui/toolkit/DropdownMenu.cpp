/*
 * A popup menu drawn as a rounded card with a soft shadow, holding rows of items, separators,
 * check marks, submenu chevrons and a scrollbar when it is too tall. showAt sizes it from one
 * shared theme times a scale, places it in a host component (a submenu goes inside the root menu
 * instead), and makes the root menu modal. Hovering an item with sub-items opens a child
 * DropdownMenu owned by its parent; an aim triangle toward the open submenu delays switching rows
 * so the pointer can cross other items on its way. A 16 ms timer tracks a press held since the
 * menu opened and resolves deferred hovers. Selection and Escape always act on the root menu,
 * which hands over onSelect, dismisses, then calls it.
 */
#include "ui/toolkit/DropdownMenu.h"

#include <cmath>

namespace
{
// Every theme size is multiplied by the scale and rounded to whole pixels through this.
int px (double v) { return juce::roundToInt (v); }
}

// A function-local static, so every menu reads and edits the same theme; changes show up at the
// next showAt or paint.
DropdownMenu::Theme& DropdownMenu::getSharedTheme()
{
    static Theme theme;
    return theme;
}

DropdownMenu::DropdownMenu() = default;

// Undoes the key listener that showAt registers, and stops the press and hover timer.
DropdownMenu::~DropdownMenu()
{
    stopTimer();
    removeKeyListener (this);
}

// Without a theme typeface, the default font is used at the same scaled height.
juce::Font DropdownMenu::menuFont() const
{
    const auto& t = getSharedTheme();
    juce::Font f (t.fontSize * scale);
    if (t.typeface != nullptr)
        f = juce::Font (t.typeface).withHeight (t.fontSize * scale);
    return f;
}

juce::String DropdownMenu::labelOf (const Item& item) const
{
    return item.prefix.isNotEmpty() ? item.prefix + "  " + item.text : item.text;
}

// Each row needs its label width plus leftPad plus 24 units, and 12 more for a chevron; at scale 1
// with leftPad 20, a 100 px label gives 144, or 156 with sub-items. It reads this menu's leftPad,
// so it must run after showAt has set it.
int DropdownMenu::widestItem (const std::vector<Item>& list, const juce::Font& font, float s) const
{
    int widest = 0;
    for (const auto& item : list)
    {
        if (item.isSeparator)
            continue;
        int w = px (font.getStringWidthFloat (labelOf (item))) + leftPad + px (24 * s);
        if (! item.subItems.empty())
            w += px (12 * s);
        widest = std::max (widest, w);
    }
    return widest;
}

// Follows parentMenu up the chain; a top-level menu is its own root.
DropdownMenu& DropdownMenu::rootMenu()
{
    auto* m = this;
    while (m->parentMenu != nullptr)
        m = m->parentMenu;
    return *m;
}

void DropdownMenu::showAt (juce::Point<int> screenPosition, std::vector<Item> newItems, float newScale,
                           juce::Component* host)
{
    items = std::move (newItems);
    // A zero or negative scale falls back to 1.
    scale = newScale > 0.0f ? newScale : 1.0f;
    hostComponent = host;
    hoveredIndex = submenuIndex = -1;
    scrollOffset = 0;

    const auto& t = getSharedTheme();
    itemHeight = px (t.itemHeight * scale);
    separatorHeight = px (t.separatorHeight * scale);
    padding = px (t.padding * scale);
    leftPad = px (t.leftPad * scale);
    cornerRadius = px (t.cornerRadius * scale);
    shadowMargin = px (t.shadowMargin * scale);

    const auto font = menuFont();
    const int widest = widestItem (items, font, scale);
    // The widest row is held between 100 and 280 units, then raised to minWidth if that is larger;
    // at scale 1, widths of 350 and 60 become 280 and 100, and a minWidth of 300 beats the 280
    // cap.
    int contentWidth =
        std::max (px (minWidth * scale), std::max (px (100 * scale), std::min (px (280 * scale), widest)));

    contentHeight = 0;
    for (const auto& item : items)
        contentHeight += rowHeight (item);

    bool scrolls = false;
    const int limit = px (maxHeight * scale);
    // It scrolls only when maxHeight is set and its scaled value is smaller than the rows; 8 units
    // of width are added for the scrollbar.
    if (maxHeight > 0 && limit > 0 && limit < contentHeight)
    {
        visibleHeight = limit;
        scrolls = true;
        contentWidth += px (8 * scale);
    }
    else
    {
        visibleHeight = contentHeight;
    }

    // The component also carries the shadow margin on every side and the padding above and below
    // the rows.
    int W = contentWidth + 2 * shadowMargin;
    int H = visibleHeight + 2 * shadowMargin + 2 * padding;
    const int gap = px (2 * scale);

    // A submenu is positioned in the root menu's coordinates, pushed back inside the root's
    // bounds, and added as a child of the root, with its body at its own origin.
    if (isSubmenu && parentMenu != nullptr)
    {
        auto& root = rootMenu();
        const auto p = root.getLocalPoint (nullptr, screenPosition);
        int x = p.x - shadowMargin, y = p.y - shadowMargin + gap;
        if (x + W > root.getWidth())
            x = root.getWidth() - W;
        if (y + H > root.getHeight())
            y = root.getHeight() - H;
        x = std::max (0, x);
        y = std::max (0, y);
        body = { 0, 0, W, H };
        setBounds (x, y, W, H);
        root.addAndMakeVisible (this);
    }
    else if (host != nullptr)
    {
        // When any item has sub-items, the menu spans the whole host with its card at body;
        // submenus are added to this root, so they can be placed anywhere over the host, while
        // hitTest still claims only the card and the open submenu.
        coversParent = std::any_of (items.begin(), items.end(), [] (const Item& i) { return ! i.subItems.empty(); });
        const auto p = host->getLocalPoint (nullptr, screenPosition);
        int y = p.y + gap - shadowMargin;
        // A menu that would run past the host's right edge is aligned to that edge instead.
        int x = p.x + W - shadowMargin > host->getWidth() ? host->getWidth() - W : p.x - shadowMargin;
        x = std::max (0, x);

        if (y + H > host->getHeight())
        {
            // Without room below it moves up, as far as the window's top; only a
            // window too short for it shortens it (never under three rows), and
            // then it scrolls.
            const int room = std::max (3 * itemHeight, host->getHeight() - 2 * shadowMargin - 2 * padding);
            // For a 400 px host with an 8 px shadow margin and 4 px padding, room is 376 px, or
            // three rows if those are taller.
            if (room < visibleHeight)
            {
                visibleHeight = room;
                H = room + 2 * shadowMargin + 2 * padding;
                // A menu that was not already scrolling now gains the scrollbar's extra width.
                if (! scrolls && room < contentHeight)
                    W += px (8 * scale);
            }
            if (y + H > host->getHeight())
                y = host->getHeight() - H;
        }
        y = std::max (0, y);

        if (coversParent)
        {
            body = { x, y, W, H };
            setBounds (host->getLocalBounds());
        }
        else
        {
            body = { 0, 0, W, H };
            setBounds (x, y, W, H);
        }
        setOpaque (false);
        host->addAndMakeVisible (this);
    }

    setVisible (true);
    toFront (false);
    setWantsKeyboardFocus (true);
    grabKeyboardFocus();
    addKeyListener (this);

    // Only the root goes modal, taking focus and deleting itself when dismissed; submenus live
    // inside it.
    if (! isSubmenu)
    {
        enterModalState (true, nullptr, true);
        // When the menu opens during a press, the timer follows the button, so releasing over an
        // item selects it without a second click.
        if (juce::ModifierKeys::getCurrentModifiersRealtime().isLeftButtonDown())
        {
            trackingPress = true;
            startTimer (16);
        }
    }
}

// Separators and rows scrolled outside the viewport are never hit; only the row's first itemHeight
// pixels, between the padding, count.
int DropdownMenu::itemAtPoint (juce::Point<int> point) const
{
    const int x0 = body.getX() + shadowMargin + padding;
    const int w = body.getWidth() - 2 * (shadowMargin + padding);
    const int top = viewportTop(), bottom = top + visibleHeight;

    int y = rowsTop();
    for (size_t i = 0; i < items.size(); ++i)
    {
        const int h = rowHeight (items[i]);
        if (! items[i].isSeparator && y + h > top && y < bottom && point.x >= x0 && point.x < x0 + w && point.y >= y
            && point.y < y + itemHeight)
            return (int) i;
        y += h;
    }
    return -1;
}

void DropdownMenu::paint (juce::Graphics& g)
{
    const auto& t = getSharedTheme();
    const auto card = body.reduced (shadowMargin).toFloat();

    // Rings are filled from the outermost in, each one pixel lower than the card; the alpha is
    // 0.04·f²·255 with f = 1 − k/shadowMargin, so the outer ring is clear and, with an 8 px
    // margin, the inner ring is alpha 8.
    for (int k = shadowMargin; k >= 1; --k)
    {
        const double f = 1.0 - (double) k / shadowMargin;
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) px (0.04 * f * f * 255.0)));
        g.fillRoundedRectangle (card.getX() - k, card.getY() - k + 1, card.getWidth() + 2 * k, card.getHeight() + 2 * k,
                                (float) (cornerRadius + k));
    }

    g.setColour (t.bg);
    g.fillRoundedRectangle (card, (float) cornerRadius);
    g.setColour (t.border);
    // Inset by half a pixel so the 1 px outline falls on whole pixels.
    g.drawRoundedRectangle (card.getX() + 0.5f, card.getY() + 0.5f, card.getWidth() - 1.0f, card.getHeight() - 1.0f,
                            (float) cornerRadius, 1.0f);

    const auto font = menuFont();
    const int x0 = body.getX() + shadowMargin + padding;
    const int w = body.getWidth() - 2 * (shadowMargin + padding);
    const int top = viewportTop(), bottom = top + visibleHeight;
    {
        const juce::Graphics::ScopedSaveState save (g);
        // Clipped to the viewport strip, so scrolled rows never draw over the top or bottom
        // padding.
        g.reduceClipRegion (body.getX() + shadowMargin, top, body.getWidth() - 2 * shadowMargin, visibleHeight);
        g.setFont (font);

        int y = rowsTop();
        for (size_t i = 0; i < items.size(); ++i)
        {
            const auto& item = items[i];
            const int h = rowHeight (item);
            // Only rows that overlap the viewport are drawn, though every row still advances y.
            if (y + h > top && y < bottom)
            {
                if (item.isSeparator)
                {
                    g.setColour (t.border);
                    g.fillRect (body.getX() + shadowMargin + px (4 * scale), y + separatorHeight / 2,
                                body.getWidth() - 2 * shadowMargin - px (8 * scale), 1);
                }
                else
                {
                    juce::Colour c = t.text;
                    if (! item.enabled)
                        c = t.disabledText;
                    else if ((int) i == hoveredIndex)
                    {
                        g.setColour (t.hoverBg);
                        g.fillRoundedRectangle ((float) x0, (float) y, (float) w, (float) itemHeight, 4.0f * scale);
                        c = t.hoverText;
                    }
                    g.setColour (c);

                    // Drawn, not a glyph: the embedded fonts have no check mark.
                    if (item.checked)
                    {
                        // The check mark is centred in the left pad and sized at a third of the
                        // row height, so it follows scaling.
                        const float s = 0.32f * (float) itemHeight;
                        const float cx = (float) x0 + 0.5f * (float) leftPad,
                                    cy = (float) y + 0.5f * (float) itemHeight;
                        juce::Path check;
                        check.startNewSubPath (cx - 0.5f * s, cy);
                        check.lineTo (cx - 0.12f * s, cy + 0.4f * s);
                        check.lineTo (cx + 0.55f * s, cy - 0.45f * s);
                        g.strokePath (check, juce::PathStrokeType (1.8f * scale, juce::PathStrokeType::curved,
                                                                   juce::PathStrokeType::rounded));
                    }

                    if (! item.subItems.empty())
                    {
                        // The chevron's size follows the font's ascent, and it sits 12 units in
                        // from the row's right end.
                        const float a = font.getAscent() * 0.5f;
                        const auto ax = (float) (x0 + w - px (12 * scale));
                        const auto cy = (float) (y + itemHeight / 2);
                        juce::Path chevron;
                        chevron.startNewSubPath (ax, cy - a / 2);
                        chevron.lineTo (ax + 0.6f * a, cy);
                        chevron.lineTo (ax, cy + a / 2);
                        g.strokePath (chevron, juce::PathStrokeType (1.5f, juce::PathStrokeType::mitered,
                                                                     juce::PathStrokeType::butt));
                    }

                    // The text starts after leftPad, and its width leaves 8 units at the right so
                    // it stays clear of the chevron.
                    g.drawText (labelOf (item), x0 + leftPad, y,
                                std::max (0, std::max (0, w - leftPad) - px (8 * scale)), itemHeight,
                                juce::Justification::centredLeft, true);
                }
            }
            y += h;
        }
    }

    if (visibleHeight < contentHeight)
    {
        const float b = (float) t.scrollbarWidth * scale;
        const float x = card.getRight() - b - 2.0f * scale;
        const auto barTop = (float) top;
        if (t.scrollbarTrack.getAlpha() != 0)
        {
            g.setColour (t.scrollbarTrack);
            g.fillRoundedRectangle (x, barTop, b, (float) visibleHeight, b / 2);
        }
        // The thumb's share of the track matches the visible share of the rows, with at least 20
        // units; with 200 px visible of 400, the thumb is 100 px, and an offset of 100 of the 200
        // possible puts it 50 px down.
        const float thumb =
            std::max ((float) visibleHeight / (float) contentHeight * (float) visibleHeight, 20.0f * scale);
        const float thumbY =
            barTop + (float) scrollOffset / (float) (contentHeight - visibleHeight) * ((float) visibleHeight - thumb);
        g.setColour (t.scrollbarThumb);
        g.fillRoundedRectangle (x, thumbY, b, thumb, b / 2);
    }
}

//==============================================================================
bool DropdownMenu::insideAimTriangle (juce::Point<float> p) const
{
    if (submenu == nullptr)
        return false;

    const auto s = submenu->getBounds().toFloat();
    const juce::Point<float> a = lastMousePos, b (s.getX() + (float) shadowMargin, s.getY()),
                             c (s.getX() + (float) shadowMargin, s.getBottom());
    auto cross = [] (juce::Point<float> u, juce::Point<float> v, juce::Point<float> q)
    { return (v.x - u.x) * (q.y - u.y) - (v.y - u.y) * (q.x - u.x); };
    const float d1 = cross (a, b, p), d2 = cross (b, c, p), d3 = cross (c, a, p);
    return (d1 >= 0 && d2 >= 0 && d3 >= 0) || (d1 <= 0 && d2 <= 0 && d3 <= 0);
}

// The timer keeps running while a held press is still being tracked, because that tracking runs on
// the same timer.
void DropdownMenu::dropPending()
{
    pendingSubmenu = false;
    pendingIndex = -1;
    if (! trackingPress)
        stopTimer();
}

// The child is dismissed first, then destroyed by resetting its owner; submenus never go modal, so
// nothing else deletes them.
void DropdownMenu::closeSubmenu()
{
    if (submenu != nullptr)
    {
        submenu->dismiss();
        submenu.reset();
    }
    submenuIndex = -1;
}

// While a submenu is open and the pointer moves to another row inside the aim triangle, the change
// is deferred and the timer re-checks it; otherwise the row changes at once.
void DropdownMenu::handleItemHover (int index)
{
    if (submenuIndex >= 0 && index != submenuIndex)
    {
        const auto p = getLocalPoint (nullptr, juce::Desktop::getMousePosition()).toFloat();
        if (insideAimTriangle ({ std::round (p.x), std::round (p.y) }))
        {
            pendingIndex = index;
            if (! pendingSubmenu)
            {
                pendingSubmenu = true;
                startTimer (16);
            }
            return;
        }
    }

    dropPending();
    setHovered (index);
}

// Hovering a row with sub-items opens its submenu; any other row, or none, closes the open one.
void DropdownMenu::setHovered (int index)
{
    hoveredIndex = index;
    repaint (body);

    if (index >= 0 && index < (int) items.size() && ! items[(size_t) index].subItems.empty())
        showSubmenu (index);
    else
        closeSubmenu();
}

// Reopening the same row does nothing, so repeated hovers keep the existing submenu and its scroll
// position.
void DropdownMenu::showSubmenu (int index)
{
    if (index == submenuIndex)
        return;

    closeSubmenu();
    if (index < 0 || index >= (int) items.size() || items[(size_t) index].subItems.empty())
        return;

    submenuIndex = index;
    submenu = std::make_unique<DropdownMenu>();
    submenu->isSubmenu = true;
    submenu->parentMenu = this;
    submenu->maxHeight = maxHeight;

    const auto& sub = items[(size_t) index].subItems;
    // The width estimate follows showAt's clamp, without minWidth, and decides which side the
    // submenu opens on.
    const int cw = std::min (px (280 * scale), std::max (px (100 * scale), widestItem (sub, menuFont(), scale)));

    int rowTop = rowsTop();
    for (int i = 0; i < index; ++i)
        rowTop += rowHeight (items[(size_t) i]);

    // The submenu starts at the card's right edge, level with the hovered row's top, and flips to
    // the card's left when it would pass the root's right edge on screen.
    juce::Point<int> origin (body.getX() + body.getWidth() - shadowMargin, rowTop);
    auto& root = rootMenu();
    const int rootRight = root.getScreenX() + root.getWidth();
    if (localPointToGlobal (origin).x + cw > rootRight)
        origin.x = body.getX() + shadowMargin - cw;

    submenu->showAt (localPointToGlobal (origin), sub, scale, hostComponent);
}

// Separators, disabled items and items with sub-items cannot be selected.
void DropdownMenu::selectItemAt (int index)
{
    if (index < 0 || index >= (int) items.size())
        return;
    const auto& item = items[(size_t) index];
    if (item.isSeparator || ! item.enabled || ! item.subItems.empty())
        return;

    const int id = item.id;
    auto& root = rootMenu();
    // The callback is moved out and cleared before the root is dismissed, so it fires once and the
    // call does not need the menu, which dismissing hands over for deletion.
    auto callback = std::move (root.onSelect);
    root.onSelect = nullptr;
    root.dismiss();
    if (callback)
        callback (id);
}

void DropdownMenu::dismiss()
{
    trackingPress = pendingSubmenu = false;
    pendingIndex = -1;
    stopTimer();
    closeSubmenu();
    removeKeyListener (this);
    setVisible (false);
    if (isOnDesktop())
        removeFromDesktop();
    if (! isSubmenu && isCurrentlyModal (false))
        exitModalState (0);   // the modal manager then deletes the menu
}

//==============================================================================
void DropdownMenu::timerCallback()
{
    if (trackingPress)
    {
        const auto mods = juce::ModifierKeys::getCurrentModifiersRealtime();
        auto screen = juce::Desktop::getMousePosition().toFloat();
        const float global = juce::Desktop::getInstance().getGlobalScaleFactor();
        if (global != 1.0f)
            screen /= global;
        const auto screenPoint = screen.roundToInt();
        const auto p = getLocalPoint (nullptr, screenPoint);
        const int h = itemAtPoint (p);

        DropdownMenu* targetMenu = nullptr;
        int target = -1;
        if (submenu != nullptr && submenu->isVisible())
        {
            const int c = submenu->itemAtPoint (submenu->getLocalPoint (nullptr, screenPoint));
            if (c >= 0 || submenu->getScreenBounds().contains (screenPoint))
            {
                dropPending();
                if (hoveredIndex != submenuIndex)
                {
                    hoveredIndex = submenuIndex;
                    repaint (body);
                }
                if (c >= 0 && c != submenu->hoveredIndex)
                {
                    submenu->hoveredIndex = c;
                    submenu->repaint();
                }
                targetMenu = submenu.get();
                target = c;
            }
        }
        if (targetMenu == nullptr)
        {
            if (h != hoveredIndex)
                handleItemHover (h);
            targetMenu = this;
            target = h;
        }
        lastMousePos = p.toFloat();

        if (! mods.isLeftButtonDown())
        {
            trackingPress = false;
            if (target >= 0)
            {
                targetMenu->selectItemAt (target);
                return;
            }
        }
    }

    // A deferred hover is cancelled once the pointer reaches the submenu, kept while the pointer
    // stays in the aim triangle (measured from the latest position), and otherwise applied to the
    // row that was waiting.
    if (pendingSubmenu)
    {
        const auto screen = juce::Desktop::getMousePosition();
        if (submenu != nullptr && submenu->isVisible() && submenu->getScreenBounds().contains (screen))
        {
            dropPending();
            lastMousePos = getLocalPoint (nullptr, screen).toFloat();
        }
        else
        {
            const auto p = getLocalPoint (nullptr, screen).toFloat();
            const juce::Point<float> rounded (std::round (p.x), std::round (p.y));
            if (submenu != nullptr && insideAimTriangle (rounded))
            {
                lastMousePos = rounded;
            }
            else
            {
                const int index = pendingIndex;
                dropPending();
                lastMousePos = rounded;
                setHovered (index);
            }
        }
    }

    // The timer runs only while there is a press to track or a hover to resolve.
    if (! trackingPress && ! pendingSubmenu)
        stopTimer();
}

void DropdownMenu::mouseMove (const juce::MouseEvent& e)
{
    const int i = itemAtPoint (e.getPosition());
    if (i != hoveredIndex)
        handleItemHover (i);
    lastMousePos = e.position;
}

// The parent row stays highlighted while its submenu is showing.
void DropdownMenu::mouseExit (const juce::MouseEvent&)
{
    dropPending();
    if (submenu == nullptr || ! submenu->isVisible())
    {
        hoveredIndex = -1;
        repaint (body);
    }
}

// This matters when the menu covers the host: a press beside the card closes the root, while
// submenus ignore it.
void DropdownMenu::mouseDown (const juce::MouseEvent& e)
{
    if (! body.contains (e.getPosition()) && ! isSubmenu)
        dismiss();
}

// Releasing over a separator, a disabled row or empty space hits nothing or is ignored by
// selectItemAt.
void DropdownMenu::mouseUp (const juce::MouseEvent& e) { selectItemAt (itemAtPoint (e.getPosition())); }

void DropdownMenu::mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails& wheel)
{
    if (visibleHeight >= contentHeight)
        return;
    // Each unit of wheel delta moves six rows, held between the top and the last full view; with
    // 24 px rows, a delta of 0.25 moves 36 px.
    scrollOffset = juce::jlimit (0, contentHeight - visibleHeight, scrollOffset - px (itemHeight * 6 * wheel.deltaY));
    repaint (body);
}

// Beyond the card, only an open submenu counts as a hit, so the rest of a host-covering menu lets
// the mouse reach mouseDown's outside case through the modal handling.
bool DropdownMenu::hitTest (int x, int y)
{
    if (body.contains (x, y))
        return true;
    return submenu != nullptr && submenu->isVisible() && submenu->getBounds().contains (x, y);
}

// Escape with no modifier keys closes the whole chain from the root; other keys pass on.
bool DropdownMenu::keyPressed (const juce::KeyPress& key, juce::Component*)
{
    if (key.getKeyCode() == juce::KeyPress::escapeKey
        && key.getModifiers().withoutMouseButtons() == juce::ModifierKeys())
    {
        rootMenu().dismiss();
        return true;
    }
    return false;
}

// Focus moving into the open submenu or one of its children keeps the menu open; a submenu never
// closes itself on losing focus.
void DropdownMenu::focusLost (FocusChangeType)
{
    auto* focused = juce::Component::getCurrentlyFocusedComponent();
    if (submenu != nullptr && focused != nullptr && (focused == submenu.get() || submenu->isParentOf (focused)))
        return;
    if (! isSubmenu)
        dismiss();
}

// A click outside the modal root closes it.
void DropdownMenu::inputAttemptWhenModal() { dismiss(); }
