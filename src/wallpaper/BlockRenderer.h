#pragma once

#include "text/StoredTextHtml.h"
#include "wallpaper/WeekHelpers.h"

#include <QRect>
#include <QString>
#include <array>
#include <functional>
#include <optional>

class QPainter;

namespace dw {

// Where a block's text goes: a box as wide as the block's panel and 10 pixels
// shorter, with the text 45 pixels below its top (clear of the title band) and
// 10 pixels in from its sides and bottom. What does not fit is cut off at the
// box's edge.
struct BlockTextBox
{
    static constexpr int PaddingTop = 45;
    static constexpr int PaddingSide = 10;
    static constexpr int PaddingBottom = 10;
    static constexpr int ShorterThanPanel = 10;

    QRect box;     // the clip
    QRect content; // where the text is laid out

    static BlockTextBox of(const BlockRect& panel);

    // Glyphs narrower and lines lower than these (logical pixels) cannot be
    // read: what only they could fit into the box is not laid out.
    static constexpr int MinGlyphWidth = 2;
    static constexpr int MinLineHeight = 4;

    // The most text the content box can show.
    TextRoom room() const;
};

// Lays out the HTML of one block in its box and draws it with `painter` (in
// logical pixels). Text without its own font, size or colour gets the editing
// surface's defaults (text/EditorDefaults.h), in black. The HTML is drawn as
// written: nothing in it is replaced. Only the beginning of the text that can
// fill `room` (by default the box's) is laid out, so that a text of any
// length costs what a full box costs.
void DrawBlockHtml(QPainter& painter, const QString& html, const BlockRect& panel,
                   std::optional<TextRoom> room = std::nullopt);

// Draws the eight texts (0 the note, 1..7 Monday to Sunday) into their blocks.
// `beforeBlock` runs before each block with its number.
void DrawHTML2(QPainter& painter, const std::array<QString, BlockCount>& texts,
               const WeekRects& panels, const std::function<void(int block)>& beforeBlock = {});

} // namespace dw
