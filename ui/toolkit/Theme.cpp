/*
 * Converts theme colour strings and applies a parsed theme document to the shared dropdown menu
 * theme and to keyboard colours. Text that fails to parse becomes fully transparent black. The
 * apply step treats zero alpha as "not given" for its optional colours. The menu theme is rebuilt
 * from scratch and replaces the shared one whole. Keyboard values change only when the document
 * supplies a usable value.
 */
#include "ui/toolkit/Theme.h"

juce::Colour parseThemeColour (const juce::String& text)
{
    if (text.startsWith ("rgba("))
    {
        // Drops "rgba(" and the last character, which is taken to be ")".
        const auto inner = text.substring (5, text.length() - 1);
        juce::StringArray parts;
        parts.addTokens (inner, ",", {});
        if (parts.size() != 4)
            return juce::Colour (0x00000000);

        // Out-of-range channels wrap rather than clamp: 300 becomes 44.
        const auto r = (juce::uint32) parts[0].trim().getIntValue() & 0xff;
        const auto g = (juce::uint32) parts[1].trim().getIntValue() & 0xff;
        const auto b = (juce::uint32) parts[2].trim().getIntValue() & 0xff;
        // Alpha is a fraction. For "rgba(10, 20, 30, 0.5)", 0.5 × 255 = 127.5, which truncates to
        // 127, giving 0x7F0A141E.
        const auto a = (juce::uint32) (int) (parts[3].trim().getDoubleValue() * 255.0) & 0xff;
        return juce::Colour ((a << 24) | (r << 16) | (g << 8) | b);
    }

    // Only six-digit hex is accepted, and it is made opaque: "#1a2b3c" becomes 0xFF1A2B3C. Short
    // or eight-digit forms fall through to transparent.
    if (text.length() == 7 && text.startsWith ("#") && text.substring (1).containsOnly ("0123456789abcdefABCDEF"))
        return juce::Colour (0xFF000000u | (juce::uint32) text.substring (1).getHexValue32());

    return juce::Colour (0x00000000);
}

void applyThemeDocument (const juce::var& root, DropdownMenu::Theme& shared, KeyboardThemeValues& keyboard,
                         const TypefaceLookup& getTypeface)
{
    auto colour = [] (const juce::var& object, const char* key) { return parseThemeColour (object[key].toString()); };

    if (const auto& menu = root["menu"]; menu.isObject())
    {
        DropdownMenu::Theme t;
        t.bg = colour (menu, "bg");
        t.text = colour (menu, "text");
        t.border = colour (menu, "border");
        t.hoverBg = colour (menu, "hoverBg");
        // A missing or transparent hoverText leaves the Theme default in place.
        if (const auto c = colour (menu, "hoverText"); c.getAlpha() != 0)
            t.hoverText = c;
        if (menu.hasProperty ("scrollbarThumb"))
            t.scrollbarThumb = colour (menu, "scrollbarThumb");
        if (menu.hasProperty ("scrollbarTrack"))
            t.scrollbarTrack = colour (menu, "scrollbarTrack");
        if (menu.hasProperty ("scrollbarWidth"))
            t.scrollbarWidth = (int) menu["scrollbarWidth"];
        // Absent numeric keys read as 0 here, not as defaults.
        t.itemHeight = (int) menu["itemHeight"];
        t.separatorHeight = (int) menu["separatorHeight"];
        t.padding = (int) menu["padding"];
        t.leftPad = (int) menu["leftPad"];
        t.cornerRadius = (int) menu["cornerRadius"];
        t.shadowMargin = (int) menu["shadowMargin"];
        // The shared fonts.menuSize is truncated to an integer. A menu-level fontSize further down
        // overrides it.
        if (const auto& fonts = root["fonts"]; fonts.isObject())
            t.fontSize = (float) (int) fonts["menuSize"];

        const juce::String family =
            menu.hasProperty ("fontFamily") ? menu["fontFamily"].toString() : juce::String ("DM Sans");
        const int weight = menu.hasProperty ("fontWeight") ? (int) menu["fontWeight"] : 400;
        if (menu.hasProperty ("fontSize"))
            t.fontSize = (float) (double) menu["fontSize"];
        // With no lookup function, the typeface stays null.
        t.typeface = getTypeface ? getTypeface (family, weight) : nullptr;
        shared = t;
    }

    if (const auto& kb = root["keyboard"]; kb.isObject())
    {
        if (kb.hasProperty ("recordedNote"))
            if (const auto c = colour (kb, "recordedNote"); c.getAlpha() != 0)
                keyboard.recordedNoteColour = c;
        if (kb.hasProperty ("inactiveOpacity"))
            keyboard.inactiveOpacity = juce::jlimit (0.0f, 1.0f, (float) (double) kb["inactiveOpacity"]);
    }

    // The dark colour is read from the document root, not from the keyboard object.
    if (const auto c = parseThemeColour (root["dark"].toString()); c.getAlpha() != 0)
        keyboard.darkColour = c;

    if (const auto& cursor = root["cursor"]; cursor.isObject())
        if (const auto c = colour (cursor, "color"); c.getAlpha() != 0)
            keyboard.cursorColour = c;
}
