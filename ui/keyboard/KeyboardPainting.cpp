/*
 * Draws the keyboard component. For each key, lookOf first works out a state from the display
 * sets. The key's sprite and clip fill are drawn next, then its octave label and its marks, and
 * finally toasts float above all keys. The keyview helpers use only their arguments: one turns a
 * clip into the bars of a miniature piano roll, the other lays toast boxes out in two lanes.
 * drawMiniMidi and drawToasts feed them the component's state. paint draws white keys in a first
 * pass and black keys in a second, so black keys cover anything drawn over white ones.
 */
#include "ui/keyboard/QuorvelKeyboard.h"

// How the keyboard looks: each key's sprite and marks, the miniature piano
// roll of its clip, toasts and drag ghosts.

namespace
{
const juce::Colour kRecordRed { 0xFFFF2424 };
const juce::Colour kLime { 0xFF32CD32 };

juce::Rectangle<float> inset (juce::Rectangle<float> r, float by)
{
    // Shrinks r by the same amount on every side. Width and height stop at zero rather than going
    // negative, so a rectangle narrower than 2 * by gives an empty rectangle.
    return { r.getX() + by, r.getY() + by, std::max (0.0f, r.getWidth() - 2 * by),
             std::max (0.0f, r.getHeight() - 2 * by) };
}

// A highlight: a translucent fill inside the key and an outline of the same colour.
void drawMarkedKey (juce::Graphics& g, juce::Rectangle<float> b, juce::Colour c, juce::uint8 fillAlpha,
                    float outlineInset, float radius)
{
    g.setColour (c.withAlpha (fillAlpha));
    g.fillRoundedRectangle (inset (b, 1.0f), radius);
    g.setColour (c);
    // The outline inset is separate from the 1 px fill inset, so callers can pull the stroke
    // further in; a 2 px stroke at inset 2 stays inside the key.
    g.drawRoundedRectangle (inset (b, outlineInset), radius, 2.0f);
}

// Selection, drag and drop marks share one radius: 0.18 of the inner width.
float markRadius (juce::Rectangle<float> b) { return 0.18f * std::max (0.0f, b.getWidth() - 2.0f); }
}

//==============================================================================
juce::String keyview::octaveLabel (int note)
{
    // Floor division, so notes below 24 are numbered below 0.
    return juce::String ((int) std::floor (note / 12.0) - 2);
}

// Maps a clip time to a height: 0 ms sits at the bottom of the box and lengthMs at its top, so
// time runs upward. Times outside 0..lengthMs are clamped to the box edges, and layoutMiniRoll
// keeps lengthMs at 1 or more.
float keyview::MiniRoll::yOf (double ms) const noexcept
{
    return box.getBottom() - (float) juce::jlimit (0.0, 1.0, ms / lengthMs) * box.getHeight();
}

// Builds the roll for one key. Event times are summed from the per-event waits, and each note-on
// is paired with the first later note-off of the same note and channel. Each pair becomes a bar
// placed sideways by pitch and upward by time. A positive liveSpanMs means the clip counts as
// recording.
keyview::MiniRoll keyview::layoutMiniRoll (const KeySequence& clip, double liveSpanMs, juce::Rectangle<float> inner)
{
    MiniRoll roll;
    const auto& events = clip.events;
    std::vector<double> times (events.size());
    double t = 0.0;
    // waitMs is the gap since the previous event, so times hold absolute starts; waits of 0, 100
    // and 50 give times 0, 100 and 150.
    for (size_t i = 0; i < events.size(); ++i)
        times[i] = (t += events[i].waitMs);
    const double total = events.empty() ? 0.0 : times.back();
    const bool recording = liveSpanMs > 0.0;

    struct Span
    {
        int index;
        double start, end;
        int note;
    };
    std::vector<Span> spans;
    // lo starts above any key and hi below, so with no note-ons hi − lo is negative, range falls
    // back to 1 and no bars are built.
    int lo = model::numKeys, hi = -1;
    for (size_t i = 0; i < events.size(); ++i)
    {
        const auto& on = events[i];
        if (! on.isNoteOn)
            continue;
        // A note-on with no matching note-off lasts to the clip end. While recording it lasts to
        // the latest of the live span, the clip end and its own start, so a held note keeps
        // growing.
        double end = recording ? std::max ({ liveSpanMs, total, times[i] }) : total;
        for (size_t j = i + 1; j < events.size(); ++j)
            if (! events[j].isNoteOn && events[j].note == on.note && events[j].channel == on.channel)
            {
                end = times[j];
                break;
            }
        spans.push_back ({ (int) i, times[i], end, on.note });
        lo = std::min (lo, on.note);
        hi = std::max (hi, on.note);
    }

    // Recording shows the longer of live span and clip; otherwise the clip plus its tail, with a
    // negative tail counting as zero. The 1 ms floor keeps an empty clip away from a zero
    // division.
    roll.lengthMs = std::max (1.0, recording ? std::max (liveSpanMs, total) : total + std::max (clip.tailMs, 0.0));
    // The inset is 12% of the width but at most 2 px, so a narrow roll keeps most of its area.
    const float s = std::min (0.12f * inner.getWidth(), 2.0f);
    roll.box = inset (inner, s);
    const float bx = roll.box.getX(), by = roll.box.getY(), bw = roll.box.getWidth(), bh = roll.box.getHeight();
    const float bottom = roll.box.getBottom();

    // Pitches zero or one semitone apart use a range of 1; for notes 60 and 61 the higher bar sits
    // at bx + (bw − lane), with lane = bw / 2.
    const int range = (hi - lo) < 2 ? 1 : hi - lo;
    // Worked: notes 60 to 64 in a 20 px box give range 4 and lane 4, so 60 starts at bx and 64 at
    // bx + 16. The 3 px floor can make lanes overlap on wide ranges.
    const float lane = std::max (bw / (float) (range + 1), 3.0f);
    // One pitch stands in the middle; more spread from the left edge to the right.
    const float single = hi == lo ? 0.5f * (bw - lane) : -1.0f;
    for (const auto& span : spans)
    {
        const float left = single >= 0.0f ? bx + single : bx + (float) (span.note - lo) / (float) range * (bw - lane);
        // Bar height is the note's share of lengthMs times the box height, never under 2 px, so
        // very short notes still show.
        const float d = std::max ((float) ((span.end - span.start) / roll.lengthMs) * bh, 2.0f);
        // The bar is placed by its start measured up from the bottom, and clamped at the box top
        // when a long note would run past it.
        const float top = std::max (bottom - (float) (span.start / roll.lengthMs) * bh - d, by);
        // One pixel comes off width and height as a gap between neighbours, with floors so no bar
        // vanishes. The event index is kept so drawMiniMidi can match bars against the sounding
        // indices.
        roll.bars.push_back ({ { left, top, std::max (lane - 1.0f, 2.0f), std::max (d - 1.0f, 1.5f) }, span.index });
    }
    return roll;
}

// Places one box per toast, centred on its anchor, in input order. If a box would start within 2
// px of the right edge of the last box in the upper lane, it moves to a lower lane just under its
// centre when that lane has room. Otherwise it stays in the upper lane, overlapping.
std::vector<juce::Rectangle<float>> keyview::layoutToasts (const std::vector<Toast>& toasts, float f)
{
    std::vector<juce::Rectangle<float>> boxes;
    // Right edges of the last box placed in each lane; starting far to the left means the first
    // toast always takes lane 0.
    float laneRight[2] { -1.0e9f, -1.0e9f };
    for (const auto& toast : toasts)
    {
        // The width estimates glyphs about 0.52 f wide, with the 0.94 horizontal scale set in
        // drawToasts, plus 5 px padding; two characters at f = 10 give about 14.8 by 15 px.
        const float w = (float) toast.text.length() * f * 0.52f * 0.94f + 5.0f, h = f + 5.0f;
        auto box = juce::Rectangle<float> (w, h).withCentre (toast.centre);
        int lane = 0;
        if (box.getX() <= laneRight[0] + 2.0f)
        {
            const auto lower = box.withY (toast.centre.y + 1.5f);
            if (lower.getX() > laneRight[1] + 2.0f)
            {
                box = lower;
                lane = 1;
            }
        }
        laneRight[lane] = box.getRight();
        boxes.push_back (box);
    }
    return boxes;
}

//==============================================================================
bool QuorvelKeyboard::inActiveZone (int note) const noexcept
{
    // The modifier zone is the 12 notes from modifierZoneBase upward and exists only on the
    // focused layer; elsewhere those notes act as ordinary keys.
    return isFocusedLayer && note >= modifierZoneBase && note <= modifierZoneBase + 11;
}

bool QuorvelKeyboard::hasEvents (int key) const
{
    const auto it = keyData.find (key);
    // A key with an entry but no events counts as empty.
    return it != keyData.end() && ! it->second.events.empty();
}

// Chooses the sprite and flags for one key by priority. A key outside the enabled key snap range
// takes a key snap sprite; next, a key in the modifier zone takes its modifier art. Only the
// remaining keys get a clip fill, roll or triggered sprite. The two early returns leave showsRoll
// false, so those keys never show a clip.
QuorvelKeyboard::KeyLook QuorvelKeyboard::lookOf (const KeyInfo& key) const
{
    KeyLook look;
    const int note = key.note;
    look.held = mouseHeldKeys.count (note) > 0;
    const bool dest = recordDests.count (note) > 0;
    const bool hit = cascadeHits.count (note) > 0;
    // A dimmed keyboard shows every key inactive. Otherwise a key lights when held by the mouse,
    // lit, a record destination, or a cascade hit on the focused layer.
    look.active = ! dimmed && (look.held || litKeys.count (note) > 0 || dest || (isFocusedLayer && hit));

    if (note >= model::keySnapLowest && note <= model::keySnapHighest && keySnapEnabled
        && (note < keySnapLow || note > keySnapHigh))
    {
        // The key's place in the octave picks whether it is in the snap scale, which decides
        // between the in and out sprites.
        look.sprite = keySnapScale[(size_t) (note % model::keysPerOctave)] ? Sprite::keysnapIn : Sprite::keysnapOut;
        return look;
    }
    if (inActiveZone (note))
    {
        look.sprite = Sprite::modifier;
        look.modifierIndex = juce::jlimit (0, 11, note - modifierZoneBase);
        return look;
    }

    const bool filled = hasEvents (note);
    const bool recording = liveSpan > 0.0 && dest;
    look.sprite = key.isBlack ? Sprite::black : Sprite::white;
    // On other layers a cascade hit swaps in the triggered sprite only on empty keys; drawMarks
    // tints hits on keys that hold a clip instead.
    if (! isFocusedLayer && ! filled && ! recording && hit)
        look.sprite = key.isBlack ? Sprite::triggeredBlack : Sprite::triggeredWhite;
    // fadeFilled fades keys holding a clip, but never a record destination.
    look.faded = filled && ! dest && fadeFilled;
    look.showsRoll = filled || recording;
    look.recording = recording;
    return look;
}

// Draws one frame of a filmstrip stretched over the key. With no frames loaded, the key falls back
// to a plain black or white rectangle with a grey edge.
void QuorvelKeyboard::drawSprite (juce::Graphics& g, const Frames& frames, int frame, const KeyInfo& key,
                                  float opacity) const
{
    if (frames.empty())
    {
        g.setColour (key.isBlack ? juce::Colours::black : juce::Colours::white);
        g.fillRect (key.bounds);
        g.setColour (juce::Colours::grey);
        g.drawRect (key.bounds, 0.5f);
        return;
    }
    // Out-of-range frames clamp to the first or last, so a single-frame strip still draws when
    // frame 1 is asked for.
    const auto& drawable = frames[(size_t) juce::jlimit (0, (int) frames.size() - 1, frame)];
    // A drawable below full opacity goes through a layer as large as the clip:
    // keep that to the key, not the whole keyboard.
    const juce::Graphics::ScopedSaveState save (g);
    if (opacity < 1.0f)
        g.reduceClipRegion (key.bounds.getSmallestIntegerContainer());
    drawable->drawWithin (g, key.bounds, juce::RectanglePlacement::stretchToFit, opacity);
}

// Draws the sprite, then three layers over ordinary keys in order: the clip fill, a light veil
// when active, then the mini roll. Key snap and modifier keys return right after their sprite, so
// they get none of these layers.
void QuorvelKeyboard::drawKey (juce::Graphics& g, const KeyInfo& key, const KeyLook& look) const
{
    const float opacity = look.active ? 1.0f : inactiveOpacity;
    // Frame 1 of each filmstrip is the pressed look and frame 0 the resting one.
    const int heldFrame = look.held ? 1 : 0;
    const auto& b = key.bounds;

    switch (look.sprite)
    {
        case Sprite::keysnapIn:
            drawSprite (g, key.isBlack ? snapInBlack : snapInWhite, heldFrame, key, opacity);
            return;
        case Sprite::keysnapOut:
            drawSprite (g, key.isBlack ? snapOutBlack : snapOutWhite, heldFrame, key, opacity);
            return;
        case Sprite::modifier:
        {
            const auto i = (size_t) look.modifierIndex;
            const bool lit = look.held || modifierLit[i];
            // A modifier key is drawn at full opacity while lit or held, whatever the key's own
            // active state.
            drawSprite (g, modifierArt[i], lit ? 1 : 0, key, lit ? 1.0f : inactiveOpacity);
            if (modifierLocked[i] && ! lockBadge.empty())
            {
                // The badge is sized from the smaller of 70% of the width and 22% of the height,
                // at 3:4. A 20 by 100 key gives u = 14 and a centred 10.5 by 14 badge near the
                // top.
                const float u = std::min (0.7f * b.getWidth(), 0.22f * b.getHeight());
                const juce::Rectangle<float> badge (b.getCentreX() - 0.375f * u,
                                                    b.getY() + std::max (0.05f * b.getHeight(), 2.0f), 0.75f * u, u);
                lockBadge.front()->drawWithin (g, badge, juce::RectanglePlacement::stretchToFit, 1.0f);
            }
            return;
        }
        case Sprite::white: drawSprite (g, whiteKey, heldFrame, key, opacity); break;
        case Sprite::black: drawSprite (g, blackKey, heldFrame, key, opacity); break;
        case Sprite::triggeredWhite: drawSprite (g, triggeredWhite, heldFrame, key, opacity); break;
        case Sprite::triggeredBlack: drawSprite (g, triggeredBlack, heldFrame, key, opacity); break;
    }

    // A key that holds a clip is filled: dark on white keys, amber on black
    // ones, red while it records.
    const float noteFactor = look.faded ? 0.25f : 1.0f;
    const bool onAmber = key.isBlack && ! look.recording;
    if (look.showsRoll)
    {
        const auto fill = look.recording ? recordingColour : onAmber ? filledBlackColour : filledWhiteColour;
        g.setColour (fill.withMultipliedAlpha (noteFactor));
        g.fillRoundedRectangle (inset (b, 1.5f), 0.12f * b.getWidth());
    }
    // The veil is skipped on faded keys so they stay dim even when active.
    if (look.active && ! look.faded)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (key.isBlack ? 0x24 : 0x1A)));
        g.fillRect (inset (b, 1.5f));
    }
    if (look.showsRoll)
    {
        // Notes in amber on the dark fills, dark on the amber of a black key.
        const auto base = onAmber ? darkColour : recordedNoteColour;
        // The note colour carries the key's opacity and the fade factor in its alpha, so a faded
        // key's notes get a quarter of the alpha.
        const auto noteColour =
            base.withAlpha ((juce::uint8) std::min (255, juce::roundToInt (opacity * noteFactor * base.getAlpha())));
        const auto it = keyData.find (key.note);
        // A key with no entry passes nullptr. It still draws playheads and the step cursor, as for
        // a recording destination that holds no events yet.
        drawMiniMidi (g, key, it != keyData.end() ? &it->second : nullptr, noteColour);
    }
}

void QuorvelKeyboard::drawMiniMidi (juce::Graphics& g, const KeyInfo& key, const KeySequence* clip,
                                    juce::Colour noteColour) const
{
    // An empty sequence stands in for a missing clip so layoutMiniRoll always gets one; it yields
    // no bars.
    static const KeySequence empty;
    const auto roll = keyview::layoutMiniRoll (clip != nullptr ? *clip : empty, liveSpan, rollAreaOf (key));

    const auto sounding = soundingIndices.find (key.note);
    // Sounding indices are event indices per key, the same indices layoutMiniRoll stores in each
    // bar.
    auto isSounding = [&] (int index)
    {
        return sounding != soundingIndices.end()
               && std::find (sounding->second.begin(), sounding->second.end(), index) != sounding->second.end();
    };

    for (const auto& bar : roll.bars)
    {
        // A sounding bar gets a dark rim half a pixel wider, then the cursor colour over it, so it
        // stands out from the others.
        if (isSounding (bar.eventIndex))
        {
            g.setColour (darkColour);
            g.fillRect (bar.rect.expanded (0.5f));
            g.setColour (cursorColour);
        }
        else
        {
            g.setColour (noteColour);
        }
        g.fillRect (bar.rect);
    }

    const auto& box = roll.box;
    if (const auto it = playheads.find (key.note); it != playheads.end())
    {
        // Each playhead is a 2 px dark line at half alpha with a 1 px cursor-coloured line centred
        // in it.
        for (double p : it->second)
        {
            g.setColour (darkColour.withAlpha ((juce::uint8) 0x80));
            g.fillRect (box.getX(), roll.yOf (p) - 1.0f, box.getWidth(), 2.0f);
            g.setColour (cursorColour.withAlpha ((juce::uint8) 0xBF));
            g.fillRect (box.getX(), roll.yOf (p) - 0.5f, box.getWidth(), 1.0f);
        }
    }
    if (key.note == stepCursorKey)
    {
        g.setColour (cursorColour);
        g.fillRect (box.getX(), roll.yOf (stepCursorPos) - 0.75f, box.getWidth(), 1.5f);
    }
}

float QuorvelKeyboard::toastFontSize() const
{
    // Starts at 9% of the component height; the first white key found replaces this with half its
    // width, both kept within 8 to 12.
    float f = juce::jlimit (8.0f, 12.0f, 0.09f * (float) getHeight());
    for (const auto& k : keys)
        if (! k.isBlack)
        {
            f = juce::jlimit (8.0f, 12.0f, k.bounds.getWidth() * 0.5f);
            break;
        }
    // Readable at the smallest window too: 9 pixels on the screen at least.
    const float scale = getApproximateScaleFactorForComponent (this);
    // Worked: 12 at a scale of 0.5 would show 6 screen pixels, so 18 is returned; at scale 2 the
    // floor is 4.5 and 12 stays. A zero scale skips the floor.
    return scale > 0.0f ? std::max (f, 9.0f / scale) : f;
}

void QuorvelKeyboard::drawToasts (juce::Graphics& g, const std::vector<keyview::Toast>& list) const
{
    const float f = toastFontSize();
    const auto boxes = keyview::layoutToasts (list, f);
    juce::Font font =
        (labelTypeface != nullptr ? juce::Font (labelTypeface) : juce::Font (f, juce::Font::bold)).withHeight (f);
    // Matches the 0.94 used in layoutToasts, so the text fits the boxes laid out for it.
    font.setHorizontalScale (0.94f);
    g.setFont (font);
    for (size_t i = 0; i < boxes.size(); ++i)
    {
        g.setColour (juce::Colour (0xFF13202B));
        g.fillRoundedRectangle (boxes[i], 2.0f);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x26));
        g.drawRoundedRectangle (boxes[i], 2.0f, 1.0f);
        g.setColour (juce::Colour (0xFFF4B03C));
        // boxes and list share indices because layoutToasts returns one box per toast in order.
        g.drawText (list[i].text, boxes[i], juce::Justification::centred, false);
    }
}

void QuorvelKeyboard::drawToastsForKeys (juce::Graphics& g, const KeySet& keySet, const juce::String& text) const
{
    std::vector<keyview::Toast> list;
    // Empty text, or a note with no key on the keyboard, gives no toast.
    for (int note : keySet)
        if (const auto* k = findKey (note); k != nullptr && text.isNotEmpty())
            list.push_back ({ k->bounds.getCentre(), text });
    drawToasts (g, list);
}

void QuorvelKeyboard::drawOctaveLabel (juce::Graphics& g, const KeyInfo& k, const KeyLook& look) const
{
    // Labels only notes at the start of an octave, and none in the modifier zone.
    if (k.note % model::keysPerOctave != 0 || inActiveZone (k.note))
        return;
    const auto& b = k.bounds;
    // The label is about a tenth of the key height, in a band from 82% to 98% of the height
    // starting 30% in; white-key rolls end at 81%, above it.
    const float height = 0.104f * b.getHeight();
    g.setFont (labelTypeface != nullptr ? juce::Font (labelTypeface).withHeight (height)
                                        : juce::Font (height, juce::Font::bold));
    // Light on the dark fill of a key that holds a clip.
    g.setColour (look.showsRoll ? juce::Colour (0xFFE8EEF3) : juce::Colours::black);
    g.drawText (keyview::octaveLabel (k.note),
                juce::Rectangle<float> (b.getX() + 0.3f * b.getWidth(), b.getY() + 0.82f * b.getHeight(),
                                        0.6f * b.getWidth(), 0.16f * b.getHeight()),
                juce::Justification::centredLeft, false);
}

// The marks over one key. White keys get theirs before the black keys are
// drawn, so no mark ever covers a black key.
void QuorvelKeyboard::drawMarks (juce::Graphics& g, const KeyInfo& k) const
{
    const auto& b = k.bounds;
    const int note = k.note;
    // This full-width radius serves the dim veil, record marks and effect drop; hover, selection,
    // ghost and drop marks use the smaller markRadius.
    const float radius = 0.18f * b.getWidth();

    if (dimmed)
    {
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x38));
        g.fillRoundedRectangle (b, radius);
    }
    // A key held by the mouse shows no hover outline.
    if (note == hoverKey && mouseHeldKeys.count (note) == 0)
    {
        g.setColour (cursorColour.withAlpha ((juce::uint8) 0x90));
        g.drawRoundedRectangle (inset (b, 1.5f), markRadius (b), 1.2f);
    }
    if (selectedKeys.count (note) > 0)
    {
        // A light veil, faint on black keys so they stay black. On a key
        // with a record marker at its edge the outline moves inside it, so
        // both show.
        const bool marked = ! inActiveZone (note) && (recordDests.count (note) > 0 || note == prospectiveDest);
        const float outlineInset = marked ? 3.6f : 2.0f;
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) (k.isBlack ? 0x18 : 0x4C)));
        g.fillRoundedRectangle (inset (b, 1.0f), markRadius (b));
        g.setColour (darkColour.withAlpha ((juce::uint8) 0x90));
        // A 3 px dark stroke under a 2 px white one keeps the outline visible on both white and
        // black keys.
        g.drawRoundedRectangle (inset (b, outlineInset), markRadius (b), 3.0f);
        g.setColour (juce::Colours::white);
        g.drawRoundedRectangle (inset (b, outlineInset), markRadius (b), 2.0f);
    }

    // Record destinations and the key a recording would go to, in the red of recording.
    if (! inActiveZone (note))
    {
        if (recordDests.count (note) > 0)
        {
            const auto r = inset (b, 0.9f);
            g.setColour (darkColour);
            // The same dark-under-light stroke for the red ring. A set destination wins over the
            // prospective mark on the same key.
            g.drawRoundedRectangle (r, radius, 3.0f);
            g.setColour (kRecordRed);
            g.drawRoundedRectangle (r, radius, 1.8f);
        }
        else if (note == prospectiveDest)
        {
            g.setColour (kRecordRed.withAlpha ((juce::uint8) 0x38));
            g.fillRoundedRectangle (inset (b, 0.5f), radius);
            g.setColour (kRecordRed.withAlpha ((juce::uint8) 0xC0));
            g.drawRoundedRectangle (inset (b, 1.2f), radius, 1.5f);
        }
    }

    // On unfocused layers a cascade hit on a key holding a clip is tinted here, since lookOf swaps
    // in the triggered sprite only for empty keys.
    if (! isFocusedLayer && cascadeHits.count (note) > 0 && hasEvents (note))
    {
        g.setColour (juce::Colour (0x47F5C400));
        g.fillRect (b);
    }

    if (dragGhostKeys.count (note) > 0)
    {
        // An invalid ghost takes its own colour whatever the copy flag; a valid copy is lime and a
        // valid move the cursor colour.
        const auto c = ! ghostIsValid ? juce::Colour (0xFFFF0000) : ghostIsCopy ? kLime : cursorColour;
        drawMarkedKey (g, b, c, 0x40, 2.0f, markRadius (b));
    }
    if (note == effectDropKey)
        drawMarkedKey (g, b, cursorColour, 0x4C, 1.5f, radius);
    if (dropHighlightKeys.count (note) > 0)
        drawMarkedKey (g, b, kLime, 0x4C, 2.0f, markRadius (b));
}

void QuorvelKeyboard::paint (juce::Graphics& g)
{
    // Only keys whose bounds, grown by the same 2 px as repaintKey, meet the clip region are
    // painted. White keys come before black keys, each key drawn completely before the next, and
    // toasts after all keys so they cover every key.
    const auto clip = g.getClipBounds().toFloat();
    for (const bool black : { false, true })
        for (const auto& k : keys)
            if (k.isBlack == black && clip.intersects (k.bounds.expanded (2.0f)))
            {
                const auto look = lookOf (k);
                drawKey (g, k, look);
                drawOctaveLabel (g, k, look);
                drawMarks (g, k);
            }

    // The offset toast appears only for a valid ghost with a nonzero offset, written with its
    // sign, as +3 or -2.
    if (! dragGhostKeys.empty() && ghostShowOffset && ghostIsValid && ghostOffset != 0)
        drawToastsForKeys (g, dragGhostKeys, (ghostOffset > 0 ? "+" : "-") + juce::String (std::abs (ghostOffset)));
    if (const auto* k = findKey (effectDropKey); k != nullptr && effectLabel.isNotEmpty())
        drawToasts (g, { { k->bounds.getCentre(), effectLabel } });
    // effectLabel is shared by the drop key and the source keys, so both show the same text; an
    // empty label shows neither.
    drawToastsForKeys (g, effectSourceKeys, effectLabel);

    std::vector<keyview::Toast> list;
    // Timed toasts from showToasts come last and stay on top.
    for (const auto& [note, text] : toasts)
        if (const auto* k = findKey (note); k != nullptr && text.isNotEmpty())
            list.push_back ({ k->bounds.getCentre(), text });
    drawToasts (g, list);
}
