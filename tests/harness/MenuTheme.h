#pragma once

#include "ui/toolkit/DropdownMenu.h"

// Sets the shared menu theme to the embedded theme's sizes for one test, and
// puts back what was there when it ends.
struct EmbeddedMenuTheme
{
    EmbeddedMenuTheme()
    {
        saved = DropdownMenu::getSharedTheme();
        auto& t = DropdownMenu::getSharedTheme();
        t.itemHeight = 24;
        t.separatorHeight = 9;
        t.padding = 4;
        t.shadowMargin = 8;
        t.leftPad = 24;
        t.fontSize = 14.0f;
    }
    ~EmbeddedMenuTheme() { DropdownMenu::getSharedTheme() = saved; }
    DropdownMenu::Theme saved;
};
