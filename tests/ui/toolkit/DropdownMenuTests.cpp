// The themed dropdown menu: heights, scrolling, choosing, sub-menus.

#include <gtest/gtest.h>

#include "tests/harness/MenuTheme.h"
#include "tests/harness/MouseEvents.h"
#include "ui/toolkit/DropdownMenu.h"

namespace
{
std::vector<DropdownMenu::Item> numbered (int count)
{
    std::vector<DropdownMenu::Item> items;
    for (int i = 0; i < count; ++i)
    {
        DropdownMenu::Item item;
        item.text = "Item " + juce::String (i);
        item.id = i + 1;
        items.push_back (item);
    }
    return items;
}

// Stands in for the editor: hosts menus and, as the editor does, frees the
// ones still alive when it goes (the modal manager would only free a
// dismissed menu from a message loop these tests do not run).
struct Host : juce::Component
{
    Host() { setBounds (0, 0, 1200, 1084); }
    ~Host() override
    {
        for (auto& m : menus)
            delete m.getComponent();
    }

    DropdownMenu* newMenu()
    {
        auto* m = new DropdownMenu();
        menus.push_back (m);
        return m;
    }

    std::vector<juce::Component::SafePointer<DropdownMenu>> menus;
};

// The centre of row i (rows of equal height, no separators before it).
juce::Point<int> rowCentre (const DropdownMenu& m, int i)
{
    return { m.body.getCentreX(), m.body.getY() + m.shadowMargin + m.padding + i * m.itemHeight + m.itemHeight / 2 };
}
}

TEST (DropdownMenuTest, HeightsScrollingAndWidth)
{
    const EmbeddedMenuTheme theme;
    Host host;

    auto* six = host.newMenu();
    six->showAt ({ 100, 100 }, numbered (6), 1.0f, &host);
    EXPECT_EQ (six->contentHeight, 144);
    EXPECT_EQ (six->getHeight(), 168);
    six->dismiss();

    auto* unlimited = host.newMenu();
    unlimited->showAt ({ 100, 100 }, numbered (20), 1.0f, &host);
    auto* limited = host.newMenu();
    limited->maxHeight = 360;
    limited->showAt ({ 100, 100 }, numbered (20), 1.0f, &host);
    EXPECT_EQ (limited->visibleHeight, 360);
    EXPECT_EQ (limited->getWidth(), unlimited->getWidth() + 8);

    // A wheel step of 0.25 scrolls 36 pixels; the offset stays within the content.
    limited->mouseWheelMove (qtest::mouseEvent (*limited, { 50.0f, 50.0f }), { 0.0f, -0.25f, false, false, false });
    EXPECT_EQ (limited->scrollOffset, 36);
    for (int i = 0; i < 20; ++i)
        limited->mouseWheelMove (qtest::mouseEvent (*limited, { 50.0f, 50.0f }), { 0.0f, -1.0f, false, false, false });
    EXPECT_EQ (limited->scrollOffset, 480 - 360);
    limited->mouseWheelMove (qtest::mouseEvent (*limited, { 50.0f, 50.0f }), { 0.0f, 5.0f, false, false, false });
    EXPECT_EQ (limited->scrollOffset, 0);
    limited->dismiss();
    unlimited->dismiss();
}

// Near the window's bottom a menu moves up whole; only a window too short for
// it shortens it, never under three rows, and then it scrolls.
TEST (DropdownMenuTest, MovesUpBeforeItIsShortenedButNeverBelowThreeRows)
{
    const EmbeddedMenuTheme theme;
    struct Case
    {
        int hostHeight, rows;
        bool whole;
    };
    for (const auto& c : { Case { 1084, 10, true }, Case { 200, 10, false }, Case { 40, 10, false } })
    {
        SCOPED_TRACE (c.hostHeight);
        Host host;
        host.setSize (1200, c.hostHeight);
        auto* m = host.newMenu();
        m->showAt ({ 100, c.hostHeight - 20 }, numbered (c.rows), 1.0f, &host);
        EXPECT_EQ (m->visibleHeight == m->contentHeight, c.whole);
        EXPECT_GE (m->visibleHeight, 72);   // three rows at least
        if (m->visibleHeight + 40 <= c.hostHeight)
        {
            EXPECT_LE (m->getBottom(), host.getHeight());
            EXPECT_GE (m->getY(), 0);
        }
        m->dismiss();
    }
}

TEST (DropdownMenuTest, ChoosingAndNotChoosing)
{
    const EmbeddedMenuTheme theme;
    Host host;
    int chosen = -1;

    auto items = numbered (4);
    items[1].enabled = false;
    items[2].isSeparator = true;
    DropdownMenu::Item folder;
    folder.text = "Folder";
    folder.subItems = numbered (2);
    items.push_back (folder);

    auto* m = host.newMenu();
    m->onSelect = [&] (int id) { chosen = id; };
    m->showAt ({ 100, 100 }, items, 1.0f, &host);
    EXPECT_TRUE (m->coversParent);

    m->selectItemAt (1);   // disabled
    m->selectItemAt (2);   // separator
    m->selectItemAt (4);   // has sub-items
    m->selectItemAt (99);
    EXPECT_EQ (chosen, -1);
    EXPECT_TRUE (m->isVisible());

    // Hovering the folder opens its sub-menu; Escape there closes the whole chain.
    m->handleItemHover (4);
    ASSERT_NE (m->submenu, nullptr);
    EXPECT_TRUE (m->submenu->isVisible());
    EXPECT_GT (m->submenu->getX(), m->body.getX());   // room on the right: it opens there
    m->submenu->keyPressed (juce::KeyPress (juce::KeyPress::escapeKey), m->submenu.get());
    EXPECT_FALSE (m->isVisible());
    EXPECT_EQ (chosen, -1);

    // A click on an enabled row chooses it, once.
    auto* n = host.newMenu();
    n->onSelect = [&] (int id) { chosen = id; };
    n->showAt ({ 100, 100 }, numbered (4), 1.0f, &host);
    n->mouseUp (qtest::mouseEvent (*n, rowCentre (*n, 3).toFloat()));
    EXPECT_EQ (chosen, 4);
    EXPECT_FALSE (n->isVisible());
}

TEST (DropdownMenuTest, SubmenuNearTheRightEdgeOpensToTheLeft)
{
    const EmbeddedMenuTheme theme;
    Host host;
    DropdownMenu::Item folder;
    folder.text = "Folder with a long name";
    folder.subItems = numbered (3);

    auto* m = host.newMenu();
    m->showAt ({ 1190, 100 }, { folder }, 1.0f, &host);
    m->handleItemHover (0);
    ASSERT_NE (m->submenu, nullptr);
    EXPECT_LT (m->submenu->getRight(), m->body.getRight());
    m->dismiss();
}

TEST (DropdownMenuTest, DisabledItemIsNeverHighlighted)
{
    const EmbeddedMenuTheme theme;
    Host host;
    auto items = numbered (1);
    items[0].text = "No presets saved";
    items[0].enabled = false;
    auto* m = host.newMenu();
    m->showAt ({ 100, 100 }, items, 1.0f, &host);
    m->handleItemHover (0);
    const auto image = m->createComponentSnapshot (m->getLocalBounds());
    const auto hover = DropdownMenu::getSharedTheme().hoverBg;
    const auto pixel = image.getPixelAt (m->body.getX() + m->shadowMargin + m->padding + 2, rowCentre (*m, 0).y);
    EXPECT_NE (pixel.getARGB(), DropdownMenu::getSharedTheme().bg.overlaidWith (hover).getARGB());
    m->dismiss();
}

// The check mark is drawn as a mark, not taken from a font that lacks it
// (which shows a box): its lowest point is the tip of a V, not a box's edge.
TEST (DropdownMenuTest, ACheckedItemShowsACheckMark)
{
    const EmbeddedMenuTheme theme;
    Host host;
    auto items = numbered (2);
    items[0].checked = true;
    auto* m = host.newMenu();
    m->showAt ({ 100, 100 }, items, 2.0f, &host);
    const auto image = m->createComponentSnapshot (m->getLocalBounds());
    const int x0 = m->body.getX() + m->shadowMargin + m->padding;

    // The pixels of a row's check area that stand out from the row below's (unchecked) area.
    std::vector<juce::Point<int>> lit;
    for (int dy = 0; dy < m->itemHeight; ++dy)
        for (int dx = 0; dx < m->leftPad; ++dx)
        {
            const int top0 = rowCentre (*m, 0).y - m->itemHeight / 2, top1 = rowCentre (*m, 1).y - m->itemHeight / 2;
            const auto checked = image.getPixelAt (x0 + dx, top0 + dy), plain = image.getPixelAt (x0 + dx, top1 + dy);
            if (std::abs (checked.getPerceivedBrightness() - plain.getPerceivedBrightness()) > 0.25f)
                lit.push_back ({ dx, dy });
        }
    ASSERT_GT (lit.size(), 12u);
    const int bottom = std::max_element (lit.begin(), lit.end(), [] (auto a, auto b) { return a.y < b.y; })->y;
    const int right = std::max_element (lit.begin(), lit.end(), [] (auto a, auto b) { return a.x < b.x; })->x;
    const int left = std::min_element (lit.begin(), lit.end(), [] (auto a, auto b) { return a.x < b.x; })->x;
    const auto atBottom = std::count_if (lit.begin(), lit.end(), [bottom] (auto p) { return p.y >= bottom - 1; });
    EXPECT_LT (atBottom, (right - left) / 2);   // a point, not an edge
    // The right arm rises higher than the left one.
    auto topOfColumn = [&] (int x)
    {
        int top = 1000;
        for (auto p : lit)
            if (std::abs (p.x - x) <= 1)
                top = std::min (top, p.y);
        return top;
    };
    EXPECT_LT (topOfColumn (right), topOfColumn (left));
    m->dismiss();
}
